// RWG-RWG operator entries.
#include "api/export.h"
#include "operators/k_operator.h"
#include "operators/l_operator.h"
#include "operators/n_operator.h"

// Neither the near distance nor k is read, so the result cannot depend on them; the region is
// dereferenced and must be valid.
SIE_EXPORT void COMPUTE_ZMN_N_RWG_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* /*near_distance*/,
                                      const int32_t* region, const double* /*k*/, const RWG_RECORD* rwg_m,
                                      const RWG_RECORD* rwg_n, SIE_COMPLEX* zmn) {
    *zmn = sie::n_operator_rwg_rwg(*mesh, *rule, *region, *rwg_m, *rwg_n);
}

// Here the near distance and k are dereferenced while the region is ignored, the reverse of the N
// entry.
SIE_EXPORT void COMPUTE_ZMN_RWG_L_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
                                      const int32_t* /*region*/, const double* k, const RWG_RECORD* rwg_m,
                                      const RWG_RECORD* rwg_n, SIE_COMPLEX* zmn) {
    *zmn = sie::l_operator_rwg_rwg(*mesh, *rule, *near_distance, *k, *rwg_m, *rwg_n);
}

// The only one of the three RWG-RWG entries that reads near distance, region and k together, so
// all three pointers must be valid. As in the others, *zmn is overwritten.
SIE_EXPORT void COMPUTE_ZMN_RWG_K_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
                                      const int32_t* region, const double* k, const RWG_RECORD* rwg_m,
                                      const RWG_RECORD* rwg_n, SIE_COMPLEX* zmn) {
    *zmn = sie::k_operator_rwg_rwg(*mesh, *rule, *near_distance, *region, *k, *rwg_m, *rwg_n);
}
