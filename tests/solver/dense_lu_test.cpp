// The dense factorisations: LDL^T against LU and against the residual, the
// condition estimates against the exact condition number, the parallel
// 1-norm against a plain sum, the symmetric fill against the whole one, and
// the BLAS's threads around a factorisation.
#include <gtest/gtest.h>

#include <omp.h>
#include <sys/resource.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "solver/linalg/dense_lu.h"
#include "solver/linalg/dense_solver.h"
#include "solver/run/progress.h"
#include "solver/linalg/thread_policy.h"
#include "dense_test_support.h"

namespace {

using sie::solver::cplx;
using sie::solver::test::random_vectors;
using sie::solver::test::relative_residual;
using sie::solver::DenseFactorisation;
using sie::solver::LuFactors;

// A random complex-symmetric matrix (both triangles) with a shifted
// diagonal, so that its condition number is moderate.
std::vector<cplx> symmetric_matrix(int n, unsigned seed, double shift = 4.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) {
            cplx v(u(rng), u(rng));
            if (i == j) v += cplx(shift, 1.0);
            a[i + static_cast<std::size_t>(j) * n] = a[j + static_cast<std::size_t>(i) * n] = v;
        }
    return a;
}

TEST(DenseFactors, LdltSolvesAsLuAndLeavesASmallResidual) {
    const int n = 257, nrhs = 3;
    const auto a = symmetric_matrix(n, 1);
    const auto b = random_vectors(n, nrhs, 2);
    auto x_lu = b, x_ldlt = b;
    const LuFactors lu(n, a, DenseFactorisation::lu);
    const LuFactors ldlt(n, a, DenseFactorisation::ldlt);
    EXPECT_EQ(ldlt.method(), DenseFactorisation::ldlt);
    lu.solve(x_lu, nrhs);
    ldlt.solve(x_ldlt, nrhs);
    EXPECT_LT(relative_residual(n, a, x_lu, b, nrhs), 1e-14);
    EXPECT_LT(relative_residual(n, a, x_ldlt, b, nrhs), 1e-14);
    double diff = 0.0, size = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        diff = std::max(diff, std::abs(x_lu[i] - x_ldlt[i]));
        size = std::max(size, std::abs(x_lu[i]));
    }
    EXPECT_LT(diff / size, 1e-11);
}

// Sizes at which OpenBLAS 0.3.21's zsytrf, given the workspace it asks for,
// reads past its end and faults.
TEST(DenseFactors, LdltAtSizesWhereTheBlasOverreadsItsWorkspace) {
    for (int n : {1100, 1500}) {
        const auto a = symmetric_matrix(n, 11);
        const auto b = random_vectors(n, 2, 12);
        auto x = b;
        const LuFactors ldlt(n, a, DenseFactorisation::ldlt);
        ldlt.solve(x, 2);
        EXPECT_LT(relative_residual(n, a, x, b, 2), 1e-14) << n;
    }
}

TEST(DenseFactors, LdltReadsTheLowerTriangleOnly) {
    const int n = 150;
    const auto a = symmetric_matrix(n, 3);
    auto lower = a;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) lower[i + static_cast<std::size_t>(j) * n] = std::numeric_limits<double>::quiet_NaN();
    const auto b = random_vectors(n, 1, 4);
    auto x = b;
    const LuFactors ldlt(n, lower, DenseFactorisation::ldlt);
    ldlt.solve(x);
    EXPECT_LT(relative_residual(n, a, x, b, 1), 1e-14);
    // Its norm (for the estimate) is that of the whole symmetric matrix.
    EXPECT_NEAR(sie::solver::one_norm(n, lower.data(), n, 3, true), sie::solver::one_norm(n, a.data(), n, 1),
                1e-12 * sie::solver::one_norm(n, a.data(), n, 1));
}

// 1 / (||A||_1 ||A^-1||_1) with A^-1 from the LU solve of the identity.
double exact_reciprocal_condition(int n, const std::vector<cplx>& a) {
    std::vector<cplx> inv(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i) inv[i + static_cast<std::size_t>(i) * n] = 1.0;
    LuFactors(n, a).solve(inv, n);
    return 1.0 / (sie::solver::one_norm(n, a.data(), n, 1) * sie::solver::one_norm(n, inv.data(), n, 1));
}

TEST(DenseFactors, ConditionEstimatesBoundTheExactValue) {
    const int n = 120;
    for (double shift : {4.0, 0.05}) {
        const auto a = symmetric_matrix(n, 5, shift);
        const double exact = exact_reciprocal_condition(n, a);
        const LuFactors lu(n, a, DenseFactorisation::lu), ldlt(n, a, DenseFactorisation::ldlt);
        // The estimators bound ||A^-1||_1 from below: the estimates are at
        // least the exact value, and in practice within a few times it.
        for (const LuFactors* f : {&lu, &ldlt}) {
            const double r = f->reciprocal_condition();
            EXPECT_GE(r, exact * (1.0 - 1e-10)) << sie::solver::dense_factorisation_name(f->method());
            EXPECT_LE(r, 10.0 * exact) << sie::solver::dense_factorisation_name(f->method());
            EXPECT_GT(f->condition_seconds(), 0.0);
        }
    }
    const std::vector<cplx> identity{1.0, 0.0, 0.0, 1.0};
    EXPECT_DOUBLE_EQ(LuFactors(2, identity, DenseFactorisation::ldlt).reciprocal_condition(), 1.0);
    EXPECT_THROW(LuFactors(2, identity, DenseFactorisation::lu, false).reciprocal_condition(), std::logic_error);
}

TEST(DenseFactors, SingularSymmetricMatrixThrows) {
    std::vector<cplx> a(9, 0.0);
    a[0] = 1.0;
    EXPECT_THROW(LuFactors(3, a, DenseFactorisation::ldlt), std::runtime_error);
    EXPECT_THROW(LuFactors(3, a, DenseFactorisation::lu), std::runtime_error);
}

TEST(DenseFactors, ParallelNormIsThePlainColumnSum) {
    const int n = 301;
    auto a = symmetric_matrix(n, 7);
    for (int j = 0; j < n; ++j) a[5 + static_cast<std::size_t>(j) * n] *= 1.0 + j;  // break the symmetry
    double expected = 0.0;
    for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += std::abs(a[i + static_cast<std::size_t>(j) * n]);
        expected = std::max(expected, s);
    }
    for (int threads : {1, 4})
        EXPECT_NEAR(sie::solver::one_norm(n, a.data(), n, threads), expected, 1e-12 * expected);
    // Entries whose squares overflow are summed all the same.
    std::vector<cplx> big{cplx(1e300, 1e300), 1.0, 1.0, 1.0};
    EXPECT_NEAR(sie::solver::one_norm(2, big.data(), 2, 2), std::sqrt(2.0) * 1e300 + 1.0, 1e286);
}

TEST(DenseFactors, SymmetricFillTakesTheLowerTriangleAndMirrorsIt) {
    const int n = 517;
    std::atomic<long> entries{0};
    std::atomic<int> widest_call{0};
    sie::solver::BlockOperator op;
    op.size = n;
    op.symmetric = true;
    auto value = [](int i, int j) { return cplx(1.0 / (1.0 + i + j), 1e-3 * (i * j)); };
    op.fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int threads) {
        entries += static_cast<long>(rows.size()) * static_cast<long>(cols.size());
        int w = widest_call.load();
        while (threads > w && !widest_call.compare_exchange_weak(w, threads)) {
        }
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] = value(rows[i], cols[j]);
    };
    // In runs of the operator's order, then in groups close in space.
    std::mt19937 rng(13);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::array<double, 3>> positions(n);
    for (auto& p : positions) p = {u(rng), u(rng), 0.1 * u(rng)};
    std::vector<cplx> full;
    for (bool grouped : {false, true}) {
        op.positions = grouped ? positions : std::vector<std::array<double, 3>>{};
        entries = 0;
        full = sie::solver::fill_dense(op, 4, DenseFactorisation::lu);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(full[i + static_cast<std::size_t>(j) * n], value(i, j)) << i << " " << j << " " << grouped;
        // About half the entries: the lower triangle and the upper halves
        // of the diagonal blocks; every block on one thread.
        const long half = static_cast<long>(n) * (n + 1) / 2;
        EXPECT_GE(entries.load(), half);
        EXPECT_LE(entries.load(), static_cast<long>(n) * (n + sie::solver::kSymmetricTile) / 2);
        EXPECT_EQ(widest_call.load(), 1);

        entries = 0;
        const auto lower = sie::solver::fill_dense(op, 3, DenseFactorisation::ldlt);
        EXPECT_LE(entries.load(), static_cast<long>(n) * (n + sie::solver::kSymmetricTile) / 2);
        for (int j = 0; j < n; ++j)
            for (int i = j; i < n; ++i) ASSERT_EQ(lower[i + static_cast<std::size_t>(j) * n], value(i, j));
    }
    op.positions.clear();

    // An operator without symmetry is filled whole, in one call.
    op.symmetric = false;
    entries = 0;
    EXPECT_EQ(sie::solver::fill_dense(op, 2, DenseFactorisation::lu), full);
    EXPECT_EQ(entries.load(), static_cast<long>(n) * n);
    EXPECT_THROW(sie::solver::fill_dense(op, 2, DenseFactorisation::ldlt), std::invalid_argument);
}

// An operator with an exactly symmetric lower-triangle fill: the dense
// backend fills through it alone (its full fill here is wrong on purpose),
// mirrors it for LU, leaves the upper triangle empty for LDL^T, and solves
// the symmetric system.
TEST(DenseSolver, AnExactlySymmetricOperatorIsFilledByItsLowerTriangle) {
    const int n = 60;
    const std::vector<cplx> a = symmetric_matrix(n, 21);
    sie::solver::BlockOperator op;
    op.size = n;
    op.symmetric = true;
    op.fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* z, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) z[i + j * ld] = a[rows[i] + cols[j] * n] + 1.0;
    };
    int lower_calls = 0;
    op.fill_lower = [&](const std::vector<int>& unknowns, cplx* z, long ld, int) {
        ++lower_calls;
        for (std::size_t j = 0; j < unknowns.size(); ++j)
            for (std::size_t i = j; i < unknowns.size(); ++i) z[i + j * ld] = a[unknowns[i] + unknowns[j] * n];
    };
    sie::solver::Progress quiet("fill", n, false);
    EXPECT_EQ(sie::solver::fill_system_matrix(op, 2, quiet, DenseFactorisation::lu).a.to_vector(), a);
    const std::vector<cplx> lower = sie::solver::fill_system_matrix(op, 2, quiet, DenseFactorisation::ldlt).a.to_vector();
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(lower[i + static_cast<std::size_t>(j) * n], i >= j ? a[i + static_cast<std::size_t>(j) * n] : 0.0);
    EXPECT_EQ(lower_calls, 2);

    sie::solver::DenseSolver dense(sie::solver::SymmetricStorage::full);
    sie::solver::FactorTimes times;
    const auto factors = dense.factorise(op, 2, quiet, times, true);
    EXPECT_EQ(lower_calls, 3);
    const std::vector<cplx> b = random_vectors(n, 2, 5);
    std::vector<cplx> x = b;
    factors->solve(x, 2);
    EXPECT_LT(relative_residual(n, a, x, b, 2), 1e-14);
    EXPECT_GT(factors->reciprocal_condition(), 0.0);
    EXPECT_GE(times.condition_seconds, times.norm_seconds);
    EXPECT_GT(times.factor_seconds, 0.0);
}

TEST(DenseFactors, LdltOnlyWhereItIsTheFaster) {
    using sie::solver::dense_factorisation;
    EXPECT_EQ(dense_factorisation(false, 1), DenseFactorisation::lu);
    EXPECT_EQ(dense_factorisation(true, 1), DenseFactorisation::ldlt);
    EXPECT_EQ(dense_factorisation(true, sie::solver::kLdltMaxThreads + 1), DenseFactorisation::lu);
}

TEST(BlasThreadCount, TheThreadsAskedForUpToTheCoresAndTheSize) {
    using sie::solver::blas_thread_count;
    const int cores = omp_get_num_procs();
    EXPECT_EQ(blas_thread_count(cores, 100000), cores);
    EXPECT_EQ(blas_thread_count(cores + 5, 100000), cores);
    EXPECT_EQ(blas_thread_count(1, 100000), 1);
    EXPECT_EQ(blas_thread_count(cores, 10), 1);
    // 2000 unknowns on 15 threads: zgetrf is fastest on all 15.
    EXPECT_EQ(blas_thread_count(std::min(cores, 15), 2000), std::min(cores, 15));
}

int task_count() {
    int count = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) count += e.is_directory();
    return count;
}

// CPU time of the whole process, all its threads.
double process_cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

TEST(ThreadPolicy, BlasThreadsRestoreTheCountAndLeaveNoWorkerSpinning) {
    const int at_start = task_count();
    sie::solver::apply_thread_policy();
    // OpenBLAS's pool from start-up is gone (unless it was never started).
    if (sie::solver::blas_threading() == sie::solver::BlasThreading::pthreads && sie::solver::blas_threads() > 1) {
        EXPECT_LT(task_count(), at_start);
    }
    EXPECT_TRUE(sie::solver::thread_policy_applied());
    const int before = sie::solver::blas_threads();
    // An OpenBLAS built on OpenMP sets the OpenMP default with its count:
    // the fill's default is back as the scope ends.
    const int omp_before = omp_get_max_threads();
    const int inside = before == 3 ? 2 : 3;
    {
        const sie::solver::BlasThreads scope(inside);
        const auto threading = sie::solver::blas_threading();
        if (threading == sie::solver::BlasThreading::pthreads || threading == sie::solver::BlasThreading::openmp) {
            EXPECT_EQ(sie::solver::blas_threads(), inside);
        }
    }
    EXPECT_EQ(sie::solver::blas_threads(), before);
    EXPECT_EQ(omp_get_max_threads(), omp_before);
    if (sie::solver::blas_threading() != sie::solver::BlasThreading::pthreads)
        GTEST_SKIP() << "the BLAS runs no pthread pool of its own ("
                     << sie::solver::blas_threading_name(sie::solver::blas_threading()) << ")";
    sie::solver::set_blas_threads(4);
    const int n = 400;
    const auto a = symmetric_matrix(n, 9);
    const auto b = random_vectors(n, 2, 10);
    for (int round = 0; round < 3; ++round) {
        auto x = b;
        const LuFactors lu(n, a);
        lu.solve(x, 2);
        EXPECT_LT(relative_residual(n, a, x, b, 2), 1e-14);
        // The factorisation, its norm and the solve ran on the BLAS's
        // workers and threads of the norm's own; none is left spinning into
        // the next OpenMP work: over 100 ms of sleep the process takes well
        // under one thread's worth of CPU time (OpenBLAS's default timeout
        // keeps 3 workers spinning for about 0.1 s each, 0.3 s in all).
        const double cpu = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LT(process_cpu_seconds() - cpu, 0.03) << "round " << round;
    }
}

}  // namespace
