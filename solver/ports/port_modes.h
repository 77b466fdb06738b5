// The modes of a port's guide, in order of cut-off, and their wave
// admittances.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "host/waveguides.h"

namespace sie::solver {

// One mode of a port. Circular modes of azimuthal order m >= 1 come in two
// polarisations: `rotated` selects the pattern of the port frame turned by
// 90 degrees about its normal (cos m phi becomes sin m phi).
struct GuideMode {
    std::int32_t kind = 1;  // MODE_KIND_TEM, MODE_KIND_TE, MODE_KIND_TM
    std::int32_t m = 0, n = 0;
    bool rotated = false;
    double kc = 0.0;        // cut-off wavenumber (1/m)
    double amplitude = 0.0; // unit-power amplitude C (int |e|^2 dS = 1)
    std::string name;       // e.g. "TE10", "TE11", "TE11'" (rotated)
};

// The `count` modes of lowest cut-off of an aperture's guide (TE before TM
// at equal cut-off, a mode's two polarisations one after the other). A
// coaxial aperture carries the TEM mode only: asking it for more throws
// std::invalid_argument.
std::vector<GuideMode> lowest_modes(const host::GuideAperture& aperture, int count);

// Number of modes that propagate at wavenumber k (k_c < k).
int propagating_count(const host::GuideAperture& aperture, double k);

// Propagation constant beta = sqrt(k^2 - k_c^2), or -j sqrt(k_c^2 - k^2)
// below cut-off (so that e^{-j beta z} decays), and the wave admittance
// relative to free space, y = eta0 Y (Pozar 2012, sec. 3.3, 3.4):
//   TE: y = beta / k,   TM: y = k / beta,   TEM: y = 1.
std::complex<double> propagation_constant(double k, double kc);
std::complex<double> relative_admittance(const GuideMode& mode, double k);

// The frame of an aperture turned by 90 degrees about its normal:
// axis_x' = axis_y, axis_y' = -axis_x (unit_normal unchanged).
host::PortFrame rotated_frame(const host::PortFrame& frame);

}  // namespace sie::solver
