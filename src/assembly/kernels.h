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

// The smooth remainder of the K kernel,
//   g_s(R) = [(1 + jkR) e^{-jkR} - 1 - (kR)^2/2] / (4 pi R^3),
// at the test points [begin, end) against one source point, into
// value_re/value_im[t - begin]; 0 where R is below kTinyLength (there the
// triple product it multiplies vanishes, see k_operator.cpp).
void gradient_remainder_values(double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                               const double source[3], double* value_re, double* value_im);

}  // namespace sie
