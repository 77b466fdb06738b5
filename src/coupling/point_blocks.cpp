/*
 * Tabulates a run of rule points on a port triangle, with the port function and weights there, for
 * the pair loops.
 */
#include "coupling/point_blocks.h"

#include "core/descriptor.h"
#include "core/geometry.h"

namespace sie {

void PortPointBlock::fill(const QUAD_RULE& rule, const TRIANGLE& tri, const PortModeFunction& fn, std::int32_t n,
                          std::int32_t first_point, bool with_divergence) {
    count = points_in_block(kCouplingPointBlock, n, first_point);
    for (std::int32_t i = 0; i < count; ++i) {
        TRIANGLE_POINT(rule, tri, n, first_point + i, r[i]);
        // value() writes nothing for a port kind it does not know, so w must start at zero.
        w[i][0] = w[i][1] = w[i][2] = 0.0;
        fn.value(r[i], w[i]);
        div[i] = 0.0;
        if (with_divergence) fn.divergence(r[i], div[i]);
        weight[i] = rule_weight(rule, n, first_point + i);
    }
}

}  // namespace sie
