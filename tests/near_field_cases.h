// Pairs of RWG functions for the near-field tests and the accuracy table:
// one geometry of a triangle pair each (coincident, edge-adjacent and
// vertex-adjacent, coplanar and folded at 90 degrees, far), and the
// self terms of an RWG function on a flat and on a folded pair.
//
// To isolate one triangle pair T_a, T_b in an entry, the testing function
// lives on T_a and a "distant" triangle G_m, the basis function on T_b and
// G_n, with G_m and G_n some 1e4 edge lengths away from everything: the
// three pairs that involve them are far and contribute some 1e-4 of the
// entry, integrated accurately by any rule. Such a record is not an RWG
// function of a mesh, but the operators do not ask: each half is the linear
// function s l/(2A) (r - p) of its own triangle.
//
// The whole arrangement is turned into a generic orientation, so that no
// coordinate of a normal or edge vanishes by construction.
#pragma once

#include <array>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "host/records.h"
#include "support.h"

namespace sie::test {

enum class Geometry {
    Coincident,
    EdgeCoplanar,
    EdgeFolded90,
    VertexCoplanar,
    VertexFolded90,
    Far,
    SelfTermFlat,
    SelfTermFolded90,
};

inline const std::vector<Geometry>& all_geometries() {
    static const std::vector<Geometry> g = {Geometry::Coincident,     Geometry::EdgeCoplanar,
                                            Geometry::EdgeFolded90,   Geometry::VertexCoplanar,
                                            Geometry::VertexFolded90, Geometry::Far,
                                            Geometry::SelfTermFlat,   Geometry::SelfTermFolded90};
    return g;
}

inline std::string geometry_name(Geometry g) {
    switch (g) {
        case Geometry::Coincident: return "coincident";
        case Geometry::EdgeCoplanar: return "edge-adjacent, coplanar";
        case Geometry::EdgeFolded90: return "edge-adjacent, folded 90";
        case Geometry::VertexCoplanar: return "vertex-adjacent, coplanar";
        case Geometry::VertexFolded90: return "vertex-adjacent, folded 90";
        case Geometry::Far: return "far (centroids 5.2 apart)";
        case Geometry::SelfTermFlat: return "self term, flat pair";
        case Geometry::SelfTermFolded90: return "self term, folded 90";
    }
    return "?";
}

// True where the double integral of the K operator vanishes (all triangles
// in one plane): errors are then measured against l_m l_n / (4 pi).
inline bool coplanar_geometry(Geometry g) {
    return g == Geometry::Coincident || g == Geometry::EdgeCoplanar || g == Geometry::VertexCoplanar ||
           g == Geometry::SelfTermFlat;
}

inline bool touching_geometry(Geometry g) { return g != Geometry::Far; }

struct NearFieldCase {
    Geometry geometry;
    std::unique_ptr<host::MeshRecords> rec;
    RWG_RECORD m{}, n{};
    double length_m = 0.0, length_n = 0.0;  // edge lengths of the two functions
};

namespace detail {

// A fixed rotation (Euler angles 0.3, 0.7, 1.1) and shift.
inline Vec place(const Vec& p) {
    const double a = 0.3, b = 0.7, c = 1.1;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                 sc = std::sin(c);
    const double m[3][3] = {{ca * cc - sa * cb * sc, -ca * sc - sa * cb * cc, sa * sb},
                            {sa * cc + ca * cb * sc, -sa * sc + ca * cb * cc, -ca * sb},
                            {sb * sc, sb * cc, cb}};
    Vec r{};
    for (int i = 0; i < 3; ++i) r[i] = m[i][0] * p[0] + m[i][1] * p[1] + m[i][2] * p[2];
    return r + Vec{0.2, -0.4, 0.7};
}

inline int edge_index(const host::MeshRecords& rec, int a, int b) {
    const auto& edges = rec.edges();
    for (int e = 0; e < static_cast<int>(edges.size()); ++e) {
        const auto& nodes = edges[e].nodes;
        if ((nodes[0] == a && nodes[1] == b) || (nodes[0] == b && nodes[1] == a)) return e;
    }
    throw std::logic_error("no such edge");
}

}  // namespace detail

// The testing function on T_a (free vertex node fa, edge (ea0, ea1)) and
// the distant G_m; the basis function on T_b and G_n likewise.
// `far_scale` scales the offset of T_b in the far geometry (1: centroids
// 5.2 apart).
inline NearFieldCase make_case(Geometry g, double far_scale = 1.0) {
    NearFieldCase c;
    c.geometry = g;
    host::PlainMesh mesh;
    // T_a: nodes 0, 1, 2; the shared edge of the edge-adjacent pairs is 0-1,
    // the shared vertex of the vertex-adjacent pairs is node 1.
    mesh.nodes = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.4, 0.85, 0.0}};
    mesh.triangles = {{0, 1, 2}};
    auto add_node = [&](Vec p) {
        mesh.nodes.push_back(p);
        return static_cast<int>(mesh.nodes.size()) - 1;
    };
    int tb = 0;                // index of T_b
    int fa = 2, ea0 = 0, ea1 = 1;  // free vertex and edge of f_m on T_a
    int fb = 0, eb0 = 1, eb1 = 2;  // the same for f_n on T_b
    switch (g) {
        case Geometry::Coincident:
            tb = 0;
            fb = 0, eb0 = 1, eb1 = 2;
            break;
        case Geometry::EdgeCoplanar:
        case Geometry::EdgeFolded90:
        case Geometry::SelfTermFlat:
        case Geometry::SelfTermFolded90: {
            const bool folded = g == Geometry::EdgeFolded90 || g == Geometry::SelfTermFolded90;
            const int apex = add_node(folded ? Vec{0.55, 0.0, 0.75} : Vec{0.55, -0.75, 0.0});
            mesh.triangles.push_back({1, 0, apex});
            tb = 1;
            fb = apex, eb0 = 0, eb1 = 1;
            break;
        }
        case Geometry::VertexCoplanar:
        case Geometry::VertexFolded90: {
            const bool folded = g == Geometry::VertexFolded90;
            const int p = add_node(folded ? Vec{1.0, 0.6, 0.7} : Vec{1.8, 0.2, 0.0});
            const int q = add_node(folded ? Vec{1.0, -0.5, 0.6} : Vec{1.35, -0.7, 0.0});
            mesh.triangles.push_back({1, p, q});
            tb = 1;
            fa = 0, ea0 = 1, ea1 = 2;
            fb = p, eb0 = 1, eb1 = q;
            break;
        }
        case Geometry::Far: {
            const Vec shift = far_scale * Vec{1.8, 3.75, 3.0};
            const int p = add_node(Vec{0.1, 0.0, 0.2} + shift);
            const int q = add_node(Vec{0.9, 0.3, 0.1} + shift);
            const int s = add_node(Vec{0.3, 0.9, -0.2} + shift);
            mesh.triangles.push_back({p, q, s});
            tb = 1;
            fb = s, eb0 = p, eb1 = q;
            break;
        }
    }
    const bool self_term = g == Geometry::SelfTermFlat || g == Geometry::SelfTermFolded90;
    int gm = -1, gn = -1;
    int gm_free = -1, gn_free = -1;
    if (!self_term) {
        // The distant halves, copies of T_a turned and moved 1e4 away.
        const Vec offsets[2] = {Vec{1.0e4, 0.0, 0.0}, Vec{0.0, 1.0e4, 3.0e3}};
        for (int i = 0; i < 2; ++i) {
            const int p = add_node(Vec{0.1, 0.2, 0.0} + offsets[i]);
            const int q = add_node(Vec{0.0, 1.1, 0.3} + offsets[i]);
            const int s = add_node(Vec{-0.7, 0.4, 0.1} + offsets[i]);
            mesh.triangles.push_back({p, q, s});
            (i == 0 ? gm : gn) = static_cast<int>(mesh.triangles.size()) - 1;
            (i == 0 ? gm_free : gn_free) = s;
        }
    }
    for (auto& p : mesh.nodes) p = detail::place(p);
    mesh.region.assign(mesh.triangles.size(), 1);
    c.rec = std::make_unique<host::MeshRecords>(std::move(mesh));
    const auto& rec = *c.rec;
    if (self_term) {
        c.m = c.n = rec.rwg().at(0);
        const int e = rec.rwg_edge().at(0);
        c.length_m = c.length_n = norm(Vec(rec.plain().nodes[rec.edges()[e].nodes[1]]) -
                                       Vec(rec.plain().nodes[rec.edges()[e].nodes[0]]));
        return c;
    }
    auto record = [&](int edge0, int t_plus, int v_plus, int t_minus, int v_minus) {
        RWG_RECORD r{};
        r.edge = rec.edge_number(edge0);
        r.tri_plus = rec.triangle_number(t_plus);
        r.vertex_plus = rec.node_number(v_plus);
        r.tri_minus = rec.triangle_number(t_minus);
        r.vertex_minus = rec.node_number(v_minus);
        return r;
    };
    const int edge_m = detail::edge_index(rec, ea0, ea1);
    const int edge_n = detail::edge_index(rec, eb0, eb1);
    c.m = record(edge_m, 0, fa, gm, gm_free);
    c.n = record(edge_n, tb, fb, gn, gn_free);
    auto length = [&](int e) {
        const auto& nodes = rec.edges()[e].nodes;
        return norm(Vec(rec.plain().nodes[nodes[1]]) - Vec(rec.plain().nodes[nodes[0]]));
    };
    c.length_m = length(edge_m);
    c.length_n = length(edge_n);
    return c;
}

// A near distance that makes the touching pairs near and the distant
// halves (and the far geometry) far.
inline constexpr double kCaseNearDistance = 1.5;

// The near-pair rules compared: published rules of 3, 7 and 13 points and
// product Gauss rules of 8 x 8 and 16 x 16 points, with a segment rule of
// about the same degree for the edge terms of the K operator.
inline constexpr int kNearCounts[] = {3, 7, 13, 64, 256};

inline int segment_count_for(int near_count) {
    switch (near_count) {
        case 3: return 2;
        case 7: return 3;
        case 13: return 4;
        case 64: return 8;
        default: return 16;
    }
}

// Quadrature tables holding every rule the comparisons use.
inline std::unique_ptr<host::QuadratureTables> near_field_tables() {
    return std::make_unique<host::QuadratureTables>(std::vector<int>{3, 7, 13, 64, 256}, 16);
}

// Near-pair counts n x n with 7-point far rules.
inline host::RuleCounts near_rule(int near_count, int far_count = 7) {
    return {far_count, near_count, far_count, near_count, segment_count_for(near_count)};
}

// The error of an entry against its reference: relative to the reference,
// or, where the K double integral vanishes (coplanar triangles), relative to
// l_m l_n / (4 pi), the size such an integral would otherwise have.
inline double entry_error(const cplx& value, const cplx& reference, double scale) {
    return std::abs(value - reference) / scale;
}

inline double l_scale(const cplx& reference) { return std::abs(reference); }

inline double k_scale(const NearFieldCase& c, const cplx& reference) {
    return coplanar_geometry(c.geometry) ? c.length_m * c.length_n / (4.0 * 3.141592653589793)
                                         : std::abs(reference);
}

}  // namespace sie::test
