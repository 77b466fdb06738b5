// The phase factor of time-harmonic fields.
#pragma once

#include <cmath>
#include <complex>

namespace sie {

// e^{-jx} = cos x - j sin x: the same bits as the complex exponential of
// (0, -x) (or of (-0.0, -x)), without the library call's handling of
// infinite and NaN parts.
inline std::complex<double> exp_minus_j(double x) { return {std::cos(x), -std::sin(x)}; }

}  // namespace sie
