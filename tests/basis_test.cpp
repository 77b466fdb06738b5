// Geometry helpers and RWG basis functions.
#include <gtest/gtest.h>

#include "core/geometry.h"
#include "host/mesh.h"
#include "support.h"

namespace {

using namespace sie::test;

// The inputs are chosen so that the results can be checked by hand. From a to b the differences
// are 0, 4 and -3, which gives a distance of 5.
TEST(Geometry, DistanceCrossProductAndTrianglePoint) {
    const double a[3] = {1.5, -2.0, 3.25};
    EXPECT_EQ(sie::DISTANCE(a, a), 0.0);
    const double b[3] = {1.5, 2.0, 0.25};
    EXPECT_DOUBLE_EQ(sie::DISTANCE(a, b), 5.0);

    // v is -2 times u, so the two products in a component cancel exactly, as in 2 * -6 - 3 * -4 =
    // 0. The 9s in c make the test fail if a component is left unwritten.
    const double u[3] = {1, 2, 3}, v[3] = {-2, -4, -6};
    double c[3] = {9, 9, 9};
    sie::CROSS_PRODUCT(u, v, c);
    EXPECT_EQ(c[0], 0.0);
    EXPECT_EQ(c[1], 0.0);
    EXPECT_EQ(c[2], 0.0);
    const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    sie::CROSS_PRODUCT(x, y, c);
    EXPECT_EQ(c[2], 1.0);
    sie::CROSS_PRODUCT(x, y, const_cast<double*>(x));  // the result may overwrite an input
    EXPECT_EQ(x[2], 1.0);
}

// Checks how the table is indexed: the last number passed picks the point, counted from 1, and its
// three weights sit at the same position in b1, b2 and b3. Weights of 0 and 1 must return a vertex
// exactly. The centroid's weights of 1/3 are rounded, so its z, 5.3 / 3 = 1.7667, is compared with
// a tolerance.
TEST(Geometry, TrianglePointPlacesVerticesAndCentroid) {
    // A one-row table holding (1,0,0), (0,1,0) and (1/3,1/3,1/3).
    double b1[3] = {1, 0, 1.0 / 3}, b2[3] = {0, 1, 1.0 / 3}, b3[3] = {0, 0, 1.0 / 3};
    QUAD_RULE rule{};
    sie::host::describe(rule.bary_1, b1, 8, {1, 8, 3}, {3, 8, 1});
    sie::host::describe(rule.bary_2, b2, 8, {1, 8, 3}, {3, 8, 1});
    sie::host::describe(rule.bary_3, b3, 8, {1, 8, 3}, {3, 8, 1});
    const double p1[3] = {0.1, 0.2, 0.3}, p2[3] = {1, 0, 0}, p3[3] = {0, 2, 5};
    double r[3];
    sie::TRIANGLE_POINT(rule, p1, p2, p3, 3, 1, r);
    EXPECT_EQ(r[0], p1[0]);
    EXPECT_EQ(r[1], p1[1]);
    EXPECT_EQ(r[2], p1[2]);
    sie::TRIANGLE_POINT(rule, p1, p2, p3, 3, 2, r);
    EXPECT_EQ(r[0], 1.0);
    sie::TRIANGLE_POINT(rule, p1, p2, p3, 3, 3, r);
    EXPECT_NEAR(r[2], (0.3 + 0 + 5) / 3.0, 1e-15);
}

// Holds a mesh of two triangles with one common edge, hence a single RWG function. Side 0 stands
// for T+ with sign +1 and side 1 for T- with sign -1, and the helpers pick the matching triangle
// and free vertex from the record.
class RwgBasis : public ::testing::Test {
  protected:
    RwgBasis() : rec(sie::host::two_triangles(0.4, 1.3, 0.7)) {}
    sie::host::MeshRecords rec;

    Vec value(const RWG_RECORD& f, int side, const Vec& r) const {
        const int32_t sign = side == 0 ? 1 : -1;
        const int32_t tri = side == 0 ? f.tri_plus : f.tri_minus;
        const int32_t vtx = side == 0 ? f.vertex_plus : f.vertex_minus;
        Vec out{};
        RWG_BF_VEC_S(&rec.mesh(), &f.edge, &sign, &tri, &vtx, r.data(), out.data());
        return out;
    }
    // The divergence of an RWG function is constant over a triangle, so no evaluation point is
    // passed.
    double divergence(const RWG_RECORD& f, int side) const {
        const int32_t sign = side == 0 ? 1 : -1;
        const int32_t tri = side == 0 ? f.tri_plus : f.tri_minus;
        const int32_t vtx = side == 0 ? f.vertex_plus : f.vertex_minus;
        double d = 0;
        RWG_BF_DIV_S(&rec.mesh(), &f.edge, &sign, &tri, &vtx, nullptr, &d);
        return d;
    }
};

TEST_F(RwgBasis, VanishesAtTheFreeVertexAndHasUnitNormalComponentOnTheEdge) {
    ASSERT_EQ(rec.unknowns(), 1);
    const RWG_RECORD f = rec.rwg()[0];
    const auto& e = rec.edges()[rec.rwg_edge()[0]];
    // The edge's node numbers count from 0 and index the node list directly, while the triangle
    // and vertex numbers in the RWG record count from 1 and need the - 1 below.
    const Vec a = rec.plain().nodes[e.nodes[0]], b = rec.plain().nodes[e.nodes[1]];
    for (int side = 0; side < 2; ++side) {
        const int tri0 = (side == 0 ? f.tri_plus : f.tri_minus) - 1;
        const Vec p = rec.plain().nodes[(side == 0 ? f.vertex_plus : f.vertex_minus) - 1];
        const Vec at_vertex = value(f, side, p);
        EXPECT_EQ(norm(at_vertex), 0.0);
        // Unit vector in the triangle's plane, normal to the edge, pointing
        // from the free vertex across the edge.
        const Vec n = normal(rec.triangle(tri0));
        const Vec t = (1.0 / norm(b - a)) * (b - a);
        Vec m = cross(t, n);
        // The cross product may point to either side of the edge, depending on the direction of t
        // and the winding of the triangle. a - p runs from the free vertex to the edge, so a
        // negative product means that m points inwards and has to be turned.
        if (dot(m, a - p) < 0) m = -1.0 * m;
        for (double s : {0.0, 0.3, 0.75, 1.0}) {
            const Vec on_edge = a + s * (b - a);
            const double normal_component = dot(value(f, side, on_edge), m);
            // On the edge the height above the free vertex is 2A / l, which cancels the factor l /
            // (2A) of the function and leaves 1 at both ends and in between. On T- the vector
            // points towards the free vertex, hence -1, and the flow across the edge is
            // continuous.
            EXPECT_NEAR(normal_component, side == 0 ? 1.0 : -1.0, 1e-14);
        }
    }
}

TEST_F(RwgBasis, DivergenceIntegratesToPlusMinusEdgeLength) {
    const RWG_RECORD f = rec.rwg()[0];
    // The length of the common edge, equal to the second argument of two_triangles in the fixture;
    // the two have to change together.
    const double l = 1.3;
    EXPECT_NEAR(divergence(f, 0) * rec.triangle(f.tri_plus - 1).area, l, 1e-14);
    EXPECT_NEAR(divergence(f, 1) * rec.triangle(f.tri_minus - 1).area, -l, 1e-14);
    // The divergence of the value, by central differences in the plane of T+.
    const TRIANGLE& t = rec.triangle(f.tri_plus - 1);
    const Vec c = centroid(t);
    const Vec e1 = (1.0 / norm(vertex(t, 1) - vertex(t, 0))) * (vertex(t, 1) - vertex(t, 0));
    const Vec e2 = cross(normal(t), e1);
    const double h = 1e-5;
    // The function is linear in the point, so central differences have no truncation error, and
    // rounding divided by 2h stays far below 1e-8. Two orthogonal directions in the plane suffice
    // because the function has no component along the normal.
    const double fd = (dot(value(f, 0, c + h * e1), e1) - dot(value(f, 0, c - h * e1), e1) +
                       dot(value(f, 0, c + h * e2), e2) - dot(value(f, 0, c - h * e2), e2)) /
                      (2 * h);
    EXPECT_NEAR(fd, divergence(f, 0), 1e-8);
}

TEST_F(RwgBasis, SignZeroGivesZero) {
    const RWG_RECORD f = rec.rwg()[0];
    const int32_t zero = 0;
    const Vec r{0.3, 0.2, 0.0};
    // Starting from 7 shows that the routines write zeros for sign 0 instead of leaving their
    // outputs alone.
    Vec out{7, 7, 7};
    double d = 7;
    RWG_BF_VEC_S(&rec.mesh(), &f.edge, &zero, &f.tri_plus, &f.vertex_plus, r.data(), out.data());
    RWG_BF_DIV_S(&rec.mesh(), &f.edge, &zero, &f.tri_plus, &f.vertex_plus, r.data(), &d);
    EXPECT_EQ(norm(out), 0.0);
    EXPECT_EQ(d, 0.0);
}

TEST(Mesh, IcosphereHasOutwardNormalsAndTheExpectedCounts) {
    for (int level = 0; level <= 3; ++level) {
        sie::host::MeshRecords rec(sie::host::icosphere(2.0, level));
        // A level splits a triangle into four: 20, 80, 320 and 1280 triangles for levels 0 to 3,
        // with 30, 120, 480 and 1920 unknowns, since an edge is shared by two triangles.
        const int tris = 20 << (2 * level);
        ASSERT_EQ(static_cast<int>(rec.plain().triangles.size()), tris);
        EXPECT_EQ(rec.unknowns(), tris * 3 / 2);  // closed surface: every edge interior
        double area = 0.0;
        for (int t = 0; t < tris; ++t) {
            EXPECT_GT(dot(normal(rec.triangle(t)), centroid(rec.triangle(t))), 0.0);
            area += rec.triangle(t).area;
        }
        // Flat triangles only approximate the sphere's area of 16 pi, so the 2 percent bound is
        // applied to the finest level alone.
        if (level == 3) {
            EXPECT_NEAR(area / (4 * 3.14159265358979 * 4.0), 1.0, 0.02);
        }
    }
}

TEST(Mesh, EdgeFieldsOfTheTriangleRecordAgree) {
    sie::host::MeshRecords rec(sie::host::plate_grid(2.0, 1.0, 3, 2));
    // Counting a horizontal, a vertical and a diagonal edge for a cell gives 18; taking off 3 and
    // 2 on the boundary leaves 13.
    EXPECT_EQ(rec.unknowns(), 3 * 2 * 3 - 3 - 2);  // interior edges of a 3x2 grid
    const TRIANGLE& t = rec.triangle(4);
    for (int i = 0; i < 3; ++i) {
        // The first index of the edge fields is the coordinate and the second the edge. Edge i
        // runs from vertex i to vertex i + 1, wrapping from 2 to 0.
        const Vec start{t.edge_start[0][i], t.edge_start[1][i], t.edge_start[2][i]};
        const Vec end{t.edge_end[0][i], t.edge_end[1][i], t.edge_end[2][i]};
        const Vec tangent{t.edge_tangent[0][i], t.edge_tangent[1][i], t.edge_tangent[2][i]};
        const Vec outward{t.edge_normal[0][i], t.edge_normal[1][i], t.edge_normal[2][i]};
        EXPECT_EQ(start, vertex(t, i));
        EXPECT_EQ(end, vertex(t, (i + 1) % 3));
        EXPECT_NEAR(norm((1.0 / norm(end - start)) * (end - start) - tangent), 0.0, 1e-15);
        EXPECT_NEAR(norm(cross(tangent, normal(t)) - outward), 0.0, 1e-15);
        // Outward: the opposite vertex lies on the inner side.
        EXPECT_LT(dot(vertex(t, (i + 2) % 3) - start, outward), 0.0);
    }
    // The edge between nodes 0 and 1 belongs to three triangles here, so it cannot be assigned one
    // T+ and one T-, and the constructor has to refuse the mesh.
    const sie::host::PlainMesh bad{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}},
                                   {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}},
                                   {1, 1, 1}};
    EXPECT_THROW(sie::host::MeshRecords{bad}, std::invalid_argument);
}

}  // namespace
