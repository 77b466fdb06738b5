/*
 * Binds a port record and one of its modes into a PortModeFunction and evaluates that function at
 * points in space. value() projects the point onto the port's axes, gets the field components from
 * the mode routines, rebuilds the vector and turns it by a quarter turn in the port plane;
 * divergence() uses closed forms for the same function. Both leave their output untouched in cases
 * they do not handle, so callers set it to zero first.
 */
#include "modes/port_basis.h"

#include <cmath>

#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "modes/bessel.h"
#include "modes/mode_fields.h"

namespace sie {

// acos covers 0 to pi, and the sign of sin_side selects the other half: cos_phi = 0 with a
// negative sin_side gives 2 pi - pi/2 = 3 pi/2. The magnitude of sin_side is not used, so it need
// not be normalised. The clamp keeps a cosine that rounding pushed just past 1 from turning into a
// NaN.
double polar_angle(double cos_phi, double sin_side) {
    const double c = cos_phi > 1.0 ? 1.0 : (cos_phi < -1.0 ? -1.0 : cos_phi);
    return sin_side >= 0.0 ? std::acos(c) : kTwoPi - std::acos(c);
}

PortGeometry port_geometry(const WAVE_PORT& port) {
    PortGeometry g;
    g.kind = port.port_kind;
    g.a = port.dim_a;
    g.b = port.dim_b;
    for (int c = 0; c < 3; ++c) {
        g.normal[c] = port.unit_normal[c];
        g.axis_x[c] = port.axis_x[c];
        g.axis_y[c] = port.axis_y[c];
        g.origin[c] = port.origin[c];
    }
    return g;
}

PortModeFunction port_mode_function(const WAVE_PORT& port, std::int32_t mode_no, std::int32_t mode_kind,
                                    std::int32_t m, std::int32_t n) {
    PortModeFunction f;
    f.port = port_geometry(port);
    f.mode_kind = mode_kind;
    f.m = m;
    f.n = n;
    // mode_no selects k_c and the amplitude, while kind, m and n come from the caller. They must
    // describe the same mode; nothing here compares them.
    f.kc = element<double>(port.mode_kc, mode_no);
    f.amplitude = element<double>(port.mode_amplitude, mode_no);
    return f;
}

const WAVE_PORT& port_record(const WAVE_PORT_SET& ports, std::int32_t port_index) {
    // The result refers to the record in place, so it must not outlive the port table.
    return *reinterpret_cast<const WAVE_PORT*>(element_address(ports.ports, port_index));
}

PortModeFunction port_mode_function(const WAVE_PORT_SET& ports, const WAV_RECORD& wav) {
    return port_mode_function(port_record(ports, wav.port_index), wav.mode_no, wav.mode_kind, wav.m, wav.n);
}

// f = -(n x e), e = e_u x̂ + e_v ŷ (rectangular), e_rho rhô (coaxial),
// e_rho rhô + e_phi phî (circular).
void PortModeFunction::value(const double r[3], double f[3]) const {
    const PortGeometry& p = port;
    double d[3];
    for (int c = 0; c < 3; ++c) d[c] = r[c] - p.origin[c];
    // A known port kind with an unmatched mode kind keeps e at zero and so yields a zero f.
    double e[3] = {0.0, 0.0, 0.0};

    if (p.kind == SIE_PORT_RECTANGULAR) {
        const double u = dot(p.axis_x, d);
        const double v = dot(p.axis_y, d);
        double e_u = 0.0, e_v = 0.0;
        if (mode_kind == MODE_KIND_TE) {
            RECT_TE_FIELD(u, v, m, n, p.a, p.b, amplitude, e_u, e_v);
        } else if (mode_kind == MODE_KIND_TM) {
            RECT_TM_FIELD(u, v, m, n, p.a, p.b, amplitude, e_u, e_v);
        }
        for (int c = 0; c < 3; ++c) e[c] = e_u * p.axis_x[c] + e_v * p.axis_y[c];
    } else if (p.kind == SIE_PORT_COAXIAL) {
        if (mode_kind == MODE_KIND_TEM) {
            // A coaxial aperture does not contain its axis: rho > 0.
            const double rho = DISTANCE(r, p.origin);
            double e_rho = 0.0, e_phi = 0.0;
            COAX_TEM_FIELD(rho, 0.0, m, n, p.a, p.b, amplitude, e_rho, e_phi);
            // e_phi (zero) is carried along a zero azimuthal direction.
            for (int c = 0; c < 3; ++c) e[c] = e_rho * (d[c] / rho) + e_phi * 0.0;
        }
    } else if (p.kind == SIE_PORT_CIRCULAR) {
        const double rho = DISTANCE(r, p.origin);
        double rho_hat[3], phi_hat[3];
        // On the axis d / rho has no direction, so the port axes serve as the local basis and phi
        // becomes 0. This joins the other branch smoothly when axis_y equals normal x axis_x.
        if (rho < kTinyLength) {
            for (int c = 0; c < 3; ++c) {
                rho_hat[c] = p.axis_x[c];
                phi_hat[c] = p.axis_y[c];
            }
        } else {
            for (int c = 0; c < 3; ++c) rho_hat[c] = d[c] / rho;
            CROSS_PRODUCT(p.normal, rho_hat, phi_hat);
        }
        const double phi = polar_angle(dot(rho_hat, p.axis_x), dot(rho_hat, p.axis_y));
        double e_rho = 0.0, e_phi = 0.0;
        if (mode_kind == MODE_KIND_TE) {
            CIRC_TE_FIELD(kc * rho, phi, m, n, amplitude, e_rho, e_phi);
        } else if (mode_kind == MODE_KIND_TM) {
            CIRC_TM_FIELD(kc * rho, phi, m, n, amplitude, e_rho, e_phi);
        }
        for (int c = 0; c < 3; ++c) e[c] = e_rho * rho_hat[c] + e_phi * phi_hat[c];
    } else {
        return;
    }

    double n_cross_e[3];
    CROSS_PRODUCT(p.normal, e, n_cross_e);
    // With the normal along z and e along x, n x e points along y and f along -y.
    for (int c = 0; c < 3; ++c) f[c] = -n_cross_e[c];
}

void PortModeFunction::divergence(const double r[3], double& div) const {
    const PortGeometry& p = port;
    double d[3];
    for (int c = 0; c < 3; ++c) d[c] = r[c] - p.origin[c];

    if (p.kind == SIE_PORT_RECTANGULAR) {
        const double u = dot(p.axis_x, d);
        const double v = dot(p.axis_y, d);
        if (mode_kind == MODE_KIND_TM) {
            // A TM field is a gradient, and a gradient turned by 90 degrees in the plane has no
            // divergence.
            div = 0.0;
        } else if (mode_kind == MODE_KIND_TE) {
            // div f = -(k_c^2 C / pi) cos(m pi u / a) cos(n pi v / b)
            const double k = kc * kc * amplitude;
            // f is (C/pi) times the gradient of cos X cos Y, so its divergence brings in k_c^2;
            // the stored k_c must therefore satisfy k_c^2 = (m pi/a)^2 + (n pi/b)^2. The cosine of
            // a zero index is 1 and is left out. m = n = 0 matches no branch.
            if (m == 0 && n != 0) {
                div = k / -kPi * std::cos(n * kPi / p.b * v);
            } else if (m != 0 && n == 0) {
                div = k / -kPi * std::cos(m * kPi / p.a * u);
            } else if (m != 0 && n != 0) {
                div = -(k / kPi) * std::cos(m * kPi / p.a * u) * std::cos(n * kPi / p.b * v);
            }
        }
    } else if (p.kind == SIE_PORT_COAXIAL) {
        // f runs around the axis with a size that depends on rho alone, hence no divergence.
        if (mode_kind == MODE_KIND_TEM) div = 0.0;
    } else if (p.kind == SIE_PORT_CIRCULAR) {
        const double rho = DISTANCE(r, p.origin);
        // On the axis the angle does not matter: J_m(0) is 0 for m >= 1, and m = 0 does not use
        // phi.
        double phi = 0.0;
        if (!(rho < kTinyLength)) {
            double rho_hat[3];
            for (int c = 0; c < 3; ++c) rho_hat[c] = d[c] / rho;
            phi = polar_angle(dot(rho_hat, p.axis_x), dot(p.axis_y, d));
        }
        if (mode_kind == MODE_KIND_TM) {
            div = 0.0;
        } else if (mode_kind == MODE_KIND_TE && n != 0) {
            // div f = -k_c C J_m(k_c rho) cos(m phi)
            BESSEL_SCRATCH scratch;
            std::int32_t nm = 0;
            BESSEL_JY_ORDERS(m, kc * rho, nm, scratch);
            if (m == 0) {
                div = -(scratch.bj[0] * kc * amplitude);
            } else {
                div = -(kc * amplitude * std::cos(m * phi) * scratch.bj[m]);
            }
        }
    }
}

// Builds the whole PortModeFunction for a single point; a loop over many points should build it
// once and call value() on it.
void wav_value(const WAVE_PORT& port, std::int32_t mode_no, std::int32_t mode_kind, std::int32_t m,
               std::int32_t n, const double r[3], double f[3]) {
    port_mode_function(port, mode_no, mode_kind, m, n).value(r, f);
}

void wav_divergence(const WAVE_PORT& port, std::int32_t mode_no, std::int32_t mode_kind, std::int32_t m,
                    std::int32_t n, const double r[3], double& div) {
    port_mode_function(port, mode_no, mode_kind, m, n).divergence(r, div);
}

}  // namespace sie
