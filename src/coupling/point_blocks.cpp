#include "coupling/point_blocks.h"

#include <algorithm>

#include "core/descriptor.h"
#include "core/geometry.h"

namespace sie {
namespace {

std::int32_t block_count(std::int32_t n, std::int32_t first_point) {
    return std::max<std::int32_t>(0, std::min<std::int32_t>(kCouplingPointBlock, n - first_point + 1));
}

}  // namespace

void RwgPointBlock::fill(const QUAD_RULE& rule, const TRIANGLE& tri, const RwgHalf& half, std::int32_t n,
                         std::int32_t first_point) {
    first = first_point;
    count = block_count(n, first_point);
    for (std::int32_t i = 0; i < count; ++i) {
        TRIANGLE_POINT(rule, tri, n, first + i, r[i]);
        half.value(r[i], f[i]);
        weight[i] = rule_weight(rule, n, first + i);
    }
}

void PortPointBlock::fill(const QUAD_RULE& rule, const TRIANGLE& tri, const PortModeFunction& fn, std::int32_t n,
                          std::int32_t first_point, bool with_divergence) {
    first = first_point;
    count = block_count(n, first_point);
    for (std::int32_t i = 0; i < count; ++i) {
        TRIANGLE_POINT(rule, tri, n, first + i, r[i]);
        w[i][0] = w[i][1] = w[i][2] = 0.0;
        fn.value(r[i], w[i]);
        div[i] = 0.0;
        if (with_divergence) fn.divergence(r[i], div[i]);
        weight[i] = rule_weight(rule, n, first + i);
    }
}

}  // namespace sie
