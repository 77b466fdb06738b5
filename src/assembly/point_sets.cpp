/*
 * Lays out quadrature points as parallel arrays in which one index refers to the same point
 * throughout. Placement computes them triangle by triangle, and the by-point layout starts from
 * that result and permutes every array alike. Gathering copies whole triangles' runs out of an
 * already placed set, so no coordinates are computed again.
 */
#include "assembly/point_sets.h"

#include <algorithm>

#include "core/descriptor.h"
#include "core/geometry.h"

namespace sie {

void PointSet::place(const QUAD_RULE& rule, std::int32_t n, const TriangleGroup* groups, std::int32_t group_count) {
    // A rule count of zero or less gives an empty set: every array is resized to 0 and the inner
    // loop never runs.
    count = n > 0 ? n : 0;
    const std::size_t total = static_cast<std::size_t>(count) * static_cast<std::size_t>(group_count);
    for (auto* v : {&x, &y, &z, &local_x, &local_y, &local_z, &weight}) v->resize(total);
    triangle.resize(total);
    std::size_t i = 0;
    for (std::int32_t g = 0; g < group_count; ++g) {
        const TriangleGroup& group = groups[g];
        for (std::int32_t q = 1; q <= count; ++q, ++i) {
            double r[3];
            TRIANGLE_POINT(rule, *group.tri, count, q, r);
            x[i] = r[0];
            y[i] = r[1];
            z[i] = r[2];
            local_x[i] = r[0] - group.centre[0];
            local_y[i] = r[1] - group.centre[1];
            local_z[i] = r[2] - group.centre[2];
            weight[i] = rule_weight(rule, count, q) * group.tri->area;
            triangle[i] = group.number;
        }
    }
}

void PointSet::place_by_point(const QUAD_RULE& rule, std::int32_t n, const TriangleGroup* groups,
                              std::int32_t group_count) {
    place(rule, n, groups, group_count);
    const std::size_t g_count = static_cast<std::size_t>(std::max(group_count, 0));
    const std::size_t q_count = static_cast<std::size_t>(count);
    auto transpose = [&](auto& v) {
        // The copy is needed because writes land on slots not yet read: with 2 groups of 3 points,
        // group 1's first point moves from index 3 to 1, where group 0's second point was.
        auto by_group = v;
        for (std::size_t g = 0; g < g_count; ++g)
            for (std::size_t q = 0; q < q_count; ++q) v[q * g_count + g] = by_group[g * q_count + q];
    };
    for (auto* v : {&x, &y, &z, &local_x, &local_y, &local_z, &weight}) transpose(*v);
    transpose(triangle);
}

// Needs `from` in the group-by-group layout of place(), since each group is read as one contiguous
// run. With count 3, the list {4, 1} copies 12..14 to 0..2, then 3..5 to 3..5.
void PointSet::gather(const PointSet& from, const std::vector<std::int32_t>& groups) {
    count = from.count;
    const std::size_t total = static_cast<std::size_t>(count) * groups.size();
    std::vector<double>* to[] = {&x, &y, &z, &local_x, &local_y, &local_z, &weight};
    const std::vector<double>* source[] = {&from.x,       &from.y,       &from.z,     &from.local_x,
                                           &from.local_y, &from.local_z, &from.weight};
    triangle.resize(total);
    std::int32_t* numbers = triangle.data();
    for (std::int32_t g : groups) {
        const std::int32_t* in = from.triangle.data() + static_cast<std::int64_t>(g) * count;
        numbers = std::copy(in, in + count, numbers);
    }
    // Entry a of both pointer lists must name the same component.
    for (int a = 0; a < 7; ++a) {
        to[a]->resize(total);
        double* out = to[a]->data();
        for (std::int32_t g : groups) {
            const double* in = source[a]->data() + static_cast<std::int64_t>(g) * count;
            out = std::copy(in, in + count, out);
        }
    }
}

}  // namespace sie
