// Blocks of operator entries between lists of RWG functions, written in
// place into a column-major array: how a process fills its block-cyclic
// share of the matrix.
#pragma once

#include <vector>

#include "host/records.h"
#include "solver/scatter/formulation.h"

namespace sie::solver {

enum class RwgOperatorKind { l, k, n };

// z[i + j ld] = Z_op(test[i], basis[j]) for the RWG functions test[i] and
// basis[j] (0-based), the library's L or K entry at wavenumber k with the
// region argument `region`, filled in place by the library's block routine
// (SIE_BLOCK_ZMN_RWG_L_RWG / _K_RWG) on `threads` OpenMP threads.
void fill_operator_block(RwgOperatorKind op, const host::MeshRecords& records, const QUAD_RULE& rule,
                         double near_distance, int region, double k, const std::vector<int>& test,
                         const std::vector<int>& basis, cplx* z, long ld, int threads);

}  // namespace sie::solver
