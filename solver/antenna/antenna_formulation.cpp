/*
 * Solves for the surface currents of an antenna together with one aperture amplitude per port
 * mode, and turns the solution into S-parameters, currents under an incident plane wave and far
 * fields. Construction projects the guide modes onto the RWG functions inside the port apertures
 * (the caps); the coefficients c_ and overlaps gram_h_ from that step do not depend on frequency.
 * For a wavenumber k, port_blocks forms the mode couplings, block_operator joins them to the RWG
 * block, and factor hands the operator to a linear solver. transmit and receive then reuse the
 * factors for their right-hand sides, undoing the solver's balancing scale themselves. Their
 * currents go through samples to far_field.
 */
#include "solver/antenna/antenna_formulation.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "siekernels/siekernels.h"
#include "siekernels/siekernels_block.h"
#include "solver/linalg/dense_solver.h"
#include "solver/ports/port_modes.h"

namespace sie::solver {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSamplePoints = 7;  // rule of the port-function samples (degree 5)

// The aperture (physical port) holding triangle t (0-based), or -1.
int aperture_of(const host::GuideMesh& device, int t) {
    // Ranges include both ends: with triangles {0, 95}, triangle 95 belongs to the aperture and 96
    // does not.
    for (std::size_t p = 0; p < device.apertures.size(); ++p)
        if (t >= device.apertures[p].triangles.first && t <= device.apertures[p].triangles.last)
            return static_cast<int>(p);
    return -1;
}

Vec3 point_on(const TRIANGLE& tri, const host::TriangleRule& rule, int q) {
    Vec3 p{};
    for (int c = 0; c < 3; ++c)
        p[c] = rule.bary_1[q] * tri.vertices[0][c] + rule.bary_2[q] * tri.vertices[1][c] +
               rule.bary_3[q] * tri.vertices[2][c];
    return p;
}

}  // namespace

AntennaSystem::AntennaSystem(const host::GuideMesh& device, const std::vector<std::vector<GuideMode>>& modes_per_port,
                             const host::RuleCounts& counts, const PortRuleCounts& port_counts, double near_distance) {
    // Built first, because the steps below read its mesh records and its list of modes.
    ports_ = std::make_unique<PortSystem>(device, modes_per_port, SetupRevision::v3_0, counts, port_counts,
                                          near_distance);
    // The caps and the port samples must both exist before project_port, which picks its functions
    // from cap_ and integrates over m_point_ and m_weighted_.
    find_caps(device);
    const host::TriangleRule rule = host::triangle_rule(kSamplePoints);
    const std::vector<int> point_triangle = sample_port_functions(device, rule);
    // Column-major, one column of RWG coefficients per mode. Entries off the mode's own cap stay
    // at this zero, as do the gram_h_ entries between modes of different ports, since
    // store_projection writes within one port at a time.
    c_.assign(static_cast<std::size_t>(rwg_count()) * mode_count(), 0.0);
    gram_h_.assign(static_cast<std::size_t>(mode_count()) * mode_count(), 0.0);
    for (std::size_t p = 0; p < device.apertures.size(); ++p) project_port(static_cast<int>(p), rule, point_triangle);
    rule_ = std::make_unique<host::QuadratureTables>();
    rule_->set_counts(counts);
    near_distance_ = near_distance;
}

// The caps' own RWG functions: both triangles on one aperture.
void AntennaSystem::find_caps(const host::GuideMesh& device) {
    const host::MeshRecords& rec = ports_->records();
    const auto base = rec.base().triangle;
    for (int n = 0; n < rwg_count(); ++n) {
        const RWG_RECORD& f = rec.rwg()[n];
        // Triangle numbers in the records are offset by base; subtracting it gives the 0-based
        // numbering of the aperture ranges.
        const int p = aperture_of(device, static_cast<int>(f.tri_plus - base));
        const int q = aperture_of(device, static_cast<int>(f.tri_minus - base));
        // A function across the aperture's rim has one triangle on a wall, so p and q differ and
        // it is left out; a function wholly on the walls has p = q = -1 and fails the first test.
        // The loop runs upwards, so cap_ is ascending, with cap_port_ parallel to it.
        if (p >= 0 && p == q) {
            cap_.push_back(n);
            cap_port_.push_back(p);
        }
    }
}

// Port functions w_i = e_i x n at the rule points of their apertures, by
// the library's evaluator, times the rule's weight and the triangle's
// area. Returns the 0-based triangle of each point.
std::vector<int> AntennaSystem::sample_port_functions(const host::GuideMesh& device, const host::TriangleRule& rule) {
    const host::MeshRecords& rec = ports_->records();
    std::vector<int> point_triangle;
    for (const host::GuideAperture& ap : device.apertures)
        for (int t = ap.triangles.first; t <= ap.triangles.last; ++t)
            for (int q = 0; q < rule.count(); ++q) {
                // Samples are stored triangle by triangle, rule.count() in a row, and later code
                // relies on that order to recover the rule point as s % rule.count(). With seven
                // points, sample 16 is point 2 of the third triangle stored.
                m_point_.push_back(point_on(rec.triangle(t), rule, q));
                point_triangle.push_back(t);
            }
    const int nm = mode_count();
    m_weighted_.assign(nm, std::vector<Vec3>(m_point_.size(), Vec3{}));
    for (int i = 0; i < nm; ++i) {
        const PortModeEntry& e = modes()[i];
        WAV_RECORD w = ports_->ports().wav_record(e.record, e.mode0);
        // e.record selects the wave port in the port system, while e.port selects the aperture of
        // the device; they are separate indices and must not be swapped.
        const WAVE_PORT& port = ports_->ports().port(e.record);
        const host::TriangleRange& range = device.apertures[e.port].triangles;
        for (std::size_t s = 0; s < m_point_.size(); ++s) {
            const int t = point_triangle[s];
            // Samples on other apertures keep their zero, so an integral over the whole sample
            // list reduces to the mode's own port.
            if (t < range.first || t > range.last) continue;
            const int q = static_cast<int>(s % rule.count());
            double value[3];
            WAV_BF_VEC_S(&port, &w.mode_no, &w.mode_kind, &w.m, &w.n, m_point_[s].data(), value);
            const double wa = rule.weight[q] * rec.triangle(t).area;
            m_weighted_[i][s] = {wa * value[0], wa * value[1], wa * value[2]};
        }
    }
    return point_triangle;
}

// L2 projection of port p's functions onto its cap's RWG functions:
// sum_b (int f_a . f_b) C_bi = int f_a . w_i, solved by LU; then the
// projections' Gram matrix and C scaled to unit norm (store_projection).
void AntennaSystem::project_port(int p, const host::TriangleRule& rule, const std::vector<int>& point_triangle) {
    const host::MeshRecords& rec = ports_->records();
    std::vector<int> local;
    for (std::size_t c = 0; c < cap_.size(); ++c)
        if (cap_port_[c] == p) local.push_back(cap_[c]);
    const int nc = static_cast<int>(local.size());
    // A cap function needs two triangles sharing an edge, so an aperture of a single triangle
    // stops here, before an LU of order zero.
    if (nc == 0) throw std::invalid_argument("port " + std::to_string(p + 1) + ": its aperture has no interior edge");
    // Values of each local RWG function at the aperture's points.
    std::vector<std::vector<Vec3>> value(nc, std::vector<Vec3>(m_point_.size(), Vec3{}));
    std::vector<double> weight(m_point_.size(), 0.0);
    for (std::size_t s = 0; s < m_point_.size(); ++s) {
        const int t = point_triangle[s];
        weight[s] = rule.weight[s % rule.count()] * rec.triangle(t).area;
    }
    for (int a = 0; a < nc; ++a) {
        const RWG_RECORD& f = rec.rwg()[local[a]];
        for (std::size_t s = 0; s < m_point_.size(); ++s) {
            const std::int32_t tri = rec.triangle_number(point_triangle[s]);
            // An RWG function vanishes outside its two triangles, so the other samples keep zero.
            // Both triangles lie on this aperture, by the choice made in find_caps.
            if (tri == f.tri_plus || tri == f.tri_minus) value[a][s] = rwg_value(rec, f, tri, m_point_[s]);
        }
    }
    std::vector<cplx> gram(static_cast<std::size_t>(nc) * nc);
    for (int a = 0; a < nc; ++a)
        for (int b = 0; b < nc; ++b) {
            double sum = 0.0;
            for (std::size_t s = 0; s < m_point_.size(); ++s) sum += weight[s] * dot(value[a][s], value[b][s]);
            gram[a + static_cast<std::size_t>(b) * nc] = sum;
        }
    std::vector<int> port_modes;
    for (int i = 0; i < mode_count(); ++i)
        if (modes()[i].port == p) port_modes.push_back(i);
    std::vector<cplx> rhs(static_cast<std::size_t>(nc) * port_modes.size());
    for (std::size_t k = 0; k < port_modes.size(); ++k)
        for (int a = 0; a < nc; ++a) {
            double sum = 0.0;
            // No weight here, unlike in the Gram sum above: m_weighted_ already carries the rule
            // weight and the area, and applying them again would spoil the projection.
            for (std::size_t s = 0; s < m_point_.size(); ++s) sum += dot(value[a][s], m_weighted_[port_modes[k]][s]);
            rhs[a + k * nc] = sum;
        }
    // Copied before the matrix is moved into the LU, because store_projection needs the unfactored
    // Gram matrix to measure the norms of the projections.
    const std::vector<cplx> gram_f = gram;
    const LuFactors lu(nc, std::move(gram));
    // Solves in place: rhs goes in as the integrals against the modes and comes out as the
    // coefficients, nc per mode.
    lu.solve(rhs, static_cast<int>(port_modes.size()));
    store_projection(local, port_modes, rhs, gram_f);
}

// The Gram matrix of the projections, C^T G_f C (G_f the cap functions'
// Gram matrix gram_f, nc x nc; C the solved coefficients, nc x np), into
// gram_h_ with unit diagonal, and the projections scaled to unit norm into
// c_ (the aperture field is then sum v_i e_h,i with int |e_h,i|^2 dS = 1,
// as the guide's modes).
void AntennaSystem::store_projection(const std::vector<int>& local, const std::vector<int>& port_modes,
                                     const std::vector<cplx>& coefficients, const std::vector<cplx>& gram_f) {
    const int nr = rwg_count(), nm = mode_count();
    const int nc = static_cast<int>(local.size());
    const std::vector<cplx>& rhs = coefficients;
    const std::size_t np = port_modes.size();
    // Taking real parts below loses nothing, as the Gram matrix and the right-hand sides were both
    // filled from real sums; complex storage serves the LU.
    std::vector<double> gh(np * np, 0.0);
    for (std::size_t i = 0; i < np; ++i)
        for (std::size_t j = 0; j < np; ++j)
            for (int a = 0; a < nc; ++a)
                for (int b = 0; b < nc; ++b)
                    gh[j + i * np] += rhs[a + j * nc].real() * gram_f[a + static_cast<std::size_t>(b) * nc].real() *
                                      rhs[b + i * nc].real();
    // The diagonal of gh is the squared norm of a projection: for 0.81 the coefficients are
    // divided by 0.9.
    for (std::size_t i = 0; i < np; ++i)
        for (int a = 0; a < nc; ++a)
            c_[local[a] + static_cast<std::size_t>(port_modes[i]) * nr] = rhs[a + i * nc].real() / std::sqrt(gh[i + i * np]);
    // The overlaps need the same scaling as c_, or the two would describe different functions.
    // With squared norms 0.81 and 0.64 and a raw overlap of 0.072, the entry is 0.072 / 0.72 =
    // 0.1; the diagonal becomes 1.
    for (std::size_t i = 0; i < np; ++i)
        for (std::size_t j = 0; j < np; ++j)
            gram_h_[port_modes[j] + static_cast<std::size_t>(port_modes[i]) * nm] =
                gh[j + i * np] / std::sqrt(gh[i + i * np] * gh[j + j * np]);
}

AntennaSystem::~AntennaSystem() = default;

AntennaPortBlocks AntennaSystem::port_blocks(double k, int threads) const {
    const int nr = rwg_count(), nm = mode_count();
    const int nc = static_cast<int>(cap_.size());
    AntennaPortBlocks p;
    p.k = k;
    // N - K between every RWG function and the caps' functions, by the
    // library's RWG-RWG blocks (singularity subtraction on near pairs).
    const MESH_DATA& mesh = records().mesh();
    const std::int32_t region = 1, threads32 = threads, test_count = nr, basis_count = nc;
    std::vector<std::int32_t> test(nr), basis(nc);
    // The library's blocks take 1-based function numbers, whereas cap_ and the test index here are
    // 0-based. The later fill_block call takes cap_ as it stands.
    for (int i = 0; i < nr; ++i) test[i] = i + 1;
    for (int b = 0; b < nc; ++b) basis[b] = cap_[b] + 1;
    std::vector<cplx> kb(static_cast<std::size_t>(nr) * nc), nb(static_cast<std::size_t>(nr) * nc);
    const std::int64_t ld = nr;
    SIE_BLOCK_ZMN_RWG_K_RWG(&mesh, &rule_->rule(), &near_distance_, &region, &k, records().rwg().data(), &test_count,
                            test.data(), &basis_count, basis.data(), reinterpret_cast<SIE_COMPLEX*>(kb.data()), &ld,
                            &threads32);
    SIE_BLOCK_ZMN_N_RWG_RWG(&mesh, &rule_->rule(), &near_distance_, &region, &k, records().rwg().data(), &test_count,
                            test.data(), &basis_count, basis.data(), reinterpret_cast<SIE_COMPLEX*>(nb.data()), &ld,
                            &threads32);
    // B = (N - K) C: the EFIE columns of the modes, and (transposed) the
    // port rows towards the currents.
    p.b.assign(static_cast<std::size_t>(nr) * nm, cplx(0.0, 0.0));
    // c_ is zero off the caps, so summing over the nc cap functions gives the full product, and nc
    // library columns shrink to nm mode columns.
    for (int i = 0; i < nm; ++i)
        for (int m = 0; m < nr; ++m) {
            cplx sum = 0.0;
            for (int b = 0; b < nc; ++b)
                sum += (nb[m + static_cast<std::size_t>(b) * nr] - kb[m + static_cast<std::size_t>(b) * nr]) *
                       c_[cap_[b] + static_cast<std::size_t>(i) * nr];
            p.b[m + static_cast<std::size_t>(i) * nr] = sum;
        }
    // Port rows towards the modes: G_h y - C^T L C, L between the caps'
    // functions symmetric as in every other block.
    std::vector<cplx> lcap(static_cast<std::size_t>(nc) * nc);
    ports_->fill_block(k, threads, cap_, cap_, lcap.data(), nc);
    // L C is kept as an intermediate, so the triple product costs about nc * nc * nm + nc * nm *
    // nm operations instead of nc * nc * nm * nm.
    std::vector<cplx> lc(static_cast<std::size_t>(nc) * nm, cplx(0.0, 0.0));
    for (int i = 0; i < nm; ++i)
        for (int r = 0; r < nc; ++r) {
            cplx sum = 0.0;
            for (int b = 0; b < nc; ++b)
                sum += lcap[r + static_cast<std::size_t>(b) * nc] * c_[cap_[b] + static_cast<std::size_t>(i) * nr];
            lc[r + static_cast<std::size_t>(i) * nc] = sum;
        }
    p.modes.assign(static_cast<std::size_t>(nm) * nm, cplx(0.0, 0.0));
    for (int i = 0; i < nm; ++i) {
        const cplx y = relative_admittance(modes()[i].mode, k);
        for (int j = 0; j < nm; ++j) {
            cplx lww = 0.0;
            for (int r = 0; r < nc; ++r)
                lww += c_[cap_[r] + static_cast<std::size_t>(j) * nr] * lc[r + static_cast<std::size_t>(i) * nc];
            // y belongs to the mode of column i. With an overlap of 0.1 and admittances 0.7 and
            // 0.4, the first term is 0.07 at one entry and 0.04 at its mirror.
            p.modes[j + static_cast<std::size_t>(i) * nm] = gram_h_[j + static_cast<std::size_t>(i) * nm] * y - lww;
        }
    }
    return p;
}

BlockOperator AntennaSystem::block_operator(std::shared_ptr<const AntennaPortBlocks> blocks) const {
    // Not declared symmetric: with several modes of one port, G_h y is
    // symmetric only as far as the projected modes are orthogonal.
    BlockOperator op = ports_->block_operator(blocks->k);
    // The captured shared pointer keeps the port blocks alive as long as the operator, but this is
    // captured as a bare pointer, so the AntennaSystem must outlive any use of the fill.
    op.fill = [this, blocks](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld,
                             int threads) {
        const int nr = rwg_count(), nm = mode_count();
        // Counts the leading positions that are RWG functions, by binary search, so rows and cols
        // must be ascending. With nr = 100, the list {3, 40, 100, 101} gives 2.
        const auto rwg_end = [nr](const std::vector<int>& v) {
            return static_cast<int>(std::lower_bound(v.begin(), v.end(), nr) - v.begin());
        };
        const int row_rwg = rwg_end(rows), col_rwg = rwg_end(cols);
        if (row_rwg > 0 && col_rwg > 0) {
            const std::vector<int> r(rows.begin(), rows.begin() + row_rwg), c(cols.begin(), cols.begin() + col_rwg);
            // The RWG positions come first in both lists, so this block lands in the top left
            // corner of a, with the caller's leading dimension. The loop below skips those
            // entries.
            ports_->fill_block(blocks->k, threads, r, c, a, ld);
        }
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const int r = rows[i], c = cols[j];
                if (r < nr && c < nr) continue;
                cplx& out = a[i + j * static_cast<std::size_t>(ld)];
                // Both couplings between currents and modes read the same array b, with the
                // indices exchanged when the mode is the row.
                if (r < nr) out = blocks->b[r + static_cast<std::size_t>(c - nr) * nr];
                else if (c < nr) out = blocks->b[c + static_cast<std::size_t>(r - nr) * nr];
                else out = blocks->modes[(r - nr) + static_cast<std::size_t>(c - nr) * nm];
            }
    };
    op.fill_reporting = nullptr;
    op.entries = "rows are testing functions, then port modes; columns basis functions, then port modes";
    return op;
}

std::vector<cplx> AntennaSystem::fill(double k, int threads, double* scale) const {
    const BlockOperator op = block_operator(std::make_shared<const AntennaPortBlocks>(port_blocks(k, threads)));
    const std::vector<int> all = all_positions(op.size);
    std::vector<cplx> a(static_cast<std::size_t>(op.size) * op.size);
    op.fill(all, all, a.data(), op.size, threads);
    // Balancing follows the complete fill and alters the matrix, so a caller solving with it needs
    // the scale to convert port rows and amplitudes, as transmit does.
    const double s = balance_matrix(op, a);
    if (scale) *scale = s;
    return a;
}

AntennaFactors AntennaSystem::factor(LinearSolver& solver, double k, int threads, Progress& progress) const {
    AntennaFactors f;
    f.k = k;
    const BlockOperator op = block_operator(std::make_shared<const AntennaPortBlocks>(port_blocks(k, threads)));
    FactorTimes times;
    f.system = solver.factorise(op, threads, progress, times, true);
    // Kept with the factors because transmit and receive must multiply both the port rows of the
    // right-hand side and the solved port amplitudes by it.
    f.scale = f.system->balance_scale();
    f.reciprocal_condition = f.system->reciprocal_condition();
    f.fill_seconds = times.fill_seconds;
    f.factor_seconds = times.factor_seconds;
    return f;
}

AntennaFactors AntennaSystem::factor(double k, int threads) const {
    DenseSolver dense;
    Progress quiet("fill", 0, false);
    return factor(dense, k, threads, quiet);
}

std::vector<AntennaCurrents> AntennaSystem::transmit(const AntennaFactors& f, std::vector<cplx>& s) const {
    const int nr = rwg_count(), nm = mode_count(), n = unknowns();
    const std::vector<double>& gram = gram_h_;
    std::vector<cplx> b(static_cast<std::size_t>(n) * nm, cplx(0.0, 0.0));
    for (int i = 0; i < nm; ++i) {
        // The drive is 2 G_h y v_inc with v_inc = 1 / sqrt(y), which gives the factor sqrt(y) used
        // here. That choice normalises the incident wave, so the results below are S-parameters
        // directly.
        const cplx root = std::sqrt(relative_admittance(modes()[i].mode, f.k));
        for (int j = 0; j < nm; ++j)
            b[nr + j + static_cast<std::size_t>(i) * n] = 2.0 * f.scale * gram[j + static_cast<std::size_t>(i) * nm] * root;
    }
    // One factorisation serves the nm excitations; b is overwritten with the solutions, one column
    // of n per incident mode.
    f.system->solve(b, nm);
    std::vector<AntennaCurrents> out(nm);
    s.assign(static_cast<std::size_t>(nm) * nm, 0.0);
    for (int i = 0; i < nm; ++i) {
        const cplx* x = b.data() + static_cast<std::size_t>(i) * n;
        out[i].j.assign(x, x + nr);
        out[i].v.resize(nm);
        const cplx incident = 1.0 / std::sqrt(relative_admittance(modes()[i].mode, f.k));
        for (int j = 0; j < nm; ++j) {
            out[i].v[j] = x[nr + j] * f.scale;
            // The amplitude v is the total aperture field, so the incident part is removed from
            // the driven mode. With y = 0.64 the incident amplitude is 1.25: v = 1.5 gives S = 0.8
            // * 0.25 = 0.2, v = 1.25 a match, and v = 0 gives -1.
            s[j + static_cast<std::size_t>(i) * nm] =
                std::sqrt(relative_admittance(modes()[j].mode, f.k)) * (out[i].v[j] - (i == j ? incident : 0.0));
        }
    }
    // Non-finite values from the solve or from a vanishing admittance, where 1 / sqrt(y) has no
    // finite value, end the run here and do not reach the results.
    for (const cplx& z : s)
        if (!std::isfinite(z.real()) || !std::isfinite(z.imag()))
            throw std::runtime_error("the scattering matrix is not finite at k = " + std::to_string(f.k) + " 1/m");
    return out;
}

AntennaCurrents AntennaSystem::receive(const AntennaFactors& f, const Vec3& k_dir, const Vec3& pol) const {
    const int nr = rwg_count(), nm = mode_count(), n = unknowns();
    host::QuadratureTables tables;
    tables.set_counts({kSamplePoints, kSamplePoints, kSamplePoints, kSamplePoints, 6});
    std::vector<cplx> b(n, cplx(0.0, 0.0));
    const double eta = kEta0;
    for (int m = 0; m < nr; ++m) {
        SIE_COMPLEX vm{};
        COMPUTE_VM_RWG_E_PLANEWAVE(&records().mesh(), &tables.rule(), &f.k, &eta, &records().rwg()[m], pol.data(),
                                   k_dir.data(), &vm);
        // Current rows take no balancing factor, unlike the port rows filled further down.
        b[m] = -cplx(vm.re, vm.im);
    }
    // eta0 <w_j, H_inc> with H_inc = (k^ x pol) e^{-j k k^.r} / eta0: the
    // library's H entries of the cap's RWG functions (eta = 1), through the
    // projection of w_j.
    const Vec3 h = cross(k_dir, pol);
    const double one = 1.0;
    // Filled at the cap functions alone, which are the entries the projection below reads.
    std::vector<cplx> vh(nr, 0.0);
    for (int m : cap_) {
        SIE_COMPLEX vm{};
        COMPUTE_VM_RWG_H_PLANEWAVE(&records().mesh(), &tables.rule(), &f.k, &one, &records().rwg()[m], h.data(),
                                   k_dir.data(), &vm);
        vh[m] = cplx(vm.re, vm.im);
    }
    for (int j = 0; j < nm; ++j) {
        cplx sum = 0.0;
        for (int m : cap_) sum += c_[m + static_cast<std::size_t>(j) * nr] * vh[m];
        b[nr + j] = f.scale * sum;
    }
    f.system->solve(b, 1);
    AntennaCurrents out;
    out.j.assign(b.begin(), b.begin() + nr);
    // No mode is incident on the ports here, so nothing is subtracted as in transmit: v is the
    // outgoing wave itself.
    for (int j = 0; j < nm; ++j) out.v.push_back(b[nr + j] * f.scale);
    return out;
}

AntennaSystem::Samples AntennaSystem::samples(const AntennaCurrents& x) const {
    Samples s;
    // Sampling does not depend on direction, so a pattern can take the samples once and call
    // far_field on them for many directions.
    s.j = sample_currents(records(), x.j, kSamplePoints);
    // M on the caps as its projection onto their RWG functions, the
    // representation the L^ww entries are formed with.
    s.m = sample_currents(records(), magnetic_coefficients(x), kSamplePoints);
    return s;
}

std::vector<cplx> AntennaSystem::magnetic_coefficients(const AntennaCurrents& x) const {
    std::vector<cplx> mc(rwg_count(), 0.0);
    // Sums the modes' projections into one coefficient vector; modes of one port share cap
    // functions, hence the accumulation. Entries off the caps stay zero.
    for (std::size_t i = 0; i < x.v.size(); ++i)
        for (int b : cap_) mc[b] += x.v[i] * c_[b + i * static_cast<std::size_t>(rwg_count())];
    return mc;
}

CVec3 AntennaSystem::far_field(const Samples& s, double k, const Vec3& direction) const {
    const CVec3 nj = radiation_vector(s.j, k, direction);
    const CVec3 nm = radiation_vector(s.m, k, direction);
    const cplx along = dot(direction, nj);
    // Removes the component along the direction, which does not radiate; this holds for a unit
    // vector. The cross product below is transverse already and needs no such step.
    CVec3 nt = nj - along * direction;
    const CVec3 f = nt - cross(direction, nm);
    // The factor e^{-jkr} / r is left out, so the result is the field's amplitude without its
    // distance dependence, its phase referred to the mesh origin. No wave impedance multiplies nj,
    // so j already carries it and the two terms share a unit.
    const cplx factor(0.0, -k / (4.0 * kPi));
    return factor * f;
}

CVec3 AntennaSystem::far_field(const AntennaCurrents& x, double k, const Vec3& direction) const {
    // Samples the currents afresh at each call; for many directions, call samples once and use the
    // other overload.
    return far_field(samples(x), k, direction);
}

}  // namespace sie::solver
