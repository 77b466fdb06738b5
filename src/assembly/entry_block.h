// Blocks whose entries are filled one by one with the per-entry routines,
// spread over threads: the RWG-port operators and the plane-wave
// excitation. Each entry is bit for bit the per-entry call's.
//
// A port function is costly to evaluate (a circular mode runs the Bessel
// recurrence at every point), and each per-entry RWG-port call evaluates it
// once per port triangle and point for both triangles of the RWG function;
// here the work is cut by columns (port functions), so that one worker
// takes all rows of a column.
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

// vm[i] = V(rwg[test[i] - 1]) of plane_wave_entry, divided by eta when
// eta is given (the magnetic-field excitation).
void fill_plane_wave_block(const MESH_DATA& mesh, const QUAD_RULE& rule, double k, const double* eta,
                           const RWG_RECORD* rwg, std::int32_t test_count, const std::int32_t* test,
                           const double pol[3], const double k_dir[3], SIE_COMPLEX* vm, std::int32_t threads);

}  // namespace sie
