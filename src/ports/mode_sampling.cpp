/*
 * Evaluates the transverse mode fields of a port at one point at a time, with the work split into
 * a per-point and a per-mode part. move_to reduces a global point to local coordinates and, for
 * round ports, local unit vectors, and leaves them in the sampler. sample combines that state with
 * one mode entry, so one move_to serves many modes. It reads whatever the last move_to left, so
 * move_to comes first for each new point.
 */
#include "ports/mode_sampling.h"

#include <cmath>

#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "modes/mode_fields.h"
#include "modes/stop.h"

namespace sie {

PortModeEntry port_mode_entry(const WAVE_PORT& port, std::int32_t mode_no) {
    PortModeEntry e;
    e.kind = element<std::int32_t>(port.mode_table, mode_no, 0);
    e.i1 = element<std::int32_t>(port.mode_table, mode_no, 1);
    e.i2 = element<std::int32_t>(port.mode_table, mode_no, 2);
    e.kc = element<double>(port.mode_kc, mode_no);
    e.amplitude = element<double>(port.mode_amplitude, mode_no);
    return e;
}

PortModeSampler::PortModeSampler(const WAVE_PORT& port) : geometry_(port_geometry(port)) {}

bool PortModeSampler::has_fields() const {
    return geometry_.kind == SIE_PORT_RECTANGULAR || geometry_.kind == SIE_PORT_CIRCULAR ||
           geometry_.kind == SIE_PORT_COAXIAL;
}

void PortModeSampler::move_to(const double r[3]) {
    const PortGeometry& g = geometry_;
    double d[3];
    for (int c = 0; c < 3; ++c) d[c] = r[c] - g.origin[c];
    if (g.kind == SIE_PORT_RECTANGULAR) {
        u_ = dot(g.axis_x, d);
        v_ = dot(g.axis_y, d);
        return;
    }
    rho_ = DISTANCE(r, g.origin);
    // At the centre d / rho_ would be 0/0. Taking axis_x as the radial direction there makes the
    // cosine 1 and the sine 0, so phi_ comes out as 0.
    if (g.kind == SIE_PORT_CIRCULAR && rho_ < kTinyLength) {
        for (int c = 0; c < 3; ++c) {
            rho_hat_[c] = g.axis_x[c];
            phi_hat_[c] = g.axis_y[c];
        }
    } else {
        for (int c = 0; c < 3; ++c) rho_hat_[c] = d[c] / rho_;
        CROSS_PRODUCT(g.normal, rho_hat_, phi_hat_);
    }
    phi_ = polar_angle(dot(g.axis_x, rho_hat_), dot(g.axis_y, rho_hat_));
}

void PortModeSampler::sample(const PortModeEntry& mode, bool with_divergence, double e[3], double& s) {
    const PortGeometry& g = geometry_;
    const double c = mode.amplitude;
    const double k = mode.kc;
    // Zeroed before the branches, so that a kind that matches none of them yields zeros, and s
    // stays 0 for TM, for TEM and without with_divergence.
    s = 0.0;
    e[0] = e[1] = e[2] = 0.0;
    if (g.kind == SIE_PORT_RECTANGULAR) {
        double e_u = 0.0, e_v = 0.0;
        if (mode.kind == MODE_KIND_TE) {
            if (with_divergence) {
                s = -(c * k * k / kPi) * std::cos(mode.i1 * kPi / g.a * u_) * std::cos(mode.i2 * kPi / g.b * v_);
            }
            RECT_TE_FIELD(u_, v_, mode.i1, mode.i2, g.a, g.b, c, e_u, e_v);
        } else if (mode.kind == MODE_KIND_TM) {
            RECT_TM_FIELD(u_, v_, mode.i1, mode.i2, g.a, g.b, c, e_u, e_v);
        }
        for (int i = 0; i < 3; ++i) e[i] = e_u * g.axis_x[i] + e_v * g.axis_y[i];
        return;
    }
    double e_rho = 0.0, e_phi = 0.0;
    if (g.kind == SIE_PORT_CIRCULAR) {
        const double x = k * rho_;
        if (mode.kind == MODE_KIND_TE) {
            if (with_divergence) {
                std::int32_t computed = 0;
                BESSEL_JY_ORDERS(mode.i1, x, computed, scratch_);
                // Read at once, because CIRC_TE_FIELD below is handed the same scratch and may
                // refill it. bj is indexed directly by the order i1.
                s = -(c * k) * std::cos(mode.i1 * phi_) * scratch_.bj[mode.i1];
            }
            CIRC_TE_FIELD(x, phi_, mode.i1, mode.i2, c, e_rho, e_phi, scratch_);
        } else if (mode.kind == MODE_KIND_TM) {
            CIRC_TM_FIELD(x, phi_, mode.i1, mode.i2, c, e_rho, e_phi, scratch_);
        }
    } else if (g.kind == SIE_PORT_COAXIAL) {
        if (mode.kind != MODE_KIND_TEM) stop_with_message(kCoaxHigherOrderNotComputed);
        COAX_TEM_FIELD(rho_, phi_, mode.i1, mode.i2, g.a, g.b, c, e_rho, e_phi);
    } else {
        return;
    }
    for (int i = 0; i < 3; ++i) e[i] = e_rho * rho_hat_[i] + e_phi * phi_hat_[i];
}

}  // namespace sie
