#include "solver/ports/port_formulation.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "siekernels/siekernels.h"
#include "solver/linalg/dense_solver.h"
#include "siekernels/siekernels_block.h"

namespace sie::solver {
namespace {

using cplx = std::complex<double>;

// Element of an array the port set-up allocated, at the given indices
// (taken against the descriptor's lower bounds).
template <class Descriptor, class... Index>
const char* element(const Descriptor& d, Index... index) {
    const std::int64_t idx[] = {static_cast<std::int64_t>(index)...};
    const char* p = static_cast<const char*>(d.base);
    for (std::size_t i = 0; i < sizeof...(Index); ++i) p += (idx[i] - d.dim[i].lower_bound) * d.dim[i].stride;
    return p;
}

double read_double(const char* p) { return *reinterpret_cast<const double*>(p); }

// The physical port whose aperture holds triangle t (0-based), or -1.
int port_of_triangle(const host::GuideMesh& device, int t) {
    for (std::size_t p = 0; p < device.apertures.size(); ++p)
        if (t >= device.apertures[p].triangles.first && t <= device.apertures[p].triangles.last)
            return static_cast<int>(p);
    return -1;
}

// Tables holding the published rules and every count asked for.
std::unique_ptr<host::QuadratureTables> tables_for(const std::vector<int>& wanted) {
    std::vector<int> counts = host::published_triangle_counts();
    for (int c : wanted) {
        if (!host::has_triangle_rule(c))
            throw std::invalid_argument("no triangle rule with " + std::to_string(c) +
                                        " points (1, 3, 4, 6, 7, 12, 13 or n*n, n >= 3)");
        if (std::find(counts.begin(), counts.end(), c) == counts.end()) counts.push_back(c);
    }
    std::sort(counts.begin(), counts.end());
    return std::make_unique<host::QuadratureTables>(counts);
}

}  // namespace

PortSystem::PortSystem(const host::GuideMesh& device, const std::vector<std::vector<GuideMode>>& modes_per_port,
                       SetupRevision revision, const host::RuleCounts& counts, const PortRuleCounts& port_counts,
                       double near_distance)
    : near_distance_(near_distance) {
    if (modes_per_port.size() != device.apertures.size())
        throw std::invalid_argument("one mode list per port is needed");
    records_ = std::make_unique<host::MeshRecords>(device.mesh);
    // The centre of each aperture (area-weighted centroid of its triangles).
    for (const host::GuideAperture& ap : device.apertures) {
        std::array<double, 3> c{0.0, 0.0, 0.0};
        double area = 0.0;
        for (int t = ap.triangles.first; t <= ap.triangles.last; ++t) {
            const auto& tri = device.mesh.triangles[t];
            const auto &p0 = device.mesh.nodes[tri[0]], &p1 = device.mesh.nodes[tri[1]], &p2 = device.mesh.nodes[tri[2]];
            const std::array<double, 3> u{p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]},
                v{p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            const double w = 0.5 * std::sqrt(std::pow(u[1] * v[2] - u[2] * v[1], 2) +
                                             std::pow(u[2] * v[0] - u[0] * v[2], 2) +
                                             std::pow(u[0] * v[1] - u[1] * v[0], 2));
            for (int i = 0; i < 3; ++i) c[i] += w * (p0[i] + p1[i] + p2[i]) / 3.0;
            area += w;
        }
        if (area > 0.0)
            for (double& x : c) x /= area;
        else
            c = ap.frame.origin;
        aperture_centres_.push_back(c);
    }

    // Port records: the modes in the port's own frame, and a second record
    // in the rotated frame for the rotated polarisations.
    std::vector<host::PortDescription> descriptions;
    port_records_.resize(device.apertures.size());
    for (std::size_t p = 0; p < device.apertures.size(); ++p) {
        const host::GuideAperture& ap = device.apertures[p];
        for (bool rotated : {false, true}) {
            std::vector<host::PortMode> table;
            std::vector<const GuideMode*> chosen;
            for (const GuideMode& m : modes_per_port[p])
                if (m.rotated == rotated) {
                    table.push_back({m.kind, m.m, m.n, m.kc, m.amplitude});
                    chosen.push_back(&m);
                }
            if (table.empty()) continue;
            host::PortDescription d;
            d.kind = ap.kind;
            d.frame = rotated ? rotated_frame(ap.frame) : ap.frame;
            d.dim_a = ap.dim_a;
            d.dim_b = ap.dim_b;
            d.triangles = ap.triangles;
            d.modes = table;
            const int record = static_cast<int>(descriptions.size());
            port_records_[p].push_back(record);
            for (std::size_t i = 0; i < chosen.size(); ++i)
                entries_.push_back({static_cast<int>(p), record, static_cast<int>(i), *chosen[i]});
            descriptions.push_back(std::move(d));
        }
    }
    // Order the modes port by port, each port's modes as listed.
    std::vector<PortModeEntry> ordered;
    for (std::size_t p = 0; p < device.apertures.size(); ++p)
        for (const GuideMode& m : modes_per_port[p])
            for (const PortModeEntry& e : entries_)
                if (e.port == static_cast<int>(p) && e.mode.name == m.name) ordered.push_back(e);
    entries_ = std::move(ordered);
    ports_ = std::make_unique<host::PortRecords>(std::move(descriptions), records_->base());
    for (const PortModeEntry& e : entries_) wav_.push_back(ports_->wav_record(e.record, e.mode0));

    rule_ = tables_for({counts.far_test, counts.near_test, counts.far_source, counts.near_source});
    rule_->set_counts(counts);
    port_rule_ = tables_for({port_counts.far_test, port_counts.far_source, port_counts.near_test, counts.near_source});
    port_rule_->set_counts({port_counts.far_test, port_counts.near_test, port_counts.far_source, counts.near_source,
                            counts.segment});

    for (const RWG_RECORD& r : records_->rwg()) {
        const int plus = port_of_triangle(device, r.tri_plus - static_cast<int>(records_->base().triangle));
        const int minus = port_of_triangle(device, r.tri_minus - static_cast<int>(records_->base().triangle));
        if (plus >= 0 && minus >= 0 && plus != minus)
            throw std::invalid_argument("a mesh edge joins the apertures of two ports");
        rwg_port_.push_back(plus >= 0 ? plus : minus);
    }

    // Modal samples of the chosen revision, both at the projection points
    // (the near_test rule in both counts), and from them the Gram matrix.
    const auto projection = tables_for({port_counts.near_test});
    projection->set_counts({port_counts.near_test, port_counts.near_test, 1, 1, 1});
    records_->set_quad_points(projection->rule());
    if (revision == SetupRevision::v3_0)
        READ_WAVE_PORT_3_0(records_->triangle_table(), nullptr, &projection->rule(), &ports_->set());
    else
        READ_WAVE_PORT_3_1(records_->triangle_table(), nullptr, &projection->rule(), &ports_->set());
    const host::TriangleRule points = host::triangle_rule(port_counts.near_test);
    const int nm = mode_count();
    gram_.assign(static_cast<std::size_t>(nm) * nm, 0.0);
    // Sample vector (component c) of mode entry e at point q of triangle t
    // (host number), and the factor that turns the product of two samples
    // into the quadrature term of int e_i . e_j dS.
    auto sample = [&](const PortModeEntry& e, std::int32_t t, int q, int c) {
        const WAVE_PORT& port = ports_->port(e.record);
        const std::int32_t mode = ports_->mode_number(e.record, e.mode0);
        if (revision == SetupRevision::v3_0) {
            const auto* rec = reinterpret_cast<const PORT_BASIS_SAMPLES*>(element(port.basis_samples, t));
            return read_double(element(rec->weighted_basis, c + 1, mode, q + 1));
        }
        const auto* rec = reinterpret_cast<const PORT_FIELD_SAMPLES*>(element(port.field_samples, t));
        return read_double(element(rec->field, c + 1, mode, q + 1));
    };
    for (int i = 0; i < nm; ++i)
        for (int j = 0; j < nm; ++j) {
            if (entries_[i].port != entries_[j].port) continue;
            const host::TriangleRange& range = device.apertures[entries_[i].port].triangles;
            double sum = 0.0;
            for (int t0 = range.first; t0 <= range.last; ++t0) {
                const std::int32_t t = records_->triangle_number(t0);
                const double wa = records_->triangle(t0).area;
                for (int q = 0; q < points.count(); ++q) {
                    double dot = 0.0;
                    for (int c = 0; c < 3; ++c) dot += sample(entries_[i], t, q, c) * sample(entries_[j], t, q, c);
                    // 3.0 stores W A (e x n), 3.1 stores -e unweighted.
                    sum += revision == SetupRevision::v3_0 ? dot / (points.weight[q] * wa) : dot * points.weight[q] * wa;
                }
            }
            gram_[j + static_cast<std::size_t>(i) * nm] = sum;
        }
    ports_->release_samples();
}

PortSystem::~PortSystem() = default;

void PortSystem::fill_block(double k, int threads, const std::vector<int>& rows, const std::vector<int>& cols,
                            cplx* a, long ld) const {
    const int nr = rwg_count();
    if (!std::is_sorted(rows.begin(), rows.end()) || !std::is_sorted(cols.begin(), cols.end()) ||
        (!rows.empty() && (rows.front() < 0 || rows.back() >= unknowns())) ||
        (!cols.empty() && (cols.front() < 0 || cols.back() >= unknowns())))
        throw std::invalid_argument("the rows and columns of a port block must be increasing unknowns");
    // The RWG unknowns come first: they lead both lists.
    const auto rwg_end = [nr](const std::vector<int>& v) {
        return static_cast<int>(std::lower_bound(v.begin(), v.end(), nr) - v.begin());
    };
    const int row_rwg = rwg_end(rows), col_rwg = rwg_end(cols);
    const int row_modes = static_cast<int>(rows.size()) - row_rwg, col_modes = static_cast<int>(cols.size()) - col_rwg;
    auto at = [&](int i, int j) -> cplx& { return a[i + static_cast<std::size_t>(j) * ld]; };
    const MESH_DATA& mesh = records_->mesh();
    const QUAD_RULE& rule = rule_->rule();
    const QUAD_RULE& port_rule = port_rule_->rule();
    const WAVE_PORT_SET& set = ports_->set();
    const std::int32_t region = 1;
    const std::vector<RWG_RECORD>& rwg = records_->rwg();

    // The library's block routines write column-major blocks in place
    // (SIE_COMPLEX and std::complex<double> share their layout); positions
    // count from 1, modes in the table of WAV records.
    const std::int32_t threads32 = threads;
    const std::int32_t test_rwg = row_rwg, test_modes = row_modes, basis_rwg = col_rwg, basis_modes = col_modes;
    const std::int64_t ld64 = ld;
    std::vector<std::int32_t> test_rwg_positions(row_rwg), test_mode_positions(row_modes);
    std::vector<std::int32_t> basis_rwg_positions(col_rwg), basis_mode_positions(col_modes);
    for (int i = 0; i < row_rwg; ++i) test_rwg_positions[i] = rows[i] + 1;
    for (int i = 0; i < row_modes; ++i) test_mode_positions[i] = rows[row_rwg + i] - nr + 1;
    for (int j = 0; j < col_rwg; ++j) basis_rwg_positions[j] = cols[j] + 1;
    for (int j = 0; j < col_modes; ++j) basis_mode_positions[j] = cols[col_rwg + j] - nr + 1;
    auto block = [&](int i, int j) { return reinterpret_cast<SIE_COMPLEX*>(&at(i, j)); };
    if (row_rwg > 0 && col_rwg > 0) {
        // Null-field rows: L between RWG functions, made symmetric. Its near
        // pairs (test points by the rule, the source triangle in closed form)
        // differ from their transposes by the discretisation error; the
        // average of both orders is as accurate and keeps S reciprocal.
        SIE_BLOCK_ZMN_RWG_L_RWG(&mesh, &rule, &near_distance_, &region, &k, rwg.data(), &test_rwg,
                                test_rwg_positions.data(), &basis_rwg, basis_rwg_positions.data(), block(0, 0), &ld64,
                                &threads32);
        if (test_rwg_positions == basis_rwg_positions) {
            for (int j = 0; j < col_rwg; ++j)
                for (int i = 0; i < j; ++i) {
                    const cplx mean = 0.5 * (at(i, j) + at(j, i));
                    at(i, j) = mean;
                    at(j, i) = mean;
                }
        } else {
            std::vector<cplx> transposed(static_cast<std::size_t>(col_rwg) * row_rwg);
            const std::int64_t ld_t = col_rwg;
            SIE_BLOCK_ZMN_RWG_L_RWG(&mesh, &rule, &near_distance_, &region, &k, rwg.data(), &basis_rwg,
                                    basis_rwg_positions.data(), &test_rwg, test_rwg_positions.data(),
                                    reinterpret_cast<SIE_COMPLEX*>(transposed.data()), &ld_t, &threads32);
            for (int j = 0; j < col_rwg; ++j)
                for (int i = 0; i < row_rwg; ++i)
                    at(i, j) = 0.5 * (at(i, j) + transposed[j + static_cast<std::size_t>(i) * col_rwg]);
        }
    }
    if (row_rwg > 0 && col_modes > 0) {  // null-field rows: N - K towards the port modes
        SIE_BLOCK_ZMN_RWG_K_WAV(&mesh, &port_rule, &set, &region, &k, rwg.data(), &test_rwg,
                                test_rwg_positions.data(), wav_.data(), &basis_modes, basis_mode_positions.data(),
                                block(0, col_rwg), &ld64, &threads32);
        std::vector<cplx> n_block(static_cast<std::size_t>(row_rwg) * col_modes);
        const std::int64_t ld_n = row_rwg;
        SIE_BLOCK_ZMN_N_RWG_WAV(&mesh, &port_rule, &set, &region, &k, rwg.data(), &test_rwg,
                                test_rwg_positions.data(), wav_.data(), &basis_modes, basis_mode_positions.data(),
                                reinterpret_cast<SIE_COMPLEX*>(n_block.data()), &ld_n, &threads32);
        for (int j = 0; j < col_modes; ++j)
            for (int i = 0; i < row_rwg; ++i)
                at(i, col_rwg + j) = n_block[i + static_cast<std::size_t>(j) * row_rwg] - at(i, col_rwg + j);
    }
    if (row_modes > 0 && col_rwg > 0) {
        // Rows of the port modes towards the RWG functions: the transpose of
        // the port columns, N - K with the RWG functions of these columns as
        // the testing functions and the modes of these rows as the basis.
        const std::int64_t ld_t = col_rwg;
        std::vector<cplx> k_block(static_cast<std::size_t>(col_rwg) * row_modes);
        std::vector<cplx> n_block(k_block.size());
        SIE_BLOCK_ZMN_RWG_K_WAV(&mesh, &port_rule, &set, &region, &k, rwg.data(), &basis_rwg,
                                basis_rwg_positions.data(), wav_.data(), &test_modes, test_mode_positions.data(),
                                reinterpret_cast<SIE_COMPLEX*>(k_block.data()), &ld_t, &threads32);
        SIE_BLOCK_ZMN_N_RWG_WAV(&mesh, &port_rule, &set, &region, &k, rwg.data(), &basis_rwg,
                                basis_rwg_positions.data(), wav_.data(), &test_modes, test_mode_positions.data(),
                                reinterpret_cast<SIE_COMPLEX*>(n_block.data()), &ld_t, &threads32);
        for (int i = 0; i < row_modes; ++i)
            for (int j = 0; j < col_rwg; ++j) {
                const std::size_t t = j + static_cast<std::size_t>(i) * col_rwg;
                at(row_rwg + i, j) = n_block[t] - k_block[t];
            }
    }
    if (row_modes > 0 && col_modes > 0) {
        // Rows of the port modes towards the modes: G y - Z, Z the L operator
        // between the port functions (both orders, averaged: the continuous
        // operator is symmetric).
        std::vector<cplx> z_rc(static_cast<std::size_t>(row_modes) * col_modes), z_cr(z_rc.size());
        const std::int64_t ld_rc = row_modes, ld_cr = col_modes;
        SIE_BLOCK_ZMN_WAV_L_WAV(&mesh, &port_rule, &set, &region, &k, wav_.data(), &test_modes,
                                test_mode_positions.data(), &basis_modes, basis_mode_positions.data(),
                                reinterpret_cast<SIE_COMPLEX*>(z_rc.data()), &ld_rc, &threads32);
        SIE_BLOCK_ZMN_WAV_L_WAV(&mesh, &port_rule, &set, &region, &k, wav_.data(), &basis_modes,
                                basis_mode_positions.data(), &test_modes, test_mode_positions.data(),
                                reinterpret_cast<SIE_COMPLEX*>(z_cr.data()), &ld_cr, &threads32);
        const int nm = mode_count();
        for (int j = 0; j < col_modes; ++j)
            for (int i = 0; i < row_modes; ++i) {
                const int test = rows[row_rwg + i] - nr, basis = cols[col_rwg + j] - nr;
                const cplx z = 0.5 * (z_rc[i + static_cast<std::size_t>(j) * row_modes] +
                                      z_cr[j + static_cast<std::size_t>(i) * col_modes]);
                at(row_rwg + i, col_rwg + j) =
                    gram_[test + static_cast<std::size_t>(basis) * nm] * relative_admittance(entries_[basis].mode, k) -
                    z;
            }
    }
}

double PortSystem::balance_scale(double l_max) { return solver::balance_scale(l_max); }

double PortSystem::balance_factor(int row, int col, double scale) const {
    return solver::balance_factor(row, col, rwg_count(), scale);
}

std::vector<cplx> PortSystem::fill(double k, int threads, Progress& progress, double* port_scale) const {
    const int nr = rwg_count(), n = unknowns();
    std::vector<cplx> a(static_cast<std::size_t>(n) * n, cplx(0.0, 0.0));
    std::vector<int> all(n);
    for (int i = 0; i < n; ++i) all[i] = i;
    fill_block(k, threads, all, all, a.data(), n);
    progress.update(1);
    progress.finish();
    // Balance the blocks: the L entries scale as k h^3 (h the mesh size in
    // metres), the port block as 1. The port rows and columns are scaled by
    // s = sqrt(max |L_mm|), A' = D A D with D = diag(1, s), so that the
    // factorisation and its condition estimate see comparable blocks.
    double l_max = 0.0;
    for (int m = 0; m < nr; ++m) l_max = std::max(l_max, std::abs(a[m + static_cast<std::size_t>(m) * n]));
    const double scale = balance_scale(l_max);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            const double factor = balance_factor(r, c, scale);
            if (factor != 1.0) a[r + static_cast<std::size_t>(c) * n] *= factor;
        }
    if (port_scale) *port_scale = scale;
    return a;
}

std::vector<cplx> PortSystem::excitations(double k, double port_scale) const {
    const int nr = rwg_count(), nm = mode_count(), n = unknowns();
    std::vector<cplx> b(static_cast<std::size_t>(n) * nm, cplx(0.0, 0.0));
    for (int i = 0; i < nm; ++i) {
        // a_i = 1 / sqrt(y_i): 2 G_ji y_i a_i = 2 G_ji sqrt(y_i).
        const cplx root = std::sqrt(relative_admittance(entries_[i].mode, k));
        for (int j = 0; j < nm; ++j)
            b[nr + j + static_cast<std::size_t>(i) * n] = 2.0 * port_scale * gram_[j + static_cast<std::size_t>(i) * nm] * root;
    }
    return b;
}

void PortSystem::scattering(std::vector<cplx>& x, double port_scale, PortSolution& out) const {
    const int nr = rwg_count(), nm = mode_count(), n = unknowns();
    const double k = out.k;
    for (int i = 0; i < nm; ++i)
        for (int j = 0; j < nm; ++j) x[nr + j + static_cast<std::size_t>(i) * n] *= port_scale;
    out.modes = nm;
    out.s.assign(static_cast<std::size_t>(nm) * nm, cplx(0.0, 0.0));
    for (int i = 0; i < nm; ++i) {
        const cplx incident = 1.0 / std::sqrt(relative_admittance(entries_[i].mode, k));
        for (int j = 0; j < nm; ++j) {
            const cplx v = x[nr + j + static_cast<std::size_t>(i) * n];
            const cplx reflected = v - (i == j ? incident : cplx(0.0, 0.0));
            out.s[j + static_cast<std::size_t>(i) * nm] =
                std::sqrt(relative_admittance(entries_[j].mode, k)) * reflected;
        }
    }
    for (const cplx& s : out.s)
        if (!std::isfinite(s.real()) || !std::isfinite(s.imag()))
            throw std::runtime_error("the scattering matrix is not finite at k = " + std::to_string(k) + " 1/m");
}

PortSolution PortSystem::solve(double k, int threads, Progress& progress) const {
    DenseSolver dense;
    return solve(dense, k, threads, progress);
}

BlockOperator PortSystem::block_operator(double k) const {
    BlockOperator op;
    op.size = unknowns();
    op.fill = [this, k](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int threads) {
        fill_block(k, threads, rows, cols, a, ld);
    };
    op.balanced_from = rwg_count();
    const host::MeshRecords& rec = *records_;
    op.positions.resize(op.size);
    for (int u = 0; u < rwg_count(); ++u) {
        const host::MeshEdge& e = rec.edges()[rec.rwg_edge()[u]];
        const auto &a = rec.plain().nodes[e.nodes[0]], &b = rec.plain().nodes[e.nodes[1]];
        op.positions[u] = {0.5 * (a[0] + b[0]), 0.5 * (a[1] + b[1]), 0.5 * (a[2] + b[2])};
    }
    for (int i = 0; i < mode_count(); ++i) op.positions[rwg_count() + i] = aperture_centres_[entries_[i].port];
    op.entries = "rows are testing functions, then port modes; columns basis functions, then port modes";
    return op;
}

void PortSystem::scattering(const FactoredSystem& factors, PortSolution& out) const {
    const double scale = factors.balance_scale();
    std::vector<cplx> x = excitations(out.k, scale);
    factors.solve(x, mode_count());
    scattering(x, scale, out);
}

PortSolution PortSystem::solve(LinearSolver& solver, double k, int threads, Progress& progress) const {
    using clock = std::chrono::steady_clock;
    PortSolution out;
    out.k = k;
    out.modes = mode_count();
    FactorTimes times;
    const std::unique_ptr<FactoredSystem> factors =
        solver.factorise(block_operator(k), threads, progress, times, true);
    const auto start = clock::now();
    out.reciprocal_condition = factors->reciprocal_condition();
    scattering(*factors, out);
    out.fill_seconds = times.fill_seconds;
    out.solve_seconds = times.factor_seconds + std::chrono::duration<double>(clock::now() - start).count();
    return out;
}

}  // namespace sie::solver
