// RWG-port operator entries.
#include "api/export.h"
#include "coupling/k_port.h"
#include "coupling/l_port.h"
#include "coupling/n_port.h"

// Sets *zmn to the entry instead of adding to it, so a caller summing entries must do so itself.
// The region and k pointers are not read.
SIE_EXPORT void COMPUTE_ZMN_N_RWG_WAV(const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                                      const int32_t* /*region*/, const double* /*k*/, const RWG_RECORD* rwg_m,
                                      const WAV_RECORD* wav_n, SIE_COMPLEX* zmn) {
    *zmn = sie::n_operator_rwg_wav(*mesh, *rule, *ports, *rwg_m, *wav_n);
}

// The roles are swapped against COMPUTE_ZMN_N_RWG_WAV: the port function tests and the RWG
// function is the basis, so the WAV record comes before the RWG record.
SIE_EXPORT void COMPUTE_ZMN_WAV_N_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                                      const int32_t* /*region*/, const double* /*k*/, const WAV_RECORD* wav_m,
                                      const RWG_RECORD* rwg_n, SIE_COMPLEX* zmn) {
    *zmn = sie::n_operator_wav_rwg(*mesh, *rule, *ports, *wav_m, *rwg_n);
}

// Here k is dereferenced and must be valid, unlike in the two N entries; the region is still not
// read.
SIE_EXPORT void COMPUTE_ZMN_RWG_L_WAV(const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                                      const int32_t* /*region*/, const double* k, const RWG_RECORD* rwg_m,
                                      const WAV_RECORD* wav_n, SIE_COMPLEX* zmn) {
    *zmn = sie::l_operator_rwg_wav(*mesh, *rule, *ports, *k, *rwg_m, *wav_n);
}

// The region is not read, although the RWG-RWG counterpart COMPUTE_ZMN_RWG_K_RWG passes its region
// on.
SIE_EXPORT void COMPUTE_ZMN_RWG_K_WAV(const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                                      const int32_t* /*region*/, const double* k, const RWG_RECORD* rwg_m,
                                      const WAV_RECORD* wav_n, SIE_COMPLEX* zmn) {
    *zmn = sie::k_operator_rwg_wav(*mesh, *rule, *ports, *k, *rwg_m, *wav_n);
}
