// Blocks of the matrix and of the excitation for the Python package, from
// the host kit's records, by the library's block routines
// (siekernels/siekernels_block.h). Every block is written column-major with
// leading dimension test.size():
//   z[i + j * test.size()] = entry(test[i], basis[j]),
// test and basis being 0-based positions in the host kit's tables of RWG
// functions (MeshRecords::rwg()) and port functions (PortFunctions).
// The calls take no Python object and may run with the interpreter's lock
// released.
#pragma once

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

#include "host/ports.h"
#include "host/records.h"
#include "siekernels/siekernels.h"

namespace sie::python {

using cplx = std::complex<double>;

enum class Operator { l, k, n };

// The port functions of a port set: every mode of every port, port by port.
using PortFunctions = std::vector<WAV_RECORD>;
PortFunctions port_functions(const host::PortRecords& ports);

// What every RWG-RWG and RWG-port entry takes besides the two functions.
struct EntrySettings {
    double near_distance = 0.0;
    std::int32_t region = 1;
    double k = 1.0;
    int threads = 0;  // 0: all cores; more than the cores count as all cores
};

// Z_mn of COMPUTE_ZMN_RWG_L_RWG, _K_ or N_RWG_RWG for RWG functions test x basis.
void fill_rwg_block(const host::MeshRecords& mesh, const QUAD_RULE& rule, Operator op, const EntrySettings& s,
                    std::span<const std::int32_t> test, std::span<const std::int32_t> basis, cplx* z);

// RWG testing functions against port basis functions (COMPUTE_ZMN_RWG_L_WAV,
// _K_WAV, N_RWG_WAV); near_distance is not used.
void fill_rwg_port_block(const host::MeshRecords& mesh, const QUAD_RULE& rule, const host::PortRecords& ports,
                         const PortFunctions& functions, Operator op, const EntrySettings& s,
                         std::span<const std::int32_t> test, std::span<const std::int32_t> basis, cplx* z);

// Port testing functions against RWG basis functions (COMPUTE_ZMN_WAV_N_RWG).
void fill_port_rwg_n_block(const host::MeshRecords& mesh, const QUAD_RULE& rule, const host::PortRecords& ports,
                           const PortFunctions& functions, const EntrySettings& s,
                           std::span<const std::int32_t> test, std::span<const std::int32_t> basis, cplx* z);

// Plane-wave entries V_m (COMPUTE_VM_RWG_E_PLANEWAVE or _H_PLANEWAVE) of
// the RWG functions `test`, into v[0 .. test.size() - 1].
void fill_plane_wave(const host::MeshRecords& mesh, const QUAD_RULE& rule, bool magnetic, double k, double eta,
                     const double* polarization, const double* direction, std::span<const std::int32_t> test,
                     int threads, cplx* v);

}  // namespace sie::python
