// N operator (rotated identity) between an RWG function and a port function.
#pragma once

#include "siekernels/siekernels.h"

namespace sie {

// Both entries are
//   Z = sum over the triangles T shared by the RWG function f and the port
//       of int_T n_port . (f x w) dS,
// n_port the port's unit normal as stored (no region orientation), w the
// port function, the shared triangles found in the port's triangle range;
// count_near_test points per triangle. Real; imaginary part 0; an RWG
// function with no triangle on the port gives 0.
//
// n_operator_rwg_wav (RWG testing function f_m, port basis function w_n)
// sums (n x f_m) . w_n over the RWG function's triangles T+ then T-;
// n_operator_wav_rwg (port testing function w_m, RWG basis function f_n)
// sums w_m . (n x f_n) in the order of the port's triangles. The two are
// equal for the same pair up to the order of the sums.
SIE_COMPLEX n_operator_rwg_wav(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports,
                               const RWG_RECORD& rwg_m, const WAV_RECORD& wav_n);
SIE_COMPLEX n_operator_wav_rwg(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports,
                               const WAV_RECORD& wav_m, const RWG_RECORD& rwg_n);

}  // namespace sie
