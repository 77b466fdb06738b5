// The geometric procedure of the port set-up: the transverse field e of
// every mode of a port, as a global vector, at one point of a port
// triangle, and for the weighted revision also the surface divergence s of
// the basis vector e x n.
//
// Per point, once for all modes (x̂ = axis_x, ŷ = axis_y, n = unit_normal,
// d = r - origin):
//   rectangular: u = x̂.d, v = ŷ.d;
//   circular:    rho = |r - origin|; on the axis (rho < 1e-100) rhô = x̂,
//                phî = ŷ, otherwise rhô = d/rho, phî = n x rhô;
//   coaxial:     the same without the axis guard (the aperture excludes
//                its centre);
//   circular and coaxial: phi = acos(x̂.rhô) where ŷ.rhô >= 0, else
//                2 pi - acos(x̂.rhô) (the cosine clamped to [-1, 1]).
// Per mode (kind, indices i1, i2, cut-off k, amplitude C):
//   rectangular TE: e from RECT_TE_FIELD,
//                   s = -(C k k / pi) cos((i1 pi / a) u) cos((i2 pi / b) v)
//                   (the divergence of e x n when k^2 = (i1 pi/a)^2 + (i2 pi/b)^2);
//   rectangular TM: e from RECT_TM_FIELD, s = 0;
//   circular TE:    e from CIRC_TE_FIELD(k rho, phi),
//                   s = -(C k) cos(i1 phi) J_i1(k rho) (Bessel's equation);
//   circular TM:    e from CIRC_TM_FIELD, s = 0;
//   coaxial TEM:    e from COAX_TEM_FIELD, s = 0;
//   e = e_u x̂ + e_v ŷ, or e_rho rhô + e_phi phî.
// A coaxial mode that is not TEM stops the process with the message
// kCoaxHigherOrderNotComputed (modes/stop.h). Other mode kinds, index pairs
// that name no mode and port kinds other than 1, 2, 3 give e = 0, s = 0.
#pragma once

#include <cstdint>

#include "modes/bessel.h"
#include "modes/port_basis.h"
#include "siekernels/siekernels.h"

namespace sie {

// One entry of a port's mode table with its per-mode values.
struct PortModeEntry {
    std::int32_t kind;  // mode_table(mode, 0)
    std::int32_t i1;    // mode_table(mode, 1)
    std::int32_t i2;    // mode_table(mode, 2)
    double kc;          // mode_kc(mode)
    double amplitude;   // mode_amplitude(mode)
};

PortModeEntry port_mode_entry(const WAVE_PORT& port, std::int32_t mode_no);

// Walks the points of one port and samples its modes there. Holds its own
// Bessel scratch: one sampler per call of the set-up, on its stack.
class PortModeSampler {
  public:
    explicit PortModeSampler(const WAVE_PORT& port);

    // True for the port kinds that have mode fields (1, 2, 3).
    bool has_fields() const;

    // The point-dependent, mode-independent part at point r.
    void move_to(const double r[3]);

    // e of a mode at the current point, and s when with_divergence.
    void sample(const PortModeEntry& mode, bool with_divergence, double e[3], double& s);

    const double* normal() const { return geometry_.normal; }

  private:
    PortGeometry geometry_;
    double u_ = 0.0, v_ = 0.0;  // rectangular local coordinates
    double rho_ = 0.0;          // circular, coaxial: distance from the centre
    double phi_ = 0.0;
    double rho_hat_[3] = {0.0, 0.0, 0.0};
    double phi_hat_[3] = {0.0, 0.0, 0.0};
    BESSEL_SCRATCH scratch_;
};

}  // namespace sie
