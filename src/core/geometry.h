// Geometry and quadrature helpers shared by every integration in the library.
#pragma once

#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

// DISTANCE: |a - b| = sqrt(dx^2 + dy^2 + dz^2), without scaling.
double DISTANCE(const double a[3], const double b[3]);

// CROSS_PRODUCT: c = a x b = (a_y b_z - a_z b_y, a_z b_x - a_x b_z, a_x b_y - a_y b_x).
void CROSS_PRODUCT(const double a[3], const double b[3], double c[3]);

// TRIANGLE_POINT: point = b1 P1 + b2 P2 + b3 P3 with the barycentric
// coordinates (bary_1, bary_2, bary_3)(n, q) of the host's rule, used as
// stored (nothing normalises them).
void TRIANGLE_POINT(const QUAD_RULE& rule, const double p1[3], const double p2[3], const double p3[3],
                    std::int32_t n, std::int32_t q, double point[3]);

// Same, taking the three vertices from a TRIANGLE record.
inline void TRIANGLE_POINT(const QUAD_RULE& rule, const TRIANGLE& t, std::int32_t n, std::int32_t q,
                           double point[3]) {
    TRIANGLE_POINT(rule, t.vertices[0], t.vertices[1], t.vertices[2], n, q, point);
}

// SEGMENT_POINT: point = a * seg_u1(n, p) + b * seg_u2(n, p).
void SEGMENT_POINT(const QUAD_RULE& rule, const double a[3], const double b[3], std::int32_t n,
                   std::int32_t p, double point[3]);

inline double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Centroid c = (P1 + P2 + P3) / 3.0.
inline void centroid(const TRIANGLE& t, double c[3]) {
    for (int i = 0; i < 3; ++i) c[i] = (t.vertices[0][i] + t.vertices[1][i] + t.vertices[2][i]) / 3.0;
}

}  // namespace sie
