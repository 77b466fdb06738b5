// N, L and K entries between RWG functions and port functions, against
// independent evaluations: the port functions written from their scalar
// potentials, the RWG functions from the plain mesh, integrals by a
// high-order collapsed Gauss product rule of the test's own.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/ports.h"
#include "support.h"

namespace {

using namespace sie::test;
using sie::host::MeshRecords;
using sie::host::PlainMesh;
using sie::host::PortDescription;
using sie::host::PortFrame;
using sie::host::PortMode;
using sie::host::PortRecords;
using sie::host::TriangleRange;
using std::numbers::pi;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------
// Calling the entry points with plain values; the result slot is filled
// with garbage first, so that accumulating instead of overwriting shows.

using RwgWavOperator = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                const double*, const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);

cplx call(RwgWavOperator op, const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, double k,
          const RWG_RECORD& f, const WAV_RECORD& w, int32_t region = 1) {
    SIE_COMPLEX z{-7.5e6, 3.25e5};
    op(&mesh, &rule, &ports, &region, &k, &f, &w, &z);
    return {z.re, z.im};
}

cplx call_wav_n_rwg(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, const WAV_RECORD& w,
                    const RWG_RECORD& f, double k = kNaN, int32_t region = 1) {
    SIE_COMPLEX z{4.5e6, -1.5e5};
    COMPUTE_ZMN_WAV_N_RWG(&mesh, &rule, &ports, &region, &k, &w, &f, &z);
    return {z.re, z.im};
}

// ---------------------------------------------------------------------------
// The port function of one mode, written from the mode's potential (the
// library builds it from the field tables instead):
//   rectangular TE: e = (C/pi) n x grad psi, psi = cos X cos Y, so
//     w = -(n x e) = (C/pi) grad psi and div w = -(C/pi) k_c^2 psi;
//   rectangular TM: e = (C/pi) grad(sin X sin Y), w = -(n x e), div w = 0;
//   circular TM_0n: e = -(C/k_c) grad J_0(k_c rho) = C J_1(k_c rho) rhô;
//   coaxial TEM:    e = C rhô / rho;
// X = m pi u / a, Y = n pi v / b, k_c^2 = (m pi/a)^2 + (n pi/b)^2.
struct PortFunctionReference {
    int port_kind;
    PortMode mode;
    PortFrame frame;
    double a, b;

    Vec value(const Vec& r) const {
        const Vec d = r - Vec(frame.origin);
        const Vec x = frame.axis_x, y = frame.axis_y, n = frame.unit_normal;
        const double u = dot(d, x), v = dot(d, y);
        const double c = mode.amplitude;
        if (port_kind == SIE_PORT_RECTANGULAR) {
            const double kx = mode.m * pi / a, ky = mode.n * pi / b;
            if (mode.kind == MODE_KIND_TE) {
                const Vec grad = (-kx * std::sin(kx * u) * std::cos(ky * v)) * x +
                                 (-ky * std::cos(kx * u) * std::sin(ky * v)) * y;
                return (c / pi) * grad;
            }
            const Vec grad =
                (kx * std::cos(kx * u) * std::sin(ky * v)) * x + (ky * std::sin(kx * u) * std::cos(ky * v)) * y;
            return -1.0 * cross(n, (c / pi) * grad);
        }
        const double rho = std::hypot(u, v);
        const Vec rho_hat = (1.0 / rho) * (u * x + v * y);
        if (port_kind == SIE_PORT_CIRCULAR && mode.kind == MODE_KIND_TM && mode.m == 0)
            return -1.0 * cross(n, (c * std::cyl_bessel_j(1, mode.kc * rho)) * rho_hat);
        if (port_kind == SIE_PORT_COAXIAL && mode.kind == MODE_KIND_TEM) return -1.0 * cross(n, (c / rho) * rho_hat);
        throw std::logic_error("no reference for this mode");
    }

    double divergence(const Vec& r) const {
        if (port_kind != SIE_PORT_RECTANGULAR || mode.kind != MODE_KIND_TE) return 0.0;
        const Vec d = r - Vec(frame.origin);
        const double u = dot(d, frame.axis_x), v = dot(d, frame.axis_y);
        const double kx = mode.m * pi / a, ky = mode.n * pi / b;
        return -(mode.amplitude / pi) * (kx * kx + ky * ky) * std::cos(kx * u) * std::cos(ky * v);
    }
};

// ---------------------------------------------------------------------------
// Quadrature of the test's own: the collapsed Gauss product rule
//   int_T g dS = 2A int_0^1 int_0^1 g(P1 + s (P2 - P1) + s t (P3 - P2)) s ds dt
// with n x n Gauss-Legendre points, and the host's published rules with
// points placed from their barycentric coordinates.
struct WeightedPoint {
    Vec r;
    double weight;  // includes the area
};

std::vector<WeightedPoint> collapsed_gauss_points(const TRIANGLE& t, int n) {
    const sie::host::SegmentRule g = sie::host::gauss_legendre_segment(n);
    const Vec p1 = vertex(t, 0), p2 = vertex(t, 1), p3 = vertex(t, 2);
    std::vector<WeightedPoint> points;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double s = g.u2[i], tt = g.u2[j];
            points.push_back({p1 + s * (p2 - p1) + (s * tt) * (p3 - p2), 2.0 * t.area * g.weight[i] * g.weight[j] * s});
        }
    return points;
}

std::vector<WeightedPoint> rule_points(const TRIANGLE& t, int count) {
    const sie::host::TriangleRule rule = sie::host::triangle_rule(count);
    std::vector<WeightedPoint> points;
    for (int q = 0; q < count; ++q)
        points.push_back({bary_point(t, rule.bary_1[q], rule.bary_2[q], rule.bary_3[q]), rule.weight[q] * t.area});
    return points;
}

// ---------------------------------------------------------------------------
// A scene: a pair of triangles floating above the port (first in the
// triangle table, so the port's range does not start at 1), the port's
// aperture mesh, and for the rectangular port a wall triangle on one rim
// edge, bent back out of the port plane (the start of the guide's wall).

struct SceneMesh {
    PlainMesh mesh;
    TriangleRange aperture;
};

PortFrame scene_frame() { return sie::host::make_port_frame({0.4, -0.3, 0.2}, {1.0, 2.0, 2.0}, {0.3, 1.0, -1.0}); }

constexpr double kA = 2.0, kB = 1.0;                    // rectangular port
constexpr double kRadius = 1.0;                         // circular port
constexpr double kInner = 0.3, kOuter = 1.0;            // coaxial port
constexpr int kCellsA = 6, kCellsB = 3;

SceneMesh scene_mesh(int port_kind, const PortFrame& frame) {
    SceneMesh s;
    PlainMesh& m = s.mesh;
    const Vec n = frame.unit_normal;
    const double uc = port_kind == SIE_PORT_RECTANGULAR ? 1.0 : 0.2;
    const double vc = port_kind == SIE_PORT_RECTANGULAR ? 0.5 : 0.4;
    auto above = [&](double du, double dv, double h) {
        return Vec(sie::host::port_point(frame, uc + du, vc + dv)) + h * n;
    };
    m.nodes = {above(-0.3, -0.2, 0.55), above(0.3, -0.1, 0.65), above(0.0, 0.35, 0.6), above(-0.05, -0.6, 0.5)};
    m.triangles = {{0, 1, 2}, {1, 0, 3}};
    m.region = {1, 1};
    const int first_node = static_cast<int>(m.nodes.size());
    if (port_kind == SIE_PORT_RECTANGULAR) {
        s.aperture = sie::host::mesh_rectangular_aperture(m, frame, kA, kB, kCellsA, kCellsB);
        // Rim edge v = 0 from node (0, 0) to node (1, 0) of the grid.
        m.nodes.push_back(Vec(sie::host::port_point(frame, 0.5 * kA / kCellsA, 0.0)) - 0.3 * n);
        m.triangles.push_back({first_node + 1, first_node, static_cast<int>(m.nodes.size()) - 1});
        m.region.push_back(1);
    } else if (port_kind == SIE_PORT_CIRCULAR) {
        s.aperture = sie::host::mesh_circular_aperture(m, frame, kRadius, 3);
    } else {
        s.aperture = sie::host::mesh_coaxial_aperture(m, frame, kInner, kOuter, 2, 12);
    }
    return s;
}

std::vector<PortMode> scene_modes(int port_kind) {
    if (port_kind == SIE_PORT_RECTANGULAR)
        return {sie::host::rectangular_mode(MODE_KIND_TE, 1, 0, kA, kB),
                sie::host::rectangular_mode(MODE_KIND_TE, 2, 1, kA, kB),
                sie::host::rectangular_mode(MODE_KIND_TM, 1, 1, kA, kB)};
    if (port_kind == SIE_PORT_CIRCULAR) return {sie::host::circular_mode(MODE_KIND_TM, 0, 1, kRadius)};
    return {sie::host::coaxial_tem_mode(kInner, kOuter)};
}

PortDescription scene_port(int port_kind, const PortFrame& frame, TriangleRange range) {
    if (port_kind == SIE_PORT_RECTANGULAR)
        return sie::host::rectangular_port(frame, kA, kB, range, scene_modes(port_kind));
    if (port_kind == SIE_PORT_CIRCULAR)
        return sie::host::circular_port(frame, kRadius, range, scene_modes(port_kind));
    return sie::host::coaxial_port(frame, kInner, kOuter, range, scene_modes(port_kind));
}

const char* kind_name(int port_kind) {
    return port_kind == SIE_PORT_RECTANGULAR ? "rectangular" : port_kind == SIE_PORT_CIRCULAR ? "circular" : "coaxial";
}

class Scene {
  public:
    explicit Scene(int port_kind, sie::host::PortLayout layout = {}, int first_mode = 1)
        : kind(port_kind),
          frame(scene_frame()),
          mesh_(scene_mesh(port_kind, frame)),
          rec(mesh_.mesh),
          ports(with_spare_port(scene_port(port_kind, frame, mesh_.aperture), layout, first_mode), rec.base(),
                layout),
          tables({1, 3, 4, 6, 7, 12, 13, 64, 144}) {
        for (const RWG_RECORD& f : rec.rwg()) {
            const int on = on_port(f.tri_plus) + on_port(f.tri_minus);
            (on == 2 ? on_port_rwg : on == 1 ? one_on_port_rwg : off_port_rwg).push_back(f);
        }
    }

    // The port under test; with a layout whose table starts at 0 a spare
    // port comes first, so that the port is found through the descriptor.
    int port_index0() const { return ports.port_count() - 1; }
    const WAVE_PORT& port() const { return ports.port(port_index0()); }
    WAVE_PORT& port() { return ports.port(port_index0()); }
    int mode_count() const { return static_cast<int>(ports.description(port_index0()).modes.size()); }
    WAV_RECORD wav(int mode0) const { return ports.wav_record(port_index0(), mode0); }
    PortFunctionReference reference(int mode0) const {
        return {kind, ports.description(port_index0()).modes[mode0], frame, kA, kB};
    }
    bool on_port(int32_t tri) const { return tri >= port().first_triangle && tri <= port().last_triangle; }
    const TRIANGLE& triangle(int32_t number) const { return rec.triangle(number - 1); }
    std::vector<int32_t> port_triangles() const {
        std::vector<int32_t> t;
        for (int32_t i = port().first_triangle; i <= port().last_triangle; ++i) t.push_back(i);
        return t;
    }

    int kind;
    PortFrame frame;

  private:
    static std::vector<PortDescription> with_spare_port(PortDescription port, const sie::host::PortLayout& layout,
                                                        int first_mode) {
        port.first_mode = first_mode;
        if (layout.port_lower_bound == 1) return {port};
        PortDescription spare = sie::host::circular_port(scene_frame(), 0.5, {}, {});
        return {spare, port};
    }
    SceneMesh mesh_;

  public:
    MeshRecords rec;
    PortRecords ports;
    sie::host::QuadratureTables tables;
    std::vector<RWG_RECORD> on_port_rwg, one_on_port_rwg, off_port_rwg;
};

// The RWG function's two halves with their triangle numbers.
struct RwgHalfReference {
    int32_t tri;
    RwgReference f;
    double div;  // sign * l / A
};

std::vector<RwgHalfReference> halves(const Scene& s, const RWG_RECORD& f) {
    std::vector<RwgHalfReference> h;
    for (int side = 0; side < 2; ++side) {
        const RwgReference r = rwg_reference(s.rec, f, side);
        h.push_back({side == 0 ? f.tri_plus : f.tri_minus, r, 2.0 * r.coefficient});
    }
    return h;
}

// int n_port . (f x w) dS over the triangles the RWG function shares with the port.
double n_reference(const Scene& s, const RWG_RECORD& f, const PortFunctionReference& w, int order) {
    const Vec n = s.frame.unit_normal;
    double z = 0.0;
    for (const RwgHalfReference& h : halves(s, f)) {
        if (!s.on_port(h.tri)) continue;
        for (const WeightedPoint& p : collapsed_gauss_points(s.triangle(h.tri), order))
            z += p.weight * dot(n, cross(h.f(p.r), w.value(p.r)));
    }
    return z;
}

// A reference entry and the sum of the magnitudes of its terms, the scale
// against which rounding and cancellation are measured.
struct Reference {
    cplx value;
    double scale;
};

// An RWG function's value at a quadrature point.
struct RwgSample {
    WeightedPoint p;
    Vec f;
    double f_norm;
};

std::vector<RwgSample> rwg_samples(const RwgHalfReference& h, const std::vector<WeightedPoint>& points) {
    std::vector<RwgSample> samples;
    for (const WeightedPoint& p : points) samples.push_back({p, h.f(p.r), norm(h.f(p.r))});
    return samples;
}

// The L entry -jk (S_A + S_Phi), S_A = int int f.w G and
// S_Phi = -(1/k^2) int int df dw G, with the given points on the RWG
// triangles and on the port triangles; scalar_part receives S_Phi.
template <class TestPoints, class SourcePoints>
Reference l_entry(const Scene& s, const RWG_RECORD& f, const PortFunctionReference& w, double k,
                  TestPoints test_points, SourcePoints source_points, cplx* scalar_part_out = nullptr) {
    cplx vector_part = 0.0, scalar_part = 0.0;
    double scale = 0.0;
    for (const RwgHalfReference& h : halves(s, f)) {
        const std::vector<RwgSample> test = rwg_samples(h, test_points(s.triangle(h.tri)));
        for (int32_t t : s.port_triangles()) {
            for (const WeightedPoint& src : source_points(s.triangle(t))) {
                const Vec wv = w.value(src.r);
                const double w_norm = norm(wv);
                const double dw = w.divergence(src.r);
                for (const RwgSample& tp : test) {
                    const double r = norm(tp.p.r - src.r);
                    const cplx g = std::exp(cplx(0.0, -k * r)) / (4.0 * pi * r);
                    const double c = tp.p.weight * src.weight;
                    vector_part += c * dot(tp.f, wv) * g;
                    scalar_part -= c * h.div * dw / (k * k) * g;
                    scale += k * c / (4.0 * pi * r) * (tp.f_norm * w_norm + std::fabs(h.div * dw) / (k * k));
                }
            }
        }
    }
    if (scalar_part_out != nullptr) *scalar_part_out = scalar_part;
    return {cplx(0.0, -k) * (vector_part + scalar_part), scale};
}

// The K entry: 1/2 int f.(w x n) on shared triangles (identity_points),
// minus the double integral of f.(w x (r' - r)) (1 + jkR) e^{-jkR}/(4 pi R^3)
// over all other pairs.
template <class IdentityPoints, class TestPoints, class SourcePoints>
Reference k_entry(const Scene& s, const RWG_RECORD& f, const PortFunctionReference& w, double k,
                  IdentityPoints identity_points, TestPoints test_points, SourcePoints source_points) {
    const Vec n = s.frame.unit_normal;
    cplx identity = 0.0, far = 0.0;
    double scale = 0.0;
    for (const RwgHalfReference& h : halves(s, f)) {
        const std::vector<RwgSample> test = rwg_samples(h, test_points(s.triangle(h.tri)));
        for (int32_t t : s.port_triangles()) {
            if (t == h.tri) {
                for (const WeightedPoint& p : identity_points(s.triangle(t))) {
                    identity += 0.5 * p.weight * dot(h.f(p.r), cross(w.value(p.r), n));
                    scale += 0.5 * p.weight * norm(h.f(p.r)) * norm(w.value(p.r));
                }
                continue;
            }
            for (const WeightedPoint& src : source_points(s.triangle(t))) {
                const Vec wv = w.value(src.r);
                const double w_norm = norm(wv);
                for (const RwgSample& tp : test) {
                    const double r = norm(tp.p.r - src.r);
                    const double kr = k * r;
                    const cplx g = cplx(1.0, kr) * std::exp(cplx(0.0, -kr)) / (4.0 * pi * r * r * r);
                    const double c = tp.p.weight * src.weight;
                    far += c * dot(tp.f, cross(wv, src.r - tp.p.r)) * g;
                    scale += c * tp.f_norm * w_norm * std::sqrt(1.0 + kr * kr) / (4.0 * pi * r * r);
                }
            }
        }
    }
    return {identity - far, scale};
}

// How closely the library can agree with the references: to rounding,
// except for circular modes, whose Bessel values come from polynomial
// approximations (Zhang & Jin 1996) that agree with std::cyl_bessel_j to
// about 1e-8.
double reference_tolerance(int port_kind) { return port_kind == SIE_PORT_CIRCULAR ? 3e-8 : 1e-12; }

class PortCoupling : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(PortKinds, PortCoupling,
                         ::testing::Values(SIE_PORT_RECTANGULAR, SIE_PORT_CIRCULAR, SIE_PORT_COAXIAL),
                         [](const auto& info) { return std::string(kind_name(info.param)); });

// ---------------------------------------------------------------------------

TEST_P(PortCoupling, NEntriesEqualTheIntegralOfNormalDotFCrossW) {
    Scene s(GetParam());
    s.tables.set_counts({7, 144, 7, 7, 4});
    std::vector<RWG_RECORD> sharing = s.on_port_rwg;
    sharing.insert(sharing.end(), s.one_on_port_rwg.begin(), s.one_on_port_rwg.end());
    ASSERT_GT(s.on_port_rwg.size(), 10u);
    if (s.kind == SIE_PORT_RECTANGULAR) {
        ASSERT_EQ(s.one_on_port_rwg.size(), 1u);
    }
    double worst = 0.0;
    int non_zero = 0;
    for (int mode = 0; mode < s.mode_count(); ++mode) {
        const PortFunctionReference w = s.reference(mode);
        const WAV_RECORD wav = s.wav(mode);
        for (const RWG_RECORD& f : sharing) {
            const cplx z = call(COMPUTE_ZMN_N_RWG_WAV, s.rec.mesh(), s.tables.rule(), s.ports.set(), kNaN, f, wav);
            const cplx z_swapped = call_wav_n_rwg(s.rec.mesh(), s.tables.rule(), s.ports.set(), wav, f);
            const double expected = n_reference(s, f, w, 24);
            // The scale of the integrand: int |f| |w| over the shared triangles.
            double scale = 0.0;
            for (const RwgHalfReference& h : halves(s, f))
                if (s.on_port(h.tri))
                    for (const WeightedPoint& p : collapsed_gauss_points(s.triangle(h.tri), 4))
                        scale += p.weight * norm(h.f(p.r)) * norm(w.value(p.r));
            EXPECT_EQ(z.imag(), 0.0);
            EXPECT_EQ(z_swapped.imag(), 0.0);
            EXPECT_NEAR(z.real(), expected, reference_tolerance(s.kind) * scale) << kind_name(s.kind) << " mode "
                                                                                 << mode;
            EXPECT_NEAR(z_swapped.real(), z.real(), 1e-15 * scale);
            worst = std::max(worst, std::fabs(z.real() - expected) / scale);
            if (std::fabs(expected) > 1e-3 * scale) ++non_zero;
        }
    }
    std::printf("%s port: N entries (144 points) vs collapsed Gauss 24x24, worst deviation %.2e of int |f||w|\n",
                kind_name(s.kind), worst);
    EXPECT_GT(non_zero, 5);  // the comparison is not between zeros
}

TEST_P(PortCoupling, NEntriesVanishOffThePortAndForAnEmptyRange) {
    Scene s(GetParam());
    ASSERT_EQ(s.off_port_rwg.size(), 1u);
    const WAV_RECORD wav = s.wav(0);
    const RWG_RECORD& off = s.off_port_rwg[0];
    const RWG_RECORD& on = s.on_port_rwg[0];
    auto n_entries = [&](const RWG_RECORD& f) {
        const cplx rwg_wav = call(COMPUTE_ZMN_N_RWG_WAV, s.rec.mesh(), s.tables.rule(), s.ports.set(), 0.0, f, wav);
        return std::array<cplx, 2>{rwg_wav, call_wav_n_rwg(s.rec.mesh(), s.tables.rule(), s.ports.set(), wav, f)};
    };
    for (const cplx& z : n_entries(off)) EXPECT_EQ(z, cplx(0.0, 0.0));
    for (const cplx& z : n_entries(on)) EXPECT_NE(z.real(), 0.0);
    // An empty range: no triangle is scanned.
    const int32_t last = s.port().last_triangle;
    s.port().last_triangle = s.port().first_triangle - 1;
    for (const cplx& z : n_entries(on)) EXPECT_EQ(z, cplx(0.0, 0.0));
    // A count of 0 points gives 0 as well.
    s.port().last_triangle = last;
    s.tables.set_counts({7, 0, 7, 7, 4});
    for (const cplx& z : n_entries(on)) EXPECT_EQ(z, cplx(0.0, 0.0));
}

TEST_P(PortCoupling, LAndKNearButOffThePortPlaneMatchBruteForce) {
    // The floating pair, 0.5 to 0.65 above the port plane: the library's
    // 64-point rules against the collapsed Gauss 12x12 rule on both sides.
    Scene s(GetParam());
    s.tables.set_counts({64, 7, 64, 7, 4});
    const RWG_RECORD& f = s.off_port_rwg[0];
    const double k = 2.0;
    auto fine = [](const TRIANGLE& t) { return collapsed_gauss_points(t, 12); };
    for (int mode = 0; mode < s.mode_count(); ++mode) {
        const PortFunctionReference w = s.reference(mode);
        const WAV_RECORD wav = s.wav(mode);
        const Reference l_expected = l_entry(s, f, w, k, fine, fine);
        const Reference k_expected = k_entry(s, f, w, k, fine, fine, fine);
        const cplx l = call(COMPUTE_ZMN_RWG_L_WAV, s.rec.mesh(), s.tables.rule(), s.ports.set(), k, f, wav);
        const cplx kz = call(COMPUTE_ZMN_RWG_K_WAV, s.rec.mesh(), s.tables.rule(), s.ports.set(), k, f, wav);
        const double l_error = std::abs(l - l_expected.value) / std::abs(l_expected.value);
        const double k_error = std::abs(kz - k_expected.value) / std::abs(k_expected.value);
        std::printf("%s mode %d: L %.9e%+.9ej rel. dev. %.1e, K %.9e%+.9ej rel. dev. %.1e\n", kind_name(s.kind),
                    mode, l.real(), l.imag(), l_error, kz.real(), kz.imag(), k_error);
        const double tolerance = std::max(1e-10, reference_tolerance(s.kind));
        EXPECT_LT(l_error, tolerance) << kind_name(s.kind) << " mode " << mode;
        EXPECT_LT(k_error, tolerance) << kind_name(s.kind) << " mode " << mode;
    }
}

TEST_P(PortCoupling, LAndKUseThePlainProductRuleOnSharedAndAdjacentTriangles) {
    // The library's own counts on every pair, coincident and adjacent ones
    // included (no near-pair treatment): the entries equal the product-rule
    // sums formed here from the host's rules. For TM and TEM functions the
    // reference has no scalar part at all.
    Scene s(GetParam());
    const int na = 7, nb = 12, nc = 6;
    s.tables.set_counts({na, nb, nc, 13, 4});
    const double k = 3.1;
    auto test = [&](const TRIANGLE& t) { return rule_points(t, na); };
    auto source = [&](const TRIANGLE& t) { return rule_points(t, nc); };
    auto identity = [&](const TRIANGLE& t) { return rule_points(t, nb); };
    std::vector<RWG_RECORD> all;
    for (std::size_t i = 0; i < s.on_port_rwg.size(); i += 9) all.push_back(s.on_port_rwg[i]);
    all.insert(all.end(), s.one_on_port_rwg.begin(), s.one_on_port_rwg.end());
    all.insert(all.end(), s.off_port_rwg.begin(), s.off_port_rwg.end());
    const double tolerance = reference_tolerance(s.kind);
    for (int mode = 0; mode < s.mode_count(); ++mode) {
        const PortFunctionReference w = s.reference(mode);
        const WAV_RECORD wav = s.wav(mode);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const RWG_RECORD& f = all[i];
            cplx scalar_part;
            const Reference l_expected = l_entry(s, f, w, k, test, source, &scalar_part);
            if (w.mode.kind == MODE_KIND_TE) {
                // The scalar part matters: the comparison would see it missing.
                EXPECT_GT(k * std::abs(scalar_part), 0.01 * std::abs(l_expected.value));
            }
            const Reference k_expected = k_entry(s, f, w, k, identity, test, source);
            const cplx l = call(COMPUTE_ZMN_RWG_L_WAV, s.rec.mesh(), s.tables.rule(), s.ports.set(), k, f, wav);
            const cplx kz = call(COMPUTE_ZMN_RWG_K_WAV, s.rec.mesh(), s.tables.rule(), s.ports.set(), k, f, wav);
            ASSERT_TRUE(std::isfinite(l.real()) && std::isfinite(kz.real()));
            EXPECT_LT(std::abs(l - l_expected.value), tolerance * l_expected.scale) << kind_name(s.kind) << " " << i;
            EXPECT_LT(std::abs(kz - k_expected.value), tolerance * k_expected.scale) << kind_name(s.kind) << " " << i;
        }
    }
}

TEST_P(PortCoupling, KOfAnRwgFunctionInThePortPlaneIsHalfItsNEntry) {
    // In the port plane f, w and r' - r are coplanar, so every double
    // integral vanishes and only the identity term is left:
    // 1/2 int f . (w x n) = 1/2 int n . (f x w), half the N entry (same points).
    Scene s(GetParam());
    s.tables.set_counts({7, 12, 6, 7, 4});
    for (int mode = 0; mode < s.mode_count(); ++mode) {
        const WAV_RECORD wav = s.wav(mode);
        for (const RWG_RECORD& f : s.on_port_rwg) {
            const cplx n = call(COMPUTE_ZMN_N_RWG_WAV, s.rec.mesh(), s.tables.rule(), s.ports.set(), 0.0, f, wav);
            const cplx kz = call(COMPUTE_ZMN_RWG_K_WAV, s.rec.mesh(), s.tables.rule(), s.ports.set(), 2.0, f, wav);
            EXPECT_NEAR(kz.real(), 0.5 * n.real(), 1e-13 * std::fabs(n.real()) + 1e-15);
            EXPECT_NEAR(kz.imag(), 0.0, 1e-13 * std::fabs(n.real()) + 1e-15);
        }
    }
}

TEST_P(PortCoupling, EntriesWithAnEmptyRangeOrZeroWavenumber) {
    Scene s(GetParam());
    s.tables.set_counts({7, 12, 6, 7, 4});
    const WAV_RECORD wav = s.wav(0);
    for (const RWG_RECORD* f : {&s.on_port_rwg[0], &s.off_port_rwg[0]}) {
        // k = 0: g = 1/(4 pi R^3), a real K entry.
        const cplx kz = call(COMPUTE_ZMN_RWG_K_WAV, s.rec.mesh(), s.tables.rule(), s.ports.set(), 0.0, *f, wav);
        EXPECT_EQ(kz.imag(), 0.0);
        EXPECT_NE(kz.real(), 0.0);
        // Neither the region nor garbage in the result matters.
        for (RwgWavOperator op : {COMPUTE_ZMN_RWG_L_WAV, COMPUTE_ZMN_RWG_K_WAV}) {
            const cplx a = call(op, s.rec.mesh(), s.tables.rule(), s.ports.set(), 1.5, *f, wav, 1);
            const cplx b = call(op, s.rec.mesh(), s.tables.rule(), s.ports.set(), 1.5, *f, wav, -77);
            EXPECT_EQ(a, b);
            EXPECT_NE(a, cplx(0.0, 0.0));
        }
    }
    s.port().last_triangle = s.port().first_triangle - 1;
    for (RwgWavOperator op : {COMPUTE_ZMN_RWG_L_WAV, COMPUTE_ZMN_RWG_K_WAV})
        EXPECT_EQ(call(op, s.rec.mesh(), s.tables.rule(), s.ports.set(), 1.5, s.on_port_rwg[0], wav), cplx(0.0, 0.0));
}

TEST(PortCouplingRecords, PortReachedThroughTheTableDescriptorAndModeNumber) {
    // A port table starting at 0 with 1024-byte records, the port second in
    // it, mode numbers from 4: every entry equals that of the plain layout.
    Scene plain(SIE_PORT_RECTANGULAR);
    Scene shifted(SIE_PORT_RECTANGULAR, {0, 1024}, 4);
    plain.tables.set_counts({7, 12, 6, 7, 4});
    shifted.tables.set_counts({7, 12, 6, 7, 4});
    ASSERT_EQ(shifted.ports.port_count(), 2);
    const WAV_RECORD w_plain = plain.wav(1), w_shifted = shifted.wav(1);
    ASSERT_EQ(w_shifted.port_index, 1);
    ASSERT_EQ(w_shifted.mode_no, 5);
    for (const RWG_RECORD* f : {&plain.on_port_rwg[3], &plain.one_on_port_rwg[0], &plain.off_port_rwg[0]}) {
        for (RwgWavOperator op : {COMPUTE_ZMN_N_RWG_WAV, COMPUTE_ZMN_RWG_L_WAV, COMPUTE_ZMN_RWG_K_WAV}) {
            const cplx a = call(op, plain.rec.mesh(), plain.tables.rule(), plain.ports.set(), 1.2, *f, w_plain);
            const cplx b = call(op, shifted.rec.mesh(), shifted.tables.rule(), shifted.ports.set(), 1.2, *f, w_shifted);
            EXPECT_EQ(a, b);
        }
    }
}

TEST(PortCouplingRecords, UnknownPortKindGivesZeroEntries) {
    Scene s(SIE_PORT_RECTANGULAR);
    s.tables.set_counts({7, 12, 6, 7, 4});
    s.port().port_kind = 5;
    const WAV_RECORD wav = s.wav(0);
    for (RwgWavOperator op : {COMPUTE_ZMN_N_RWG_WAV, COMPUTE_ZMN_RWG_L_WAV, COMPUTE_ZMN_RWG_K_WAV})
        EXPECT_EQ(call(op, s.rec.mesh(), s.tables.rule(), s.ports.set(), 1.0, s.on_port_rwg[0], wav), cplx(0.0, 0.0));
    EXPECT_EQ(call_wav_n_rwg(s.rec.mesh(), s.tables.rule(), s.ports.set(), wav, s.on_port_rwg[0]), cplx(0.0, 0.0));
}

TEST(PortCouplingRecords, LargeRulesAreTakenInBlocks) {
    // A rule of more points than the library holds at once (289), on the
    // test side and on the source side, gives the plain product sum.
    Scene s(SIE_PORT_RECTANGULAR);
    sie::host::QuadratureTables tables({7, 12, 289});
    const PortFunctionReference w = s.reference(1);
    const WAV_RECORD wav = s.wav(1);
    const double k = 2.5;
    auto identity = [](const TRIANGLE& t) { return rule_points(t, 12); };
    for (const auto& counts : {std::pair{289, 7}, std::pair{7, 289}}) {
        const int na = counts.first, nc = counts.second;  // plain variables: the lambdas capture them
        tables.set_counts({na, 12, nc, 7, 4});
        auto test = [na](const TRIANGLE& t) { return rule_points(t, na); };
        auto source = [nc](const TRIANGLE& t) { return rule_points(t, nc); };
        for (const RWG_RECORD* f : {&s.one_on_port_rwg[0], &s.off_port_rwg[0]}) {
            const Reference l_expected = l_entry(s, *f, w, k, test, source);
            const Reference k_expected = k_entry(s, *f, w, k, identity, test, source);
            const cplx l = call(COMPUTE_ZMN_RWG_L_WAV, s.rec.mesh(), tables.rule(), s.ports.set(), k, *f, wav);
            const cplx kz = call(COMPUTE_ZMN_RWG_K_WAV, s.rec.mesh(), tables.rule(), s.ports.set(), k, *f, wav);
            EXPECT_LT(std::abs(l - l_expected.value), 1e-12 * l_expected.scale) << na << " x " << nc;
            EXPECT_LT(std::abs(kz - k_expected.value), 1e-12 * k_expected.scale) << na << " x " << nc;
        }
    }
}

TEST(PortCouplingRecords, ConcurrentFillEqualsSerialFillBitForBit) {
    const Scene s(SIE_PORT_RECTANGULAR);
    std::vector<const RWG_RECORD*> rows;
    for (const auto* group : {&s.on_port_rwg, &s.one_on_port_rwg, &s.off_port_rwg})
        for (std::size_t i = 0; i < group->size(); i += 7) rows.push_back(&(*group)[i]);
    const int modes = s.mode_count();
    const double k = 1.7;
    const int32_t region = 1;
    auto fill = [&](int begin, int step, std::vector<SIE_COMPLEX>& out) {
        for (int i = begin; i < static_cast<int>(rows.size()); i += step)
            for (int m = 0; m < modes; ++m) {
                const WAV_RECORD wav = s.wav(m);
                SIE_COMPLEX* z = &out[4 * (i * modes + m)];
                const auto& mesh = s.rec.mesh();
                const auto& rule = s.tables.rule();
                COMPUTE_ZMN_N_RWG_WAV(&mesh, &rule, &s.ports.set(), &region, &k, rows[i], &wav, z);
                COMPUTE_ZMN_WAV_N_RWG(&mesh, &rule, &s.ports.set(), &region, &k, &wav, rows[i], z + 1);
                COMPUTE_ZMN_RWG_L_WAV(&mesh, &rule, &s.ports.set(), &region, &k, rows[i], &wav, z + 2);
                COMPUTE_ZMN_RWG_K_WAV(&mesh, &rule, &s.ports.set(), &region, &k, rows[i], &wav, z + 3);
            }
    };
    const std::size_t count = 4 * rows.size() * modes;
    std::vector<SIE_COMPLEX> serial(count), parallel(count);
    fill(0, 1, serial);
    std::vector<std::thread> pool;
    for (int t = 0; t < 3; ++t) pool.emplace_back([&, t] { fill(t, 3, parallel); });
    for (auto& t : pool) t.join();
    EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), count * sizeof(SIE_COMPLEX)), 0);
}

}  // namespace
