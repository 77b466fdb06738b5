// Quadrature points of one triangle with an RWG function's values there,
// placed once and reused for every point they are paired with.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/rwg_basis.h"
#include "siekernels/siekernels.h"

namespace sie {

// How many of the points first.. of an n-point rule row a block of
// `capacity` points holds (0 once first is past n).
inline std::int32_t points_in_block(std::int32_t capacity, std::int32_t n, std::int32_t first) {
    return std::max<std::int32_t>(0, std::min<std::int32_t>(capacity, n - first + 1));
}

// Points first..first+count-1 of rule row n on one triangle, with the rule
// weights W(n, q) and the values of one RWG half there. Capacity is the
// largest block held (on the stack, 7 doubles per point).
template <std::int32_t Capacity>
struct RwgPointBlock {
    std::int32_t count = 0;
    double r[Capacity][3];
    double f[Capacity][3];
    double weight[Capacity];

    void fill(const QUAD_RULE& rule, const TRIANGLE& tri, const RwgHalf& half, std::int32_t n, std::int32_t first) {
        count = points_in_block(Capacity, n, first);
        for (std::int32_t i = 0; i < count; ++i) {
            TRIANGLE_POINT(rule, tri, n, first + i, r[i]);
            half.value(r[i], f[i]);
            weight[i] = rule_weight(rule, n, first + i);
        }
    }
};

}  // namespace sie
