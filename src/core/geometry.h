// Geometry and quadrature helpers shared by every integration in the library.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/descriptor.h"
#include "siekernels/siekernels.h"

namespace sie {

// DISTANCE: |a - b| = sqrt(dx^2 + dy^2 + dz^2), without scaling.
inline double DISTANCE(const double a[3], const double b[3]) {
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    const double dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// CROSS_PRODUCT: c = a x b = (a_y b_z - a_z b_y, a_z b_x - a_x b_z, a_x b_y - a_y b_x).
// c may be one of the inputs.
inline void CROSS_PRODUCT(const double a[3], const double b[3], double c[3]) {
    const double x = a[1] * b[2] - a[2] * b[1];
    const double y = a[2] * b[0] - a[0] * b[2];
    const double z = a[0] * b[1] - a[1] * b[0];
    c[0] = x;
    c[1] = y;
    c[2] = z;
}

// TRIANGLE_POINT: point = b1 P1 + b2 P2 + b3 P3 with the barycentric
// coordinates (bary_1, bary_2, bary_3)(n, q) of the host's rule, used as
// stored (nothing normalises them).
inline void TRIANGLE_POINT(const QUAD_RULE& rule, const double p1[3], const double p2[3], const double p3[3],
                           std::int32_t n, std::int32_t q, double point[3]) {
    const double b1 = element<double>(rule.bary_1, n, q);
    const double b2 = element<double>(rule.bary_2, n, q);
    const double b3 = element<double>(rule.bary_3, n, q);
    for (int c = 0; c < 3; ++c) point[c] = b1 * p1[c] + b2 * p2[c] + b3 * p3[c];
}

// Same, taking the three vertices from a TRIANGLE record.
inline void TRIANGLE_POINT(const QUAD_RULE& rule, const TRIANGLE& t, std::int32_t n, std::int32_t q,
                           double point[3]) {
    TRIANGLE_POINT(rule, t.vertices[0], t.vertices[1], t.vertices[2], n, q, point);
}

// SEGMENT_POINT: point = a * seg_u1(n, p) + b * seg_u2(n, p).
inline void SEGMENT_POINT(const QUAD_RULE& rule, const double a[3], const double b[3], std::int32_t n,
                          std::int32_t p, double point[3]) {
    const double u1 = element<double>(rule.seg_u1, n, p);
    const double u2 = element<double>(rule.seg_u2, n, p);
    for (int c = 0; c < 3; ++c) point[c] = a[c] * u1 + b[c] * u2;
}

inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Centroid c = (P1 + P2 + P3) / 3.0.
inline void centroid(const TRIANGLE& t, double c[3]) {
    for (int i = 0; i < 3; ++i) c[i] = (t.vertices[0][i] + t.vertices[1][i] + t.vertices[2][i]) / 3.0;
}

}  // namespace sie
