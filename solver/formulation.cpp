#include "solver/formulation.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>

#include "solver/finite_checks.h"

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using RwgOperator = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                             const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);

// One library entry between testing function m and basis function n.
cplx entry(RwgOperator op, const host::MeshRecords& rec, const QUAD_RULE& rule, double near_distance,
           int32_t region, double k, int m, int n) {
    SIE_COMPLEX z{0.0, 0.0};
    op(&rec.mesh(), &rule, &near_distance, &region, &k, &rec.rwg()[m], &rec.rwg()[n], &z);
    return {z.re, z.im};
}

// Plane-wave entries of every RWG function: the tested incident fields
//   V^E_m = <f_m, E_inc> = int f_m . e_pol e^{-j k1 k_dir.r} dS,
//   V^H_m = <f_m, H_inc> = (1/eta1) int f_m . (k_dir x e_pol) e^{-j k1 k_dir.r} dS.
std::vector<cplx> excitation(const host::MeshRecords& rec, const QUAD_RULE& rule, const Media& media,
                             const PlaneWave& wave, bool magnetic) {
    const Vec3 pol = magnetic ? cross(wave.k_dir, wave.e_pol) : wave.e_pol;
    std::vector<cplx> v(rec.unknowns());
    for (int m = 0; m < rec.unknowns(); ++m) {
        SIE_COMPLEX z{0.0, 0.0};
        (magnetic ? COMPUTE_VM_RWG_H_PLANEWAVE : COMPUTE_VM_RWG_E_PLANEWAVE)(
            &rec.mesh(), &rule, &media.k1, &media.eta1, &rec.rwg()[m], pol.data(), wave.k_dir.data(), &z);
        v[m] = {z.re, z.im};
    }
    return v;
}

}  // namespace

double Media::k2() const { return k1 * std::sqrt(eps_r * mu_r); }
double Media::eta2() const { return eta1 * std::sqrt(mu_r / eps_r); }

void fill_rows(int rows, int threads, const std::function<void(int)>& row, Progress& progress) {
    std::atomic<long> done{0};
    progress.update(0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int m = 0; m < rows; ++m) {
        row(m);
        const long now = done.fetch_add(1, std::memory_order_relaxed) + 1;
        if (omp_get_thread_num() == 0) progress.update(now);
    }
    progress.update(rows);
    progress.finish();
}

// EFIE, perfectly conducting body (region 1 outside, fields vanish inside).
//
// The field of an electric surface current J in region 1 is
//   E_s(J) = -j k1 eta1 [int J G dS' + (1/k1^2) grad int (div' J) G dS'],
//   G = e^{-j k1 R} / (4 pi R).
// Tested with an RWG function f_m, after moving the gradient onto f_m,
//   <f_m, E_s(f_n)> = -j k1 eta1 [A_mn - (1/k1^2) int int div f_m div' f_n G]
//                   = eta1 L_mn,
// where L_mn = -j k [A_mn + Phi_mn] is the library's L entry at k = k1 (it
// holds no material constant). The tangential total field vanishes on the
// conductor, <f_m, E_inc + E_s(J)> = 0, so with J = sum_n j_n f_n
//   sum_n L_mn j_n = -V^E_m / eta1.
//
// PMCHWT, homogeneous body (eps_r, mu_r inside).
//
// Unknowns on S, with n the normal facing region 1 (outward):
//   J = n x H_1,  M = E_1 x n,  and m = M / eta1,
// expanded in the same RWG functions. By the equivalence principle the
// field in region 1 is the incident field plus that of (J, M) radiating in
// medium 1, and the field in region 2 is that of (-J, -M) radiating in
// medium 2. Currents in medium i radiate
//   E_i(J, M) = eta_i L_i J - K_i M,   H_i(J, M) = K_i J + (1/eta_i) L_i M,
// with K_i J = curl int J G_i dS'. The library's K entry with region
// argument i is the tested field of that operator on the side of S that
// faces region i:
//   K^(i)_mn = 1/2 int f_m . (f_n x n_i) dS + int int f_m . [grad G_i x f_n] dS' dS
//            = <f_m, (K_i f_n) evaluated on the region-i side>,
// n_i the normal turned into region i by the triangles' region tags (the
// 1/2 term is the jump of the magnetic field across the current sheet).
// Continuity of the tangential fields across S, the outer field taken on
// the outer side and the inner one on the inner side,
//   E_inc + E_1(J, M) = -E_2(J, M),   H_inc + H_1(J, M) = -H_2(J, M),
// tested with f_m:
//   (eta1 L1 + eta2 L2) J - (K1 + K2) M = -V^E,
//   (K1 + K2) J + (L1/eta1 + L2/eta2) M = -V^H.
// The identity terms of K1 and K2 cancel (opposite normals). Dividing the
// first equation by eta1 and writing M = eta1 m, with eta_r = eta2 / eta1
// = sqrt(mu_r / eps_r):
//   [ L1 + eta_r L2    -(K1 + K2)      ] [j]   [-V^E / eta1]
//   [ K1 + K2          L1 + L2 / eta_r ] [m] = [-V^H       ],
// L_i and K_i being the library's entries at k_i (k_2 = k1 sqrt(eps_r mu_r))
// with region argument i.
Currents solve_scattering(const host::MeshRecords& rec, const QUAD_RULE& rule, Formulation formulation,
                          const Media& media, const PlaneWave& wave, const OperatorSettings& settings,
                          Progress& progress, SolveReport& report) {
    const int n = rec.unknowns();
    const double near = settings.near_distance;
    const double k1 = media.k1, k2 = media.k2();
    const int size = formulation == Formulation::efie ? n : 2 * n;
    report.unknowns = size;

    std::vector<cplx> a(static_cast<std::size_t>(size) * size);
    const auto start_fill = Clock::now();
    if (formulation == Formulation::efie) {
        fill_rows(
            n, settings.threads,
            [&](int m) {
                for (int c = 0; c < n; ++c)
                    a[m + static_cast<std::size_t>(c) * size] = entry(COMPUTE_ZMN_RWG_L_RWG, rec, rule, near, 1, k1, m, c);
            },
            progress);
    } else {
        const double eta_r = std::sqrt(media.mu_r / media.eps_r);
        fill_rows(
            n, settings.threads,
            [&](int m) {
                for (int c = 0; c < n; ++c) {
                    const cplx l1 = entry(COMPUTE_ZMN_RWG_L_RWG, rec, rule, near, 1, k1, m, c);
                    const cplx l2 = entry(COMPUTE_ZMN_RWG_L_RWG, rec, rule, near, 2, k2, m, c);
                    const cplx kk = entry(COMPUTE_ZMN_RWG_K_RWG, rec, rule, near, 1, k1, m, c) +
                                    entry(COMPUTE_ZMN_RWG_K_RWG, rec, rule, near, 2, k2, m, c);
                    auto at = [&](int row, int col) -> cplx& {
                        return a[row + static_cast<std::size_t>(col) * size];
                    };
                    at(m, c) = l1 + eta_r * l2;
                    at(m, c + n) = -kk;
                    at(m + n, c) = kk;
                    at(m + n, c + n) = l1 + l2 / eta_r;
                }
            },
            progress);
    }
    report.fill_seconds = seconds_since(start_fill);
    check_finite_matrix(a, size, "the system matrix", "rows are testing functions, columns basis functions");

    std::vector<cplx> b(size);
    const std::vector<cplx> ve = excitation(rec, rule, media, wave, false);
    for (int m = 0; m < n; ++m) b[m] = -ve[m] / media.eta1;
    if (formulation == Formulation::pmchwt) {
        const std::vector<cplx> vh = excitation(rec, rule, media, wave, true);
        for (int m = 0; m < n; ++m) b[m + n] = -vh[m];
    }

    check_finite_vector(b, "the right-hand side", "row");

    const auto start_solve = Clock::now();
    report.blas_threads = blas_thread_count(settings.threads, size);
    set_blas_threads(report.blas_threads);
    solve_dense(size, a, b);
    report.solve_seconds = seconds_since(start_solve);
    check_finite_vector(b, "the solution", "unknown", "a nearly singular system matrix?");

    Currents c;
    c.j.assign(b.begin(), b.begin() + n);
    if (formulation == Formulation::pmchwt) c.m.assign(b.begin() + n, b.end());
    return c;
}

}  // namespace sie::solver
