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

// The centre of an aperture: the area-weighted centroid of its
// triangles (its frame's origin if they have no area).
std::array<double, 3> aperture_centre(const host::PlainMesh& mesh, const host::GuideAperture& ap) {
    std::array<double, 3> c{0.0, 0.0, 0.0};
    double area = 0.0;
    for (int t = ap.triangles.first; t <= ap.triangles.last; ++t) {
        const auto& tri = mesh.triangles[t];
        const auto &p0 = mesh.nodes[tri[0]], &p1 = mesh.nodes[tri[1]], &p2 = mesh.nodes[tri[2]];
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
    return c;
}

// The physical port each RWG function touches (-1 for none); throws
// std::invalid_argument for an edge that joins the apertures of two ports.
std::vector<int> rwg_ports(const host::GuideMesh& device, const host::MeshRecords& records) {
    std::vector<int> ports;
    for (const RWG_RECORD& r : records.rwg()) {
        const int plus = port_of_triangle(device, r.tri_plus - static_cast<int>(records.base().triangle));
        const int minus = port_of_triangle(device, r.tri_minus - static_cast<int>(records.base().triangle));
        if (plus >= 0 && minus >= 0 && plus != minus)
            throw std::invalid_argument("a mesh edge joins the apertures of two ports");
        ports.push_back(plus >= 0 ? plus : minus);
    }
    return ports;
}

}  // namespace

PortSystem::PortSystem(const host::GuideMesh& device, const std::vector<std::vector<GuideMode>>& modes_per_port,
                       SetupRevision revision, const host::RuleCounts& counts, const PortRuleCounts& port_counts,
                       double near_distance)
    : near_distance_(near_distance) {
    if (modes_per_port.size() != device.apertures.size())
        throw std::invalid_argument("one mode list per port is needed");
    records_ = std::make_unique<host::MeshRecords>(device.mesh);
    for (const host::GuideAperture& ap : device.apertures) aperture_centres_.push_back(aperture_centre(device.mesh, ap));
    make_port_records(device, modes_per_port);
    rule_ = tables_for({counts.far_test, counts.near_test, counts.far_source, counts.near_source});
    rule_->set_counts(counts);
    port_rule_ = tables_for({port_counts.far_test, port_counts.far_source, port_counts.near_test, counts.near_source});
    port_rule_->set_counts({port_counts.far_test, port_counts.near_test, port_counts.far_source, counts.near_source,
                            counts.segment});
    rwg_port_ = rwg_ports(device, *records_);
    set_up_ports(device, revision, port_counts.near_test);
}

// Port records: the modes in the port's own frame, and a second record in
// the rotated frame for the rotated polarisations; the mode entries port
// by port, each port's modes as listed, and their WAV records.
void PortSystem::make_port_records(const host::GuideMesh& device,
                                   const std::vector<std::vector<GuideMode>>& modes_per_port) {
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
    std::vector<PortModeEntry> ordered;
    for (std::size_t p = 0; p < device.apertures.size(); ++p)
        for (const GuideMode& m : modes_per_port[p])
            for (const PortModeEntry& e : entries_)
                if (e.port == static_cast<int>(p) && e.mode.name == m.name) ordered.push_back(e);
    entries_ = std::move(ordered);
    ports_ = std::make_unique<host::PortRecords>(std::move(descriptions), records_->base());
    for (const PortModeEntry& e : entries_) wav_.push_back(ports_->wav_record(e.record, e.mode0));
}

// Modal samples of the chosen revision, both at the projection points (the
// rule of `projection_points` in both counts), the Gram matrix from them,
// and the samples released.
void PortSystem::set_up_ports(const host::GuideMesh& device, SetupRevision revision, int projection_points) {
    const auto projection = tables_for({projection_points});
    projection->set_counts({projection_points, projection_points, 1, 1, 1});
    records_->set_quad_points(projection->rule());
    if (revision == SetupRevision::v3_0)
        READ_WAVE_PORT_3_0(records_->triangle_table(), nullptr, &projection->rule(), &ports_->set());
    else
        READ_WAVE_PORT_3_1(records_->triangle_table(), nullptr, &projection->rule(), &ports_->set());
    compute_gram(device, revision, projection_points);
    ports_->release_samples();
}

// G_ji = int e_j . e_i dS over the aperture of their port (0 for modes of
// different ports), by the projection rule on the set-up's samples.
void PortSystem::compute_gram(const host::GuideMesh& device, SetupRevision revision, int projection_points) {
    const host::TriangleRule points = host::triangle_rule(projection_points);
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
}

PortSystem::~PortSystem() = default;

// The rows and columns of one fill_block call, each list split into its
// RWG unknowns (first) and its port modes, with the positions the block
// routines take (from 1: RWG functions, then modes in the table of WAV
// records), and the block they write: entry (i, j) at a[i + j ld].
struct PortSystem::Block {
    double k = 0.0;
    std::int32_t threads = 1;
    int row_rwg = 0, row_modes = 0, col_rwg = 0, col_modes = 0;
    std::vector<std::int32_t> test_rwg, test_modes, basis_rwg, basis_modes;
    cplx* a = nullptr;
    std::int64_t ld = 0;
    cplx& at(int i, int j) const { return a[i + static_cast<std::size_t>(j) * ld]; }
    // The block routines write column-major blocks in place (SIE_COMPLEX and
    // std::complex<double> share their layout).
    SIE_COMPLEX* from(int i, int j) const { return reinterpret_cast<SIE_COMPLEX*>(&at(i, j)); }
};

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
    Block b;
    b.k = k;
    b.threads = threads;
    b.a = a;
    b.ld = ld;
    b.row_rwg = rwg_end(rows), b.col_rwg = rwg_end(cols);
    b.row_modes = static_cast<int>(rows.size()) - b.row_rwg, b.col_modes = static_cast<int>(cols.size()) - b.col_rwg;
    b.test_rwg.resize(b.row_rwg), b.test_modes.resize(b.row_modes);
    b.basis_rwg.resize(b.col_rwg), b.basis_modes.resize(b.col_modes);
    for (int i = 0; i < b.row_rwg; ++i) b.test_rwg[i] = rows[i] + 1;
    for (int i = 0; i < b.row_modes; ++i) b.test_modes[i] = rows[b.row_rwg + i] - nr + 1;
    for (int j = 0; j < b.col_rwg; ++j) b.basis_rwg[j] = cols[j] + 1;
    for (int j = 0; j < b.col_modes; ++j) b.basis_modes[j] = cols[b.col_rwg + j] - nr + 1;
    if (b.row_rwg > 0 && b.col_rwg > 0) fill_null_field_rwg(b);
    if (b.row_rwg > 0 && b.col_modes > 0) fill_null_field_modes(b);
    if (b.row_modes > 0 && b.col_rwg > 0) fill_mode_rows_rwg(b);
    if (b.row_modes > 0 && b.col_modes > 0) fill_mode_rows_modes(b);
}

// Null-field rows towards the RWG functions: L_mn = COMPUTE_ZMN_RWG_L_RWG,
// made symmetric, (L_mn + L_nm) / 2. Its near pairs (test points by the
// rule, the source triangle in closed form) differ from their transposes
// by the discretisation error; the average of both orders is as accurate
// and keeps S reciprocal.
void PortSystem::fill_null_field_rwg(const Block& b) const {
    const MESH_DATA& mesh = records_->mesh();
    const QUAD_RULE& rule = rule_->rule();
    const std::int32_t region = 1;
    const RWG_RECORD* rwg = records_->rwg().data();
    const std::int32_t test_rwg = b.row_rwg, basis_rwg = b.col_rwg;
    SIE_BLOCK_ZMN_RWG_L_RWG(&mesh, &rule, &near_distance_, &region, &b.k, rwg, &test_rwg, b.test_rwg.data(),
                            &basis_rwg, b.basis_rwg.data(), b.from(0, 0), &b.ld, &b.threads);
    if (b.test_rwg == b.basis_rwg) {
        for (int j = 0; j < b.col_rwg; ++j)
            for (int i = 0; i < j; ++i) {
                const cplx mean = 0.5 * (b.at(i, j) + b.at(j, i));
                b.at(i, j) = mean;
                b.at(j, i) = mean;
            }
        return;
    }
    std::vector<cplx> transposed(static_cast<std::size_t>(b.col_rwg) * b.row_rwg);
    const std::int64_t ld_t = b.col_rwg;
    SIE_BLOCK_ZMN_RWG_L_RWG(&mesh, &rule, &near_distance_, &region, &b.k, rwg, &basis_rwg, b.basis_rwg.data(),
                            &test_rwg, b.test_rwg.data(), reinterpret_cast<SIE_COMPLEX*>(transposed.data()), &ld_t,
                            &b.threads);
    for (int j = 0; j < b.col_rwg; ++j)
        for (int i = 0; i < b.row_rwg; ++i)
            b.at(i, j) = 0.5 * (b.at(i, j) + transposed[j + static_cast<std::size_t>(i) * b.col_rwg]);
}

// Null-field rows towards the port modes: N_mi - K_mi, with
// K_mi = COMPUTE_ZMN_RWG_K_WAV and N_mi = COMPUTE_ZMN_N_RWG_WAV.
void PortSystem::fill_null_field_modes(const Block& b) const {
    const MESH_DATA& mesh = records_->mesh();
    const QUAD_RULE& port_rule = port_rule_->rule();
    const WAVE_PORT_SET& set = ports_->set();
    const std::int32_t region = 1;
    const RWG_RECORD* rwg = records_->rwg().data();
    const std::int32_t test_rwg = b.row_rwg, basis_modes = b.col_modes;
    SIE_BLOCK_ZMN_RWG_K_WAV(&mesh, &port_rule, &set, &region, &b.k, rwg, &test_rwg, b.test_rwg.data(), wav_.data(),
                            &basis_modes, b.basis_modes.data(), b.from(0, b.col_rwg), &b.ld, &b.threads);
    std::vector<cplx> n_block(static_cast<std::size_t>(b.row_rwg) * b.col_modes);
    const std::int64_t ld_n = b.row_rwg;
    SIE_BLOCK_ZMN_N_RWG_WAV(&mesh, &port_rule, &set, &region, &b.k, rwg, &test_rwg, b.test_rwg.data(), wav_.data(),
                            &basis_modes, b.basis_modes.data(), reinterpret_cast<SIE_COMPLEX*>(n_block.data()), &ld_n,
                            &b.threads);
    for (int j = 0; j < b.col_modes; ++j)
        for (int i = 0; i < b.row_rwg; ++i)
            b.at(i, b.col_rwg + j) = n_block[i + static_cast<std::size_t>(j) * b.row_rwg] - b.at(i, b.col_rwg + j);
}

// Rows of the port modes towards the RWG functions: the transpose of the
// port columns, (N - K)_nj, with the RWG functions of these columns as the
// testing functions and the modes of these rows as the basis.
void PortSystem::fill_mode_rows_rwg(const Block& b) const {
    const MESH_DATA& mesh = records_->mesh();
    const QUAD_RULE& port_rule = port_rule_->rule();
    const WAVE_PORT_SET& set = ports_->set();
    const std::int32_t region = 1;
    const RWG_RECORD* rwg = records_->rwg().data();
    const std::int32_t basis_rwg = b.col_rwg, test_modes = b.row_modes;
    const std::int64_t ld_t = b.col_rwg;
    std::vector<cplx> k_block(static_cast<std::size_t>(b.col_rwg) * b.row_modes);
    std::vector<cplx> n_block(k_block.size());
    SIE_BLOCK_ZMN_RWG_K_WAV(&mesh, &port_rule, &set, &region, &b.k, rwg, &basis_rwg, b.basis_rwg.data(), wav_.data(),
                            &test_modes, b.test_modes.data(), reinterpret_cast<SIE_COMPLEX*>(k_block.data()), &ld_t,
                            &b.threads);
    SIE_BLOCK_ZMN_N_RWG_WAV(&mesh, &port_rule, &set, &region, &b.k, rwg, &basis_rwg, b.basis_rwg.data(), wav_.data(),
                            &test_modes, b.test_modes.data(), reinterpret_cast<SIE_COMPLEX*>(n_block.data()), &ld_t,
                            &b.threads);
    for (int i = 0; i < b.row_modes; ++i)
        for (int j = 0; j < b.col_rwg; ++j) {
            const std::size_t t = j + static_cast<std::size_t>(i) * b.col_rwg;
            b.at(b.row_rwg + i, j) = n_block[t] - k_block[t];
        }
}

// Rows of the port modes towards the modes: G_ji y_i - Z_ji, Z the L
// operator between the port functions (SIE_BLOCK_ZMN_WAV_L_WAV, both
// orders averaged: the continuous operator is symmetric).
void PortSystem::fill_mode_rows_modes(const Block& b) const {
    const MESH_DATA& mesh = records_->mesh();
    const QUAD_RULE& port_rule = port_rule_->rule();
    const WAVE_PORT_SET& set = ports_->set();
    const std::int32_t region = 1;
    const std::int32_t test_modes = b.row_modes, basis_modes = b.col_modes;
    std::vector<cplx> z_rc(static_cast<std::size_t>(b.row_modes) * b.col_modes), z_cr(z_rc.size());
    const std::int64_t ld_rc = b.row_modes, ld_cr = b.col_modes;
    SIE_BLOCK_ZMN_WAV_L_WAV(&mesh, &port_rule, &set, &region, &b.k, wav_.data(), &test_modes, b.test_modes.data(),
                            &basis_modes, b.basis_modes.data(), reinterpret_cast<SIE_COMPLEX*>(z_rc.data()), &ld_rc,
                            &b.threads);
    SIE_BLOCK_ZMN_WAV_L_WAV(&mesh, &port_rule, &set, &region, &b.k, wav_.data(), &basis_modes, b.basis_modes.data(),
                            &test_modes, b.test_modes.data(), reinterpret_cast<SIE_COMPLEX*>(z_cr.data()), &ld_cr,
                            &b.threads);
    const int nm = mode_count();
    for (int j = 0; j < b.col_modes; ++j)
        for (int i = 0; i < b.row_modes; ++i) {
            const int test = b.test_modes[i] - 1, basis = b.basis_modes[j] - 1;
            const cplx z = 0.5 * (z_rc[i + static_cast<std::size_t>(j) * b.row_modes] +
                                  z_cr[j + static_cast<std::size_t>(i) * b.col_modes]);
            b.at(b.row_rwg + i, b.col_rwg + j) =
                gram_[test + static_cast<std::size_t>(basis) * nm] * relative_admittance(entries_[basis].mode, b.k) -
                z;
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
