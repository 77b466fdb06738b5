/*
 * Turns lists of 0-based RWG functions into one call of a siekernels block routine.
 * fill_operator_block picks the routine for the operator, converts both lists to 1-based 32-bit
 * positions and passes its arguments by address. The routine gets the caller's own column-major
 * array, so no temporary block is needed here.
 */
#include "solver/linalg/distributed_fill.h"

#include <cstdint>

#include "siekernels/siekernels_block.h"

namespace sie::solver {
namespace {

// Positions in the RWG table as the block routines count them (from 1).
std::vector<int32_t> positions(const std::vector<int>& functions) {
    std::vector<int32_t> p(functions.size());
    for (std::size_t i = 0; i < functions.size(); ++i) p[i] = functions[i] + 1;
    return p;
}

}  // namespace

void fill_operator_block(RwgOperatorKind op, const host::MeshRecords& rec, const QUAD_RULE& rule,
                         double near_distance, int region, double k, const std::vector<int>& test,
                         const std::vector<int>& basis, cplx* z, long ld, int threads) {
    // An empty list leaves z untouched, which covers a process that holds no rows or no columns.
    if (test.empty() || basis.empty()) return;
    const auto block = op == RwgOperatorKind::l   ? SIE_BLOCK_ZMN_RWG_L_RWG
                       : op == RwgOperatorKind::k ? SIE_BLOCK_ZMN_RWG_K_RWG
                                                  : SIE_BLOCK_ZMN_N_RWG_RWG;
    const std::vector<int32_t> rows = positions(test), cols = positions(basis);
    const int32_t row_count = static_cast<int32_t>(rows.size()), col_count = static_cast<int32_t>(cols.size());
    const int32_t region32 = region, threads32 = threads;
    // The column stride is passed as 64 bits, unlike the 32-bit counts and positions.
    const int64_t ld64 = ld;
    block(&rec.mesh(), &rule, &near_distance, &region32, &k, rec.rwg().data(), &row_count, rows.data(), &col_count,
          cols.data(), reinterpret_cast<SIE_COMPLEX*>(z), &ld64, &threads32);
}

}  // namespace sie::solver
