// A complex-symmetric system in half the memory: its lower triangle in
// column panels, factorised in place by a blocked Bunch-Kaufman LDL^T
// (P A P^T = L D L^T, D with 1 x 1 and 2 x 2 blocks), solved for any
// number of right-hand sides, with the 1-norm condition estimate.
//
// Panel p holds columns [j0, j0 + w) of the lower triangle, rows [j0, n),
// column-major with its own leading dimension n - j0 (w = the panel width,
// less for the last panel; the upper part of its top w x w block is not
// used): about n^2 / 2 + n w / 2 entries instead of n^2. LAPACK's packed
// zsptrf works on a similar triangle but column by column (level-2 BLAS);
// here every panel step updates the later panels by one zgemm each, in
// parallel over the panels.
#pragma once

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <vector>

#include "solver/linalg/block_operator.h"
#include "solver/run/progress.h"

namespace sie::solver {

using cplx = std::complex<double>;

// Columns per panel: the block size of the factorisation as well. Widths
// of 64 to 256 took 0.62 to 0.67 of zgetrf's time at n = 4000 on one
// thread (bench/dense_solve --panel, load average 15); 128 keeps the
// storage's excess over the triangle, about n w / 2 entries, small.
inline constexpr int kPackedPanelWidth = 128;

class PanelMatrix {
  public:
    PanelMatrix() = default;
    // The storage of an n x n symmetric matrix, its entries not set: fresh
    // pages for a large one (no thread zeroes them; the fill faults them in).
    explicit PanelMatrix(int n, int width = kPackedPanelWidth);

    // Entries of the storage of n unknowns in panels of `width` columns.
    static std::size_t entries_for(int n, int width = kPackedPanelWidth);

    int size() const { return n_; }
    int width() const { return width_; }
    int panels() const { return n_ == 0 ? 0 : (n_ + width_ - 1) / width_; }
    int panel_of(int column) const { return column / width_; }
    int first(int p) const { return p * width_; }
    int end(int p) const { return std::min(n_, (p + 1) * width_); }
    long ld(int p) const { return static_cast<long>(n_) - first(p); }
    std::size_t entries() const { return entries_for(n_, width_); }

    // Entry (j, j) of the panel holding column j: (i, j) for i >= j lies
    // at diagonal(j)[i - j].
    cplx* diagonal(int j) {
        return data_.get() + offset_[panel_of(j)] + (j - first(panel_of(j))) * (ld(panel_of(j)) + 1);
    }
    const cplx* diagonal(int j) const {
        return data_.get() + offset_[panel_of(j)] + (j - first(panel_of(j))) * (ld(panel_of(j)) + 1);
    }
    cplx& lower(int i, int j) { return diagonal(j)[i - j]; }  // i >= j
    const cplx& lower(int i, int j) const { return diagonal(j)[i - j]; }
    // A(i, j) = A(j, i), any order.
    cplx entry(int i, int j) const { return i >= j ? lower(i, j) : lower(j, i); }

    // The lower triangle of an n x n column-major matrix (leading dimension
    // lda), copied into panels.
    static PanelMatrix from_lower(int n, const cplx* a, long lda, int width = kPackedPanelWidth);

  private:
    struct Free {
        void operator()(cplx* p) const { std::free(p); }
    };
    int n_ = 0, width_ = kPackedPanelWidth;
    std::vector<std::size_t> offset_;
    std::unique_ptr<cplx, Free> data_;
};

// ||A||_1 of the symmetric matrix whose lower triangle `a` holds: the
// largest over j of sum_{i >= j} |a_ij| + sum_{i < j} |a_ji| (column sums
// plus row sums of the triangle), on `threads` OpenMP threads.
double lower_one_norm(const PanelMatrix& a, int threads);

// The Bunch-Kaufman factorisation of a panel matrix, made once; solve()
// then costs the permutation, two triangular solves and the D blocks per
// right-hand side. Runs on the BLAS's thread count at construction
// (blas_threads(), thread_policy.h): an OpenMP team of that many threads
// calls a single-threaded BLAS, one panel's zgemm each; the solves run on
// the BLAS's threads.
class PackedLdltFactors final : public FactoredSystem {
  public:
    // Factorises a in place (taken over). Throws std::runtime_error for an
    // exactly singular matrix (a zero column left for the pivot). Unless
    // with_condition is false the 1-norm is taken first, timed on its own.
    explicit PackedLdltFactors(PanelMatrix a, bool with_condition = true);

    // Solves A X = B in place (nrhs columns of n values).
    void solve(std::vector<cplx>& b, int nrhs) const override;
    // Estimate of 1 / cond_1(A) (Hager and Higham's estimator, LAPACK
    // zlacn2, on the factor solve); computed on the first call. Throws
    // std::logic_error when factorised without the norm.
    double reciprocal_condition() const override;

    int size() const { return a_.size(); }
    // The pivots taken: 2 x 2 blocks and interchanges (for tests).
    int two_by_two_blocks() const;
    int interchanges() const;

    double norm_seconds() const { return norm_seconds_; }
    double factor_seconds() const { return factor_seconds_; }
    double condition_seconds() const { return norm_seconds_ + estimate_seconds_; }
    std::size_t storage_bytes() const { return a_.entries() * sizeof(cplx); }

  private:
    void factorise(int threads);
    int panel_step(int k0, bool last, std::vector<cplx>& w, long ldw);
    void trailing_update(int k0, int kb, const std::vector<cplx>& w, long ldw, int threads);
    void swap_left_rows(int k0, int kb, int threads);

    PanelMatrix a_;
    // Row i was interchanged with swap_[i] (>= i) at step i; d_ the diagonal
    // of D, e_[i] its entry (i + 1, i) for a 2 x 2 block at i (else 0).
    std::vector<int> swap_;
    std::vector<cplx> d_, e_;
    bool with_condition_;
    double one_norm_ = 0.0;
    double norm_seconds_ = 0.0, factor_seconds_ = 0.0;
    mutable double estimate_seconds_ = 0.0;
    mutable double reciprocal_condition_ = -1.0;
    int blas_threads_ = 1;
};

// The matrix of a symmetric operator in panels, filled in place by op.fill
// in tasks of a panel's columns against a run of its rows, on `threads`
// threads (one call of op.fill each), the tallest panels first, the bar
// `progress` advancing as tasks finish. Each entry is the mean of A(i, j)
// and A(j, i): the operator's block and its transpose, as the exactly
// symmetric lower-triangle fill gives it (to rounding, where the far test
// and source rules are the same); the upper part of each diagonal block is
// zeroed.
PanelMatrix fill_panels(const BlockOperator& op, int threads, Progress& progress, int width = kPackedPanelWidth);

}  // namespace sie::solver
