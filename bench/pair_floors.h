// Floors of the pair operators: the kernel arithmetic over precomputed
// points and basis values of a test and a source triangle.
#pragma once

#include <cmath>
#include <complex>
#include <vector>

#include "floors.h"

namespace sie::bench {

// Points, weights (times area), values and divergences of one RWG half on
// one triangle.
struct TriangleData {
    std::vector<std::array<double, 3>> point, value;
    std::vector<double> weight;
    double divergence = 0.0;
};

inline std::vector<TriangleData> split_by_triangle(const SurfaceData& d) {
    std::vector<TriangleData> out(2);
    const std::size_t per = d.point.size() / 2;
    for (int t = 0; t < 2; ++t) {
        for (std::size_t q = 0; q < per; ++q) {
            out[t].point.push_back(d.point[t * per + q]);
            out[t].value.push_back(d.value[t * per + q]);
            out[t].weight.push_back(d.weight[t * per + q]);
        }
        out[t].divergence = d.divergence[t * per];
    }
    return out;
}

// L kernel over a triangle pair: per point pair one distance, one complex
// exponential and the vector and scalar multiply-adds.
inline std::complex<double> l_pair_floor(const TriangleData& m, const TriangleData& n, double k) {
    std::complex<double> sa = 0.0, sphi = 0.0;
    const double divergences = m.divergence * n.divergence / (k * k);
    const std::size_t nq = m.point.size(), np = n.point.size();
    for (std::size_t q = 0; q < nq; ++q) {
        const auto& r = m.point[q];
        const auto& fm = m.value[q];
        for (std::size_t p = 0; p < np; ++p) {
            const auto& rp = n.point[p];
            const double dx = r[0] - rp[0], dy = r[1] - rp[1], dz = r[2] - rp[2];
            const double R = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double scale = 12.56637061435916 * R;
            const std::complex<double> g(std::cos(k * R) / scale, -std::sin(k * R) / scale);
            const double w = m.weight[q] * n.weight[p];
            const auto& fn = n.value[p];
            sa += w * (fm[0] * fn[0] + fm[1] * fn[1] + fm[2] * fn[2]) * g;
            sphi -= (w * divergences) * g;
        }
    }
    return sa + sphi;
}

// K kernel over a triangle pair: per point pair one distance, one complex
// exponential, the triple product and one multiply-add.
inline std::complex<double> k_pair_floor(const TriangleData& m, const TriangleData& n, double k) {
    std::complex<double> f = 0.0;
    const std::size_t nq = m.point.size(), np = n.point.size();
    for (std::size_t q = 0; q < nq; ++q) {
        const auto& r = m.point[q];
        const auto& fm = m.value[q];
        for (std::size_t p = 0; p < np; ++p) {
            const auto& rp = n.point[p];
            const double d0 = rp[0] - r[0], d1 = rp[1] - r[1], d2 = rp[2] - r[2];
            const double R = std::sqrt(d0 * d0 + d1 * d1 + d2 * d2);
            const auto& fn = n.value[p];
            const double c0 = fn[1] * d2 - fn[2] * d1, c1 = fn[2] * d0 - fn[0] * d2, c2 = fn[0] * d1 - fn[1] * d0;
            const double kr = k * R, c = std::cos(kr), sn = std::sin(kr);
            const double scale = 12.56637061435916 * R * R * R;
            const std::complex<double> g((c + kr * sn) / scale, (kr * c - sn) / scale);
            f += m.weight[q] * n.weight[p] * (fm[0] * c0 + fm[1] * c1 + fm[2] * c2) * g;
        }
    }
    return f;
}

}  // namespace sie::bench
