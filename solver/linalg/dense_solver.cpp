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
    DenseFactors(int n, std::vector<cplx> a, DenseFactorisation method, double scale, bool estimate_condition)
        : lu_(n, std::move(a), method, estimate_condition), scale_(scale),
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

}  // namespace

std::vector<cplx> fill_whole_matrix(const BlockOperator& op, int threads, Progress& progress) {
    const int n = op.size;
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    fill_in_tasks(op, a.data(), n, threads, progress, kWholeMatrixTasks);
    progress.finish();
    return a;
}

std::vector<cplx> fill_system_matrix(const BlockOperator& op, int threads, Progress& progress,
                                     DenseFactorisation method) {
    if (!op.fill_lower) return fill_whole_matrix(op, threads, progress);
    const int n = op.size;
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    progress.update(0);
    if (n > 0) op.fill_lower(all_positions(n), a.data(), n, threads);
    if (method == DenseFactorisation::lu) mirror_lower_triangle(n, a.data(), n, threads);
    progress.update(progress.total());
    progress.finish();
    return a;
}

// A' = D A D with D = diag(I_p, s I), s = sqrt(max_{i<p} |A_ii|).
double balance_matrix(const BlockOperator& op, std::vector<cplx>& a) {
    const int n = op.size, p = op.balanced_from;
    if (p <= 0) return 1.0;
    double largest = 0.0;
    for (int m = 0; m < std::min(p, n); ++m) largest = std::max(largest, std::abs(a[m + static_cast<std::size_t>(m) * n]));
    const double scale = balance_scale(largest);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            const double factor = balance_factor(r, c, p, scale);
            if (factor != 1.0) a[r + static_cast<std::size_t>(c) * n] *= factor;
        }
    return scale;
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
    std::vector<cplx> a = fill_system_matrix(op, threads, progress, method);
    const double scale = balance_matrix(op, a);
    times.fill_seconds = seconds_since(start);
    check_finite_matrix(a, op.size, "the system matrix", op.entries);
    const BlasThreads scope(blas);
    auto factors = std::make_unique<DenseFactors>(op.size, std::move(a), method, scale, estimate_condition);
    times.factor_seconds = factors->factors().factor_seconds();
    times.norm_seconds = factors->factors().norm_seconds();
    times.condition_seconds = factors->factors().condition_seconds();
    return factors;
}

int DenseSolver::blas_threads(int threads, int unknowns) const { return blas_thread_count(threads, unknowns); }

}  // namespace sie::solver
