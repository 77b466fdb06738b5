/*
 * Gathers function halves into one contiguous run per triangle. Two entries per function are
 * sorted by triangle number, then a single pass opens a group whenever the number changes and
 * appends each half to the open group.
 */
#include "assembly/function_groups.h"

#include <algorithm>
#include <numeric>

#include "core/descriptor.h"
#include "core/geometry.h"

namespace sie {

void group_functions(const MESH_DATA& mesh, const RWG_RECORD* rwg, const std::int32_t* position,
                     const std::vector<std::int32_t>& slots, FunctionGroups& out) {
    struct Entry {
        std::int32_t tri;
        std::int32_t slot;
        int side;
    };
    std::vector<Entry> entries;
    entries.reserve(2 * slots.size());
    for (std::int32_t s : slots) {
        const RWG_RECORD& f = rwg[position[s] - 1];
        for (int side = 0; side < 2; ++side) entries.push_back({rwg_side(f, side).tri, s, side});
    }
    // Equal numbers must be adjacent, or a triangle would get several groups. Functions on
    // triangles (5, 2) and (2, 7) give groups 2, 5, 7 with counts 2, 1, 1.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tri < b.tri; });
    out.halves.clear();
    out.groups.clear();
    out.halves.reserve(entries.size());
    for (const Entry& e : entries) {
        const RWG_RECORD& f = rwg[position[e.slot] - 1];
        const RwgSide side = rwg_side(f, e.side);
        if (out.groups.empty() || out.groups.back().number != e.tri) {
            TriangleGroup g{e.tri, &triangle(mesh, e.tri), {}, static_cast<std::int32_t>(out.halves.size()), 0};
            centroid(*g.tri, g.centre);
            out.groups.push_back(g);
        }
        // Taken only after the push_back above, which may move the groups in memory.
        TriangleGroup& g = out.groups.back();
        GroupedHalf h{e.slot, rwg_half(mesh, f.edge, side.sign, side.tri, side.free_vertex), {}};
        for (int c = 0; c < 3; ++c) h.offset[c] = h.f.free_vertex[c] - g.centre[c];
        out.halves.push_back(h);
        ++g.count;
    }
}

void group_all_functions(const MESH_DATA& mesh, const RWG_RECORD* rwg, const std::int32_t* position, std::int32_t count,
                         FunctionGroups& out) {
    // A negative count becomes an empty list; cast directly it would ask for a huge one.
    std::vector<std::int32_t> slots(static_cast<std::size_t>(std::max(count, 0)));
    std::iota(slots.begin(), slots.end(), 0);
    group_functions(mesh, rwg, position, slots, out);
}

}  // namespace sie
