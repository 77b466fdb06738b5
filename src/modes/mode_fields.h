// Transverse electric field patterns e_t of waveguide modes, in the port's
// own two-dimensional coordinates.
//
// A mode is named by its kind (MODE_KIND_TEM, MODE_KIND_TE, MODE_KIND_TM of
// the public header) and two indices m, n:
//   rectangular guide (walls at u = 0, a and v = 0, b; the local origin is a
//     corner): m half-waves along u (width a), n along v (height b);
//   circular guide: m is the azimuthal order (and the Bessel order), n the
//     radial index, which enters only through k_c (folded by the caller into
//     the argument kc_rho = k_c rho) and through the test n != 0;
//   coaxial guide: TEM only, m = n = 0.
// The amplitude C is the mode's normalisation coefficient of the port
// record. Index pairs that name no mode (rectangular TE with m = n = 0, TM
// with m = 0 or n = 0, circular TE or TM with m != 0 and n = 0, circular
// with m = n = 0) give zero for both components.
#pragma once

#include <cstdint>

#include "modes/bessel.h"

namespace sie {

// RECT_TE_FIELD, with X = (pi m / a) u, Y = (pi n / b) v:
//   e_u = (C n / b) cos X sin Y,   e_v = -(C m / a) sin X cos Y
// (the cosine of a zero index is 1). The factors are m/a and n/b, not
// m pi/a and n pi/b: e_t = (C/pi) z x grad(cos X cos Y).
void RECT_TE_FIELD(double u, double v, std::int32_t m, std::int32_t n, double a, double b, double amplitude,
                   double& e_u, double& e_v);

// RECT_TM_FIELD (m, n >= 1):
//   e_u = (C m / a) cos X sin Y,   e_v = (C n / b) sin X cos Y
// that is e_t = (C/pi) grad(sin X sin Y).
void RECT_TM_FIELD(double u, double v, std::int32_t m, std::int32_t n, double a, double b, double amplitude,
                   double& e_u, double& e_v);

// CIRC_TE_FIELD, with x = kc_rho and phi measured from the local x axis:
//   e_rho = C (m/x) J_m(x) sin(m phi),   e_phi = C J_m'(x) cos(m phi),
// evaluated as C (J_{m+1} + J_{m-1})/2 sin and C (J_{m-1} - J_{m+1})/2 cos
// so that nothing is divided by x and the field is finite on the axis;
// for m = 0: e_rho = 0, e_phi = -C J_1(x). That is e_t = (C/k_c) z x grad psi
// with psi = J_m(k_c rho) cos(m phi). m <= 250.
void CIRC_TE_FIELD(double kc_rho, double phi, std::int32_t m, std::int32_t n, double amplitude, double& e_rho,
                   double& e_phi, BESSEL_SCRATCH& scratch);
void CIRC_TE_FIELD(double kc_rho, double phi, std::int32_t m, std::int32_t n, double amplitude, double& e_rho,
                   double& e_phi);

// CIRC_TM_FIELD:
//   e_rho = -C J_m'(x) cos(m phi),   e_phi = C (m/x) J_m(x) sin(m phi),
// as C (J_{m+1} - J_{m-1})/2 cos and C (J_{m+1} + J_{m-1})/2 sin; for
// m = 0: e_rho = C J_1(x), e_phi = 0. That is e_t = -(C/k_c) grad psi.
void CIRC_TM_FIELD(double kc_rho, double phi, std::int32_t m, std::int32_t n, double amplitude, double& e_rho,
                   double& e_phi, BESSEL_SCRATCH& scratch);
void CIRC_TM_FIELD(double kc_rho, double phi, std::int32_t m, std::int32_t n, double amplitude, double& e_rho,
                   double& e_phi);

// COAX_TEM_FIELD: e_rho = C / rho, e_phi = 0 for m = n = 0. phi, d1 and d2
// (the port's dim_a and dim_b) are accepted and not read. Any other index
// pair is a higher-order coaxial mode, which the library does not compute:
// the process stops with the message kCoaxHigherOrderUnsupported
// (modes/stop.h) and a failure exit status; the routine does not return.
void COAX_TEM_FIELD(double rho, double phi, std::int32_t m, std::int32_t n, double d1, double d2,
                    double amplitude, double& e_rho, double& e_phi);

}  // namespace sie
