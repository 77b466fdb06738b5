// Whole blocks of the RWG-RWG operators, assembled by triangle pairs.
#pragma once

#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

// RotatedK is the K operator tested with n x f_m (rotated_k_pair_terms.h).
enum class RwgOperatorKind { L, K, N, RotatedK };

// The arguments of a block call, as the host passes them.
struct RwgBlockRequest {
    const MESH_DATA& mesh;
    const QUAD_RULE& rule;
    double near_distance;
    std::int32_t region;
    double k;
    const RWG_RECORD* rwg;
    std::int32_t test_count;
    const std::int32_t* test;  // positions in rwg, from 1
    std::int32_t basis_count;
    const std::int32_t* basis;
    SIE_COMPLEX* z;
    std::int64_t ld;
    std::int32_t threads;
};

// z[i + j ld] = Z(test[i], basis[j]) for the operator `kind`, each entry
// what l_operator_rwg_rwg, k_operator_rwg_rwg or n_operator_rwg_rwg gives
// up to the order of the additions (RotatedK has no per-entry routine:
// rotated_k_pair_terms.h).
//
// Work goes by basis triangle: the block's basis triangles, in increasing
// number, are cut into runs, one run per task, several tasks per worker.
// For each triangle T_n the kernel sums over T_n's source points are
// formed at the test points of every testing triangle at once (kernels.h),
// and each testing triangle T_m then serves every pair of halves on
// (T_m, T_n) (rwg_pair_terms.h), into the worker's local columns, one per
// half on T_n; a column is the sum of its function's two halves, the first
// done copied into it, the second added (then, for L, scaled). Every
// triangle pair of the block is integrated once, and an entry's bits do
// not depend on the threads or on how a host splits the columns. Pairs are
// near, far or shared as in the per-entry operators (near_pair.h).
//
// Scratch: the testing functions' grouping and points (shared by the
// tasks), a lock and a flag per column, and per worker the kernel sums at
// the test points and one triangle's local columns; nothing grows with
// test_count x basis_count.
void fill_rwg_block(RwgOperatorKind kind, const RwgBlockRequest& request);

}  // namespace sie
