/*
 * Validates a triangulated surface, splits it into bodies and fits a sphere to it. The checks
 * share one idea: an edge is keyed by its two node indices in ascending order, so triangles meet
 * where their keys agree, and union-find turns such meetings into bodies or into fans around a
 * node. Where orientation matters, triangles are read through their region tag, not in stored
 * order. check_closed_surface runs its four checks so that later ones can rely on earlier ones:
 * the signed volume means something only once the edges are known to close and agree in direction.
 * Nothing here changes the mesh it inspects.
 */
#include "solver/mesh/surface.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numbers>

#include "solver/mesh/vec3.h"

extern "C" {
// LAPACK: least-squares solution of an overdetermined system by QR.
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, double* work, const int* lwork, int* info, std::size_t trans_length);
}

namespace sie::solver {
namespace {

// Falls back to the triangle's number, counted from 1, when the surface has no lines or a line of
// 0: t = 4 in a generated mesh reads "source: triangle 5".
std::string where(const SurfaceMesh& s, int t) {
    if (s.line.empty() || s.line[t] <= 0) return s.source + ": triangle " + std::to_string(t + 1);
    return s.source + ":" + std::to_string(s.line[t]);
}

std::string node_name(const SurfaceMesh& s, int i) {
    return std::to_string(s.node_tag.empty() ? i + 1 : s.node_tag[i]);
}

// The nodes of triangle t in the order its region tag gives (tag 2: the
// order reversed, so that the normal faces the outside).
std::array<int, 3> oriented(const host::PlainMesh& m, int t) {
    // Works on a copy, so the stored order stays as it was. Swapping the last two corners, (4, 7,
    // 9) to (4, 9, 7), reverses the direction of all three edges and so the normal.
    auto tri = m.triangles[t];
    if (m.region[t] == 2) std::swap(tri[1], tri[2]);
    return tri;
}

// Disjoint sets of 0..n-1 (union by size, path halving).
class UnionFind {
  public:
    explicit UnionFind(int n) : parent_(n), size_(n, 1) {
        for (int i = 0; i < n; ++i) parent_[i] = i;
    }
    // Path halving points each visited element at its grandparent. The root of a set can change
    // with a later join, so roots are compared or stored only after the last join.
    int root(int i) {
        while (parent_[i] != i) i = parent_[i] = parent_[parent_[i]];
        return i;
    }
    // Hanging the smaller set under the larger keeps the paths short. size_ is current at roots
    // only, which is why both arguments are replaced by their roots first.
    void join(int a, int b) {
        a = root(a), b = root(b);
        if (a == b) return;
        if (size_[a] < size_[b]) std::swap(a, b);
        parent_[b] = a;
        size_[a] += size_[b];
    }

  private:
    std::vector<int> parent_, size_;
};

}  // namespace

SurfaceMesh generated_surface(host::PlainMesh mesh, std::string description) {
    SurfaceMesh s;
    s.node_tag.resize(mesh.nodes.size());
    for (std::size_t i = 0; i < mesh.nodes.size(); ++i) s.node_tag[i] = static_cast<long>(i + 1);
    // Zero lines make where() name triangles by number instead of by line.
    s.line.assign(mesh.triangles.size(), 0);
    // Moved only now, since the sizes of node_tag and line above are read from mesh.
    s.mesh = std::move(mesh);
    s.source = std::move(description);
    return s;
}

// Indexes nodes and region directly: every node index must lie within nodes, and region must have
// an entry for each triangle.
void check_triangles(const SurfaceMesh& s) {
    const auto& m = s.mesh;
    const int count = static_cast<int>(m.triangles.size());
    if (count == 0) throw MeshError(s.source + ": no triangles; expected a closed triangulated surface");
    std::map<std::array<int, 3>, int> seen;
    for (int t = 0; t < count; ++t) {
        const auto& tri = m.triangles[t];
        if (tri[0] == tri[1] || tri[1] == tri[2] || tri[2] == tri[0])
            throw MeshError(where(s, t) + ": triangle names a node twice; expected three different nodes");
        const Vec3 a = m.nodes[tri[0]], b = m.nodes[tri[1]], c = m.nodes[tri[2]];
        const double longest = std::max({norm(b - a), norm(c - b), norm(a - c)});
        // The cross product's length is twice the area, and dividing by the longest side squared
        // makes the test independent of the unit: a right triangle with legs 1 has 1 against
        // 2e-12, and the same shape with legs 1e-6 passes equally. The negated comparison also
        // refuses NaN coordinates.
        if (!(norm(cross(b - a, c - a)) > 1e-12 * longest * longest))
            throw MeshError(where(s, t) + ": triangle has no area; expected a non-degenerate triangle");
        // Sorting makes the key blind to the starting corner and to the winding, so (5, 2, 9) and
        // (2, 5, 9) count as the same triangle.
        std::array<int, 3> key = tri;
        std::sort(key.begin(), key.end());
        auto [it, inserted] = seen.emplace(key, t);
        if (!inserted)
            throw MeshError(where(s, t) + ": triangle repeats the one at " + where(s, it->second) +
                            "; expected each triangle once (is a surface in two physical groups?)");
        const int tag = m.region[t];
        if (tag != 1 && tag != 2)
            throw MeshError(where(s, t) + ": region tag " + std::to_string(tag) +
                            "; expected 1 (normal facing the outside) or 2 (normal facing the inside)");
    }
}

void check_edges(const SurfaceMesh& s, bool closed) {
    const auto& m = s.mesh;
    const int count = static_cast<int>(m.triangles.size());
    struct EdgeUse {
        int triangle;
        bool forward;  // traversed from the lower to the higher node index
    };
    // Lists the triangles on each edge in ascending order. The throw at a third use means that the
    // second loop meets lists of one or two entries only.
    std::map<std::pair<int, int>, std::vector<EdgeUse>> edges;
    for (int t = 0; t < count; ++t) {
        const auto tri = oriented(m, t);
        for (int i = 0; i < 3; ++i) {
            const int a = tri[i], b = tri[(i + 1) % 3];
            auto& uses = edges[std::minmax(a, b)];
            uses.push_back({t, a < b});
            if (uses.size() == 3)
                throw MeshError(where(s, t) + ": third triangle on the edge between nodes " + node_name(s, a) +
                                " and " + node_name(s, b) + " (after " + where(s, uses[0].triangle) + " and " +
                                where(s, uses[1].triangle) + "); expected a manifold surface, each edge on two "
                                "triangles");
        }
    }
    for (const auto& [key, uses] : edges) {
        if (uses.size() == 1) {
            if (!closed) continue;
            throw MeshError(where(s, uses[0].triangle) + ": the edge between nodes " + node_name(s, key.first) +
                            " and " + node_name(s, key.second) +
                            " lies on this triangle only; expected a closed surface, each edge on two triangles");
        }
        // Neighbours with consistent normals run along their common edge in opposite directions.
        // Triangles (0, 1, 2) and (1, 0, 3) use edge 0-1 forward and backward and pass; (0, 1, 2)
        // and (0, 1, 3) both use it forward and are refused.
        if (uses[0].forward == uses[1].forward) {
            const int t = std::max(uses[0].triangle, uses[1].triangle);
            const int other = std::min(uses[0].triangle, uses[1].triangle);
            throw MeshError(where(s, t) + ": normal (region tag " + std::to_string(m.region[t]) +
                            ") is turned against that of its neighbour at " + where(s, other) +
                            "; expected normals that face the region of their tag");
        }
    }
}

// Stops at the first edge counted twice, so it is cheap on an ordinary surface. A surface without
// triangles ends in the throw.
void check_interior_edge(const SurfaceMesh& s) {
    const auto& m = s.mesh;
    std::map<std::pair<int, int>, int> uses;
    for (const auto& tri : m.triangles)
        for (int i = 0; i < 3; ++i)
            if (++uses[std::minmax(tri[i], tri[(i + 1) % 3])] == 2) return;
    throw MeshError(s.source + ": no edge is shared by two triangles, so there is no basis function to carry a "
                    "current; expected a surface of triangles joined along their edges");
}

// The corners of the triangles, 3 t + i for corner i of triangle t, are
// joined across every edge the two triangles share; the corners at a node
// then fall into one group per fan of triangles around it.
void check_pinched_nodes(const SurfaceMesh& s) {
    const auto& m = s.mesh;
    const int count = static_cast<int>(m.triangles.size());
    UnionFind corners(3 * count);
    std::map<std::pair<int, int>, int> first_use;  // edge -> the first triangle on it
    for (int t = 0; t < count; ++t) {
        const auto& tri = m.triangles[t];
        for (int i = 0; i < 3; ++i) {
            const int j = (i + 1) % 3;
            // Only the first triangle on an edge is kept; a later one joins its corners to that
            // one, which links all triangles on the edge.
            auto [it, inserted] = first_use.emplace(std::minmax(tri[i], tri[j]), t);
            if (inserted) continue;
            // Join the corners at each end of the shared edge.
            const int u = it->second;
            // Corners are matched by node, since the two triangles number them differently. With u
            // = 0 as (0, 1, 2) and t = 1 as (1, 0, 3), corner 3 joins corner 1 at node 1, and
            // corner 4 joins corner 0 at node 0.
            for (const int local : {i, j})
                for (int k = 0; k < 3; ++k)
                    if (m.triangles[u][k] == tri[local]) corners.join(3 * t + local, 3 * u + k);
        }
    }
    // A second pass is needed because the roots settle only after all joins. Two tetrahedra that
    // share a single node leave two roots there and are refused; a node on the rim of an open
    // surface has one open fan and passes.
    std::vector<int> fan_of_node(m.nodes.size(), -1), first_triangle(m.nodes.size(), -1);
    for (int t = 0; t < count; ++t)
        for (int i = 0; i < 3; ++i) {
            const int node = m.triangles[t][i], fan = corners.root(3 * t + i);
            if (fan_of_node[node] < 0) {
                fan_of_node[node] = fan;
                first_triangle[node] = t;
            } else if (fan_of_node[node] != fan) {
                throw MeshError(where(s, t) + ": node " + node_name(s, node) +
                                " is pinched: the triangles around it form two fans, this one and that of " +
                                where(s, first_triangle[node]) +
                                " (bodies touching at a point?); expected a manifold surface");
            }
        }
}

// Sharing a node is not enough to belong to the same body; an edge is needed. An empty mesh gives
// a count of 0 and an empty vector.
std::vector<int> bodies(const host::PlainMesh& m, int& count) {
    const int triangles = static_cast<int>(m.triangles.size());
    UnionFind joined(triangles);
    std::map<std::pair<int, int>, int> first_use;
    for (int t = 0; t < triangles; ++t)
        for (int i = 0; i < 3; ++i) {
            auto [it, inserted] = first_use.emplace(std::minmax(m.triangles[t][i], m.triangles[t][(i + 1) % 3]), t);
            if (!inserted) joined.join(t, it->second);
        }
    // Renumbers the roots by first appearance: emplace keeps an existing number and otherwise
    // assigns the present size of the map, so roots 4, 4, 7 become bodies 0, 0, 1.
    std::map<int, int> number;
    std::vector<int> body(triangles);
    for (int t = 0; t < triangles; ++t)
        body[t] = number.emplace(joined.root(t), static_cast<int>(number.size())).first->second;
    count = static_cast<int>(number.size());
    return body;
}

void check_orientation_per_body(const SurfaceMesh& s) {
    const auto& m = s.mesh;
    int count = 0;
    const std::vector<int> body = bodies(m, count);
    std::vector<double> volume(count, 0.0);
    std::vector<int> first(count, -1);
    for (int t = 0; t < static_cast<int>(m.triangles.size()); ++t) {
        const auto tri = oriented(m, t);
        // Signed volume of the tetrahedron from the origin to the triangle. On a closed,
        // consistently oriented surface the sum does not depend on the origin. For the tetrahedron
        // with corners at the origin and the three unit points, the slanted face gives 1/6 and the
        // other three give 0.
        volume[body[t]] += dot(m.nodes[tri[0]], cross(m.nodes[tri[1]], m.nodes[tri[2]])) / 6.0;
        if (first[body[t]] < 0) first[body[t]] = t;
    }
    // Each body is judged alone, as a small body turned inside out would vanish in the total
    // beside a large one. The negated test refuses a NaN volume too.
    for (int b = 0; b < count; ++b)
        if (!(volume[b] > 0.0))
            throw MeshError(where(s, first[b]) + ": the normals" +
                            (count > 1 ? " of the body of this triangle (" + std::to_string(b + 1) + " of " +
                                             std::to_string(count) + ")"
                                       : std::string()) +
                            ", read through their region tags, face the inside of the body; expected tag 1 on "
                            "triangles whose normal faces outward, 2 on those whose normal faces inward");
}

std::vector<CoincidentFaces> coincident_faces(const SurfaceMesh& s) {
    const auto& m = s.mesh;
    const double tolerance = kCoincidenceTolerance * mean_edge_length(m);
    // Nodes within the tolerance share a representative, found through a
    // grid of cells of the tolerance's size (a node's partner lies in one of
    // the 27 cells around it).
    std::map<std::array<long long, 3>, std::vector<int>> cells;
    std::vector<int> representative(m.nodes.size());
    // Cell numbers are clamped to a range a 64-bit integer holds (only
    // coordinates beyond 1e15 tolerances share a clamped cell).
    constexpr double kLargestCell = 1e15;
    auto cell_index = [&](double x) {
        return static_cast<long long>(std::clamp(std::floor(x / tolerance), -kLargestCell, kLargestCell));
    };
    auto cell_of = [&](const Vec3& p) {
        return std::array<long long, 3>{cell_index(p[0]), cell_index(p[1]), cell_index(p[2])};
    };
    // Nodes that no triangle uses stay out of the grid.
    std::vector<char> used(m.nodes.size(), 0);
    for (const auto& t : m.triangles)
        for (int n : t) used[n] = 1;
    for (int n = 0; n < static_cast<int>(m.nodes.size()); ++n) {
        representative[n] = n;
        // A tolerance of zero or one that is not finite leaves each node as its own representative
        // and never reaches the division in cell_index. Only triangles with identical nodes can
        // then pair up.
        if (!used[n] || !(tolerance > 0.0) || !std::isfinite(tolerance)) continue;
        const auto c = cell_of(m.nodes[n]);
        bool found = false;
        for (long long dx = -1; dx <= 1 && !found; ++dx)
            for (long long dy = -1; dy <= 1 && !found; ++dy)
                for (long long dz = -1; dz <= 1 && !found; ++dz) {
                    auto it = cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
                    if (it == cells.end()) continue;
                    for (int other : it->second)
                        if (norm(m.nodes[other] - m.nodes[n]) <= tolerance) {
                            // Takes over the neighbour's representative rather than the neighbour
                            // itself, so closeness chains: of nodes at 0, 0.9 and 1.8 tolerances
                            // along a line, all three end up with the first.
                            representative[n] = representative[other];
                            found = true;
                            break;
                        }
                }
        // Matched nodes enter the grid as well, so that later nodes can be found through them.
        cells[c].push_back(n);
    }
    std::map<std::array<int, 3>, int> seen;
    std::vector<CoincidentFaces> pairs;
    for (int t = 0; t < static_cast<int>(m.triangles.size()); ++t) {
        std::array<int, 3> key;
        for (int i = 0; i < 3; ++i) key[i] = representative[m.triangles[t][i]];
        std::sort(key.begin(), key.end());
        // The map keeps the first triangle at a place, and each later one is paired with it: three
        // copies t1 < t2 < t3 give (t1, t2) and (t1, t3).
        auto [it, inserted] = seen.emplace(key, t);
        if (!inserted) pairs.push_back({it->second, t});
    }
    return pairs;
}

void check_no_coincident_faces(const SurfaceMesh& s) {
    const std::vector<CoincidentFaces> pairs = coincident_faces(s);
    if (pairs.empty()) return;
    const auto [first, second] = pairs.front();
    throw MeshError(where(s, second) + ": triangle lies on the one at " + where(s, first) +
                    " (two bodies touching face to face, " + std::to_string(pairs.size()) +
                    " such pair(s)); expected dielectric bodies apart, or one fused mesh with each interface once");
}

// The order matters: check_orientation_per_body needs the closed, consistently directed edges that
// check_edges establishes. Faces that touch between bodies are not covered here;
// check_no_coincident_faces is a separate call.
void check_closed_surface(const SurfaceMesh& s) {
    check_triangles(s);
    check_edges(s, true);
    check_pinched_nodes(s);
    check_orientation_per_body(s);
}

// The algebraic least-squares sphere (Kasa 1976, for circles; the same in
// three dimensions): with q = p - p_mean, minimise
//   sum (|q|^2 - 2 c . q - d)^2   over c and d,
// a linear least-squares problem in (c, d) solved by LAPACK dgels; then
// r = sqrt(d + |c|^2) and the centre is p_mean + c. Exact for nodes on a
// sphere.
SphereFit sphere_fit(const host::PlainMesh& m) {
    std::vector<char> used(m.nodes.size(), 0);
    for (const auto& t : m.triangles)
        for (int n : t) used[n] = 1;
    std::vector<Vec3> points;
    for (std::size_t n = 0; n < m.nodes.size(); ++n)
        if (used[n]) points.push_back(m.nodes[n]);
    SphereFit fit;
    // Four unknowns need at least four points. This and the other early returns leave the radius
    // at 0, which fit_sphere takes as no sphere.
    if (points.size() < 4) return fit;
    Vec3 mean{0.0, 0.0, 0.0};
    for (const auto& p : points) mean = mean + p;
    mean = (1.0 / static_cast<double>(points.size())) * mean;

    const int rows = static_cast<int>(points.size()), columns = 4, one = 1;
    std::vector<double> a(static_cast<std::size_t>(rows) * columns), b(rows);
    for (int i = 0; i < rows; ++i) {
        const Vec3 q = points[i] - mean;
        // LAPACK stores matrices by column, so unknown k occupies the entries from k * rows
        // onwards.
        for (int k = 0; k < 3; ++k) a[i + static_cast<std::size_t>(k) * rows] = 2.0 * q[k];
        a[i + 3 * static_cast<std::size_t>(rows)] = 1.0;
        b[i] = dot(q, q);
    }
    int info = 0, lwork = -1;
    double query = 0.0;
    // With lwork = -1 dgels only reports its preferred workspace size in query; the second call
    // solves.
    dgels_("N", &rows, &columns, &one, a.data(), &rows, b.data(), &rows, &query, &lwork, &info, 1);
    lwork = static_cast<int>(query);
    std::vector<double> work(std::max(lwork, 1));
    dgels_("N", &rows, &columns, &one, a.data(), &rows, b.data(), &rows, work.data(), &lwork, &info, 1);
    if (info != 0) return fit;
    // dgels overwrites the start of b with the solution: the centre relative to the mean, then d =
    // r^2 - |c|^2. For the six corners of a unit octahedron c = 0 and d = 1, so r = 1.
    const Vec3 c{b[0], b[1], b[2]};
    const double r2 = b[3] + dot(c, c);
    if (!(r2 > 0.0)) return fit;
    fit.centre = mean + c;
    fit.radius = std::sqrt(r2);
    for (const auto& p : points) fit.spread = std::max(fit.spread, std::abs(norm(p - fit.centre) - fit.radius) / fit.radius);
    return fit;
}

std::optional<SphereFit> fit_sphere(const host::PlainMesh& m, double tolerance) {
    const SphereFit fit = sphere_fit(m);
    // Written as negations so that a failed fit with radius 0 and a NaN spread are both turned
    // away.
    if (!(fit.radius > 0.0) || !(fit.spread <= tolerance)) return std::nullopt;
    double volume = 0.0;
    for (int t = 0; t < static_cast<int>(m.triangles.size()); ++t) {
        const auto tri = oriented(m, t);
        const Vec3 a = m.nodes[tri[0]] - fit.centre, b = m.nodes[tri[1]] - fit.centre, c = m.nodes[tri[2]] - fit.centre;
        volume += dot(a, cross(b, c)) / 6.0;
    }
    const double ball = 4.0 / 3.0 * std::numbers::pi * fit.radius * fit.radius * fit.radius;
    // The absolute value accepts normals that all face inward, but mixed orientations cancel and
    // lower the sum. A unit ball holds 4.189, so at least 3.351 is required; an octahedron, with
    // 1.333, is rejected although its corners fit exactly.
    if (!(std::abs(volume) >= kSphereFilling * ball)) return std::nullopt;
    return fit;
}

// An edge shared by two triangles is entered once: two triangles joined along an edge average five
// lengths, not six. Without triangles the result is 0, which switches off the distance matching in
// coincident_faces.
double mean_edge_length(const host::PlainMesh& m) {
    std::map<std::pair<int, int>, double> lengths;
    for (const auto& t : m.triangles)
        for (int i = 0; i < 3; ++i)
            lengths.emplace(std::minmax(t[i], t[(i + 1) % 3]), norm(m.nodes[t[i]] - m.nodes[t[(i + 1) % 3]]));
    double sum = 0.0;
    for (const auto& [key, l] : lengths) sum += l;
    return lengths.empty() ? 0.0 : sum / static_cast<double>(lengths.size());
}

}  // namespace sie::solver
