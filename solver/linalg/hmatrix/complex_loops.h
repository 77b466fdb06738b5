// The inner loops of the products (H-matrix, transposed leaves, the
// near-field ILU's triangular solves) in real arithmetic, so that the
// compiler vectorises them: std::complex's operator* checks for NaN
// (C99 Annex G) and keeps the loops scalar.
#pragma once

#include <complex>

// Under the sanitizers clang cannot vectorise the strided loops and says
// so; the loops stay correct, only scalar.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpass-failed"
#endif

namespace sie::solver::hmatrix {

// sum_i a_i b_i (no conjugate).
inline std::complex<double> dot_plain(int n, const std::complex<double>* a, const std::complex<double>* b) {
    const double* x = reinterpret_cast<const double*>(a);
    const double* y = reinterpret_cast<const double*>(b);
    double re = 0.0, im = 0.0;
#pragma omp simd reduction(+ : re, im)
    for (int i = 0; i < n; ++i) {
        re += x[2 * i] * y[2 * i] - x[2 * i + 1] * y[2 * i + 1];
        im += x[2 * i] * y[2 * i + 1] + x[2 * i + 1] * y[2 * i];
    }
    return {re, im};
}

// y += alpha x.
inline void add_scaled(int n, std::complex<double> alpha, const std::complex<double>* x, std::complex<double>* y) {
    const double ar = alpha.real(), ai = alpha.imag();
    const double* u = reinterpret_cast<const double*>(x);
    double* v = reinterpret_cast<double*>(y);
#pragma omp simd
    for (int i = 0; i < n; ++i) {
        const double xr = u[2 * i], xi = u[2 * i + 1];
        v[2 * i] += ar * xr - ai * xi;
        v[2 * i + 1] += ar * xi + ai * xr;
    }
}

}  // namespace sie::solver::hmatrix

#if defined(__clang__)
#pragma clang diagnostic pop
#endif
