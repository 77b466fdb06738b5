// L operator (electric-field type) between RWG functions.
#pragma once

#include "siekernels/siekernels.h"

namespace sie {

// Z_mn = -jk [ A_mn + Phi_mn ],
//   A_mn   =            sum int_Tm int_Tn f_m(r) . f_n(r') G(R) dS' dS,
//   Phi_mn = -(1/k^2)   sum int_Tm int_Tn (div f_m)(r) (div f_n)(r') G(R) dS' dS,
//   G(R) = e^{-jkR} / (4 pi R), R = |r - r'|,
// summed over the four pairs of triangles of the two functions.
//
// A pair is near when both triangles are the same, or their centroids are
// at most `near_distance` apart, or that distance is not a number; near
// pairs take count_near_test x count_near_source points for the smooth
// remainder (e^{-jkR} - 1)/(4 pi R) and count_near_test points for the outer
// integral of the static part 1/(4 pi R), integrated over the source
// triangle in closed form. Far pairs take count_far_test x count_far_source
// points of the plain kernel. The entry is overwritten; k = 0 divides by 0.
SIE_COMPLEX l_operator_rwg_rwg(const MESH_DATA& mesh, const QUAD_RULE& rule, double near_distance, double k,
                               const RWG_RECORD& rwg_m, const RWG_RECORD& rwg_n);

}  // namespace sie
