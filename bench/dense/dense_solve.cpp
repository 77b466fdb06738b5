// The dense solve against plain LAPACK in the same run, and the fill
// against the BLAS's threads.
//
//   dense_solve_bench factor [--sizes 2000,4000] [--threads 1,4] [--repeat 3] [--sytrf-max-threads T]
//                            [--packed-max N] [--panel W]
//       per size and thread count, best of the repetitions: a plain zgetrf,
//       the tools' factorisation (LuFactors on blas_thread_count threads,
//       under the thread policy: 1-norm, then zgetrf), a plain zsytrf and
//       the LDL^T LuFactors, on one random complex-symmetric matrix; up to
//       n = N (4000) also zsptrf on its packed lower triangle, once; and the
//       blocked LDL^T on the lower triangle in panels of W columns
//       (PackedLdltFactors), with its storage.
//   dense_solve_bench efie [--level 4] [--threads N] [--repeat 2]
//       the EFIE of an icosphere (ka = 2, sie-scatter's rules and near
//       distance): the whole fill (every entry, the tasks of the dense
//       backend) against the exactly symmetric lower triangle
//       (SIE_BLOCK_ZMN_RWG_L_RWG_SYM), with the default near distance and
//       with only the self pairs near (the far pairs' cost); the mirror;
//       the matrices' difference; the bistatic RCS of both fills; memory;
//       the dense backend with the packed storage (fill, factorisation,
//       bytes, the RCS against the full storage's).
//   dense_solve_bench pieces [--sizes 2000] [--threads 4,15] [--repeat 5]
//       the pieces of the tools' factorisation against zgetrf alone: the
//       1-norm on an OpenMP team or on threads of its own before zgetrf,
//       zgetrf on a BLAS pool started afresh, the pool's stop, the
//       BlasThreads scope.
//   dense_solve_bench fill [--level 3] [--threads N] [--repeat 3] [--no-policy]
//       the EFIE (L operator) of an icosphere filled by the library's block
//       routine as the tools do it, each fill after the factorisation of
//       the previous one; then the lower triangle alone (fill_dense), and
//       the asymmetry of the matrix.
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "bench/scene.h"
#include "siekernels/siekernels.h"
#include "siekernels/siekernels_block.h"
#include "solver/linalg/dense_lu.h"
#include "solver/linalg/dense_solver.h"
#include "solver/linalg/packed_ldlt.h"
#include "solver/linalg/thread_policy.h"
#include "solver/run/progress.h"
#include "solver/scatter/farfield.h"
#include "solver/scatter/formulation.h"
#include "solver/scatter/scattering_operator.h"

extern "C" {
void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv, int* info);
void zsytrf_(const char* uplo, const int* n, std::complex<double>* a, const int* lda, int* ipiv,
             std::complex<double>* work, const int* lwork, int* info, std::size_t uplo_length);
void zsptrf_(const char* uplo, const int* n, std::complex<double>* ap, int* ipiv, int* info, std::size_t uplo_length);
void openblas_set_num_threads(int threads) __attribute__((weak));
}

namespace {

using sie::solver::cplx;
using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of the whole process (all its threads, spinning ones included).
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

std::vector<int> int_list(const char* text) {
    std::vector<int> v;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) v.push_back(std::atoi(part.c_str()));
    return v;
}

void set_threads(int t) {
    if (openblas_set_num_threads) openblas_set_num_threads(t);
}

// A random complex-symmetric matrix, both triangles stored.
std::vector<cplx> symmetric_matrix(int n) {
    std::mt19937_64 rng(12345);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) {
            const cplx v(u(rng), u(rng));
            a[i + static_cast<std::size_t>(j) * n] = v;
            a[j + static_cast<std::size_t>(i) * n] = v;
        }
    return a;
}

double plain_getrf(int n, std::vector<cplx> a, int threads) {
    set_threads(threads);
    std::vector<int> piv(n);
    int info = 0;
    const auto start = Clock::now();
    zgetrf_(&n, &n, a.data(), &n, piv.data(), &info);
    const double s = seconds_since(start);
    if (info != 0) std::fprintf(stderr, "zgetrf: info %d\n", info);
    return s;
}

double plain_sytrf(int n, std::vector<cplx> a, int threads) {
    set_threads(threads);
    std::vector<int> piv(n);
    int info = 0, lwork = -1;
    cplx query;
    const auto start = Clock::now();
    zsytrf_("L", &n, a.data(), &n, piv.data(), &query, &lwork, &info, 1);
    lwork = static_cast<int>(query.real());
    std::vector<cplx> work(static_cast<std::size_t>(lwork) + 4 * static_cast<std::size_t>(n) + 64);  // as LuFactors
    zsytrf_("L", &n, a.data(), &n, piv.data(), work.data(), &lwork, &info, 1);
    const double s = seconds_since(start);
    if (info != 0) std::fprintf(stderr, "zsytrf: info %d\n", info);
    return s;
}

// The lower triangle of a, column by column (LAPACK's packed storage,
// n (n + 1) / 2 entries), factorised by zsptrf (Bunch-Kaufman on the
// packed triangle: level-2 BLAS, unblocked).
double plain_sptrf(int n, const std::vector<cplx>& a, int threads) {
    set_threads(threads);
    std::vector<cplx> ap(static_cast<std::size_t>(n) * (n + 1) / 2);
    std::size_t k = 0;
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) ap[k++] = a[i + static_cast<std::size_t>(j) * n];
    std::vector<int> piv(n);
    int info = 0;
    const auto start = Clock::now();
    zsptrf_("L", &n, ap.data(), piv.data(), &info, 1);
    const double s = seconds_since(start);
    if (info != 0) std::fprintf(stderr, "zsptrf: info %d\n", info);
    return s;
}

struct Tools {
    double total = 1e30, norm = 0.0, factor = 0.0;
    int blas_threads = 0;
};

// As the dense backend of the tools does it (DenseSolver::factorise): the
// BLAS's threads for the size in a BlasThreads scope, then LuFactors with
// the 1-norm of the condition estimate.
void tools_factor(int n, std::vector<cplx> a, int threads, sie::solver::DenseFactorisation method, Tools& best) {
    const auto start = Clock::now();
    const int blas = sie::solver::blas_thread_count(threads, n);
    const sie::solver::BlasThreads scope(blas);
    const sie::solver::LuFactors lu(n, std::move(a), method);
    const double s = seconds_since(start);
    if (s < best.total) best = {s, lu.norm_seconds(), lu.factor_seconds(), blas};
}

// The blocked LDL^T on the packed lower triangle (PackedLdltFactors) on
// `threads` threads, panels of `width` columns, the lower triangle copied
// into panels outside the timing: the factorisation alone.
double packed_ldlt(int n, const std::vector<cplx>& a, int threads, int width) {
    sie::solver::PanelMatrix m = sie::solver::PanelMatrix::from_lower(n, a.data(), n, width);
    const sie::solver::BlasThreads scope(threads);
    const sie::solver::PackedLdltFactors f(std::move(m), false);
    return f.factor_seconds();
}

int factor_mode(int argc, char** argv) {
    std::vector<int> sizes{2000, 4000, 6000, 8000}, threads{1, 4, 8, omp_get_num_procs()};
    int repeat = 3, sytrf_max_threads = 1 << 20, packed_max = 4000, width = sie::solver::kPackedPanelWidth;
    sie::solver::apply_thread_policy();
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--sizes")) sizes = int_list(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--threads")) threads = int_list(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--sytrf-max-threads")) sytrf_max_threads = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--packed-max")) packed_max = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--panel")) width = std::atoi(argv[i + 1]);
    }
    std::printf("# BLAS threading: %s; best of %d; times in s\n",
                sie::solver::blas_threading_name(sie::solver::blas_threading()), repeat);
    std::printf("# zgetrf, zsytrf and zsptrf on `thr` BLAS threads, the tools on `blas` (blas_thread_count);\n"
                "# ratio = tools / zgetrf; pick: what the tools factor a symmetric system with\n"
                "# (dense_factorisation); zsptrf (packed lower triangle, n (n + 1) / 2 entries) up to n = %d;\n"
                "# packed: the blocked LDL^T on the lower triangle in panels of %d columns (PackedLdltFactors,\n"
                "# OpenMP over the panels, one BLAS thread per call), its storage in MB against 16 n^2 bytes\n",
                packed_max, width);
    std::printf("%6s %3s %4s | %8s %8s %7s %8s %6s | %8s %8s %6s %6s | %8s %6s | %8s %6s %7s %7s | %s\n", "n", "thr",
                "blas", "zgetrf", "tools", "norm", "tools.f", "ratio", "zsytrf", "toolsL", "sy/ge", "tL/ge", "zsptrf",
                "sp/ge", "packed", "pk/ge", "pk.MB", "full.MB", "pick");
    for (int n : sizes) {
        const std::vector<cplx> a = symmetric_matrix(n);
        for (int t : threads) {
            double getrf = 1e30, sytrf = 1e30, sptrf = 1e30, packed = 1e30;
            Tools lu, ldlt;
            const bool sy = t <= sytrf_max_threads, sp = n <= packed_max;
            // Each comparison in one process, the candidates in turn.
            for (int r = 0; r < repeat; ++r) {
                getrf = std::min(getrf, plain_getrf(n, a, t));
                tools_factor(n, a, t, sie::solver::DenseFactorisation::lu, lu);
                if (sy) sytrf = std::min(sytrf, plain_sytrf(n, a, t));
                if (sy) tools_factor(n, a, t, sie::solver::DenseFactorisation::ldlt, ldlt);
                if (sp && r == 0) sptrf = plain_sptrf(n, a, t);  // once: unblocked, slow
                packed = std::min(packed, packed_ldlt(n, a, t, width));
            }
            std::printf("%6d %3d %4d | %8.3f %8.3f %7.3f %8.3f %6.2f |", n, t, lu.blas_threads, getrf, lu.total,
                        lu.norm, lu.factor, lu.total / getrf);
            sie::solver::BlockOperator exact;  // an operator with an exactly symmetric fill, as the EFIE's
            exact.size = n;
            exact.symmetric = true;
            exact.fill_lower = [](const std::vector<int>&, cplx*, long, int) {};
            const char* pick = sie::solver::dense_factorisation_name(sie::solver::dense_factorisation(
                exact, sie::solver::blas_thread_count(t, n), sie::solver::SymmetricStorage::automatic));
            if (!sy) std::printf("        -        -      -      - |");
            else std::printf(" %8.3f %8.3f %6.2f %6.2f |", sytrf, ldlt.total, sytrf / getrf, ldlt.total / getrf);
            if (!sp) std::printf("        -      - |");
            else std::printf(" %8.3f %6.2f |", sptrf, sptrf / getrf);
            std::printf(" %8.3f %6.2f %7.1f %7.1f |", packed, packed / getrf,
                        16.0 * static_cast<double>(sie::solver::PanelMatrix::entries_for(n, width)) / 1e6,
                        16.0 * n * static_cast<double>(n) / 1e6);
            std::printf(" %s\n", pick);
            std::fflush(stdout);
        }
    }
    std::printf("# memory of the matrix: %s\n", "n x n full storage 16 n^2 bytes; packed 8 n (n + 1) bytes");
    return 0;
}

// The pieces of the tools' factorisation against a plain zgetrf, each
// variant in turn in one process, the BLAS's pool warm and every pool
// asleep before each (a 30 ms pause): the 1-norm on an OpenMP team (whose
// idle workers spin on into zgetrf) or on threads of its own, the BLAS's
// pool stopped before the call (started afresh by it), the stop itself,
// and the BlasThreads scope's entry and exit.
int pieces_mode(int argc, char** argv) {
    std::vector<int> sizes{2000}, threads{4, omp_get_num_procs()};
    int repeat = 5;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--sizes")) sizes = int_list(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--threads")) threads = int_list(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    }
    sie::solver::apply_thread_policy();
    std::printf("# best of %d; times in s, and against zgetrf alone\n", repeat);
    const char* names[] = {"zgetrf alone",          "OpenMP norm + zgetrf", "own-thread norm + zgetrf",
                           "pool stopped + zgetrf", "pool stop itself",     "BlasThreads enter + exit"};
    constexpr int variants = 6;
    for (int n : sizes) {
        const std::vector<cplx> a = symmetric_matrix(n);
        std::vector<int> piv(n);
        for (int t : threads) {
            double best[variants];
            std::fill(best, best + variants, 1e30);
            for (int r = 0; r < repeat; ++r)
                for (int v = 0; v < variants; ++v) {
                    std::vector<cplx> m = a;
                    set_threads(t);
                    {
                        std::vector<cplx> warm = a;  // the pool running, its buffers touched
                        int info = 0;
                        zgetrf_(&n, &n, warm.data(), &n, piv.data(), &info);
                    }
                    if (v == 3) sie::solver::release_blas_threads();
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    const auto start = Clock::now();
                    volatile double norm = 0.0;
                    if (v == 1) {
                        double m1 = 0.0;
#pragma omp parallel for reduction(max : m1) num_threads(t)
                        for (int j = 0; j < n; ++j) {
                            double c = 0.0;
                            for (int i = 0; i < n; ++i) c += std::abs(m[i + static_cast<std::size_t>(j) * n]);
                            m1 = std::max(m1, c);
                        }
                        norm = m1;
                    }
                    if (v == 2) norm = sie::solver::one_norm(n, m.data(), n, t);
                    if (v == 4) sie::solver::release_blas_threads();
                    if (v == 5) { const sie::solver::BlasThreads scope(t == 1 ? 2 : 1); }
                    if (v <= 3) {
                        int info = 0;
                        zgetrf_(&n, &n, m.data(), &n, piv.data(), &info);
                    }
                    (void)norm;
                    best[v] = std::min(best[v], seconds_since(start));
                }
            for (int v = 0; v < variants; ++v)
                std::printf("%6d %3d  %-26s %9.4f  %5.2f\n", n, t, names[v], best[v], best[v] / best[0]);
            std::fflush(stdout);
        }
    }
    return 0;
}

using Sphere = sie::bench::Icosphere;

// The EFIE operator of the sphere at k = 2 as a block operator.
sie::solver::BlockOperator efie(const Sphere& s) {
    sie::solver::BlockOperator op;
    op.size = s.records.unknowns();
    op.symmetric = true;
    // Each function at the middle of its edge.
    for (int u = 0; u < op.size; ++u) {
        const auto& e = s.records.edges()[s.records.rwg_edge()[u]];
        const auto& p = s.records.plain().nodes[e.nodes[0]];
        const auto& q = s.records.plain().nodes[e.nodes[1]];
        op.positions.push_back({0.5 * (p[0] + q[0]), 0.5 * (p[1] + q[1]), 0.5 * (p[2] + q[2])});
    }
    op.fill = [&s](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int threads) {
        std::vector<int32_t> test(rows.begin(), rows.end()), basis(cols.begin(), cols.end());
        for (auto& r : test) ++r;
        for (auto& c : basis) ++c;
        const int32_t region = 1, nt = static_cast<int32_t>(test.size()), nb = static_cast<int32_t>(basis.size()),
                      th = threads;
        const int64_t l = ld;
        const double k = 2.0;
        SIE_BLOCK_ZMN_RWG_L_RWG(&s.records.mesh(), &s.tables.rule(), &s.near_distance, &region, &k,
                                s.records.rwg().data(), &nt, test.data(), &nb, basis.data(),
                                reinterpret_cast<SIE_COMPLEX*>(a), &l, &th);
    };
    return op;
}

// Peak resident memory of the process (bytes).
double peak_resident_bytes() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return 1024.0 * static_cast<double>(u.ru_maxrss);
}

int efie_mode(int argc, char** argv) {
    namespace so = sie::solver;
    int level = 4, threads = omp_get_num_procs(), repeat = 2;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--level")) level = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[i + 1]);
    }
    so::apply_thread_policy();
    const Sphere s(level);
    so::Media media;
    media.k1 = 2.0;
    const so::Equations eq{so::Formulation::efie, so::kDefaultCfieAlpha};
    const int n = s.records.unknowns();
    std::printf("# level %d, %d unknowns, ka = 2, %d threads, best of %d; times in s\n", level, n, threads, repeat);
    std::printf("# both fills allocate their n x n matrix inside the timing, as the dense backend does\n");
    std::printf("%-28s %9s %9s %6s\n", "near pairs", "whole", "lower", "ratio");
    std::vector<cplx> whole, lower;
    for (const bool far_only : {false, true}) {
        const so::OperatorSettings settings{far_only ? 0.0 : s.near_distance, threads, so::Assembly::block};
        const so::BlockOperator op = so::scattering_operator(s.records, s.tables.rule(), eq, media, settings);
        double t_whole = 1e30, t_lower = 1e30;
        for (int r = 0; r < repeat; ++r) {
            so::Progress quiet("fill", n, false);
            auto start = Clock::now();
            std::vector<cplx> a = so::fill_whole_matrix(op, threads, quiet);
            t_whole = std::min(t_whole, seconds_since(start));
            start = Clock::now();
            std::vector<cplx> l(static_cast<std::size_t>(n) * n);
            op.fill_lower(so::all_positions(n), l.data(), n, threads);
            t_lower = std::min(t_lower, seconds_since(start));
            if (!far_only) whole = std::move(a), lower = std::move(l);
        }
        std::printf("%-28s %9.3f %9.3f %6.2f\n",
                    far_only ? "only self pairs (far cost)" : "default (2 x mean edge)", t_whole, t_lower,
                    t_lower / t_whole);
        std::fflush(stdout);
    }
    auto start = Clock::now();
    so::mirror_lower_triangle(n, lower.data(), n, threads);
    std::printf("mirror into the upper triangle %.3f s\n", seconds_since(start));
    double big = 0.0, asym = 0.0, change = 0.0, mean = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const cplx a = whole[i + static_cast<std::size_t>(j) * n], at = whole[j + static_cast<std::size_t>(i) * n];
            const cplx l = lower[i + static_cast<std::size_t>(j) * n];
            big = std::max(big, std::abs(a));
            asym = std::max(asym, std::abs(a - at));
            change = std::max(change, std::abs(l - a));
            mean = std::max(mean, std::abs(l - 0.5 * (a + at)));
        }
    std::printf("max |A - A^T| = %.2e, max |S - A| = %.2e, max |S - (A + A^T)/2| = %.2e (of max |A|)\n", asym / big,
                change / big, mean / big);
    // The bistatic RCS of both fills: the old LU solve of the whole matrix
    // against the dense backend's solve of the symmetric one.
    const std::vector<cplx> b = so::right_hand_sides(s.records, s.tables.rule(), eq, media, {so::PlaneWave{}});
    std::vector<cplx> j_old = b, j_new = b;
    {
        const so::BlasThreads scope(so::blas_thread_count(threads, n));
        const so::LuFactors lu(n, std::move(whole), so::DenseFactorisation::lu, false);
        lu.solve(j_old);
    }
    lower = {};
    so::DenseSolver dense(so::SymmetricStorage::full);  // n x n: zsytrf or zgetrf on the lower fill
    so::FactorTimes times;
    so::Progress quiet("fill", n, false);
    const so::OperatorSettings settings{s.near_distance, threads, so::Assembly::block};
    const auto factors = dense.factorise(so::scattering_operator(s.records, s.tables.rule(), eq, media, settings),
                                         threads, quiet, times);
    factors->solve(j_new, 1);
    const so::FarField old_field(s.records, j_old, {}, media.k1, media.eta1, 7);
    const so::FarField new_field(s.records, j_new, {}, media.k1, media.eta1, 7);
    std::vector<double> old_rcs, new_rcs;
    double worst = 0.0;
    for (int phi : {0, 90})
        for (int theta = 0; theta <= 180; theta += 2) {
            const auto o = old_field.rcs(theta, phi), w = new_field.rcs(theta, phi);
            const double so_ = o[0] + o[1], sn = w[0] + w[1];
            old_rcs.push_back(so_);
            new_rcs.push_back(sn);
            worst = std::max(worst, std::abs(sn - so_) / so_);
        }
    std::printf("sigma (E and H planes, 2 deg): max relative change %.2e, rms %.2e dB\n", worst,
                so::rms_db_error(new_rcs, old_rcs));
    so::SolveReport ran;
    dense.describe(ran);
    std::printf("dense backend, full storage: fill %.3f s, %s factorisation %.3f s on %d BLAS threads\n",
                times.fill_seconds, ran.factorisation.c_str(), times.factor_seconds, so::blas_thread_count(threads, n));
    // The same system in packed storage: the fill into panels (the mean of
    // each block and its transpose), the packed LDL^T, the RCS against the
    // full matrix's.
    {
        so::DenseSolver packed(so::SymmetricStorage::packed);
        so::FactorTimes pt;
        so::Progress quiet_packed("fill", n, false);
        std::vector<cplx> j_packed = b;
        const auto pf = packed.factorise(so::scattering_operator(s.records, s.tables.rule(), eq, media, settings),
                                         threads, quiet_packed, pt);
        pf->solve(j_packed, 1);
        const so::FarField packed_field(s.records, j_packed, {}, media.k1, media.eta1, 7);
        double moved = 0.0;
        for (int phi : {0, 90})
            for (int theta = 0; theta <= 180; theta += 2) {
                const auto w = new_field.rcs(theta, phi), q = packed_field.rcs(theta, phi);
                moved = std::max(moved, std::abs((q[0] + q[1]) - (w[0] + w[1])) / (w[0] + w[1]));
            }
        std::printf("packed storage: fill %.3f s (%.2f of the dense backend's), ldlt_packed factorisation %.3f s "
                    "(%.2f), %.1f MB against %.1f MB; sigma max relative change against it %.2e\n",
                    pt.fill_seconds, pt.fill_seconds / times.fill_seconds, pt.factor_seconds,
                    pt.factor_seconds / times.factor_seconds,
                    16.0 * static_cast<double>(so::PanelMatrix::entries_for(n)) / 1e6,
                    16.0 * n * static_cast<double>(n) / 1e6, moved);
    }
    const double matrix = 16.0 * n * static_cast<double>(n);
    std::printf("memory: the matrix %.1f MB either way (full storage; the lower fill computes %.0f of %.0f entries, "
                "LDL^T reads them alone); peak resident %.1f MB\n",
                matrix / 1e6, 0.5 * n * (n + 1.0), static_cast<double>(n) * n, peak_resident_bytes() / 1e6);
    return 0;
}

int fill_mode(int argc, char** argv) {
    int level = 3, threads = omp_get_num_procs(), repeat = 3;
    bool policy = true;
    for (int i = 2; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--no-policy")) policy = false;
        else if (i + 1 < argc && !std::strcmp(argv[i], "--level")) level = std::atoi(argv[++i]);
        else if (i + 1 < argc && !std::strcmp(argv[i], "--threads")) threads = std::atoi(argv[++i]);
        else if (i + 1 < argc && !std::strcmp(argv[i], "--repeat")) repeat = std::atoi(argv[++i]);
    }
    if (policy) sie::solver::apply_thread_policy();
    const Sphere s(level);
    const sie::solver::BlockOperator op = efie(s);
    const int n = op.size;
    const char* env = std::getenv("OPENBLAS_NUM_THREADS");
    std::printf("# level %d, %d unknowns, %d threads, OPENBLAS_NUM_THREADS=%s, BLAS %s, policy %s\n", level, n,
                threads, env ? env : "(unset)", sie::solver::blas_threading_name(sie::solver::blas_threading()),
                policy ? "on" : "off");
    sie::solver::BlockOperator whole = op;
    whole.symmetric = false;
    double first = 0.0, after = 1e30, factor = 1e30, lower = 1e30, first_cpu = 0.0, after_cpu = 1e30;
    for (int r = 0; r <= repeat; ++r) {
        // The fill as the tools run it: all entries on `threads` threads,
        // right after the factorisation of the previous system.
        auto start = Clock::now();
        const double cpu = cpu_seconds();
        std::vector<cplx> a = sie::solver::fill_dense(whole, threads, sie::solver::DenseFactorisation::lu);
        const double f = seconds_since(start), c = cpu_seconds() - cpu;
        if (r == 0) first = f, first_cpu = c;
        else after = std::min(after, f), after_cpu = std::min(after_cpu, c);
        if (r == repeat) {
            double asym = 0.0, big = 0.0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    big = std::max(big, std::abs(a[i + static_cast<std::size_t>(j) * n]));
                    asym = std::max(asym, std::abs(a[i + static_cast<std::size_t>(j) * n] -
                                                   a[j + static_cast<std::size_t>(i) * n]));
                }
            std::printf("max |A - A^T| / max |A| = %.2e\n", asym / big);
        }
        start = Clock::now();
        sie::solver::set_blas_threads(sie::solver::blas_thread_count(threads, n));
        const sie::solver::LuFactors lu(n, std::move(a));
        factor = std::min(factor, seconds_since(start));
    }
    double lower_cpu = 1e30;
    for (int r = 0; r < repeat; ++r) {
        const auto start = Clock::now();
        const double cpu = cpu_seconds();
        const std::vector<cplx> a = sie::solver::fill_dense(op, threads, sie::solver::DenseFactorisation::ldlt);
        lower = std::min(lower, seconds_since(start));
        lower_cpu = std::min(lower_cpu, cpu_seconds() - cpu);
    }
    std::printf("fill first %.3f s (%.3f CPU s), fill after a factorisation (best of %d) %.3f s (%.3f CPU s), "
                "factorisation %.3f s\n",
                first, first_cpu, repeat, after, after_cpu, factor);
    std::printf("lower triangle (groups of %d) %.3f s (%.3f CPU s) = %.2f of the whole (%.2f of its CPU time)\n",
                sie::solver::kSymmetricTile, lower, lower_cpu, lower / after, lower_cpu / after_cpu);
    std::printf("RESULT fill_after %.4f\n", after);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strcmp(argv[1], "factor")) return factor_mode(argc, argv);
    if (argc >= 2 && !std::strcmp(argv[1], "fill")) return fill_mode(argc, argv);
    if (argc >= 2 && !std::strcmp(argv[1], "efie")) return efie_mode(argc, argv);
    if (argc >= 2 && !std::strcmp(argv[1], "pieces")) return pieces_mode(argc, argv);
    std::fprintf(stderr, "usage: dense_solve_bench factor|fill|efie|pieces [options]\n");
    return 2;
}
