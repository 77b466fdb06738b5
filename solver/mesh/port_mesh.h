// Waveguide devices read from Gmsh: the physical groups name the walls and
// the ports (port1, port2, ...); each port's frame, kind and dimensions are
// fitted from its aperture's nodes.
#pragma once

#include <string>

#include "host/waveguides.h"

namespace sie::solver {

// Reads the .msh file (ASCII 2.2 or 4.1) and returns the device with the
// triangles of port1, port2, ... first, each port one contiguous range.
// Every other physical group is wall. A port's aperture must be flat and a
// rectangle, a disc or an annulus:
//   rectangle: its rim on the four sides of its bounding rectangle in the
//     aperture plane (axis_x along the longer side);
//   disc: one rim at one distance from the centroid (within 2 per cent),
//     radius from the aperture's area, sqrt(A / pi);
//   annulus: two such rims about the centroid.
// The unit normal points to the side where the rest of the mesh lies (into
// the device), and axis_x is signed so that axis_y = normal x axis_x has
// its largest component positive (so the two ends of a straight guide get
// mirrored frames, as the built-in devices have). Faults throw MeshError
// with one line naming the file and the group.
host::GuideMesh read_port_mesh(const std::string& path);

}  // namespace sie::solver
