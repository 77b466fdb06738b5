// Plain triangle meshes and a few generators.
#pragma once

#include <array>
#include <vector>

namespace sie::host {

// Node coordinates, triangles as triples of 0-based node indices (the
// normal follows the right-hand rule of the node order), one region tag per
// triangle.
struct PlainMesh {
    std::vector<std::array<double, 3>> nodes;
    std::vector<std::array<int, 3>> triangles;
    std::vector<int> region;
};

// Two triangles sharing the edge from (0,0,0) to (edge,0,0): the first with
// apex (edge/2, height, 0), the second with its apex turned about the edge
// by `fold_angle` radians out of the plane (0 = flat, the apex at
// (edge/2, -height, 0)). Both normals are +z when flat.
PlainMesh two_triangles(double fold_angle = 0.0, double edge = 1.0, double height = 0.8);

// Rectangular plate [0, lx] x [0, ly] in the plane z = 0, nx by ny cells,
// each cut into two triangles; normals +z.
PlainMesh plate_grid(double lx, double ly, int nx, int ny);

// Icosphere of the given radius: the icosahedron with each face divided
// into 4^level triangles, nodes projected onto the sphere, normals outward.
// 20 * 4^level triangles and 30 * 4^level edges.
PlainMesh icosphere(double radius, int level);

}  // namespace sie::host
