// How the L operators hold their two sums at vanishing wavenumbers.
#pragma once

#include <complex>

#include "siekernels/siekernels.h"

namespace sie {

// Below this wavenumber the L operators keep k^2 times their sums.
inline constexpr double kSmallWavenumber = 1e-100;

// The L entry is Z = -jk (A + Phi), Phi = -(1/k^2) Phi', A and Phi' the
// double integrals of f_m . f_n G and d_m d_n G. Each term of Phi is added
// as (w d_m d_n / k^2) G; below k ~ 1e-154 that quotient overflows, and
// terms of opposite sign then give inf - inf. There the sums are held as
// k^2 A + Phi' (vector terms times k^2, scalar terms not divided) and
// Z = -j (k^2 A + Phi') / k, which is finite wherever Z is representable.
// Above kSmallWavenumber vector = 1 and k_squared = k * k, so every term is
// formed exactly as in the plain sums.
struct LScaling {
    double vector;     // factor on each vector-part term: 1, or k^2
    double k_squared;  // divisor of each scalar-part term: k^2, or 1
    bool small;

    static LScaling for_wavenumber(double k) {
        return k < kSmallWavenumber ? LScaling{k * k, 1.0, true} : LScaling{1.0, k * k, false};
    }

    // -jk S from the held sum (S itself, or k^2 S).
    SIE_COMPLEX entry(double k, std::complex<double> held) const {
        if (small) return SIE_COMPLEX{held.imag() / k, -held.real() / k};
        return SIE_COMPLEX{k * held.imag(), -k * held.real()};
    }
};

}  // namespace sie
