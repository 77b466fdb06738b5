// Plane-wave excitation entries.
#include <gtest/gtest.h>

#include <cstdio>

#include "host/mesh.h"
#include "support.h"

namespace {

using namespace sie::test;

using Excitation = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const double*, const RWG_RECORD*,
                            const double*, const double*, SIE_COMPLEX*);

// The entry points take their scalars by address, so this wrapper lets the tests pass plain
// values.
cplx excite(Excitation fn, const sie::host::MeshRecords& rec, const QUAD_RULE& rule, double k, double eta,
            const RWG_RECORD& f, const Vec& pol, const Vec& dir) {
    // The starting value is non-zero, so an entry that added to its output, or left it unwritten,
    // would show up.
    SIE_COMPLEX v{3.0, -4.0};
    fn(&rec.mesh(), &rule, &k, &eta, &f, pol.data(), dir.data(), &v);
    return {v.re, v.im};
}

// Brute force: the 1024-point product Gauss rule of the host kit applied
// directly to f . pol e^{-jk k_dir . r}, outside the library.
cplx brute_force(const sie::host::MeshRecords& rec, const RWG_RECORD& f, double k, const Vec& pol, const Vec& dir) {
    // 32 x 32 points, far more than the at most 13 of the rules under test.
    const auto rule = sie::host::triangle_rule(32 * 32);
    cplx v = 0.0;
    for (int side = 0; side < 2; ++side) {
        const TRIANGLE& t = rec.triangle((side == 0 ? f.tri_plus : f.tri_minus) - rec.base().triangle);
        const auto fr = rwg_reference(rec, f, side);
        for (int q = 0; q < rule.count(); ++q) {
            const Vec r = bary_point(t, rule.bary_1[q], rule.bary_2[q], rule.bary_3[q]);
            // The weights are relative to the triangle, hence the factor t.area. Both halves are
            // summed without a sign, so the reference function itself has to carry the opposite
            // sign of the minus half.
            v += rule.weight[q] * t.area * dot(pol, fr(r)) * std::exp(cplx(0.0, -k * dot(dir, r)));
        }
    }
    return v;
}

class PlaneWave : public ::testing::Test {
  protected:
    PlaneWave() : rec(sie::host::two_triangles(1.1, 0.9, 0.6)), tables() {}
    sie::host::MeshRecords rec;
    sie::host::QuadratureTables tables;
    // A unit vector. pol is not perpendicular to it (0.3 - 0.8 - 0.5 = -1 before scaling), which
    // does no harm: the entry is a plain integral linear in pol.
    const Vec dir = (1.0 / std::sqrt(3.0)) * Vec{1.0, -1.0, 1.0};
    const Vec pol{0.3, 0.8, -0.5};
};

TEST_F(PlaneWave, ConvergesToBruteForceQuadrature) {
    const RWG_RECORD f = rec.rwg()[0];
    const double k = 2.0 / 0.9;  // k l = 2: a third of a wavelength per edge
    const cplx truth = brute_force(rec, f, k, pol, dir);
    double previous = 1e300;
    for (int count : {3, 7, 13}) {
        // The second count is the one that governs this entry; setting it to 0 in the last test
        // empties the sum.
        tables.set_counts({7, count, 7, 7, 4});
        const cplx v = excite(COMPUTE_VM_RWG_E_PLANEWAVE, rec, tables.rule(), k, 377.0, f, pol, dir);
        const double err = std::abs(v - truth) / std::abs(truth);
        // Each richer rule must beat the one before it; the 3-point rule has no predecessor.
        if (count > 3) {
            EXPECT_LT(err, previous);
        }
        previous = err;
        std::printf("count %d: relative error %.3e\n", count, err);
        if (count == 13) {
            EXPECT_LT(err, 5e-8);
        }
    }
}

TEST_F(PlaneWave, StaticLimitIsTheClosedForm) {
    // k = 0: V = pol . (l/2) ((c+ - p+) - (c- - p-)) for any rule exact on
    // linear functions.
    const RWG_RECORD f = rec.rwg()[0];
    const TRIANGLE& tp = rec.triangle(f.tri_plus - 1);
    const TRIANGLE& tm = rec.triangle(f.tri_minus - 1);
    const Vec pp = rec.plain().nodes[f.vertex_plus - 1], pm = rec.plain().nodes[f.vertex_minus - 1];
    // The integral of l/(2A) (r - p) over a triangle is (l/2)(c - p), with c the centroid: the
    // area cancels. The shared edge has length l = 0.9.
    const double closed = dot(pol, (0.9 / 2.0) * ((centroid(tp) - pp) - (centroid(tm) - pm)));
    // Even the one-point rule qualifies, because a centroid value integrates a linear function
    // exactly.
    for (int count : {1, 3, 4, 7, 13}) {
        tables.set_counts({7, count, 7, 7, 4});
        const cplx v = excite(COMPUTE_VM_RWG_E_PLANEWAVE, rec, tables.rule(), 0.0, 1.0, f, pol, dir);
        EXPECT_NEAR(v.real(), closed, 1e-14) << count;
        // At k = 0 the phase factor is exactly 1, so no imaginary part can arise.
        EXPECT_EQ(v.imag(), 0.0);
    }
}

TEST_F(PlaneWave, MagneticEntryIsTheElectricOneOverEta) {
    const RWG_RECORD f = rec.rwg()[0];
    const cplx e = excite(COMPUTE_VM_RWG_E_PLANEWAVE, rec, tables.rule(), 3.0, 50.0, f, pol, dir);
    // The electric entry was computed with eta = 50 and the magnetic one with eta = 1. Exact
    // equality therefore also shows that the electric entry does not depend on eta.
    EXPECT_EQ(excite(COMPUTE_VM_RWG_H_PLANEWAVE, rec, tables.rule(), 3.0, 1.0, f, pol, dir), e);
    const cplx h = excite(COMPUTE_VM_RWG_H_PLANEWAVE, rec, tables.rule(), 3.0, 376.73, f, pol, dir);
    // Dividing by eta and multiplying back costs a few roundings, so this check allows 1e-15
    // relative instead of equality.
    EXPECT_NEAR(std::abs(h * 376.73 - e), 0.0, 1e-15 * std::abs(e));
}

TEST_F(PlaneWave, PerpendicularPolarisationAndEmptyRuleGiveZero) {
    // The flat pair lies in a plane normal to z, so f . z is zero at every point and the entry is
    // exactly zero for any k.
    sie::host::MeshRecords flat(sie::host::two_triangles(0.0));
    const RWG_RECORD f = flat.rwg()[0];
    const Vec z{0.0, 0.0, 1.0};
    EXPECT_EQ(excite(COMPUTE_VM_RWG_E_PLANEWAVE, flat, tables.rule(), 2.0, 1.0, f, z, {1, 0, 0}), cplx(0.0, 0.0));
    // With no points the sum is empty, and the entry must still overwrite the starting value 3 -
    // 4j with zero.
    tables.set_counts({7, 0, 7, 7, 4});
    EXPECT_EQ(excite(COMPUTE_VM_RWG_H_PLANEWAVE, flat, tables.rule(), 2.0, 5.0, f, pol, dir), cplx(0.0, 0.0));
}

}  // namespace
