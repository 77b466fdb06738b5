// Closed solids and flat plates meshed for scattering: a box, a circular
// cylinder with flat ends and a rectangular plate, each centred on the
// origin. The solids are watertight (every edge on two triangles) with
// their normals facing outwards; region tags are 1.
#pragma once

#include "host/mesh.h"

namespace sie::host {

// Box [-lx/2, lx/2] x [-ly/2, ly/2] x [-lz/2, lz/2] with nx, ny, nz cells
// along its edges, each cell cut into two triangles.
PlainMesh box(double lx, double ly, double lz, int nx, int ny, int nz);

// Cylinder of the given radius about the z-axis, z from -height/2 to
// height/2: `around` nodes on each ring of the side, `along` cells up the
// side and `rings` rings of nodes on each end (the centre, then rings of
// around * r / rings nodes, at least 3, joined strip by strip).
PlainMesh cylinder(double radius, double height, int around, int along, int rings);

// Plate [-lx/2, lx/2] x [-ly/2, ly/2] in the plane z = 0, nx by ny cells;
// normals +z.
PlainMesh centred_plate(double lx, double ly, int nx, int ny);

// Cells along a length for a target edge length: ceil(length / edge), at
// least `minimum`.
int cells_for(double length, double edge, int minimum = 1);

}  // namespace sie::host
