// Blocks of quadrature points with the functions' values there, so that the
// product rules of the RWG-port operators evaluate each function once per
// point instead of once per point pair.
//
// A port function costs far more than the kernel (a circular mode runs the
// Bessel recurrence from order 0 at every point), and every port triangle is
// paired with both triangles of the RWG function: its values at the source
// points are computed once per port triangle and used for both. The RWG
// function's values at the test points are computed once per entry.
#pragma once

#include <cstdint>

#include "core/point_block.h"
#include "core/rwg_basis.h"
#include "modes/port_basis.h"
#include "siekernels/siekernels.h"

namespace sie {

// Points per block. Rules of up to this many points (the 16 x 16 product
// rules included) are held whole, so that the pairs are summed in the plain
// order test point (outer), source point (inner); larger rules are taken
// block by block, which only reorders the additions. An entry holds three
// blocks (both triangles of the RWG function and one port triangle), about
// 45 KB of stack.
inline constexpr std::int32_t kCouplingPointBlock = 256;

// The RWG function's points on one of its triangles.
using RwgTestBlock = RwgPointBlock<kCouplingPointBlock>;

// Points first..first+count-1 of rule row n on a port triangle, with the
// rule weights, the port function's value w and, when asked, its surface
// divergence (0 where no closed form applies, see PortModeFunction).
struct PortPointBlock {
    std::int32_t count = 0;
    double r[kCouplingPointBlock][3];
    double w[kCouplingPointBlock][3];
    double div[kCouplingPointBlock];
    double weight[kCouplingPointBlock];

    void fill(const QUAD_RULE& rule, const TRIANGLE& tri, const PortModeFunction& fn, std::int32_t n,
              std::int32_t first_point, bool with_divergence);
};

}  // namespace sie
