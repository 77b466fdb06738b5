// Quadrature points of many triangles at once, stored component by
// component so that the kernels run over them in SIMD form.
#pragma once

#include <cstdint>
#include <vector>

#include "assembly/function_groups.h"
#include "siekernels/siekernels.h"

namespace sie {

// Points q = 1..count of rule row `count` on every triangle of `groups`,
// point q of group g at index g * count + (q - 1): the global coordinates
// (x, y, z), the coordinates relative to the triangle's centroid
// (local_x, ...), the weight W(count, q) times the triangle's area and the
// triangle's number.
struct PointSet {
    std::int32_t count = 0;
    std::vector<double> x, y, z;
    std::vector<double> local_x, local_y, local_z;
    std::vector<double> weight;
    std::vector<std::int32_t> triangle;  // the triangle number of each point

    std::int64_t size() const { return static_cast<std::int64_t>(weight.size()); }
    void place(const QUAD_RULE& rule, std::int32_t count, const TriangleGroup* groups, std::int32_t group_count);
    // The points of the listed groups of `from`, one group after the other
    // (group u of the list at u * count), so that a sweep runs over them at
    // once.
    void gather(const PointSet& from, const std::vector<std::int32_t>& groups);
    // The same points as place(), point q of group g at index
    // (q - 1) * group_count + g instead, so that a loop over the groups
    // reads each point's values at unit stride (the far moments, kernels.h).
    void place_by_point(const QUAD_RULE& rule, std::int32_t count, const TriangleGroup* groups,
                        std::int32_t group_count);
};

}  // namespace sie
