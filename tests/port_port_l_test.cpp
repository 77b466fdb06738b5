// SIE_BLOCK_ZMN_WAV_L_WAV, the L operator between port functions, against
// a reference that integrates the full kernel without any splitting: on
// the port's own plane the inner integral over each source triangle is
// taken as the signed sum over its edges of triangles with their apex at
// the test point, each mapped by the collapsed (Duffy) map, in which the
// 1/R singularity cancels against the Jacobian; ports apart by the plain
// product rule. Both sides of the comparison use the library's port
// functions (WAV_BF_VEC_S, WAV_BF_DIV_S): what is checked is the
// integration.
#include <gtest/gtest.h>

#include <array>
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

struct TwoPorts {
    sie::host::PlainMesh mesh;
    std::vector<sie::host::PortDescription> ports;
};

// Two rectangular apertures 5 apart along the first one's normal, facing
// each other; TE10, TE20 (with divergence) and TM11 (without) on each.
TwoPorts two_ports() {
    TwoPorts s;
    const Vec normal = {0.2, 0.3, 1.0};
    const sie::host::PortFrame first = sie::host::make_port_frame({0.1, -0.2, 0.3}, normal, {1.0, 0.0, 0.0});
    const Vec far_origin = Vec{0.1, -0.2, 0.3} + (5.0 / norm(normal)) * normal;
    const sie::host::PortFrame second = sie::host::make_port_frame(far_origin, -1.0 * normal, {1.0, 0.0, 0.0});
    const std::vector<sie::host::PortMode> modes = {sie::host::rectangular_mode(MODE_KIND_TE, 1, 0, kA, kB),
                                                    sie::host::rectangular_mode(MODE_KIND_TE, 2, 0, kA, kB),
                                                    sie::host::rectangular_mode(MODE_KIND_TM, 1, 1, kA, kB)};
    const auto r1 = sie::host::mesh_rectangular_aperture(s.mesh, first, kA, kB, 4, 2);
    const auto r2 = sie::host::mesh_rectangular_aperture(s.mesh, second, kA, kB, 3, 2);
    s.ports = {sie::host::rectangular_port(first, kA, kB, r1, modes),
               sie::host::rectangular_port(second, kA, kB, r2, modes)};
    return s;
}

// Port function i of the table at a point: value and divergence.
struct Sample {
    Vec w;
    double div;
};

Sample sample(const sie::host::PortRecords& ports, const WAV_RECORD& f, const Vec& r) {
    Sample s{{0.0, 0.0, 0.0}, 0.0};
    const WAVE_PORT& port = ports.port(f.port_index - 1);
    WAV_BF_VEC_S(&port, &f.mode_no, &f.mode_kind, &f.m, &f.n, r.data(), s.w.data());
    WAV_BF_DIV_S(&port, &f.mode_no, &f.mode_kind, &f.m, &f.n, r.data(), &s.div);
    return s;
}

// The reference block over all functions of the table: sums of
// w_i . w_j G and d_i d_j G, entry -jk (A - Phi' / k^2).
std::vector<cplx> reference(const sie::host::MeshRecords& rec, const sie::host::PortRecords& ports,
                            const std::vector<WAV_RECORD>& wav) {
    const int nw = static_cast<int>(wav.size());
    const sie::host::TriangleRule outer = sie::host::triangle_rule(36);
    const sie::host::SegmentRule angles = sie::host::gauss_legendre_segment(16);
    const sie::host::SegmentRule radii = sie::host::gauss_legendre_segment(8);
    std::vector<cplx> vec(static_cast<std::size_t>(nw) * nw, 0.0), sca(vec.size(), 0.0);
    auto add = [&](const std::vector<Sample>& at_r, const Vec& rp, const std::vector<int>& basis, double weight,
                   const Vec& r, const std::vector<int>& tests) {
        const double dist = norm(rp - r);
        const cplx g = std::exp(cplx(0.0, -kWavenumber * dist)) / (4.0 * kPi) * weight;  // times R: see callers
        std::array<Sample, 8> at_rp{};
        for (int j : basis) at_rp[j] = sample(ports, wav[j], rp);
        for (int i : tests)
            for (int j : basis) {
                vec[i + static_cast<std::size_t>(j) * nw] += dot(at_r[i].w, at_rp[j].w) * g;
                sca[i + static_cast<std::size_t>(j) * nw] += at_r[i].div * at_rp[j].div * g;
            }
    };
    for (int p = 0; p < ports.port_count(); ++p)
        for (int q = 0; q < ports.port_count(); ++q) {
            std::vector<int> tests, basis;
            for (int i = 0; i < nw; ++i) {
                if (wav[i].port_index - 1 == p) tests.push_back(i);
                if (wav[i].port_index - 1 == q) basis.push_back(i);
            }
            const auto& tp = ports.description(p).triangles;
            const auto& tq = ports.description(q).triangles;
            for (int tm = tp.first; tm <= tp.last; ++tm) {
                const TRIANGLE& t_m = rec.triangle(tm);
                for (int a = 0; a < outer.count(); ++a) {
                    const Vec r = sie::test::bary_point(t_m, outer.bary_1[a], outer.bary_2[a], outer.bary_3[a]);
                    const double w_r = outer.weight[a] * t_m.area;
                    std::vector<Sample> at_r(nw);
                    for (int i : tests) at_r[i] = sample(ports, wav[i], r);
                    for (int tn = tq.first; tn <= tq.last; ++tn) {
                        const TRIANGLE& t_n = rec.triangle(tn);
                        if (p != q) {
                            for (int b = 0; b < outer.count(); ++b) {
                                const Vec rp = sie::test::bary_point(t_n, outer.bary_1[b], outer.bary_2[b], outer.bary_3[b]);
                                add(at_r, rp, basis, w_r * outer.weight[b] * t_n.area / norm(rp - r), r, tests);
                            }
                            continue;
                        }
                        // Polar coordinates about r on each edge's triangle (r, a, b):
                        // dS' / R = t du dtheta, t the distance from r to the edge
                        // along the direction theta.
                        for (int e = 0; e < 3; ++e) {
                            const Vec va = sie::test::vertex(t_n, e), vb = sie::test::vertex(t_n, (e + 1) % 3);
                            const double orientation = dot(cross(va - r, vb - r), sie::test::normal(t_n));
                            if (std::abs(orientation) < 1e-14) continue;
                            const double sign = orientation > 0.0 ? 1.0 : -1.0;
                            const double la = norm(va - r);
                            const Vec ea = (1.0 / la) * (va - r);
                            const double b1 = dot(vb - r, ea);
                            const Vec perp = (vb - r) - b1 * ea;
                            const double b2 = norm(perp);
                            const Vec ep = (1.0 / b2) * perp;
                            const double phi = std::atan2(b2, b1);
                            for (int it = 0; it < angles.count(); ++it) {
                                const double theta = phi * angles.u2[it];
                                const double c = std::cos(theta), sn = std::sin(theta);
                                const double t = la / (c - sn * (b1 - la) / b2);
                                const Vec d = c * ea + sn * ep;
                                for (int iu = 0; iu < radii.count(); ++iu) {
                                    const Vec rp = r + (radii.u2[iu] * t) * d;
                                    add(at_r, rp, basis,
                                        sign * w_r * phi * angles.weight[it] * radii.weight[iu] * t, r, tests);
                                }
                            }
                        }
                    }
                }
            }
        }
    std::vector<cplx> z(vec.size());
    for (std::size_t i = 0; i < z.size(); ++i)
        z[i] = cplx(0.0, -kWavenumber) * (vec[i] - sca[i] / (kWavenumber * kWavenumber));
    return z;
}

std::vector<cplx> library_block(const sie::host::MeshRecords& rec, const sie::host::PortRecords& ports,
                                const std::vector<WAV_RECORD>& wav, const QUAD_RULE& rule) {
    const auto nw = static_cast<std::int32_t>(wav.size());
    std::vector<std::int32_t> all(nw);
    for (std::int32_t i = 0; i < nw; ++i) all[i] = i + 1;
    std::vector<SIE_COMPLEX> out(static_cast<std::size_t>(nw) * nw, SIE_COMPLEX{7.0, -3.0});
    const std::int32_t region = 1, threads = 2;
    const std::int64_t ld = nw;
    const double k = kWavenumber;
    SIE_BLOCK_ZMN_WAV_L_WAV(&rec.mesh(), &rule, &ports.set(), &region, &k, wav.data(), &nw, all.data(), &nw,
                            all.data(), out.data(), &ld, &threads);
    std::vector<cplx> z(out.size());
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = {out[i].re, out[i].im};
    return z;
}

// The library's block against the reference for the near rules 7 x 7 and
// 13 x 13 (far rules 7 x 7) on apertures of 4 x 2 and 3 x 2 cells: within
// 1e-2 of the largest entry (the static part of the self and adjacent
// pairs, by the test rule, dominates), closer with the finer rules, and
// symmetric to the same accuracy.
TEST(PortPortL, MatchesTheUnsplitReferenceOnAndBetweenPorts) {
    TwoPorts s = two_ports();
    const sie::host::MeshRecords rec(std::move(s.mesh));
    const sie::host::PortRecords ports(s.ports, rec.base());
    std::vector<WAV_RECORD> wav;
    for (int p = 0; p < ports.port_count(); ++p)
        for (int m = 0; m < 3; ++m) wav.push_back(ports.wav_record(p, m));
    const std::vector<cplx> expected = reference(rec, ports, wav);
    double largest = 0.0;
    for (const cplx& v : expected) largest = std::max(largest, std::abs(v));
    sie::host::QuadratureTables tables({7, 13});
    double previous = 1e300;
    for (int near : {7, 13}) {
        tables.set_counts({7, near, 7, near, 4});
        const std::vector<cplx> z = library_block(rec, ports, wav, tables.rule());
        const int nw = static_cast<int>(wav.size());
        double worst = 0.0, asymmetry = 0.0;
        for (int j = 0; j < nw; ++j)
            for (int i = 0; i < nw; ++i) {
                const std::size_t ij = i + static_cast<std::size_t>(j) * nw, ji = j + static_cast<std::size_t>(i) * nw;
                worst = std::max(worst, std::abs(z[ij] - expected[ij]));
                asymmetry = std::max(asymmetry, std::abs(z[ij] - z[ji]));
            }
        std::printf("near rule %2d: max |Z - reference| / max |Z| = %.2e, asymmetry %.2e\n", near, worst / largest,
                    asymmetry / largest);
        EXPECT_LE(worst, 1e-2 * largest) << "near rule " << near;
        EXPECT_LE(asymmetry, 1e-2 * largest) << "near rule " << near;
        EXPECT_LT(worst, previous) << "near rule " << near;
        previous = worst;
    }
}

// Small wavenumbers: finite, and k Z tends to the static limit.
TEST(PortPortL, StaysFiniteAtVanishingWavenumbers) {
    TwoPorts s = two_ports();
    const sie::host::MeshRecords rec(std::move(s.mesh));
    const sie::host::PortRecords ports(s.ports, rec.base());
    const std::vector<WAV_RECORD> wav = {ports.wav_record(0, 0), ports.wav_record(0, 1)};
    sie::host::QuadratureTables tables({7});
    tables.set_counts({7, 7, 7, 7, 4});
    auto block = [&](double k) {
        const std::int32_t nw = 2, region = 1, threads = 1, all[2] = {1, 2};
        const std::int64_t ld = 2;
        std::vector<SIE_COMPLEX> out(4);
        SIE_BLOCK_ZMN_WAV_L_WAV(&rec.mesh(), &tables.rule(), &ports.set(), &region, &k, wav.data(), &nw, all, &nw,
                                all, out.data(), &ld, &threads);
        return out;
    };
    const std::vector<SIE_COMPLEX> ref = block(1e-6);
    double largest = 0.0;
    for (const SIE_COMPLEX& v : ref) largest = std::max(largest, 1e-6 * std::hypot(v.re, v.im));
    for (double k : {1e-160, 1e-250}) {
        const std::vector<SIE_COMPLEX> z = block(k);
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(std::isfinite(z[i].re) && std::isfinite(z[i].im)) << k;
            const cplx limit = 1e-6 * cplx(ref[i].re, ref[i].im);
            EXPECT_LE(std::abs(k * cplx(z[i].re, z[i].im) - limit), 1e-9 * largest) << k << " entry " << i;
        }
    }
}

}  // namespace
