// The host kit's ports: aperture meshes, Bessel zeros and cut-offs,
// unit-power amplitudes, and the WAVE_PORT_SET / WAVE_PORT records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "core/descriptor.h"
#include "host/ports.h"
#include "host/quadrature.h"
#include "support.h"

namespace {

using namespace sie::test;
using sie::host::PortFrame;
using sie::host::PortMode;
using sie::host::PortRecords;
using sie::host::TriangleRange;
using std::numbers::pi;

// The normal and the x direction given here are neither unit vectors nor perpendicular: their dot
// product is -0.4 + 0.3 = -0.1. The frame therefore comes out right only if the x direction is
// projected into the port plane and both are normalised. The tilt also keeps every axis off the
// coordinate axes, so swapped components show up in the tests below.
PortFrame tilted_frame(const Vec& origin) {
    return sie::host::make_port_frame(origin, {-0.4, 0.3, 1.1}, {1.0, 1.0, 0.0});
}

TEST(PortFrame, IsRightHandedAndOrthonormal) {
    const PortFrame f = tilted_frame({1.0, 2.0, 3.0});
    EXPECT_NEAR(norm(f.axis_x), 1.0, 1e-15);
    EXPECT_NEAR(norm(f.axis_y), 1.0, 1e-15);
    EXPECT_NEAR(norm(f.unit_normal), 1.0, 1e-15);
    EXPECT_NEAR(dot(f.axis_x, f.axis_y), 0.0, 1e-15);
    EXPECT_NEAR(dot(f.axis_x, f.unit_normal), 0.0, 1e-15);
    // The cross product fixes the handedness: a left-handed frame would pass the length and
    // right-angle checks above but give the opposite normal here.
    const Vec z = cross(f.axis_x, f.axis_y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(z[c], f.unit_normal[c], 1e-15);
    // Turning both in-plane axes round would leave their cross product unchanged, so the sense of
    // axis_x needs its own check against the requested direction.
    EXPECT_GT(dot(f.axis_x, Vec{1.0, 1.0, 0.0}), 0.0);
    // An x direction parallel to the normal has no part in the port plane, and a zero normal
    // defines no plane. Both must throw rather than give a frame of NaNs.
    EXPECT_THROW(sie::host::make_port_frame({0, 0, 0}, {0, 0, 1}, {0, 0, 2}), std::invalid_argument);
    EXPECT_THROW(sie::host::make_port_frame({0, 0, 0}, {0, 0, 0}, {1, 0, 0}), std::invalid_argument);
}

// Checks an aperture appended to a mesh that already holds triangles: a
// contiguous range at the end, normals along the frame's normal, nodes in
// the port plane within `inside`, the area, and the number of rim edges.
template <class Inside>
void check_aperture(const sie::host::PlainMesh& mesh, int triangles_before, const TriangleRange& range,
                    const PortFrame& f, double area, int rim_edges, Inside inside) {
    // The range is inclusive at both ends, so its last triangle is the mesh's size minus one.
    // Record `triangles_before` before the aperture is appended, and call this before anything
    // else is added to the mesh.
    EXPECT_EQ(range.first, triangles_before);
    EXPECT_EQ(range.last, static_cast<int>(mesh.triangles.size()) - 1);
    const sie::host::MeshRecords rec(mesh);
    double sum = 0.0;
    for (int t = range.first; t <= range.last; ++t) {
        const TRIANGLE& tri = rec.triangle(t);
        sum += tri.area;
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(tri.unit_normal[c], f.unit_normal[c], 1e-12) << t;
        for (int i = 0; i < 3; ++i) {
            // Positions are measured from the frame's origin, so `inside` receives the local
            // coordinates along axis_x and axis_y. Only vertices are tested, not points along the
            // edges.
            const Vec d = vertex(tri, i) - f.origin;
            EXPECT_NEAR(dot(d, f.unit_normal), 0.0, 1e-12);
            EXPECT_TRUE(inside(dot(d, f.axis_x), dot(d, f.axis_y))) << t;
        }
    }
    EXPECT_NEAR(sum, area, 1e-12 * area);
    int rim = 0;
    for (const auto& e : rec.edges()) {
        // An edge with a single triangle lies on a rim. Edges of the triangles that were there
        // before are left out by the range test, and since the list must hold just one entry,
        // front() is that entry whatever the order of longer lists.
        const bool ours = e.triangles.front() >= range.first;
        if (ours && e.triangles.size() == 1) ++rim;
    }
    EXPECT_EQ(rim, rim_edges);
}

TEST(Apertures, RectangularCircularCoaxial) {
    // The plate puts triangles in the mesh first, so that each aperture has to start at a non-zero
    // index. The three apertures are then added to the same mesh one after another, each checked
    // before the next.
    sie::host::PlainMesh mesh = sie::host::plate_grid(1.0, 1.0, 2, 2);
    const PortFrame f = tilted_frame({0.5, -1.0, 2.0});
    const double eps = 1e-12;

    int before = static_cast<int>(mesh.triangles.size());
    // 5 by 3 cells of two triangles give 30, with 2 * (5 + 3) = 16 rim edges and an area of 2.0 *
    // 0.7 = 1.4. The last argument is the region number that each new triangle must carry.
    const TriangleRange rect = sie::host::mesh_rectangular_aperture(mesh, f, 2.0, 0.7, 5, 3, 4);
    EXPECT_EQ(rect.count(), 30);
    check_aperture(mesh, before, rect, f, 1.4, 2 * (5 + 3),
                   [&](double u, double v) { return u > -eps && u < 2.0 + eps && v > -eps && v < 0.7 + eps; });
    for (int t = rect.first; t <= rect.last; ++t) EXPECT_EQ(mesh.region[t], 4);

    before = static_cast<int>(mesh.triangles.size());
    const int rings = 4;
    const TriangleRange disc = sie::host::mesh_circular_aperture(mesh, f, 1.3, rings);
    EXPECT_EQ(disc.count(), 6 * rings * rings);
    const int rim = 6 * rings;
    // The mesh fills a polygon inscribed in the circle, so its area is compared with the
    // polygon's. With 4 rings the rim has 24 edges of 15 degrees each, giving about 5.249 against
    // 5.309 for the full disc; the circle's own area would miss the tolerance by far.
    const double polygon = 0.5 * rim * 1.3 * 1.3 * std::sin(2.0 * pi / rim);
    check_aperture(mesh, before, disc, f, polygon, rim,
                   [](double u, double v) { return std::hypot(u, v) < 1.3 + 1e-12; });

    before = static_cast<int>(mesh.triangles.size());
    const int sectors = 24;
    const TriangleRange ring = sie::host::mesh_coaxial_aperture(mesh, f, 0.4, 1.1, 3, sectors);
    EXPECT_EQ(ring.count(), 2 * 3 * sectors);
    // This is the outer 24-sided polygon less the inner one, about 3.261 against 3.299 for the
    // true annulus. Both circles are rims, hence 2 * 24 = 48 edges. The chords of the inner circle
    // pass closer to the centre than 0.4, which the vertex test does not see.
    const double annulus = 0.5 * sectors * std::sin(2.0 * pi / sectors) * (1.1 * 1.1 - 0.4 * 0.4);
    check_aperture(mesh, before, ring, f, annulus, 2 * sectors, [](double u, double v) {
        const double r = std::hypot(u, v);
        return r > 0.4 - 1e-12 && r < 1.1 + 1e-12;
    });
}

TEST(BesselZeros, MatchPublishedTables) {
    // Abramowitz & Stegun, table 9.5.
    EXPECT_NEAR(sie::host::bessel_j_zero(0, 1), 2.404825557695773, 1e-13);
    EXPECT_NEAR(sie::host::bessel_j_zero(0, 2), 5.520078110286311, 1e-13);
    EXPECT_NEAR(sie::host::bessel_j_zero(1, 1), 3.831705970207512, 1e-13);
    EXPECT_NEAR(sie::host::bessel_j_zero(2, 3), 11.61984117214906, 1e-12);
    // The zero of J0' at the origin is not counted, so the first one is that of J1, because J0' =
    // -J1. Counting the origin would shift the index of every later zero of order 0.
    EXPECT_NEAR(sie::host::bessel_j_derivative_zero(0, 1), 3.831705970207512, 1e-13);
    EXPECT_NEAR(sie::host::bessel_j_derivative_zero(1, 1), 1.841183781340659, 1e-13);
    EXPECT_NEAR(sie::host::bessel_j_derivative_zero(1, 2), 5.331442773525033, 1e-13);
    EXPECT_NEAR(sie::host::bessel_j_derivative_zero(2, 1), 3.054236928227140, 1e-13);
    EXPECT_NEAR(sie::host::bessel_j_derivative_zero(3, 2), 8.015236598375951, 1e-12);
    // High orders: zeros in increasing order, each a root.
    for (int m : {40, 250}) {
        // The first positive zero of J_m lies above m, so the order itself is the lower bound for
        // s = 1; after that each zero must exceed the one before.
        double previous = m;
        for (int s = 1; s <= 3; ++s) {
            const double z = sie::host::bessel_j_zero(m, s), zd = sie::host::bessel_j_derivative_zero(m, s);
            EXPECT_GT(z, previous);
            EXPECT_LT(zd, z);  // j'_{m,s} < j_{m,s}
            EXPECT_NEAR(std::cyl_bessel_j(m, z), 0.0, 1e-13);
            // J_m' is half of J_(m-1) - J_(m+1); the factor of one half does not matter for a
            // root.
            EXPECT_NEAR(std::cyl_bessel_j(m - 1, zd) - std::cyl_bessel_j(m + 1, zd), 0.0, 1e-13);
            previous = z;
        }
    }
    // TE cut-offs use the zeros of the derivative and TM cut-offs those of the function itself,
    // each divided by the radius.
    EXPECT_NEAR(sie::host::circular_cutoff(MODE_KIND_TE, 1, 1, 2.0), 1.841183781340659 / 2.0, 1e-13);
    EXPECT_NEAR(sie::host::circular_cutoff(MODE_KIND_TM, 0, 1, 2.0), 2.404825557695773 / 2.0, 1e-13);
    // For a 2.0 by 0.5 guide and mode (2, 1) the terms are 2 pi / 2.0 = pi and pi / 0.5 = 2 pi,
    // whose root of squares is pi * sqrt(5).
    EXPECT_NEAR(sie::host::rectangular_cutoff(2, 1, 2.0, 0.5), pi * std::sqrt(5.0), 1e-14);
}

// int |f|^2 dS over the exact aperture (not its mesh) by a product
// Gauss-Legendre rule, f from WAV_BF_VEC_S; also the overlaps of the
// different modes of one port, which vanish.
class UnitPower : public ::testing::Test {
  protected:
    // Returns the matrix of overlaps between the modes of port 0: powers on the diagonal, cross
    // terms elsewhere. `a` and `b` are read only for a rectangular port, `r0` and `r1` only for
    // the round ones, so callers pass zeros for the unused pair.
    static std::vector<std::vector<double>> gram(const PortRecords& rec, const PortFrame& f, int kind, double r0,
                                                 double r1, double a, double b) {
        const auto g = sie::host::gauss_legendre_segment(48);
        const auto& description = rec.description(0);
        const int modes = static_cast<int>(description.modes.size());
        std::vector<std::vector<double>> gm(modes, std::vector<double>(modes, 0.0));
        std::vector<Vec> values(modes);
        for (int i = 0; i < g.count(); ++i) {
            for (int j = 0; j < g.count(); ++j) {
                double u, v, w;
                if (kind == SIE_PORT_RECTANGULAR) {
                    u = a * g.u2[i];
                    v = b * g.u2[j];
                    w = g.weight[i] * g.weight[j] * a * b;
                } else {
                    // The unit square is mapped to radius and angle, and the weight below carries
                    // the extra factor rho of the polar area element. Gauss points lie strictly
                    // inside the interval, so rho stays positive even when r0 is 0.
                    const double rho = r0 + (r1 - r0) * g.u2[i], phi = 2.0 * pi * g.u2[j];
                    u = rho * std::cos(phi);
                    v = rho * std::sin(phi);
                    w = g.weight[i] * g.weight[j] * (r1 - r0) * 2.0 * pi * rho;
                }
                const Vec r = sie::host::port_point(f, u, v);
                for (int k = 0; k < modes; ++k) {
                    // The library routine takes its arguments by address, so the mode's number,
                    // kind and indices are first put in local variables of the exact integer type.
                    const int32_t no = rec.mode_number(0, k), mk = description.modes[k].kind,
                                  m = description.modes[k].m, n = description.modes[k].n;
                    WAV_BF_VEC_S(&rec.port(0), &no, &mk, &m, &n, r.data(), values[k].data());
                }
                for (int p = 0; p < modes; ++p)
                    for (int q = 0; q < modes; ++q) gm[p][q] += w * dot(values[p], values[q]);
            }
        }
        return gm;
    }
    static void expect_identity(const std::vector<std::vector<double>>& gm, double tol) {
        for (std::size_t p = 0; p < gm.size(); ++p)
            for (std::size_t q = 0; q < gm.size(); ++q) EXPECT_NEAR(gm[p][q], p == q ? 1.0 : 0.0, tol) << p << " " << q;
    }
};

// The list pairs TE and TM modes with the same indices, (1, 1) and (2, 1). Each pair shares one
// cut-off, so their vanishing overlap is not a matter of different cut-offs. The ports have an
// empty triangle range because the integral does not use a mesh.
TEST_F(UnitPower, RectangularModes) {
    using sie::host::rectangular_mode;
    const double a = 1.9, b = 0.8;
    const PortFrame f = tilted_frame({0.2, 0.1, -0.3});
    PortRecords rec({sie::host::rectangular_port(
        f, a, b, {},
        {rectangular_mode(MODE_KIND_TE, 1, 0, a, b), rectangular_mode(MODE_KIND_TE, 0, 1, a, b),
         rectangular_mode(MODE_KIND_TE, 2, 0, a, b), rectangular_mode(MODE_KIND_TE, 1, 1, a, b),
         rectangular_mode(MODE_KIND_TM, 1, 1, a, b), rectangular_mode(MODE_KIND_TE, 2, 1, a, b),
         rectangular_mode(MODE_KIND_TM, 2, 1, a, b)})});
    expect_identity(gram(rec, f, SIE_PORT_RECTANGULAR, 0, 0, a, b), 1e-12);
}

// Modes of different order m are separated by the angle, whereas TE11, TE12 and TM11 share m = 1
// and are separated only if the radial functions and their scaling are right. TE01 and TM11 also
// have the same cut-off.
TEST_F(UnitPower, CircularModes) {
    using sie::host::circular_mode;
    const double radius = 0.7;
    const PortFrame f = tilted_frame({0.2, 0.1, -0.3});
    PortRecords rec(
        {sie::host::circular_port(f, radius, {},
                                  {circular_mode(MODE_KIND_TE, 1, 1, radius), circular_mode(MODE_KIND_TM, 0, 1, radius),
                                   circular_mode(MODE_KIND_TE, 2, 1, radius), circular_mode(MODE_KIND_TE, 0, 1, radius),
                                   circular_mode(MODE_KIND_TM, 1, 1, radius), circular_mode(MODE_KIND_TE, 1, 2, radius),
                                   circular_mode(MODE_KIND_TM, 2, 2, radius)})});
    // The library's Bessel values carry about 1e-8.
    expect_identity(gram(rec, f, SIE_PORT_CIRCULAR, 0.0, radius, 0, 0), 1e-7);
}

// The TEM field falls as 1/rho, so the inner radius must be positive; the integrand is then smooth
// over the gap and the rule reaches a much tighter tolerance than for the circular modes.
TEST_F(UnitPower, CoaxialTem) {
    const PortFrame f = tilted_frame({0.2, 0.1, -0.3});
    PortRecords rec({sie::host::coaxial_port(f, 0.3, 1.0, {}, {sie::host::coaxial_tem_mode(0.3, 1.0)})});
    expect_identity(gram(rec, f, SIE_PORT_COAXIAL, 0.3, 1.0, 0, 0), 1e-12);
}

TEST(PortRecords, LayoutFollowsTheDescriptors) {
    sie::host::PlainMesh mesh = sie::host::plate_grid(1.0, 1.0, 1, 1);
    const PortFrame f = tilted_frame({0.0, 0.0, 1.0});
    const TriangleRange tris = sie::host::mesh_circular_aperture(mesh, f, 0.5, 2);
    sie::host::IndexBase base;
    // The mesh counts triangles from 0, while the records number them from this base: a triangle
    // at index t must appear as t + 3.
    base.triangle = 3;
    sie::host::PortDescription circ = sie::host::circular_port(
        f, 0.5, tris,
        {sie::host::circular_mode(MODE_KIND_TE, 1, 1, 0.5), sie::host::circular_mode(MODE_KIND_TM, 2, 3, 0.5)});
    // Mode numbers start at 4 for this port, so its two modes are 4 and 5. A start other than 0 or
    // 1 shows whether the tables are addressed by mode number rather than by position.
    circ.first_mode = 4;
    sie::host::PortDescription empty = sie::host::rectangular_port(f, 1.0, 0.5, {}, {});
    // The pair gives the lower bound of the port numbers and the distance in bytes between
    // records. With {0, 800} port 1 starts 800 bytes after port 0, and the lookup through the
    // descriptor below must land on the very record that port(1) returns.
    PortRecords rec({empty, circ}, base, {0, 800});

    const WAVE_PORT_SET& set = rec.set();
    EXPECT_EQ(set.port_count, 2);
    EXPECT_EQ(set.ports.dim[0].lower_bound, 0);
    EXPECT_EQ(set.ports.dim[0].stride, 800);
    EXPECT_EQ(rec.port_number(1), 1);
    const auto& port = *reinterpret_cast<const WAVE_PORT*>(sie::element_address(set.ports, rec.port_number(1)));
    EXPECT_EQ(&port, &rec.port(1));
    EXPECT_EQ(port.port_kind, SIE_PORT_CIRCULAR);
    EXPECT_EQ(port.first_triangle, tris.first + 3);
    EXPECT_EQ(port.last_triangle, tris.last + 3);
    EXPECT_EQ(port.first_mode, 4);
    EXPECT_EQ(port.last_mode, 5);
    EXPECT_EQ(port.mode_table.dim[1].lower_bound, 0);
    // The first index is the mode number and the second, counted from 0, picks the kind, m and n
    // in that order.
    EXPECT_EQ(sie::element<int32_t>(port.mode_table, 4, 0), MODE_KIND_TE);
    EXPECT_EQ(sie::element<int32_t>(port.mode_table, 4, 1), 1);
    EXPECT_EQ(sie::element<int32_t>(port.mode_table, 4, 2), 1);
    EXPECT_EQ(sie::element<int32_t>(port.mode_table, 5, 0), MODE_KIND_TM);
    EXPECT_EQ(sie::element<int32_t>(port.mode_table, 5, 1), 2);
    EXPECT_EQ(sie::element<int32_t>(port.mode_table, 5, 2), 3);
    EXPECT_EQ(sie::element<double>(port.mode_kc, 5), circ.modes[1].kc);
    EXPECT_EQ(sie::element<double>(port.mode_amplitude, 4), circ.modes[0].amplitude);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(port.axis_y[c], f.axis_y[c]);
    // The empty port: no modes, no triangles.
    EXPECT_EQ(rec.port(0).last_mode, rec.port(0).first_mode - 1);
    EXPECT_EQ(rec.port(0).mode_kc.dim[0].extent, 0);
    EXPECT_LT(rec.port(0).last_triangle, rec.port(0).first_triangle);
    // Bytes the library does not access are zero.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&port);
    for (int i = 0; i < 72; ++i) EXPECT_EQ(bytes[i], 0) << i;
    for (int i = 768; i < 800; ++i) EXPECT_EQ(bytes[i], 0) << i;

    // Both arguments are positions counted from 0, whereas the record holds numbers: the second
    // mode of this port becomes 4 + 1 = 5.
    const WAV_RECORD w = rec.wav_record(1, 1);
    EXPECT_EQ(w.port_index, 1);
    EXPECT_EQ(w.mode_no, 5);
    EXPECT_EQ(w.mode_kind, MODE_KIND_TM);
    EXPECT_EQ(w.m, 2);
    EXPECT_EQ(w.n, 3);
    // A stride of 770 bytes is refused even for a set with one port. It is not a multiple of 8, so
    // the doubles of a following record would be misaligned.
    EXPECT_THROW(PortRecords({empty}, base, {1, 770}), std::invalid_argument);
}

TEST(PortRecords, ReleasesWhatTheSetUpAllocated) {
    // Sample arrays as the set-up leaves them: malloc'd records with
    // malloc'd arrays inside. The sanitizer build shows any leak or
    // double free.
    const PortFrame f = tilted_frame({0.0, 0.0, 0.0});
    PortRecords rec({sie::host::rectangular_port(f, 1.0, 0.5, {0, 2}, {})});
    WAVE_PORT& w = rec.port(0);
    // The range {0, 2} covers three triangles, hence three records in each array. calloc leaves
    // every descriptor field that is not set below at zero.
    auto* basis = static_cast<PORT_BASIS_SAMPLES*>(std::calloc(3, sizeof(PORT_BASIS_SAMPLES)));
    auto* field = static_cast<PORT_FIELD_SAMPLES*>(std::calloc(3, sizeof(PORT_FIELD_SAMPLES)));
    for (int t = 0; t < 3; ++t) {
        basis[t].weighted_basis.base = std::malloc(24);
        basis[t].weighted_div.base = std::malloc(8);
        field[t].field.base = std::malloc(24);
    }
    w.basis_samples.base = basis;
    w.basis_samples.dim[0] = {3, sizeof(PORT_BASIS_SAMPLES), 1};
    w.field_samples.base = field;
    w.field_samples.dim[0] = {3, sizeof(PORT_FIELD_SAMPLES), 1};
    rec.release_samples();
    // Releasing must also clear the base pointers; a stale one would make the next release free
    // the same memory again.
    EXPECT_EQ(w.basis_samples.base, nullptr);
    EXPECT_EQ(w.field_samples.base, nullptr);
    rec.release_samples();  // nothing left: a second release is harmless
}

// TE needs at least one non-zero index in a rectangle, and TM needs both. In a circle the radial
// index counts zeros from 1, and a TEM mode needs a second conductor, which a hollow circular
// guide lacks.
TEST(Amplitudes, RejectIndexPairsThatNameNoMode) {
    EXPECT_THROW(sie::host::rectangular_mode(MODE_KIND_TE, 0, 0, 1.0, 1.0), std::invalid_argument);
    EXPECT_THROW(sie::host::rectangular_mode(MODE_KIND_TM, 1, 0, 1.0, 1.0), std::invalid_argument);
    EXPECT_THROW(sie::host::circular_mode(MODE_KIND_TE, 1, 0, 1.0), std::invalid_argument);
    EXPECT_THROW(sie::host::circular_mode(MODE_KIND_TEM, 0, 1, 1.0), std::invalid_argument);
}

}  // namespace
