// The host's mesh records built from a plain mesh: MESH_DATA with its node
// table, TRIANGLE table and edge lengths, and the RWG functions of the
// interior edges.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "siekernels/siekernels.h"

namespace sie::host {

// Lower bounds of the arrays the host kit builds. The host's own arrays
// start at 1; other values show that the library honours the descriptors.
struct IndexBase {
    std::int64_t node = 1;        // first dimension of nodes
    std::int64_t component = 1;   // second dimension of nodes, first of quad_points
    std::int64_t triangle = 1;    // triangles
    std::int64_t edge = 1;        // edge_length
    std::int64_t point = 1;       // second dimension of quad_points
};

// One mesh edge: its two nodes (0-based) and the triangles (0-based) on it.
struct MeshEdge {
    std::array<int, 2> nodes;
    std::vector<int> triangles;
};

// Fills one TRIANGLE record from its three vertices: area, unit normal
// (P2 - P1) x (P3 - P1) normalised, and the edge fields of edge i from
// vertex i to vertex i+1 (tangent, outward in-plane normal t x n, end,
// start). quad_points_1/2 are left empty.
void fill_triangle(TRIANGLE& t, const std::array<double, 3>& p1, const std::array<double, 3>& p2,
                   const std::array<double, 3>& p3, int region_tag);

class MeshRecords {
  public:
    // Builds the records. RWG functions are made for every edge shared by
    // exactly two triangles: T+ is the triangle of lower index, T- the
    // other; their free vertices are the nodes opposite the edge. An edge
    // shared by more than two triangles throws std::invalid_argument.
    explicit MeshRecords(PlainMesh mesh, IndexBase base = {});
    MeshRecords(const MeshRecords&) = delete;
    MeshRecords& operator=(const MeshRecords&) = delete;

    const MESH_DATA& mesh() const { return *mesh_data_; }
    MESH_DATA& mesh() { return *mesh_data_; }
    const PlainMesh& plain() const { return plain_; }
    const IndexBase& base() const { return base_; }

    // The bare triangle table (864-byte records, triangle `base().triangle` first).
    TRIANGLE* triangle_table() { return triangles_.data(); }
    const TRIANGLE& triangle(int index0) const { return triangles_[index0]; }

    // Host numbers of the 0-based node, triangle and edge indices.
    std::int32_t node_number(int index0) const { return static_cast<std::int32_t>(index0 + base_.node); }
    std::int32_t triangle_number(int index0) const { return static_cast<std::int32_t>(index0 + base_.triangle); }
    std::int32_t edge_number(int index0) const { return static_cast<std::int32_t>(index0 + base_.edge); }

    const std::vector<MeshEdge>& edges() const { return edges_; }
    // The RWG functions of the interior edges, in edge order.
    const std::vector<RWG_RECORD>& rwg() const { return rwg_; }
    // Index (into edges()) of the mesh edge of each RWG function.
    const std::vector<int>& rwg_edge() const { return rwg_edge_; }
    int unknowns() const { return static_cast<int>(rwg_.size()); }

    // An RWG record for the edge between two triangles given explicitly.
    RWG_RECORD make_rwg(int edge_index0, int tri_plus0, int tri_minus0) const;

    // Stores in every triangle the global coordinates of the points of the
    // rule's count_far_test (quad_points_1) and count_near_test
    // (quad_points_2), indexed (component, point): point q = 1..count is
    // the element with index q (so the point lower bound must not exceed 1).
    void set_quad_points(const QUAD_RULE& rule);

    // Changes the region tag of one triangle (0-based).
    void set_region_tag(int index0, int tag);

  private:
    void fill_quad_points(ARRAY_DESCRIPTOR_2D& d, std::vector<double>& store, const TRIANGLE& t,
                          const TriangleRule& r);

    PlainMesh plain_;
    IndexBase base_;
    std::unique_ptr<MESH_DATA> mesh_data_;
    std::vector<double> nodes_;          // column-major (node, component)
    std::vector<TRIANGLE> triangles_;
    std::vector<double> edge_lengths_;
    std::vector<MeshEdge> edges_;
    std::vector<RWG_RECORD> rwg_;
    std::vector<int> rwg_edge_;
    std::vector<std::vector<double>> points_1_, points_2_;
};

}  // namespace sie::host
