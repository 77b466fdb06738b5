// Closed surface meshes of waveguide devices: the conducting walls of a
// guide section, short or iris, with each port aperture meshed as one
// contiguous range of triangles and its port frame.
//
// Rectangular devices are unions of boxes on one tensor grid of planes, so
// the faces of neighbouring walls share their nodes; circular and coaxial
// sections join disc or annulus apertures (host/ports.h) to cylinder walls
// with the same nodes on the rims. Every triangle's normal (right-hand rule
// of its node order) points out of the guide's interior; the port frames'
// unit normals point into it, the direction of the incident wave.
//
// Port 1 lies in the plane z = 0, port 2 (where there is one) in the plane
// z = length of the device; the guide axis is z. The frame of port 2 is the
// mirror of port 1's (axis_x reversed), so that the dominant mode's pattern
// is the same global field at both ends of a straight section.
#pragma once

#include <cstdint>
#include <vector>

#include "host/mesh.h"
#include "host/ports.h"

namespace sie::host {

// One port opening of a device mesh.
struct GuideAperture {
    std::int32_t kind = SIE_PORT_RECTANGULAR;  // port_kind
    PortFrame frame{};
    double dim_a = 0.0;  // rectangular a (along axis_x); circular R; coaxial inner radius
    double dim_b = 0.0;  // rectangular b (along axis_y); coaxial outer radius
    TriangleRange triangles;
};

struct GuideMesh {
    PlainMesh mesh;
    std::vector<GuideAperture> apertures;  // port 1, port 2, ...
    double length = 0.0;                   // extent along z
};

// Breakpoints lo = p_0 < p_1 < ... < p_k = hi, each interval cut into equal
// cells no longer than `cell`: the sorted grid lines.
std::vector<double> graded_lines(const std::vector<double>& breakpoints, double cell);

// Straight rectangular guide [0, a] x [0, b] x [0, length], ports at both
// ends; with `port_grading` G > 1 the cells along the guide shrink towards
// both port planes by the edge-grading law below (a G = 1 grid is uniform).
GuideMesh rectangular_section(double a, double b, double length, double cell, double port_grading = 1.0);
// The same guide closed by a conducting wall at z = length; one port.
GuideMesh rectangular_short(double a, double b, double length, double cell);
// Edge grading of the tensor grids of the iris and the step. Near a sharp
// or re-entrant edge the surface current and charge are singular (the
// edge condition, Meixner 1972), so the grid lines crowd towards the edge
// lines, as graded meshes do in the boundary-element literature: at the
// distance d from the nearest edge line of an interval the cell size is
//   h(d) = min(h, h / G^3 + d ln G),
// and the lines equidistribute the integral of 1 / h(d). Each cell is then
// G times its neighbour nearer the edge (a geometric progression) from the
// edge cell (h / G^3)(G - 1) / ln G up to the cell h of the rest of the
// device, reached three cells or so from the edge. G = 1 (the device
// builders' kUniformGrading) is the uniform grid of cell h with its cells
// halved within one cell of the edges, the mesh of earlier releases;
// edge_graded_lines itself is uniform at G = 1.
inline constexpr double kUniformGrading = 1.0;
// The cell next to an edge line for grading G and the cell h (h at G = 1).
double edge_cell(double cell, double grading);
// Grid lines of [lo, hi] with the size law above, the edge lines at the
// ends flagged by `edge_lo`, `edge_hi`; at least one cell.
std::vector<double> edge_graded_lines(double lo, double hi, double cell, double grading, bool edge_lo, bool edge_hi);

// Symmetric inductive iris: a wall of the given thickness across the guide
// with a centred full-height window |x - a/2| <= window/2; its faces at
// z = length and z = length + thickness, the ports `length` away from them.
// The grid is graded (ratio `grading`, law above) towards the iris's four
// edges, where the surface currents are singular.
GuideMesh rectangular_iris(double a, double b, double window, double thickness, double length, double cell,
                           double grading = kUniformGrading);
// Symmetric H-plane step from width a (z < length1) to a centred narrower
// width a2 (z > length1), total length length1 + length2; graded towards
// the step's two re-entrant edges as the iris.
GuideMesh h_plane_step(double a, double a2, double b, double length1, double length2, double cell,
                       double grading = kUniformGrading);
// Straight circular guide of the given radius: disc apertures with
// `rings` = ceil(radius / cell) rings, the cylinder wall with the rim's
// 6 rings nodes per circle. The rim polygon has the circle's area (its
// nodes lie slightly outside the radius), so that the meshed guide keeps
// the cut-offs of the round one to second order.
GuideMesh circular_section(double radius, double length, double cell);
// Straight coaxial line: annulus apertures and the inner and outer
// cylinders with the same (even) number of sectors.
GuideMesh coaxial_section(double inner_radius, double outer_radius, double length, double cell);

// Merges nodes closer than `tolerance` (the apertures and walls of the
// cylindrical sections are meshed apart) and drops the unused ones.
void weld_nodes(PlainMesh& mesh, double tolerance);

}  // namespace sie::host
