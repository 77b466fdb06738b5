// K operator (magnetic-field type) between an RWG testing function and a
// port basis function.
#pragma once

#include "siekernels/siekernels.h"

namespace sie {

// Z = sum over pairs (T_m, t) with t = T_m of 1/2 int_Tm f_m . (w_n x n_port) dS
//   - sum over pairs with t != T_m of
//       int_Tm int_t f_m(r) . [w_n(r') x (r' - r)] (1 + jkR) e^{-jkR} / (4 pi R^3) dS' dS,
// T_m the two triangles of f_m, t the triangles of the port's range,
// R = |r - r'|, n_port the port's unit normal as stored (never negated; no
// region is read). The identity term takes count_near_test points; every
// pair of different triangles, adjacent ones included, the plain product
// rule count_far_test x count_far_source, whatever their distance. The
// entry is overwritten.
SIE_COMPLEX k_operator_rwg_wav(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, double k,
                               const RWG_RECORD& rwg_m, const WAV_RECORD& wav_n);

}  // namespace sie
