/*
 * Converts a plain mesh with 0-based indices into the record tables the library reads, and derives
 * the edges and RWG functions from the triangles. The constructor works in a fixed order: nodes,
 * triangles, edges found from the triangles, edge lengths, then one RWG record per edge with two
 * triangles. The descriptors point into vectors owned by MeshRecords, so each vector gets its
 * final size before it is described. Quadrature points are added afterwards by set_quad_points.
 * Indices stay 0-based inside and are shifted by IndexBase only when written into a record.
 */
#include "host/records.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "host/descriptors.h"

namespace sie::host {
namespace {

using Vec = std::array<double, 3>;

Vec sub(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

}  // namespace

void fill_triangle(TRIANGLE& t, const Vec& p1, const Vec& p2, const Vec& p3, int region_tag) {
    // Clears the quad_points descriptors as well, so a new record holds no points until
    // set_quad_points fills them.
    std::memset(&t, 0, sizeof t);
    const Vec* p[3] = {&p1, &p2, &p3};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) t.vertices[i][c] = (*p[i])[c];
    t.region_tag = region_tag;
    const Vec n = cross(sub(p2, p1), sub(p3, p1));
    const double twice_area = norm(n);
    // Written as a negated comparison so that a NaN area from bad coordinates is rejected too. A
    // positive area also guarantees that no edge length below is zero.
    if (!(twice_area > 0.0)) throw std::invalid_argument("degenerate triangle (zero area)");
    t.area = 0.5 * twice_area;
    const Vec unit_n{n[0] / twice_area, n[1] / twice_area, n[2] / twice_area};
    for (int c = 0; c < 3; ++c) t.unit_normal[c] = unit_n[c];
    // For vertices (0,0,0), (1,0,0), (0,1,0) the normal is +z and edge 0 has tangent +x; x cross z
    // gives -y, which points out of the triangle.
    for (int i = 0; i < 3; ++i) {
        const Vec& start = *p[i];
        const Vec& end = *p[(i + 1) % 3];
        const Vec d = sub(end, start);
        const double length = norm(d);
        const Vec tangent{d[0] / length, d[1] / length, d[2] / length};
        const Vec outward = cross(tangent, unit_n);
        for (int c = 0; c < 3; ++c) {
            // The edge fields are indexed [component][edge], the transpose of vertices, which is
            // [vertex][component].
            t.edge_tangent[c][i] = tangent[c];
            t.edge_normal[c][i] = outward[c];
            t.edge_end[c][i] = end[c];
            t.edge_start[c][i] = start[c];
        }
    }
}

MeshRecords::MeshRecords(PlainMesh mesh, IndexBase base)
    : plain_(std::move(mesh)), base_(base), mesh_data_(std::make_unique<MESH_DATA>()) {
    std::memset(mesh_data_.get(), 0, sizeof(MESH_DATA));
    const std::int64_t node_count = static_cast<std::int64_t>(plain_.nodes.size());
    const int triangle_count = static_cast<int>(plain_.triangles.size());
    if (plain_.region.size() != plain_.triangles.size())
        throw std::invalid_argument("one region tag per triangle is required");

    // Node table, column-major (node, component): x of every node, then y, then z.
    nodes_.resize(3 * node_count);
    for (std::int64_t i = 0; i < node_count; ++i)
        for (int c = 0; c < 3; ++c) nodes_[c * node_count + i] = plain_.nodes[i][c];
    // Each dimension is given as extent, stride in bytes and lower bound. Stepping one component
    // skips a whole column of node_count doubles.
    describe(mesh_data_->nodes, nodes_.data(), 8, {node_count, 8, base_.node},
             {3, 8 * node_count, base_.component});

    triangles_.resize(triangle_count);
    for (int t = 0; t < triangle_count; ++t) {
        const auto& tri = plain_.triangles[t];
        // The node indices must be checked before fill_triangle uses them to read the node table.
        for (int v : tri)
            if (v < 0 || v >= node_count)
                throw std::invalid_argument("triangle " + std::to_string(t) + " names a node that does not exist");
        fill_triangle(triangles_[t], plain_.nodes[tri[0]], plain_.nodes[tri[1]], plain_.nodes[tri[2]],
                      plain_.region[t]);
    }
    describe(mesh_data_->triangles, triangles_.data(), sizeof(TRIANGLE),
             {triangle_count, sizeof(TRIANGLE), base_.triangle});

    // Edges in order of first appearance.
    std::map<std::pair<int, int>, int> edge_of;
    for (int t = 0; t < triangle_count; ++t) {
        for (int i = 0; i < 3; ++i) {
            const int a = plain_.triangles[t][i], b = plain_.triangles[t][(i + 1) % 3];
            // The smaller node comes first in the key, so two triangles that run along an edge in
            // opposite directions find the same entry. Triangles are visited in rising order,
            // which makes triangles[0] of an edge the lower index and hence T+ below.
            const auto key = std::minmax(a, b);
            auto [it, inserted] = edge_of.emplace(key, static_cast<int>(edges_.size()));
            if (inserted) edges_.push_back(MeshEdge{{key.first, key.second}, {}});
            edges_[it->second].triangles.push_back(t);
        }
    }
    edge_lengths_.resize(edges_.size());
    for (std::size_t e = 0; e < edges_.size(); ++e)
        edge_lengths_[e] = norm(sub(plain_.nodes[edges_[e].nodes[1]], plain_.nodes[edges_[e].nodes[0]]));
    describe(mesh_data_->edge_length, edge_lengths_.data(), 8,
             {static_cast<std::int64_t>(edges_.size()), 8, base_.edge});

    for (std::size_t e = 0; e < edges_.size(); ++e) {
        const auto& tris = edges_[e].triangles;
        if (tris.size() > 2)
            throw std::invalid_argument("non-manifold edge between nodes " + std::to_string(edges_[e].nodes[0]) +
                                        " and " + std::to_string(edges_[e].nodes[1]) + ": " +
                                        std::to_string(tris.size()) + " triangles");
        // An edge with a single triangle lies on the mesh boundary: it keeps its number and length
        // but gets no RWG function.
        if (tris.size() == 2) {
            rwg_.push_back(make_rwg(static_cast<int>(e), tris[0], tris[1]));
            rwg_edge_.push_back(static_cast<int>(e));
        }
    }
}

RWG_RECORD MeshRecords::make_rwg(int edge_index0, int tri_plus0, int tri_minus0) const {
    const auto& e = edges_.at(edge_index0);
    auto free_vertex = [&](int t) {
        for (int v : plain_.triangles.at(t))
            if (v != e.nodes[0] && v != e.nodes[1]) return v;
        throw std::invalid_argument("triangle " + std::to_string(t) + " does not hold edge " +
                                    std::to_string(edge_index0));
    };
    RWG_RECORD r;
    std::memset(&r, 0, sizeof r);
    r.edge = edge_number(edge_index0);
    r.tri_plus = triangle_number(tri_plus0);
    r.vertex_plus = node_number(free_vertex(tri_plus0));
    r.tri_minus = triangle_number(tri_minus0);
    r.vertex_minus = node_number(free_vertex(tri_minus0));
    return r;
}

// The tag is held in both the record and the plain mesh, and both must change together to stay in
// agreement. An index out of range throws from at().
void MeshRecords::set_region_tag(int index0, int tag) {
    triangles_.at(index0).region_tag = tag;
    plain_.region.at(index0) = tag;
}

void MeshRecords::fill_quad_points(ARRAY_DESCRIPTOR_2D& d, std::vector<double>& store, const TRIANGLE& t,
                                   const TriangleRule& r) {
    // Point q (1..count) is the element with index q, taken against the
    // point dimension's lower bound like every index: columns run from the
    // lower bound (at most 1) to count.
    if (base_.point > 1) throw std::invalid_argument("a point lower bound above 1 cannot hold point 1");
    const int count = r.count();
    // With lower bound -1 and 7 points there are 7 + 1 + 1 = 9 columns, numbered -1 to 7; columns
    // -1 and 0 stay zero and point 1 sits at offset 2.
    const std::int64_t columns = count == 0 ? 0 : count - base_.point + 1;
    store.assign(3 * static_cast<std::size_t>(columns), 0.0);
    for (int q = 1; q <= count; ++q)
        for (int c = 0; c < 3; ++c)
            store[3 * (q - base_.point) + c] = r.bary_1[q - 1] * t.vertices[0][c] +
                                               r.bary_2[q - 1] * t.vertices[1][c] + r.bary_3[q - 1] * t.vertices[2][c];
    describe(d, store.data(), 8, {3, 8, base_.component}, {columns, 24, base_.point});
}

void MeshRecords::set_quad_points(const QUAD_RULE& rule) {
    const TriangleRule empty;
    // Only the two counts are read from the rule; the points come from triangle_rule, not from the
    // rule's tables. A count of zero or less leaves the arrays empty. Both rules are made before
    // the loop, so a count without a rule throws before any triangle is touched. After a change of
    // counts this must be called again.
    const TriangleRule r1 = rule.count_far_test > 0 ? triangle_rule(rule.count_far_test) : empty;
    const TriangleRule r2 = rule.count_near_test > 0 ? triangle_rule(rule.count_near_test) : empty;
    points_1_.resize(triangles_.size());
    points_2_.resize(triangles_.size());
    for (std::size_t t = 0; t < triangles_.size(); ++t) {
        fill_quad_points(triangles_[t].quad_points_1, points_1_[t], triangles_[t], r1);
        fill_quad_points(triangles_[t].quad_points_2, points_2_[t], triangles_[t], r2);
    }
}

}  // namespace sie::host
