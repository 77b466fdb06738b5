/*
 * Builds the dense matrix of a BlockOperator and factorises it into a FactoredSystem that solves
 * for any number of right-hand sides. factorise() runs a fixed sequence: choose the factorisation,
 * fill, balance, check for non-finite entries, then factorise under a BLAS thread scope. The
 * matrix lies either in full storage, where a permutation records which column of A each stored
 * column is, or as a lower triangle in panels, which needs none. check_memory() comes first when
 * memory is tight: it leaves the refused size in full_refused_, which steers the choice in
 * factorise().
 */
#include "solver/linalg/dense_solver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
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
    // lu_ must be declared before rcond_, whose initialiser reads it. The estimate is made only
    // when asked for, because LuFactors throws std::logic_error if it was built without the norm;
    // -1 stands for no estimate.
    DenseFactors(SystemMatrix m, DenseFactorisation method, double scale, bool estimate_condition)
        : lu_(std::move(m.a), method, estimate_condition), columns_(std::move(m.columns)), scale_(scale),
          rcond_(estimate_condition ? lu_.reciprocal_condition() : -1.0) {}
    void solve(std::vector<cplx>& b, int nrhs) const override {
        lu_.solve(b, nrhs);
        // No permutation means the columns were stored in the operator's order, so y is already x.
        if (columns_.empty()) return;
        const std::size_t n = columns_.size();
        std::vector<cplx> y(n);
        for (int c = 0; c < nrhs; ++c) {
            cplx* x = b.data() + c * n;
            // The copy is needed because scattering within one array would overwrite values not
            // yet read. With columns = {2, 0, 1}, y = (y0, y1, y2) becomes x = (y1, y2, y0).
            std::copy_n(x, n, y.data());
            for (std::size_t j = 0; j < n; ++j) x[columns_[j]] = y[j];
        }
    }
    double reciprocal_condition() const override { return rcond_; }
    // solve() works on the balanced matrix and does not undo the scaling; the scale is only handed
    // on here.
    double balance_scale() const override { return scale_; }
    const LuFactors& factors() const { return lu_; }

  private:
    LuFactors lu_;
    std::vector<int> columns_;
    double scale_;
    double rcond_;
};

// The packed factors with the balancing scale and the condition estimate
// made at once when asked for.
class PackedFactors final : public FactoredSystem {
  public:
    PackedFactors(PanelMatrix m, double scale, bool estimate_condition)
        : ldlt_(std::move(m), estimate_condition), scale_(scale),
          rcond_(estimate_condition ? ldlt_.reciprocal_condition() : -1.0) {}
    // The panels keep the operator's order, so the solution needs no permutation.
    void solve(std::vector<cplx>& b, int nrhs) const override { ldlt_.solve(b, nrhs); }
    double reciprocal_condition() const override { return rcond_; }
    double balance_scale() const override { return scale_; }
    const PackedLdltFactors& factors() const { return ldlt_; }

  private:
    PackedLdltFactors ldlt_;
    double scale_;
    double rcond_;
};

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Throws the NonFiniteError of check_finite_matrix for the first
// non-finite entry of A held as its lower triangle: the first column of A
// with one is the first column of the triangle with one, its first row the
// first such row there.
void check_finite_panels(const PanelMatrix& m, const std::string& hint, int threads) {
    const int n = m.size();
    // n means that no bad column was found. The min reduction gives the same column whatever order
    // the threads finish in; the schedule is dynamic because column j has only n - j entries.
    int first = n;
#pragma omp parallel for schedule(dynamic, 16) reduction(min : first) num_threads(std::max(1, threads))
    for (int j = 0; j < n; ++j) {
        const cplx* c = m.diagonal(j);
        for (int i = 0; i < n - j; ++i)
            if (!std::isfinite(c[i].real()) || !std::isfinite(c[i].imag())) {
                first = std::min(first, j);
                break;
            }
    }
    if (first == n) return;
    const cplx* c = m.diagonal(first);
    // This scan needs no bound: the column is known to hold a non-finite entry. Offsets start at
    // the diagonal, so entry k of the column is row first + k.
    int row = first;
    while (std::isfinite(c[row - first].real()) && std::isfinite(c[row - first].imag())) ++row;
    const cplx v = c[row - first];
    throw NonFiniteError("the system matrix: the entry at row " + std::to_string(row + 1) + ", column " +
                         std::to_string(first + 1) + " is " + number_text(v.real()) +
                         (std::signbit(v.imag()) ? " - " : " + ") + number_text(std::abs(v.imag())) +
                         "j; expected finite values" + (hint.empty() ? std::string() : " (" + hint + ")"));
}

// Entry m of the leading block's diagonal, A_mm, in the stored order.
const cplx& diagonal(const SystemMatrix& m, const std::vector<int>& stored_at, int i) {
    // Only columns are permuted; row i of the storage is row i of A.
    const int j = stored_at.empty() ? i : stored_at[i];
    return m.a.data()[i + static_cast<std::size_t>(j) * m.a.size()];
}

// Where column c of A is stored (empty when in the operator's order).
std::vector<int> stored_positions(const std::vector<int>& columns) {
    std::vector<int> at(columns.size());
    // Inverts the permutation: columns = {2, 0, 1} gives at = {1, 2, 0}, so column 0 of A is
    // stored at position 1.
    for (std::size_t j = 0; j < columns.size(); ++j) at[columns[j]] = static_cast<int>(j);
    return at;
}

// True when every entry is finite, read on `threads` threads.
bool all_finite(const DenseMatrix& a, int threads) {
    const int n = a.size();
    const cplx* p = a.data();
    bool finite = true;
#pragma omp parallel for schedule(static) reduction(&& : finite) num_threads(std::max(1, threads))
    // Reads the whole square. Entries of the upper triangle that the fill never wrote read as
    // zeros and so pass.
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
        // Saves the column that the cycle overwrites first. With at = {1, 2, 0} and start 0,
        // position 0 takes stored column 1, position 1 takes stored column 2, and position 2 takes
        // the held column 0.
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
    // An empty list marks the operator's order; keeping the old one would make later readers
    // permute a second time.
    m.columns.clear();
}

}  // namespace

// Finds the stored column by a linear search, so a call costs up to n steps; a column that is not
// listed reads as zero. After a fill for LDL^T only the lower triangle holds entries of A.
cplx SystemMatrix::entry(int row, int col) const {
    if (columns.empty()) return a(row, col);
    for (std::size_t j = 0; j < columns.size(); ++j)
        if (columns[j] == col) return a(row, static_cast<int>(j));
    return cplx(0.0);
}

SystemMatrix fill_in_task_order(const BlockOperator& op, int threads, Progress& progress) {
    SystemMatrix m{DenseMatrix(op.size), {}};
    // The fill decides where each column goes and returns that order; whoever uses m.a must read
    // it together with m.columns.
    m.columns = fill_columns_in_tasks(op, m.a.data(), op.size, threads, progress, kWholeMatrixTasks);
    progress.finish();
    return m;
}

// Unlike fill_in_task_order, this keeps the columns in the operator's order and returns a plain
// vector, which is zeroed before the fill starts.
std::vector<cplx> fill_whole_matrix(const BlockOperator& op, int threads, Progress& progress) {
    const int n = op.size;
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    fill_in_tasks(op, a.data(), n, threads, progress, kWholeMatrixTasks);
    progress.finish();
    return a;
}

SystemMatrix fill_system_matrix(const BlockOperator& op, int threads, Progress& progress, DenseFactorisation method) {
    // Without a lower-triangle fill the method plays no part: the whole matrix is filled and its
    // columns may be permuted. Past this point the columns stay in the operator's order and
    // m.columns stays empty.
    if (!op.fill_lower) return fill_in_task_order(op, threads, progress);
    const int n = op.size;
    SystemMatrix m{DenseMatrix(n), {}};
    progress.update(0);
    if (n > 0) op.fill_lower(all_positions(n), m.a.data(), n, threads);
    // LU reads both triangles, LDL^T the lower one alone, so the copy is made for LU only.
    if (method == DenseFactorisation::lu) mirror_lower_triangle(n, m.a.data(), n, threads);
    // fill_lower is not given the progress object, so progress jumps from 0 to the total.
    progress.update(progress.total());
    progress.finish();
    return m;
}

// A' = D A D with D = diag(I_p, s I), s = sqrt(max_{i<p} |A_ii|).
double balance_matrix(const BlockOperator& op, std::vector<cplx>& a) {
    const int n = op.size, p = op.balanced_from;
    if (p <= 0) return 1.0;
    double largest = 0.0;
    // The bound min(p, n) keeps the diagonal scan inside the matrix when balanced_from exceeds its
    // size.
    for (int m = 0; m < std::min(p, n); ++m) largest = std::max(largest, std::abs(a[m + static_cast<std::size_t>(m) * n]));
    const double scale = balance_scale(largest);
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            // By the formula above, a largest leading diagonal entry of 4 gives s = 2: the leading
            // block is unchanged, the two coupling blocks are doubled and the trailing block is
            // multiplied by 4.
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
        // The factor depends on the column of A, not on where it is stored, so j is translated
        // first; using j itself would scale the wrong columns of a permuted matrix.
        const int c = m.columns.empty() ? j : m.columns[j];
        for (int r = 0; r < n; ++r) {
            const double factor = balance_factor(r, c, p, scale);
            if (factor != 1.0) a[r + static_cast<std::size_t>(j) * n] *= factor;
        }
    }
    return scale;
}

double balance_matrix(const BlockOperator& op, PanelMatrix& m, int threads) {
    const int n = op.size, p = op.balanced_from;
    if (p <= 0) return 1.0;
    double largest = 0.0;
    for (int i = 0; i < std::min(p, n); ++i) largest = std::max(largest, std::abs(m.lower(i, i)));
    const double scale = balance_scale(largest);
#pragma omp parallel for schedule(dynamic, 16) num_threads(std::max(1, threads))
    // D A D is symmetric when A is, so scaling the lower triangle alone is enough.
    for (int j = 0; j < n; ++j) {
        cplx* c = m.diagonal(j);
        for (int r = j; r < n; ++r) {
            const double factor = balance_factor(r, j, p, scale);
            if (factor != 1.0) c[r - j] *= factor;
        }
    }
    return scale;
}

const char* symmetric_storage_name(SymmetricStorage storage) {
    switch (storage) {
        case SymmetricStorage::full: return "full";
        case SymmetricStorage::packed: return "packed";
        // Leaves the switch for the return below it, which also covers values outside the
        // enumeration.
        case SymmetricStorage::automatic: break;
    }
    return "auto";
}

DenseFactorisation dense_factorisation(const BlockOperator& op, int blas_threads, SymmetricStorage storage,
                                       bool full_fits) {
    // Packed storage needs a symmetric operator. It is then taken on request or, under automatic,
    // either because the full square does not fit, whatever the thread count, or because the
    // operator fills its lower triangle, needs no balancing and runs on few enough BLAS threads.
    const bool packed = op.symmetric && (storage == SymmetricStorage::packed ||
                                         (storage == SymmetricStorage::automatic &&
                                          (!full_fits || (op.fill_lower && op.balanced_from <= 0 &&
                                                          blas_threads <= kPackedMaxThreads))));
    if (packed) return DenseFactorisation::ldlt_packed;
    // In full storage LDL^T is considered only for an unbalanced operator with a lower-triangle
    // fill; with kLdltMaxThreads = 4 such a system gets LDL^T on 4 threads and LU on 8.
    return dense_factorisation(static_cast<bool>(op.fill_lower) && op.balanced_from <= 0, blas_threads);
}

// Runs on the number of unknowns alone, before it is known whether the operator is symmetric. A
// full matrix that does not fit is therefore let through when packing is allowed and would fit,
// and factorise() settles the matter once it has the operator.
void DenseSolver::check_memory(int unknowns, int threads) {
    const MachineMemory memory = machine_memory();
    DenseSolveSize packed{unknowns, 1, threads};
    packed.packed_panel = kPackedPanelWidth;
    if (storage_ == SymmetricStorage::packed) {
        check_dense_memory(packed, memory);
        return;
    }
    try {
        check_dense_memory(DenseSolveSize{unknowns, 1, threads}, memory);
    } catch (const MemoryError&) {
        const bool packed_fits = bytes_needed(packed, memory) <= memory.available_bytes;
        // Rethrows the error of the full-size check, so its message describes the full matrix.
        if (storage_ == SymmetricStorage::full || !pack_to_fit_ || !packed_fits) throw;
        full_refused_ = unknowns;
    }
}

void DenseSolver::describe(SolveReport& report) const {
    // Before the first factorise() the report is left as it is.
    if (factorised_) report.factorisation = dense_factorisation_name(last_);
}

std::unique_ptr<FactoredSystem> DenseSolver::factorise(const BlockOperator& op, int threads, Progress& progress,
                                                       FactorTimes& times, bool estimate_condition) {
    const int blas = blas_threads(threads, op.size);
    // Only the first system of this solver is refused. Once factorised_ is set, a system that is
    // not symmetric goes on to full storage even though packed was asked for.
    if (storage_ == SymmetricStorage::packed && !op.symmetric && !factorised_)
        throw std::invalid_argument("--symmetric-storage packed: the system of this run is not symmetric; expected a "
                                    "symmetric formulation, or --symmetric-storage auto or full");
    // The refusal is tied to its size, so a system with another number of unknowns is not affected
    // by it.
    const bool full_fits = full_refused_ != op.size;
    const DenseFactorisation method = dense_factorisation(op, blas, storage_, full_fits);
    if (!full_fits && method != DenseFactorisation::ldlt_packed)
        check_dense_memory(DenseSolveSize{op.size, 1, threads}, machine_memory());  // refused, with the numbers
    // Recorded before the fill, so describe() names the chosen method even if a later step throws.
    last_ = method;
    factorised_ = true;
    if (method == DenseFactorisation::ldlt_packed) {
        auto start = Clock::now();
        PanelMatrix m = fill_panels(op, threads, progress);
        const double scale = balance_matrix(op, m, threads);
        // The fill time includes balancing but not the finite check.
        times.fill_seconds = seconds_since(start);
        check_finite_panels(m, op.entries, threads);
        const BlasThreads scope(blas);
        auto factors = std::make_unique<PackedFactors>(std::move(m), scale, estimate_condition);
        times.factor_seconds = factors->factors().factor_seconds();
        times.norm_seconds = factors->factors().norm_seconds();
        times.condition_seconds = factors->factors().condition_seconds();
        return factors;
    }
    auto start = Clock::now();
    SystemMatrix m = fill_system_matrix(op, threads, progress, method);
    const double scale = balance_matrix(op, m, threads);
    times.fill_seconds = seconds_since(start);
    if (!all_finite(m.a, threads)) {  // named at its place in A
        // The check takes a plain column-major array and knows no permutation, so the order is
        // restored first; otherwise it would name a stored column instead of A's. The value it
        // reports is the balanced one.
        restore_operator_order(m);
        check_finite_matrix(m.a.data(), m.a.entries(), op.size, "the system matrix", op.entries);
    }
    // Must be open before the factors are built: LuFactors factorises on the BLAS's current thread
    // count and keeps that count for its solves.
    const BlasThreads scope(blas);
    auto factors = std::make_unique<DenseFactors>(std::move(m), method, scale, estimate_condition);
    times.factor_seconds = factors->factors().factor_seconds();
    times.norm_seconds = factors->factors().norm_seconds();
    // This time already contains norm_seconds, so the two must not be added. It is complete here
    // because the constructor has made any estimate asked for.
    times.condition_seconds = factors->factors().condition_seconds();
    return factors;
}

int DenseSolver::blas_threads(int threads, int unknowns) const { return blas_thread_count(threads, unknowns); }

}  // namespace sie::solver
