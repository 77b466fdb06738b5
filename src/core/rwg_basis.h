// RWG (Rao-Wilton-Glisson) basis functions (Rao, Wilton & Glisson 1982).
//
// An RWG function lives on the two triangles T+ and T- that share its edge;
// on T+ it points away from the free vertex, on T- towards it, and its
// normal component across the edge is continuous (unit on the edge).
#pragma once

#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

// f(r) = (sign * l) / (2.0 * A) * (r - p), p the free vertex, l the edge
// length, A the area of triangle `tri`. r is not tested against the
// triangle: the linear function is continued to every point.
void rwg_value(const MESH_DATA& mesh, std::int32_t edge, std::int32_t sign, std::int32_t tri,
               std::int32_t free_vertex, const double r[3], double f[3]);

// div f = (sign * l) / A.
double rwg_divergence(const MESH_DATA& mesh, std::int32_t edge, std::int32_t sign, std::int32_t tri);

// One half of an RWG function on one triangle: f(r) = (coefficient / 2)(r - p)
// with coefficient = sign * l / A, which is also the divergence. Operators
// hoist this once per triangle pair instead of re-reading the records at
// every quadrature point; rwg_value gives the same bits.
struct RwgHalf {
    double coefficient;  // sign * l / A  (= div f)
    double half;         // (sign * l) / (2.0 * A)
    double free_vertex[3];

    void value(const double r[3], double f[3]) const {
        for (int c = 0; c < 3; ++c) f[c] = half * (r[c] - free_vertex[c]);
    }
};

RwgHalf rwg_half(const MESH_DATA& mesh, std::int32_t edge, std::int32_t sign, std::int32_t tri,
                 std::int32_t free_vertex);

}  // namespace sie

namespace sie {

// The triangle and free vertex of an RWG record for sign +1 (T+) or -1 (T-).
struct RwgSide {
    std::int32_t sign;
    std::int32_t tri;
    std::int32_t free_vertex;
};

inline RwgSide rwg_side(const RWG_RECORD& rwg, int side_index) {
    return side_index == 0 ? RwgSide{+1, rwg.tri_plus, rwg.vertex_plus}
                           : RwgSide{-1, rwg.tri_minus, rwg.vertex_minus};
}

}  // namespace sie
