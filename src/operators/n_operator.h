// N operator (rotated identity) between RWG functions.
#pragma once

#include "siekernels/siekernels.h"

namespace sie {

// Z_mn = sum over triangles T shared by f_m and f_n of int_T (n x f_m) . f_n dS,
// n the triangle's normal, negated where its region_tag differs from
// `region`; count_near_test points per triangle. Real; imaginary part 0.
SIE_COMPLEX n_operator_rwg_rwg(const MESH_DATA& mesh, const QUAD_RULE& rule, int region,
                               const RWG_RECORD& rwg_m, const RWG_RECORD& rwg_n);

}  // namespace sie
