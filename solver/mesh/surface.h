// A triangulated surface as the solver receives it, with the place in the
// source file of every triangle, so that a fault can be reported at its
// line; the checks a scatterer must pass before it is meshed into the
// host's records; and the sphere fitted to it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "solver/mesh/vec3.h"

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

// The checks of a surface, each on its own so that a tool can pick those
// its formulation needs (an EFIE tolerates open surfaces; PMCHWT needs
// closed bodies that do not touch face to face). Each throws MeshError at
// the line of the first offending triangle.

// No degenerate or repeated triangle, and region tags 1 (the normal faces
// region 1, the outside) or 2 (it faces region 2, the inside).
void check_triangles(const SurfaceMesh& s);

// Every edge on at most two triangles (exactly two when `closed`), which
// traverse it in opposite directions once each triangle is read with the
// orientation its tag gives (tag 2: node order reversed).
void check_edges(const SurfaceMesh& s, bool closed);

// At least one edge shared by two triangles: without one there is no RWG
// function, so nothing to carry a current (a lone triangle, or triangles
// that touch only at corners).
void check_interior_edge(const SurfaceMesh& s);

// No pinched node: the triangles around every node form one fan (two
// bodies touching at a point, or a surface touching itself there, are
// refused).
void check_pinched_nodes(const SurfaceMesh& s);

// The bodies of the surface: triangles connected through shared edges.
// Returns the body of every triangle (0, 1, ...) and sets `count`.
std::vector<int> bodies(const host::PlainMesh& m, int& count);

// For each closed body on its own: the normals, read through their tags,
// enclose a positive volume, V = sum_t p1 . (p2 x p3) / 6 > 0 (the normals
// face outside).
void check_orientation_per_body(const SurfaceMesh& s);

// Pairs of triangles at the same place with different nodes (bodies that
// touch face to face, meshed without fusing): the corners coincide within
// kCoincidenceTolerance times the mean edge length.
inline constexpr double kCoincidenceTolerance = 1e-6;
struct CoincidentFaces {
    int first, second;  // triangle indices, first < second
};
std::vector<CoincidentFaces> coincident_faces(const SurfaceMesh& s);

// Refuses coincident faces, naming the two triangles (harmless for a
// perfect conductor, wrong for dielectric bodies, whose interface would be
// counted twice).
void check_no_coincident_faces(const SurfaceMesh& s);

// Checks that the surface bounds bodies: check_triangles, check_edges
// (closed), check_pinched_nodes and check_orientation_per_body.
void check_closed_surface(const SurfaceMesh& s);

// The sphere fitted to the nodes the triangles use (unused nodes, such as
// the centre point Gmsh writes for a sphere, are left out): centre and
// radius of the least-squares sphere, and the largest relative departure
// of a node from it, max | |p - c| - r | / r.
struct SphereFit {
    Vec3 centre{0.0, 0.0, 0.0};
    double radius = 0.0, spread = 0.0;
};
SphereFit sphere_fit(const host::PlainMesh& m);

// The fitted sphere when the surface is one: every node within
// `tolerance` of it (relative to the radius), and the surface enclosing at
// least kSphereFilling of the ball's volume, seen from the centre
// (V = |sum_t (p1 - c) . ((p2 - c) x (p3 - c))| / 6), since the corners of
// any tetrahedron or box lie on a sphere too (an icosahedron fills 0.61 of
// its ball, its first subdivision 0.87, a box 0.37, a hemisphere 0.5).
// None otherwise.
inline constexpr double kSphereTolerance = 0.01;
inline constexpr double kSphereFilling = 0.8;
std::optional<SphereFit> fit_sphere(const host::PlainMesh& m, double tolerance = kSphereTolerance);

// Mean length of the mesh edges.
double mean_edge_length(const host::PlainMesh& m);

}  // namespace sie::solver
