// Building blocks of the product quadrature over a pair of triangles.
//
// The pair loops place every quadrature point of the source triangle, and
// the basis value there, once per pair rather than once per point pair;
// the points come in blocks of at most kPointBlock, kept on the stack
// (about 56 KB). Up to that many source points the sums are accumulated in
// the order of the plain double loop (test points outer, source points
// inner); a larger rule is taken block by block, which only reorders the
// additions.
#pragma once

#include <cstdint>

#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/point_block.h"
#include "core/rwg_basis.h"
#include "siekernels/siekernels.h"

namespace sie {

inline constexpr std::int32_t kPointBlock = 1024;

// One triangle of an RWG function: the triangle record and the function's
// linear form on it.
struct TriangleHalf {
    const TRIANGLE& tri;
    RwgHalf f;
};

// Product quadrature over a pair of triangles: for every test point r of
// rule row count_test on T_m (outer loop) and every source point r' of row
// count_source on T_n (inner loop) calls
//   kernel(r, f_m(r), W(count_test, q), r', f_n(r'), W(count_source, p)).
// The kernel combines the weights with the areas itself.
template <class Kernel>
inline void for_each_point_pair(const QUAD_RULE& rule, const TriangleHalf& m, std::int32_t count_test,
                                const TriangleHalf& n, std::int32_t count_source, Kernel&& kernel) {
    for (std::int32_t first = 1; first <= count_source; first += kPointBlock) {
        RwgPointBlock<kPointBlock> source;
        source.fill(rule, n.tri, n.f, count_source, first);
        for (std::int32_t q = 1; q <= count_test; ++q) {
            double r[3], f_m[3];
            TRIANGLE_POINT(rule, m.tri, count_test, q, r);
            m.f.value(r, f_m);
            const double w_q = rule_weight(rule, count_test, q);
            for (std::int32_t p = 0; p < source.count; ++p) kernel(r, f_m, w_q, source.r[p], source.f[p], source.weight[p]);
        }
    }
}

}  // namespace sie
