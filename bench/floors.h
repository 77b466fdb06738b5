// Floors: the unavoidable arithmetic of an entry, done in a tight loop over
// precomputed quadrature points and basis values. An entry cannot cost less
// than its floor; the ratio entry / floor measures the overhead of record
// access, point placement and basis evaluation.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "scene.h"

namespace sie::bench {

// Points, weights (times area) and basis values of one RWG function on its
// two triangles for one rule count.
struct SurfaceData {
    std::vector<std::array<double, 3>> point, value;
    std::vector<double> weight, divergence;
    std::vector<std::array<double, 3>> normal;
};

inline SurfaceData single_surface_data_of(const host::MeshRecords& records, const RWG_RECORD& f, int count) {
    SurfaceData d;
    const auto rule = host::triangle_rule(count);
    for (int side = 0; side < 2; ++side) {
        const int tri = side == 0 ? f.tri_plus : f.tri_minus;
        const int vertex = side == 0 ? f.vertex_plus : f.vertex_minus;
        const TRIANGLE& t = records.triangle(tri - records.base().triangle);
        const auto& p = records.plain().nodes[vertex - records.base().node];
        const auto& e = records.edges()[f.edge - records.base().edge];
        const auto& a = records.plain().nodes[e.nodes[0]];
        const auto& b = records.plain().nodes[e.nodes[1]];
        const double l = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
        const double c = (side == 0 ? 1.0 : -1.0) * l / (2.0 * t.area);
        for (int q = 0; q < rule.count(); ++q) {
            std::array<double, 3> r{}, v{};
            for (int i = 0; i < 3; ++i) {
                r[i] = rule.bary_1[q] * t.vertices[0][i] + rule.bary_2[q] * t.vertices[1][i] +
                       rule.bary_3[q] * t.vertices[2][i];
                v[i] = c * (r[i] - p[i]);
            }
            d.point.push_back(r);
            d.value.push_back(v);
            d.weight.push_back(rule.weight[q] * t.area);
            d.divergence.push_back(2.0 * c);
            d.normal.push_back({t.unit_normal[0], t.unit_normal[1], t.unit_normal[2]});
        }
    }
    return d;
}

inline SurfaceData single_surface_data(const Scene& s, const RWG_RECORD& f, int count) {
    return single_surface_data_of(s.records, f, count);
}

// N operator: per point one cross product and one dot product.
inline double n_operator_floor(const SurfaceData& d) {
    double z = 0.0;
    for (std::size_t q = 0; q < d.point.size(); ++q) {
        const auto& n = d.normal[q];
        const auto& f = d.value[q];
        const double c0 = n[1] * f[2] - n[2] * f[1], c1 = n[2] * f[0] - n[0] * f[2], c2 = n[0] * f[1] - n[1] * f[0];
        z += d.weight[q] * (c0 * f[0] + c1 * f[1] + c2 * f[2]);
    }
    return z;
}

// Plane wave: per point one phase, one complex exponential, one multiply-add.
inline std::complex<double> plane_wave_floor(const SurfaceData& d, double k, const double pol[3],
                                             const double dir[3]) {
    std::complex<double> v = 0.0;
    for (std::size_t q = 0; q < d.point.size(); ++q) {
        const auto& r = d.point[q];
        const auto& f = d.value[q];
        const double phase = dir[0] * r[0] + dir[1] * r[1] + dir[2] * r[2];
        v += d.weight[q] * (pol[0] * f[0] + pol[1] * f[1] + pol[2] * f[2]) *
             std::complex<double>(std::cos(k * phase), -std::sin(k * phase));
    }
    return v;
}

}  // namespace sie::bench
