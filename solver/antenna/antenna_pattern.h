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

#include <complex>
#include <functional>
#include <vector>

#include "solver/mesh/vec3.h"

namespace sie::solver {

using cplx = std::complex<double>;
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
    std::vector<cplx> co;  // the co-polar component of F (V) at each angle
};
// Components: Ludwig-3 co/cross (reference y) or, for antennas with a
// vertical polarisation such as monopoles, theta^/phi^.
enum class Components { ludwig3_y, theta_phi };
Vec3 co_vector(Components c, double theta_deg, double phi_deg);
Vec3 cross_vector(Components c, double theta_deg, double phi_deg);
PatternCut pattern_cut(const FarFieldFunction& f, double phi_deg, double step_deg, double offset_db, int threads,
                       Components components = Components::ludwig3_y);

// Full width of the main beam at `level_db` below its peak (IEEE Std
// 145-2013, "half-power beamwidth": the two directions of the main lobe's
// cut where the intensity is half its maximum). The peak is the largest
// co-polar value of the lobe about angle 0 (climbing from angle 0 to the
// local maximum on either side, the higher one); the lobe ends where the
// cut first falls 10 dB (or level_db, if more) below the peak, and each
// edge is the outermost crossing of the level before that (linear
// interpolation in dB), so that a ripple dipping just below the level
// inside the beam does not halve it. NaN when a side never drops that far.
double beamwidth(const PatternCut& cut, double level_db);
// The half-power width, beamwidth(cut, 10 log10 2 = 3.01 dB).
double half_power_beamwidth(const PatternCut& cut);

// The phase centre on the axis of a cut: the point z on the boresight
// axis about which the co-polar phase over the main beam is most nearly
// constant. A source displaced by (x, z) in the cut's plane multiplies F
// by exp(j k (z cos t + x sin t)) (E = F e^{-jkr}/r, r measured from the
// origin), so the phase, unwrapped outwards from t = 0, is fitted in the
// least-squares sense by a + k z cos t + k x sin t over |t| <= half_angle
// (Balanis 2016, sec. 13.8; the lateral term takes up an offset of an
// asymmetric device). found is false when fewer than four angles lie in
// the range or the fit is singular.
struct PhaseCentre {
    bool found = false;
    double z = 0.0;               // m, from the far field's origin along +z
    double half_angle_deg = 0.0;  // of the fit
    double rms_deg = 0.0;         // rms residual of the fitted phase
};
PhaseCentre phase_centre(const PatternCut& cut, double k, double half_angle_deg);

// 10 log10 with a floor of -300 dB for 0.
double to_db(double power_ratio);

}  // namespace sie::solver
