// Blocks of operator entries between lists of RWG functions, written in
// place into a column-major array: how a process fills its block-cyclic
// share of the matrix, and the plane-wave entries of its share of the
// right-hand side.
#pragma once

#include <vector>

#include "host/records.h"
#include "solver/formulation.h"

namespace sie::solver {

enum class RwgOperatorKind { l, k };

// z[i + j ld] = Z_op(test[i], basis[j]) for the RWG functions test[i] and
// basis[j] (0-based), the library's L or K entry at wavenumber k with the
// region argument `region`, filled in place by the library's block routine
// (SIE_BLOCK_ZMN_RWG_L_RWG / _K_RWG) on `threads` OpenMP threads.
void fill_operator_block(RwgOperatorKind op, const host::MeshRecords& records, const QUAD_RULE& rule,
                         double near_distance, int region, double k, const std::vector<int>& test,
                         const std::vector<int>& basis, cplx* z, long ld, int threads);

// Tested incident fields of the RWG functions `test` (0-based):
//   V^E_m = <f_m, E_inc>, or with `magnetic` V^H_m = <f_m, H_inc>
// (SIE_BLOCK_VM_RWG_E_PLANEWAVE / _H_PLANEWAVE), on `threads` OpenMP threads.
std::vector<cplx> plane_wave_entries(const host::MeshRecords& records, const QUAD_RULE& rule, const Media& media,
                                     const PlaneWave& wave, bool magnetic, const std::vector<int>& test, int threads);

}  // namespace sie::solver
