// Mie series for plane-wave scattering by a homogeneous sphere in free space
// (Bohren & Huffman 1983, ch. 4): a perfectly conducting sphere, or a
// lossless sphere of relative permittivity eps_r and permeability mu_r.
//
// The incident wave travels along +z with its electric field along x; the
// scattering angle theta is measured from +z (theta = 0 forward, 180 deg
// back). The E-plane is the xz-plane (phi = 0), the H-plane the yz-plane
// (phi = 90 deg). RCS values are the same for either time convention.
#pragma once

#include <complex>
#include <vector>

namespace sie::solver {

struct MieSphere {
    double radius = 1.0;  // a, in metres
    double ka = 2.0;      // size parameter x = k a in the outer medium
    bool pec = true;      // perfectly conducting; else the material below
    double eps_r = 1.0;   // relative permittivity (real, > 0)
    double mu_r = 1.0;    // relative permeability (real, > 0)
};

// Scattering coefficients a_n, b_n for n = 1..N (index n - 1), with the
// Wiscombe (1980) number of terms N = x + 4 x^(1/3) + 2, raised to cover
// the interior argument m x of a dielectric sphere.
struct MieCoefficients {
    std::vector<std::complex<double>> a, b;
};
MieCoefficients mie_coefficients(const MieSphere& s);

// Scattering amplitudes S1(theta), S2(theta) of Bohren & Huffman (4.74):
//   S1 = sum (2n+1)/(n(n+1)) (a_n pi_n + b_n tau_n),
//   S2 = sum (2n+1)/(n(n+1)) (a_n tau_n + b_n pi_n).
struct MieAmplitudes {
    std::complex<double> s1, s2;
};
MieAmplitudes mie_amplitudes(const MieCoefficients& c, double theta);

// Bistatic RCS in m^2: E-plane sigma = 4 pi |S2|^2 / k^2,
// H-plane sigma = 4 pi |S1|^2 / k^2.
struct MieRcs {
    double e_plane, h_plane;
};
MieRcs mie_rcs(const MieSphere& s, const MieCoefficients& c, double theta);

// Efficiencies (cross-sections over pi a^2), Bohren & Huffman (4.61), (4.62)
// and (4.82):
//   Q_ext = 2/x^2 sum (2n+1) Re(a_n + b_n),
//   Q_sca = 2/x^2 sum (2n+1) (|a_n|^2 + |b_n|^2),
//   Q_back = 1/x^2 |sum (2n+1) (-1)^n (a_n - b_n)|^2.
struct MieEfficiencies {
    double extinction, scattering, backscatter;
};
MieEfficiencies mie_efficiencies(const MieSphere& s, const MieCoefficients& c);

}  // namespace sie::solver
