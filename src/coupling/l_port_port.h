// L operator between two port functions: the magnetic field of a port's
// magnetic current tested with a port function.
#pragma once

#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

// Z_ij = -jk [ A + Phi ],
//   A   =          sum int_Tm int_Tn w_i(r) . w_j(r') G(R) dS' dS,
//   Phi = -(1/k^2) sum int_Tm int_Tn (div w_i)(r) (div w_j)(r') G(R) dS' dS,
//   G(R) = e^{-jkR} / (4 pi R),
// summed over the triangles T_m of w_i's port and T_n of w_j's port (the
// same port or two ports). With M = sum v_i w_i, eta0 <w_j, H(M)> =
// sum_i Z_ji v_i: the dual of the RWG-RWG L entry (Harrington 1961). A pair
// is near when its centroids are at most twice the longer of the two
// triangles' longest edges apart: G is split into the smooth remainder
// (e^{-jkR} - 1)/(4 pi R) (count_near_test x count_near_source points, the
// limit -jk/(4 pi) at R = 0) and the static part, where at each test point
//   int_Tn w_j(r')/R dS' = w_j(r) I_1 + int_Tn (w_j(r') - w_j(r))/R dS',
// I_1 = int_Tn 1/R dS' in closed form (Wilton et al. 1984) and the second
// integrand bounded (the same for div w_j); far pairs by the product rule
// count_far_test x count_far_source. Below k = 1e-100 the sums are held
// times k^2 (core/wavenumber_scaling.h).
SIE_COMPLEX l_operator_wav_wav(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, double k,
                               const WAV_RECORD& wav_m, const WAV_RECORD& wav_n);

// The block z[i + j ld] = l_operator_wav_wav(wav[test[i] - 1], wav[basis[j] - 1]),
// positions from 1, on `threads` threads (0: all cores).
void fill_wav_l_wav_block(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, double k,
                          const WAV_RECORD* wav, std::int32_t test_count, const std::int32_t* test,
                          std::int32_t basis_count, const std::int32_t* basis, SIE_COMPLEX* z, std::int64_t ld,
                          std::int32_t threads);

}  // namespace sie
