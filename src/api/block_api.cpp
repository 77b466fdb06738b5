// Block entries: whole blocks of the matrix and the excitation per call.
#include "api/export.h"
#include "assembly/entry_block.h"
#include "assembly/refined_k_block.h"
#include "assembly/rwg_block.h"
#include "assembly/rwg_symmetric_block.h"
#include "coupling/l_port_port.h"
#include "siekernels/siekernels_block.h"

namespace {

// Shared path of the L, K, N and rotated K entries. Scalars arrive by pointer and are read here,
// so none of those pointers may be null; the records, index lists and output stay pointers. The
// argument struct is filled by position, so its order must follow the fields of the type that
// fill_rwg_block takes.
void rwg_block(sie::RwgOperatorKind kind, const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
               const int32_t* region, const double* k, const RWG_RECORD* rwg, const int32_t* test_count,
               const int32_t* test, const int32_t* basis_count, const int32_t* basis, SIE_COMPLEX* z, const int64_t* ld,
               const int32_t* threads) {
    sie::fill_rwg_block(kind, {*mesh, *rule, *near_distance, *region, *k, rwg, *test_count, test, *basis_count, basis,
                               z, *ld, *threads});
}

}  // namespace

// Rows and columns are given as index lists into the RWG records, so a block may be any selection
// of the matrix, not just a contiguous part. `ld` is 64 bits wide although the counts are 32: a
// block of 50000 by 50000 has 2.5e9 entries, more than an int32_t can number.
SIE_EXPORT void SIE_BLOCK_ZMN_RWG_L_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
                                        const int32_t* region, const double* k, const RWG_RECORD* rwg,
                                        const int32_t* test_count, const int32_t* test, const int32_t* basis_count,
                                        const int32_t* basis, SIE_COMPLEX* z, const int64_t* ld,
                                        const int32_t* threads) {
    rwg_block(sie::RwgOperatorKind::L, mesh, rule, near_distance, region, k, rwg, test_count, test, basis_count, basis,
              z, ld, threads);
}

// A single list serves as testing and basis functions, so the block is square, `count` by `count`.
// It has its own fill routine instead of going through rwg_block, which takes two independent
// lists.
SIE_EXPORT void SIE_BLOCK_ZMN_RWG_L_RWG_SYM(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
                                            const int32_t* region, const double* k, const RWG_RECORD* rwg,
                                            const int32_t* count, const int32_t* functions, SIE_COMPLEX* z,
                                            const int64_t* ld, const int32_t* threads) {
    sie::fill_rwg_symmetric_l_block({*mesh, *rule, *near_distance, *region, *k, rwg, *count, functions, z, *ld, *threads});
}

// Same arguments as the L entry; the operator kind is the only thing that differs in the call. A
// change of the shared argument list has to be made in each of the entries that use rwg_block.
SIE_EXPORT void SIE_BLOCK_ZMN_RWG_K_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
                                        const int32_t* region, const double* k, const RWG_RECORD* rwg,
                                        const int32_t* test_count, const int32_t* test, const int32_t* basis_count,
                                        const int32_t* basis, SIE_COMPLEX* z, const int64_t* ld,
                                        const int32_t* threads) {
    rwg_block(sie::RwgOperatorKind::K, mesh, rule, near_distance, region, k, rwg, test_count, test, basis_count, basis,
              z, ld, threads);
}

// Takes the same mesh, wave and index arguments as L and K, and selects its operator by kind N.
SIE_EXPORT void SIE_BLOCK_ZMN_N_RWG_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
                                        const int32_t* region, const double* k, const RWG_RECORD* rwg,
                                        const int32_t* test_count, const int32_t* test, const int32_t* basis_count,
                                        const int32_t* basis, SIE_COMPLEX* z, const int64_t* ld,
                                        const int32_t* threads) {
    rwg_block(sie::RwgOperatorKind::N, mesh, rule, near_distance, region, k, rwg, test_count, test, basis_count, basis,
              z, ld, threads);
}

// Selects the kind RotatedK, which is separate from K because the testing functions differ; the
// basis functions are chosen in the same way as in the K entry.
SIE_EXPORT void SIE_BLOCK_ZMN_NXRWG_K_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
                                          const int32_t* region, const double* k, const RWG_RECORD* rwg,
                                          const int32_t* test_count, const int32_t* test, const int32_t* basis_count,
                                          const int32_t* basis, SIE_COMPLEX* z, const int64_t* ld,
                                          const int32_t* threads) {
    rwg_block(sie::RwgOperatorKind::RotatedK, mesh, rule, near_distance, region, k, rwg, test_count, test,
              basis_count, basis, z, ld, threads);
}

// The form without a handle: geometry, testing functions, region and wavenumber all come in one
// call. The testing functions are described by the start, function and coefficient arrays instead
// of being picked from the RWG records by an index list, and there are two near distances, one of
// them for the refined mesh. For repeated fills the setup entries below take the description once.
SIE_EXPORT void SIE_BLOCK_ZMN_CRWG_K_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
                                         const double* refined_near_distance, const int32_t* region, const double* k,
                                         const RWG_RECORD* rwg, const int32_t* parent, const int32_t* test_count,
                                         const int32_t* test_start, const int32_t* test_function,
                                         const double* test_coefficient, const int32_t* basis_count,
                                         const int32_t* basis, SIE_COMPLEX* z, const int64_t* ld,
                                         const int32_t* threads) {
    sie::fill_refined_k_block({*mesh, *rule, *near_distance, *refined_near_distance, *region, *k, rwg, parent,
                               *test_count, test_start, test_function, test_coefficient, *basis_count, basis, z, *ld,
                               *threads});
}

// The handle of siekernels_block.h: a RefinedKSetup.
struct SIE_CRWG_K_RWG_SETUP {
    // Held by value, so that one new and one delete cover both the handle and the setup.
    sie::RefinedKSetup setup;
};

// Takes what does not depend on the wave: the mesh, the rule, both near distances and the testing
// functions. Region and wavenumber are left to the fill call, so one handle can serve several of
// them. There is no status code: failure shows as a null handle, which the caller must test for
// before filling.
SIE_EXPORT void SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE(const MESH_DATA* mesh, const QUAD_RULE* rule,
                                                  const double* near_distance, const double* refined_near_distance,
                                                  const RWG_RECORD* rwg, const int32_t* parent,
                                                  const int32_t* test_count, const int32_t* test_start,
                                                  const int32_t* test_function, const double* test_coefficient,
                                                  SIE_CRWG_K_RWG_SETUP** setup) {
    // Covers both the allocation and the constructor, so no exception from either crosses the
    // exported interface. The old value of *setup is overwritten without being deleted, so a
    // handle still in use has to be destroyed before its variable is passed here again.
    try {
        *setup = new SIE_CRWG_K_RWG_SETUP{sie::RefinedKSetup({*mesh, *rule, *near_distance, *refined_near_distance,
                                                              rwg, parent, *test_count, test_start, test_function,
                                                              test_coefficient})};
    } catch (...) {
        *setup = nullptr;
    }
}

// Takes the address of the handle so that it can reset the caller's variable to null. Deleting
// null does nothing, so a call after a failed create, or a second call on the same variable, has
// no effect. Other copies of the handle are not reset and must not be used afterwards.
SIE_EXPORT void SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY(SIE_CRWG_K_RWG_SETUP** setup) {
    delete *setup;
    *setup = nullptr;
}

// Fills one block from a handle that was created earlier and not yet destroyed; it is dereferenced
// without a test for null. Unlike the form without a handle, it takes an index list `test`, so a
// call can ask for some of the testing functions described at creation. The handle is const here,
// and the region and wavenumber may change from call to call.
SIE_EXPORT void SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP(const SIE_CRWG_K_RWG_SETUP* setup, const int32_t* region,
                                               const double* k, const int32_t* test_count, const int32_t* test,
                                               const int32_t* basis_count, const int32_t* basis, SIE_COMPLEX* z,
                                               const int64_t* ld, const int32_t* threads) {
    setup->setup.fill(*region, *k, *test_count, test, *basis_count, basis, z, *ld, *threads);
}

namespace {

// Shared path of the blocks that couple RWG functions with port functions. The record arrays
// always come in the order rwg, wav here, whichever of them is tested; `kind` tells which side
// each index list belongs to. As in rwg_block, the scalars are read through their pointers and the
// struct is filled by position.
void port_block(sie::PortOperatorKind kind, const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                const double* k, const RWG_RECORD* rwg, const WAV_RECORD* wav, const int32_t* test_count,
                const int32_t* test, const int32_t* basis_count, const int32_t* basis, SIE_COMPLEX* z,
                const int64_t* ld, const int32_t* threads) {
    sie::fill_port_block(
        kind, {*mesh, *rule, *ports, *k, rwg, wav, *test_count, test, *basis_count, basis, z, *ld, *threads});
}

}  // namespace

// Rows are RWG functions and columns port functions. The region parameter is unnamed and not
// passed on, so its value has no effect; it keeps the argument list in line with the RWG entries.
// The same holds for the other port entries.
SIE_EXPORT void SIE_BLOCK_ZMN_RWG_L_WAV(const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                                        const int32_t* /*region*/, const double* k, const RWG_RECORD* rwg,
                                        const int32_t* test_count, const int32_t* test, const WAV_RECORD* wav,
                                        const int32_t* basis_count, const int32_t* basis, SIE_COMPLEX* z,
                                        const int64_t* ld, const int32_t* threads) {
    port_block(sie::PortOperatorKind::RwgL, mesh, rule, ports, k, rwg, wav, test_count, test, basis_count, basis, z, ld,
               threads);
}

// Differs from the L entry above in the operator kind alone.
SIE_EXPORT void SIE_BLOCK_ZMN_RWG_K_WAV(const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                                        const int32_t* /*region*/, const double* k, const RWG_RECORD* rwg,
                                        const int32_t* test_count, const int32_t* test, const WAV_RECORD* wav,
                                        const int32_t* basis_count, const int32_t* basis, SIE_COMPLEX* z,
                                        const int64_t* ld, const int32_t* threads) {
    port_block(sie::PortOperatorKind::RwgK, mesh, rule, ports, k, rwg, wav, test_count, test, basis_count, basis, z, ld,
               threads);
}

// Again RWG functions in the rows and port functions in the columns, with the kind RwgN.
SIE_EXPORT void SIE_BLOCK_ZMN_N_RWG_WAV(const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                                        const int32_t* /*region*/, const double* k, const RWG_RECORD* rwg,
                                        const int32_t* test_count, const int32_t* test, const WAV_RECORD* wav,
                                        const int32_t* basis_count, const int32_t* basis, SIE_COMPLEX* z,
                                        const int64_t* ld, const int32_t* threads) {
    port_block(sie::PortOperatorKind::RwgN, mesh, rule, ports, k, rwg, wav, test_count, test, basis_count, basis, z, ld,
               threads);
}

// The roles are exchanged: `test` picks port functions and `basis` RWG functions, so the signature
// names wav before rwg. The call still passes rwg first, as port_block expects, and the kind WavN
// carries the exchange.
SIE_EXPORT void SIE_BLOCK_ZMN_WAV_N_RWG(const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                                        const int32_t* /*region*/, const double* k, const WAV_RECORD* wav,
                                        const int32_t* test_count, const int32_t* test, const RWG_RECORD* rwg,
                                        const int32_t* basis_count, const int32_t* basis, SIE_COMPLEX* z,
                                        const int64_t* ld, const int32_t* threads) {
    port_block(sie::PortOperatorKind::WavN, mesh, rule, ports, k, rwg, wav, test_count, test, basis_count, basis, z, ld,
               threads);
}

// Both lists pick from the same port records, and no RWG records are involved, so the call goes
// straight to its own fill routine instead of through port_block.
SIE_EXPORT void SIE_BLOCK_ZMN_WAV_L_WAV(const MESH_DATA* mesh, const QUAD_RULE* rule, const WAVE_PORT_SET* ports,
                                        const int32_t* /*region*/, const double* k, const WAV_RECORD* wav,
                                        const int32_t* test_count, const int32_t* test, const int32_t* basis_count,
                                        const int32_t* basis, SIE_COMPLEX* z, const int64_t* ld,
                                        const int32_t* threads) {
    sie::fill_wav_l_wav_block(*mesh, *rule, *ports, *k, wav, *test_count, test, *basis_count, basis, z, *ld,
                              *threads);
}

// The impedance is not used for the electric field. A null pointer goes to the fill routine in its
// place, and that is the only difference from the call for the magnetic field below. The result is
// a vector with one entry per index in `test`, so there is no `ld`.
SIE_EXPORT void SIE_BLOCK_VM_RWG_E_PLANEWAVE(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* k,
                                             const double* /*eta*/, const RWG_RECORD* rwg, const int32_t* test_count,
                                             const int32_t* test, const double* pol, const double* k_dir,
                                             SIE_COMPLEX* vm, const int32_t* threads) {
    sie::fill_plane_wave_block(sie::PlaneWaveTesting::Function, *mesh, *rule, *k, nullptr, rwg, *test_count, test, pol,
                               k_dir, vm, *threads);
}

// `eta` is handed on as a pointer, while the wavenumber beside it is read here: the fill routine
// is shared with the electric field entry, which passes null in this position.
SIE_EXPORT void SIE_BLOCK_VM_RWG_H_PLANEWAVE(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* k,
                                             const double* eta, const RWG_RECORD* rwg, const int32_t* test_count,
                                             const int32_t* test, const double* pol, const double* k_dir,
                                             SIE_COMPLEX* vm, const int32_t* threads) {
    sie::fill_plane_wave_block(sie::PlaneWaveTesting::Function, *mesh, *rule, *k, eta, rwg, *test_count, test, pol,
                               k_dir, vm, *threads);
}

// The same magnetic field excitation as above with the testing kind NormalCross instead of
// Function, to go with rows tested by the rotated functions. Keep the two in step when the
// argument list changes.
SIE_EXPORT void SIE_BLOCK_VM_NXRWG_H_PLANEWAVE(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* k,
                                               const double* eta, const RWG_RECORD* rwg, const int32_t* test_count,
                                               const int32_t* test, const double* pol, const double* k_dir,
                                               SIE_COMPLEX* vm, const int32_t* threads) {
    sie::fill_plane_wave_block(sie::PlaneWaveTesting::NormalCross, *mesh, *rule, *k, eta, rwg, *test_count, test, pol,
                               k_dir, vm, *threads);
}
