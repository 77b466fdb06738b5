// The Mie series against its known limits and conservation laws.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "host/quadrature.h"
#include "solver/scatter/mie.h"

namespace {

using namespace sie::solver;
constexpr double kPi = std::numbers::pi;

MieSphere pec(double ka, double radius = 1.0) { return {radius, ka, true, 1.0, 1.0}; }
MieSphere dielectric(double ka, double eps_r, double mu_r = 1.0) { return {1.0, ka, false, eps_r, mu_r}; }

// Rayleigh limit: a small PEC sphere backscatters sigma = 9 pi a^2 (ka)^4
// (electric and magnetic dipole in phase), a small dielectric one
// sigma = 4 pi a^2 (ka)^4 |(eps - 1)/(eps + 2)|^2.
TEST(Mie, RayleighLimitOfBackscatter) {
    for (double ka : {0.01, 0.02}) {
        const MieSphere s = pec(ka, 0.5);
        const double sigma = mie_rcs(s, mie_coefficients(s), kPi).e_plane;
        const double a2 = 0.25;
        EXPECT_NEAR(sigma / (9.0 * kPi * a2 * std::pow(ka, 4)), 1.0, 2.0 * ka * ka) << "ka " << ka;
    }
    const double eps = 4.0, ka = 0.01;
    const MieSphere s = dielectric(ka, eps);
    const double clausius = (eps - 1.0) / (eps + 2.0);
    const double expected = 4.0 * kPi * std::pow(ka, 4) * clausius * clausius;
    EXPECT_NEAR(mie_rcs(s, mie_coefficients(s), kPi).h_plane / expected, 1.0, 1e-3);
}

// Optical limit: the backscatter of a large PEC sphere tends to the
// geometric-optics value pi a^2; the creeping-wave ripple around it decays
// as ka grows.
TEST(Mie, OpticalLimitOfBackscatter) {
    double previous_ripple = 1.0;
    for (double ka : {20.0, 60.0, 180.0}) {
        double lo = 1e9, hi = 0.0;
        for (int i = 0; i < 8; ++i) {
            const MieSphere s = pec(ka + 0.4 * i);
            const double q = mie_efficiencies(s, mie_coefficients(s)).backscatter;
            lo = std::min(lo, q), hi = std::max(hi, q);
        }
        EXPECT_NEAR(0.5 * (lo + hi), 1.0, 0.05) << "ka " << ka;
        EXPECT_LT(hi - lo, previous_ripple) << "ka " << ka;
        previous_ripple = hi - lo;
    }
    EXPECT_LT(previous_ripple, 0.05);
}

// A lossless sphere absorbs nothing: extinction equals scattering.
TEST(Mie, ExtinctionEqualsScatteringForLosslessSpheres) {
    const MieSphere cases[] = {pec(0.3), pec(2.0), pec(7.5), dielectric(1.0, 4.0), dielectric(3.0, 2.25),
                               dielectric(2.0, 1.5, 3.0)};
    for (const auto& s : cases) {
        const MieEfficiencies q = mie_efficiencies(s, mie_coefficients(s));
        EXPECT_NEAR(q.extinction, q.scattering, 1e-10 * q.scattering) << "ka " << s.ka << " eps " << s.eps_r;
    }
}

// The scattering efficiency from the coefficients equals the integral of
// the bistatic amplitudes over all directions,
//   Q_sca = 1/x^2 int_0^pi (|S1|^2 + |S2|^2) sin theta d theta,
// which checks the angular functions against the coefficient sums.
TEST(Mie, AmplitudesIntegrateToTheScatteringEfficiency) {
    const auto rule = sie::host::gauss_legendre_segment(60);
    for (const MieSphere& s : {pec(2.0), dielectric(1.0, 4.0), dielectric(2.5, 2.0, 1.5)}) {
        const MieCoefficients c = mie_coefficients(s);
        double integral = 0.0;
        for (int i = 0; i < rule.count(); ++i) {
            const double mu = 2.0 * rule.u2[i] - 1.0;  // cos theta on [-1, 1]
            const MieAmplitudes a = mie_amplitudes(c, std::acos(mu));
            integral += 2.0 * rule.weight[i] * (std::norm(a.s1) + std::norm(a.s2));
        }
        EXPECT_NEAR(integral / (s.ka * s.ka), mie_efficiencies(s, c).scattering, 1e-9);
    }
}

// Backscatter from the amplitudes equals the closed sum of the
// coefficients; and at theta = 0 and 180 deg the two planes agree.
TEST(Mie, BackscatterFromAmplitudesMatchesCoefficientSum) {
    for (const MieSphere& s : {pec(2.0, 1.5), dielectric(1.0, 4.0)}) {
        const MieCoefficients c = mie_coefficients(s);
        const MieRcs back = mie_rcs(s, c, kPi), forward = mie_rcs(s, c, 0.0);
        const double area = kPi * s.radius * s.radius;
        EXPECT_NEAR(back.e_plane / area, mie_efficiencies(s, c).backscatter, 1e-10);
        EXPECT_NEAR(back.e_plane, back.h_plane, 1e-10 * back.e_plane);
        EXPECT_NEAR(forward.e_plane, forward.h_plane, 1e-10 * forward.e_plane);
    }
}

// Duality: exchanging eps_r and mu_r exchanges a_n and b_n, and with them
// the E-plane and H-plane patterns.
TEST(Mie, ExchangingPermittivityAndPermeabilityExchangesThePlanes) {
    const MieSphere s = dielectric(1.3, 4.0, 1.0), t = dielectric(1.3, 1.0, 4.0);
    const MieCoefficients cs = mie_coefficients(s), ct = mie_coefficients(t);
    for (double theta : {0.3, 1.2, 2.5}) {
        const MieRcs a = mie_rcs(s, cs, theta), b = mie_rcs(t, ct, theta);
        EXPECT_NEAR(a.e_plane, b.h_plane, 1e-12 * a.e_plane);
        EXPECT_NEAR(a.h_plane, b.e_plane, 1e-12 * a.h_plane);
    }
}

}  // namespace
