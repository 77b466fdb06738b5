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
};

void triangle_potentials(const TRIANGLE& tri, int count, const double* x, const double* y, const double* z,
                         PotentialArrays& out);

}  // namespace sie
