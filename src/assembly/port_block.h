// Blocks of the RWG-port L and K operators, by pairs of an RWG testing
// triangle and the port.
//
// For one port function w (one column), its values at the source points of
// every port triangle are placed once, and each source point r' (weight
// W_p A_t) adds to sums at every test point r of the block's testing
// triangles (kernels.h, ValueSums):
//   L:  T = sum w' G(R) w(r'),  U = sum w' G(R) div w(r');
//   K:  A = sum w' g(R) w(r'),  B = sum w' g(R) w(r') x (r' - O),
// O a point of the port. With f = c (rho - a) on T_m (rho, a from its
// centroid o_m, c = s l / (2A), d = 2c its divergence) each half of an RWG
// function gets, summed over its test points with weights W_q A_m,
//   L:  c (rho - a) . T - (d / k^2) U                      (then times -jk)
//   K:  -[c (rho - a) . C + c a . (A x rho)],  C = B + A x (O - o_m),
// which are the per-entry double integrals of l_port.h and k_port.h
// regrouped (f . (w x (r' - r)) expanded about o_m). For K, a testing
// triangle that is itself a port triangle takes the identity term with it,
// and its sums leave out that triangle's source points, as the per-entry
// routine does. A wall triangle that touches a port triangle out of its
// plane has that pair's far-rule terms replaced by a singular treatment
// (port_block.cpp, replace_touching_k_pair).
#pragma once

#include "assembly/entry_block.h"

namespace sie {

// kind is PortOperatorKind::RwgL or PortOperatorKind::RwgK.
void fill_port_coupling_block(PortOperatorKind kind, const PortBlockRequest& request);

}  // namespace sie
