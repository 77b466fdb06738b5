// Plane-wave excitation entries.
#pragma once

#include "siekernels/siekernels.h"

namespace sie {

// V_m = sum_{T in {T+, T-}} int_T f_m(r) . pol e^{-jk k_dir . r} dS,
// integrated with count_near_test points per triangle. The magnetic-field
// entry is this value divided by eta (done by the caller).
SIE_COMPLEX plane_wave_entry(const MESH_DATA& mesh, const QUAD_RULE& rule, double k, const RWG_RECORD& rwg,
                             const double pol[3], const double k_dir[3]);

// V_m = sum_{T in {T+, T-}} int_T f_m(r) . (n_T x pol) e^{-jk k_dir . r} dS
//     = <f_m, n x pol e^{-jk k_dir . r}>,
// n_T the unit normal of T facing region 1 (turned where the region tag is
// not 1): the incident field of the magnetic-field integral equation
// J - n x K J = n x H_inc, with pol the magnetic polarisation k_dir x e_pol
// (divided by eta by the caller).
SIE_COMPLEX plane_wave_normal_cross_entry(const MESH_DATA& mesh, const QUAD_RULE& rule, double k,
                                          const RWG_RECORD& rwg, const double pol[3], const double k_dir[3]);

}  // namespace sie
