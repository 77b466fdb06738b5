// Shared helpers of the test suite: calling the entry points with plain
// values, small vector algebra, reference quadrature.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"

namespace sie::test {

using Vec = std::array<double, 3>;
using cplx = std::complex<double>;

inline Vec operator+(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec operator-(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec operator*(double s, const Vec& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec cross(const Vec& a, const Vec& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline double norm(const Vec& a) { return std::sqrt(dot(a, a)); }

inline Vec vertex(const TRIANGLE& t, int i) { return {t.vertices[i][0], t.vertices[i][1], t.vertices[i][2]}; }
inline Vec normal(const TRIANGLE& t) { return {t.unit_normal[0], t.unit_normal[1], t.unit_normal[2]}; }
inline Vec centroid(const TRIANGLE& t) { return (1.0 / 3.0) * (vertex(t, 0) + vertex(t, 1) + vertex(t, 2)); }

// The signature shared by the RWG-RWG operators.
using RwgOperator = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                             const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);

// Calls an RWG-RWG operator with plain values; the result slot is filled
// with garbage first, so a routine that accumulates instead of overwriting
// shows up as a wrong value.
inline cplx call(RwgOperator op, const MESH_DATA& mesh, const QUAD_RULE& rule, double near_distance, int region,
                 double k, const RWG_RECORD& m, const RWG_RECORD& n) {
    SIE_COMPLEX z{1.234e5, -9.87e4};
    const int32_t region32 = region;
    op(&mesh, &rule, &near_distance, &region32, &k, &m, &n, &z);
    return {z.re, z.im};
}

// Value of an RWG function on one of its triangles (side 0: T+, side 1: T-),
// evaluated independently of the library from the plain mesh:
// f = +-l/(2A) (r - p).
struct RwgReference {
    Vec free_vertex;
    double coefficient;  // sign * l / (2A)
    Vec operator()(const Vec& r) const { return coefficient * (r - free_vertex); }
};

inline RwgReference rwg_reference(const host::MeshRecords& rec, const RWG_RECORD& f, int side) {
    const auto& base = rec.base();
    const int tri0 = static_cast<int>((side == 0 ? f.tri_plus : f.tri_minus) - base.triangle);
    const int node0 = static_cast<int>((side == 0 ? f.vertex_plus : f.vertex_minus) - base.node);
    const int edge0 = static_cast<int>(f.edge - base.edge);
    const auto& e = rec.edges()[edge0];
    const double l = norm(Vec(rec.plain().nodes[e.nodes[1]]) - Vec(rec.plain().nodes[e.nodes[0]]));
    const double sign = side == 0 ? 1.0 : -1.0;
    return {rec.plain().nodes[node0], sign * l / (2.0 * rec.triangle(tri0).area)};
}

// Element access written here from the descriptor words, independently of
// the library's accessor: base + sum_d (i_d - lower_bound_d) * stride_d.
template <class Descriptor>
const char* address(const Descriptor& d, std::initializer_list<std::int64_t> index) {
    const char* p = static_cast<const char*>(d.base);
    int dim = 0;
    for (std::int64_t i : index) {
        p += (i - d.dim[dim].lower_bound) * d.dim[dim].stride;
        ++dim;
    }
    return p;
}

template <class Descriptor>
double value_at(const Descriptor& d, std::initializer_list<std::int64_t> index) {
    double v;
    std::memcpy(&v, address(d, index), sizeof v);
    return v;
}

// A point of a triangle from barycentric coordinates.
inline Vec bary_point(const TRIANGLE& t, double b1, double b2, double b3) {
    return b1 * vertex(t, 0) + b2 * vertex(t, 1) + b3 * vertex(t, 2);
}

}  // namespace sie::test
