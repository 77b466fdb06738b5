#include "solver/linalg/dense_solver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "solver/linalg/dense_lu.h"
#include "solver/linalg/task_fill.h"
#include "solver/linalg/thread_policy.h"
#include "solver/run/finite_checks.h"
#include "solver/run/memory_check.h"

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// LU factors of this process as a factored system, with the condition
// estimate (zgecon) when it was asked for and the balancing scale.
class DenseFactors final : public FactoredSystem {
  public:
    DenseFactors(DenseMatrix a, DenseFactorisation method, double scale, bool estimate_condition)
        : lu_(std::move(a), method, estimate_condition), scale_(scale),
          rcond_(estimate_condition ? lu_.reciprocal_condition() : -1.0) {}
    void solve(std::vector<cplx>& b, int nrhs) const override { lu_.solve(b, nrhs); }
    double reciprocal_condition() const override { return rcond_; }
    double balance_scale() const override { return scale_; }
    const LuFactors& factors() const { return lu_; }

  private:
    LuFactors lu_;
    double scale_;
    double rcond_;
};

// A'_rc = f_rc A_rc with f from balance_factor, columns [0, n) of an n x n
// column-major matrix on `threads` threads; returns s = sqrt(max_{m<p} |A_mm|).
double balance_entries(const BlockOperator& op, cplx* a, int threads) {
    const int n = op.size, p = op.balanced_from;
    if (p <= 0) return 1.0;
    double largest = 0.0;
    for (int m = 0; m < std::min(p, n); ++m) largest = std::max(largest, std::abs(a[m + static_cast<std::size_t>(m) * n]));
    const double scale = balance_scale(largest);
#pragma omp parallel for schedule(static) num_threads(std::max(1, threads))
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            const double factor = balance_factor(r, c, p, scale);
            if (factor != 1.0) a[r + static_cast<std::size_t>(c) * n] *= factor;
        }
    return scale;
}

// True when every entry is finite, read on `threads` threads.
bool all_finite(const DenseMatrix& a, int threads) {
    const int n = a.size();
    const cplx* p = a.data();
    bool finite = true;
#pragma omp parallel for schedule(static) reduction(&& : finite) num_threads(std::max(1, threads))
    for (int c = 0; c < n; ++c) {
        bool column = true;
        const cplx* e = p + static_cast<std::size_t>(c) * n;
        for (int r = 0; r < n; ++r) column = column && std::isfinite(e[r].real()) && std::isfinite(e[r].imag());
        finite = finite && column;
    }
    return finite;
}

}  // namespace

DenseMatrix whole_matrix(const BlockOperator& op, int threads, Progress& progress) {
    DenseMatrix a(op.size);
    fill_in_tasks(op, a.data(), op.size, threads, progress, kWholeMatrixTasks);
    progress.finish();
    return a;
}

std::vector<cplx> fill_whole_matrix(const BlockOperator& op, int threads, Progress& progress) {
    const int n = op.size;
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    fill_in_tasks(op, a.data(), n, threads, progress, kWholeMatrixTasks);
    progress.finish();
    return a;
}

DenseMatrix fill_system_matrix(const BlockOperator& op, int threads, Progress& progress, DenseFactorisation method) {
    if (!op.fill_lower) return whole_matrix(op, threads, progress);
    const int n = op.size;
    DenseMatrix a(n);
    progress.update(0);
    if (n > 0) op.fill_lower(all_positions(n), a.data(), n, threads);
    if (method == DenseFactorisation::lu) mirror_lower_triangle(n, a.data(), n, threads);
    progress.update(progress.total());
    progress.finish();
    return a;
}

// A' = D A D with D = diag(I_p, s I), s = sqrt(max_{i<p} |A_ii|).
double balance_matrix(const BlockOperator& op, std::vector<cplx>& a) { return balance_entries(op, a.data(), 1); }

double balance_matrix(const BlockOperator& op, DenseMatrix& a, int threads) {
    return balance_entries(op, a.data(), threads);
}

void DenseSolver::check_memory(int unknowns, int threads) {
    check_dense_memory(DenseSolveSize{unknowns, 1, threads}, machine_memory());
}

std::unique_ptr<FactoredSystem> DenseSolver::factorise(const BlockOperator& op, int threads, Progress& progress,
                                                       FactorTimes& times, bool estimate_condition) {
    const int blas = blas_threads(threads, op.size);
    const DenseFactorisation method =
        dense_factorisation(static_cast<bool>(op.fill_lower) && op.balanced_from <= 0, blas);
    auto start = Clock::now();
    DenseMatrix a = fill_system_matrix(op, threads, progress, method);
    const double scale = balance_matrix(op, a, threads);
    times.fill_seconds = seconds_since(start);
    if (!all_finite(a, threads)) check_finite_matrix(a.data(), a.entries(), op.size, "the system matrix", op.entries);
    const BlasThreads scope(blas);
    auto factors = std::make_unique<DenseFactors>(std::move(a), method, scale, estimate_condition);
    times.factor_seconds = factors->factors().factor_seconds();
    times.norm_seconds = factors->factors().norm_seconds();
    times.condition_seconds = factors->factors().condition_seconds();
    return factors;
}

int DenseSolver::blas_threads(int threads, int unknowns) const { return blas_thread_count(threads, unknowns); }

}  // namespace sie::solver
