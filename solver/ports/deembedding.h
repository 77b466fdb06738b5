// Moving the reference planes of a generalised scattering matrix along its
// guides (de-embedding) and renormalising it to a real reference
// impedance.
//
// Reference planes (Pozar 2012, sec. 4.3, eq. 4.71). The plane of port p
// moves by d_p along its guide, positive into the guide (away from the
// device), negative towards the device. A mode travels a further d_p both
// ways, so with the exact propagation constant beta of each mode
//   S'_ji = S_ji e^{-j beta_j d_j} e^{-j beta_i d_i},
// beta = sqrt(k^2 - kc^2), or -j alpha below cut-off (factor e^{-alpha d}).
// The normalisation of the amplitudes (sqrt y) does not depend on the
// plane, so the same formula holds for power and pseudo-waves.
//
// Renormalisation (Kurokawa 1965; Pozar 2012, sec. 4.3). Each mode i is a
// line of impedance Z_i, its power-voltage impedance Z_PV = |V|^2 / (2 P)
// with V the line integral of the transverse field across the guide where
// it is largest and P the power the mode carries:
//   Z_PV = K_i^2 Z_w,   K_i = int_path e_i . dl   (int |e_i|^2 dS = 1),
// Z_w = eta0 / y_i the wave impedance; rectangular TE_m0: K^2 = 2 b / a
// (path across b at x = a / 2m), TE_0n: K^2 = 2 a / b, coaxial TEM:
// K^2 = ln(b / a) / 2 pi (radial path: Z_PV = eta0 ln(b / a) / 2 pi);
// circular TE11 (either polarisation), along the diameter parallel to the
// field at the axis, where e . dl = C J_1(kc rho) / (kc rho):
//   K = (2 C / kc) int_0^{j'_11} J_1(t) / t dt,   K^2 = 2.019 for any R.
// A TM mode's transverse field is a gradient that vanishes on the wall, so
// its line integral from wall to wall is zero: TM modes, like the other
// modes, have no such voltage and are refused. The modal S is the S
// of power waves referred to Z_i (pseudo-waves below cut-off, where Z_i is
// imaginary); referred to R instead, with Gamma_i = (R - Z_i) / (R + Z_i)
// and c_i = (Z_i + R) / (2 sqrt(Z_i R)),
//   S' = C (S - Gamma) (I - Gamma S)^{-1} C^{-1}.
// Renormalising to R = Z_i is the identity.
#pragma once

#include <complex>
#include <map>
#include <string>
#include <vector>

#include "solver/ports/port_formulation.h"

namespace sie::solver {

// The reference-plane shift of each physical port (0-based) in metres.
using PlaneShifts = std::map<int, double>;

// "port1=0.02,port2=-0.01" (1-based ports, metres). Throws
// std::invalid_argument naming --deembed and the fault.
PlaneShifts parse_plane_shifts(const std::string& text);

// The factor e^{-j beta d} of one mode over a shift d at wavenumber k.
std::complex<double> plane_factor(double k, double kc, double d);

// Moves the planes of S (one PortSolution, modes as listed) by the shifts.
// Throws std::invalid_argument when a port is not one of the device's
// (`ports` of them) or when the shift would overflow (an evanescent mode
// grown by e^{alpha |d|} beyond a double).
void shift_planes(PortSolution& s, const std::vector<PortModeEntry>& modes, const PlaneShifts& shifts, int ports);

// K_i^2 of a mode of an aperture (see above); throws std::invalid_argument
// for a mode without a power-voltage impedance.
double voltage_factor(const host::GuideAperture& aperture, const GuideMode& mode);

// The power-voltage impedance (ohm) of a mode at wavenumber k: real above
// cut-off, imaginary below.
std::complex<double> power_voltage_impedance(const host::GuideAperture& aperture, const GuideMode& mode, double k);

// S' = C (S - Gamma)(I - Gamma S)^{-1} C^{-1} from the modes' own
// impedances z (ohm, one per mode, with sqrt_z the branch of their square
// roots) to the real reference r (ohm). Throws std::runtime_error when
// I - Gamma S is singular.
std::vector<std::complex<double>> renormalize(const std::vector<std::complex<double>>& s,
                                              const std::vector<std::complex<double>>& z,
                                              const std::vector<std::complex<double>>& sqrt_z, double r);

// Renormalises one PortSolution of the device's modes to r ohm.
void renormalize_solution(PortSolution& s, const host::GuideMesh& device, const std::vector<PortModeEntry>& modes,
                          double r);

}  // namespace sie::solver
