// L operator (electric-field type) between an RWG testing function and a
// port basis function.
#pragma once

#include "siekernels/siekernels.h"

namespace sie {

// Z = -jk [ A + Phi ],
//   A   =          sum int_Tm int_t f_m(r) . w_n(r') G(R) dS' dS,
//   Phi = -(1/k^2) sum int_Tm int_t (div f_m)(r) (div w_n)(r') G(R) dS' dS,
//   G(R) = e^{-jkR} / (4 pi R), R = |r - r'|,
// summed over the two triangles T_m of f_m and every triangle t of the
// port's range. Every pair is integrated by the plain product rule,
// count_far_test points on T_m by count_far_source points on t: there is
// no singularity extraction, also where T_m is itself a port triangle (a
// test point that coincides with a source point then makes the entry
// non-finite; the host picks rules whose points do not coincide). TM and
// TEM port functions are divergence-free, so Phi = 0 for them. The entry is
// overwritten; k = 0 divides by zero.
SIE_COMPLEX l_operator_rwg_wav(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, double k,
                               const RWG_RECORD& rwg_m, const WAV_RECORD& wav_n);

}  // namespace sie
