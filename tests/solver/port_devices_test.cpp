// Device meshes of sie-ports and the mode lists of their ports: closed
// surfaces with outward normals enclosing the device's volume, apertures
// in their port planes with the guide's cross-section, modes in order of
// cut-off, and the admittances of TE and TM modes.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

#include "host/waveguides.h"
#include "solver/ports/port_modes.h"

namespace {

using namespace sie;
using std::numbers::pi;

constexpr double a = 22.86e-3, b = 10.16e-3;

struct DeviceCase {
    const char* name;
    host::GuideMesh (*build)();
    double volume;         // of the guide's interior
    double aperture_area;  // of each port
    int ports;
    friend void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.name; }
};

double cross_norm(const std::array<double, 3>& u, const std::array<double, 3>& v) {
    const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    return std::sqrt(x * x + y * y + z * z);
}

class DeviceMesh : public ::testing::TestWithParam<DeviceCase> {};

// Every edge on two triangles; the divergence theorem with the outward
// normals gives the interior volume (1/3) sum (centroid . n) A; every
// aperture lies in its port plane and covers the cross-section.
TEST_P(DeviceMesh, IsClosedWithOutwardNormalsAndApertureCrossSections) {
    const DeviceCase& c = GetParam();
    const host::GuideMesh g = c.build();
    ASSERT_EQ(static_cast<int>(g.apertures.size()), c.ports);
    std::map<std::pair<int, int>, int> uses;
    double volume = 0.0;
    for (const auto& t : g.mesh.triangles) {
        for (int e = 0; e < 3; ++e) ++uses[{std::min(t[e], t[(e + 1) % 3]), std::max(t[e], t[(e + 1) % 3])}];
        const auto &p = g.mesh.nodes[t[0]], &q = g.mesh.nodes[t[1]], &r = g.mesh.nodes[t[2]];
        const std::array<double, 3> u = {q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
        const std::array<double, 3> n2 = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        for (int k = 0; k < 3; ++k) volume += (p[k] + q[k] + r[k]) / 3.0 * n2[k] / 6.0;
    }
    for (const auto& [edge, count] : uses) ASSERT_EQ(count, 2);
    EXPECT_NEAR(volume, c.volume, 1e-9 * c.volume);
    for (const host::GuideAperture& ap : g.apertures) {
        double area = 0.0;
        for (int t = ap.triangles.first; t <= ap.triangles.last; ++t) {
            const auto& tri = g.mesh.triangles[t];
            std::array<std::array<double, 3>, 3> p;
            for (int k = 0; k < 3; ++k) p[k] = g.mesh.nodes[tri[k]];
            for (const auto& node : p) {
                double height = 0.0;
                for (int k = 0; k < 3; ++k) height += (node[k] - ap.frame.origin[k]) * ap.frame.unit_normal[k];
                EXPECT_NEAR(height, 0.0, 1e-12);
            }
            area += 0.5 * cross_norm({p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]},
                                     {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]});
        }
        if (c.aperture_area > 0.0) {
            EXPECT_NEAR(area, c.aperture_area, 1e-9 * c.aperture_area);
        }
    }
}

// Area of the 6 rings-gon with the circle's area, and of an annulus of
// regular polygons.
double polygon_annulus(double ri, double ro, int sides) {
    return 0.5 * sides * std::sin(2.0 * pi / sides) * (ro * ro - ri * ri);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceMesh,
    ::testing::Values(
        DeviceCase{"RectSection", [] { return host::rectangular_section(a, b, 30e-3, a / 4); }, a * b * 30e-3, a * b, 2},
        DeviceCase{"RectShort", [] { return host::rectangular_short(a, b, 30e-3, a / 4); }, a * b * 30e-3, a * b, 1},
        DeviceCase{"RectIris", [] { return host::rectangular_iris(a, b, 12e-3, 2e-3, 20e-3, a / 4); },
                   a * b * 40e-3 + 12e-3 * b * 2e-3, a * b, 2},
        DeviceCase{"RectIrisGraded", [] { return host::rectangular_iris(a, b, 12e-3, 2e-3, 20e-3, a / 4, 2.0); },
                   a * b * 40e-3 + 12e-3 * b * 2e-3, a * b, 2},
        DeviceCase{"RectIrisThinGraded", [] { return host::rectangular_iris(a, b, 12e-3, 0.2e-3, 20e-3, a / 6, 2.5); },
                   a * b * 40e-3 + 12e-3 * b * 0.2e-3, a * b, 2},
        DeviceCase{"HStepGraded", [] { return host::h_plane_step(a, a / std::sqrt(2.0), b, 20e-3, 20e-3, a / 5, 1.5); },
                   a * b * 20e-3 + a / std::sqrt(2.0) * b * 20e-3, -1.0, 2},  // two widths
        DeviceCase{"CircSection", [] { return host::circular_section(12e-3, 30e-3, 4e-3); },
                   pi * 144e-6 * 30e-3, pi * 144e-6, 2},
        DeviceCase{"CoaxSection", [] { return host::coaxial_section(1.5e-3, 3.5e-3, 20e-3, 1.5e-3); },
                   polygon_annulus(1.5e-3, 3.5e-3, 16) * 20e-3, polygon_annulus(1.5e-3, 3.5e-3, 16), 2}),
    [](const auto& info) { return std::string(info.param.name); });

// The H-plane step's ports carry the wide and the narrow cross-section.
TEST(DeviceMesh, StepPortsHaveTheirGuidesWidths) {
    const host::GuideMesh g = host::h_plane_step(a, a / std::sqrt(2.0), b, 20e-3, 20e-3, a / 4);
    ASSERT_EQ(g.apertures.size(), 2u);
    EXPECT_DOUBLE_EQ(g.apertures[0].dim_a, a);
    EXPECT_NEAR(g.apertures[1].dim_a, a / std::sqrt(2.0), 1e-15);
    // Port 2's frame is the mirror of port 1's: its corner at the far side.
    EXPECT_NEAR(g.apertures[1].frame.origin[0], 0.5 * (a + a / std::sqrt(2.0)), 1e-15);
    EXPECT_DOUBLE_EQ(g.apertures[1].frame.axis_x[0], -1.0);
    EXPECT_DOUBLE_EQ(g.apertures[1].frame.unit_normal[2], -1.0);
}

// The edge-graded grid lines: G = 1 is the uniform grid; otherwise the
// cells follow h(d) = min(h, h / G^3 + d ln G): none longer than h, the
// edge cell (h / G^3)(G - 1) / ln G (smaller only where the cell count is
// rounded up), neighbours within the ratio G, the lines symmetric where the
// flags are.
TEST(EdgeGrading, GridLinesFollowTheSizeLaw) {
    const double h = a / 8;
    EXPECT_EQ(host::edge_graded_lines(0.0, a, h, 1.0, true, true), host::graded_lines({0.0, a}, h));
    for (double g : {1.25, 1.5, 2.0, 3.0}) {
        const std::vector<double> x = host::edge_graded_lines(0.0, 20e-3, h, g, false, true);
        ASSERT_GE(x.size(), 3u);
        EXPECT_EQ(x.front(), 0.0);
        EXPECT_EQ(x.back(), 20e-3);
        const double edge = x[x.size() - 1] - x[x.size() - 2];
        EXPECT_LE(edge, (1.0 + 1e-6) * host::edge_cell(h, g)) << g;
        EXPECT_GE(edge, 0.8 * host::edge_cell(h, g)) << g;
        for (std::size_t i = 1; i < x.size(); ++i) {
            ASSERT_GT(x[i], x[i - 1]);
            EXPECT_LE(x[i] - x[i - 1], h * (1.0 + 1e-9)) << g;
            if (i >= 2) {
                const double r = (x[i - 1] - x[i - 2]) / (x[i] - x[i - 1]);  // away from the edge over nearer it
                EXPECT_LE(r, g * (1.0 + 1e-3)) << g;
                EXPECT_GE(r, 1.0 - 1e-6) << g;
            }
        }
        const std::vector<double> both = host::edge_graded_lines(0.0, 12e-3, h, g, true, true);
        for (std::size_t i = 0; i < both.size(); ++i) EXPECT_NEAR(both[i] + both[both.size() - 1 - i], 12e-3, 1e-12);
        // An interval shorter than the edge zones still gets cells no
        // larger than the law's at its middle.
        const std::vector<double> thin = host::edge_graded_lines(0.0, 2e-3, h, g, true, true);
        EXPECT_LE(thin[1] - thin[0], (1.0 + 1e-6) * host::edge_cell(h, g));
    }
    EXPECT_THROW(host::edge_graded_lines(0.0, a, h, 0.5, true, true), std::invalid_argument);
}

// Grading adds grid lines only near the edges: the graded iris has more
// triangles than the uniform one of the same cell, its smallest cell is
// the edge cell and far from the iris (at the ports) the cells stay h long.
TEST(EdgeGrading, IrisCellsShrinkOnlyTowardsItsEdges) {
    const double h = a / 6, g = 2.0;
    const host::GuideMesh uniform = host::rectangular_iris(a, b, 12e-3, 2e-3, 20e-3, h, 1.0);
    const host::GuideMesh graded = host::rectangular_iris(a, b, 12e-3, 2e-3, 20e-3, h, g);
    EXPECT_GT(graded.mesh.triangles.size(), uniform.mesh.triangles.size());
    double shortest_near = 1e300, shortest_far = 1e300;
    const double x1 = 0.5 * (a - 12e-3);
    for (const auto& t : graded.mesh.triangles)
        for (int e = 0; e < 3; ++e) {
            const auto &p = graded.mesh.nodes[t[e]], &q = graded.mesh.nodes[t[(e + 1) % 3]];
            const double len = std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
            const double mz = 0.5 * (p[2] + q[2]), mx = 0.5 * (p[0] + q[0]);
            const bool near_edge = std::abs(mz - 20e-3) < 0.5 * h && std::abs(mx - x1) < 0.5 * h;
            const bool far = mz < 5e-3 && std::abs(mx - 0.5 * a) < 0.5 * h && std::abs(p[0] - q[0]) > 0.0;
            if (near_edge) shortest_near = std::min(shortest_near, len);
            if (far) shortest_far = std::min(shortest_far, len);
        }
    EXPECT_LE(shortest_near, (1.0 + 1e-6) * host::edge_cell(h, g));
    EXPECT_GE(shortest_far, 0.6 * h);
}

TEST(PortModes, RectangularModesComeInOrderOfCutOff) {
    host::GuideAperture ap;
    ap.dim_a = a;
    ap.dim_b = b;
    const std::vector<solver::GuideMode> m = solver::lowest_modes(ap, 5);
    const char* names[] = {"TE10", "TE20", "TE01", "TE11", "TM11"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(m[i].name, names[i]);
    EXPECT_DOUBLE_EQ(m[0].kc, pi / a);
    // 6.557 GHz and 13.11 GHz: one mode at 10 GHz, two at 14 GHz.
    EXPECT_EQ(solver::propagating_count(ap, 2 * pi * 10e9 / 299792458.0), 1);
    EXPECT_EQ(solver::propagating_count(ap, 2 * pi * 14e9 / 299792458.0), 2);
}

TEST(PortModes, CircularTe11ComesInTwoPolarisationsAndCoaxialOnlyInTem) {
    host::GuideAperture circ;
    circ.kind = SIE_PORT_CIRCULAR;
    circ.dim_a = 12e-3;
    const std::vector<solver::GuideMode> m = solver::lowest_modes(circ, 3);
    EXPECT_EQ(m[0].name, "TE11");
    EXPECT_EQ(m[1].name, "TE11'");
    EXPECT_TRUE(m[1].rotated);
    EXPECT_EQ(m[2].name, "TM01");
    EXPECT_NEAR(m[0].kc * 299792458.0 / (2 * pi), 7.32e9, 0.01e9);
    host::GuideAperture coax;
    coax.kind = SIE_PORT_COAXIAL;
    coax.dim_a = 1.5e-3;
    coax.dim_b = 3.5e-3;
    EXPECT_EQ(solver::lowest_modes(coax, 1)[0].name, "TEM");
    EXPECT_THROW(solver::lowest_modes(coax, 2), std::invalid_argument);
}

// Z_TE Z_TM = eta^2 for modes of one cut-off, above and below it; below
// cut-off the TE admittance is negative imaginary (a stored magnetic
// energy) and the wave decays as e^{-j beta z}.
TEST(PortModes, TeAndTmAdmittancesAreReciprocal) {
    for (double k : {50.0, 150.0, 300.0}) {
        solver::GuideMode te, tm;
        te.kind = MODE_KIND_TE;
        tm.kind = MODE_KIND_TM;
        te.kc = tm.kc = 137.4;
        const auto product = solver::relative_admittance(te, k) * solver::relative_admittance(tm, k);
        EXPECT_NEAR(product.real(), 1.0, 1e-14);
        EXPECT_NEAR(product.imag(), 0.0, 1e-14);
        const auto beta = solver::propagation_constant(k, te.kc);
        if (k < te.kc) {
            EXPECT_LT(beta.imag(), 0.0);
            EXPECT_LT(solver::relative_admittance(te, k).imag(), 0.0);
        } else {
            EXPECT_NEAR(beta.real(), std::sqrt(k * k - te.kc * te.kc), 1e-12);
        }
    }
}

}  // namespace
