// The hierarchical matrix itself: its leaves (dense near blocks, low-rank
// admissible blocks) over a cluster tree, their assembly through the block
// fill, and the matrix-vector product; the block-diagonal preconditioner;
// restarted GMRES (gmres.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "solver/linalg/block_operator.h"
#include "solver/linalg/hmatrix/aca.h"
#include "solver/linalg/hmatrix/cluster_tree.h"
#include "solver/linalg/hmatrix/gmres.h"
#include "solver/linalg/hmatrix/hmatrix.h"

namespace sie::solver::hmatrix {

struct Leaf {
    int row = 0, col = 0;       // clusters
    bool low_rank = false;
    bool near = false;          // an inadmissible pair (the near field)
    std::vector<cplx> dense;    // rows x cols, column-major, when not low rank
    LowRank factors;
};

// |A(s, t) - A(t, s)^T|_F / |A(s, t)|_F summed over a sample of the near
// leaves (s, t) of the lower block triangle, the diagonal ones among them.
double sampled_asymmetry(const BlockOperator& op, const ClusterTree& tree, const std::vector<BlockLeaf>& blocks,
                         int threads);

// Keeps the leaves (s, t) of the lower block triangle: s at or after t in
// the tree's order.
void keep_lower_block_triangle(const ClusterTree& tree, std::vector<BlockLeaf>& blocks);

// Sorted unknowns of every cluster of the tree.
std::vector<std::vector<int>> cluster_indices(const ClusterTree& tree);

class HMatrix {
  public:
    // Builds the tree and the leaves and compresses them on `threads`
    // threads, in tasks of balanced cost (an admissible leaf, or the near
    // leaves of one column cluster in one fill call), each filled with
    // threads = 1. Fills the compression part of the report. With a symmetric
    // operator and s.use_symmetry, and a sample of near blocks symmetric to
    // s.tolerance, only the leaves (s, t) of the lower block triangle (s
    // after t in the tree's order, or s = t) are stored; the product
    // applies A(t, s) = A(s, t)^T.
    HMatrix(const BlockOperator& op, const HmatrixSettings& s, int threads, HmatrixReport& report);

    int size() const { return n_; }
    // y = A x for nrhs columns of size() values (x and y distinct).
    void multiply(const cplx* x, cplx* y, int nrhs) const;
    const ClusterTree& tree() const { return *tree_; }
    const std::vector<std::vector<int>>& indices() const { return indices_; }
    bool symmetric_storage() const { return symmetric_; }
    // The leaves of the near field (inadmissible pairs), each once: with
    // symmetric storage only those of the lower block triangle.
    std::vector<std::pair<int, int>> near_pairs() const;
    // Copies the near block A(s, t) (rows of s x columns of t, column-major)
    // into out when it is held as a near leaf, directly or (symmetric
    // storage) as the transpose of A(t, s); false otherwise.
    bool near_block(int s, int t, std::vector<cplx>& out) const;

  private:
    // The steps of the constructor, in its order.
    void choose_leaves(const BlockOperator& op, const HmatrixSettings& s, int threads, HmatrixReport& report);
    long long fill_leaves(const BlockOperator& op, const HmatrixSettings& s, int threads);
    void report_leaves(HmatrixReport& report);

    int n_ = 0, threads_ = 1;
    bool symmetric_ = false;
    long long stored_ = 0;  // complex values held by the leaves
    std::unique_ptr<ClusterTree> tree_;
    std::vector<std::vector<int>> indices_;
    std::vector<Leaf> leaves_;
    std::map<std::pair<int, int>, int> near_index_;  // (row, col) -> near leaf
};

// z = M^-1 r for a preconditioner M of the H-matrix.
class Preconditioner {
  public:
    virtual ~Preconditioner() = default;
    // One column of the system's size; z and r distinct.
    virtual void apply(const cplx* r, cplx* z) const = 0;
    // nrhs columns (leading dimension the system's size), one at a time
    // unless the preconditioner does better.
    virtual void apply_many(const cplx* r, cplx* z, int nrhs) const;
    virtual double bytes() const = 0;
    virtual int size() const = 0;
};

// The near-field preconditioner: the exact diagonal blocks A(s, s) of the
// largest clusters s of at most `block` unknowns, each LU-factorised;
// applying it solves with each block (block Jacobi).
class BlockDiagonalPreconditioner final : public Preconditioner {
  public:
    BlockDiagonalPreconditioner(const BlockOperator& op, const ClusterTree& tree,
                                const std::vector<std::vector<int>>& indices, int block, int threads,
                                long long& entries);
    void apply(const cplx* r, cplx* z) const override;
    double bytes() const override;
    int size() const override { return n_; }
    int blocks() const { return static_cast<int>(clusters_.size()); }

  private:
    int n_ = 0, threads_ = 1;
    std::vector<int> clusters_;
    const std::vector<std::vector<int>>* indices_ = nullptr;
    std::vector<std::vector<cplx>> lu_;
    std::vector<std::vector<int>> pivots_;
};

}  // namespace sie::solver::hmatrix
