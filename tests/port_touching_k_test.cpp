// SIE_BLOCK_ZMN_RWG_K_WAV on a wall triangle that touches the aperture:
// the pair's kernel is singular along the shared edge, where the far rule
// of the per-entry routine does not converge (11 to 28 per cent off here).
// The block routine's outer integral, cut towards the shared edge, is
// within 0.05 to 0.2 per cent with the 7- and the 13-point near rules
// alike (unsplit it was 0.6 to 5 per cent off, and fell with the rule);
// the rest is the port function's variation over the source triangle, an
// O(1/R) integrand taken by the product rule. Reference: the double
// integral with the inner one in polar coordinates about the test point's
// foot on the aperture plane (radius d sinh s, d the height, which resolves
// the near-singular peak), the outer one on a rule graded towards the
// shared edge (v = tau^3), and the port triangles that do not touch the
// wall by a plain 64 x 64 rule. The port function comes from WAV_BF_VEC_S
// on both sides: what is checked is the integration.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

#include "host/ports.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"
#include "siekernels/siekernels_block.h"
#include "support.h"

namespace {

using namespace sie::test;

constexpr double kA = 2.0, kB = 1.0, kWavenumber = 2.2, kPi = 3.141592653589793;

// g(R) (r' - r) with g = (1 + jkR) e^{-jkR} / (4 pi R^3).
cplx gradient(double dist) {
    return cplx(1.0, kWavenumber * dist) * std::exp(cplx(0.0, -kWavenumber * dist)) /
           (4.0 * kPi * dist * dist * dist);
}

struct Rim {
    sie::host::PlainMesh mesh;
    std::vector<sie::host::PortDescription> ports;
    int wall = 0;  // the wall triangle, 0-based
};

// Aperture 2 x 1 in z = 0 (4 x 2 cells, normal +z), and one wall triangle
// in the plane y = 0 below the rim edge from (0, 0, 0) to (0.5, 0, 0),
// tilted so that it is not perpendicular to the aperture.
Rim rim() {
    Rim s;
    const sie::host::PortFrame frame = sie::host::make_port_frame({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
    const auto range = sie::host::mesh_rectangular_aperture(s.mesh, frame, kA, kB, 4, 2);
    int a = -1, b = -1;
    for (std::size_t i = 0; i < s.mesh.nodes.size(); ++i) {
        const auto& p = s.mesh.nodes[i];
        if (std::abs(p[1]) < 1e-12 && std::abs(p[0]) < 1e-12) a = static_cast<int>(i);
        if (std::abs(p[1]) < 1e-12 && std::abs(p[0] - 0.5) < 1e-12) b = static_cast<int>(i);
    }
    s.mesh.nodes.push_back({0.3, 0.15, -0.45});
    s.mesh.triangles.push_back({b, a, static_cast<int>(s.mesh.nodes.size()) - 1});
    s.mesh.region.push_back(1);
    s.wall = static_cast<int>(s.mesh.triangles.size()) - 1;
    s.ports = {sie::host::rectangular_port(frame, kA, kB, range,
                                           {sie::host::rectangular_mode(MODE_KIND_TE, 1, 0, kA, kB),
                                            sie::host::rectangular_mode(MODE_KIND_TE, 2, 1, kA, kB),
                                            sie::host::rectangular_mode(MODE_KIND_TM, 1, 1, kA, kB)})};
    return s;
}

Vec port_value(const sie::host::PortRecords& ports, const WAV_RECORD& f, const Vec& r) {
    Vec w = {0.0, 0.0, 0.0};
    WAV_BF_VEC_S(&ports.port(0), &f.mode_no, &f.mode_kind, &f.m, &f.n, r.data(), w.data());
    return w;
}

bool shares_vertex(const TRIANGLE& a, const TRIANGLE& b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (norm(vertex(a, i) - vertex(b, j)) == 0.0) return true;
    return false;
}

using Vec3c = std::array<cplx, 3>;

// int_T w(r') x (r' - r) g(R) dS' for r off the plane z = 0 of T, in polar
// coordinates about the foot r0 by signed edge triangles (r0, a, b).
Vec3c inner_polar(const sie::host::PortRecords& ports, const WAV_RECORD& f, const TRIANGLE& t, const Vec& r) {
    static const sie::host::SegmentRule angles = sie::host::gauss_legendre_segment(20);
    static const sie::host::SegmentRule radii = sie::host::gauss_legendre_segment(24);
    const double d = std::abs(r[2]);
    const Vec r0 = {r[0], r[1], 0.0};
    Vec3c sum = {0.0, 0.0, 0.0};
    for (int e = 0; e < 3; ++e) {
        const Vec va = vertex(t, e), vb = vertex(t, (e + 1) % 3);
        const double orientation = cross(va - r0, vb - r0)[2];
        if (std::abs(orientation) < 1e-15) continue;
        const double sign = orientation > 0.0 ? 1.0 : -1.0;
        const double la = norm(va - r0);
        const Vec ea = (1.0 / la) * (va - r0);
        const double b1 = dot(vb - r0, ea);
        const Vec perp = (vb - r0) - b1 * ea;
        const double b2 = norm(perp);
        const Vec ep = (1.0 / b2) * perp;
        const double phi = std::atan2(b2, b1);
        for (int it = 0; it < angles.count(); ++it) {
            const double theta = phi * angles.u2[it];
            const double c = std::cos(theta), sn = std::sin(theta);
            const double reach = la / (c - sn * (b1 - la) / b2);
            const Vec dir = c * ea + sn * ep;
            const double s_max = std::asinh(reach / d);
            for (int is = 0; is < radii.count(); ++is) {
                const double sv = s_max * radii.u2[is];
                const double rho = d * std::sinh(sv);
                const Vec rp = r0 + rho * dir;
                const double dist = norm(rp - r);
                // dS' = rho d rho d theta, d rho = d cosh(s) ds
                const double weight = sign * phi * angles.weight[it] * s_max * radii.weight[is] * rho * d * std::cosh(sv);
                const Vec wxd = cross(port_value(ports, f, rp), rp - r);
                const cplx g = gradient(dist) * weight;
                for (int k = 0; k < 3; ++k) sum[k] += wxd[k] * g;
            }
        }
    }
    return sum;
}

// The double integral F over the wall triangle and every port triangle
// (K = S - F, the identity term S being zero off the port).
cplx reference_far_part(const sie::host::MeshRecords& rec, const sie::host::PortRecords& ports, const WAV_RECORD& f,
                        const RwgReference& half, int wall) {
    const TRIANGLE& tw = rec.triangle(wall);
    const sie::host::TriangleRule plain = sie::host::triangle_rule(64);
    const sie::host::SegmentRule gauss = sie::host::gauss_legendre_segment(14);
    // The wall's shared edge: the two vertices on the aperture plane.
    std::vector<Vec> on_plane, off_plane;
    for (int i = 0; i < 3; ++i) (std::abs(vertex(tw, i)[2]) < 1e-14 ? on_plane : off_plane).push_back(vertex(tw, i));
    const Vec a = on_plane[0], b = on_plane[1], c = off_plane[0];
    const double twice_area = 2.0 * tw.area;
    cplx total = 0.0;
    const auto& range = ports.description(0).triangles;
    // Graded outer rule: r = a + u (b - a) + v (c - a), v = tau^3, u in [0, 1 - v].
    for (int iv = 0; iv < gauss.count(); ++iv) {
        const double tau = gauss.u2[iv], v = tau * tau * tau, dv = 3.0 * tau * tau * gauss.weight[iv];
        for (int iu = 0; iu < gauss.count(); ++iu) {
            const double u = (1.0 - v) * gauss.u2[iu], du = (1.0 - v) * gauss.weight[iu];
            const Vec r = a + u * (b - a) + v * (c - a);
            const Vec fr = half(r);
            const double w_outer = twice_area * du * dv;
            for (int t = range.first; t <= range.last; ++t) {
                const TRIANGLE& tp = rec.triangle(t);
                Vec3c inner = {0.0, 0.0, 0.0};
                if (shares_vertex(tp, tw)) {
                    inner = inner_polar(ports, f, tp, r);
                } else {
                    for (int p = 0; p < plain.count(); ++p) {
                        const Vec rp = bary_point(tp, plain.bary_1[p], plain.bary_2[p], plain.bary_3[p]);
                        const Vec wxd = cross(port_value(ports, f, rp), rp - r);
                        const cplx g = gradient(norm(rp - r)) * (plain.weight[p] * tp.area);
                        for (int k = 0; k < 3; ++k) inner[k] += wxd[k] * g;
                    }
                }
                total += w_outer * (fr[0] * inner[0] + fr[1] * inner[1] + fr[2] * inner[2]);
            }
        }
    }
    return total;
}

TEST(PortTouchingK, WallTriangleOnTheRimMatchesTheGradedReference) {
    Rim s = rim();
    const sie::host::MeshRecords rec(std::move(s.mesh));
    const sie::host::PortRecords ports(s.ports, rec.base());
    // The RWG function on the rim edge: T+ or T- is the wall triangle.
    RWG_RECORD f{};
    int side = -1;
    for (const RWG_RECORD& r : rec.rwg()) {
        if (r.tri_plus == rec.triangle_number(s.wall)) f = r, side = 0;
        if (r.tri_minus == rec.triangle_number(s.wall)) f = r, side = 1;
    }
    ASSERT_GE(side, 0);
    const RwgReference half = rwg_reference(rec, f, side);
    sie::host::QuadratureTables tables({3, 7, 13});
    for (int mode = 0; mode < 3; ++mode) {
        const WAV_RECORD wav = ports.wav_record(0, mode);
        // The RWG function's other half lies on the aperture, coplanar with
        // every port triangle: it adds only its identity term N/2 (N from
        // the per-entry N routine), so K - N/2 = -F of the wall half.
        const cplx expected_far = reference_far_part(rec, ports, wav, half, s.wall);
        for (int near : {7, 13}) {
            tables.set_counts({3, near, 3, near, 4});
            const std::int32_t one = 1, position = 1, region = 1, threads = 1;
            const std::int64_t ld = 1;
            const double k = kWavenumber;
            SIE_COMPLEX block{0.0, 0.0};
            SIE_BLOCK_ZMN_RWG_K_WAV(&rec.mesh(), &tables.rule(), &ports.set(), &region, &k, &f, &one, &position,
                                    &wav, &one, &position, &block, &ld, &threads);
            SIE_COMPLEX n_entry{0.0, 0.0};
            COMPUTE_ZMN_N_RWG_WAV(&rec.mesh(), &tables.rule(), &ports.set(), &region, &k, &f, &wav, &n_entry);
            const cplx wall_part = cplx(block.re, block.im) - 0.5 * cplx(n_entry.re, n_entry.im);
            SIE_COMPLEX plain{0.0, 0.0};
            COMPUTE_ZMN_RWG_K_WAV(&rec.mesh(), &tables.rule(), &ports.set(), &region, &k, &f, &wav, &plain);
            const cplx plain_wall = cplx(plain.re, plain.im) - 0.5 * cplx(n_entry.re, n_entry.im);
            const double error = std::abs(wall_part + expected_far) / std::abs(expected_far);
            const double plain_error = std::abs(plain_wall + expected_far) / std::abs(expected_far);
            std::printf("mode %d near rule %2d: block %.3e, far rule %.3e relative to the reference\n", mode, near,
                        error, plain_error);
            EXPECT_LT(error, 4e-3) << "mode " << mode << ", near rule " << near;
            EXPECT_LT(error, 0.05 * plain_error) << "mode " << mode << ", near rule " << near;
        }
    }
}

}  // namespace
