// The kernels of the block fill, evaluated in SIMD form over runs of test
// points against one source point at a time: distance, e^{-jkR} from cos and
// sin (glibc's vector math, libmvec), and the multiply-adds of the sums.
//
// For a source point r' with local coordinates rho' (from its triangle's
// centroid) and weight w', every test point t of the run [begin, end) adds
//   S0[t] += w' K(R_t),   S1[t] += w' K(R_t) rho',   R_t = |r_t - r'|,
// where K is one of
//   Green:     G(R)   = e^{-jkR} / (4 pi R)
//   Gradient:  g(R)   = (1 + jkR) e^{-jkR} / (4 pi R^3)
//   GreenSmooth: G_s(R) = (e^{-jkR} - 1) / (4 pi R), -jk/(4 pi) at R = 0
// (Wilton et al. 1984 for the subtraction). A test point that coincides
// with the source point (R below kTinyLength) adds nothing to the Green and
// gradient sums (it belongs to a pair of the same or of coincident
// triangles, which the near-pair treatment takes) and the limit to the
// smooth sums.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "assembly/function_groups.h"
#include "assembly/point_sets.h"

namespace sie {

enum class PairKernel { Green, Gradient, GreenSmooth };

// S0 and S1 at every test point of a point set, component by component.
struct PointSums {
    std::vector<double> s0_re, s0_im;
    std::vector<double> s1_re[3], s1_im[3];

    void reset(std::int64_t size);                           // resized to size, zeroed
    void clear_range(std::int64_t begin, std::int64_t end);  // zeroes [begin, end)
    std::complex<double> s0(std::int64_t t) const { return {s0_re[t], s0_im[t]}; }
    std::complex<double> s1(std::int64_t t, int c) const { return {s1_re[c][t], s1_im[c][t]}; }
};

// One source point: global and local coordinates and weight W_p A_n.
struct SourcePoint {
    double r[3];
    double local[3];
    double weight;
};

// Adds the contribution of one source point to the sums of the test points
// [begin, end) of `test`.
void add_source_point(PairKernel kernel, double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                      const SourcePoint& source, PointSums& sums);

// Sums of the kernel times several real values of a source point, for the
// RWG-port blocks: at each test point t,
//   S_c[t] += w' K(R_t) v_c,   c = 0..count-1,
// K the Green or the gradient kernel (coincident points add nothing, as
// above).
inline constexpr int kMaxSourceValues = 6;

struct ValueSums {
    std::vector<double> re[kMaxSourceValues], im[kMaxSourceValues];

    void reset(std::int64_t size);  // resized to size, zeroed
    std::complex<double> at(int c, std::int64_t t) const { return {re[c][t], im[c][t]}; }
};

struct ValuedSourcePoint {
    double r[3];
    double weight;
    double value[kMaxSourceValues];
    std::int32_t triangle;  // the source point's triangle number
};

// count is 4 (Green: the port function and its divergence) or 6 (gradient:
// the port function w and w x (r' - O)). The gradient sums leave out the
// test points on the source point's own triangle (PointSet::triangle), as
// the K operator takes the identity term there instead.
void add_valued_source_point(PairKernel kernel, int count, double k, const PointSet& test, std::int64_t begin,
                             std::int64_t end, const ValuedSourcePoint& source, ValueSums& sums);

// The smooth remainder of the K kernel,
//   g_s(R) = [(1 + jkR) e^{-jkR} - 1 - (kR)^2/2] / (4 pi R^3),
// at the test points [begin, end) against one source point, into
// value_re/value_im[t - begin]; 0 where R is below kTinyLength (there the
// triple product it multiplies vanishes, see k_operator.cpp).
void gradient_remainder_values(double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                               const double source[3], double* value_re, double* value_im);

// u_t += w_t w' g_s(R_t) (r' - r_t) at the test points t of [begin, end)
// against one source point r' of weight w', u laid out by point as
// (component, re / im) from u[0] for t = begin: the vector sums of a near
// pair's smooth K remainder, one source point at a time (value_re and
// value_im: scratch of end - begin values).
void add_gradient_remainder_sums(double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                                 const double source[3], double source_weight, double* value_re, double* value_im,
                                 double* u);

// The same at `count` points given by their coordinates.
void gradient_remainder_at(double k, std::int64_t count, const double* x, const double* y, const double* z,
                           const double source[3], double* value_re, double* value_im);

// TRIANGLE_POTENTIALS (operators/potentials.h) of one triangle at many
// observation points at once, in SIMD form (glibc's vector log and atan):
// the same formulas, the same limits (an observation point on an edge's
// line takes P0 = kTinyLengthSubstitute, a vanishing R + l its series),
// each output as an array over the points.
struct PotentialArrays {
    static constexpr int kPoints = 32;  // points per call at most
    double h[3][kPoints];
    double n_obs[3][kPoints];
    double i_rho[3][kPoints];
    double i_one[kPoints];
    double omega[kPoints];
    double edge_log[3][kPoints];  // ln((R+ + l+) / (R- + l-)) of each edge
};

void triangle_potentials(const TRIANGLE& tri, int count, const double* x, const double* y, const double* z,
                         PotentialArrays& out);

// Points first .. first + count - 1 (counted from 1) of the rule's `n`-point
// rule on `tri`, as coordinate arrays: the observation points of one
// triangle_potentials call (count at most PotentialArrays::kPoints).
void rule_points(const QUAD_RULE& rule, const TRIANGLE& tri, std::int32_t n, std::int32_t first, int count, double* x,
                 double* y, double* z);

// The far pairs of a block in SIMD form over its testing triangles. With
// the sums at the test points laid out by point (PointSet::place_by_point),
// each basis triangle T_n yields, for every testing triangle T_m at once, the
// moments of rwg_pair_terms.h (rho = r - o_m, D = o_n - o_m, w the test
// weights):
//   L:  I_0 = sum w S0, I_p = sum w rho S0, I_p' = sum w S1,
//       I_pp' = sum w rho . S1;
//   K:  M = sum w rho . (S1 x D), V1 = sum w (S1 + D S0) x rho,
//       V2 = sum w S1 x (D - rho), V3 = sum w (S1 + (D - rho) S0);
//   rotated K (n_m x f_m tested, t = n_m x rho, v = D - rho):
//       M0 = sum w t . (S1 x v), M1 = sum w (S1 x t + S0 v x t),
//       P = sum w S1 x v, W = sum w (S1 + v S0).
// Each entry of a pair of halves f_m = c_m (rho - a), f_n = c_n (rho' - b)
// is then X - a' . Z (a' = a, or n_m x a for the rotated K) with, per
// basis half,
//   L:  X = I_pp' - b . I_p,  Z = I_p' - b I_0,
//       entry c_m c_n s (X - a . Z) - (d_m d_n / k^2) I_0 (s the vector
//       scale of core/wavenumber_scaling.h);
//   K:  X = M - b . V1,  Z = V2 - b x V3,  entry -c_m c_n (X - a . Z);
//   rotated K: X = M0 - b . M1,  Z = P - b x W,  entry -c_m c_n (X - a' . Z).
// The regrouping of the per-pair formulas of rwg_pair_terms.h and
// rotated_k_pair_terms.h: only the order of the additions differs.
enum class FarOperator { L, K, RotatedK };

// The testing side of a block for those loops: per testing triangle g of
// `groups` (G of them) its centroid and its unit normal facing `region`;
// per half, ranked r = 0, 1, ... within its triangle, at place r * G + g,
// c_m, d_m = div f_m and a' (unused places have c_m = d_m = 0); per row of
// the block, the places of its two halves.
struct TestHalfTable {
    std::int32_t groups = 0, ranks = 0, rows = 0;
    std::vector<double> cx, cy, cz, nx, ny, nz;
    std::vector<double> half, divergence, ax, ay, az;
    std::vector<std::int32_t> first_place, second_place;

    void build(const FunctionGroups& tests, std::int32_t row_count, std::int32_t region, bool rotated);
    std::int64_t places() const { return std::int64_t{ranks} * groups; }
};

// Moments per testing triangle: moments[c * G + g], c over the
// FarOperator's complex moments in the order above, real parts then
// imaginary parts (kFarMoments doubles per triangle).
inline constexpr int kFarMoments = 20;

void far_moments(FarOperator op, const PointSet& test_by_point, const PointSums& sums, const TestHalfTable& table,
                 const double basis_centre[3], double* moments);

// The same moments straight from the source points of T_n, the sums S0, S1
// of each test point formed in registers and never stored: for 3-point
// far rules on both sides (false, and nothing done, for other counts).
bool fused_far_moments(FarOperator op, double k, const PointSet& test_by_point, const SourcePoint* sources,
                       std::int32_t source_count, const TestHalfTable& table, const double basis_centre[3],
                       double* moments);

// The testing triangles' frames those moments read: G, the centroids and
// (for the rotated K alone; null otherwise) the unit normals, per triangle.
struct TestFrames {
    std::int64_t groups;
    const double *cx, *cy, *cz;
    const double *nx, *ny, *nz;
};

// The same for the testing triangles [begin, end) alone, the moments of
// triangle g at moments[c * stride + (g - begin)]: a run of triangles
// whose moments stay in cache for the loops that take them.
bool fused_far_moments(FarOperator op, double k, const PointSet& test_by_point, const SourcePoint* sources,
                       std::int32_t source_count, const TestFrames& frames, const double basis_centre[3],
                       std::int64_t begin, std::int64_t end, double* moments, std::int64_t stride);

// Up to kBasisBatch basis halves (c_n, d_n, b; unused ones with
// c_n = d_n = 0) against every place: value_re[j]/value_im[j] at each
// place (places() + 1 of them, the last 0), 0 on the testing triangles
// whose `far` flag is 0.0 rather than 1.0 (a double, as the values: a
// narrower flag would widen the loop's vectors to its own lanes). vector_scale and inverse_k2 are s and 1/k^2 of
// the L entries.
struct BasisHalfTerms {
    double half, divergence;
    double offset[3];
};

inline constexpr int kBasisBatch = 3;

void far_values(FarOperator op, const TestHalfTable& table, const double* moments, const double* far,
                const BasisHalfTerms* basis, double vector_scale, double inverse_k2, double* const* value_re,
                double* const* value_im);

// columns[j][row] += value[j][first_place[row]] + value[j][second_place[row]]
// for every row of the table and j < count (each column: the block's
// column, rows at unit stride).
void add_values_to_columns(const TestHalfTable& table, int count, const double* const* value_re,
                           const double* const* value_im, SIE_COMPLEX* const* columns);

}  // namespace sie
