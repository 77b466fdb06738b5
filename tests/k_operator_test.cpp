// K operator between RWG functions, against a reference double integral of
// its definition and the exact identity term.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "near_field_cases.h"
#include "reference_integrals.h"
#include "support.h"

namespace {

using namespace sie::test;
namespace ref = sie::test::reference;

struct KCase {
    Geometry geometry;
    double k;  // edge lengths are about 1, so k is about k l
};

std::string case_name(const ::testing::TestParamInfo<KCase>& info) {
    std::string s = geometry_name(info.param.geometry) + (info.param.k < 0.5 ? "_kl_0p1" : "_kl_1");
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

cplx k_entry(const NearFieldCase& c, const QUAD_RULE& rule, double near_distance, double k, int region = 1) {
    return call(COMPUTE_ZMN_RWG_K_RWG, c.rec->mesh(), rule, near_distance, region, k, c.m, c.n);
}

cplx k_reference(const NearFieldCase& c, double k, int region = 1) {
    return ref::k_entry(ref::reference_function(*c.rec, c.m), ref::reference_function(*c.rec, c.n), k, region,
                        ref::kTestAccuracy);
}

class KOperatorAccuracy : public ::testing::TestWithParam<KCase> {};

// Touching pairs: within 2e-4 of the reference with 16 x 16-point near
// rules (and 16 points per edge), falling steadily from 13 to 64 to 256
// points. Between coplanar triangles the double integral vanishes and the
// error is measured against l_m l_n / (4 pi); what remains comes from the
// far pairs with the distant halves (7 x 7 points, ~1e-12).
TEST_P(KOperatorAccuracy, ConvergesToTheReferenceAsTheNearRulesAreRefined) {
    const auto [geometry, k] = GetParam();
    const NearFieldCase c = make_case(geometry);
    const cplx truth = k_reference(c, k);
    const double scale = k_scale(c, truth);
    auto tables = near_field_tables();
    std::vector<double> errors;
    for (int count : kNearCounts) {
        tables->set_counts(near_rule(count));
        const cplx z = k_entry(c, tables->rule(), kCaseNearDistance, k);
        ASSERT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag())) << count;
        errors.push_back(entry_error(z, truth, scale));
    }
    SCOPED_TRACE(::testing::Message() << "errors for 3, 7, 13, 64, 256 points: " << errors[0] << " " << errors[1]
                                      << " " << errors[2] << " " << errors[3] << " " << errors[4]);
    if (coplanar_geometry(geometry)) {
        for (double e : errors) EXPECT_LT(e, 1e-10);
        return;
    }
    EXPECT_LT(errors[0], 1e-1);
    EXPECT_LT(errors[1], 2e-2);
    EXPECT_LT(errors[2], 1e-2);
    EXPECT_LT(errors[4], 2e-4);
    EXPECT_GT(errors[2], errors[3]);
    EXPECT_GT(errors[3], errors[4]);
}

INSTANTIATE_TEST_SUITE_P(
    TouchingPairs, KOperatorAccuracy,
    ::testing::Values(KCase{Geometry::Coincident, 1.0}, KCase{Geometry::EdgeCoplanar, 1.0},
                      KCase{Geometry::EdgeFolded90, 0.1}, KCase{Geometry::EdgeFolded90, 1.0},
                      KCase{Geometry::VertexCoplanar, 0.1}, KCase{Geometry::VertexFolded90, 0.1},
                      KCase{Geometry::VertexFolded90, 1.0}, KCase{Geometry::SelfTermFlat, 1.0},
                      KCase{Geometry::SelfTermFolded90, 0.1}, KCase{Geometry::SelfTermFolded90, 1.0}),
    case_name);

// Far pairs with 7 x 7-point product quadrature. At k l = 1 the degree-5
// rule resolves the phase e^{-jkR} across a triangle (k h ~ 1) to about
// 2e-6, whatever the distance; at k l = 0.1 the error is ~1e-7.
TEST(KOperatorFarPairs, SevenPointRules) {
    const NearFieldCase c = make_case(Geometry::Far);
    auto tables = near_field_tables();
    tables->set_counts(near_rule(13));
    const cplx slow = k_reference(c, 0.1);
    EXPECT_LT(entry_error(k_entry(c, tables->rule(), kCaseNearDistance, 0.1), slow, std::abs(slow)), 1e-6);
    const cplx fast = k_reference(c, 1.0);
    EXPECT_LT(entry_error(k_entry(c, tables->rule(), kCaseNearDistance, 1.0), fast, std::abs(fast)), 3e-6);
    // 13 x 13 points bring it below 1e-6.
    tables->set_counts(near_rule(13, 13));
    EXPECT_LT(entry_error(k_entry(c, tables->rule(), kCaseNearDistance, 1.0), fast, std::abs(fast)), 1e-6);
}

// A folded three-triangle patch: T1 in the plane, T2 folded by 90 degrees
// about edge AB, T3 coplanar with T1 across edge BC. f_m on AB (T1, T2),
// f_n on BC (T1, T3): the two share T1.
class KOperator : public ::testing::Test {
  protected:
    KOperator() : tables(near_field_tables()) {
        tables->set_counts(near_rule(13));
        sie::host::PlainMesh mesh;
        mesh.nodes = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.4, 0.85, 0.0}, {0.55, 0.0, 0.75}, {1.2, 0.9, 0.0}};
        mesh.triangles = {{0, 1, 2}, {1, 0, 3}, {2, 1, 4}};
        mesh.region = {1, 1, 1};
        patch = std::make_unique<sie::host::MeshRecords>(std::move(mesh));
        for (std::size_t i = 0; i < patch->rwg().size(); ++i) {
            const auto& nodes = patch->edges()[patch->rwg_edge()[i]].nodes;
            const int a = std::min(nodes[0], nodes[1]), b = std::max(nodes[0], nodes[1]);
            if (a == 0 && b == 1) f_ab = patch->rwg()[i];
            if (a == 1 && b == 2) f_bc = patch->rwg()[i];
        }
    }
    cplx entry(const RWG_RECORD& m, const RWG_RECORD& n, int region = 1, double k = 0.7,
               double near_distance = kCaseNearDistance) const {
        return call(COMPUTE_ZMN_RWG_K_RWG, patch->mesh(), tables->rule(), near_distance, region, k, m, n);
    }
    // The exact identity term of the entry: the triangles the two share.
    double identity(const RWG_RECORD& m, const RWG_RECORD& n, int region = 1) const {
        double s = 0.0;
        for (const auto& a : ref::reference_function(*patch, m))
            for (const auto& b : ref::reference_function(*patch, n))
                if (a.number == b.number) s += ref::identity_term(a, b, region);
        return s;
    }
    std::unique_ptr<sie::host::QuadratureTables> tables;
    std::unique_ptr<sie::host::MeshRecords> patch;
    RWG_RECORD f_ab{}, f_bc{};
};

TEST_F(KOperator, RegionFlipChangesOnlyTheIdentityTerm) {
    const double id = identity(f_ab, f_bc);
    ASSERT_GT(std::abs(id), 1e-3);
    const cplx same = entry(f_ab, f_bc, 1);
    const cplx flipped = entry(f_ab, f_bc, 2);
    // The shared triangle's tag differs from the region: its normal turns.
    EXPECT_NEAR(std::abs(same - flipped - cplx(2.0 * id, 0.0)), 0.0, 1e-15);
    // The remaining (double-integral) part is the same either way.
    EXPECT_NEAR(std::abs((same - id) - (flipped + id)), 0.0, 1e-15);
    // Retagging the shared triangle has the same effect as changing the region.
    patch->set_region_tag(0, 2);
    EXPECT_EQ(entry(f_ab, f_bc, 1), flipped);
    // Retagging a triangle that is not shared changes nothing.
    patch->set_region_tag(0, 1);
    patch->set_region_tag(1, 2);
    patch->set_region_tag(2, 2);
    EXPECT_EQ(entry(f_ab, f_bc, 1), same);
}

TEST_F(KOperator, MatchesTheReferenceOnAFoldedPatch) {
    // All four kinds of pair in one entry: identity, coplanar edge-adjacent,
    // folded edge-adjacent, folded vertex-adjacent.
    const double k = 0.7;
    const cplx truth = ref::k_entry(ref::reference_function(*patch, f_ab), ref::reference_function(*patch, f_bc), k,
                                    1, ref::kTestAccuracy);
    tables->set_counts(near_rule(256));
    EXPECT_LT(std::abs(entry(f_ab, f_bc, 1, k) - truth) / std::abs(truth), 2e-4);
    const cplx truth_nm = ref::k_entry(ref::reference_function(*patch, f_bc),
                                       ref::reference_function(*patch, f_ab), k, 1, ref::kTestAccuracy);
    EXPECT_LT(std::abs(entry(f_bc, f_ab, 1, k) - truth_nm) / std::abs(truth_nm), 2e-4);
}

TEST_F(KOperator, CoplanarFunctionsGiveTheIdentityTermAlone) {
    // On a plate in a generic orientation the double integrals vanish; what
    // remains is the identity term of the shared triangles, with the sign of
    // the two functions' halves.
    sie::host::PlainMesh plate = sie::host::plate_grid(1.0, 0.8, 2, 2);
    for (auto& p : plate.nodes) p = detail::place(p);
    sie::host::MeshRecords rec(std::move(plate));
    tables->set_counts(near_rule(7));
    const auto& f = rec.rwg();
    int shared_pairs = 0;
    for (const auto& m : f)
        for (const auto& n : f) {
            double id = 0.0;
            for (const auto& a : ref::reference_function(rec, m))
                for (const auto& b : ref::reference_function(rec, n))
                    if (a.number == b.number) id += ref::identity_term(a, b, 1);
            const cplx z = call(COMPUTE_ZMN_RWG_K_RWG, rec.mesh(), tables->rule(), 2.0, 1, 0.9, m, n);
            EXPECT_NEAR(z.real(), id, 1e-14);
            EXPECT_NEAR(z.imag(), 0.0, 1e-14);
            if (std::abs(id) > 1e-3) ++shared_pairs;
        }
    EXPECT_GT(shared_pairs, 10);  // the comparison is not vacuous
}

TEST_F(KOperator, StaticEntriesAreRealAndMatchTheReference) {
    // k = 0: the kernel is 1/(4 pi R^3); remainder and k^2 part vanish.
    tables->set_counts(near_rule(256));
    const cplx z = entry(f_ab, f_bc, 1, 0.0);
    EXPECT_EQ(z.imag(), 0.0);
    const cplx truth = ref::k_entry(ref::reference_function(*patch, f_ab), ref::reference_function(*patch, f_bc), 0.0,
                                    1, ref::kTestAccuracy);
    EXPECT_LT(std::abs(z - truth) / std::abs(truth), 2e-4);
    EXPECT_EQ(entry(f_ab, f_ab, 1, 0.0).imag(), 0.0);
    EXPECT_EQ(entry(f_ab, f_bc, 1, 0.0, -1.0).imag(), 0.0);
}

TEST_F(KOperator, NegativeNearDistanceMakesEveryPairOfDifferentTrianglesFar) {
    const NearFieldCase c = make_case(Geometry::EdgeFolded90);
    const cplx far = k_entry(c, tables->rule(), -1.0, 0.7);
    tables->set_counts({7, 3, 7, 7, 2});
    EXPECT_EQ(k_entry(c, tables->rule(), -1.0, 0.7), far);
    EXPECT_NE(k_entry(c, tables->rule(), kCaseNearDistance, 0.7), far);
    // The identity term of the shared triangle is still computed.
    tables->set_counts(near_rule(13));
    EXPECT_NEAR(std::abs(entry(f_ab, f_bc, 1, 0.7, -1.0) - entry(f_ab, f_bc, 2, 0.7, -1.0) -
                         cplx(2.0 * identity(f_ab, f_bc), 0.0)),
                0.0, 1e-15);
}

TEST_F(KOperator, FarPairsDoNotDependOnTheNearDistanceOrTheNearRules) {
    const NearFieldCase c = make_case(Geometry::Far);
    const cplx z = k_entry(c, tables->rule(), kCaseNearDistance, 0.7);
    EXPECT_EQ(k_entry(c, tables->rule(), -1.0, 0.7), z);
    EXPECT_EQ(k_entry(c, tables->rule(), 0.0, 0.7), z);
    tables->set_counts({7, 3, 7, 256, 2});
    EXPECT_EQ(k_entry(c, tables->rule(), 2.0, 0.7), z);
    // A near distance that takes in the pair of the two nearby triangles (but
    // not the distant halves) sends it through the near-pair machinery, which
    // agrees with the far product rule to quadrature accuracy.
    tables->set_counts(near_rule(13, 13));
    const cplx far13 = k_entry(c, tables->rule(), kCaseNearDistance, 0.7);
    EXPECT_NEAR(std::abs(k_entry(c, tables->rule(), 10.0, 0.7) - far13), 0.0, 1e-7 * std::abs(z));
}

TEST_F(KOperator, ZeroCountsSkipTheTestPointSumsButNotTheEdgeTerms) {
    // With no near test points only the edge terms of the near pairs and the
    // far pairs remain: the entry changes with the segment rule alone.
    const NearFieldCase c = make_case(Geometry::EdgeFolded90);
    tables->set_counts({13, 0, 13, 13, 4});
    const cplx a = k_entry(c, tables->rule(), kCaseNearDistance, 0.7);
    tables->set_counts({13, 0, 13, 256, 4});
    EXPECT_EQ(k_entry(c, tables->rule(), kCaseNearDistance, 0.7), a);
    tables->set_counts({13, 0, 13, 13, 8});
    const cplx b = k_entry(c, tables->rule(), kCaseNearDistance, 0.7);
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::isfinite(b.real()) && std::abs(b) > 0.0);
}

TEST_F(KOperator, ResultIsOverwrittenAndConcurrentCallsGiveTheSerialResults) {
    std::vector<NearFieldCase> cases;
    for (Geometry g : all_geometries()) cases.push_back(make_case(g));
    std::vector<cplx> serial;
    for (const auto& c : cases) serial.push_back(k_entry(c, tables->rule(), kCaseNearDistance, 0.7));
    SIE_COMPLEX z{std::numeric_limits<double>::quiet_NaN(), 1e300};
    const double nd = kCaseNearDistance, k = 0.7;
    const int32_t region = 1;
    COMPUTE_ZMN_RWG_K_RWG(&cases[2].rec->mesh(), &tables->rule(), &nd, &region, &k, &cases[2].m, &cases[2].n, &z);
    EXPECT_EQ(cplx(z.re, z.im), serial[2]);
    std::vector<std::vector<cplx>> parallel(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int repeat = 0; repeat < 3; ++repeat)
                for (const auto& c : cases) parallel[t].push_back(k_entry(c, tables->rule(), kCaseNearDistance, 0.7));
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t)
        for (std::size_t i = 0; i < parallel[t].size(); ++i) EXPECT_EQ(parallel[t][i], serial[i % cases.size()]);
}

}  // namespace
