/*
 * Generates simple surfaces as plain node and triangle lists: a folded pair of triangles, a flat
 * rectangular grid and a sphere. Each function works from its arguments alone and shares no state,
 * so calls may come in any order. Triangles hold zero-based node indices, and neighbours run along
 * their shared edge in opposite directions, which keeps the orientation consistent. Every triangle
 * gets region 1.
 */
#include "host/mesh.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

namespace sie::host {

PlainMesh two_triangles(double fold_angle, double edge, double height) {
    PlainMesh m;
    m.nodes = {{0.0, 0.0, 0.0},
               {edge, 0.0, 0.0},
               {0.5 * edge, height, 0.0},
               {0.5 * edge, -height * std::cos(fold_angle), height * std::sin(fold_angle)}};
    m.triangles = {{0, 1, 2}, {1, 0, 3}};
    m.region = {1, 1};
    return m;
}

PlainMesh plate_grid(double lx, double ly, int nx, int ny) {
    if (nx < 1 || ny < 1) throw std::invalid_argument("plate_grid needs at least one cell each way");
    PlainMesh m;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) m.nodes.push_back({lx * i / nx, ly * j / ny, 0.0});
    // Must match the push order above, i fastest: with nx = 2, node (1, 1) is 1 * 3 + 1 = 4.
    auto id = [nx](int i, int j) { return j * (nx + 1) + i; };
    for (int j = 0; j < ny; ++j) {
        for (int i = 0; i < nx; ++i) {
            m.triangles.push_back({id(i, j), id(i + 1, j), id(i + 1, j + 1)});
            m.triangles.push_back({id(i, j), id(i + 1, j + 1), id(i, j + 1)});
        }
    }
    m.region.assign(m.triangles.size(), 1);
    return m;
}

PlainMesh icosphere(double radius, int level) {
    if (level < 0) throw std::invalid_argument("icosphere level must be non-negative");
    const double t = (1.0 + std::sqrt(5.0)) / 2.0;
    std::vector<std::array<double, 3>> nodes = {{-1, t, 0}, {1, t, 0},  {-1, -t, 0}, {1, -t, 0},
                                                {0, -1, t}, {0, 1, t},  {0, -1, -t}, {0, 1, -t},
                                                {t, 0, -1}, {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<int, 3>> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                             {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                             {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                             {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    auto project = [](std::array<double, 3> p) {
        const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        return std::array<double, 3>{p[0] / r, p[1] / r, p[2] / r};
    };
    for (auto& p : nodes) p = project(p);
    for (int l = 0; l < level; ++l) {
        // Sharing midpoints keeps the sphere closed; without the map, both faces at an edge would
        // add their own copy of the node.
        std::map<std::pair<int, int>, int> midpoint;
        auto mid = [&](int a, int b) {
            // Sorted, because the two faces meet the edge as (a, b) and (b, a).
            const auto key = std::minmax(a, b);
            auto it = midpoint.find(key);
            if (it != midpoint.end()) return it->second;
            const auto& pa = nodes[a];
            const auto& pb = nodes[b];
            // The push may move the storage, so `pa` and `pb` must not be read after it.
            nodes.push_back(project({pa[0] + pb[0], pa[1] + pb[1], pa[2] + pb[2]}));
            const int id = static_cast<int>(nodes.size()) - 1;
            midpoint.emplace(key, id);
            return id;
        };
        std::vector<std::array<int, 3>> next;
        next.reserve(faces.size() * 4);
        for (const auto& f : faces) {
            const int ab = mid(f[0], f[1]), bc = mid(f[1], f[2]), ca = mid(f[2], f[0]);
            // Three corner triangles and the middle one keep the parent's winding; level 1 turns
            // 20 faces into 80.
            next.push_back({f[0], ab, ca});
            next.push_back({f[1], bc, ab});
            next.push_back({f[2], ca, bc});
            next.push_back({ab, bc, ca});
        }
        faces = std::move(next);
    }
    PlainMesh m;
    m.nodes.reserve(nodes.size());
    for (const auto& p : nodes) m.nodes.push_back({radius * p[0], radius * p[1], radius * p[2]});
    m.triangles = std::move(faces);
    m.region.assign(m.triangles.size(), 1);
    return m;
}

}  // namespace sie::host
