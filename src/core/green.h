// The free-space Green's function G(R) = e^{-jkR} / (4 pi R) and the kernel
// of its gradient, as the product rules of the L and K entries evaluate them.
#pragma once

#include <complex>

#include "core/constants.h"
#include "core/geometry.h"
#include "core/phase.h"

namespace sie {

// G(R) = e^{-jkR} / (4 pi R): both parts of e^{-jkR} divided by R * 4 pi.
inline std::complex<double> green_function(double k, double dist) {
    const std::complex<double> e = exp_minus_j(k * dist);
    const double scale = dist * kFourPi;
    return {e.real() / scale, e.imag() / scale};
}

// (1 + jkR) e^{-jkR} with kr = kR, multiplied out: the bits of the complex
// product, without its checks for infinite parts.
inline std::complex<double> gradient_numerator(double kr) {
    const std::complex<double> e = exp_minus_j(kr);
    return {e.real() - kr * e.imag(), e.imag() + kr * e.real()};
}

// g(R) = (1 + jkR) e^{-jkR} / (4 pi R^3), so that
// grad_r G = g(R) (r' - r).
inline std::complex<double> gradient_kernel(double k, double dist) {
    return gradient_numerator(k * dist) / (kFourPi * dist * dist * dist);
}

// f . (g x (r' - r)), the triple product of the K kernel.
inline double triple_product(const double f[3], const double g[3], const double r[3], const double rp[3]) {
    const double diff[3] = {rp[0] - r[0], rp[1] - r[1], rp[2] - r[2]};
    double g_cross_diff[3];
    CROSS_PRODUCT(g, diff, g_cross_diff);
    return dot(f, g_cross_diff);
}

}  // namespace sie
