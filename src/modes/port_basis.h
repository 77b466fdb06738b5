// Wave-port basis functions: one per waveguide mode of a port,
//
//   f(r) = -(n x e_t(r)),
//
// n the port's unit normal and e_t the mode's transverse field pattern
// (modes/mode_fields.h) turned into a global vector with the port's frame:
// local x axis x̂ (axis_x), local y axis ŷ (axis_y), n = x̂ x ŷ. For a field
// in the port plane f = e_t x n is e_t turned by -90 degrees about n.
//
// Local coordinates of a point r, with d = r - origin:
//   rectangular: u = x̂.d, v = ŷ.d (origin at a corner of the aperture);
//   circular and coaxial: rho = |d| (the full distance, origin at the centre),
//     rhô = d/rho, phî = n x rhô, phi = acos(rhô.x̂) in [0, 2 pi), counted
//     from x̂ towards ŷ (2 pi - acos where ŷ.d < 0). On the axis of a
//     circular port (rho < 1e-100) rhô = x̂, phî = ŷ.
//
// The surface divergence is taken in closed form:
//   rectangular TE:  div f = -(k_c^2 C / pi) cos(m pi u / a) cos(n pi v / b)
//     (exact when k_c^2 = pi^2 ((m/a)^2 + (n/b)^2));
//   circular TE:     div f = -k_c C J_m(k_c rho) cos(m phi)
//     (Bessel's equation; exact for any k_c);
//   TM and TEM:      div f = 0.
// The cut-off k_c and the amplitude C come from the port's per-mode arrays
// mode_kc and mode_amplitude under the mode number; kind and indices are
// given by the caller and must describe the same mode.
//
// Both evaluations are re-entrant: the Bessel values of a circular mode
// are computed from order 0 on every call, in scratch on the stack.
#pragma once

#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

// The polar angle phi in [0, 2 pi) from cos phi = rhô . x̂ and a value with
// the sign of sin phi: acos(cos phi) where that sign is not negative, else
// 2 pi - acos(cos phi), 2 pi as 6.28318530717958. The cosine is clamped to
// [-1, 1]: formed from unit vectors, rounding can push it a step past +-1
// on the local x axis, where acos has no value.
double polar_angle(double cos_phi, double sin_side);

// The port's geometry as the basis functions use it, copied from the
// record once.
struct PortGeometry {
    std::int32_t kind;  // port_kind: 1 rectangular, 2 circular, 3 coaxial
    double a;           // dim_a
    double b;           // dim_b
    double normal[3];   // unit_normal
    double axis_x[3];
    double axis_y[3];
    double origin[3];
};

PortGeometry port_geometry(const WAVE_PORT& port);

// One port basis function: a port's geometry with one mode. Coupling
// operators and the port set-up build it once per (port function, triangle
// range) and evaluate it at every quadrature point without re-reading the
// records.
struct PortModeFunction {
    PortGeometry port;
    std::int32_t mode_kind;  // MODE_KIND_TEM, MODE_KIND_TE, MODE_KIND_TM
    std::int32_t m;
    std::int32_t n;
    double kc;         // mode_kc(mode_no)
    double amplitude;  // mode_amplitude(mode_no)

    // f(r). Zero for a mode kind that does not belong to the port kind (TEM
    // on a rectangular or circular port, TE or TM on a coaxial port) and
    // for an index pair that names no mode; f is left unchanged for a port
    // kind other than 1, 2, 3. A coaxial TEM function with m or n non-zero
    // stops the process (COAX_TEM_FIELD).
    void value(const double r[3], double f[3]) const;

    // Surface divergence of f at r. div is left unchanged where no closed
    // form applies: a mode kind that does not belong to the port kind, a
    // rectangular TE mode with m = n = 0, a circular TE mode with n = 0, a
    // port kind other than 1, 2, 3.
    void divergence(const double r[3], double& div) const;
};

// The basis function of mode number mode_no of the port, with the given
// kind and indices (k_c and C read from the per-mode arrays, taken against
// their lower bounds).
PortModeFunction port_mode_function(const WAVE_PORT& port, std::int32_t mode_no, std::int32_t mode_kind,
                                    std::int32_t m, std::int32_t n);

// The port numbered port_index in the host's port table (element stride and
// lower bound from the `ports` descriptor).
const WAVE_PORT& port_record(const WAVE_PORT_SET& ports, std::int32_t port_index);

// The basis function a WAV_RECORD names: its port, mode number, kind and
// indices.
PortModeFunction port_mode_function(const WAVE_PORT_SET& ports, const WAV_RECORD& wav);

// WAV_BF_VEC_S: f = -(n x e_t) at r.
void wav_value(const WAVE_PORT& port, std::int32_t mode_no, std::int32_t mode_kind, std::int32_t m,
               std::int32_t n, const double r[3], double f[3]);

// WAV_BF_DIV_S: the closed-form surface divergence at r.
void wav_divergence(const WAVE_PORT& port, std::int32_t mode_no, std::int32_t mode_kind, std::int32_t m,
                    std::int32_t n, const double r[3], double& div);

}  // namespace sie
