// What one pair of triangles (T_m of the testing functions, T_n of the
// basis functions) adds to every entry it serves: each pair of a testing
// function's half on T_m and a basis function's half on T_n.
//
// Far pairs and the smooth remainder of the L kernel go through moments of
// the pair. With rho = r - o_m and rho' = r' - o_n (o the centroids),
// f_m = c_m (rho - a), f_n = c_n (rho' - b) (a, b the free vertices from the
// centroids, c = s l / (2A)), and the sums S0, S1 of the kernel K over the
// source points at each test point q (see kernels.h):
//   L:  int int f_m . f_n K = c_m c_n [I_pp' - b . I_p - a . I_p' + (a . b) I_0],
//       I_0 = sum_q w_q S0_q, I_p = sum_q w_q rho_q S0_q,
//       I_p' = sum_q w_q S1_q, I_pp' = sum_q w_q rho_q . S1_q;
//   K:  int int f_m . [f_n x (r' - r)] K
//         = c_m c_n [M - b . V1 - a . V2 + a . (b x V3)],
//       with u = r' - r = rho' - rho + D, D = o_n - o_m, at each q:
//       M += w_q rho_q . (S1_q x D), V1 += w_q (S1_q + D S0_q) x rho_q,
//       V2 += w_q S1_q x (D - rho_q), V3 += w_q (S1_q + (D - rho_q) S0_q).
// These are the integrals of the per-entry operators (l_operator.h,
// k_operator.h) regrouped; only the order of the additions differs. RWG
// functions after Rao, Wilton & Glisson 1982; the near-pair subtraction and
// the closed-form potentials after Wilton et al. 1984 and Graglia 1993.
//
// The near pairs share their kernel values and closed-form potentials
// among all pairs of halves and regroup them into a few moments of the
// pair (add_l_static_part, subtract_k_near_pair); the K operator's identity
// terms and the N operator are evaluated pair of halves by pair of halves
// as in the per-entry routines.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "assembly/block_output.h"
#include "assembly/function_groups.h"
#include "assembly/kernels.h"
#include "assembly/point_sets.h"
#include "siekernels/siekernels.h"

namespace sie {

// One triangle of the block with its halves.
struct GroupView {
    const TriangleGroup& group;
    const GroupedHalf* halves;
};

// The test points of T_m in a point set: [first, first + count).
struct TestRange {
    std::int64_t first;
    std::int32_t count;
};

// L: adds int int (f_m . f_n - d_m d_n / k^2) K for every pair of halves,
// from the sums at the test points of T_m (the -jk factor is applied to the
// whole block at the end).
void add_l_pair_from_sums(double k, const PointSet& test, const PointSums& sums, TestRange range, const GroupView& m,
                          const GroupView& n, const BlockOutput& out);

// L, near pair: the static part 1/(4 pi R) in closed form at the
// count_near_test points of T_m (as l_operator.cpp's static_part).
void add_l_static_part(const QUAD_RULE& rule, double k, const GroupView& m, const GroupView& n, const BlockOutput& out);

// The same at the test points of T_m in near_test's range (its
// count_near_test points, placed by PointSet::place).
void add_l_static_part(double k, const PointSet& near_test, TestRange range, const GroupView& m, const GroupView& n,
                       const BlockOutput& out);

// K: subtracts int int f_m . [f_n x (r' - r)] K from every pair of halves,
// from the sums at the test points of T_m.
void subtract_k_pair_from_sums(const PointSet& test, const PointSums& sums, TestRange range, const GroupView& m,
                               const GroupView& n, const BlockOutput& out);

// K, T_m = T_n: adds the identity term 1/2 int f_m . (f_n x n).
void add_k_identity(const QUAD_RULE& rule, std::int32_t region, const GroupView& m, const GroupView& n,
                    const BlockOutput& out);

// Scratch of the K operator's near pairs, kept by each thread: the sums of
// every pair of halves and the kernel values at the test points.
// One point on an edge of T_n with what the potentials of T_m give there:
// J x m (J = int_Tm r/R dS' minus its r_e part), I_1, and the segment
// weight times the edge length over 4 pi.
struct EdgePoint {
    double edge_normal[3];
    double j_cross_m[3];
    double i_one;
    double weight;
};

struct NearScratch {
    std::vector<EdgePoint> edge_points;
    std::vector<std::complex<double>> sums;
    std::vector<double> kernel_re, kernel_im;
    std::vector<double> test_values, source_values;
    PotentialArrays potentials;
};

// K, near pair: subtracts the smooth remainder, the k^2 part and the static
// part (as k_operator.cpp's smooth_remainder, test_point_terms, edge_terms),
// regrouped: with positions about o_m, f_m x f_n = c_m c_n [r x (p_m - p_n)
// + p_m x p_n] is linear in r, so the point terms reduce to Y = sum U x r
// and Z = sum U, the edge terms to two sums over the edge points.
// The in-plane static part is a line integral over the edges of T_n; bit e
// of `edges` (all three by default) takes edge e (vertex e to e + 1). A
// caller that integrates f_n's linear form over several triangles tiling
// T_n's plane leaves out the edges two of them share: their line
// integrals cancel.
// sources, if given, are the count_near_source points of T_n (placed once
// per basis triangle by the caller); else they are placed here.
// J1 += sum_e w_e (J x m)_e and J2 += sum_e w_e I_1,e m_e over the edges
// of T_n in `edges` (bit e for edge e), with the potentials of T_m at each
// edge's count_segment points, positions about `origin`: the in-plane
// static part of a K near pair as line integrals (Wilton et al. 1984).
void add_in_plane_edge_sums(const QUAD_RULE& rule, const TRIANGLE& tm, const TRIANGLE& tn, unsigned edges,
                            const double origin[3], PotentialArrays& pot, double j1[3], double j2[3]);

void subtract_k_near_pair(const QUAD_RULE& rule, double k, const PointSet& near_test, TestRange range,
                          const GroupView& m, const GroupView& n, NearScratch& scratch, const BlockOutput& out,
                          unsigned edges = 7u, const SourcePoint* sources = nullptr);

// N, T_m = T_n: adds int (n x f_m) . f_n.
void add_n_shared_triangle(const QUAD_RULE& rule, std::int32_t region, const GroupView& m, const GroupView& n,
                           const BlockOutput& out);

}  // namespace sie
