// Surface checks per body (orientation, pinched nodes, coincident faces of
// touching bodies) and the sphere fitted to the surface's own nodes.
#include <gtest/gtest.h>

#include <cmath>

#include "host/mesh.h"
#include "scatter_support.h"
#include "solver/mesh/surface.h"

namespace {

using namespace sie::solver;
using sie::host::PlainMesh;

// The tetrahedron with corners o, o + s x, o + s y, o + s z (z -> -z when
// `mirrored`), normals outward, region 1.
PlainMesh tetrahedron(Vec3 o = {0, 0, 0}, double s = 1.0, bool mirrored = false) {
    const double z = mirrored ? -s : s;
    PlainMesh m;
    m.nodes = {o, o + Vec3{s, 0, 0}, o + Vec3{0, s, 0}, o + Vec3{0, 0, z}};
    m.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    if (mirrored)
        for (auto& t : m.triangles) std::swap(t[1], t[2]);
    m.region.assign(4, 1);
    return m;
}

// Both meshes in one, b's nodes after a's; `shared` maps a node of b onto
// one of a (b node, a node), merging them.
PlainMesh joined(const PlainMesh& a, const PlainMesh& b, std::vector<std::pair<int, int>> shared = {}) {
    PlainMesh m = a;
    std::vector<int> index(b.nodes.size(), -1);
    for (auto [bn, an] : shared) index[bn] = an;
    for (std::size_t n = 0; n < b.nodes.size(); ++n)
        if (index[n] < 0) {
            index[n] = static_cast<int>(m.nodes.size());
            m.nodes.push_back(b.nodes[n]);
        }
    for (std::size_t t = 0; t < b.triangles.size(); ++t) {
        m.triangles.push_back({index[b.triangles[t][0]], index[b.triangles[t][1]], index[b.triangles[t][2]]});
        m.region.push_back(b.region[t]);
    }
    return m;
}

PlainMesh turned_over(PlainMesh m) {
    for (auto& t : m.triangles) std::swap(t[1], t[2]);
    return m;
}

std::string closed_error(const PlainMesh& m) {
    try {
        check_closed_surface(generated_surface(m, "mesh"));
    } catch (const MeshError& e) {
        return e.what();
    }
    return "";
}

struct BodyCase {
    const char* name;
    PlainMesh mesh;
    std::string error;  // a fragment; "" when accepted
    friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};

class Bodies : public ::testing::TestWithParam<BodyCase> {};

TEST_P(Bodies, AreCheckedOneByOne) {
    const BodyCase& c = GetParam();
    const std::string m = closed_error(c.mesh);
    if (c.error.empty()) {
        EXPECT_EQ(m, "");
    } else {
        EXPECT_NE(m.find(c.error), std::string::npos) << m;
        EXPECT_NE(m.find("expected"), std::string::npos) << m;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Bodies,
    ::testing::Values(
        BodyCase{"one_body", tetrahedron(), ""},
        BodyCase{"two_bodies_apart", joined(tetrahedron(), tetrahedron({3, 0, 0}, 2.0)), ""},
        // The large body's volume outweighs the small one's, turned inside out.
        BodyCase{"one_of_two_inside_out", joined(tetrahedron({0, 0, 0}, 3.0), turned_over(tetrahedron({5, 0, 0}))),
                 "mesh: triangle 5: the normals of the body of this triangle (2 of 2), read through their region "
                 "tags, face the inside"},
        // Apex of the first on the corner of the second, one node for both.
        BodyCase{"touching_at_a_shared_node", joined(tetrahedron(), tetrahedron({0, 0, 1}), {{0, 3}}),
                 "node 4 is pinched"},
        // The same touch with a node each is two closed bodies.
        BodyCase{"touching_at_a_point", joined(tetrahedron(), tetrahedron({0, 0, 1})), ""},
        // Face to face, meshed without fusing: closed bodies each.
        BodyCase{"face_to_face", joined(tetrahedron(), tetrahedron({0, 0, 0}, 1.0, true)), ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bodies, AreNumberedByConnection) {
    int count = 0;
    const auto body = bodies(joined(tetrahedron(), joined(tetrahedron({3, 0, 0}), tetrahedron({6, 0, 0}))), count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(body, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST(Bodies, OpenSurfacesPassTheOpenEdgeCheck) {
    PlainMesh open = tetrahedron();
    open.triangles.pop_back();
    open.region.pop_back();
    const SurfaceMesh s = generated_surface(open, "open");
    EXPECT_NO_THROW(check_edges(s, false));
    EXPECT_THROW(check_edges(s, true), MeshError);
    EXPECT_NO_THROW(check_pinched_nodes(s));
}

// A lone triangle, or two that share only a corner, carry no RWG function.
TEST(Bodies, WithoutAnInteriorEdgeAreRefused) {
    PlainMesh lone;
    lone.nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    lone.triangles = {{0, 1, 2}};
    lone.region = {1};
    PlainMesh corner = joined(lone, lone, {{0, 1}});
    for (const PlainMesh& m : {lone, corner}) {
        try {
            check_interior_edge(generated_surface(m, "flat"));
            ADD_FAILURE() << "accepted";
        } catch (const MeshError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("flat: no edge is shared by two triangles", 0), 0u) << e.what();
        }
    }
    EXPECT_NO_THROW(check_interior_edge(generated_surface(tetrahedron(), "tetrahedron")));
}

// Touching faces are found and named; apart bodies have none.
TEST(CoincidentFaces, OfBodiesFaceToFace) {
    const SurfaceMesh touching = generated_surface(joined(tetrahedron(), tetrahedron({0, 0, 0}, 1.0, true)), "pair");
    const auto pairs = coincident_faces(touching);
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].first, 0);   // the z = 0 face of the first
    EXPECT_EQ(pairs[0].second, 4);  // and of the mirrored one
    try {
        check_no_coincident_faces(touching);
        ADD_FAILURE() << "accepted";
    } catch (const MeshError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("pair: triangle 5: triangle lies on the one at pair: triangle 1", 0), 0u)
            << e.what();
    }
    // Moved apart by far more than the tolerance, a millionth of the mean edge.
    const SurfaceMesh apart = generated_surface(joined(tetrahedron(), tetrahedron({0, 0, -1e-4}, 1.0, true)), "apart");
    EXPECT_TRUE(coincident_faces(apart).empty());
    EXPECT_NO_THROW(check_no_coincident_faces(apart));
}

struct FitCase {
    const char* name;
    Vec3 centre;
    double radius;
    int level;
    friend void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }
};

class SphereFits : public ::testing::TestWithParam<FitCase> {};

// Icospheres anywhere, with an unused node (a Gmsh centre point) far off:
// centre and radius exact.
TEST_P(SphereFits, FindTheCentreAndRadiusFromTheUsedNodes) {
    const FitCase& c = GetParam();
    PlainMesh m = sie::host::icosphere(c.radius, c.level);
    for (auto& p : m.nodes) p = p + c.centre;
    m.nodes.push_back({0.0, 0.0, 0.0});
    m.nodes.push_back({1e3, 1e3, 1e3});
    const SphereFit fit = sphere_fit(m);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(fit.centre[k], c.centre[k], 1e-12 * c.radius) << k;
    EXPECT_NEAR(fit.radius, c.radius, 1e-12 * c.radius);
    EXPECT_LT(fit.spread, 1e-12);
    EXPECT_EQ(fit_sphere(m).has_value(), c.level > 0);  // an icosahedron fills 61 % of its ball
}

INSTANTIATE_TEST_SUITE_P(Cases, SphereFits,
                         ::testing::Values(FitCase{"origin", {0, 0, 0}, 1.0, 2},
                                           FitCase{"offset", {0.3, -0.2, 0.5}, 2.0, 2},
                                           FitCase{"far_and_small", {100.0, 50.0, -20.0}, 0.01, 1},
                                           FitCase{"coarse", {1.0, 1.0, 1.0}, 3.0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Stretched along z: a sphere within 1 % up to a stretch of about 1 %;
// polyhedra whose corners lie on a sphere are not spheres.
TEST(SphereFits, BodiesThatAreNotSpheresGetNone) {
    const std::pair<double, bool> stretches[] = {{1.004, true}, {1.05, false}, {2.0, false}};
    for (const auto& [stretch, sphere] : stretches) {
        PlainMesh m = sie::host::icosphere(1.0, 3);
        for (auto& p : m.nodes) p[2] *= stretch;
        EXPECT_EQ(fit_sphere(m).has_value(), sphere) << stretch << ": spread " << sphere_fit(m).spread;
    }
    // Four nodes always lie on a sphere, but a tetrahedron fills little of it.
    EXPECT_LT(sphere_fit(tetrahedron()).spread, 1e-12);
    EXPECT_FALSE(fit_sphere(tetrahedron()).has_value());
    // Half an icosphere: every node on the sphere, half the ball.
    PlainMesh half = sie::host::icosphere(1.0, 3);
    PlainMesh upper;
    upper.nodes = half.nodes;
    for (std::size_t t = 0; t < half.triangles.size(); ++t) {
        const auto& tri = half.triangles[t];
        if (half.nodes[tri[0]][2] + half.nodes[tri[1]][2] + half.nodes[tri[2]][2] > 0.0) {
            upper.triangles.push_back(tri);
            upper.region.push_back(1);
        }
    }
    EXPECT_FALSE(fit_sphere(upper).has_value());
    EXPECT_TRUE(fit_sphere(sie::host::icosphere(1.0, 1)).has_value());
}

}  // namespace
