// The host kit's rules integrate polynomials exactly up to their degree.
#include <gtest/gtest.h>

#include <cmath>

#include "host/quadrature.h"
#include "support.h"

namespace {

// Gamma(n + 1) = n!, so 0! comes out as 1. The largest argument needed is 32, from degree 30 in
// triangle_moment, far below double overflow.
double factorial(int n) { return std::tgamma(n + 1.0); }

// Mean of x^a y^b over the reference triangle (0,0), (1,0), (0,1):
// 2 a! b! / (a + b + 2)!.
double triangle_moment(int a, int b) { return 2.0 * factorial(a) * factorial(b) / factorial(a + b + 2); }

// The last three instances have n * n points and degree 2n - 2: 64 = 8 * 8 gives 14.
struct RuleDegree {
    int count;
    int degree;
};

class TriangleRuleExactness : public ::testing::TestWithParam<RuleDegree> {};

TEST_P(TriangleRuleExactness, IntegratesEveryMonomialUpToItsDegree) {
    const auto [count, degree] = GetParam();
    const auto rule = sie::host::triangle_rule(count);
    // Fatal on mismatch, because the loops below index the rule's arrays up to count.
    ASSERT_EQ(rule.count(), count);
    for (int total = 0; total <= degree; ++total) {
        for (int a = 0; a <= total; ++a) {
            const int b = total - a;
            double sum = 0.0;
            for (int q = 0; q < count; ++q) {
                EXPECT_NEAR(rule.bary_1[q] + rule.bary_2[q] + rule.bary_3[q], 1.0, 1e-15);
                // With bary_2 as x and bary_3 as y, vertex 1 is the origin. For a = b = 0 the
                // expected moment is 2 / 2! = 1, so the weights must sum to one, without the
                // triangle's area.
                sum += rule.weight[q] * std::pow(rule.bary_2[q], a) * std::pow(rule.bary_3[q], b);
            }
            EXPECT_NEAR(sum, triangle_moment(a, b), 2e-14) << "x^" << a << " y^" << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PublishedAndProduct, TriangleRuleExactness,
                         ::testing::Values(RuleDegree{1, 1}, RuleDegree{3, 2}, RuleDegree{4, 3}, RuleDegree{6, 4},
                                           RuleDegree{7, 5}, RuleDegree{12, 6}, RuleDegree{13, 7},
                                           RuleDegree{64, 14}, RuleDegree{144, 22}, RuleDegree{256, 30}));

TEST(SegmentRule, GaussLegendreIsExactToDegreeTwoNMinusOne) {
    for (int n = 1; n <= 10; ++n) {
        const auto s = sie::host::gauss_legendre_segment(n);
        // Three points, for example, are checked through t^5; p = 0 requires the weights to sum to
        // the unit length.
        for (int p = 0; p <= 2 * n - 1; ++p) {
            double sum = 0.0;
            for (int i = 0; i < n; ++i) {
                EXPECT_DOUBLE_EQ(s.u1[i] + s.u2[i], 1.0);
                sum += s.weight[i] * std::pow(s.u2[i], p);
            }
            EXPECT_NEAR(sum, 1.0 / (p + 1), 1e-15) << n << " points, t^" << p;
        }
    }
}

TEST(QuadratureTables, RowsAreSelectedByCountWhateverTheLayout) {
    const sie::host::TableLayout odd{-2, 0, true};
    sie::host::QuadratureTables plain({3, 7}), shifted({3, 7}, 4, odd);
    const QUAD_RULE& a = plain.rule();
    const QUAD_RULE& b = shifted.rule();
    // Here i is the rule's point count, used as the row index, and j the point, counted from 1.
    auto read = [](const ARRAY_DESCRIPTOR_2D& d, int i, int j) { return sie::test::value_at(d, {i, j}); };
    for (int q = 1; q <= 7; ++q) {
        // Exact equality holds because layout may only move entries, never alter them.
        EXPECT_EQ(read(a.weight, 7, q), read(b.weight, 7, q));
        EXPECT_EQ(read(a.bary_2, 7, q), read(b.bary_2, 7, q));
    }
    for (int p = 1; p <= 4; ++p) EXPECT_EQ(read(a.seg_u1, 4, p), read(b.seg_u1, 4, p));
    // A count without a rule must throw, not fall back to a neighbouring one.
    EXPECT_THROW(sie::host::triangle_rule(5), std::invalid_argument);
}

}  // namespace
