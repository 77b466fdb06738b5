// Reader of Gmsh mesh files (ASCII MSH 2.2 and 4.1) holding a triangulated
// surface.
//
// Three-node triangles are kept; points and line elements (the corners and
// curves a surface mesh carries along) are skipped; any other element kind
// is refused. A triangle's region tag is the first physical group of the
// element (2.2: the element's first tag; 4.1: the first physical tag of its
// surface entity); triangles outside every physical group get region 1.
// Sections the solver does not need ($PhysicalNames, $Periodic, data
// sections, comments) are skipped.
#pragma once

#include <string>

#include "solver/mesh/surface.h"

namespace sie::solver {

// Reads the file; a fault throws MeshError with one line naming the file,
// the line and what was expected there.
SurfaceMesh read_gmsh(const std::string& path);

}  // namespace sie::solver
