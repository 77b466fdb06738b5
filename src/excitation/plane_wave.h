// Plane-wave excitation entries.
#pragma once

#include "siekernels/siekernels.h"

namespace sie {

// V_m = sum_{T in {T+, T-}} int_T f_m(r) . pol e^{-jk k_dir . r} dS,
// integrated with count_near_test points per triangle. The magnetic-field
// entry is this value divided by eta (done by the caller).
SIE_COMPLEX plane_wave_entry(const MESH_DATA& mesh, const QUAD_RULE& rule, double k, const RWG_RECORD& rwg,
                             const double pol[3], const double k_dir[3]);

}  // namespace sie
