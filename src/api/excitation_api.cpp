// Plane-wave excitation entries.
#include "api/export.h"
#include "excitation/plane_wave.h"

// The eta argument is not read: this entry is the unscaled value that COMPUTE_VM_RWG_H_PLANEWAVE
// divides by eta.
SIE_EXPORT void COMPUTE_VM_RWG_E_PLANEWAVE(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* k,
                                           const double* /*eta*/, const RWG_RECORD* rwg, const double* pol,
                                           const double* k_dir, SIE_COMPLEX* vm) {
    *vm = sie::plane_wave_entry(*mesh, *rule, *k, *rwg, pol, k_dir);
}

// Gets its value from the same routine as the E entry, then divides both parts by eta, which must
// be nonzero: 4 - 6i with eta = 2 gives 2 - 3i.
SIE_EXPORT void COMPUTE_VM_RWG_H_PLANEWAVE(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* k,
                                           const double* eta, const RWG_RECORD* rwg, const double* pol,
                                           const double* k_dir, SIE_COMPLEX* vm) {
    SIE_COMPLEX v = sie::plane_wave_entry(*mesh, *rule, *k, *rwg, pol, k_dir);
    v.re /= *eta;
    v.im /= *eta;
    *vm = v;
}
