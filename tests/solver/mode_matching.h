// An independent reference for H-plane discontinuities of rectangular
// guides: mode matching with the TE_m0 modes (Pozar 2012, sec. 4.6;
// Itoh 1989, ch. 9), generalised scattering matrices joined by the
// Redheffer star product.
//
// Every guide of the device is full height, so only TE_m0 modes couple;
// their transverse field is e_m = sqrt(2 / w) sin(m pi (x - x0) / w) y on a
// guide of width w starting at x0 (unit power: int e_m^2 dx = 1 per unit
// height), with the wave admittance y_m = beta_m / k relative to free
// space. At a junction of a wide guide (port 1) and a narrow one (port 2)
// inside it, E_y vanishes on the wall and is continuous on the opening,
// and H_x is continuous on the opening:
//   a1 + b1 = X (a2 + b2),   X^T Y1 (a1 - b1) = -Y2 (a2 - b2),
//   X_mn = int_opening e1_m e2_n dx,
// with a the waves running towards the junction and b those leaving it.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "solver/linalg/dense_lu.h"

namespace sie::test {

using cplx = std::complex<double>;

// A dense complex matrix, column-major.
struct Matrix {
    int rows = 0, cols = 0;
    std::vector<cplx> v;
    Matrix(int r, int c) : rows(r), cols(c), v(static_cast<std::size_t>(r) * c, cplx(0.0, 0.0)) {}
    cplx& operator()(int i, int j) { return v[i + static_cast<std::size_t>(j) * rows]; }
    cplx operator()(int i, int j) const { return v[i + static_cast<std::size_t>(j) * rows]; }
    static Matrix identity(int n) {
        Matrix m(n, n);
        for (int i = 0; i < n; ++i) m(i, i) = 1.0;
        return m;
    }
};

inline Matrix operator*(const Matrix& a, const Matrix& b) {
    Matrix c(a.rows, b.cols);
    for (int j = 0; j < b.cols; ++j)
        for (int l = 0; l < a.cols; ++l) {
            const cplx blj = b(l, j);
            for (int i = 0; i < a.rows; ++i) c(i, j) += a(i, l) * blj;
        }
    return c;
}
inline Matrix operator+(Matrix a, const Matrix& b) {
    for (std::size_t i = 0; i < a.v.size(); ++i) a.v[i] += b.v[i];
    return a;
}
inline Matrix operator-(Matrix a, const Matrix& b) {
    for (std::size_t i = 0; i < a.v.size(); ++i) a.v[i] -= b.v[i];
    return a;
}
// a^{-1} b.
inline Matrix solve(const Matrix& a, Matrix b) {
    const solver::LuFactors lu(a.rows, a.v);
    lu.solve(b.v, b.cols);
    return b;
}

// Generalised scattering matrix of a two-sided junction: n1 modes on side
// 1, n2 on side 2, amplitudes not normalised (b = S a).
struct Gsm {
    Matrix s11, s12, s21, s22;
};

// beta = sqrt(k^2 - kc^2), -j sqrt(kc^2 - k^2) below cut-off.
inline cplx te_beta(double k, double kc) {
    const double d = k * k - kc * kc;
    return d >= 0.0 ? cplx(std::sqrt(d), 0.0) : cplx(0.0, -std::sqrt(-d));
}

// TE_m0 modes m = 1..count of a guide of width w at wavenumber k.
inline std::vector<cplx> te_admittances(double w, int count, double k) {
    std::vector<cplx> y(count);
    for (int m = 1; m <= count; ++m) y[m - 1] = te_beta(k, m * std::numbers::pi / w) / k;
    return y;
}

// int_{x0}^{x0 + w} sqrt(2/a) sin(m pi x / a) sqrt(2/w) sin(n pi (x - x0) / w) dx, in closed form.
inline double te_overlap(double a, int m, double w, double x0, int n) {
    const double p = m * std::numbers::pi / a, q = n * std::numbers::pi / w;
    // sin(p x) sin(q (x - x0)) = [cos((p - q) x + q x0) - cos((p + q) x - q x0)] / 2
    auto integral_of_cos = [&](double s, double phase) {
        if (std::abs(s) < 1e-12 * (p + q)) return w * std::cos(s * x0 + phase);
        return (std::sin(s * (x0 + w) + phase) - std::sin(s * x0 + phase)) / s;
    };
    const double value = 0.5 * (integral_of_cos(p - q, q * x0) - integral_of_cos(p + q, -q * x0));
    return std::sqrt(2.0 / a) * std::sqrt(2.0 / w) * value;
}

// Junction of the wide guide [0, a] (side 1, n1 modes) with the narrow
// guide [x0, x0 + w] (side 2, n2 modes).
inline Gsm junction(double a, double w, double x0, int n1, int n2, double k) {
    const std::vector<cplx> y1 = te_admittances(a, n1, k), y2 = te_admittances(w, n2, k);
    const int n = n1 + n2;
    Matrix m(n, n), p(n, n);
    for (int i = 0; i < n1; ++i) {
        m(i, i) = 1.0;
        p(i, i) = -1.0;
    }
    for (int i = 0; i < n1; ++i)
        for (int j = 0; j < n2; ++j) {
            const double x = te_overlap(a, i + 1, w, x0, j + 1);
            m(i, n1 + j) = -x;                  // b1 - X b2
            p(i, n1 + j) = x;                   //  = X a2 - a1
            m(n1 + j, i) = -x * y1[i];          // -X^T Y1 b1 - Y2 b2
            p(n1 + j, i) = -x * y1[i];          //  = -X^T Y1 a1 - Y2 a2
        }
    for (int j = 0; j < n2; ++j) {
        m(n1 + j, n1 + j) = -y2[j];
        p(n1 + j, n1 + j) = -y2[j];
    }
    const Matrix s = solve(m, p);
    Gsm g{Matrix(n1, n1), Matrix(n1, n2), Matrix(n2, n1), Matrix(n2, n2)};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            if (i < n1 && j < n1) g.s11(i, j) = s(i, j);
            else if (i < n1) g.s12(i, j - n1) = s(i, j);
            else if (j < n1) g.s21(i - n1, j) = s(i, j);
            else g.s22(i - n1, j - n1) = s(i, j);
        }
    return g;
}

// A length of guide: each mode delayed by e^{-j beta l}.
inline Gsm line(double w, int count, double length, double k) {
    Gsm g{Matrix(count, count), Matrix(count, count), Matrix(count, count), Matrix(count, count)};
    for (int m = 1; m <= count; ++m) {
        const cplx d = std::exp(cplx(0.0, -1.0) * te_beta(k, m * std::numbers::pi / w) * length);
        g.s12(m - 1, m - 1) = g.s21(m - 1, m - 1) = d;
    }
    return g;
}

inline Gsm flipped(const Gsm& g) { return {g.s22, g.s21, g.s12, g.s11}; }

// Side 2 of `a` joined to side 1 of `b` (Redheffer star product).
inline Gsm cascade(const Gsm& a, const Gsm& b) {
    const int n = a.s22.rows;
    const Matrix i = Matrix::identity(n);
    const Matrix left = solve(i - b.s11 * a.s22, b.s11 * a.s21);   // (I - B11 A22)^-1 B11 A21
    const Matrix right = solve(i - a.s22 * b.s11, a.s21);          // (I - A22 B11)^-1 A21
    const Matrix mid = solve(i - b.s11 * a.s22, b.s12);            // (I - B11 A22)^-1 B12
    const Matrix back = solve(i - a.s22 * b.s11, a.s22 * b.s12);   // (I - A22 B11)^-1 A22 B12
    return {a.s11 + a.s12 * left, a.s12 * mid, b.s21 * right, b.s22 + b.s21 * back};
}

// TE10 scattering parameters normalised to power, reference planes at the
// discontinuity's faces.
struct Te10TwoPort {
    cplx s11, s21, s22;
};

// Symmetric inductive iris: window w centred in the guide a, thickness t;
// `modes` TE_m0 modes in the guide, proportionally fewer in the window.
inline Te10TwoPort iris_mode_matching(double a, double w, double t, double k, int modes) {
    const int nw = std::max(1, static_cast<int>(std::lround(modes * w / a)));
    const Gsm j = junction(a, w, 0.5 * (a - w), modes, nw, k);
    const Gsm total = cascade(cascade(j, line(w, nw, t, k)), flipped(j));
    return {total.s11(0, 0), total.s21(0, 0), total.s22(0, 0)};
}

// Symmetric H-plane step from a (port 1) to a centred a2 (port 2).
inline Te10TwoPort step_mode_matching(double a, double a2, double k, int modes) {
    const int n2 = std::max(1, static_cast<int>(std::lround(modes * a2 / a)));
    const Gsm j = junction(a, a2, 0.5 * (a - a2), modes, n2, k);
    const cplx y1 = te_admittances(a, 1, k)[0], y2 = te_admittances(a2, 1, k)[0];
    return {j.s11(0, 0), j.s21(0, 0) * std::sqrt(y2 / y1), j.s22(0, 0)};
}

}  // namespace sie::test
