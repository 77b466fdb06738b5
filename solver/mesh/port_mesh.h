// Waveguide devices read from Gmsh: the physical groups name the walls and
// the ports (port1, port2, ...); each port's frame, kind and dimensions are
// fitted from its aperture's nodes.
#pragma once

#include <string>

#include "host/waveguides.h"

namespace sie::solver {

// Reads the .msh file (ASCII 2.2 or 4.1) and returns the device with the
// triangles of port1, port2, ... first, each port one contiguous range.
// A port group is named port<N> exactly, N from 1 with no gaps; a name that
// looks like a port but is not one exactly ("Port2", "port 2", "port0",
// "port01") is refused rather than taken for a wall. Every other physical
// group is wall. A port's aperture must be one flat sheet (no folds or
// overlaps), inside its fitted shape, and a rectangle, a disc or an
// annulus:
//   rectangle: its rim on the four sides of its bounding rectangle in the
//     aperture plane (axis_x along the longer side);
//   disc: one rim at one distance from the centroid (within 2 per cent),
//     radius from the aperture's area, sqrt(A / pi);
//   annulus: two such rims about the centroid.
// The unit normal points to the side of the aperture's plane where the walls
// that meet its rim lie (into the device); an aperture whose walls lie on
// both sides, or which no wall meets, is refused. axis_x is signed so that axis_y = normal x axis_x has
// its largest component positive (so the two ends of a straight guide get
// mirrored frames, as the built-in devices have). Faults throw MeshError
// with one line naming the file and the group.
host::GuideMesh read_port_mesh(const std::string& path);

}  // namespace sie::solver
