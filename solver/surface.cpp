/*
 * Checks that a triangulated surface bounds a body, and measures its mean edge length and how far
 * it is from a sphere about the origin. The closed-surface check runs in three passes, each
 * relying on the one before: single triangles, then the edges between them, then the sign of the
 * enclosed volume. The first fault found ends it with a MeshError. Positions in messages come from
 * the line and node numbers kept beside the mesh, with 1-based indices where there are none.
 */
#include "solver/surface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "solver/vec3.h"

namespace sie::solver {
namespace {

std::string where(const SurfaceMesh& s, int t) {
    if (s.line.empty() || s.line[t] <= 0) return s.source + ": triangle " + std::to_string(t + 1);
    return s.source + ":" + std::to_string(s.line[t]);
}

std::string node_name(const SurfaceMesh& s, int i) {
    return std::to_string(s.node_tag.empty() ? i + 1 : s.node_tag[i]);
}

}  // namespace

// The sizes are read before the mesh is moved away. Lines of 0 make where() fall back to triangle
// numbers.
SurfaceMesh generated_surface(host::PlainMesh mesh, std::string description) {
    SurfaceMesh s;
    s.node_tag.resize(mesh.nodes.size());
    for (std::size_t i = 0; i < mesh.nodes.size(); ++i) s.node_tag[i] = static_cast<long>(i + 1);
    s.line.assign(mesh.triangles.size(), 0);
    s.mesh = std::move(mesh);
    s.source = std::move(description);
    return s;
}

// Empty input is refused first, which also lets the last message name triangle 0.
void check_closed_surface(const SurfaceMesh& s) {
    const auto& m = s.mesh;
    const int count = static_cast<int>(m.triangles.size());
    if (count == 0) throw MeshError(s.source + ": no triangles; expected a closed triangulated surface");

    // Degenerate and repeated triangles.
    std::map<std::array<int, 3>, int> seen;
    for (int t = 0; t < count; ++t) {
        const auto& tri = m.triangles[t];
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[2] == tri[0])
            throw MeshError(where(s, t) + ": triangle names a node twice; expected three different nodes");
        const Vec3 a = m.nodes[tri[0]], b = m.nodes[tri[1]], c = m.nodes[tri[2]];
        const double longest = std::max({norm(b - a), norm(c - b), norm(a - c)});
        // The cross product is twice the area, compared with the square of the longest edge so
        // that the test does not depend on the unit of length. With a longest edge of 1 the limit
        // is 1e-12, with 0.001 it is 1e-18. The negated form refuses NaN coordinates too.
        if (!(norm(cross(b - a, c - a)) > 1e-12 * longest * longest))
            throw MeshError(where(s, t) + ": triangle has no area; expected a non-degenerate triangle");
        // Sorting makes the key independent of starting node and orientation: (5, 2, 9) and (9, 2,
        // 5) both become (2, 5, 9), so a copy with its normal reversed is also found.
        std::array<int, 3> key = tri;
        std::sort(key.begin(), key.end());
        auto [it, inserted] = seen.emplace(key, t);
        if (!inserted)
            throw MeshError(where(s, t) + ": triangle repeats the one at " + where(s, it->second) +
                            "; expected each triangle once (is a surface in two physical groups?)");
        // The later passes test for tag 2 alone and take anything else as tag 1, so other values
        // must be stopped here.
        const int tag = m.region[t];
        if (tag != 1 && tag != 2)
            throw MeshError(where(s, t) + ": region tag " + std::to_string(tag) +
                            "; expected 1 (normal facing the outside) or 2 (normal facing the inside)");
    }

    // Every edge on exactly two triangles, which traverse it in opposite
    // directions once each triangle is read with the orientation its tag
    // gives (tag 2: node order reversed, so that its normal faces outside).
    struct EdgeUse {
        int triangle;
        bool forward;  // traversed from the lower to the higher node index
    };
    std::map<std::pair<int, int>, std::vector<EdgeUse>> edges;
    for (int t = 0; t < count; ++t) {
        auto tri = m.triangles[t];
        if (m.region[t] == 2) std::swap(tri[1], tri[2]);
        for (int i = 0; i < 3; ++i) {
            const int a = tri[i], b = tri[(i + 1) % 3];
            // The key is (lower, higher) node, so that both triangles of an edge reach the same
            // entry whichever way they run along it.
            auto& uses = edges[std::minmax(a, b)];
            uses.push_back({t, a < b});
            // Thrown as soon as the third use is added, so after this loop every edge has one or
            // two uses.
            if (uses.size() == 3)
                throw MeshError(where(s, t) + ": third triangle on the edge between nodes " + node_name(s, a) +
                                " and " + node_name(s, b) + " (after " + where(s, uses[0].triangle) + " and " +
                                where(s, uses[1].triangle) + "); expected a manifold surface, each edge on two "
                                "triangles");
        }
    }
    for (const auto& [key, uses] : edges) {
        if (uses.size() == 1)
            throw MeshError(where(s, uses[0].triangle) + ": the edge between nodes " + node_name(s, key.first) +
                            " and " + node_name(s, key.second) +
                            " lies on this triangle only; expected a closed surface, each edge on two triangles");
        // Neighbours that agree run along their edge in opposite directions: (0, 1, 2) goes from 0
        // to 1 and (1, 0, 3) from 1 to 0. Equal flags mean that one of them is turned; the one
        // with the higher index is reported.
        if (uses[0].forward == uses[1].forward) {
            const int t = std::max(uses[0].triangle, uses[1].triangle);
            const int other = std::min(uses[0].triangle, uses[1].triangle);
            throw MeshError(where(s, t) + ": normal (region tag " + std::to_string(m.region[t]) +
                            ") is turned against that of its neighbour at " + where(s, other) +
                            "; expected normals that face the region of their tag");
        }
    }

    // Signed volume with the normals read through the tags:
    // V = sum_t (p1 . (p2 x p3)) / 6 > 0 for normals facing outside.
    double volume = 0.0;
    // Agreement between neighbours does not tell outside from inside, as a body with all its
    // normals reversed passes the edge test. The sign of the volume decides. Each term is the
    // signed tetrahedron between a triangle and the origin, and for a closed surface the sum does
    // not depend on where the origin lies.
    for (int t = 0; t < count; ++t) {
        auto tri = m.triangles[t];
        if (m.region[t] == 2) std::swap(tri[1], tri[2]);
        volume += dot(m.nodes[tri[0]], cross(m.nodes[tri[1]], m.nodes[tri[2]])) / 6.0;
    }
    if (!(volume > 0.0))
        throw MeshError(where(s, 0) +
                        ": the normals, read through their region tags, face the inside of the body; expected "
                        "tag 1 on triangles whose normal faces outward, 2 on those whose normal faces inward");
}

// Distances are taken from the origin, not from a fitted centre, so a shifted sphere shows a
// spread. Node distances of 0.9 and 1.1 give radius 1.0 and spread 0.1; a mesh without nodes gives
// zero for both.
SphereFit sphere_fit(const host::PlainMesh& m) {
    double sum = 0.0;
    for (const auto& p : m.nodes) sum += norm(p);
    const double r = m.nodes.empty() ? 0.0 : sum / static_cast<double>(m.nodes.size());
    double spread = 0.0;
    for (const auto& p : m.nodes) spread = std::max(spread, std::abs(norm(p) - r) / r);
    return {r, spread};
}

double mean_edge_length(const host::PlainMesh& m) {
    std::map<std::pair<int, int>, double> lengths;
    // Each inner edge is met twice, but emplace keeps the first entry, so it counts once in the
    // mean.
    for (const auto& t : m.triangles)
        for (int i = 0; i < 3; ++i)
            lengths.emplace(std::minmax(t[i], t[(i + 1) % 3]), norm(m.nodes[t[i]] - m.nodes[t[(i + 1) % 3]]));
    double sum = 0.0;
    for (const auto& [key, l] : lengths) sum += l;
    return lengths.empty() ? 0.0 : sum / static_cast<double>(lengths.size());
}

}  // namespace sie::solver
