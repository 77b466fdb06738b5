// N operator between RWG functions.
#include <gtest/gtest.h>

#include "host/mesh.h"
#include "support.h"

namespace {

using namespace sie::test;

// Exact integral over triangle t of a quadratic g: A/3 times the sum of g at
// the three edge midpoints.
template <class F>
double midpoint_rule(const TRIANGLE& t, F g) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) s += g(0.5 * (vertex(t, i) + vertex(t, (i + 1) % 3)));
    return t.area / 3.0 * s;
}

class NOperator : public ::testing::Test {
  protected:
    NOperator() : rec(sie::host::plate_grid(1.0, 0.8, 2, 2)), tables({1, 3, 7}) {
        tables.set_counts({7, 3, 7, 7, 4});
    }
    cplx entry(const RWG_RECORD& m, const RWG_RECORD& n, int region = 1) {
        return call(COMPUTE_ZMN_N_RWG_RWG, rec.mesh(), tables.rule(), 0.0, region, 1.0, m, n);
    }
    // Independent value: sum over shared triangles of the exact integral of
    // (n x f_m) . f_n, n negated where the tag differs from the region.
    double reference(const RWG_RECORD& m, const RWG_RECORD& n, int region = 1) {
        double z = 0.0;
        for (int sm = 0; sm < 2; ++sm)
            for (int sn = 0; sn < 2; ++sn) {
                const int tm = sm == 0 ? m.tri_plus : m.tri_minus;
                const int tn = sn == 0 ? n.tri_plus : n.tri_minus;
                if (tm != tn) continue;
                const TRIANGLE& t = rec.triangle(tm - 1);
                const Vec nh = (t.region_tag == region ? 1.0 : -1.0) * normal(t);
                const auto fm = rwg_reference(rec, m, sm), fn = rwg_reference(rec, n, sn);
                z += midpoint_rule(t, [&](const Vec& r) { return dot(cross(nh, fm(r)), fn(r)); });
            }
        return z;
    }
    sie::host::MeshRecords rec;
    sie::host::QuadratureTables tables;
};

TEST_F(NOperator, MatchesTheExactIntegralAndIsAntisymmetric) {
    const auto& f = rec.rwg();
    int sharing = 0;
    for (const auto& m : f)
        for (const auto& n : f) {
            const cplx z = entry(m, n);
            EXPECT_EQ(z.imag(), 0.0);
            EXPECT_NEAR(z.real(), reference(m, n), 1e-14);
            EXPECT_NEAR(z.real(), -entry(n, m).real(), 1e-15);
            if (z.real() != 0.0) ++sharing;
        }
    EXPECT_GT(sharing, 10);  // the check above is not vacuous
}

TEST_F(NOperator, VanishesForTheSameFunctionAndForDisjointFunctions) {
    const auto& f = rec.rwg();
    for (const auto& m : f) EXPECT_NEAR(entry(m, m).real(), 0.0, 1e-15);
    // Two functions without a common triangle give exactly zero.
    for (const auto& m : f)
        for (const auto& n : f) {
            const bool share = m.tri_plus == n.tri_plus || m.tri_plus == n.tri_minus || m.tri_minus == n.tri_plus ||
                               m.tri_minus == n.tri_minus;
            if (!share) {
                EXPECT_EQ(entry(m, n), cplx(0.0, 0.0));
            }
        }
}

TEST_F(NOperator, RegionFlipChangesTheSignOfThatTriangleOnly) {
    const auto& f = rec.rwg();
    // Two functions sharing exactly one triangle: flipping that triangle's
    // tag flips the entry; flipping an unshared triangle changes nothing.
    for (const auto& m : f)
        for (const auto& n : f) {
            if (&m == &n) continue;
            int shared = -1;
            for (int a : {m.tri_plus, m.tri_minus})
                if (a == n.tri_plus || a == n.tri_minus) shared = a - 1;
            if (shared < 0) continue;
            const cplx before = entry(m, n);
            rec.set_region_tag(shared, 2);
            EXPECT_EQ(entry(m, n), -before);
            EXPECT_EQ(entry(m, n, 2), before);
            rec.set_region_tag(shared, 1);
            const int other = (m.tri_plus - 1 == shared ? m.tri_minus : m.tri_plus) - 1;
            rec.set_region_tag(other, 2);
            EXPECT_EQ(entry(m, n), before);
            rec.set_region_tag(other, 1);
            return;
        }
    FAIL() << "no pair sharing a triangle";
}

TEST_F(NOperator, CountZeroGivesZero) {
    tables.set_counts({7, 0, 7, 7, 4});
    const auto& f = rec.rwg();
    EXPECT_EQ(entry(f[0], f[1]), cplx(0.0, 0.0));
}

}  // namespace
