// RCS tables of a scattering run: the observation directions of cuts and
// monostatic sweeps, the rows of rcs.csv in long form, and the Mie
// series' polarised RCS for any incidence and observation direction.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "solver/scatter/mie.h"
#include "solver/mesh/vec3.h"

namespace sie::solver {

// Values START:STOP:COUNT (COUNT evenly spaced values from START to STOP)
// or a single value. Throws std::invalid_argument naming `option`.
std::vector<double> parse_sweep(const std::string& text, const std::string& option);

// Angles START:STOP:STEP in degrees (STOP included when it falls on a
// step) or a single angle.
std::vector<double> parse_angles(const std::string& text, const std::string& option);

// A cut: theta from 0 to 180 deg at a fixed phi ("phi=0"), or phi from 0
// to 360 deg at a fixed theta ("theta=90").
struct Cut {
    bool at_fixed_phi = true;
    double fixed_deg = 0.0;
    std::string name() const;  // "phi=0", "theta=90"
};
Cut parse_cut(const std::string& text);
// The directions (theta, phi) of a cut in steps of step_deg.
std::vector<std::array<double, 2>> cut_directions(const Cut& c, double step_deg);

// A monostatic sweep: the incidence direction runs over `angles` of theta
// at a fixed phi, or of phi at a fixed theta ("theta=0:180:1,phi=0").
struct Monostatic {
    bool theta_varies = true;
    std::vector<double> angles;
    double fixed_deg = 0.0;
    std::string text;
};
Monostatic parse_monostatic(const std::string& text);
std::vector<std::array<double, 2>> monostatic_directions(const Monostatic& m);

enum class Polarization { theta, phi };
const char* polarization_name(Polarization p);

// The incident wave coming from (theta, phi): it travels along
// k_dir = -r^(theta, phi) with its electric field along theta^ or phi^ at
// that direction.
struct Incidence {
    double theta_deg = 180.0, phi_deg = 0.0;
    Polarization polarization = Polarization::theta;
    Vec3 k_dir() const;
    Vec3 e_pol() const;
};

// One row of rcs.csv: sigma_theta and sigma_phi (m^2) of the scattered
// field towards (theta, phi) for one frequency and incidence; the Mie
// values where the comparison applies.
struct RcsRow {
    double frequency_hz;
    Incidence incidence;
    double theta_deg, phi_deg;
    double rcs_theta, rcs_phi;
    std::optional<double> mie_theta, mie_phi;
    int group;  // index of the cut, or -1 for a monostatic point
};

// rcs.csv: a header and one line per row; the Mie columns when `mie`.
std::string rcs_csv(const std::vector<RcsRow>& rows, bool mie);

// sigma_theta and sigma_phi of a sphere (Mie series) for the wave
// travelling along k_dir with its field along e_pol, towards (theta, phi).
// In the wave's frame (z' = k_dir, x' = e_pol) the far field is
// proportional to S2(t') cos(p') theta'^ - S1(t') sin(p') phi'^ (Bohren &
// Huffman 1983, 4.74), projected here on the global theta^ and phi^:
// sigma_p = 4 pi / k^2 |p^ . (S2 cos p' theta'^ - S1 sin p' phi'^)|^2.
std::array<double, 2> mie_polarised_rcs(const MieSphere& sphere, const MieCoefficients& c, const Vec3& k_dir,
                                        const Vec3& e_pol, double theta_deg, double phi_deg);

}  // namespace sie::solver
