// Closed-form static potentials of a triangle against brute-force
// integration in polar coordinates about the projected point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "host/records.h"
#include "operators/potentials.h"
#include "reference_integrals.h"
#include "support.h"

namespace {

using namespace sie::test;
namespace ref = sie::test::reference;

constexpr double kTwoPiExact = 2.0 * 3.141592653589793;

// A scalene triangle about 1 unit across, in a generic orientation; or in
// the plane z = 0.25, so that points of its plane lie on it exactly.
struct TriangleCase {
    std::array<Vec, 3> v{Vec{0.3, -0.2, 0.5}, Vec{1.25, 0.1, 0.35}, Vec{0.55, 0.8, 1.1}};
    TRIANGLE record{};
    explicit TriangleCase(bool in_coordinate_plane = false) {
        if (in_coordinate_plane) v = {Vec{0.3, -0.2, 0.25}, Vec{1.25, 0.1, 0.25}, Vec{0.55, 0.8, 0.25}};
        sie::host::fill_triangle(record, v[0], v[1], v[2], 1);
    }
    Vec n() const { return normal(record); }
    Vec c() const { return centroid(record); }
    double area() const { return record.area; }
};

struct Brute {
    double i_one;
    Vec i_rho;
    double d_times_inverse_cube;  // d int 1/R^3
};

Brute brute_force(const std::array<Vec, 3>& v, const Vec& r) {
    Vec n = cross(v[1] - v[0], v[2] - v[0]);
    n = (1.0 / norm(n)) * n;
    const double d = std::abs(dot(n, r - v[0]));
    const ref::PolarRule rule{14, 0.75, 0.75};
    const auto s = ref::polar_integral<5>(
        v, r,
        [&](const Vec&, const Vec& diff, double dist) {
            const Vec in_plane = diff - dot(diff, n) * n;  // rho' - rho
            return std::array<cplx, 5>{1.0 / dist, in_plane[0] / dist, in_plane[1] / dist, in_plane[2] / dist,
                                       d / (dist * dist * dist)};
        },
        rule);
    return {s[0].real(), Vec{s[1].real(), s[2].real(), s[3].real()}, s[4].real()};
}

sie::TrianglePotentials potentials(const Vec& r, const TRIANGLE& t) {
    sie::TrianglePotentials p;
    sie::TRIANGLE_POTENTIALS(r.data(), t, p);
    return p;
}

Vec as_vec(const double a[3]) { return {a[0], a[1], a[2]}; }

// Compares the closed form with brute force: I_1 and I_rho relative to their
// size, and Omega with d int 1/R^3 where r is off the plane.
//
// `edge_distance` is the distance of the projected point from the nearest
// edge line where it matters: there the edge's logarithm is taken of
// R + l, which for l < 0 cancels to about R0^2 / (2 |l|), so that the closed
// form loses digits: I_1 is good to about eps L^2 / P0 (L the edge length)
// until the distance P0 falls below ~1e-100, where a series replaces the
// difference.
void expect_matches_brute_force(const TriangleCase& tc, const Vec& r, double tolerance, const std::string& where,
                                double edge_distance = 0.0) {
    SCOPED_TRACE(where);
    const auto p = potentials(r, tc.record);
    const Brute b = brute_force(tc.v, r);
    const double cancellation = edge_distance > 0.0 ? 1e-15 / edge_distance : 0.0;
    EXPECT_NEAR(p.i_one, b.i_one, tolerance * std::abs(b.i_one) + cancellation);
    const double scale = std::max(norm(b.i_rho), tc.area());
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.i_rho[c], b.i_rho[c], tolerance * scale) << "component " << c;
    // Omega near an edge line changes on the scale of the height d, so that
    // the rounding of the point's position (~eps L) alone moves it by ~eps L / d.
    const double d = std::abs(dot(tc.n(), r - tc.v[0]));
    if (d > 1e-13) {
        EXPECT_NEAR(p.omega, b.d_times_inverse_cube, tolerance * kTwoPiExact + 4e-16 / d);
    }
    // h points from the plane to r, n' is the normal on r's side.
    const Vec to_r = r - tc.v[0];
    const Vec h = as_vec(p.h), n_obs = as_vec(p.n_obs);
    EXPECT_NEAR(norm(h), d, 1e-15 + 1e-15 * d);
    EXPECT_NEAR(norm(n_obs), 1.0, 1e-15);
    EXPECT_GE(dot(n_obs, to_r), 0.0);
    EXPECT_NEAR(std::abs(dot(n_obs, tc.n())), 1.0, 1e-15);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(h[c], d * n_obs[c], 1e-15);
}

TEST(TrianglePotentials, FarPointMatchesBruteForceAndTheMonopole) {
    const TriangleCase tc;
    const Vec dir = (1.0 / std::sqrt(14.0)) * Vec{1.0, -2.0, 3.0};
    for (double distance : {5.0, 40.0}) {
        const Vec r = tc.c() + distance * dir;
        expect_matches_brute_force(tc, r, 1e-12, "distance " + std::to_string(distance));
        // Monopole approximation, good to (size / distance)^2.
        const auto p = potentials(r, tc.record);
        const double rc = norm(r - tc.c());
        const double d = std::abs(dot(tc.n(), r - tc.v[0]));
        const double eps = 1.0 / (distance * distance);
        EXPECT_NEAR(p.i_one, tc.area() / rc, eps * tc.area() / rc);
        EXPECT_NEAR(p.omega, tc.area() * d / (rc * rc * rc), 3.0 * eps * tc.area() * d / (rc * rc * rc));
        const Vec rho = r - dot(tc.n(), r - tc.v[0]) * tc.n();
        const Vec expected = (tc.area() / rc) * (tc.c() - rho);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(p.i_rho[c], expected[c], eps * norm(expected));
    }
}

TEST(TrianglePotentials, AboveTheCentroidTheSolidAngleTendsToTwoPi) {
    const TriangleCase tc;
    double previous_gap = 1e300;
    for (double height : {1.0, 1e-1, 1e-2, 1e-4, 1e-7, 1e-12}) {
        for (double side : {1.0, -1.0}) {
            const Vec r = tc.c() + (side * height) * tc.n();
            expect_matches_brute_force(tc, r, 1e-12, "height " + std::to_string(side * height));
            const auto p = potentials(r, tc.record);
            // n' follows r to either side of the plane.
            EXPECT_NEAR(dot(as_vec(p.n_obs), tc.n()), side, 1e-15);
        }
        const double gap = kTwoPiExact - potentials(tc.c() + height * tc.n(), tc.record).omega;
        EXPECT_GT(gap, -1e-14);
        EXPECT_LT(gap, previous_gap);
        previous_gap = gap;
    }
    EXPECT_LT(previous_gap, 1e-10);
}

TEST(TrianglePotentials, OnThePlaneInsideAndOutside) {
    const TriangleCase tc(true);
    // Points of the plane z = 0.25, exactly.
    auto in_plane = [&](double b1, double b2, double b3) {
        Vec r = bary_point(tc.record, b1, b2, b3);
        r[2] = 0.25;
        return r;
    };
    struct Point {
        Vec r;
        bool inside;
        std::string name;
        double edge_distance = 0.0;
    };
    const std::vector<Point> points = {
        {in_plane(1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0), true, "centroid"},
        {in_plane(0.9, 0.05, 0.05), true, "near vertex 1"},
        {in_plane(0.2, 0.3, 0.5), true, "generic inside"},
        {in_plane(0.5, 0.5 - 1e-6, 1e-6), true, "1e-6 inside edge 1", 1e-6},
        {in_plane(0.5, 0.5 + 1e-6, -1e-6), false, "1e-6 outside edge 1", 1e-6},
        {in_plane(0.5, 0.5 - 1e-9, 1e-9), true, "1e-9 inside edge 1", 1e-9},
        {in_plane(-0.4, 0.7, 0.7), false, "outside edge 2"},
        {in_plane(1.6, -0.3, -0.3), false, "outside beyond vertex 1"},
        {in_plane(3.0, -1.0, -1.0), false, "far outside in the plane"},
    };
    for (const auto& pt : points) {
        expect_matches_brute_force(tc, pt.r, 1e-12, pt.name, pt.edge_distance);
        const auto p = potentials(pt.r, tc.record);
        EXPECT_NEAR(p.omega, pt.inside ? kTwoPiExact : 0.0, 1e-13) << pt.name;
        EXPECT_GT(p.i_one, 0.0) << pt.name;
        EXPECT_EQ(norm(as_vec(p.h)), 0.0) << pt.name;
        EXPECT_EQ(as_vec(p.n_obs), tc.n()) << pt.name;
    }
}

TEST(TrianglePotentials, NearAnEdgeAndOnAnEdgeLine) {
    // Above and beside the midpoint of edge 2 (generic orientation).
    {
        const TriangleCase tc;
        const Vec mid = 0.5 * (tc.v[1] + tc.v[2]);
        const Vec inward = (1.0 / norm(tc.c() - mid)) * (tc.c() - mid);
        for (double height : {1e-9, 1e-6, 1e-3}) {
            for (double offset : {0.0, 1e-8, -1e-8, 1e-4, -1e-4}) {
                const Vec r = mid + offset * inward + height * tc.n();
                char name[64];
                std::snprintf(name, sizeof name, "height %g offset %g", height, offset);
                expect_matches_brute_force(tc, r, 1e-12, name, std::abs(offset));
            }
        }
    }
    // On the plane: on the edge, at a vertex, on the edge's line beyond the
    // vertices: finite, and the values the brute force gives.
    const TriangleCase tc(true);
    const Vec mid = 0.5 * (tc.v[1] + tc.v[2]);
    Vec along = tc.v[2] - tc.v[1];
    along[2] = 0.0;
    along = (1.0 / norm(along)) * along;
    const std::vector<std::pair<Vec, std::string>> on_line = {
        {mid, "edge midpoint"},
        {tc.v[1], "vertex 2"},
        {tc.v[2] + 0.3 * along, "edge line beyond vertex 3"},
        {tc.v[1] - 2.0 * along, "edge line far before vertex 2"},
    };
    for (const auto& [r, name] : on_line) {
        const auto p = potentials(r, tc.record);
        EXPECT_TRUE(std::isfinite(p.i_one) && std::isfinite(p.omega)) << name;
        for (double x : p.i_rho) EXPECT_TRUE(std::isfinite(x)) << name;
        expect_matches_brute_force(tc, r, 1e-12, name);
    }
    // Beyond the edge on its line the solid-angle sum vanishes.
    EXPECT_NEAR(potentials(tc.v[2] + 0.3 * along, tc.record).omega, 0.0, 1e-13);
    EXPECT_NEAR(potentials(tc.v[1] - 2.0 * along, tc.record).omega, 0.0, 1e-13);
}

TEST(TrianglePotentials, ReversedNormalChangesNothingButTheRecordedSide) {
    const TriangleCase tc;
    TRIANGLE flipped = tc.record;
    for (double& c : flipped.unit_normal) c = -c;
    const std::vector<Vec> points = {tc.c() + 0.3 * tc.n(), tc.c() - 0.05 * tc.n(),
                                     bary_point(tc.record, 0.2, 0.3, 0.5), tc.v[0] + Vec{2.0, 1.0, -1.0}};
    for (const Vec& r : points) {
        const auto a = potentials(r, tc.record);
        const auto b = potentials(r, flipped);
        EXPECT_EQ(a.i_one, b.i_one);
        EXPECT_EQ(a.omega, b.omega);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a.i_rho[c], b.i_rho[c]);
            EXPECT_EQ(a.h[c], b.h[c]);
        }
        // n' points towards r whichever way the record's normal points.
        const double side = dot(as_vec(b.n_obs), r - tc.v[0]);
        EXPECT_GE(side, 0.0);
    }
}

}  // namespace
