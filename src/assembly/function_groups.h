// The functions of a block, grouped by triangle: every triangle the block's
// testing (or basis) functions live on, with the halves of those functions
// on it, so that one triangle pair is integrated once for every pair of
// halves it serves.
#pragma once

#include <cstdint>
#include <vector>

#include "core/rwg_basis.h"
#include "siekernels/siekernels.h"

namespace sie {

// One RWG function's half on a triangle: the output slot it belongs to
// (row or column of the block, from 0) and its linear form
// f(r) = half (r - free_vertex), div f = coefficient. offset is
// free_vertex - o, o the triangle's centroid (the origin of the pair
// moments).
struct GroupedHalf {
    std::int32_t slot;
    RwgHalf f;
    double offset[3];
};

// A triangle of the block and the run halves[first, first + count) of its
// halves. centre is the centroid o = (P1 + P2 + P3) / 3.0.
struct TriangleGroup {
    std::int32_t number;
    const TRIANGLE* tri;
    double centre[3];
    std::int32_t first;
    std::int32_t count;
};

struct FunctionGroups {
    std::vector<GroupedHalf> halves;
    std::vector<TriangleGroup> groups;  // in increasing triangle number
};

// Groups both halves of the functions rwg[position[s] - 1] for the slots s
// in `slots` (a list of output slots, from 0, into `position`).
void group_functions(const MESH_DATA& mesh, const RWG_RECORD* rwg, const std::int32_t* position,
                     const std::vector<std::int32_t>& slots, FunctionGroups& out);

// The same for every slot 0..count-1.
void group_all_functions(const MESH_DATA& mesh, const RWG_RECORD* rwg, const std::int32_t* position, std::int32_t count,
                         FunctionGroups& out);

}  // namespace sie
