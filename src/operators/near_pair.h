// Which triangle pairs of an RWG-RWG entry take the near-pair treatment.
#pragma once

#include <cstdint>

#include "core/geometry.h"
#include "siekernels/siekernels.h"

namespace sie {

// A pair is far when the triangle numbers differ (numbers, not coordinates,
// are compared) and the distance D between the centroids
// c = (P1 + P2 + P3)/3.0 exceeds `near_distance`; otherwise it is near: the
// same triangle, D <= near_distance, or a D that is not a number. A negative
// near_distance thus makes every pair of different triangles far.
inline bool is_near_pair(std::int32_t number_m, const TRIANGLE& tri_m, std::int32_t number_n, const TRIANGLE& tri_n,
                         double near_distance) {
    if (number_m == number_n) return true;
    double c_m[3], c_n[3];
    centroid(tri_m, c_m);
    centroid(tri_n, c_n);
    const double d = DISTANCE(c_m, c_n);
    return !(d > near_distance);
}

}  // namespace sie
