/*
 * Plain double arithmetic for distances, cross products and quadrature points, the latter blending
 * vertices with weights looked up by rule size, then point number.
 */
#include "core/geometry.h"

#include <cmath>

#include "core/descriptor.h"

namespace sie {

double DISTANCE(const double a[3], const double b[3]) {
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double dz = a[2] - b[2];
    // Differences beyond about 1e154 overflow to infinity when squared.
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

void CROSS_PRODUCT(const double a[3], const double b[3], double c[3]) {
    // Locals hold the full result before c is written, so an aliased input isn't overwritten
    // mid-calculation.
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    c[0] = x;
    c[1] = y;
    c[2] = z;
}

void TRIANGLE_POINT(const QUAD_RULE& rule, const double p1[3], const double p2[3], const double p3[3],
                    std::int32_t n, std::int32_t q, double point[3]) {
    const double b1 = element<double>(rule.bary_1, n, q);
    const double b2 = element<double>(rule.bary_2, n, q);
    const double b3 = element<double>(rule.bary_3, n, q);
    // Weights summing to 1 keep the point in the triangle's plane; (0.5, 0.5, 0) gives the
    // midpoint of p1 and p2.
    for (int c = 0; c < 3; ++c) point[c] = b1 * p1[c] + b2 * p2[c] + b3 * p3[c];
}

void SEGMENT_POINT(const QUAD_RULE& rule, const double a[3], const double b[3], std::int32_t n,
                   std::int32_t p, double point[3]) {
    const double u1 = element<double>(rule.seg_u1, n, p);
    const double u2 = element<double>(rule.seg_u2, n, p);
    // With u1 = 0.25 and u2 = 0.75, coordinates 0 and 4 give 3.
    for (int c = 0; c < 3; ++c) point[c] = a[c] * u1 + b[c] * u2;
}

}  // namespace sie
