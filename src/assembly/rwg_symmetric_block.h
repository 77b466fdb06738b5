// The L operator between RWG functions as an exactly symmetric block.
#pragma once

#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

// The arguments of a symmetric block call, as the host passes them: one
// list of functions for both the rows and the columns.
struct RwgSymmetricRequest {
    const MESH_DATA& mesh;
    const QUAD_RULE& rule;
    double near_distance;
    std::int32_t region;
    double k;
    const RWG_RECORD* rwg;
    std::int32_t count;
    const std::int32_t* functions;  // positions in rwg, from 1, distinct
    SIE_COMPLEX* z;
    std::int64_t ld;
    std::int32_t threads;
};

// The lower triangle of the L block of `functions` against themselves,
//   z[i + j ld] = S(functions[i], functions[j]),  i >= j (from 0),
// S = S^T to the last bit; the upper triangle is not written. With
// Z(m, n) = -jk sum_{T in f_m, T' in f_n} P(T, T')[f_m, f_n] the L entry
// assembled by triangle pairs (rwg_pair_terms.h), S takes for a far pair
// of distinct triangles the one integral P(T_hi, T_lo) with the
// higher-numbered triangle as the testing side (integrated once for both
// orders: an unordered far pair costs half of what the two entries
// Z(m, n) and Z(n, m) cost), and for a near pair (the self pair included)
// the mean of both orders, (P(T, T') + P(T', T)^T) / 2, since the near and
// singular rules act on one side. Where the far rules put the same points
// on both sides, S = (Z + Z^T) / 2 up to rounding; otherwise S differs
// from Z by the asymmetry of the rules.
//
// Work goes by basis triangle: T_n against the testing triangles numbered
// above it (far) and every testing triangle near it; a triangle pair adds
// to up to 9 entries, shared with other workers' triangles, so the adds
// are atomic when more than one worker runs.
void fill_rwg_symmetric_l_block(const RwgSymmetricRequest& request);

}  // namespace sie
