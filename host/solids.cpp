/*
 * Builds surface meshes of simple bodies centred on the origin. The box walks its six faces over
 * an integer lattice and shares nodes through a map, while the cylinder stacks rings of nodes and
 * stitches neighbouring rings together. Both create triangles without regard to winding and finish
 * with orient_outwards, which fixes the node order and sets the region tags, so it has to run
 * after the last triangle is added. The plate is a shifted plate_grid.
 */
#include "host/solids.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <stdexcept>
#include <tuple>

namespace sie::host {
namespace {

using Point = std::array<double, 3>;

// Not normalised: the length is twice the area, and the caller needs only the direction.
Point normal_of(const PlainMesh& m, const std::array<int, 3>& t) {
    const Point& a = m.nodes[t[0]];
    const Point& b = m.nodes[t[1]];
    const Point& c = m.nodes[t[2]];
    const Point u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

// Turns every triangle of a convex solid about the origin so that its
// normal (a x b of its edges) points away from the origin: n . centroid > 0.
void orient_outwards(PlainMesh& m) {
    for (auto& t : m.triangles) {
        const Point n = normal_of(m, t);
        double outward = 0.0;
        // The sum of the three corners is three times the centroid, which has the same sign in the
        // dot product. The test needs the origin inside the solid.
        for (int c = 0; c < 3; ++c) outward += n[c] * (m.nodes[t[0]][c] + m.nodes[t[1]][c] + m.nodes[t[2]][c]);
        if (outward < 0.0) std::swap(t[1], t[2]);
    }
    m.region.assign(m.triangles.size(), 1);
}

void check_cells(int count, const char* what) {
    if (count < 1) throw std::invalid_argument(std::string(what) + " needs at least one cell");
}

// Triangles joining two closed rings of node indices whose nodes sit at
// the angles 2 pi i / size: the ring that lags behind advances.
void join_rings(PlainMesh& m, const std::vector<int>& a, const std::vector<int>& b) {
    // Each step uses up one edge of one ring, so the strip has na + nb triangles and each ring
    // edge appears once. With na = 6 and nb = 3, ring a advances twice (1/6 and 2/6 against 1/3, a
    // tie going to a), then b once, and so on. The modulo closes the strip at the start node.
    const int na = static_cast<int>(a.size()), nb = static_cast<int>(b.size());
    int i = 0, j = 0;
    while (i < na || j < nb) {
        const double next_a = static_cast<double>(i + 1) / na, next_b = static_cast<double>(j + 1) / nb;
        if (j == nb || (i < na && next_a <= next_b)) {
            m.triangles.push_back({a[i % na], a[(i + 1) % na], b[j % nb]});
            ++i;
        } else {
            m.triangles.push_back({a[i % na], b[(j + 1) % nb], b[j % nb]});
            ++j;
        }
    }
}

}  // namespace

int cells_for(double length, double edge, int minimum) {
    if (!(edge > 0.0) || !(length > 0.0)) throw std::invalid_argument("cells_for needs positive lengths");
    // The small offset absorbs rounding: a quotient of 3.0000000000000004 gives 3 cells instead of
    // 4.
    return std::max(minimum, static_cast<int>(std::ceil(length / edge - 1e-9)));
}

PlainMesh box(double lx, double ly, double lz, int nx, int ny, int nz) {
    check_cells(nx, "box");
    check_cells(ny, "box");
    check_cells(nz, "box");
    const std::array<int, 3> cells{nx, ny, nz};
    const std::array<double, 3> size{lx, ly, lz};
    PlainMesh m;
    std::map<std::tuple<int, int, int>, int> index;  // lattice point -> node
    // Faces that meet at a box edge ask for the same lattice point and so get the same node, by
    // exact integer comparison without a tolerance.
    auto node = [&](std::array<int, 3> l) {
        const auto key = std::make_tuple(l[0], l[1], l[2]);
        const auto found = index.find(key);
        if (found != index.end()) return found->second;
        Point p;
        for (int c = 0; c < 3; ++c) p[c] = size[c] * (static_cast<double>(l[c]) / cells[c] - 0.5);
        m.nodes.push_back(p);
        return index[key] = static_cast<int>(m.nodes.size()) - 1;
    };
    // Each face: the fixed axis at 0 or its cell count, grid over the other two.
    for (int axis = 0; axis < 3; ++axis) {
        const int u = (axis + 1) % 3, v = (axis + 2) % 3;
        // Both sides are wound the same way, so one of them faces inwards until orient_outwards
        // turns it.
        for (int side : {0, cells[axis]}) {
            for (int j = 0; j < cells[v]; ++j) {
                for (int i = 0; i < cells[u]; ++i) {
                    auto at = [&](int di, int dj) {
                        std::array<int, 3> l{};
                        l[axis] = side, l[u] = i + di, l[v] = j + dj;
                        return node(l);
                    };
                    m.triangles.push_back({at(0, 0), at(1, 0), at(1, 1)});
                    m.triangles.push_back({at(0, 0), at(1, 1), at(0, 1)});
                }
            }
        }
    }
    orient_outwards(m);
    return m;
}

PlainMesh cylinder(double radius, double height, int around, int along, int rings) {
    if (around < 3) throw std::invalid_argument("cylinder needs at least 3 nodes around");
    check_cells(along, "cylinder");
    check_cells(rings, "cylinder");
    PlainMesh m;
    // Each ring starts at angle zero with even spacing, as join_rings assumes.
    auto ring_of = [&](double r, double z, int count) {
        std::vector<int> ring;
        for (int i = 0; i < count; ++i) {
            const double angle = 2.0 * std::numbers::pi * i / count;
            m.nodes.push_back({r * std::cos(angle), r * std::sin(angle), z});
            ring.push_back(static_cast<int>(m.nodes.size()) - 1);
        }
        return ring;
    };
    std::vector<std::vector<int>> side;
    for (int j = 0; j <= along; ++j) side.push_back(ring_of(radius, height * (static_cast<double>(j) / along - 0.5), around));
    for (int j = 0; j < along; ++j) join_rings(m, side[j], side[j + 1]);
    for (int end = 0; end < 2; ++end) {
        const double z = end == 0 ? -0.5 * height : 0.5 * height;
        std::vector<int> outer = end == 0 ? side.front() : side.back();
        // The outermost ring is the side wall's own end ring, which keeps the cap joined to the
        // wall. With around = 12 and rings = 3 the inner rings have 8 and 4 nodes; with rings = 1
        // the loop is skipped and the centre fan meets the wall directly.
        for (int r = rings - 1; r >= 1; --r) {
            const int count = std::max(3, static_cast<int>(std::lround(static_cast<double>(around) * r / rings)));
            std::vector<int> inner = ring_of(radius * r / rings, z, count);
            join_rings(m, outer, inner);
            outer = inner;
        }
        m.nodes.push_back({0.0, 0.0, z});
        const int centre = static_cast<int>(m.nodes.size()) - 1;
        for (std::size_t i = 0; i < outer.size(); ++i)
            m.triangles.push_back({outer[i], outer[(i + 1) % outer.size()], centre});
    }
    orient_outwards(m);
    return m;
}

PlainMesh centred_plate(double lx, double ly, int nx, int ny) {
    PlainMesh m = plate_grid(lx, ly, nx, ny);
    // No orient_outwards here: for a plate in a plane through the origin its test value would be
    // zero, so the winding and tags of plate_grid are kept.
    for (auto& p : m.nodes) p[0] -= 0.5 * lx, p[1] -= 0.5 * ly;
    return m;
}

}  // namespace sie::host
