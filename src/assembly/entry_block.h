// Blocks of the RWG-port operators and the plane-wave excitation. The N
// operators (shared triangles only) and the excitation are filled entry by
// entry with the per-entry routines, spread over threads, bit for bit the
// per-entry values; the L and K operators go by port_block.h. The work is
// cut by columns (port functions), one worker taking all rows of a column.
#pragma once

#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

enum class PortOperatorKind { RwgL, RwgK, RwgN, WavN };

struct PortBlockRequest {
    const MESH_DATA& mesh;
    const QUAD_RULE& rule;
    const WAVE_PORT_SET& ports;
    double k;
    const RWG_RECORD* rwg;
    const WAV_RECORD* wav;
    std::int32_t test_count;
    const std::int32_t* test;  // positions from 1: in rwg (in wav for WavN)
    std::int32_t basis_count;
    const std::int32_t* basis;  // positions from 1: in wav (in rwg for WavN)
    SIE_COMPLEX* z;
    std::int64_t ld;
    std::int32_t threads;
};

void fill_port_block(PortOperatorKind kind, const PortBlockRequest& request);

// How the plane wave is tested: with f_m (plane_wave_entry) or as
// <f_m, n x pol> (plane_wave_normal_cross_entry).
enum class PlaneWaveTesting { Function, NormalCross };

// vm[i] = V(rwg[test[i] - 1]) of plane_wave_entry or
// plane_wave_normal_cross_entry, divided by eta when eta is given (the
// magnetic-field excitation).
void fill_plane_wave_block(PlaneWaveTesting testing, const MESH_DATA& mesh, const QUAD_RULE& rule, double k, const double* eta,
                           const RWG_RECORD* rwg, std::int32_t test_count, const std::int32_t* test,
                           const double pol[3], const double k_dir[3], SIE_COMPLEX* vm, std::int32_t threads);

}  // namespace sie
