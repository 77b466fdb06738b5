// The near-field preconditioner of the compressed backend: an incomplete
// block LU factorisation of the near field on its own pattern.
#pragma once

#include <utility>
#include <vector>

#include "solver/linalg/hmatrix/hmatrix_operator.h"

namespace sie::solver::hmatrix {

// Block ILU(0) of the near field N (the inadmissible blocks of the
// H-matrix) over the leaf clusters in the tree's order (Saad 2003, sec.
// 10.3 and 10.6; for dense method-of-moments systems on the near-field
// pattern, Lee, Zhang & Lu 2003): N ~ L U, L block unit lower and U block
// upper triangular with the pattern of N, found by
//   for i: for k < i in row i: A_ik <- A_ik A_kk^-1;
//                              A_ij <- A_ij - A_ik A_kj  (j > k, (i, j) and (k, j) in the pattern)
//          A_ii <- A_ii^-1 (LU with partial pivoting, then the inverse).
// Rows whose lower neighbours are all done are factorised in parallel
// (level scheduling); the triangular solves of apply() in the same way.
class NearFieldIlu final : public Preconditioner {
  public:
    // The near blocks come from the H-matrix (copies of its near leaves),
    // any it does not hold as a leaf of leaf clusters from the fill.
    // Throws std::runtime_error when a pivot block is singular.
    NearFieldIlu(const BlockOperator& op, const HMatrix& h, int threads, long long& entries);
    void apply(const cplx* r, cplx* z) const override;
    void apply_many(const cplx* r, cplx* z, int nrhs) const override;
    double bytes() const override;
    int size() const override { return n_; }
    int blocks() const { return static_cast<int>(stored_blocks_); }

  private:
    struct Row {
        std::vector<int> cols;                   // block columns, increasing (the diagonal among them)
        std::vector<std::vector<cplx>> blocks;   // rows(i) x rows(j), column-major
        int diagonal = -1;                       // position of i in cols
    };
    // The steps of the constructor, in its order.
    std::vector<int> number_blocks(const HMatrix& h, const std::vector<int>& leaves);
    std::vector<std::pair<int, int>> build_pattern(const HMatrix& h, const std::vector<int>& leaves,
                                                   const std::vector<int>& block_of);
    long long fill_blocks(const BlockOperator& op, const HMatrix& h, const std::vector<int>& leaves,
                          const std::vector<std::pair<int, int>>& work_list);
    void schedule_levels();
    void factorise();
    void eliminate_lower(int i);
    bool invert_diagonal(int i);

    int n_ = 0, threads_ = 1;
    std::vector<int> offset_;                    // first unknown of block i in the cluster order
    std::vector<std::vector<int>> unknowns_;     // the unknowns of block i (sorted)
    std::vector<Row> rows_;
    std::vector<std::vector<int>> forward_levels_, backward_levels_;
    long long stored_blocks_ = 0;
    double bytes_ = 0.0;
};

}  // namespace sie::solver::hmatrix
