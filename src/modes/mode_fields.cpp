/*
 * Evaluates closed-form transverse mode fields at one point, as two components in the guide's
 * local coordinates. Rectangular modes need sines and cosines alone; circular modes fill a Bessel
 * scratch first and combine the orders next to m; the coaxial field is a plain 1/rho. No state is
 * kept between calls.
 */
#include "modes/mode_fields.h"

#include <cmath>

#include "core/constants.h"
#include "modes/stop.h"

namespace sie {

void RECT_TE_FIELD(double u, double v, std::int32_t m, std::int32_t n, double a, double b, double amplitude,
                   double& e_u, double& e_v) {
    const double x = kPi * m / a * u;
    const double y = kPi * n / b * v;
    if (m == 0 && n == 0) {
        e_u = 0.0;
        e_v = 0.0;
    } else if (m == 0) {
        e_u = amplitude * n / b * std::sin(y);
        e_v = 0.0;
    } else if (n == 0) {
        e_u = 0.0;
        // With n = 0, Y is 0 and cos Y is 1. For a = 2, m = 1, C = 1 and u = 1, X is pi/2 and e_v
        // is -0.5, the peak at mid-width.
        e_v = -(amplitude * m / a) * std::sin(x);
    } else {
        const double sx = std::sin(x), cx = std::cos(x);
        const double sy = std::sin(y), cy = std::cos(y);
        e_u = amplitude * n / b * cx * sy;
        e_v = -(amplitude * m / a) * sx * cy;
    }
}

void RECT_TM_FIELD(double u, double v, std::int32_t m, std::int32_t n, double a, double b, double amplitude,
                   double& e_u, double& e_v) {
    // A zero index makes one component vanish through its factor and the other through its sine.
    if (m == 0 || n == 0) {
        e_u = 0.0;
        e_v = 0.0;
        return;
    }
    const double x = kPi * m / a * u;
    const double y = kPi * n / b * v;
    const double sx = std::sin(x), cx = std::cos(x);
    const double sy = std::sin(y), cy = std::cos(y);
    e_u = amplitude * m / a * cx * sy;
    e_v = amplitude * n / b * sx * cy;
}

void CIRC_TE_FIELD(double kc_rho, double phi, std::int32_t m, std::int32_t n, double amplitude, double& e_rho,
                   double& e_phi, BESSEL_SCRATCH& scratch) {
    if (n == 0) {
        e_rho = 0.0;
        e_phi = 0.0;
        return;
    }
    std::int32_t nm = 0;
    const double* bj = scratch.bj;
    if (m == 0) {
        BESSEL_JY_ORDERS(1, kc_rho, nm, scratch);
        e_rho = 0.0;
        // This is J_0' = -J_1. The general form below would read bj[-1] for m = 0.
        e_phi = -bj[1] * amplitude;
    } else {
        // Order m + 1 is the highest one read. nm needs no check, because orders above it are
        // stored as zeros.
        BESSEL_JY_ORDERS(m + 1, kc_rho, nm, scratch);
        const double s = std::sin(m * phi), c = std::cos(m * phi);
        // For m = 1 at kc_rho = 0, J_0 = 1 and J_2 = 0, so the components are (C/2) sin phi and
        // (C/2) cos phi: one vector of length C/2 along the local y axis, whatever phi is.
        e_rho = s * amplitude * (bj[m + 1] + bj[m - 1]) * 0.5;
        e_phi = c * amplitude * (bj[m - 1] - bj[m + 1]) * 0.5;
    }
}

void CIRC_TE_FIELD(double kc_rho, double phi, std::int32_t m, std::int32_t n, double amplitude, double& e_rho,
                   double& e_phi) {
    BESSEL_SCRATCH scratch;
    CIRC_TE_FIELD(kc_rho, phi, m, n, amplitude, e_rho, e_phi, scratch);
}

void CIRC_TM_FIELD(double kc_rho, double phi, std::int32_t m, std::int32_t n, double amplitude, double& e_rho,
                   double& e_phi, BESSEL_SCRATCH& scratch) {
    if (n == 0) {
        e_rho = 0.0;
        e_phi = 0.0;
        return;
    }
    std::int32_t nm = 0;
    const double* bj = scratch.bj;
    if (m == 0) {
        BESSEL_JY_ORDERS(1, kc_rho, nm, scratch);
        e_rho = amplitude * bj[1];
        e_phi = 0.0;
    } else {
        BESSEL_JY_ORDERS(m + 1, kc_rho, nm, scratch);
        const double s = std::sin(m * phi), c = std::cos(m * phi);
        e_rho = c * amplitude * (bj[m + 1] - bj[m - 1]) * 0.5;
        e_phi = s * amplitude * (bj[m + 1] + bj[m - 1]) * 0.5;
    }
}

void CIRC_TM_FIELD(double kc_rho, double phi, std::int32_t m, std::int32_t n, double amplitude, double& e_rho,
                   double& e_phi) {
    BESSEL_SCRATCH scratch;
    CIRC_TM_FIELD(kc_rho, phi, m, n, amplitude, e_rho, e_phi, scratch);
}

void COAX_TEM_FIELD(double rho, double /*phi*/, std::int32_t m, std::int32_t n, double /*d1*/, double /*d2*/,
                    double amplitude, double& e_rho, double& e_phi) {
    if (m != 0 || n != 0) stop_with_message(kCoaxHigherOrderUnsupported);
    // rho must be greater than zero; the caller provides for that.
    e_rho = amplitude / rho;
    e_phi = 0.0;
}

}  // namespace sie
