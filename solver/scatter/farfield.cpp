/*
 * Far-field sums over surface currents, in two stages. RWG coefficients are first turned into
 * point samples that already carry the quadrature weight and triangle area; each observation
 * direction then costs one phase-weighted sum over those samples. The sampled currents feed either
 * a sweep of two principal planes, which yields RCS curves, or an object that keeps the samples
 * and gives the complex amplitude in any direction. Cross-sections are built on that amplitude:
 * extinction needs its phase, while scattering integrates its squared magnitude over the sphere.
 */
#include "solver/scatter/farfield.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "host/quadrature.h"
#include "siekernels/siekernels.h"

namespace sie::solver {

Vec3 rwg_value(const host::MeshRecords& rec, const RWG_RECORD& f, int32_t tri, const Vec3& r) {
    Vec3 value{0.0, 0.0, 0.0};
    // Past this test the triangle is one of the function's two, so "not plus" can safely mean
    // "minus" in the two choices below.
    if (tri != f.tri_plus && tri != f.tri_minus) return value;
    const int32_t sign = tri == f.tri_plus ? 1 : -1;
    const int32_t free_vertex = tri == f.tri_plus ? f.vertex_plus : f.vertex_minus;
    RWG_BF_VEC_S(&rec.mesh(), &f.edge, &sign, &tri, &free_vertex, r.data(), value.data());
    return value;
}

// Samples are stored triangle by triangle, sample q of triangle t at t * q_count + q. All points
// are placed first because the second pass evaluates the functions at them; it then accumulates,
// since several functions can overlap on one triangle.
CurrentSamples sample_currents(const host::MeshRecords& rec, const std::vector<cplx>& coefficients,
                               int rule_points) {
    if (static_cast<int>(coefficients.size()) != rec.unknowns())
        throw std::invalid_argument("one coefficient per RWG function is required");
    const host::TriangleRule rule = host::triangle_rule(rule_points);
    const int q_count = rule.count();
    const int triangles = static_cast<int>(rec.plain().triangles.size());
    CurrentSamples s;
    s.point.resize(static_cast<std::size_t>(triangles) * q_count);
    s.weighted.assign(s.point.size(), CVec3{});
    for (int t = 0; t < triangles; ++t) {
        const TRIANGLE& tri = rec.triangle(t);
        for (int q = 0; q < q_count; ++q) {
            Vec3 p{};
            for (int c = 0; c < 3; ++c)
                p[c] = rule.bary_1[q] * tri.vertices[0][c] + rule.bary_2[q] * tri.vertices[1][c] +
                       rule.bary_3[q] * tri.vertices[2][c];
            s.point[static_cast<std::size_t>(t) * q_count + q] = p;
        }
    }
    const auto& base = rec.base();
    for (int n = 0; n < rec.unknowns(); ++n) {
        const RWG_RECORD& f = rec.rwg()[n];
        for (const int32_t tri : {f.tri_plus, f.tri_minus}) {
            // RWG records hold host triangle numbers, which start at base.triangle; the sample
            // arrays count from 0. With a base of 1, triangle 5 is position 4.
            const int t0 = static_cast<int>(tri - base.triangle);
            const double area = rec.triangle(t0).area;
            for (int q = 0; q < q_count; ++q) {
                const std::size_t i = static_cast<std::size_t>(t0) * q_count + q;
                const Vec3 value = rwg_value(rec, f, tri, s.point[i]);
                s.weighted[i] = s.weighted[i] + (coefficients[n] * (rule.weight[q] * area)) * value;
            }
        }
    }
    return s;
}

// The phase has a plus sign, k times the projection of the point on the direction, so `direction`
// must be a unit vector. Empty samples give zero.
CVec3 radiation_vector(const CurrentSamples& s, double k, const Vec3& direction) {
    CVec3 sum{};
    for (std::size_t i = 0; i < s.point.size(); ++i) {
        const double phase = k * dot(direction, s.point[i]);
        sum = sum + cplx(std::cos(phase), std::sin(phase)) * s.weighted[i];
    }
    return sum;
}

PlaneRadiation plane_radiation(const CurrentSamples& js, const CurrentSamples* ms, double k, double step_deg,
                               int threads) {
    // Both ends are included: a step of 0.5 gives 360 steps and 361 directions. The last angle is
    // steps * step_deg, so the step should divide 180 for the sweep to end there.
    const int steps = static_cast<int>(std::lround(180.0 / step_deg));
    PlaneRadiation p;
    p.theta_deg.resize(steps + 1);
    // Sized before the parallel loop, so each iteration writes only its own index and needs no
    // lock. The l vectors stay zero without magnetic samples, which lets rcs_of_radiation use them
    // unconditionally.
    for (auto* v : {&p.n_e, &p.l_e, &p.n_h, &p.l_h}) v->assign(steps + 1, CVec3{});
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (int i = 0; i <= steps; ++i) {
        const double theta_deg = i * step_deg;
        const double theta = theta_deg * std::numbers::pi / 180.0;
        const Vec3 e_dir{std::sin(theta), 0.0, std::cos(theta)}, h_dir{0.0, std::sin(theta), std::cos(theta)};
        p.theta_deg[i] = theta_deg;
        p.n_e[i] = radiation_vector(js, k, e_dir);
        p.n_h[i] = radiation_vector(js, k, h_dir);
        if (ms) {
            p.l_e[i] = radiation_vector(*ms, k, e_dir);
            p.l_h[i] = radiation_vector(*ms, k, h_dir);
        }
    }
    return p;
}

Rcs rcs_of_radiation(const PlaneRadiation& p, double k, double eta) {
    const double scale = k * k * eta * eta / (4.0 * std::numbers::pi);
    // Only the electric term needs its radial part removed; the cross product with `dir` is
    // already transverse. The directions passed in below must be built as in plane_radiation, or
    // the projection would not match the sums.
    auto sigma = [&](const Vec3& dir, const CVec3& n, const CVec3& l) {
        const CVec3 field = n - dot(dir, n) * dir - cross(dir, l);
        return scale * norm_squared(field);
    };
    Rcs r;
    r.theta_deg = p.theta_deg;
    for (std::size_t i = 0; i < p.theta_deg.size(); ++i) {
        const double theta = p.theta_deg[i] * std::numbers::pi / 180.0;
        r.e_plane.push_back(sigma({std::sin(theta), 0.0, std::cos(theta)}, p.n_e[i], p.l_e[i]));
        r.h_plane.push_back(sigma({0.0, std::sin(theta), std::cos(theta)}, p.n_h[i], p.l_h[i]));
    }
    return r;
}

Rcs bistatic_rcs(const host::MeshRecords& rec, const std::vector<cplx>& j, const std::vector<cplx>& m, double k,
                 double eta, int rule_points, double step_deg, int threads) {
    const CurrentSamples js = sample_currents(rec, j, rule_points);
    // An empty m means no magnetic current, passed on as a null pointer.
    const bool magnetic = !m.empty();
    const CurrentSamples ms = magnetic ? sample_currents(rec, m, rule_points) : CurrentSamples{};
    return rcs_of_radiation(plane_radiation(js, magnetic ? &ms : nullptr, k, step_deg, threads), k, eta);
}

SphericalFrame spherical_frame(double theta_deg, double phi_deg) {
    const double t = theta_deg * std::numbers::pi / 180.0, p = phi_deg * std::numbers::pi / 180.0;
    const double st = std::sin(t), ct = std::cos(t), sp = std::sin(p), cp = std::cos(p);
    // At the poles phi still fixes the tangent vectors: theta = 0, phi = 0 gives theta^ = x and
    // phi^ = y.
    return {{st * cp, st * sp, ct}, {ct * cp, ct * sp, -st}, {-sp, cp, 0.0}};
}

// The currents are sampled once here and the mesh records are not kept, so later calls depend only
// on the stored samples.
FarField::FarField(const host::MeshRecords& rec, const std::vector<cplx>& j, const std::vector<cplx>& m, double k,
                   double eta, int rule_points)
    : electric_(sample_currents(rec, j, rule_points)),
      magnetic_(m.empty() ? CurrentSamples{} : sample_currents(rec, m, rule_points)),
      k_(k),
      eta_(eta) {}

CVec3 FarField::amplitude(const Vec3& dir) const {
    const CVec3 n = radiation_vector(electric_, k_, dir);
    CVec3 field = n - dot(dir, n) * dir;
    if (!magnetic_.point.empty()) field = field - cross(dir, radiation_vector(magnetic_, k_, dir));
    // The factor keeps its phase for the extinction cross-section. Its squared magnitude times 4
    // pi is k^2 eta^2 / (4 pi), the scale used in rcs_of_radiation.
    return cplx(0.0, -k_ * eta_ / (4.0 * std::numbers::pi)) * field;
}

std::array<double, 2> FarField::rcs(double theta_deg, double phi_deg) const {
    const SphericalFrame s = spherical_frame(theta_deg, phi_deg);
    const CVec3 f = amplitude(s.r);
    const double four_pi = 4.0 * std::numbers::pi;
    // std::norm is the squared magnitude. As the amplitude is transverse, the two values add up to
    // 4 pi |F|^2.
    return {four_pi * std::norm(dot(s.theta, f)), four_pi * std::norm(dot(s.phi, f))};
}

double extinction_cross_section(const FarField& f, const Vec3& k_dir, const Vec3& e_pol) {
    // Linear in the amplitude, so an error in its overall phase would change this result, though
    // not the RCS.
    return -4.0 * std::numbers::pi / f.wavenumber() * std::imag(dot(e_pol, f.amplitude(k_dir)));
}

double scattering_cross_section(const FarField& f, int theta_points, int threads) {
    const host::SegmentRule g = host::gauss_legendre_segment(theta_points);
    // Equal steps around the full circle, with phi = 2 pi left out because it repeats phi = 0: 4
    // theta points give 8 phi points, pi/4 apart.
    const int phi_points = 2 * theta_points;
    const double dphi = 2.0 * std::numbers::pi / phi_points;
    double sum = 0.0;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) reduction(+ : sum)
    for (int i = 0; i < theta_points; ++i) {
        // Maps the rule from [0, 1] to mu = cos(theta) in [-1, 1], hence the factor 2 on the
        // weight below; u2 = 0.75 gives mu = 0.5. The max keeps rounding from putting a negative
        // number under the root.
        const double mu = 2.0 * g.u2[i] - 1.0, sin_t = std::sqrt(std::max(0.0, 1.0 - mu * mu));
        double ring = 0.0;
        for (int p = 0; p < phi_points; ++p) {
            const double phi = p * dphi;
            ring += norm_squared(f.amplitude({sin_t * std::cos(phi), sin_t * std::sin(phi), mu}));
        }
        sum += 2.0 * g.weight[i] * dphi * ring;
    }
    return sum;
}

// For k * radius = 6.3 this is 7 + 12 = 19 theta points, exact to degree 37 against a pattern
// bound of 22.6.
int sphere_rule_points(double k, double radius) { return static_cast<int>(std::ceil(k * radius)) + 12; }

// Values must be positive for the logarithms to be finite. Curves {10, 1} and {1, 1} differ by 10
// and 0 dB, giving sqrt(50), about 7.07.
double rms_db_error(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size() || a.empty()) throw std::invalid_argument("rms_db_error: curves differ in length");
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = 10.0 * std::log10(a[i]) - 10.0 * std::log10(b[i]);
        sum += d * d;
    }
    return std::sqrt(sum / static_cast<double>(a.size()));
}

}  // namespace sie::solver
