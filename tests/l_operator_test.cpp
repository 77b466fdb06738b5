// L operator between RWG functions, against a reference double integral of
// its definition (polar inner integral, graded outer integral).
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

struct LCase {
    Geometry geometry;
    double k;  // edge lengths are about 1, so k is about k l
};

std::string case_name(const ::testing::TestParamInfo<LCase>& info) {
    std::string s = geometry_name(info.param.geometry) + (info.param.k < 0.5 ? "_kl_0p1" : "_kl_1");
    for (char& c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return s;
}

class LOperatorAccuracy : public ::testing::TestWithParam<LCase> {};

// Touching pairs: with 16 x 16-point near rules the entry is within 2e-4 of
// the reference, and the error falls steadily from 13 to 64 to 256 points.
// With published rules the outer quadrature of the closed-form inner
// integral, which behaves like x log x at a shared edge, limits the error to
// some 1e-2 at 3 points (up to 9e-2 for a self term), about 1e-2 at 7 and a
// few 1e-3 at 13.
TEST_P(LOperatorAccuracy, ConvergesToTheReferenceAsTheNearRulesAreRefined) {
    const auto [geometry, k] = GetParam();
    const NearFieldCase c = make_case(geometry);
    const cplx truth = ref::l_entry(ref::reference_function(*c.rec, c.m), ref::reference_function(*c.rec, c.n), k,
                                    ref::kTestAccuracy);
    auto tables = near_field_tables();
    std::vector<double> errors;
    for (int count : kNearCounts) {
        tables->set_counts(near_rule(count));
        const cplx z = call(COMPUTE_ZMN_RWG_L_RWG, c.rec->mesh(), tables->rule(), kCaseNearDistance, 1, k, c.m, c.n);
        ASSERT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag())) << count;
        errors.push_back(entry_error(z, truth, l_scale(truth)));
    }
    SCOPED_TRACE(::testing::Message() << "errors for 3, 7, 13, 64, 256 points: " << errors[0] << " " << errors[1]
                                      << " " << errors[2] << " " << errors[3] << " " << errors[4]);
    EXPECT_LT(errors[0], 1e-1);
    EXPECT_LT(errors[1], 2e-2);
    EXPECT_LT(errors[2], 1e-2);
    EXPECT_LT(errors[4], 2e-4);
    EXPECT_GT(errors[2], errors[3]);
    EXPECT_GT(errors[3], errors[4]);
}

INSTANTIATE_TEST_SUITE_P(
    TouchingPairs, LOperatorAccuracy,
    ::testing::Values(LCase{Geometry::Coincident, 0.1}, LCase{Geometry::Coincident, 1.0},
                      LCase{Geometry::EdgeCoplanar, 0.1}, LCase{Geometry::EdgeCoplanar, 1.0},
                      LCase{Geometry::EdgeFolded90, 0.1}, LCase{Geometry::EdgeFolded90, 1.0},
                      LCase{Geometry::VertexCoplanar, 0.1}, LCase{Geometry::VertexCoplanar, 1.0},
                      LCase{Geometry::VertexFolded90, 0.1}, LCase{Geometry::VertexFolded90, 1.0},
                      LCase{Geometry::SelfTermFlat, 0.1}, LCase{Geometry::SelfTermFolded90, 1.0}),
    case_name);

// Far pairs: 7 x 7-point product quadrature within 1e-6 of the reference.
TEST(LOperatorFarPairs, SevenPointRulesAreWithinOneInAMillion) {
    const NearFieldCase c = make_case(Geometry::Far);
    auto tables = near_field_tables();
    tables->set_counts(near_rule(13));
    for (double k : {0.1, 1.0}) {
        const cplx truth = ref::l_entry(ref::reference_function(*c.rec, c.m),
                                        ref::reference_function(*c.rec, c.n), k, ref::kTestAccuracy);
        const cplx z = call(COMPUTE_ZMN_RWG_L_RWG, c.rec->mesh(), tables->rule(), kCaseNearDistance, 1, k, c.m, c.n);
        EXPECT_LT(entry_error(z, truth, l_scale(truth)), 1e-6) << "k " << k;
    }
}

class LOperator : public ::testing::Test {
  protected:
    LOperator() : tables(near_field_tables()) { tables->set_counts(near_rule(7)); }
    cplx entry(const NearFieldCase& c, double near_distance, double k = 0.7, int region = 1) const {
        return call(COMPUTE_ZMN_RWG_L_RWG, c.rec->mesh(), tables->rule(), near_distance, region, k, c.m, c.n);
    }
    std::unique_ptr<sie::host::QuadratureTables> tables;
};

TEST_F(LOperator, RegionIsNotRead) {
    NearFieldCase c = make_case(Geometry::SelfTermFolded90);
    const cplx z = entry(c, kCaseNearDistance);
    EXPECT_EQ(entry(c, kCaseNearDistance, 0.7, 2), z);
    c.rec->set_region_tag(1, 5);
    EXPECT_EQ(entry(c, kCaseNearDistance), z);
}

TEST_F(LOperator, NegativeNearDistanceMakesEveryPairOfDifferentTrianglesFar) {
    // No shared triangle: with a negative near distance the
    // entry no longer depends on the near rules at all.
    const NearFieldCase c = make_case(Geometry::EdgeFolded90);
    const cplx far = entry(c, -1.0);
    tables->set_counts({7, 3, 7, 13, 2});
    EXPECT_EQ(entry(c, -1.0), far);
    EXPECT_NE(entry(c, kCaseNearDistance), far);
    // Coincident triangles stay near: the self term follows the near rules.
    const NearFieldCase self = make_case(Geometry::SelfTermFlat);
    tables->set_counts(near_rule(7));
    const cplx a = entry(self, -1.0);
    tables->set_counts({7, 13, 7, 13, 4});
    const cplx b = entry(self, -1.0);
    EXPECT_TRUE(std::isfinite(a.real()) && std::isfinite(a.imag()));
    EXPECT_NE(a, b);
}

TEST_F(LOperator, FarPairsDoNotDependOnTheNearDistanceOrTheNearRules) {
    const NearFieldCase c = make_case(Geometry::Far);
    const cplx z = entry(c, kCaseNearDistance);
    EXPECT_EQ(entry(c, -1.0), z);
    EXPECT_EQ(entry(c, 0.0), z);
    tables->set_counts({7, 3, 7, 256, 2});
    EXPECT_EQ(entry(c, 2.0), z);
    // A near distance that takes in the pair of the two nearby triangles (but
    // not the distant halves) sends it through the near-pair machinery, which
    // agrees with the far product rule to quadrature accuracy.
    tables->set_counts(near_rule(13, 13));
    const cplx far13 = entry(c, kCaseNearDistance);
    EXPECT_NEAR(std::abs(entry(c, 10.0) - far13), 0.0, 1e-7 * std::abs(z));
}

TEST_F(LOperator, FarEntriesAreSymmetric) {
    // With equal far rules on both sides the product quadrature is symmetric
    // in m and n up to the order of summation.
    const NearFieldCase c = make_case(Geometry::Far);
    const cplx mn = call(COMPUTE_ZMN_RWG_L_RWG, c.rec->mesh(), tables->rule(), -1.0, 1, 0.7, c.m, c.n);
    const cplx nm = call(COMPUTE_ZMN_RWG_L_RWG, c.rec->mesh(), tables->rule(), -1.0, 1, 0.7, c.n, c.m);
    EXPECT_NEAR(std::abs(mn - nm), 0.0, 1e-14 * std::abs(mn));
}

TEST_F(LOperator, CoincidentQuadraturePointsTakeTheLimitOfTheRemainder) {
    // Equal test and source rules on the same triangle put test and source
    // points on top of each other; the smooth remainder takes its limit
    // -jk/(4 pi) there and the entry stays finite and accurate.
    const NearFieldCase c = make_case(Geometry::Coincident);
    const double k = 1.0;
    const cplx truth = ref::l_entry(ref::reference_function(*c.rec, c.m), ref::reference_function(*c.rec, c.n), k,
                                    ref::kTestAccuracy);
    for (int count : {3, 7, 13}) {
        tables->set_counts({7, count, 7, count, 3});
        const cplx z = entry(c, kCaseNearDistance, k);
        ASSERT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag())) << count;
        EXPECT_LT(entry_error(z, truth, l_scale(truth)), 5e-2) << count;
    }
}

TEST_F(LOperator, ResultIsOverwrittenAndRepeatable) {
    // call() fills the result with garbage first; two calls give the same bits.
    const NearFieldCase c = make_case(Geometry::SelfTermFolded90);
    const cplx a = entry(c, kCaseNearDistance);
    const cplx b = entry(c, kCaseNearDistance);
    EXPECT_EQ(a, b);
    SIE_COMPLEX z{std::numeric_limits<double>::quiet_NaN(), 1e300};
    const double nd = kCaseNearDistance, k = 0.7;
    const int32_t region = 1;
    COMPUTE_ZMN_RWG_L_RWG(&c.rec->mesh(), &tables->rule(), &nd, &region, &k, &c.m, &c.n, &z);
    EXPECT_EQ(cplx(z.re, z.im), a);
}

TEST_F(LOperator, ConcurrentCallsGiveTheSerialResults) {
    std::vector<NearFieldCase> cases;
    for (Geometry g : all_geometries()) cases.push_back(make_case(g));
    std::vector<cplx> serial;
    for (const auto& c : cases) serial.push_back(entry(c, kCaseNearDistance));
    std::vector<std::vector<cplx>> parallel(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int repeat = 0; repeat < 3; ++repeat)
                for (const auto& c : cases) parallel[t].push_back(entry(c, kCaseNearDistance));
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 4; ++t)
        for (std::size_t i = 0; i < parallel[t].size(); ++i) EXPECT_EQ(parallel[t][i], serial[i % cases.size()]);
}

}  // namespace
