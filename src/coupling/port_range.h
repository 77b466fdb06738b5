// The triangles of a wave port and the port function an operator entry
// integrates over them.
#pragma once

#include <cstdint>

#include "modes/port_basis.h"
#include "siekernels/siekernels.h"

namespace sie {

// A port's triangles are the contiguous run first_triangle..last_triangle
// (both inclusive) of the mesh's triangle table; empty when last < first.
// The bounds are kept as 64-bit numbers so that a loop up to the largest
// 32-bit index ends.
struct PortRange {
    std::int64_t first;
    std::int64_t last;

    bool empty() const { return last < first; }
    // Scanning the range for triangle number t finds it exactly once when
    // first <= t <= last, and never otherwise.
    bool contains(std::int32_t t) const { return first <= t && t <= last; }
};

inline PortRange port_range(const WAVE_PORT& port) { return {port.first_triangle, port.last_triangle}; }

// The port function a WAV_RECORD names, evaluated with its unit normal
// taken from the port record as it stands (never negated).
inline PortModeFunction wav_function(const WAVE_PORT& port, const WAV_RECORD& wav) {
    return port_mode_function(port, wav.mode_no, wav.mode_kind, wav.m, wav.n);
}

}  // namespace sie
