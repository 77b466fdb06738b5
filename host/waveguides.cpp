/*
 * Meshes the boundary of waveguide pieces as triangles, together with the apertures where ports
 * attach. The rectangular shapes choose grid lines and an inside test, and mesh_cell_body turns
 * the cells that pass into boundary faces. The circular and coaxial shapes mesh two apertures, add
 * cylinder walls with matching nodes and then weld the seams. On both paths the aperture triangles
 * are emitted as contiguous ranges with normals out of the guide, while the port frames are given
 * an axis pointing into it.
 */
#include "host/waveguides.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <stdexcept>
#include <string>
#include <tuple>

namespace sie::host {
namespace {

using std::numbers::pi;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Appends triangle (a, b, c), its node order reversed when its normal
// points against `outward`.
void add_oriented(PlainMesh& mesh, int a, int b, int c, const Vec3& outward) {
    const Vec3 n = cross(sub(mesh.nodes[b], mesh.nodes[a]), sub(mesh.nodes[c], mesh.nodes[a]));
    // Swapping two nodes reverses the normal without moving the triangle. One region tag is pushed
    // with each triangle so that the two arrays keep equal length.
    if (dot(n, outward) < 0.0) std::swap(b, c);
    mesh.triangles.push_back({a, b, c});
    mesh.region.push_back(1);
}

// A quadrilateral face p0 p1 p2 p3 (in order round it) as two triangles.
void add_quad(PlainMesh& mesh, const std::array<int, 4>& p, const Vec3& outward) {
    // The cut runs from p[0] to p[2], so the corner a caller lists first decides which diagonal is
    // used.
    add_oriented(mesh, p[0], p[1], p[2], outward);
    add_oriented(mesh, p[0], p[2], p[3], outward);
}

void reverse_range(PlainMesh& mesh, const TriangleRange& r) {
    // The range is inclusive at both ends; only the winding changes, so the triangle numbers stay
    // valid.
    for (int t = r.first; t <= r.last; ++t) std::swap(mesh.triangles[t][1], mesh.triangles[t][2]);
}

// A body made of the cells of a tensor grid for which `inside` holds at the
// cell centre. Its boundary faces, each cut into two triangles, form the
// mesh: first the faces in the plane z = z.front() (port 1), then, when
// `port_at_end`, those in z = z.back() (port 2), then all the others.
struct CellBody {
    // Grid lines in increasing order, one more than the number of cells along each axis.
    std::vector<double> x, y, z;
    // Asked only at cell centres, so the grid lines must run along every surface of the shape; a
    // cell that straddles one would be taken or dropped whole.
    std::function<bool(double, double, double)> inside;
    bool port_at_end = true;
};

GuideMesh mesh_cell_body(const CellBody& body) {
    const int nx = static_cast<int>(body.x.size()) - 1, ny = static_cast<int>(body.y.size()) - 1,
              nz = static_cast<int>(body.z.size()) - 1;
    // Cells beyond the grid count as outside, which is what turns the outer faces of the grid into
    // boundary. The range test must come first because the centre is computed from the line
    // arrays.
    auto is_in = [&](int i, int j, int k) {
        if (i < 0 || j < 0 || k < 0 || i >= nx || j >= ny || k >= nz) return false;
        return body.inside(0.5 * (body.x[i] + body.x[i + 1]), 0.5 * (body.y[j] + body.y[j + 1]),
                           0.5 * (body.z[k] + body.z[k + 1]));
    };
    GuideMesh g;
    g.length = body.z.back() - body.z.front();
    std::map<std::tuple<int, int, int>, int> node_id;
    // A node is created the first time a face asks for its grid point, so faces share nodes
    // exactly and grid points off the boundary leave no unused nodes.
    auto node = [&](int i, int j, int k) {
        auto [it, fresh] = node_id.try_emplace({i, j, k}, static_cast<int>(g.mesh.nodes.size()));
        if (fresh) g.mesh.nodes.push_back({body.x[i], body.y[j], body.z[k]});
        return it->second;
    };
    // A face normal to `axis` at grid plane index `plane`, over cell (i, j, k),
    // with outward direction `sign` along the axis.
    struct Face {
        int axis, i, j, k, plane, sign;
    };
    std::vector<Face> start, end, walls;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                if (!is_in(i, j, k)) continue;
                const std::array<int, 3> c = {i, j, k};
                for (int axis = 0; axis < 3; ++axis)
                    for (int sign : {-1, 1}) {
                        std::array<int, 3> nb = c;
                        nb[axis] += sign;
                        // A face between two inside cells is interior and is dropped.
                        if (is_in(nb[0], nb[1], nb[2])) continue;
                        const Face f{axis, i, j, k, c[axis] + (sign > 0 ? 1 : 0), sign};
                        // Only the first and last z planes can be ports. Faces normal to z
                        // elsewhere, such as the sides of an iris, go to the walls, as does the
                        // far end when it has no port.
                        if (axis == 2 && f.plane == 0)
                            start.push_back(f);
                        else if (axis == 2 && f.plane == nz && body.port_at_end)
                            end.push_back(f);
                        else
                            walls.push_back(f);
                    }
            }
    const double x_middle = 0.5 * (body.x.front() + body.x.back());
    const double z_middle = 0.5 * (body.z.front() + body.z.back());
    // Appends one group of faces and returns its triangle range with the x extent it covers. The
    // groups must be emitted one after the other, since a range is just the first and last
    // triangle number.
    auto emit = [&](const std::vector<Face>& faces) {
        const int first = static_cast<int>(g.mesh.triangles.size());
        double lo = 1e300, hi = -1e300;
        for (const Face& f : faces) {
            // The cell index along the face's axis is replaced by the plane index; corner() then
            // steps along the two remaining axes to reach the four corners.
            std::array<int, 3> lo_index = {f.i, f.j, f.k};
            lo_index[f.axis] = f.plane;
            const int u = (f.axis + 1) % 3, v = (f.axis + 2) % 3;
            auto corner = [&](int du, int dv) {
                std::array<int, 3> p = lo_index;
                p[u] += du;
                p[v] += dv;
                return node(p[0], p[1], p[2]);
            };
            Vec3 outward = {0.0, 0.0, 0.0};
            outward[f.axis] = f.sign;
            // Diagonals mirrored about the middle planes x = const and
            // z = const of the grid, so that a device symmetric under those
            // mirrors gets a mesh with the same symmetries.
            const bool right = (u == 0 || v == 0) && 0.5 * (body.x[f.i] + body.x[f.i + 1]) > x_middle;
            const bool far = (u == 2 || v == 2) && 0.5 * (body.z[f.k] + body.z[f.k + 1]) > z_middle;
            // Listing the corners from (1, 0) moves the cut to the other diagonal. A cell mirrored
            // in both x and z is flipped twice and so keeps the first diagonal, hence the
            // inequality.
            if (right != far)
                add_quad(g.mesh, {corner(1, 0), corner(1, 1), corner(0, 1), corner(0, 0)}, outward);
            else
                add_quad(g.mesh, {corner(0, 0), corner(1, 0), corner(1, 1), corner(0, 1)}, outward);
            // The x extent gives the port width from the faces really present: behind a step the
            // aperture is narrower than the grid.
            lo = std::min(lo, body.x[f.i]);
            hi = std::max(hi, body.x[f.i + 1]);
        }
        return std::make_tuple(TriangleRange{first, static_cast<int>(g.mesh.triangles.size()) - 1}, lo, hi);
    };
    const double b = body.y.back() - body.y.front(), z0 = body.z.front(), z1 = body.z.back();
    auto [range1, lo1, hi1] = emit(start);
    GuideAperture p1;
    // The origin is the corner of lowest x and the axis is +z, into the guide.
    p1.frame = make_port_frame({lo1, body.y.front(), z0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
    p1.dim_a = hi1 - lo1;
    p1.dim_b = b;
    p1.triangles = range1;
    g.apertures.push_back(p1);
    if (body.port_at_end) {
        auto [range2, lo2, hi2] = emit(end);
        GuideAperture p2;
        // Seen from the far end the axis is -z. The x direction is reversed with it, so z cross x
        // still gives +y, and the origin moves to the high x corner so that the width runs back
        // across the aperture.
        p2.frame = make_port_frame({hi2, body.y.front(), z1}, {0.0, 0.0, -1.0}, {-1.0, 0.0, 0.0});
        p2.dim_a = hi2 - lo2;
        p2.dim_b = b;
        p2.triangles = range2;
        g.apertures.push_back(p2);
    }
    // Walls come last and need no range; the returned tuple is ignored.
    emit(walls);
    return g;
}

void require_positive(double value, const char* what) {
    // The negated comparison rejects NaN together with zero and negative values; infinity needs
    // its own test.
    if (!(value > 0.0) || !std::isfinite(value)) throw std::invalid_argument(std::string(what) + " must be positive");
}

// Cylinder wall of radius r along z over the grid lines zs, `sectors` nodes
// per circle at the angles 2 pi j / sectors; `outward_sign` +1 faces away
// from the axis, -1 towards it.
void add_cylinder(PlainMesh& mesh, double r, const std::vector<double>& zs, int sectors, double outward_sign) {
    // The wall gets nodes of its own, even where it meets an aperture or another surface;
    // weld_nodes joins them later.
    const int base = static_cast<int>(mesh.nodes.size());
    for (double z : zs)
        for (int j = 0; j < sectors; ++j) {
            const double t = 2.0 * pi * j / sectors;
            mesh.nodes.push_back({r * std::cos(t), r * std::sin(t), z});
        }
    // The modulo closes the circle: with 6 sectors, j = 6 is node 0 of the same ring.
    auto at = [&](int k, int j) { return base + k * sectors + (j % sectors); };
    for (int k = 0; k + 1 < static_cast<int>(zs.size()); ++k)
        for (int j = 0; j < sectors; ++j) {
            // The angle at the middle of the facet gives its exact normal direction, so the sign
            // test in add_oriented is clear.
            const double t = 2.0 * pi * (j + 0.5) / sectors;
            const Vec3 outward = {outward_sign * std::cos(t), outward_sign * std::sin(t), 0.0};
            add_quad(mesh, {at(k, j), at(k, j + 1), at(k + 1, j + 1), at(k + 1, j)}, outward);
        }
}

// Radius of the regular polygon of `sides` sides with the area of the
// circle of radius r: r sqrt(2 pi / (sides sin(2 pi / sides))). Meshing the
// rim there keeps the guide's cross-section, and so its cut-offs, to second
// order in the side length instead of first.
double equal_area_radius(double r, int sides) {
    // For 6 sides the factor is about 1.0996, which puts the corners outside the true circle and
    // the middles of the sides inside it. It tends to 1 as the sides increase.
    return r * std::sqrt(2.0 * pi / (sides * std::sin(2.0 * pi / sides)));
}

PortFrame start_frame(double z) { return make_port_frame({0.0, 0.0, z}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}); }
// Both directions are reversed relative to start_frame, so z cross x is +y at either end.
PortFrame end_frame(double z) { return make_port_frame({0.0, 0.0, z}, {0.0, 0.0, -1.0}, {-1.0, 0.0, 0.0}); }

}  // namespace

// Splits each interval into equal cells no larger than `cell`, apart from a rounding allowance.
// The interval 0 to 1 with cell 0.3 gives ceil(3.33) = 4 cells of 0.25.
std::vector<double> graded_lines(const std::vector<double>& breakpoints, double cell) {
    require_positive(cell, "cell size");
    if (breakpoints.size() < 2) throw std::invalid_argument("grid lines need two breakpoints");
    std::vector<double> lines = {breakpoints.front()};
    for (std::size_t i = 1; i < breakpoints.size(); ++i) {
        const double lo = breakpoints[i - 1], hi = breakpoints[i];
        if (!(hi > lo)) throw std::invalid_argument("grid breakpoints must increase");
        const int cells = std::max(1, static_cast<int>(std::ceil((hi - lo) / cell - 1e-9)));
        for (int c = 1; c < cells; ++c) lines.push_back(lo + (hi - lo) * c / cells);
        // The breakpoint itself is stored rather than a computed value, so lines built for
        // neighbouring intervals agree exactly.
        lines.push_back(hi);
    }
    return lines;
}

// h(d) = min(h, h0 + d ln G) with h0 = h / G^3.
double edge_size(double cell, double grading) { return cell / (grading * grading * grading); }

// Width of the first cell at a graded edge, from setting the integral of 1 / h(d) equal to 1. With
// cell 1 and grading 2, h0 is 0.125 and the result is 0.125 / ln 2, about 0.18. Grading 1 returns
// early because the formula would be 0 / 0.
double edge_cell(double cell, double grading) {
    if (grading == 1.0) return cell;
    return edge_size(cell, grading) * (grading - 1.0) / std::log(grading);
}

std::vector<double> edge_graded_lines(double lo, double hi, double cell, double grading, bool edge_lo, bool edge_hi) {
    require_positive(cell, "cell size");
    if (!(grading >= 1.0) || !std::isfinite(grading)) throw std::invalid_argument("the grading must be at least 1");
    if (!(hi > lo)) throw std::invalid_argument("grid breakpoints must increase");
    // Without grading, or without a graded end, the equal division of graded_lines applies.
    if (grading == 1.0 || (!edge_lo && !edge_hi)) return graded_lines({lo, hi}, cell);
    // The slope ln G makes each cell G times the one before it, so the size climbs from h / G^3 to
    // the full h in three cells.
    const double h_edge = edge_size(cell, grading), rate = std::log(grading);
    // The nearer of the flagged ends sets the size, which is capped at `cell`. At least one end is
    // flagged here, so the large starting distance is always replaced.
    auto size = [&](double x) {
        double d = 1e300;
        if (edge_lo) d = std::min(d, x - lo);
        if (edge_hi) d = std::min(d, hi - x);
        return std::min(cell, h_edge + rate * std::max(d, 0.0));
    };
    // Phi(x) = int_lo^x dx / h, by the midpoint rule on a fine grid of the
    // interval (a thousandth of the smallest cell at most), then inverted
    // piecewise linearly at Phi = Phi(hi) c / cells.
    const int samples = std::max(1000, static_cast<int>(std::ceil(64.0 * (hi - lo) / h_edge)));
    std::vector<double> phi(samples + 1, 0.0);
    const double dx = (hi - lo) / samples;
    // The integral of 1 / h counts cells: it grows by one over a stretch as long as the local cell
    // size.
    for (int i = 0; i < samples; ++i) phi[i + 1] = phi[i] + dx / size(lo + (i + 0.5) * dx);
    // Rounding up shrinks all cells in proportion: a total of 7.3 gives 8 cells that each take
    // 0.9125 of it.
    const int cells = std::max(1, static_cast<int>(std::ceil(phi.back() - 1e-9)));
    std::vector<double> lines = {lo};
    // The targets rise with c, so the search carries on from the last sample instead of starting
    // again. They stay below phi.back(), which keeps i + 1 within the array.
    int i = 0;
    for (int c = 1; c < cells; ++c) {
        const double target = phi.back() * c / cells;
        while (phi[i + 1] < target) ++i;
        // phi rises strictly because h is positive and finite, so the divisor is not zero.
        lines.push_back(lo + dx * (i + (target - phi[i]) / (phi[i + 1] - phi[i])));
    }
    lines.push_back(hi);
    return lines;
}

// Grid lines over consecutive intervals cuts[i]..cuts[i+1], graded towards
// the cuts flagged in `edge` (one flag per cut).
std::vector<double> edge_zoned_lines(const std::vector<double>& cuts, const std::vector<bool>& edge, double cell,
                                     double grading) {
    std::vector<double> all;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        const std::vector<double> part = edge_graded_lines(cuts[i], cuts[i + 1], cell, grading, edge[i], edge[i + 1]);
        // Each part begins with the cut that ended the one before, so its first line is skipped
        // except in the first part. A repeated line would make cells of zero width.
        all.insert(all.end(), part.begin() + (all.empty() ? 0 : 1), part.end());
    }
    return all;
}

// Grid lines over consecutive intervals cuts[i]..cuts[i+1], each with its
// own cell size sizes[i].
std::vector<double> zoned_lines(const std::vector<double>& cuts, const std::vector<double>& sizes) {
    std::vector<double> all;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
        // There is one size per interval, so `sizes` has one entry fewer than `cuts`.
        const std::vector<double> part = graded_lines({cuts[i], cuts[i + 1]}, sizes[i]);
        all.insert(all.end(), part.begin() + (all.empty() ? 0 : 1), part.end());
    }
    return all;
}

GuideMesh rectangular_section(double a, double b, double length, double cell, double port_grading) {
    require_positive(a, "width");
    require_positive(b, "height");
    require_positive(length, "length");
    // All cells are inside, so the body is the whole grid. Only z is graded, towards the two port
    // planes.
    CellBody body{graded_lines({0.0, a}, cell), graded_lines({0.0, b}, cell),
                  edge_graded_lines(0.0, length, cell, port_grading, true, true),
                  [](double, double, double) { return true; }, true};
    return mesh_cell_body(body);
}

GuideMesh rectangular_short(double a, double b, double length, double cell) {
    require_positive(a, "width");
    require_positive(b, "height");
    require_positive(length, "length");
    // The final false leaves z = length without a port: its faces join the walls and close the
    // guide, and the mesh has one aperture.
    CellBody body{graded_lines({0.0, a}, cell), graded_lines({0.0, b}, cell), graded_lines({0.0, length}, cell),
                  [](double, double, double) { return true; }, false};
    return mesh_cell_body(body);
}

GuideMesh rectangular_iris(double a, double b, double window, double thickness, double length, double cell,
                           double grading) {
    require_positive(a, "width");
    require_positive(b, "height");
    require_positive(window, "window");
    require_positive(thickness, "thickness");
    require_positive(length, "length");
    if (!(window < a)) throw std::invalid_argument("the iris window must be narrower than the guide");
    // The window is centred in the width, and a guide of `length` lies on each side of the iris,
    // so the whole piece is 2 * length + thickness long.
    const double x1 = 0.5 * (a - window), x2 = 0.5 * (a + window);
    const double z1 = length, z2 = length + thickness;
    std::vector<double> xs, zs;
    if (grading == kUniformGrading) {
        // Uniform, the cells halved within one cell of the four edges.
        const double fine = 0.5 * cell;
        // The limits keep the cuts strictly increasing, as graded_lines demands. With a = 10,
        // window = 4 and cell = 2, x1 is 3, zone_x is min(2, 1.5, 1) = 1 and the cuts are 0, 2, 3,
        // 4, 6, 7, 8, 10.
        const double zone_x = std::min({cell, 0.5 * x1, 0.25 * window}), zone_z = std::min(cell, 0.5 * length);
        xs = zoned_lines({0.0, x1 - zone_x, x1, x1 + zone_x, x2 - zone_x, x2, x2 + zone_x, a},
                         {cell, fine, fine, cell, fine, fine, cell});
        zs = zoned_lines({0.0, z1 - zone_z, z1, z2, z2 + zone_z, z2 + length}, {cell, fine, fine, fine, cell});
    } else {
        xs = edge_zoned_lines({0.0, x1, x2, a}, {false, true, true, false}, cell, grading);
        zs = edge_zoned_lines({0.0, z1, z2, z2 + length}, {false, true, true, false}, cell, grading);
    }
    // Between z1 and z2 only the window is open. The lines pass through x1, x2, z1 and z2, so no
    // cell centre lies on a limit and the strict comparisons leave no doubtful case.
    CellBody body{xs, graded_lines({0.0, b}, cell), zs,
                  [=](double x, double, double z) { return z < z1 || z > z2 || (x > x1 && x < x2); }, true};
    return mesh_cell_body(body);
}

GuideMesh h_plane_step(double a, double a2, double b, double length1, double length2, double cell, double grading) {
    require_positive(a, "width");
    require_positive(a2, "narrow width");
    require_positive(b, "height");
    require_positive(length1, "length");
    require_positive(length2, "length");
    if (!(a2 < a)) throw std::invalid_argument("the narrow guide must be narrower than the wide one");
    const double x1 = 0.5 * (a - a2), x2 = 0.5 * (a + a2);
    std::vector<double> xs, zs;
    if (grading == kUniformGrading) {
        // Uniform, the cells halved within one cell of the two edges.
        const double fine = 0.5 * cell;
        const double zone_x = std::min({cell, 0.5 * x1, 0.25 * a2});
        // The zone reaches into both guides, so the shorter of them limits it.
        const double zone_z = std::min({cell, 0.5 * length1, 0.5 * length2});
        xs = zoned_lines({0.0, x1 - zone_x, x1, x1 + zone_x, x2 - zone_x, x2, x2 + zone_x, a},
                         {cell, fine, fine, cell, fine, fine, cell});
        zs = zoned_lines({0.0, length1 - zone_z, length1, length1 + zone_z, length1 + length2},
                         {cell, fine, fine, cell});
    } else {
        xs = edge_zoned_lines({0.0, x1, x2, a}, {false, true, true, false}, cell, grading);
        // Only the step plane is graded; the port planes at either end are not flagged.
        zs = edge_zoned_lines({0.0, length1, length1 + length2}, {false, true, false}, cell, grading);
    }
    // The full width is open before length1 and only the middle a2 after it. Port 2 therefore gets
    // width a2 from the x extent that mesh_cell_body collects.
    CellBody body{xs, graded_lines({0.0, b}, cell), zs,
                  [=](double x, double, double z) { return z < length1 || (x > x1 && x < x2); }, true};
    return mesh_cell_body(body);
}

GuideMesh circular_section(double radius, double length, double cell) {
    require_positive(radius, "radius");
    require_positive(length, "length");
    require_positive(cell, "cell size");
    // The ring count fixes the rim at 6 * rings nodes, a number the wall has to match.
    const int rings = std::max(1, static_cast<int>(std::ceil(radius / cell - 1e-9)));
    GuideMesh g;
    g.length = length;
    for (int end = 0; end < 2; ++end) {
        GuideAperture p;
        p.kind = SIE_PORT_CIRCULAR;
        p.frame = end == 0 ? start_frame(0.0) : end_frame(length);
        // The port keeps the nominal radius, while the mesh uses the slightly larger polygon of
        // equal area.
        p.dim_a = radius;
        p.triangles = mesh_circular_aperture(g.mesh, p.frame, equal_area_radius(radius, 6 * rings), rings);
        reverse_range(g.mesh, p.triangles);  // normals out of the guide
        g.apertures.push_back(p);
    }
    // Radius and node count must equal those of the apertures, otherwise the rims would not
    // coincide and the weld would leave the seams open. 6 * rings is even, so the reversed x axis
    // of port 2 still meets the same angles.
    add_cylinder(g.mesh, equal_area_radius(radius, 6 * rings), graded_lines({0.0, length}, cell), 6 * rings, 1.0);
    weld_nodes(g.mesh, 1e-9 * radius);
    return g;
}

GuideMesh coaxial_section(double inner_radius, double outer_radius, double length, double cell) {
    require_positive(inner_radius, "inner radius");
    require_positive(length, "length");
    require_positive(cell, "cell size");
    if (!(outer_radius > inner_radius)) throw std::invalid_argument("the outer radius must exceed the inner one");
    const int rings = std::max(1, static_cast<int>(std::ceil((outer_radius - inner_radius) / cell - 1e-9)));
    // The outer circumference sets the count, at least 6. Outer radius 1 with cell 0.5 gives
    // ceil(12.57) = 13, which the next line raises to 14.
    int sectors = std::max(6, static_cast<int>(std::ceil(2.0 * pi * outer_radius / cell - 1e-9)));
    sectors += sectors % 2;  // even: the mirrored frame of port 2 meets the same angles
    GuideMesh g;
    g.length = length;
    for (int end = 0; end < 2; ++end) {
        GuideAperture p;
        p.kind = SIE_PORT_COAXIAL;
        p.frame = end == 0 ? start_frame(0.0) : end_frame(length);
        p.dim_a = inner_radius;
        p.dim_b = outer_radius;
        // Here the nominal radii are used for the apertures and both walls alike, so the rims
        // match without the equal-area correction.
        p.triangles = mesh_coaxial_aperture(g.mesh, p.frame, inner_radius, outer_radius, rings, sectors);
        reverse_range(g.mesh, p.triangles);
        g.apertures.push_back(p);
    }
    const std::vector<double> zs = graded_lines({0.0, length}, cell);
    add_cylinder(g.mesh, outer_radius, zs, sectors, 1.0);
    // The guide lies between the two cylinders, so its outward normal on the inner one points
    // towards the axis.
    add_cylinder(g.mesh, inner_radius, zs, sectors, -1.0);
    // Has to follow the last add_cylinder, since it joins only the nodes present when it runs. The
    // tolerance scales with the guide's size.
    weld_nodes(g.mesh, 1e-9 * outer_radius);
    return g;
}

// Merges nodes whose three coordinates round to the same multiples of the tolerance, keeping the
// position of the first. With tolerance 1e-9, the coordinates 0.5 and 0.5000000001 both give
// 500000000.
void weld_nodes(PlainMesh& mesh, double tolerance) {
    require_positive(tolerance, "weld tolerance");
    std::map<std::array<long long, 3>, int> by_cell;
    std::vector<int> new_id(mesh.nodes.size());
    std::vector<std::array<double, 3>> kept;
    for (std::size_t i = 0; i < mesh.nodes.size(); ++i) {
        std::array<long long, 3> key;
        for (int c = 0; c < 3; ++c) key[c] = std::llround(mesh.nodes[i][c] / tolerance);
        auto [it, fresh] = by_cell.try_emplace(key, static_cast<int>(kept.size()));
        if (fresh) kept.push_back(mesh.nodes[i]);
        new_id[i] = it->second;
    }
    // Triangles are renumbered in place, neither removed nor reordered, so the aperture ranges
    // recorded earlier remain correct.
    for (auto& t : mesh.triangles)
        for (int& v : t) v = new_id[v];
    mesh.nodes = std::move(kept);
}

}  // namespace sie::host
