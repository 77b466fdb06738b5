// Built-in antennas fed by a WR-90 wave port: the open-ended guide (with an
// optional flange) and the pyramidal horn. The conducting walls are open
// thin sheets; the port aperture closes the feeding guide at z = 0 and is
// the first contiguous range of triangles (as read_port_mesh returns a
// Gmsh device). The guide axis and the boresight are +z, the broad side a
// along x, so the dominant TE10 mode has its electric field along y: the
// E-plane is yz (phi = 90 deg), the H-plane xz (phi = 0).
#pragma once

#include <vector>

#include "host/waveguides.h"

namespace sie::solver {

// WR-90 (Pozar 2012, appendix I): a = 22.86 mm, b = 10.16 mm.
inline constexpr double kWr90A = 0.02286;
inline constexpr double kWr90B = 0.01016;

struct OpenGuideGeometry {
    double a = kWr90A, b = kWr90B;
    double length = 0.03;                 // from the port to the open end (m)
    double flange_w = 0.0, flange_h = 0.0; // flange outer size at the open end (0: none)
    double cell = 0.0;                    // mesh cell (m)
    int port_cells = 8;                   // at least this many cells across a, half as many across b
};

struct HornGeometry {
    double a = kWr90A, b = kWr90B;
    double aperture_a = 0.085, aperture_b = 0.065;  // mouth A (H-plane, x) and B (E-plane, y)
    double length = 0.09;       // axial length of the flare (throat to mouth)
    double feed_length = 0.02;  // guide from the port to the throat
    double cell = 0.0;
    int port_cells = 8;         // at least this many cells across a, half as many across b
};

// A quarter-wave-type monopole: a coaxial feed (TEM port, the annulus
// inner_radius..outer_radius at z = 0, normal +z) in a circular ground
// disc of radius `ground`, its inner conductor continued above the disc
// as a closed cylinder of height `height`. The defaults are a 50-ohm line
// (b / a = 2.3) and a monopole resonant near 2.5 GHz on a ground of about
// one wavelength's diameter.
struct MonopoleGeometry {
    double inner_radius = 0.001, outer_radius = 0.0023;
    double height = 0.028;
    double ground = 0.06;
    double cell = 0.0;
    int sectors = 12;  // around the conductors (the ground's rings double it outwards)
};

// The meshes. Each wall is meshed on rows across the axis: a row has the
// fewest equal cells no longer than `cell` (at least `min_across` across
// the guide's a and b), and neighbouring rows of different counts are
// joined by a strip of triangles, so every wall is conforming and the
// corners share their nodes. Throws std::invalid_argument on a
// non-positive or inconsistent size (flange smaller than the guide, mouth
// smaller than the throat).
host::GuideMesh open_guide_mesh(const OpenGuideGeometry& g);
host::GuideMesh horn_mesh(const HornGeometry& g);
host::GuideMesh monopole_mesh(const MonopoleGeometry& g);

// Distances (m) from the horn's virtual apices to its mouth along the axis,
// in the H-plane (R_h = L A / (A - a)) and the E-plane (R_e = L B / (B - b));
// infinite for a plane that does not flare.
double horn_apex_h(const HornGeometry& g);
double horn_apex_e(const HornGeometry& g);

}  // namespace sie::solver
