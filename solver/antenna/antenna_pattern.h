// Radiation patterns of an antenna from its far-field amplitude F
// (E = F e^{-jkr} / r, time factor e^{jwt}) for unit incident power, and
// the figures taken from them.
//
// With unit incident power P_inc = 1 / (2 eta0) in the port formulation's
// normalisation, the radiation intensity U = |F|^2 / (2 eta0) gives
//   realized gain  G_r = 4 pi U / P_inc = 4 pi |F|^2,
//   gain           G   = G_r / (1 - sum_j |S_j1|^2)       (IEEE Std 145),
//   directivity    D   = 4 pi |F|^2 / int |F|^2 dOmega,
// and the radiated power P_rad / P_inc = int |F|^2 dOmega.
//
// Directions are spherical in the pattern frame (theta from +z, phi from
// +x towards +y). Co- and cross-polar components follow Ludwig's third
// definition (Ludwig 1973) for a reference polarisation along y:
//   co = sin(phi) theta^ + cos(phi) phi^,   cross = cos(phi) theta^ - sin(phi) phi^.
#pragma once

#include <functional>
#include <vector>

#include "solver/mesh/vec3.h"

namespace sie::solver {

using FarFieldFunction = std::function<CVec3(const Vec3& direction)>;

Vec3 direction_of(double theta_deg, double phi_deg);
// Ludwig-3 unit vectors (reference along y) at (theta, phi).
Vec3 ludwig3_co(double theta_deg, double phi_deg);
Vec3 ludwig3_cross(double theta_deg, double phi_deg);

// int |F|^2 dOmega by an n-point Gauss-Legendre rule in cos(theta) and a
// 2n-point trapezoidal rule in phi (exact for a band-limited pattern of
// degree below 2n), on `threads` threads.
double sphere_integral(const FarFieldFunction& f, int n, int threads);
// Nodes and weights of the n-point Gauss-Legendre rule on [-1, 1].
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w);

// A planar cut at azimuth phi: the signed angle t from -180 to 180 deg
// (t < 0 is the direction (|t|, phi + 180)), realized gains in dBi of the
// co- and cross-polar components.
struct PatternCut {
    double phi_deg = 0.0;
    std::vector<double> angle_deg, co_dbi, cross_dbi;
};
// Components: Ludwig-3 co/cross (reference y) or, for antennas with a
// vertical polarisation such as monopoles, theta^/phi^.
enum class Components { ludwig3_y, theta_phi };
Vec3 co_vector(Components c, double theta_deg, double phi_deg);
Vec3 cross_vector(Components c, double theta_deg, double phi_deg);
PatternCut pattern_cut(const FarFieldFunction& f, double phi_deg, double step_deg, double offset_db, int threads,
                       Components components = Components::ludwig3_y);

// Full width between the -3 dB points of the co-polar cut about angle 0
// (linear interpolation in dB); NaN when a side never drops 3 dB.
double half_power_beamwidth(const PatternCut& cut);

// 10 log10 with a floor of -300 dB for 0.
double to_db(double power_ratio);

}  // namespace sie::solver
