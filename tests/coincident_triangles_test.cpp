// Two bodies touching face to face, meshed without fusing: distinct
// triangles with the same vertices, so that test and source points of a
// pair coincide exactly. The K entries between the bodies stay finite.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <utility>
#include <vector>

#include "host/mesh.h"
#include "host/ports.h"
#include "siekernels/siekernels_block.h"
#include "support.h"

namespace {

using namespace sie::test;
using sie::host::MeshRecords;
using sie::host::PlainMesh;

// The plate twice: body A (nodes 0..n-1) and body B, a copy of every node
// and triangle (same vertex order), moved by `shift` along x.
PlainMesh touching_plates(double shift) {
    PlainMesh a = sie::host::plate_grid(1.0, 0.8, 2, 2);
    PlainMesh m = a;
    const int offset = static_cast<int>(a.nodes.size());
    for (auto p : a.nodes) m.nodes.push_back({p[0] + shift, p[1], p[2]});
    for (auto t : a.triangles) m.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    m.region.assign(m.triangles.size(), 1);
    return m;
}

// Functions of body A are those whose T+ is among its triangles.
bool on_first_body(const MeshRecords& rec, const RWG_RECORD& f) {
    return f.tri_plus - rec.base().triangle < static_cast<int>(rec.plain().triangles.size()) / 2;
}

// A shift of 1e-9 along the common plane keeps the pairs coplanar and near
// but separates every point pair; the entries with coincident points must
// equal that limit. Coplanar functions on different triangles have a
// vanishing double integral, so every entry is small against l^2/(4 pi);
// the rules pair equal points (7 x 7 near, 7 x 7 far).
TEST(CoincidentTriangles, KEntriesBetweenTouchingBodiesAreFiniteAndEqualTheirLimit) {
    MeshRecords touching(touching_plates(0.0));
    MeshRecords shifted(touching_plates(1e-9));
    sie::host::QuadratureTables tables;
    tables.set_counts({7, 7, 7, 7, 4});
    const double k = 1.3;
    int compared = 0;
    for (double near_distance : {2.0, -1.0}) {
        for (std::size_t i = 0; i < touching.rwg().size(); ++i) {
            if (!on_first_body(touching, touching.rwg()[i])) continue;
            for (std::size_t j = 0; j < touching.rwg().size(); ++j) {
                if (on_first_body(touching, touching.rwg()[j])) continue;
                const cplx z = call(COMPUTE_ZMN_RWG_K_RWG, touching.mesh(), tables.rule(), near_distance, 1, k,
                                    touching.rwg()[i], touching.rwg()[j]);
                const cplx limit = call(COMPUTE_ZMN_RWG_K_RWG, shifted.mesh(), tables.rule(), near_distance, 1, k,
                                        shifted.rwg()[i], shifted.rwg()[j]);
                ASSERT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag())) << i << " " << j;
                EXPECT_LT(std::abs(z - limit), 1e-6) << i << " " << j;
                ++compared;
            }
        }
    }
    EXPECT_GT(compared, 20);
}

// The block routines on the touching bodies: K as the per-entry calls
// (finite), L finite as well where the per-entry far pairs are not (the
// block leaves the coincident point pairs out, see siekernels_block.h).
TEST(CoincidentTriangles, BlockEntriesBetweenTouchingBodiesAreFinite) {
    MeshRecords touching(touching_plates(0.0));
    sie::host::QuadratureTables tables;
    tables.set_counts({7, 7, 7, 7, 4});
    const int32_t n = touching.unknowns(), region = 1, threads = 2;
    const int64_t ld = n;
    const double k = 1.3;
    std::vector<int32_t> all(static_cast<std::size_t>(n));
    for (int32_t i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = i + 1;
    for (double near_distance : {2.0, -1.0}) {
        std::vector<SIE_COMPLEX> zk(static_cast<std::size_t>(n) * n), zl(zk.size());
        SIE_BLOCK_ZMN_RWG_K_RWG(&touching.mesh(), &tables.rule(), &near_distance, &region, &k, touching.rwg().data(),
                                &n, all.data(), &n, all.data(), zk.data(), &ld, &threads);
        SIE_BLOCK_ZMN_RWG_L_RWG(&touching.mesh(), &tables.rule(), &near_distance, &region, &k, touching.rwg().data(),
                                &n, all.data(), &n, all.data(), zl.data(), &ld, &threads);
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) {
                const SIE_COMPLEX& b = zk[static_cast<std::size_t>(i + j * ld)];
                const cplx e = call(COMPUTE_ZMN_RWG_K_RWG, touching.mesh(), tables.rule(), near_distance, 1, k,
                                    touching.rwg()[i], touching.rwg()[j]);
                EXPECT_LT(std::abs(cplx(b.re, b.im) - e), 1e-13) << i << " " << j;
                const SIE_COMPLEX& l = zl[static_cast<std::size_t>(i + j * ld)];
                ASSERT_TRUE(std::isfinite(l.re) && std::isfinite(l.im)) << i << " " << j;
            }
    }
}

// The same for an RWG function on a copy of a port's aperture: every pair
// with a port triangle is coplanar, the double integrals vanish, and no
// triangle is shared, so the K entry is zero to rounding.
TEST(CoincidentTriangles, PortKEntryOfAFunctionOnACopyOfTheApertureIsZero) {
    PlainMesh mesh;
    const auto frame = sie::host::make_port_frame({0.1, 0.2, 0.3}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
    const double a = 1.0, b = 0.5;
    const auto aperture = sie::host::mesh_rectangular_aperture(mesh, frame, a, b, 2, 1);
    const int offset = static_cast<int>(mesh.nodes.size());
    PlainMesh copy = mesh;
    for (auto p : copy.nodes) mesh.nodes.push_back(p);
    for (auto t : copy.triangles) mesh.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    mesh.region.assign(mesh.triangles.size(), 1);
    const auto port =
        sie::host::rectangular_port(frame, a, b, aperture, {sie::host::rectangular_mode(MODE_KIND_TE, 1, 0, a, b)});
    MeshRecords rec(std::move(mesh));
    sie::host::PortRecords ports({port}, rec.base());
    sie::host::QuadratureTables tables;
    tables.set_counts({7, 7, 7, 7, 4});
    const WAV_RECORD wav = ports.wav_record(0, 0);
    const int32_t region = 1;
    const double k = 2.0;
    int compared = 0;
    for (const RWG_RECORD& f : rec.rwg()) {
        if (f.tri_plus - rec.base().triangle <= aperture.last) continue;  // on the aperture itself
        SIE_COMPLEX z{1.0, 1.0};
        COMPUTE_ZMN_RWG_K_WAV(&rec.mesh(), &tables.rule(), &ports.set(), &region, &k, &f, &wav, &z);
        ASSERT_TRUE(std::isfinite(z.re) && std::isfinite(z.im));
        EXPECT_LT(std::abs(cplx(z.re, z.im)), 1e-13);
        ++compared;
    }
    EXPECT_GT(compared, 0);
}

}  // namespace
