// Low-rank blocks: adaptive cross approximation with partial pivoting,
// reading a block a row or a column at a time, and its recompression.
#pragma once

#include <complex>
#include <vector>

#include "solver/linalg/block_operator.h"

namespace sie::solver::hmatrix {

// A block B (rows x cols) as U V^T: u is rows x rank, v cols x rank, both
// column-major. An empty block has rank 0.
struct LowRank {
    int rows = 0, cols = 0, rank = 0;
    std::vector<cplx> u, v;
    double bytes() const { return 16.0 * rank * (rows + cols); }
};

// ACA with partial pivoting (Bebendorf 2000; the stopping rule of
// Bebendorf & Rjasanow 2003): B ~ sum_l u_l v_l^T, one row and one column
// of the residual per step, until |u_k| |v_k| <= tolerance |S_k|_F, S_k the
// approximant. `row_list` and `col_list` are the block's unknowns (sorted).
// Returns false when the rank would exceed max_rank (the block is then
// better stored dense), true otherwise. `entries` counts the entries
// filled.
bool aca_partial(const BlockFill& fill, const std::vector<int>& row_list, const std::vector<int>& col_list,
                 double tolerance, int max_rank, LowRank& out, long long& entries);

// Recompresses U V^T to the smallest rank whose truncation error is at
// most tolerance times its Frobenius norm: U = Qu Ru, V = Qv Rv, SVD of
// Ru Rv^T (Bebendorf 2008, sec. 1.1.6; Grasedyck 2005).
void recompress(LowRank& b, double tolerance);

// y (rows x nrhs, leading dimension ldy) += B x (cols x nrhs, leading
// dimension ldx), with a work buffer of rank x nrhs.
void apply(const LowRank& b, const cplx* x, long ldx, cplx* y, long ldy, int nrhs, std::vector<cplx>& work);
// y (cols x nrhs) += B^T x (rows x nrhs) = V (U^T x).
void apply_transpose(const LowRank& b, const cplx* x, long ldx, cplx* y, long ldy, int nrhs,
                     std::vector<cplx>& work);

}  // namespace sie::solver::hmatrix
