#include "modes/bessel.h"

#include <cmath>
#include <cstdint>

#include "core/constants.h"

namespace sie {
namespace {

// Polynomial in s, coefficients from the highest power down (Horner form).
template <int N>
double horner(const double (&c)[N], double s) {
    double p = c[0];
    for (int i = 1; i < N; ++i) p = p * s + c[i];
    return p;
}

// Coefficients of Zhang & Jin's JY01B, highest power first. For x <= 4, in
// s = (x/4)^2:
//   J_0 = P_J0(s),  J_1 = (x/4) P_J1(s),
//   Y_0 = P_Y0(s) + (2/pi) ln(x/2) J_0,  Y_1 = P_Y1(s)/x + (2/pi) ln(x/2) J_1.
// The coefficient 1.0766115188598633 of P_Y0 is the single-precision value
// the published routine carries; it is kept so that results agree with it.
constexpr double kJ0[] = {-0.0005014415, 0.0076771853, -0.0709253492, 0.4443584263,
                          -1.7777560599, 3.9999973021, -3.9999998721, 1.0};
constexpr double kJ1[] = {-0.0001289769, 0.0022069155, -0.0236616773, 0.1777582922,
                          -0.8888839649, 2.6666660544, -3.999999971,  1.9999999998};
constexpr double kY0[] = {-5.67433e-05,  0.000859977,   -0.0094855882,      0.0772975809, -0.4261737419,
                          1.4216421221,  -2.3498519931, 1.0766115188598633, 0.3674669052};
constexpr double kY1[] = {0.0006535773,  -0.0108175626, 0.107657606,  -0.7268945577, 3.1261399273,
                          -7.3980241381, 6.8529236342,  0.3932562018, -0.6366197726};
// For x > 4, in t = 4/x, s = t^2: amplitude and phase corrections of the
// asymptotic forms
//   J_n = sqrt(2/(pi x)) (p_n cos theta_n - q_n sin theta_n),
//   Y_n = sqrt(2/(pi x)) (p_n sin theta_n + q_n cos theta_n),
//   theta_0 = x - pi/4, theta_1 = x - 3pi/4, p_n = P_pn(s), q_n = t P_qn(s).
constexpr double kP0[] = {-9.285e-06, 4.3506e-05, -0.000122226, 0.000434725, -0.004394275, 0.999999997};
constexpr double kQ0[] = {8.099e-06, -3.5614e-05, 8.5844e-05, -0.000218024, 0.001144106, -0.031249995};
constexpr double kP1[] = {1.0632e-05, -5.0363e-05, 0.000145575, -0.000559487, 0.007323931, 1.000000004};
constexpr double kQ1[] = {-9.173e-06, 4.0658e-05, -9.9941e-05, 0.000266891, -0.001601836, 0.093749994};

constexpr double kTwoOverPi = 0.6366197723675814;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kThreeQuarterPi = 2.356194490192345;

// Below this the argument counts as zero.
constexpr double kTinyArgument = 1e-100;
// J_k and Y_k at x = 0 (the limits, with the infinities of Y written as
// large finite numbers).
constexpr double kHugeValue = 1e300;

// The single-precision factors 0.9 and 1.1 of the published routine, as
// they are in double.
constexpr double kForwardFraction = 0.8999999761581421;
constexpr double kStartFraction = 1.100000023841858;

// Rescaling of Miller's recurrence: one step multiplies by at most
// 2(k+1)/x < 1e105 (x >= 1e-100, k < 500), so values kept below 2^600
// (about 4e180) cannot overflow in the next step.
constexpr double kRescaleAbove = 0x1p600;
constexpr double kRescaleFactor = 0x1p-600;

// Integer part (towards zero) as the order arithmetic takes it. Values
// outside the int32 range, which the orders used here never reach, saturate
// instead of being undefined.
std::int32_t truncate(double v) {
    if (!(v > -2147483648.0)) return v != v ? 0 : INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<std::int32_t>(v);
}

// Envelope E(k) = 0.5 log10(6.28 k) - k log10(1.36 |x| / k): about
// -log10 |J_k(x)| for k beyond |x| (MSTA1/MSTA2's ENVJ).
double envelope(std::int32_t k, double ax) {
    const double kd = static_cast<double>(k);
    return 0.5 * std::log10(6.28 * kd) - kd * std::log10(1.36 * ax / kd);
}

// Secant search for the order k with E(k) = target, starting from k0 and
// k0 + 5; at most 20 steps. Returns the last order computed.
std::int32_t envelope_order(double ax, std::int32_t k0, double target) {
    double f0 = envelope(k0, ax) - target;
    std::int32_t k1 = k0 + 5;
    double f1 = envelope(k1, ax) - target;
    std::int32_t k_new = k1;
    for (int step = 0; step < 20; ++step) {
        k_new = truncate(static_cast<double>(k1) - static_cast<double>(k1 - k0) / (1.0 - f0 / f1));
        if (k_new == k1) break;
        k0 = k1;
        f0 = f1;
        k1 = k_new;
        f1 = envelope(k_new, ax) - target;
    }
    return k_new;
}

}  // namespace

void BESSEL_JY_ORDERS(std::int32_t n, double x, std::int32_t& nm, double* bj, double* dj, double* by,
                      double* dy) {
    if (x < kTinyArgument) {
        nm = n;
        for (std::int32_t k = 0; k <= n; ++k) {
            bj[k] = 0.0;
            dj[k] = 0.0;
            by[k] = -kHugeValue;
            dy[k] = kHugeValue;
        }
        bj[0] = 1.0;
        dj[1] = 0.5;
        return;
    }

    // Orders 0 and 1 (JY01B).
    double j0, j1, y0, y1;
    if (x <= 4.0) {
        const double t = x * 0.25;
        const double s = t * t;
        j0 = horner(kJ0, s);
        j1 = t * horner(kJ1, s);
        const double log_half_x = std::log(x * 0.5);
        y0 = horner(kY0, s) + kTwoOverPi * log_half_x * j0;
        y1 = horner(kY1, s) / x + kTwoOverPi * log_half_x * j1;
    } else {
        const double t = 4.0 / x;
        const double s = t * t;
        const double a = std::sqrt(2.0 / (x * kPiBessel));
        const double theta0 = x - kQuarterPi;
        const double theta1 = x - kThreeQuarterPi;
        const double p0 = horner(kP0, s), q0 = t * horner(kQ0, s);
        const double p1 = horner(kP1, s), q1 = t * horner(kQ1, s);
        const double c0 = std::cos(theta0), s0 = std::sin(theta0);
        const double c1 = std::cos(theta1), s1 = std::sin(theta1);
        j0 = a * (p0 * c0 - q0 * s0);
        y0 = a * (p0 * s0 + q0 * c0);
        j1 = a * (p1 * c1 - q1 * s1);
        y1 = a * (p1 * s1 + q1 * c1);
    }
    bj[0] = j0;
    bj[1] = j1;
    by[0] = y0;
    by[1] = y1;
    dj[0] = -j1;
    dj[1] = j0 - j1 / x;
    dy[0] = -y1;
    dy[1] = y0 - y1 / x;

    if (n <= 1) {
        nm = n;
        return;
    }

    if (n < truncate(kForwardFraction * x)) {
        // Well below the argument J_k grows or oscillates: forward recurrence
        // J_k = (2(k-1)/x) J_{k-1} - J_{k-2} is stable.
        nm = n;
        double previous = j0, current = j1;
        for (std::int32_t k = 2; k <= n; ++k) {
            const double next = 2.0 * (k - 1.0) / x * current - previous;
            bj[k] = next;
            previous = current;
            current = next;
        }
    } else {
        // Miller's backward recurrence f_k = (2(k+1)/x) f_{k+1} - f_{k+2},
        // started far enough above the orders wanted, then scaled to J_0 or
        // J_1, whichever is larger in magnitude.
        const double ax = std::fabs(x);
        const std::int32_t k_start = truncate(kStartFraction * ax) + 1;
        std::int32_t m = envelope_order(ax, k_start, 200.0);  // |J_k| ~ 1e-200 there
        if (m < n) {
            nm = m;
        } else {
            nm = n;
            const double e = envelope(n, ax);
            if (e > 7.5) {
                m = envelope_order(ax, n, 7.5 + e) + 10;
            } else {
                m = envelope_order(ax, k_start, 15.0) + 10;
            }
        }
        double f = 0.0, f1 = 1e-100, f2 = 0.0;
        for (std::int32_t k = m; k >= 0; --k) {
            f = 2.0 * (k + 1.0) / x * f1 - f2;
            if (std::fabs(f) > kRescaleAbove) {
                // For very small x the start order lies so far above nm that
                // the sequence would overflow before reaching order 0. A
                // power of two rescales it exactly: the normalised values
                // keep every bit they would have had without the overflow.
                f *= kRescaleFactor;
                f1 *= kRescaleFactor;
                for (std::int32_t j = k + 1; j <= nm; ++j) bj[j] *= kRescaleFactor;
            }
            if (k <= nm) bj[k] = f;
            f2 = f1;
            f1 = f;
        }
        const double scale = std::fabs(j0) > std::fabs(j1) ? j0 / f : j1 / f2;
        for (std::int32_t k = 0; k <= nm; ++k) bj[k] = scale * bj[k];
        // Beyond nm |J_k(x)| is below 1e-200: store zeros rather than
        // leaving whatever the arrays held (orders 0 and 1 always hold
        // their values).
        for (std::int32_t k = nm < 1 ? 2 : nm + 1; k <= n; ++k) {
            bj[k] = 0.0;
            dj[k] = 0.0;
            by[k] = 0.0;
            dy[k] = 0.0;
        }
    }

    for (std::int32_t k = 2; k <= nm; ++k) dj[k] = bj[k - 1] - k / x * bj[k];
    for (std::int32_t k = 2; k <= nm; ++k) by[k] = 2.0 * (k - 1.0) / x * by[k - 1] - by[k - 2];
    for (std::int32_t k = 2; k <= nm; ++k) dy[k] = by[k - 1] - k * by[k] / x;
}

}  // namespace sie
