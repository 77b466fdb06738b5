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

// LU factors of A Q (SystemMatrix) as a factored system of A: A x = b is
// solved as (A Q) y = b, x = Q y, i.e. x[columns[j]] = y[j]; with the
// condition estimate (zgecon) when it was asked for (cond_1(A Q) =
// cond_1(A)) and the balancing scale.
class DenseFactors final : public FactoredSystem {
  public:
    DenseFactors(SystemMatrix m, DenseFactorisation method, double scale, bool estimate_condition)
        : lu_(std::move(m.a), method, estimate_condition), columns_(std::move(m.columns)), scale_(scale),
          rcond_(estimate_condition ? lu_.reciprocal_condition() : -1.0) {}
    void solve(std::vector<cplx>& b, int nrhs) const override {
        lu_.solve(b, nrhs);
        if (columns_.empty()) return;
        const std::size_t n = columns_.size();
        std::vector<cplx> y(n);
        for (int c = 0; c < nrhs; ++c) {
            cplx* x = b.data() + c * n;
            std::copy_n(x, n, y.data());
            for (std::size_t j = 0; j < n; ++j) x[columns_[j]] = y[j];
        }
    }
    double reciprocal_condition() const override { return rcond_; }
    double balance_scale() const override { return scale_; }
    const LuFactors& factors() const { return lu_; }

  private:
    LuFactors lu_;
    std::vector<int> columns_;
    double scale_;
    double rcond_;
};

// Entry m of the leading block's diagonal, A_mm, in the stored order.
const cplx& diagonal(const SystemMatrix& m, const std::vector<int>& stored_at, int i) {
    const int j = stored_at.empty() ? i : stored_at[i];
    return m.a.data()[i + static_cast<std::size_t>(j) * m.a.size()];
}

// Where column c of A is stored (empty when in the operator's order).
std::vector<int> stored_positions(const std::vector<int>& columns) {
    std::vector<int> at(columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j) at[columns[j]] = static_cast<int>(j);
    return at;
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

// Puts the columns of m back in the operator's order, in place, one cycle
// of the permutation at a time through one column of scratch: position c
// takes stored column at[c], where A's column c lies.
void restore_operator_order(SystemMatrix& m) {
    const int n = m.a.size();
    if (m.columns.empty()) return;
    const std::vector<int> at = stored_positions(m.columns);
    std::vector<cplx> held(n);
    std::vector<char> placed(n, 0);
    auto column = [&](int j) { return m.a.data() + static_cast<std::size_t>(j) * n; };
    for (int start = 0; start < n; ++start) {
        if (placed[start]) continue;
        std::copy_n(column(start), n, held.data());
        for (int j = start;;) {
            placed[j] = 1;
            const int from = at[j];
            if (from == start) {
                std::copy_n(held.data(), n, column(j));
                break;
            }
            std::copy_n(column(from), n, column(j));
            j = from;
        }
    }
    m.columns.clear();
}

}  // namespace

cplx SystemMatrix::entry(int row, int col) const {
    if (columns.empty()) return a(row, col);
    for (std::size_t j = 0; j < columns.size(); ++j)
        if (columns[j] == col) return a(row, static_cast<int>(j));
    return cplx(0.0);
}

SystemMatrix fill_in_task_order(const BlockOperator& op, int threads, Progress& progress) {
    SystemMatrix m{DenseMatrix(op.size), {}};
    m.columns = fill_columns_in_tasks(op, m.a.data(), op.size, threads, progress, kWholeMatrixTasks);
    progress.finish();
    return m;
}

std::vector<cplx> fill_whole_matrix(const BlockOperator& op, int threads, Progress& progress) {
    const int n = op.size;
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    fill_in_tasks(op, a.data(), n, threads, progress, kWholeMatrixTasks);
    progress.finish();
    return a;
}

SystemMatrix fill_system_matrix(const BlockOperator& op, int threads, Progress& progress, DenseFactorisation method) {
    if (!op.fill_lower) return fill_in_task_order(op, threads, progress);
    const int n = op.size;
    SystemMatrix m{DenseMatrix(n), {}};
    progress.update(0);
    if (n > 0) op.fill_lower(all_positions(n), m.a.data(), n, threads);
    if (method == DenseFactorisation::lu) mirror_lower_triangle(n, m.a.data(), n, threads);
    progress.update(progress.total());
    progress.finish();
    return m;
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

double balance_matrix(const BlockOperator& op, SystemMatrix& m, int threads) {
    const int n = op.size, p = op.balanced_from;
    if (p <= 0) return 1.0;
    const std::vector<int> at = m.columns.empty() ? std::vector<int>{} : stored_positions(m.columns);
    double largest = 0.0;
    for (int i = 0; i < std::min(p, n); ++i) largest = std::max(largest, std::abs(diagonal(m, at, i)));
    const double scale = balance_scale(largest);
    cplx* a = m.a.data();
#pragma omp parallel for schedule(static) num_threads(std::max(1, threads))
    for (int j = 0; j < n; ++j) {
        const int c = m.columns.empty() ? j : m.columns[j];
        for (int r = 0; r < n; ++r) {
            const double factor = balance_factor(r, c, p, scale);
            if (factor != 1.0) a[r + static_cast<std::size_t>(j) * n] *= factor;
        }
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
    SystemMatrix m = fill_system_matrix(op, threads, progress, method);
    const double scale = balance_matrix(op, m, threads);
    times.fill_seconds = seconds_since(start);
    if (!all_finite(m.a, threads)) {  // named at its place in A
        restore_operator_order(m);
        check_finite_matrix(m.a.data(), m.a.entries(), op.size, "the system matrix", op.entries);
    }
    const BlasThreads scope(blas);
    auto factors = std::make_unique<DenseFactors>(std::move(m), method, scale, estimate_condition);
    times.factor_seconds = factors->factors().factor_seconds();
    times.norm_seconds = factors->factors().norm_seconds();
    times.condition_seconds = factors->factors().condition_seconds();
    return factors;
}

int DenseSolver::blas_threads(int threads, int unknowns) const { return blas_thread_count(threads, unknowns); }

}  // namespace sie::solver
