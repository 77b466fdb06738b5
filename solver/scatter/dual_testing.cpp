#include "solver/scatter/dual_testing.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include "siekernels/siekernels_block.h"
#include "solver/scatter/farfield.h"
#include "solver/mesh/surface.h"

namespace sie::solver {
namespace {

using NodePair = std::pair<int, int>;

NodePair node_pair(int a, int b) { return std::minmax(a, b); }

// Unit normal of a triangle record, turned to face region 1.
Vec3 normal_facing_region_1(const TRIANGLE& t) {
    const Vec3 n{t.unit_normal[0], t.unit_normal[1], t.unit_normal[2]};
    return t.region_tag == 1 ? n : -1.0 * n;
}

// Adds `value` to the coefficient of refined function i in c.
void add_term(RefinedCombination& c, int i, double value) {
    for (auto& [index, coefficient] : c)
        if (index == i) {
            coefficient += value;
            return;
        }
    c.emplace_back(i, value);
}

// Bytes of refined K entries one panel may hold.
constexpr double kPanelBytes = 256.0 * 1024 * 1024;
// Coefficients below this are zeros of the construction (they are O(1) otherwise).
constexpr double kZeroCoefficient = 1e-12;

}  // namespace

DualTesting::DualTesting(const host::MeshRecords& coarse, const QUAD_RULE& rule, std::optional<double> near_distance,
                         int threads) {
    refine(coarse, rule);
    const Indices indices = index_functions(coarse);
    expand_rwg_functions(coarse, indices);
    build_dual_functions(coarse, indices);
    build_gram(coarse, indices);
    if (near_distance) refined_k_ = make_refined_k(rule, *near_distance, threads);
}

// The barycentric refinement and the overlay mesh on it.
void DualTesting::refine(const host::MeshRecords& coarse, const QUAD_RULE& rule) {
    const host::PlainMesh& cm = coarse.plain();
    const host::IndexBase& base = coarse.base();
    const int vertices = static_cast<int>(cm.nodes.size());
    const int edges = static_cast<int>(coarse.edges().size());
    const int triangles = static_cast<int>(cm.triangles.size());

    // The barycentric refinement: nodes are the vertices, then the edge
    // midpoints, then the centroids; triangle (a, b, c) becomes six,
    // (a, m_ab, g), (m_ab, b, g), (b, m_bc, g), ..., placed after the mesh's
    // own triangles.
    std::map<NodePair, int> edge_of;
    for (int e = 0; e < edges; ++e) edge_of[node_pair(coarse.edges()[e].nodes[0], coarse.edges()[e].nodes[1])] = e;
    host::PlainMesh overlay = cm;
    for (const host::MeshEdge& e : coarse.edges())
        overlay.nodes.push_back(0.5 * (cm.nodes[e.nodes[0]] + cm.nodes[e.nodes[1]]));
    for (const auto& t : cm.triangles)
        overlay.nodes.push_back((1.0 / 3.0) * (cm.nodes[t[0]] + cm.nodes[t[1]] + cm.nodes[t[2]]));
    parent_.resize(triangles);
    for (int t = 0; t < triangles; ++t) parent_[t] = t;
    // The refined triangles take the node order whose normal faces region 1,
    // with tag 1, whatever the tags of the mesh: the same normals, and one
    // orientation for the cells of the dual functions.
    host::PlainMesh refined_only;
    for (int t = 0; t < triangles; ++t) {
        auto v = cm.triangles[t];
        if (cm.region[t] != 1) std::swap(v[1], v[2]);
        const int g = vertices + edges + t;
        for (int i = 0; i < 3; ++i) {
            const int a = v[i], b = v[(i + 1) % 3];
            const int mid = vertices + edge_of.at(node_pair(a, b));
            for (const std::array<int, 3>& child : {std::array<int, 3>{a, mid, g}, std::array<int, 3>{mid, b, g}}) {
                overlay.triangles.push_back(child);
                overlay.region.push_back(1);
                parent_.push_back(t);
                refined_only.triangles.push_back(child);
            }
        }
    }
    refined_only.nodes = overlay.nodes;
    near_scale_ = mean_edge_length(refined_only) / mean_edge_length(cm);
    overlay_ = std::make_unique<host::MeshRecords>(std::move(overlay), base);
    overlay_->set_quad_points(rule);
    for (int p : parent_) parent_numbers_.push_back(overlay_->triangle_number(p));

}

// The overlay's functions by their edges' nodes, the mesh's own functions
// among them, and the coarse triangles at each node and under each function.
DualTesting::Indices DualTesting::index_functions(const host::MeshRecords& coarse) {
    Indices indices;
    const host::PlainMesh& cm = coarse.plain();
    const host::IndexBase& base = coarse.base();
    const int vertices = static_cast<int>(cm.nodes.size());
    const int edges = static_cast<int>(coarse.edges().size());
    const int triangles = static_cast<int>(cm.triangles.size());
    const host::MeshRecords& ov = *overlay_;
    const host::PlainMesh& om = ov.plain();
    const std::vector<RWG_RECORD>& g = ov.rwg();
    // Every edge of the overlay is an edge of one of the two meshes (the
    // mesh's own join two of its vertices), so a node pair names one function.
    std::map<NodePair, int>& function_of_edge = indices.function_of_edge;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const auto& nodes = ov.edges()[ov.rwg_edge()[i]].nodes;
        function_of_edge[node_pair(nodes[0], nodes[1])] = static_cast<int>(i);
    }
    for (std::size_t n = 0; n < coarse.rwg().size(); ++n) {
        const auto& nodes = coarse.edges()[coarse.rwg_edge()[n]].nodes;
        coarse_in_overlay_.push_back(function_of_edge.at(node_pair(nodes[0], nodes[1])));
    }
    triangles_at_node_.assign(vertices, {});
    for (int t = 0; t < triangles; ++t)
        for (int v : cm.triangles[t]) triangles_at_node_[v].push_back(t);
    coarse_centroids_.resize(triangles);
    for (int t = 0; t < triangles; ++t) coarse_centroids_[t] = om.nodes[vertices + edges + t];
    std::vector<std::vector<int>>& coarse_on_triangle = indices.coarse_on_triangle;
    coarse_on_triangle.resize(triangles);
    for (std::size_t n = 0; n < coarse.rwg().size(); ++n) {
        coarse_on_triangle[coarse.rwg()[n].tri_plus - base.triangle].push_back(static_cast<int>(n));
        coarse_on_triangle[coarse.rwg()[n].tri_minus - base.triangle].push_back(static_cast<int>(n));
    }

    return indices;
}

void DualTesting::expand_rwg_functions(const host::MeshRecords& coarse, const Indices& indices) {
    const host::IndexBase& base = coarse.base();
    const int triangles = static_cast<int>(coarse.plain().triangles.size());
    const host::MeshRecords& ov = *overlay_;
    const host::PlainMesh& om = ov.plain();
    const std::vector<RWG_RECORD>& g = ov.rwg();
    // f_n = sum_j d_nj g_j over the refined functions g_j, d_nj the normal
    // component of f_n across the edge of g_j, from T+_j into T-_j (g_j
    // carries a unit normal component there, and normal components of RT0
    // functions are constant on edges).
    rwg_expansion_.assign(coarse.rwg().size(), {});
    for (std::size_t j = 0; j < g.size(); ++j) {
        const int plus = g[j].tri_plus - base.triangle;
        if (plus < triangles) continue;  // a function of the mesh itself
        const auto& nodes = ov.edges()[ov.rwg_edge()[j]].nodes;
        const Vec3 p = om.nodes[nodes[0]], q = om.nodes[nodes[1]];
        const Vec3 mid = 0.5 * (p + q);
        const Vec3 tangent = (1.0 / norm(q - p)) * (q - p);
        const Vec3 away = mid - om.nodes[g[j].vertex_plus - base.node];
        Vec3 across = away - dot(away, tangent) * tangent;
        across = (1.0 / norm(across)) * across;
        const int parent = parent_[plus];
        for (int n : indices.coarse_on_triangle[parent]) {
            const double d = dot(rwg_value(coarse, coarse.rwg()[n], coarse.triangle_number(parent), mid), across);
            if (std::abs(d) > kZeroCoefficient) rwg_expansion_[n].emplace_back(static_cast<int>(j), d);
        }
    }

}

void DualTesting::build_dual_functions(const host::MeshRecords& coarse, const Indices& indices) {
    const host::PlainMesh& cm = coarse.plain();
    const int vertices = static_cast<int>(cm.nodes.size());
    const int triangles = static_cast<int>(cm.triangles.size());
    const host::MeshRecords& ov = *overlay_;
    const host::PlainMesh& om = ov.plain();
    const std::vector<RWG_RECORD>& g = ov.rwg();
    // The star of every vertex: the refined triangles at it, each as
    // (triangle, x, y) with (v, x, y) its nodes in their cyclic order.
    struct StarTriangle {
        int triangle, x, y;
    };
    std::vector<std::vector<StarTriangle>> star(vertices);
    for (int t = triangles; t < static_cast<int>(om.triangles.size()); ++t) {
        const auto& v = om.triangles[t];
        for (int i = 0; i < 3; ++i)
            if (v[i] < vertices) star[v[i]].push_back({t, v[(i + 1) % 3], v[(i + 2) % 3]});
    }
    // Flux `flux` across the refined edge (a, b) into refined triangle `into`.
    auto add_flux = [&](RefinedCombination& c, int a, int b, int into, double flux) {
        const auto it = indices.function_of_edge.find(node_pair(a, b));
        if (it == indices.function_of_edge.end())
            throw std::invalid_argument("dual functions need a closed surface: open edge in the refined mesh");
        const RWG_RECORD& f = g[it->second];
        const double length = norm(om.nodes[a] - om.nodes[b]);
        const int32_t host = ov.triangle_number(into);
        add_term(c, it->second, (host == f.tri_minus ? 1.0 : -1.0) * flux / length);
    };

    // b_m: on the cell of the vertex v_a of edge m (its star) a source, on
    // that of v_b a sink, each of its 2N refined triangles taking 1/(2N) of
    // the unit flux, which crosses the dual edge (centroid - midpoint -
    // centroid) half on each of its two refined edges. Around v the refined
    // edges e_1 = (v, midpoint of m), e_2, ..., e_2N between triangles
    // t_{j-1} and t_j carry, from t_{j-1} into t_j,
    //   phi_1 = 0,  phi_j = (j - 1)/(2N) - 1/2  (j = 2..2N),
    // the symmetric choice (Andriulli et al. 2008).
    dual_.assign(coarse.rwg().size(), {});
    for (std::size_t m = 0; m < coarse.rwg().size(); ++m) {
        const host::MeshEdge& edge = coarse.edges()[coarse.rwg_edge()[m]];
        const int midpoint = vertices + coarse.rwg_edge()[m];
        RefinedCombination& b = dual_[m];
        for (int side = 0; side < 2; ++side) {
            const int v = edge.nodes[side];
            const double sign = side == 0 ? 1.0 : -1.0;
            std::vector<StarTriangle> cycle;
            int next = midpoint;
            do {
                const auto it = std::find_if(star[v].begin(), star[v].end(),
                                             [&](const StarTriangle& s) { return s.x == next; });
                if (it == star[v].end() || cycle.size() > star[v].size())
                    throw std::invalid_argument("dual functions need a closed, consistently oriented surface: node " +
                                                std::to_string(v) + " is not surrounded by triangles");
                cycle.push_back(*it);
                next = it->y;
            } while (next != midpoint);
            const double count = static_cast<double>(cycle.size());
            for (std::size_t j = 1; j < cycle.size(); ++j)
                add_flux(b, v, cycle[j].x, cycle[j].triangle, sign * (static_cast<double>(j) / count - 0.5));
            if (side == 0) {
                // Half the flux leaves t_1 and half t_2N across the dual edge.
                const StarTriangle& first = cycle.front();
                const StarTriangle& last = cycle.back();
                add_flux(b, first.x, first.y, first.triangle, -0.5);
                add_flux(b, last.x, last.y, last.triangle, -0.5);
            }
        }
        const double length = norm(cm.nodes[edge.nodes[0]] - cm.nodes[edge.nodes[1]]);
        std::erase_if(b, [](const auto& term) { return std::abs(term.second) <= kZeroCoefficient; });
        for (auto& term : b) term.second *= length;
    }

}

void DualTesting::build_gram(const host::MeshRecords& coarse, const Indices& indices) {
    const host::IndexBase& base = coarse.base();
    const int triangles = static_cast<int>(coarse.plain().triangles.size());
    const host::MeshRecords& ov = *overlay_;
    const host::PlainMesh& om = ov.plain();
    const std::vector<RWG_RECORD>& g = ov.rwg();
    // Gram entries <b_m, n x f_n> on every refined triangle by its edge
    // midpoints (exact for the quadratic integrand).
    struct Term {
        int m, function;
        double coefficient;
    };
    std::vector<std::vector<Term>> on_triangle(om.triangles.size());
    for (std::size_t m = 0; m < dual_.size(); ++m)
        for (const auto& [i, c] : dual_[m])
            for (int32_t t : {g[i].tri_plus, g[i].tri_minus})
                on_triangle[t - base.triangle].push_back({static_cast<int>(m), i, c});
    gram_.assign(coarse.rwg().size(), {});
    for (std::size_t t = triangles; t < om.triangles.size(); ++t) {
        if (on_triangle[t].empty()) continue;
        const TRIANGLE& rt = ov.triangle(static_cast<int>(t));
        const Vec3 normal = normal_facing_region_1(rt);
        const int parent = parent_[t];
        const int32_t host = ov.triangle_number(static_cast<int>(t));
        const int32_t parent_host = coarse.triangle_number(parent);
        std::array<Vec3, 3> points;
        for (int i = 0; i < 3; ++i) {
            const Vec3 a = om.nodes[om.triangles[t][i]], b = om.nodes[om.triangles[t][(i + 1) % 3]];
            points[i] = 0.5 * (a + b);
        }
        const double weight = rt.area / 3.0;
        std::map<int, std::array<Vec3, 3>> b_values;
        for (const Term& term : on_triangle[t]) {
            auto& values = b_values[term.m];
            for (int q = 0; q < 3; ++q)
                values[q] = values[q] + term.coefficient * rwg_value(ov, g[term.function], host, points[q]);
        }
        for (int n : indices.coarse_on_triangle[parent]) {
            std::array<Vec3, 3> n_cross_f;
            for (int q = 0; q < 3; ++q)
                n_cross_f[q] = cross(normal, rwg_value(coarse, coarse.rwg()[n], parent_host, points[q]));
            for (const auto& [m, values] : b_values) {
                double sum = 0.0;
                for (int q = 0; q < 3; ++q) sum += weight * dot(values[q], n_cross_f[q]);
                auto& row = gram_[m];
                const auto it = std::find_if(row.begin(), row.end(), [&](const auto& e) { return e.first == n; });
                if (it == row.end()) row.emplace_back(n, sum);
                else it->second += sum;
            }
        }
    }
    for (std::size_t m = 0; m < dual_.size(); ++m) {
        const auto it =
            std::find_if(gram_[m].begin(), gram_[m].end(), [&](const auto& e) { return e.first == int(m); });
        const double diagonal = it == gram_[m].end() ? 0.0 : it->second;
        if (!(std::abs(diagonal) > 0.0))
            throw std::invalid_argument("dual function " + std::to_string(m) + " does not pair with its RWG function");
        if (diagonal < 0.0) {
            for (auto& term : dual_[m]) term.second = -term.second;
            for (auto& e : gram_[m]) e.second = -e.second;
        }
    }
}

std::vector<std::vector<int>> DualTesting::near_triangles(double near_distance) const {
    const int triangles = static_cast<int>(coarse_centroids_.size());
    std::vector<std::vector<int>> near(triangles);
    // Triangles sharing a node with t.
    for (int t = 0; t < triangles; ++t) {
        for (int v : overlay_->plain().triangles[t])
            for (int u : triangles_at_node_[v]) near[t].push_back(u);
    }
    // Centroids closer than near_distance, through a grid of cells of that size.
    if (near_distance > 0.0) {
        std::map<std::array<long long, 3>, std::vector<int>> cells;
        auto cell_of = [&](const Vec3& p) {
            std::array<long long, 3> c;
            for (int i = 0; i < 3; ++i) c[i] = static_cast<long long>(std::floor(p[i] / near_distance));
            return c;
        };
        for (int t = 0; t < triangles; ++t) cells[cell_of(coarse_centroids_[t])].push_back(t);
        for (int t = 0; t < triangles; ++t) {
            const auto c = cell_of(coarse_centroids_[t]);
            for (long long dx = -1; dx <= 1; ++dx)
                for (long long dy = -1; dy <= 1; ++dy)
                    for (long long dz = -1; dz <= 1; ++dz) {
                        const auto it = cells.find({c[0] + dx, c[1] + dy, c[2] + dz});
                        if (it == cells.end()) continue;
                        for (int u : it->second)
                            if (norm(coarse_centroids_[u] - coarse_centroids_[t]) < near_distance) near[t].push_back(u);
                    }
        }
    }
    for (auto& list : near) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return near;
}

void DualTesting::add_mfie_block(const QUAD_RULE& rule, double near_distance, double k, const std::vector<int>& test,
                                 const std::vector<int>& basis, cplx scale, cplx* z, long ld, int threads,
                                 bool per_entry, const std::function<void(double)>& done) const {
    if (test.empty() || basis.empty()) return;
    if (per_entry)
        add_per_entry_block(rule, near_distance, k, test, basis, scale, z, ld, threads, done);
    else
        add_refined_block(rule, near_distance, k, test, basis, scale, z, ld, threads, done);
    add_gram(test, basis, scale, z, ld);
}

namespace {

// The refined testing functions of a block's rows: each with the rows it
// serves, (i, c_mi), in the order of the coarse triangle holding its T+, so
// that consecutive refined rows share their near columns.
struct RefinedRows {
    std::vector<int> functions;                                   // overlay positions, from 0
    std::vector<std::vector<std::pair<int, double>>> terms;       // per function: (i, c_mi)
};

RefinedRows refined_rows(const std::vector<RefinedCombination>& dual, const std::vector<int>& test,
                         const host::MeshRecords& overlay, const std::vector<int>& parent) {
    std::map<int, std::vector<std::pair<int, double>>> row_terms;
    for (std::size_t i = 0; i < test.size(); ++i)
        for (const auto& [r, c] : dual[test[i]]) row_terms[r].emplace_back(static_cast<int>(i), c);
    RefinedRows rows;
    for (const auto& entry : row_terms) rows.functions.push_back(entry.first);
    const int first_triangle = overlay.base().triangle;
    auto parent_of = [&](int r) { return parent[overlay.rwg()[r].tri_plus - first_triangle]; };
    std::stable_sort(rows.functions.begin(), rows.functions.end(),
                     [&](int a, int b) { return parent_of(a) < parent_of(b); });
    for (int r : rows.functions) rows.terms.push_back(std::move(row_terms.at(r)));
    return rows;
}

// K entries between overlay functions (positions from 1), one library call
// each: out[p + c ld] = K(g_rows[p], g_columns[c]).
void per_entry_k(const host::MeshRecords& overlay, const QUAD_RULE& rule, double near_pairs, double k,
                 const std::vector<int32_t>& rows, const std::vector<int32_t>& columns, cplx* out, int64_t ld) {
    const int32_t region = 1;
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t p = 0; p < rows.size(); ++p) {
            SIE_COMPLEX e{0.0, 0.0};
            COMPUTE_ZMN_RWG_K_RWG(&overlay.mesh(), &rule, &near_pairs, &region, &k, &overlay.rwg()[rows[p] - 1],
                                  &overlay.rwg()[columns[c] - 1], &e);
            out[p + c * ld] = {e.re, e.im};
        }
}

}  // namespace

// The basis columns near refined function r: those with a triangle near
// the parent of one of r's triangles (columns_on_triangle: the block's
// columns on each coarse triangle; near: near_triangles).
std::vector<int> DualTesting::near_columns(int r, const std::vector<std::vector<int>>& columns_on_triangle,
                                           const std::vector<std::vector<int>>& near) const {
    std::vector<int> columns;
    const RWG_RECORD& g = overlay_->rwg()[r];
    for (int32_t t : {g.tri_plus, g.tri_minus})
        for (int u : near[parent_[t - overlay_->base().triangle]])
            for (int j : columns_on_triangle[u]) columns.push_back(j);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    return columns;
}

// The K part of add_mfie_block entry by entry, in panels of refined rows:
// K(g_r, f_n) by the far rules between the refined triangles and the
// mesh's own, the near columns then replaced by sum_j K(g_r, g_j) d_nj on
// the refinement, and z(i, j) += scale sum_r c_ir K(g_r, f_j).
void DualTesting::add_per_entry_block(const QUAD_RULE& rule, double near_distance, double k,
                                      const std::vector<int>& test, const std::vector<int>& basis, cplx scale,
                                      cplx* z, long ld, int threads, const std::function<void(double)>& done) const {
    const int workers = threads > 0 ? threads : omp_get_max_threads();
    const host::MeshRecords& ov = *overlay_;
    const RefinedRows refined = refined_rows(dual_, test, ov, parent_);
    std::vector<std::vector<int>> columns_on_triangle(coarse_centroids_.size());
    for (std::size_t j = 0; j < basis.size(); ++j) {
        const RWG_RECORD& f = ov.rwg()[coarse_in_overlay_[basis[j]]];
        columns_on_triangle[f.tri_plus - ov.base().triangle].push_back(static_cast<int>(j));
        columns_on_triangle[f.tri_minus - ov.base().triangle].push_back(static_cast<int>(j));
    }
    const std::vector<std::vector<int>> near = near_triangles(near_distance);
    const double refined_near = near_distance * near_scale_;
    const double all_far = -1.0;  // no pair is near: the far rules throughout
    std::vector<int32_t> basis_positions(basis.size());
    for (std::size_t j = 0; j < basis.size(); ++j) basis_positions[j] = coarse_in_overlay_[basis[j]] + 1;

    const int total_rows = static_cast<int>(refined.functions.size());
    const int width = static_cast<int>(basis.size());
    const int panel_rows = std::clamp(static_cast<int>(kPanelBytes / (sizeof(cplx) * width)), 64, total_rows);
    std::vector<cplx> panel(static_cast<std::size_t>(panel_rows) * width);
    for (int first = 0; first < total_rows; first += panel_rows) {
        const int rows = std::min(panel_rows, total_rows - first);
        std::vector<int32_t> row_positions(rows);
        for (int p = 0; p < rows; ++p) row_positions[p] = refined.functions[first + p] + 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(workers)
        for (int p = 0; p < rows; ++p)
            per_entry_k(ov, rule, all_far, k, {row_positions[p]}, basis_positions, panel.data() + p, rows);
        // Near columns replaced by the refined sums, a few consecutive
        // refined rows per group.
        constexpr int kGroupRows = 48;
        const int groups = (rows + kGroupRows - 1) / kGroupRows;
#pragma omp parallel for schedule(dynamic, 1) num_threads(workers)
        for (int group = 0; group < groups; ++group) {
            const int p0 = group * kGroupRows, p1 = std::min(rows, p0 + kGroupRows);
            std::vector<std::vector<int>> columns_of(p1 - p0);
            std::map<int, int> slot;  // refined function -> column of the group's block
            for (int p = p0; p < p1; ++p) {
                columns_of[p - p0] = near_columns(refined.functions[first + p], columns_on_triangle, near);
                for (int j : columns_of[p - p0])
                    for (const auto& term : rwg_expansion_[basis[j]]) slot.emplace(term.first, 0);
            }
            std::vector<int32_t> group_rows(row_positions.begin() + p0, row_positions.begin() + p1), group_columns;
            for (auto& [r, s] : slot) {
                s = static_cast<int>(group_columns.size());
                group_columns.push_back(r + 1);
            }
            const int64_t group_ld = p1 - p0;
            std::vector<cplx> block(static_cast<std::size_t>(group_ld) * group_columns.size());
            per_entry_k(ov, rule, refined_near, k, group_rows, group_columns, block.data(), group_ld);
            for (int p = p0; p < p1; ++p)
                for (int j : columns_of[p - p0]) {
                    cplx sum = 0.0;
                    for (const auto& [r, d] : rwg_expansion_[basis[j]])
                        sum += d * block[(p - p0) + static_cast<std::size_t>(slot.at(r)) * group_ld];
                    panel[p + static_cast<std::size_t>(j) * rows] = sum;
                }
        }
        // z(i, j) += scale sum_r c_{m_i r} K(g_r, f_{n_j}).
#pragma omp parallel for schedule(static) num_threads(workers)
        for (int j = 0; j < width; ++j)
            for (int p = 0; p < rows; ++p) {
                const cplx value = scale * panel[p + static_cast<std::size_t>(j) * rows];
                for (const auto& [i, c] : refined.terms[first + p]) z[i + j * ld] += c * value;
            }
        if (done) done(static_cast<double>(first + rows) / total_rows);
    }
}

void DualTesting::add_gram(const std::vector<int>& test, const std::vector<int>& basis, cplx scale, cplx* z,
                           long ld) const {
    std::map<int, int> column_of;
    for (std::size_t j = 0; j < basis.size(); ++j) column_of[basis[j]] = static_cast<int>(j);
    for (std::size_t i = 0; i < test.size(); ++i)
        for (const auto& [n, value] : gram_[test[i]]) {
            const auto it = column_of.find(n);
            if (it != column_of.end()) z[i + it->second * ld] += scale * value;
        }
}

std::unique_ptr<const DualTesting::RefinedKSetup> DualTesting::make_refined_k(const QUAD_RULE& rule,
                                                                              double near_distance,
                                                                              int threads) const {
    const host::MeshRecords& ov = *overlay_;
    // Every dual function as a run of (refined function, c_mi), from 1.
    std::vector<int32_t> start{1}, functions;
    std::vector<double> coefficients;
    for (const RefinedCombination& b : dual_) {
        for (const auto& [r, c] : b) {
            functions.push_back(r + 1);
            coefficients.push_back(c);
        }
        start.push_back(static_cast<int32_t>(functions.size()) + 1);
    }
    auto setup = std::make_unique<RefinedKSetup>();
    setup->near_distance = near_distance;
    setup->rule = rule;
    const double refined_near = near_distance * near_scale_;
    const int32_t count = static_cast<int32_t>(dual_.size());
    // The library builds the setup on OpenMP's thread count of this thread:
    // `threads` for the call, then as it was.
    const int before = omp_get_max_threads();
    if (threads > 0) omp_set_num_threads(threads);
    SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE(&ov.mesh(), &rule, &near_distance, &refined_near, ov.rwg().data(),
                                      parent_numbers_.data(), &count, start.data(), functions.data(),
                                      coefficients.data(), &setup->handle);
    if (threads > 0) omp_set_num_threads(before);
    if (!setup->handle) throw std::runtime_error("the refined K setup of the dual functions could not be built");
    return setup;
}

void DualTesting::add_refined_block(const QUAD_RULE& rule, double near_distance, double k,
                                    const std::vector<int>& test, const std::vector<int>& basis, cplx scale, cplx* z,
                                    long ld, int threads, const std::function<void(double)>& done) const {
    const int workers = threads > 0 ? threads : omp_get_max_threads();
    // The case's setup where it was built for this near distance (and the
    // rule's tables), else one for this call.
    std::unique_ptr<const RefinedKSetup> own;
    const bool held = refined_k_ && refined_k_->near_distance == near_distance &&
                      std::memcmp(&refined_k_->rule, &rule, sizeof rule) == 0;
    if (!held) own = make_refined_k(rule, near_distance, threads);
    const RefinedKSetup& setup = held ? *refined_k_ : *own;
    std::vector<int32_t> rows(test.size());
    for (std::size_t i = 0; i < test.size(); ++i) rows[i] = test[i] + 1;
    const int32_t region = 1, test_count = static_cast<int32_t>(test.size()), block_threads = threads;
    // One call for the whole block (each basis triangle swept once), or for
    // the progress bar column panels, wide enough for every thread's tasks;
    // each is filled into scratch and added to z.
    const int width = static_cast<int>(basis.size());
    const int panel = done ? std::clamp(std::max(width / 4, 256 * workers), 1, width) : width;
    std::vector<cplx> block(static_cast<std::size_t>(test.size()) * panel);
    std::vector<int32_t> columns(panel);
    for (int first = 0; first < width; first += panel) {
        const int32_t count = std::min(panel, width - first);
        for (int j = 0; j < count; ++j) columns[j] = coarse_in_overlay_[basis[first + j]] + 1;
        const int64_t block_ld = test_count;
        SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP(setup.handle, &region, &k, &test_count, rows.data(), &count, columns.data(),
                                       reinterpret_cast<SIE_COMPLEX*>(block.data()), &block_ld, &block_threads);
#pragma omp parallel for schedule(static) num_threads(workers)
        for (int j = 0; j < count; ++j)
            for (int32_t i = 0; i < test_count; ++i)
                z[i + static_cast<std::size_t>(first + j) * ld] += scale * block[i + static_cast<std::size_t>(j) * test_count];
        if (done) done(static_cast<double>(first + count) / width);
    }
}

std::vector<cplx> DualTesting::mfie_excitation(const QUAD_RULE& rule, const Media& media,
                                               const PlaneWave& wave) const {
    // <g_i, H_inc> for every function of the overlay (those of the mesh
    // itself, a seventh of them, go unused).
    const host::MeshRecords& ov = *overlay_;
    const int32_t count = ov.unknowns(), threads = 1;
    std::vector<int32_t> all(count);
    for (int i = 0; i < count; ++i) all[i] = i + 1;
    const Vec3 pol = cross(wave.k_dir, wave.e_pol);
    std::vector<cplx> tested(count);
    SIE_BLOCK_VM_RWG_H_PLANEWAVE(&ov.mesh(), &rule, &media.k1, &media.eta1, ov.rwg().data(), &count, all.data(),
                                 pol.data(), wave.k_dir.data(), reinterpret_cast<SIE_COMPLEX*>(tested.data()),
                                 &threads);
    std::vector<cplx> v(dual_.size());
    for (std::size_t m = 0; m < dual_.size(); ++m)
        for (const auto& [i, c] : dual_[m]) v[m] -= c * tested[i];
    return v;
}

}  // namespace sie::solver
