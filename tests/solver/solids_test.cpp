// The generated box, cylinder and plate: watertight and outward (they pass
// the closed-surface check), with the triangle counts of their grids and
// the volume a polyhedron of their nodes encloses (divergence theorem).
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "host/solids.h"
#include "solver/mesh/surface.h"

namespace {

using namespace sie;

// Volume enclosed by outward triangles: (1/6) sum p1 . (p2 x p3).
double enclosed_volume(const host::PlainMesh& m) {
    double v = 0.0;
    for (const auto& t : m.triangles) {
        const auto& a = m.nodes[t[0]];
        const auto& b = m.nodes[t[1]];
        const auto& c = m.nodes[t[2]];
        v += a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) + a[2] * (b[0] * c[1] - b[1] * c[0]);
    }
    return v / 6.0;
}

struct SolidCase {
    const char* name;
    host::PlainMesh mesh;
    std::size_t triangles;
    double volume;
    friend void PrintTo(const SolidCase& c, std::ostream* os) { *os << c.name; }
};

class Solids : public ::testing::TestWithParam<SolidCase> {};

TEST_P(Solids, ClosedOutwardWithTheirVolume) {
    const SolidCase& c = GetParam();
    EXPECT_EQ(c.mesh.triangles.size(), c.triangles);
    EXPECT_NO_THROW(solver::check_closed_surface(solver::generated_surface(c.mesh, c.name)));
    EXPECT_NEAR(enclosed_volume(c.mesh), c.volume, 1e-12 * c.volume);
}

// A polygon of n sides inscribed in radius r has area (n/2) r^2 sin(2 pi / n).
double prism(int n, double r, double h) { return 0.5 * n * r * r * std::sin(2.0 * std::numbers::pi / n) * h; }

INSTANTIATE_TEST_SUITE_P(
    Generated, Solids,
    ::testing::Values(SolidCase{"unit_cube", host::box(1, 1, 1, 1, 1, 1), 12, 1.0},
                      SolidCase{"flat_box", host::box(2.0, 1.0, 0.25, 4, 3, 1), 2 * 2 * (12 + 4 + 3), 0.5},
                      SolidCase{"cylinder_one_ring", host::cylinder(0.5, 1.0, 8, 2, 1), 2 * 8 * 2 + 2 * 8,
                                prism(8, 0.5, 1.0)},
                      SolidCase{"cylinder_three_rings", host::cylinder(0.3, 0.7, 24, 5, 3), host::cylinder(0.3, 0.7, 24, 5, 3).triangles.size(), prism(24, 0.3, 0.7)}),
    [](const auto& info) { return std::string(info.param.name); });

// The ring strips of the ends: the counts are not a closed form, so the
// cylinder of three rings is checked by Euler's formula instead,
// V - E + F = 2 with E = 3F/2 for a closed triangulated sphere-like surface.
TEST(Solids, CylinderEndsKeepEulersFormula) {
    const host::PlainMesh m = host::cylinder(0.3, 0.7, 24, 5, 3);
    const long f = static_cast<long>(m.triangles.size()), v = static_cast<long>(m.nodes.size());
    EXPECT_EQ(v - 3 * f / 2 + f, 2);
}

TEST(Solids, PlateIsCentredWithUpwardNormals) {
    const host::PlainMesh m = host::centred_plate(2.0, 1.0, 4, 2);
    EXPECT_EQ(m.triangles.size(), 16u);
    double area = 0.0;
    for (const auto& t : m.triangles) {
        const auto& a = m.nodes[t[0]];
        const auto& b = m.nodes[t[1]];
        const auto& c = m.nodes[t[2]];
        const double nz = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
        EXPECT_GT(nz, 0.0);
        area += 0.5 * nz;
    }
    EXPECT_DOUBLE_EQ(area, 2.0);
    EXPECT_DOUBLE_EQ(m.nodes.front()[0], -1.0);
    EXPECT_DOUBLE_EQ(m.nodes.back()[1], 0.5);
}

TEST(Solids, CellsForAnEdge) {
    EXPECT_EQ(host::cells_for(1.0, 0.1), 10);
    EXPECT_EQ(host::cells_for(1.0, 0.3), 4);
    EXPECT_EQ(host::cells_for(0.1, 1.0), 1);
    EXPECT_EQ(host::cells_for(0.1, 1.0, 6), 6);
}

}  // namespace
