// Bessel functions J_k, J_k', Y_k, Y_k' of integer order against the
// standard library's std::cyl_bessel_j and std::cyl_neumann, with the
// derivatives taken from J_k' = (J_{k-1} - J_{k+1}) / 2 (J_0' = -J_1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "modes/bessel.h"

namespace {

using sie::BESSEL_JY_ORDERS;
using sie::BESSEL_SCRATCH;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A scratch whose every entry is NaN, so that entries a call leaves alone
// are recognisable.
BESSEL_SCRATCH poisoned_scratch() {
    BESSEL_SCRATCH s;
    for (int k = 0; k < sie::kBesselScratchLength; ++k) s.bj[k] = s.dj[k] = s.by[k] = s.dy[k] = kNaN;
    return s;
}

// The standard library's values at x for orders 0..252, and the
// derivatives from the neighbouring orders.
struct Reference {
    std::vector<double> j, y;
    explicit Reference(double x) : j(253), y(253) {
        for (int k = 0; k < 253; ++k) {
            j[k] = std::cyl_bessel_j(k, x);
            y[k] = std::cyl_neumann(k, x);
        }
    }
    double dj(int k) const { return k == 0 ? -j[1] : 0.5 * (j[k - 1] - j[k + 1]); }
    double dy(int k) const { return k == 0 ? -y[1] : 0.5 * (y[k - 1] - y[k + 1]); }
};

TEST(Bessel, ZeroArgumentGivesTheLimits) {
    for (double x : {0.0, -2.5, std::nextafter(1e-100, 0.0)}) {
        BESSEL_SCRATCH s = poisoned_scratch();
        std::int32_t nm = -7;
        BESSEL_JY_ORDERS(3, x, nm, s);
        EXPECT_EQ(nm, 3);
        const double bj[] = {1, 0, 0, 0}, dj[] = {0, 0.5, 0, 0};
        for (int k = 0; k <= 3; ++k) {
            EXPECT_EQ(s.bj[k], bj[k]) << k;
            EXPECT_EQ(s.dj[k], dj[k]) << k;
            EXPECT_EQ(s.by[k], -1e300) << k;
            EXPECT_EQ(s.dy[k], 1e300) << k;
        }
        EXPECT_TRUE(std::isnan(s.bj[4]));
    }
    // Order 0 still writes J_0 = 1 and J_1' = 0.5.
    BESSEL_SCRATCH s = poisoned_scratch();
    std::int32_t nm = -7;
    BESSEL_JY_ORDERS(0, 0.0, nm, s);
    EXPECT_EQ(nm, 0);
    EXPECT_EQ(s.bj[0], 1.0);
    EXPECT_EQ(s.dj[1], 0.5);
}

TEST(Bessel, OrderZeroAlsoWritesOrderOne) {
    BESSEL_SCRATCH s = poisoned_scratch();
    std::int32_t nm = -7;
    BESSEL_JY_ORDERS(0, 1.0, nm, s);
    EXPECT_EQ(nm, 0);
    const Reference ref(1.0);
    for (int k = 0; k <= 1; ++k) {
        EXPECT_NEAR(s.bj[k], ref.j[k], 1e-8) << k;
        EXPECT_NEAR(s.dj[k], ref.dj(k), 1e-8) << k;
        EXPECT_NEAR(s.by[k], ref.y[k], 1e-8) << k;
        EXPECT_NEAR(s.dy[k], ref.dy(k), 1e-8) << k;
    }
    EXPECT_TRUE(std::isnan(s.bj[2]) && std::isnan(s.dj[2]) && std::isnan(s.by[2]) && std::isnan(s.dy[2]));
}

TEST(Bessel, PolynomialAndAsymptoticFormsMeetAtFour) {
    // x = 4 belongs to the polynomials, the next double above to the
    // asymptotic form; both are within the approximations' accuracy.
    for (double x : {std::nextafter(4.0, 0.0), 4.0, std::nextafter(4.0, 5.0)}) {
        BESSEL_SCRATCH s;
        std::int32_t nm = 0;
        BESSEL_JY_ORDERS(1, x, nm, s);
        const Reference ref(x);
        EXPECT_NEAR(s.bj[0], ref.j[0], 1e-8) << x;
        EXPECT_NEAR(s.bj[1], ref.j[1], 1e-8) << x;
        EXPECT_NEAR(s.by[0], ref.y[0], 2e-8) << x;
        EXPECT_NEAR(s.by[1], ref.y[1], 2e-8) << x;
    }
    BESSEL_SCRATCH below, above;
    std::int32_t nm = 0;
    BESSEL_JY_ORDERS(0, 4.0, nm, below);
    BESSEL_JY_ORDERS(0, std::nextafter(4.0, 5.0), nm, above);
    EXPECT_NE(below.bj[0], above.bj[0]);  // two different formulas
    EXPECT_NEAR(below.bj[0], above.bj[0], 3e-8);
    EXPECT_NEAR(below.by[0], above.by[0], 3e-8);
}

TEST(Bessel, ForwardRecurrenceJustBelowTheThreshold) {
    // x = 30: trunc(0.9 x) is 26 (0.9 is taken in single precision), so
    // n = 25 recurs forwards from J_0 and J_1, n = 26 backwards.
    const double x = 30.0;
    BESSEL_SCRATCH fwd;
    std::int32_t nm = 0;
    BESSEL_JY_ORDERS(25, x, nm, fwd);
    EXPECT_EQ(nm, 25);
    double previous = fwd.bj[0], current = fwd.bj[1];
    for (int k = 2; k <= 25; ++k) {
        const double next = 2.0 * (k - 1.0) / x * current - previous;
        EXPECT_EQ(fwd.bj[k], next) << k;
        previous = current;
        current = next;
    }
    BESSEL_SCRATCH bwd;
    BESSEL_JY_ORDERS(26, x, nm, bwd);
    EXPECT_EQ(nm, 26);
    const Reference ref(x);
    bool differs = false;
    for (int k = 0; k <= 26; ++k) {
        EXPECT_NEAR(bwd.bj[k], ref.j[k], 1e-8) << k;
        if (k <= 25 && bwd.bj[k] != fwd.bj[k]) differs = true;
    }
    EXPECT_TRUE(differs);  // the backward recurrence really ran
}

TEST(Bessel, SmallArgumentUsesTheBackwardRecurrence) {
    BESSEL_SCRATCH s;
    std::int32_t nm = 0;
    BESSEL_JY_ORDERS(5, 1.0, nm, s);
    EXPECT_EQ(nm, 5);
    const Reference ref(1.0);
    for (int k = 0; k <= 5; ++k) {
        EXPECT_NEAR(s.bj[k] / ref.j[k], 1.0, 2e-8) << k;
        EXPECT_NEAR(s.dj[k] / ref.dj(k), 1.0, 2e-8) << k;
        EXPECT_NEAR(s.by[k] / ref.y[k], 1.0, 2e-8) << k;
        EXPECT_NEAR(s.dy[k] / ref.dy(k), 1.0, 2e-8) << k;
    }
}

TEST(Bessel, TinyArgumentStopsBelowTheRequestedOrder) {
    // For x = 1e-30 |J_k| falls below 1e-200 from order 7 on: nm < n, the
    // orders above nm are cleared and those above n left alone.
    BESSEL_SCRATCH s = poisoned_scratch();
    std::int32_t nm = -7;
    BESSEL_JY_ORDERS(20, 1e-30, nm, s);
    EXPECT_GE(nm, 2);
    EXPECT_LT(nm, 20);
    const Reference ref(1e-30);
    for (int k = 0; k <= nm; ++k) EXPECT_NEAR(s.bj[k] / ref.j[k], 1.0, 1e-6) << k;
    for (int k = nm + 1; k <= 20; ++k) {
        EXPECT_EQ(s.bj[k], 0.0) << k;
        EXPECT_EQ(s.dj[k], 0.0) << k;
        EXPECT_EQ(s.by[k], 0.0) << k;
        EXPECT_EQ(s.dy[k], 0.0) << k;
    }
    EXPECT_TRUE(std::isnan(s.bj[21]));
}

TEST(Bessel, NoOverflowForTinyArgumentsAtLowOrders) {
    // Near the axis of a circular port (x = k_c rho tiny, order m + 1 small)
    // the backward recurrence starts ten orders above n, each order a
    // factor of about 2/x: the values must still come out finite and right.
    for (double x : {1e-99, 1e-60, 1e-30, 1e-20}) {
        for (int n = 2; n <= 12; ++n) {
            BESSEL_SCRATCH s;
            std::int32_t nm = 0;
            BESSEL_JY_ORDERS(n, x, nm, s);
            EXPECT_NEAR(s.bj[0], 1.0, 1e-15) << x << " " << n;
            for (int k = 1; k <= nm; ++k) {
                // J_k(x) = (x/2)^k / k! to the first order in x.
                const double leading = std::exp(k * std::log(0.5 * x) - std::lgamma(k + 1.0));
                ASSERT_TRUE(std::isfinite(s.bj[k])) << x << " " << n << " " << k;
                if (leading > 1e-290) {
                    EXPECT_NEAR(s.bj[k] / leading, 1.0, 1e-7) << x << " " << n << " " << k;
                }
            }
        }
    }
}

// Largest error found by the sweep below, with where it occurs.
struct Worst {
    double error = 0.0;
    int order = -1;
    double x = 0.0;
    int n = 0;
    void update(double e, int k, double at, int highest) {
        if (!(e <= error)) *this = {e, k, at, highest};
    }
    void print(const char* what) const {
        std::printf("%-38s %.3e  (order %d, x = %.17g, n = %d)\n", what, error, order, x, n);
    }
};

TEST(Bessel, AgreesWithTheStandardLibraryOverAllOrdersAndArguments) {
    // Arguments from 1e-30 to 1e3, densely around the switch at x = 4, and
    // for every argument the orders n on both sides of the forward/backward
    // threshold trunc(0.9 x) as well as a spread up to 251.
    std::vector<double> xs = {1e-30, 1e-24, 1e-18, 1e-12, 1e-8, 1e-5, 1e-3, 0.01, 0.1, 1000.0};
    for (double x = 0.2; x < 12.0; x += 0.05) xs.push_back(x);
    for (double x = 3.99; x < 4.01; x += 0.001) xs.push_back(x);
    for (double x : {4.0, std::nextafter(4.0, 0.0), std::nextafter(4.0, 5.0)}) xs.push_back(x);
    for (double x = 12.0; x < 1000.0; x *= 1.03) xs.push_back(x);

    // J and J' absolutely; where k < x (oscillation) every function
    // relative to its modulus sqrt(J^2 + Y^2); where k >= x (no zeros,
    // J decays and Y grows) relative to the value itself.
    Worst abs_j, abs_dj, osc[4], mono[4], mono_tiny;
    const char* names[4] = {"J", "J'", "Y", "Y'"};
    for (double x : xs) {
        const Reference ref(x);
        const int threshold = static_cast<int>(0.8999999761581421 * x);
        std::vector<int> ns = {0, 1, 2, 3, 5, 10, 20, 50, 100, 250, 251};
        for (int n : {threshold - 1, threshold})
            if (n >= 2 && n <= 251) ns.push_back(n);
        for (int n : ns) {
            BESSEL_SCRATCH s;
            std::int32_t nm = -1;
            BESSEL_JY_ORDERS(n, x, nm, s);
            ASSERT_GE(nm, std::min(n, 1));
            ASSERT_LE(nm, n);
            for (int k = nm + 1; k <= n; ++k) EXPECT_LT(std::fabs(ref.j[k]), 1e-190) << x << " " << k;
            for (int k = 0; k <= nm; ++k) {
                const double truth[4] = {ref.j[k], ref.dj(k), ref.y[k], ref.dy(k)};
                const double value[4] = {s.bj[k], s.dj[k], s.by[k], s.dy[k]};
                const double modulus[2] = {std::hypot(truth[0], truth[2]), std::hypot(truth[1], truth[3])};
                for (int f = 0; f < 4; ++f) {
                    // Y beyond the double range (the standard library gives
                    // NaN or infinity there) is not compared.
                    if (!std::isfinite(truth[f]) || std::fabs(truth[f]) > 1e290) continue;
                    ASSERT_TRUE(std::isfinite(value[f])) << names[f] << " " << k << " " << x << " " << n;
                    const double e = std::fabs(value[f] - truth[f]);
                    if (f == 0) abs_j.update(e, k, x, n);
                    if (f == 1) abs_dj.update(e, k, x, n);
                    if (k < x) {
                        if (std::isfinite(modulus[f % 2])) osc[f].update(e / modulus[f % 2], k, x, n);
                    } else if (std::fabs(truth[f]) >= 1e-190) {
                        mono[f].update(e / std::fabs(truth[f]), k, x, n);
                    } else if (std::fabs(truth[f]) >= 1e-290) {
                        mono_tiny.update(e / std::fabs(truth[f]), k, x, n);
                    }
                }
            }
        }
    }
    abs_j.print("J absolute");
    abs_dj.print("J' absolute");
    for (int f = 0; f < 4; ++f) {
        osc[f].print((std::string(names[f]) + " relative to modulus (k < x)").c_str());
        mono[f].print((std::string(names[f]) + " relative (k >= x, |value| > 1e-190)").c_str());
    }
    mono_tiny.print("J, J' relative (1e-290 < |value| < 1e-190)");
    EXPECT_LT(abs_j.error, 1e-8);
    EXPECT_LT(abs_dj.error, 1e-8);
    for (int f = 0; f < 4; ++f) {
        EXPECT_LT(osc[f].error, 3e-8) << names[f];
        EXPECT_LT(mono[f].error, 3e-8) << names[f];
    }
    // Orders next to the highest computed one carry the start of Miller's
    // recurrence: values of order 1e-200 with a few correct digits.
    EXPECT_LT(mono_tiny.error, 1e-3);
}

}  // namespace
