#include "solver/scatter/formulation.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "solver/linalg/dense_solver.h"
#include "solver/linalg/thread_policy.h"
#include "solver/scatter/dual_testing.h"
#include "solver/scatter/scattering_operator.h"
#include "solver/run/finite_checks.h"

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

const char* formulation_name(Formulation f) {
    switch (f) {
        case Formulation::efie: return "EFIE";
        case Formulation::mfie: return "MFIE";
        case Formulation::cfie: return "CFIE";
        case Formulation::pmchwt: return "PMCHWT";
    }
    return "?";
}

bool conducting(Formulation f) { return f != Formulation::pmchwt; }
bool needs_closed_surface(Formulation f) { return f != Formulation::efie; }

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
// MFIE, closed perfectly conducting body (normals outward, region tag 1).
//
// The field of J in region 1 is H_s(J) = curl int J G dS' = int grad G x J dS'
// (grad G = g(R) (r' - r), g = (1 + jk1 R) e^{-jk1 R} / (4 pi R^3)); on the
// outer side of S, n x H_s(J) = J/2 + n x PV int grad G x J dS'. Inside the
// conductor the field vanishes, so J = n x H_1 = n x (H_inc + H_s(J)):
//   J/2 - n x PV int grad G x J dS' = n x H_inc
// (Poggio & Miller 1973). Turned by n x, this is
//   n x J + H_s(J)_tan = -H_inc,tan   on the outer side of S.
// It is tested with the Buffa-Christiansen functions b_m of the mesh's
// edges (solver/scatter/dual_testing.h), whose pairing with the RWG functions is
// stable; tested with f_m itself the MFIE keeps a first-order error at
// sharp edges that the EFIE has not (Cools et al. 2009). With the library's
// K entry at region 1, which includes the jump of H_s across the sheet,
//   R_mn = <b_m, n x f_n> + K(b_m, f_n),   V^M_m = -<b_m, H_inc>,
//   sum_n R_mn j_n = V^M_m,
// b_m oriented so that R is near <f_m, f_n> where the surface is smooth,
// written below as -R j = -V^M to match the CFIE's form.
//
// CFIE, closed perfectly conducting body: alpha times the EFIE plus
// (1 - alpha) eta1 times the MFIE, both written as "the operator on J equals
// the tested incident field" with the EFIE's operator -E_s(J) (Mautz &
// Harrington 1978):
//   alpha <f_m, -E_s(J)> + (1 - alpha) eta1 R J = alpha V^E + (1 - alpha) eta1 V^M,
// divided by -eta1 (so that alpha = 1 is the EFIE as above):
//   sum_n [alpha L_mn - (1 - alpha) R_mn] j_n
//       = -alpha V^E_m / eta1 - (1 - alpha) V^M_m.
// alpha = 1 is the EFIE, alpha = 0 the MFIE. With this sign the interior
// resonances of the EFIE and the MFIE do not coincide, so the CFIE has none.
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
int system_size(const host::MeshRecords& rec, Formulation formulation) {
    return formulation == Formulation::pmchwt ? 2 * rec.unknowns() : rec.unknowns();
}

namespace {

// True for the formulations with MFIE rows (tested with the dual functions).
bool magnetic_rows(Formulation f) { return f == Formulation::mfie || f == Formulation::cfie; }

}  // namespace

// The whole matrix of the scattering operator, filled at once.
std::vector<cplx> fill_matrix(const host::MeshRecords& rec, const QUAD_RULE& rule, const Equations& equations,
                              const Media& media, const OperatorSettings& settings, Progress& progress) {
    return fill_whole_matrix(scattering_operator(rec, rule, equations, media, settings), settings.threads, progress);
}

std::shared_ptr<const DualTesting> case_dual_testing(const host::MeshRecords& rec, const QUAD_RULE& rule,
                                                     Formulation formulation, const OperatorSettings& settings) {
    if (!magnetic_rows(formulation)) return nullptr;
    return std::make_shared<const DualTesting>(rec, rule, settings.near_distance, settings.threads);
}

std::vector<cplx> right_hand_sides(const host::MeshRecords& rec, const QUAD_RULE& rule, const Equations& equations,
                                   const Media& media, const std::vector<PlaneWave>& waves,
                                   std::shared_ptr<const DualTesting> dual) {
    const int n = rec.unknowns();
    const std::size_t size = system_size(rec, equations.formulation);
    const Formulation f = equations.formulation;
    const double electric = f == Formulation::mfie ? 0.0 : f == Formulation::cfie ? equations.alpha : 1.0;
    const double magnetic = f == Formulation::efie ? 0.0 : f == Formulation::cfie ? 1.0 - equations.alpha : 1.0;
    if (!magnetic_rows(f) || magnetic == 0.0) dual = nullptr;  // no rows tested with the dual functions
    else if (!dual) dual = std::make_shared<const DualTesting>(rec, rule);
    std::vector<cplx> b(size * waves.size());
    for (std::size_t w = 0; w < waves.size(); ++w) {
        cplx* column = b.data() + w * size;
        if (electric != 0.0) {
            const std::vector<cplx> ve = excitation(rec, rule, media, waves[w], false);
            for (int m = 0; m < n; ++m) column[m] = -electric * ve[m] / media.eta1;
        }
        if (magnetic != 0.0) {
            const std::vector<cplx> vh =
                dual ? dual->mfie_excitation(rule, media, waves[w]) : excitation(rec, rule, media, waves[w], true);
            const int offset = f == Formulation::pmchwt ? n : 0;
            for (int m = 0; m < n; ++m) column[m + offset] -= magnetic * vh[m];
        }
    }
    return b;
}

Currents currents_of(const host::MeshRecords& rec, Formulation formulation, const std::vector<cplx>& solution,
                     int column) {
    const int n = rec.unknowns();
    const std::size_t size = system_size(rec, formulation);
    const auto first = solution.begin() + static_cast<std::ptrdiff_t>(column * size);
    Currents c;
    c.j.assign(first, first + n);
    if (formulation == Formulation::pmchwt) c.m.assign(first + n, first + 2 * n);
    return c;
}

Currents solve_scattering(const host::MeshRecords& rec, const QUAD_RULE& rule, const Equations& equations,
                          const Media& media, const PlaneWave& wave, const OperatorSettings& settings,
                          Progress& progress, SolveReport& report) {
    const int size = system_size(rec, equations.formulation);
    report.unknowns = size;
    const auto start_fill = Clock::now();
    const std::shared_ptr<const DualTesting> dual = case_dual_testing(rec, rule, equations.formulation, settings);
    std::vector<cplx> a =
        fill_whole_matrix(scattering_operator(rec, rule, equations, media, settings, dual), settings.threads, progress);
    report.fill_seconds = seconds_since(start_fill);
    check_finite_matrix(a, size, "the system matrix", "rows are testing functions, columns basis functions");
    std::vector<cplx> b = right_hand_sides(rec, rule, equations, media, {wave}, dual);
    check_finite_vector(b, "the right-hand side", "row");
    const auto start_solve = Clock::now();
    report.blas_threads = blas_thread_count(settings.threads, size);
    {
        const BlasThreads scope(report.blas_threads);
        solve_dense(size, a, b);
    }
    report.solve_seconds = seconds_since(start_solve);
    check_finite_vector(b, "the solution", "unknown", "a nearly singular system matrix?");
    return currents_of(rec, equations.formulation, b, 0);
}

Currents solve_scattering(const host::MeshRecords& rec, const QUAD_RULE& rule, Formulation formulation,
                          const Media& media, const PlaneWave& wave, const OperatorSettings& settings,
                          Progress& progress, SolveReport& report) {
    return solve_scattering(rec, rule, Equations{formulation, kDefaultCfieAlpha}, media, wave, settings, progress,
                            report);
}

}  // namespace sie::solver
