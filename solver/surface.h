// A triangulated surface as the solver receives it, with the place in the
// source file of every triangle, so that a fault can be reported at its
// line; and the checks a closed scatterer must pass before it is meshed
// into the host's records.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "host/mesh.h"

namespace sie::solver {

// A fault in a mesh file or in the surface it describes. The message is
// one line: "<file>:<line>: <what was found>; expected <what>".
class MeshError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SurfaceMesh {
    host::PlainMesh mesh;           // nodes, triangles (0-based node indices), region tags
    std::string source;             // file name, or a description of a generated mesh
    std::vector<long> node_tag;     // the file's number of each node
    std::vector<int> line;          // line of each triangle in the file (0 when generated)
};

// The surface of a generated mesh (node tags 1.., no lines).
SurfaceMesh generated_surface(host::PlainMesh mesh, std::string description);

// Checks that the surface bounds a body: no degenerate or repeated
// triangle, every edge on exactly two triangles, region tags 1 (the normal
// faces region 1, the outside) or 2 (it faces region 2, the inside), and
// normals that, read through their tags, all face the outside (consistent
// across every edge and enclosing a positive volume). Throws MeshError at
// the line of the first offending triangle.
void check_closed_surface(const SurfaceMesh& s);

// Mean distance of the nodes from the origin, and the largest relative
// departure of a node from it.
struct SphereFit {
    double radius, spread;
};
SphereFit sphere_fit(const host::PlainMesh& m);

// Mean length of the mesh edges.
double mean_edge_length(const host::PlainMesh& m);

}  // namespace sie::solver
