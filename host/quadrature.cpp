/*
 * Generates quadrature rules for triangles and segments and lays them out as two-dimensional
 * tables indexed by point count and point number. Triangle rules come from published symmetric
 * sets or, for other square counts, from a Gauss-Legendre product collapsed onto the triangle.
 * QuadratureTables computes the requested rules once, stores them in vectors it owns and points
 * the descriptors of rule_ at them. The element access used for filling and the strides given to
 * the descriptors follow the same layout flag and have to change together.
 */
#include "host/quadrature.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>

namespace sie::host {
namespace {

// Orbits of a fully symmetric rule: centroid, (a, b, b) with its three
// permutations, (a, b, c) with its six.
void add_centroid(TriangleRule& r, double w) {
    r.weight.push_back(w);
    r.bary_1.push_back(1.0 / 3.0);
    r.bary_2.push_back(1.0 / 3.0);
    r.bary_3.push_back(1.0 / 3.0);
}

void add_point(TriangleRule& r, double w, double a, double b, double c) {
    r.weight.push_back(w);
    r.bary_1.push_back(a);
    r.bary_2.push_back(b);
    r.bary_3.push_back(c);
}

// Each of the three points gets the full weight w, so the orbit adds 3w to the sum. The
// coordinates must satisfy a + 2b = 1.
void add_orbit3(TriangleRule& r, double w, double a, double b) {
    add_point(r, w, a, b, b);
    add_point(r, w, b, a, b);
    add_point(r, w, b, b, a);
}

// Meant for three different coordinates with a + b + c = 1; the orbit adds 6w to the weight sum.
void add_orbit6(TriangleRule& r, double w, double a, double b, double c) {
    add_point(r, w, a, b, c);
    add_point(r, w, a, c, b);
    add_point(r, w, b, a, c);
    add_point(r, w, b, c, a);
    add_point(r, w, c, a, b);
    add_point(r, w, c, b, a);
}

// Dunavant, "High degree efficient symmetrical Gaussian quadrature rules
// for the triangle", Int. J. Numer. Meth. Eng. 21 (1985) 1129-1148.
TriangleRule published_rule(int count) {
    // Weights are relative to the triangle's area and sum to 1 up to rounding: with 7 points,
    // 0.225 + 3 * (0.132394 + 0.125939) = 1. The 4-point and 13-point rules have a negative
    // centroid weight.
    TriangleRule r;
    switch (count) {
        case 1:
            add_centroid(r, 1.0);
            break;
        case 3:
            add_orbit3(r, 1.0 / 3.0, 2.0 / 3.0, 1.0 / 6.0);
            break;
        case 4:
            add_centroid(r, -27.0 / 48.0);
            add_orbit3(r, 25.0 / 48.0, 0.6, 0.2);
            break;
        case 6:
            add_orbit3(r, 0.223381589678011, 0.108103018168070, 0.445948490915965);
            add_orbit3(r, 0.109951743655322, 0.816847572980459, 0.091576213509771);
            break;
        case 7:
            add_centroid(r, 0.225);
            add_orbit3(r, 0.132394152788506, 0.059715871789770, 0.470142064105115);
            add_orbit3(r, 0.125939180544827, 0.797426985353087, 0.101286507323456);
            break;
        case 12:
            add_orbit3(r, 0.116786275726379, 0.501426509658179, 0.249286745170910);
            add_orbit3(r, 0.050844906370207, 0.873821971016996, 0.063089014491502);
            add_orbit6(r, 0.082851075618374, 0.053145049844817, 0.310352451033784, 0.636502499121399);
            break;
        case 13:
            add_centroid(r, -0.149570044467682);
            add_orbit3(r, 0.175615257433208, 0.479308067841920, 0.260345966079040);
            add_orbit3(r, 0.053347235608838, 0.869739794195568, 0.065130102902216);
            add_orbit6(r, 0.077113760890257, 0.048690315425316, 0.312865496004874, 0.638444188569810);
            break;
        default:
            throw std::invalid_argument("no published triangle rule with " + std::to_string(count) + " points");
    }
    return r;
}

// Returns 0 when count is no perfect square: 16 gives 4, while 15 rounds to 4 and fails the check
// 4 * 4 == 15.
int square_root_of(int count) {
    const int n = static_cast<int>(std::lround(std::sqrt(static_cast<double>(count))));
    return n * n == count ? n : 0;
}

bool is_published(int count) {
    const auto& c = published_triangle_counts();
    return std::find(c.begin(), c.end(), count) != c.end();
}

}  // namespace

const std::vector<int>& published_triangle_counts() {
    // Must list exactly the cases of published_rule, because a count found here goes straight to
    // that switch and throws if it has no case.
    static const std::vector<int> counts{1, 3, 4, 6, 7, 12, 13};
    return counts;
}

// Squares count from 9 upward; 1 and 4 are covered by the published rules.
bool has_triangle_rule(int count) { return is_published(count) || square_root_of(count) >= 3; }

SegmentRule gauss_legendre_segment(int n) {
    if (n < 1) throw std::invalid_argument("a Gauss-Legendre rule needs at least one point");
    // P_n(x) and P_n'(x) = n (x P_n - P_{n-1}) / (x^2 - 1) by the three-term recurrence.
    auto legendre = [n](double x, double& p, double& dp) {
        // Starts from P_0 = 1 and P_1 = x. For n = 1 the loop is skipped and p0 stays P_0, which
        // the derivative formula needs.
        double p0 = 1.0, p1 = x;
        for (int k = 2; k <= n; ++k) {
            const double p2 = ((2.0 * k - 1.0) * x * p1 - (k - 1.0) * p0) / k;
            p0 = p1;
            p1 = p2;
        }
        p = p1;
        // The division fails at x = -1 and x = 1, but the zeros of P_n lie strictly between them.
        dp = n * (x * p1 - p0) / (x * x - 1.0);
    };
    SegmentRule s;
    // Nodes x_i of P_n on [-1, 1] by Newton iteration from the start
    // cos(pi (i - 1/4) / (n + 1/2)); weights 2 / ((1 - x^2) P_n'(x)^2).
    for (int i = 1; i <= n; ++i) {
        double x = std::cos(std::numbers::pi * (i - 0.25) / (n + 0.5));
        double p = 0.0, dp = 0.0;
        // The cap ends the iteration where rounding keeps the step from falling below the
        // tolerance.
        for (int iteration = 0; iteration < 100; ++iteration) {
            legendre(x, p, dp);
            const double dx = p / dp;
            x -= dx;
            if (std::abs(dx) < 1e-16) break;
        }
        // Evaluated again because dp still belongs to the point before the last Newton step.
        legendre(x, p, dp);
        const double w = 2.0 / ((1.0 - x * x) * dp * dp);
        const double node = 0.5 * (1.0 - x);  // ascending on [0, 1]
        // Halved because [0, 1] is half as long as [-1, 1], so the weights sum to 1. For n = 1 the
        // result is node 0.5 with weight 1.
        s.weight.push_back(0.5 * w);
        s.u2.push_back(node);
        s.u1.push_back(1.0 - node);
    }
    return s;
}

TriangleRule triangle_rule(int count) {
    if (is_published(count)) return published_rule(count);
    const int n = square_root_of(count);
    if (n < 3) throw std::invalid_argument("no triangle rule with " + std::to_string(count) + " points");
    const SegmentRule g = gauss_legendre_segment(n);
    TriangleRule r;
    for (int i = 0; i < n; ++i) {
        const double u = g.u2[i];
        for (int j = 0; j < n; ++j) {
            const double v = g.u2[j];
            // Collapses the unit square onto the triangle: the v range shrinks to 1 - u as u
            // grows, which brings the factor 1 - u into the weight.
            const double x = u, y = v * (1.0 - u);
            // The factor 2 divides by the triangle's area 1/2, so these weights also sum to 1. The
            // middle point for n = 3 has u = v = 0.5, hence coordinates (0.25, 0.5, 0.25) and
            // weight 2 * (4/9) * (4/9) * 0.5 = 16/81.
            add_point(r, 2.0 * g.weight[i] * g.weight[j] * (1.0 - u), 1.0 - x - y, x, y);
        }
    }
    return r;
}

QuadratureTables::QuadratureTables(std::vector<int> triangle_counts, int max_segment_count, TableLayout layout)
    : layout_(layout), counts_(std::move(triangle_counts)) {
    // Sorting puts equal counts side by side for unique and makes front() and back() the smallest
    // and largest count.
    std::sort(counts_.begin(), counts_.end());
    counts_.erase(std::unique(counts_.begin(), counts_.end()), counts_.end());
    if (counts_.empty() || counts_.front() < 1) throw std::invalid_argument("triangle counts must be positive");
    if (layout_.count_lower_bound > 1 || layout_.point_lower_bound > 1)
        throw std::invalid_argument("table lower bounds above 1 cannot hold count 1 or point 1");
    const int max_count = std::max(counts_.back(), max_segment_count);
    // Rows run from the count lower bound to the largest count, columns from
    // the point lower bound to the largest count.
    tri_rows_ = max_count - layout_.count_lower_bound + 1;
    tri_columns_ = max_count - layout_.point_lower_bound + 1;
    // The maximum with 1 keeps the segment tables non-empty when no segment rule is asked for.
    seg_rows_ = std::max(max_segment_count, 1) - layout_.count_lower_bound + 1;
    seg_columns_ = std::max(max_segment_count, 1) - layout_.point_lower_bound + 1;
    // Everything starts at zero, so rows of counts that were not requested, and columns beyond a
    // rule's last point, read as 0.
    for (auto* v : {&weight_, &bary_1_, &bary_2_, &bary_3_}) v->assign(tri_rows_ * tri_columns_, 0.0);
    for (auto* v : {&seg_weight_, &seg_u1_, &seg_u2_}) v->assign(seg_rows_ * seg_columns_, 0.0);

    for (int count : counts_) {
        // Throws for a count without a rule, such as 5, and so ends the construction.
        const TriangleRule r = triangle_rule(count);
        for (int q = 1; q <= count; ++q) {
            at(weight_, tri_rows_, tri_columns_, count, q) = r.weight[q - 1];
            at(bary_1_, tri_rows_, tri_columns_, count, q) = r.bary_1[q - 1];
            at(bary_2_, tri_rows_, tri_columns_, count, q) = r.bary_2[q - 1];
            at(bary_3_, tri_rows_, tri_columns_, count, q) = r.bary_3[q - 1];
        }
    }
    for (int count = 1; count <= max_segment_count; ++count) {
        const SegmentRule s = gauss_legendre_segment(count);
        for (int p = 1; p <= count; ++p) {
            at(seg_weight_, seg_rows_, seg_columns_, count, p) = s.weight[p - 1];
            at(seg_u1_, seg_rows_, seg_columns_, count, p) = s.u1[p - 1];
            at(seg_u2_, seg_rows_, seg_columns_, count, p) = s.u2[p - 1];
        }
    }
    // The descriptors keep pointers into the vectors, which must not be resized from here on.
    fill(rule_.weight, weight_, tri_rows_, tri_columns_);
    fill(rule_.bary_1, bary_1_, tri_rows_, tri_columns_);
    fill(rule_.bary_2, bary_2_, tri_rows_, tri_columns_);
    fill(rule_.bary_3, bary_3_, tri_rows_, tri_columns_);
    fill(rule_.seg_weight, seg_weight_, seg_rows_, seg_columns_);
    fill(rule_.seg_u1, seg_u1_, seg_rows_, seg_columns_);
    fill(rule_.seg_u2, seg_u2_, seg_rows_, seg_columns_);
    // Prefers the 7-point rule when it was requested, otherwise the largest requested count.
    const int default_count = std::find(counts_.begin(), counts_.end(), 7) != counts_.end() ? 7 : counts_.back();
    set_counts({default_count, default_count, default_count, default_count, std::min(6, max_segment_count)});
}

// Only changes which rows are selected; the tables stay as they are. Pass counts whose rules were
// built, since other rows hold zeros.
void QuadratureTables::set_counts(const RuleCounts& c) {
    rule_.count_far_test = c.far_test;
    rule_.count_near_test = c.near_test;
    rule_.count_far_source = c.far_source;
    rule_.count_near_source = c.near_source;
    rule_.count_segment = c.segment;
}

double& QuadratureTables::at(std::vector<double>& store, std::int64_t rows, std::int64_t columns, int count,
                             int point) {
    const std::int64_t i = count - layout_.count_lower_bound;
    const std::int64_t j = point - layout_.point_lower_bound;
    // With 13 columns, lower bounds of 1 and points fastest, count 7 and point 3 give 6 * 13 + 2 =
    // element 80.
    return layout_.point_fastest ? store[i * columns + j] : store[j * rows + i];
}

void QuadratureTables::fill(ARRAY_DESCRIPTOR_2D& d, std::vector<double>& store, std::int64_t rows,
                            std::int64_t columns) {
    const std::int64_t e = sizeof(double);
    // Strides are in bytes and mirror at(): in the same 13-column table the count stride is 104
    // and the point stride 8, so count 7, point 3 lies at 6 * 104 + 2 * 8 = 640 bytes, which is
    // element 80.
    const Dimension count_dim{rows, layout_.point_fastest ? e * columns : e, layout_.count_lower_bound};
    const Dimension point_dim{columns, layout_.point_fastest ? e : e * rows, layout_.point_lower_bound};
    describe(d, store.data(), e, count_dim, point_dim);
}

}  // namespace sie::host
