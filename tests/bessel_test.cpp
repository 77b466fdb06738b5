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

#include "bessel_sweep.h"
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

using sie::test::bessel::Reference;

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

void print(const char* what, const sie::test::bessel::Worst& w) {
    std::printf("%-38s %.3e  (order %d, x = %.17g, n = %d)\n", what, w.error, w.order, w.x, w.n);
}

TEST(Bessel, AgreesWithTheStandardLibraryOverAllOrdersAndArguments) {
    // Arguments from 1e-30 to 1e3, densely around the switch at x = 4, and
    // for every argument the orders n on both sides of the forward/backward
    // threshold trunc(0.9 x) as well as a spread up to 251. The validation
    // program bessel_accuracy prints the same figures over a denser sweep.
    std::vector<double> xs = {1e-30, 1e-24, 1e-18, 1e-12, 1e-8, 1e-5, 1e-3, 0.01, 0.1, 1000.0};
    for (double x = 0.2; x < 12.0; x += 0.05) xs.push_back(x);
    for (double x = 3.99; x < 4.01; x += 0.001) xs.push_back(x);
    for (double x : {4.0, std::nextafter(4.0, 0.0), std::nextafter(4.0, 5.0)}) xs.push_back(x);
    for (double x = 12.0; x < 1000.0; x *= 1.03) xs.push_back(x);

    // J and J' absolutely; where k < x (oscillation) every function
    // relative to its modulus sqrt(J^2 + Y^2); where k >= x (no zeros,
    // J decays and Y grows) relative to the value itself.
    sie::test::bessel::Figures fig;
    sie::test::bessel::sweep(xs, {0, 1, 2, 3, 5, 10, 20, 50, 100, 250, 251}, fig);
    EXPECT_EQ(fig.faults, 0);
    for (const std::string& m : fig.fault_messages) ADD_FAILURE() << m;

    const char* const* names = sie::test::bessel::kNames;
    print("J absolute", fig.absolute[0]);
    print("J' absolute", fig.absolute[1]);
    for (int f = 0; f < 4; ++f) {
        print((std::string(names[f]) + " relative to modulus (k < x)").c_str(), fig.modulus[f]);
        print((std::string(names[f]) + " relative (k >= x, |value| > 1e-190)").c_str(), fig.value[f]);
    }
    print("J, J' relative (1e-290 < |value| < 1e-190)", fig.tiny);
    EXPECT_LT(fig.absolute[0].error, 1e-8);
    EXPECT_LT(fig.absolute[1].error, 1e-8);
    for (int f = 0; f < 4; ++f) {
        EXPECT_LT(fig.modulus[f].error, 3e-8) << names[f];
        EXPECT_LT(fig.value[f].error, 3e-8) << names[f];
    }
    // Orders next to the highest computed one carry the start of Miller's
    // recurrence: values of order 1e-200 with a few correct digits.
    EXPECT_LT(fig.tiny.error, 1e-3);
}

}  // namespace
