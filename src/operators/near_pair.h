// Which triangle pairs of an RWG-RWG entry take the near-pair treatment.
#pragma once

#include <cmath>
#include <cstdint>

#include "core/geometry.h"
#include "siekernels/siekernels.h"

namespace sie {

// A pair is near when the triangle numbers are equal (numbers, not
// coordinates, are compared), or when the distance D between the centroids
// c = (P1 + P2 + P3)/3.0 is at most `near_distance`, or when D is not a
// number. A negative near_distance thus makes every pair of different
// triangles far; a near_distance that is not a number does the same.
inline bool is_near_pair(std::int32_t number_m, const TRIANGLE& tri_m, std::int32_t number_n, const TRIANGLE& tri_n,
                         double near_distance) {
    if (number_m == number_n) return true;
    double c_m[3], c_n[3];
    centroid(tri_m, c_m);
    centroid(tri_n, c_n);
    const double d = DISTANCE(c_m, c_n);
    return d <= near_distance || std::isnan(d);
}

}  // namespace sie
