#include "solver/scatter/mie.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>

namespace sie::solver {
namespace {

using cplx = std::complex<double>;

// Riccati-Bessel functions psi_n(z) = z j_n(z), xi_n(z) = z h_n^(1)(z)
// = z (j_n(z) + i y_n(z)), and their derivatives by
//   psi_n'(z) = psi_{n-1}(z) - n psi_n(z) / z   (likewise xi_n').
struct Riccati {
    std::vector<double> psi, dpsi;
    std::vector<cplx> xi, dxi;
};

Riccati riccati(double z, int terms) {
    Riccati r;
    r.psi.resize(terms + 1);
    r.xi.resize(terms + 1);
    for (int n = 0; n <= terms; ++n) {
        const double j = std::sph_bessel(n, z), y = std::sph_neumann(n, z);
        r.psi[n] = z * j;
        r.xi[n] = cplx(z * j, z * y);
    }
    r.dpsi.assign(terms + 1, 0.0);
    r.dxi.assign(terms + 1, 0.0);
    for (int n = 1; n <= terms; ++n) {
        r.dpsi[n] = r.psi[n - 1] - n * r.psi[n] / z;
        r.dxi[n] = r.xi[n - 1] - static_cast<double>(n) * r.xi[n] / z;
    }
    return r;
}

int term_count(double x) { return static_cast<int>(std::ceil(x + 4.0 * std::cbrt(x) + 2.0)); }

}  // namespace

// PEC sphere (Bohren & Huffman 4.56/4.57 with m -> infinity):
//   a_n = psi_n'(x) / xi_n'(x),   b_n = psi_n(x) / xi_n(x).
// Dielectric sphere, with m = sqrt(eps_r mu_r) and mt = m / mu_r
// = sqrt(eps_r / mu_r) (the inverse relative wave impedance), from the
// continuity of the tangential fields at r = a:
//   a_n = [mt psi_n(mx) psi_n'(x) - psi_n(x) psi_n'(mx)]
//       / [mt psi_n(mx) xi_n'(x)  - xi_n(x)  psi_n'(mx)],
//   b_n = [psi_n(mx) psi_n'(x) - mt psi_n(x) psi_n'(mx)]
//       / [psi_n(mx) xi_n'(x)  - mt xi_n(x)  psi_n'(mx)].
// For mu_r = 1 these are Bohren & Huffman (4.56), (4.57); exchanging eps_r
// and mu_r exchanges a_n and b_n (duality).
MieCoefficients mie_coefficients(const MieSphere& s) {
    const double x = s.ka;
    if (!(x > 0.0)) throw std::invalid_argument("the size parameter ka must be positive");
    MieCoefficients c;
    if (s.pec) {
        const int terms = term_count(x);
        const Riccati out = riccati(x, terms);
        for (int n = 1; n <= terms; ++n) {
            c.a.push_back(out.dpsi[n] / out.dxi[n]);
            c.b.push_back(out.psi[n] / out.xi[n]);
        }
        return c;
    }
    if (!(s.eps_r > 0.0) || !(s.mu_r > 0.0)) throw std::invalid_argument("eps_r and mu_r must be positive");
    const double m = std::sqrt(s.eps_r * s.mu_r), mt = std::sqrt(s.eps_r / s.mu_r);
    const int terms = std::max(term_count(x), term_count(m * x));
    Riccati out, in;
    try {
        out = riccati(x, terms);
        in = riccati(m * x, terms);
    } catch (const std::exception&) {  // the standard library's Bessel functions give up
        char msg[240];
        std::snprintf(msg, sizeof msg,
                      "the Mie series of this sphere needs Bessel functions of order up to %d at m ka = %.4g "
                      "(m = sqrt(eps_r mu_r) = %.4g), beyond their range; expected a smaller --eps-r, --mu-r or ka",
                      terms, m * x, m);
        throw std::invalid_argument(msg);
    }
    for (int n = 1; n <= terms; ++n) {
        c.a.push_back((mt * in.psi[n] * out.dpsi[n] - out.psi[n] * in.dpsi[n]) /
                      (mt * in.psi[n] * out.dxi[n] - out.xi[n] * in.dpsi[n]));
        c.b.push_back((in.psi[n] * out.dpsi[n] - mt * out.psi[n] * in.dpsi[n]) /
                      (in.psi[n] * out.dxi[n] - mt * out.xi[n] * in.dpsi[n]));
    }
    return c;
}

// Angular functions by upward recurrence (Bohren & Huffman 4.47), mu = cos theta:
//   pi_0 = 0, pi_1 = 1, pi_n = (2n-1)/(n-1) mu pi_{n-1} - n/(n-1) pi_{n-2},
//   tau_n = n mu pi_n - (n+1) pi_{n-1}.
MieAmplitudes mie_amplitudes(const MieCoefficients& c, double theta) {
    const double mu = std::cos(theta);
    double pi_prev = 0.0, pi_n = 1.0;
    MieAmplitudes s{0.0, 0.0};
    for (std::size_t i = 0; i < c.a.size(); ++i) {
        const double n = static_cast<double>(i + 1);
        if (i > 0) {
            const double next = (2.0 * n - 1.0) / (n - 1.0) * mu * pi_n - n / (n - 1.0) * pi_prev;
            pi_prev = pi_n;
            pi_n = next;
        }
        const double tau_n = n * mu * pi_n - (n + 1.0) * pi_prev;
        const double e = (2.0 * n + 1.0) / (n * (n + 1.0));
        s.s1 += e * (c.a[i] * pi_n + c.b[i] * tau_n);
        s.s2 += e * (c.a[i] * tau_n + c.b[i] * pi_n);
    }
    return s;
}

MieRcs mie_rcs(const MieSphere& s, const MieCoefficients& c, double theta) {
    const MieAmplitudes amp = mie_amplitudes(c, theta);
    const double k = s.ka / s.radius;
    const double scale = 4.0 * std::numbers::pi / (k * k);
    return {scale * std::norm(amp.s2), scale * std::norm(amp.s1)};
}

MieEfficiencies mie_efficiencies(const MieSphere& s, const MieCoefficients& c) {
    const double x = s.ka;
    double ext = 0.0, sca = 0.0;
    cplx back = 0.0;
    for (std::size_t i = 0; i < c.a.size(); ++i) {
        const double n = static_cast<double>(i + 1);
        ext += (2.0 * n + 1.0) * (c.a[i] + c.b[i]).real();
        sca += (2.0 * n + 1.0) * (std::norm(c.a[i]) + std::norm(c.b[i]));
        back += (2.0 * n + 1.0) * ((i + 1) % 2 == 0 ? 1.0 : -1.0) * (c.a[i] - c.b[i]);
    }
    return {2.0 / (x * x) * ext, 2.0 / (x * x) * sca, std::norm(back) / (x * x)};
}

}  // namespace sie::solver
