// K operator (magnetic-field type) between RWG functions.
#pragma once

#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

// Z_mn = sum over the four pairs (T_m, T_n) of the functions' triangles of
//   1/2 int_T f_m(r) . (f_n(r) x n) dS                          (T_m = T_n = T)
//   - int_Tm int_Tn f_m(r) . [f_n(r') x (r' - r)] g(R) dS' dS   (T_m != T_n)
// with g(R) = (1 + jkR) e^{-jkR} / (4 pi R^3), R = |r - r'|, the gradient
// kernel of e^{-jkR}/(4 pi R). n is the triangle's unit normal, negated when
// its region_tag differs from `region`.
//
// Far pairs take count_far_test x count_far_source points. Near pairs
// (centroids at most near_distance apart, or that distance not a number)
// subtract the kernel's expansion 1/(4 pi R^3) + k^2/(8 pi R):
//   - the remainder by count_near_test x count_near_source points;
//   - the k^2 part and the normal component of the static part at
//     count_near_test points of T_m with the closed-form potentials of T_n;
//   - the in-plane static part turned into line integrals over the edges of
//     T_n (int_Tn (rho' - rho)/R^3 dS' = -sum_i m_i int_edge i 1/R dl'), with
//     count_segment points per edge and the closed-form potentials of T_m.
// The identity term takes count_near_test points. The entry is overwritten.
SIE_COMPLEX k_operator_rwg_rwg(const MESH_DATA& mesh, const QUAD_RULE& rule, double near_distance,
                               std::int32_t region, double k, const RWG_RECORD& rwg_m, const RWG_RECORD& rwg_n);

}  // namespace sie
