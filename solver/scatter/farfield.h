// Far field and bistatic RCS of the surface currents.
//
// With the currents J and M = eta1 m on S, the scattered far field in
// region 1 (time factor e^{j w t}) is
//   E(r) = -j k1 e^{-j k1 r} / (4 pi r) [eta1 (N - (r^.N) r^) - r^ x L],
//   N = int J(r') e^{j k1 r^.r'} dS',   L = int M(r') e^{j k1 r^.r'} dS'
// (Balanis, Advanced Engineering Electromagnetics, ch. 6), so that for an
// incident field of unit amplitude
//   sigma = 4 pi r^2 |E|^2 = k1^2 eta1^2 / (4 pi) |N_t - r^ x L~|^2,
// N_t the part of N across r^ and L~ = L / eta1 the radiation vector of m.
#pragma once

#include <array>
#include <vector>

#include "host/records.h"
#include "solver/mesh/vec3.h"

namespace sie::solver {

// Value at r of the RWG function f on the triangle with host number `tri`
// (zero off its two triangles; the linear function is continued to any r),
// by the library's own evaluator RWG_BF_VEC_S.
Vec3 rwg_value(const host::MeshRecords& records, const RWG_RECORD& f, int32_t tri, const Vec3& r);

// The current on every triangle sampled at the points of a triangle rule:
// position and weight * area * current, summed over the RWG functions that
// share the triangle (the functions are evaluated by the library).
struct CurrentSamples {
    std::vector<Vec3> point;
    std::vector<CVec3> weighted;
};
CurrentSamples sample_currents(const host::MeshRecords& records, const std::vector<cplx>& coefficients,
                               int rule_points);

// Radiation vector sum_q w_q J(r_q) e^{j k r^.r_q} of the samples.
CVec3 radiation_vector(const CurrentSamples& s, double k, const Vec3& direction);

// The unit vectors of the spherical coordinates (physics convention: theta
// from +z, phi from +x towards +y) at a direction:
//   r^ = (sin t cos p, sin t sin p, cos t), theta^ = (cos t cos p, cos t sin p, -sin t),
//   phi^ = (-sin p, cos p, 0).
struct SphericalFrame {
    Vec3 r, theta, phi;
};
SphericalFrame spherical_frame(double theta_deg, double phi_deg);

// The scattered far field of solved currents (j, and m = M / eta1 unless
// empty) for an incident wave of unit amplitude: E_s(r) = F(r^) e^{-j k r} / r
// with
//   F(r^) = -j k eta / (4 pi) [N_t - r^ x L~],
// so that sigma_p = 4 pi |p^ . F|^2 for a receiving polarisation p^.
class FarField {
  public:
    FarField(const host::MeshRecords& records, const std::vector<cplx>& j, const std::vector<cplx>& m, double k,
             double eta, int rule_points);
    CVec3 amplitude(const Vec3& direction) const;
    // sigma_theta and sigma_phi (m^2) towards (theta, phi).
    std::array<double, 2> rcs(double theta_deg, double phi_deg) const;
    double wavenumber() const { return k_; }

  private:
    CurrentSamples electric_, magnetic_;
    double k_, eta_;
};

// Extinction cross-section from the forward amplitude (optical theorem,
// time factor e^{j w t}): sigma_ext = -(4 pi / k) Im(e_pol . F(k_dir)), for
// the incident field e_pol e^{-j k k_dir . r} with |e_pol| = 1.
double extinction_cross_section(const FarField& f, const Vec3& k_dir, const Vec3& e_pol);

// Scattering cross-section sigma_sca = int |F|^2 dOmega by the product of
// an n-point Gauss-Legendre rule in cos(theta) and a 2n-point trapezoidal
// rule in phi (exact for a pattern band-limited to degree 2n - 1).
double scattering_cross_section(const FarField& f, int theta_points, int threads);

// Points of that product rule for a body of bounding radius `radius`: the
// pattern's degree stays below 2 (k radius) + 10, with a margin.
int sphere_rule_points(double k, double radius);

struct Rcs {
    std::vector<double> theta_deg, e_plane, h_plane;  // sigma in m^2
};

// Radiation vectors along the E-plane (xz, phi = 0) and H-plane (yz,
// phi = 90 deg) directions theta = 0..180 deg in steps of `step_deg`: n of
// the electric samples and l of the magnetic ones (zero without them).
// Sums over disjoint sets of samples add up to the sum over their union.
struct PlaneRadiation {
    std::vector<double> theta_deg;
    std::vector<CVec3> n_e, l_e, n_h, l_h;
};
PlaneRadiation plane_radiation(const CurrentSamples& j, const CurrentSamples* m, double k, double step_deg,
                               int threads);

// sigma = k1^2 eta1^2 / (4 pi) |N_t - r^ x L~|^2 in both planes.
Rcs rcs_of_radiation(const PlaneRadiation& p, double k, double eta);

// Bistatic RCS of the currents (j, and m = M / eta1 unless empty) for the
// wave of wavenumber k travelling along +z with E along x: E-plane (xz,
// phi = 0) and H-plane (yz, phi = 90 deg), theta = 0..180 deg in steps of
// `step_deg`.
Rcs bistatic_rcs(const host::MeshRecords& records, const std::vector<cplx>& j, const std::vector<cplx>& m,
                 double k, double eta, int rule_points, double step_deg, int threads);

// RMS of the difference in dB of two RCS curves:
// sqrt(mean (10 log10 a - 10 log10 b)^2).
double rms_db_error(const std::vector<double>& a, const std::vector<double>& b);

}  // namespace sie::solver
