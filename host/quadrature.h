// Quadrature rules and the host's QUAD_RULE tables.
//
// Triangle rules are given in barycentric coordinates with weights that sum
// to 1 (the library multiplies them by the triangle's area). Segment rules
// are Gauss-Legendre rules on [0, 1] given by the weights u1, u2 of the
// segment's start and end points.
#pragma once

#include <cstdint>
#include <vector>

#include "host/descriptors.h"
#include "siekernels/siekernels.h"

namespace sie::host {

struct TriangleRule {
    std::vector<double> weight, bary_1, bary_2, bary_3;
    int count() const { return static_cast<int>(weight.size()); }
};

struct SegmentRule {
    std::vector<double> weight, u1, u2;
    int count() const { return static_cast<int>(weight.size()); }
};

// Point counts of the published symmetric rules (Dunavant 1985): degrees
// 1, 2, 3, 4, 5, 6, 7 for 1, 3, 4, 6, 7, 12, 13 points.
const std::vector<int>& published_triangle_counts();

// True when triangle_rule(count) exists: a published count, or a square
// n*n with n >= 3 that is not a published count (product Gauss rule).
bool has_triangle_rule(int count);

// The triangle rule with `count` points: the published symmetric rule, or
// for count = n*n (n >= 3) the product of two n-point Gauss-Legendre rules
// mapped onto the triangle by the collapsed (Duffy) map
//   x = u, y = v (1 - u), weight w_u w_v (1 - u) * 2,
// exact for polynomials of degree 2n - 2. Throws std::invalid_argument for
// counts that name no rule.
TriangleRule triangle_rule(int count);

// n-point Gauss-Legendre rule on [0, 1] (n >= 1), nodes by Newton iteration
// on the Legendre polynomial: u2 = node, u1 = 1 - node.
SegmentRule gauss_legendre_segment(int n);

// Which counts each integration of an entry uses.
struct RuleCounts {
    int far_test = 7;
    int near_test = 7;
    int far_source = 7;
    int near_source = 7;
    int segment = 6;
};

// Layout of the tables, so that tests can show that the library honours
// descriptors: the lower bounds of both dimensions (count, point) and
// whether the point index varies fastest in memory (the usual layout has
// the count index fastest, as a column-major (count, point) array).
struct TableLayout {
    std::int64_t count_lower_bound = 1;
    std::int64_t point_lower_bound = 1;
    bool point_fastest = false;
};

// Owns the buffers of one QUAD_RULE. Rule `count` is stored in row `count`
// (an index taken against the count lower bound, which must therefore not
// exceed the smallest count). Rows of counts without a rule stay zero.
class QuadratureTables {
  public:
    explicit QuadratureTables(std::vector<int> triangle_counts = published_triangle_counts(),
                              int max_segment_count = 10, TableLayout layout = {});
    QuadratureTables(const QuadratureTables&) = delete;
    QuadratureTables& operator=(const QuadratureTables&) = delete;

    void set_counts(const RuleCounts& counts);
    const QUAD_RULE& rule() const { return rule_; }
    QUAD_RULE& rule() { return rule_; }
    const std::vector<int>& triangle_counts() const { return counts_; }

  private:
    void fill(ARRAY_DESCRIPTOR_2D& d, std::vector<double>& store, std::int64_t rows, std::int64_t columns);
    double& at(std::vector<double>& store, std::int64_t rows, std::int64_t columns, int count, int point);

    TableLayout layout_;
    std::vector<int> counts_;
    std::int64_t tri_rows_ = 0, tri_columns_ = 0, seg_rows_ = 0, seg_columns_ = 0;
    std::vector<double> weight_, bary_1_, bary_2_, bary_3_, seg_weight_, seg_u1_, seg_u2_;
    QUAD_RULE rule_{};
};

}  // namespace sie::host
