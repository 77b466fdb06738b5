// The benchmark scene: an icosphere of radius 1 at level 3 (edges about
// 0.2), with the host kit's rules, and representative pairs of RWG
// functions: far (centroids more than 1 apart), near (distinct triangles
// within the near distance) and coincident (a function with itself).
#pragma once

#include <array>
#include <cmath>
#include <complex>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"

namespace sie::bench {

// sie-scatter's default rules (far test and source 3, near 7, segment 6).
inline constexpr host::RuleCounts kScatterCounts{3, 7, 3, 7, 6};

// sie-scatter's default near distance: twice the mean edge length.
inline double scatter_near_distance(const host::MeshRecords& records) {
    double sum = 0.0;
    for (const auto& e : records.edges()) {
        const auto& a = records.plain().nodes[e.nodes[0]];
        const auto& b = records.plain().nodes[e.nodes[1]];
        sum += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    }
    return 2.0 * sum / static_cast<double>(records.edges().size());
}

// An icosphere of radius 1 at `level` with sie-scatter's rules and near
// distance, and the list of all its functions (positions from 1).
struct Icosphere {
    explicit Icosphere(int level)
        : records(host::icosphere(1.0, level)), near_distance(0.0), all(static_cast<std::size_t>(records.unknowns())) {
        tables.set_counts(kScatterCounts);
        near_distance = scatter_near_distance(records);
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i + 1);
    }
    int32_t n() const { return records.unknowns(); }
    host::MeshRecords records;
    host::QuadratureTables tables;
    double near_distance;
    std::vector<int32_t> all;
};

struct Scene {
    Scene() : records(host::icosphere(1.0, 3)), tables({1, 3, 4, 6, 7, 12, 13}) {
        tables.set_counts({7, 7, 7, 7, 6});
        const auto& f = records.rwg();
        far = {f[0], f[0]};
        near = {f[0], f[0]};
        coincident = {f[0], f[0]};
        bool have_far = false, have_near = false;
        for (const auto& g : f) {
            const double d = function_distance(f[0], g);
            const bool shares = shares_triangle(f[0], g);
            if (!have_far && d > 1.0) far = {f[0], g}, have_far = true;
            if (!have_near && !shares && d < 0.5 * near_distance) near = {f[0], g}, have_near = true;
        }
    }

    static bool shares_triangle(const RWG_RECORD& a, const RWG_RECORD& b) {
        return a.tri_plus == b.tri_plus || a.tri_plus == b.tri_minus || a.tri_minus == b.tri_plus ||
               a.tri_minus == b.tri_minus;
    }
    std::array<double, 3> centroid(int tri_number) const {
        const TRIANGLE& t = records.triangle(tri_number - records.base().triangle);
        std::array<double, 3> c{};
        for (int i = 0; i < 3; ++i) c[i] = (t.vertices[0][i] + t.vertices[1][i] + t.vertices[2][i]) / 3.0;
        return c;
    }
    // Largest centroid distance over the four triangle pairs.
    double function_distance(const RWG_RECORD& a, const RWG_RECORD& b) const {
        double d = 0.0;
        for (int ta : {a.tri_plus, a.tri_minus})
            for (int tb : {b.tri_plus, b.tri_minus}) {
                const auto ca = centroid(ta), cb = centroid(tb);
                d = std::max(d, std::hypot(ca[0] - cb[0], ca[1] - cb[1], ca[2] - cb[2]));
            }
        return d;
    }

    host::MeshRecords records;
    host::QuadratureTables tables;
    double near_distance = 0.45;
    double k = 2.0;
    std::array<RWG_RECORD, 2> far, near, coincident;
};

inline Scene& scene() {
    static Scene s;
    return s;
}

}  // namespace sie::bench
