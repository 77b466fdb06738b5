// What one pair of triangles (T_m of the testing functions, T_n of the
// basis functions) adds to the K operator tested with n x f_m, the
// operator of the magnetic-field integral equation J - n x K J = n x H_inc
// (Rao, Wilton & Glisson 1982 functions; the equation as in Poggio & Miller
// 1973):
//   Z_mn = 1/2 int f_m . f_n dS - int int (n_m x f_m) . [f_n x (r' - r)] g(R) dS' dS,
//   g(R) = (1 + jkR) e^{-jkR} / (4 pi R^3),
// n_m the unit normal of T_m facing the region of the call. The first term
// (the jump of n x H across the current sheet) lives on shared triangles
// only. On a pair of coplanar triangles f_n x (r' - r) is along the normal
// and n_m x f_m lies in the plane, so the second term vanishes.
#pragma once

#include <cstdint>

#include "assembly/block_output.h"
#include "assembly/kernels.h"
#include "assembly/point_sets.h"
#include "assembly/rwg_pair_terms.h"
#include "siekernels/siekernels.h"

namespace sie {

// Whether the three vertices of T_n lie in the plane of T_m, within
// kCoplanarTolerance times the longer of the two triangles' sizes.
bool coplanar_triangles(const TRIANGLE& tm, const TRIANGLE& tn);

// The same with the longer edges given (longest_edge of each), for a caller
// that tests one triangle against many.
bool coplanar_triangles(const TRIANGLE& tm, const TRIANGLE& tn, double longest_m, double longest_n);

// The longest edge of T.
double longest_edge(const TRIANGLE& t);

// T_m = T_n: adds 1/2 int f_m . f_n, count_near_test points (half the Gram matrix).
void add_rotated_k_identity(const QUAD_RULE& rule, const GroupView& m, const GroupView& n, const BlockOutput& out);

// Far pair: subtracts int int (n_m x f_m) . [f_n x (r' - r)] g from the
// gradient sums at the test points of T_m. With f_n = c_n (rho' - b)
// (rho' = r' - o_n, b = p_n - o_n) and v = o_n - r at a test point r,
//   sum_p w_p g f_n x (r' - r) = c_n [S1 x v - b x S1 - (b x v) S0].
void subtract_rotated_k_pair_from_sums(std::int32_t region, const PointSet& test, const PointSums& sums,
                                       TestRange range, const GroupView& m, const GroupView& n,
                                       const BlockOutput& out);

// Near pair that is not coplanar: the kernel split as
//   g = 1/(4 pi R^3) + k^2/(8 pi R) + g_s
// (Wilton et al. 1984, Graglia 1993). With f_n linear,
// f_n(r') x (r' - r) = f_n(r) x (r' - r), so at each of the count_near_test
// points r of T_m the first two parts are c . int_Tn (r' - r) K dS' with
// c = (n_m x f_m(r)) x f_n(r) and, from the closed-form potentials of T_n,
//   int_Tn (r' - r)/R dS'   = I_rho - I_1 h,
//   int_Tn (r' - r)/R^3 dS' = -Omega n' - sum_i m_i ln((R+_i + l+_i)/(R-_i + l-_i));
// the smooth remainder g_s takes count_near_test x count_near_source
// points. The outer integrand grows like ln(distance) towards a shared
// edge. Coincident points (triangles that touch at a vertex) add nothing
// to the remainder: the triple product vanishes there.
// The test points of T_m are near_test's range (count_near_test points),
// the source points of T_n `sources` (count_near_source of them).
void subtract_rotated_k_near_pair(const QUAD_RULE& rule, double k, std::int32_t region, const PointSet& near_test,
                                  TestRange range, const SourcePoint* sources, const GroupView& m, const GroupView& n,
                                  const BlockOutput& out);

}  // namespace sie
