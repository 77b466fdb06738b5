#include "assembly/refined_k_block.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "assembly/block_output.h"
#include "assembly/function_groups.h"
#include "assembly/kernels.h"
#include "assembly/parallel.h"
#include "assembly/point_sets.h"
#include "assembly/rotated_k_pair_terms.h"
#include "assembly/rwg_pair_terms.h"
#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"

// The far pass's SIMD loops (its kernels are kernels.h's) are compiled for
// AVX-512, AVX2 and the base instruction set, as the sweeps of kernels.cpp
// are (and for one target where those are).
#ifdef SIE_SWEEPS_FOR_ONE_TARGET
#define SIE_VECTOR_CLONES
#else
#define SIE_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

namespace sie {

namespace {

// Chunks of columns, kTasksPerWorker per worker of at least kSmallestChunk
// columns, and one for a single worker: a triangle whose halves two chunks
// hold is swept by both.
inline constexpr std::int64_t kTasksPerWorker = 2;
inline constexpr std::int64_t kSmallestChunk = 32;

// The parts of a K near pair's two vectors (subtract_refined_near_pair)
// that do not depend on k: the potentials' terms, k^2 A_k + A_s and
// k^2 B_k + B_s.
struct PairStatics {
    double a_k[3], b_k[3], a_s[3], b_s[3];
};

// The unrefined triangles (parent of themselves), with the near relation
// between them and the refined triangles of each.
struct CoarseTriangles {
    std::int32_t lower = 0;              // lower bound of the triangle numbers
    std::vector<std::int32_t> index_of;  // per triangle: its parent's index
    std::vector<std::int32_t> number;    // per index: the triangle number
    // Per index, the indices of the unrefined triangles near it (itself
    // included), sorted.
    std::vector<std::vector<std::int32_t>> near;
    // Per index, its refined triangles as groups (number, record, centroid),
    // and for edge e of each (vertex e to e + 1) the child across it, or -1.
    std::vector<std::vector<TriangleGroup>> children;
    std::vector<std::vector<std::array<std::int32_t, 3>>> sibling;

    std::int32_t of(std::int32_t triangle_number) const { return index_of[triangle_number - lower]; }

    // Where a setup holds them: per testing triangle (by number, from
    // lower), the refined triangles (by number, increasing) whose K near
    // pair with it takes the refined rule, with the pair's static parts.
    std::vector<std::int64_t> statics_start;
    std::vector<std::int32_t> statics_child;
    std::vector<PairStatics> statics;

    const PairStatics* statics_of(std::int32_t test_number, std::int32_t child) const {
        if (statics_start.empty()) return nullptr;
        const std::int64_t t = test_number - lower;
        const auto first = statics_child.begin() + statics_start[t];
        const auto last = statics_child.begin() + statics_start[t + 1];
        const auto at = std::lower_bound(first, last, child);
        return at != last && *at == child ? &statics[static_cast<std::size_t>(at - statics_child.begin())] : nullptr;
    }
};

using Point = std::array<double, 3>;

// Testing groups per stage of the far pass, its arrays in cache.
inline constexpr std::int64_t kLanes = 128;

CoarseTriangles coarse_triangles(const MESH_DATA& mesh, const std::int32_t* parent, double near_distance) {
    CoarseTriangles c;
    c.lower = static_cast<std::int32_t>(mesh.triangles.dim[0].lower_bound);
    const std::int32_t count = static_cast<std::int32_t>(mesh.triangles.dim[0].extent);
    c.index_of.assign(static_cast<std::size_t>(count), -1);
    for (std::int32_t t = 0; t < count; ++t)
        if (parent[t] == t + c.lower) {
            c.index_of[t] = static_cast<std::int32_t>(c.number.size());
            c.number.push_back(t + c.lower);
        }
    for (std::int32_t t = 0; t < count; ++t) c.index_of[t] = c.index_of[parent[t] - c.lower];
    const std::size_t n = c.number.size();
    c.near.assign(n, {});
    c.children.assign(n, {});
    for (std::int32_t t = 0; t < count; ++t) {
        if (parent[t] == t + c.lower) continue;
        TriangleGroup g{t + c.lower, &triangle(mesh, t + c.lower), {}, 0, 0};
        centroid(*g.tri, g.centre);
        c.children[c.index_of[t]].push_back(g);
    }
    c.sibling.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
        const auto& kids = c.children[i];
        auto same = [](const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; };
        c.sibling[i].assign(kids.size(), {-1, -1, -1});
        for (std::size_t a = 0; a < kids.size(); ++a)
            for (int e = 0; e < 3; ++e) {
                const double* p = kids[a].tri->vertices[e];
                const double* q = kids[a].tri->vertices[(e + 1) % 3];
                for (std::size_t b = 0; b < kids.size(); ++b) {
                    if (b == a) continue;
                    for (int f = 0; f < 3; ++f) {
                        const double* u = kids[b].tri->vertices[f];
                        const double* v = kids[b].tri->vertices[(f + 1) % 3];
                        if ((same(p, u) && same(q, v)) || (same(p, v) && same(q, u)))
                            c.sibling[i][a][e] = static_cast<std::int32_t>(b);
                    }
                }
            }
    }
    // Sharing a vertex (the same coordinates).
    std::map<Point, std::vector<std::int32_t>> at_vertex;
    std::vector<Point> centre(n);
    for (std::size_t i = 0; i < n; ++i) {
        const TRIANGLE& tri = triangle(mesh, c.number[i]);
        for (const auto& v : tri.vertices) at_vertex[{v[0], v[1], v[2]}].push_back(static_cast<std::int32_t>(i));
        centroid(tri, centre[i].data());
    }
    for (std::size_t i = 0; i < n; ++i) {
        const TRIANGLE& tri = triangle(mesh, c.number[i]);
        for (const auto& v : tri.vertices)
            for (std::int32_t u : at_vertex[{v[0], v[1], v[2]}]) c.near[i].push_back(u);
    }
    // Centroids closer than near_distance, through a grid of cells of that size.
    if (near_distance > 0.0) {
        std::map<std::array<long long, 3>, std::vector<std::int32_t>> cells;
        auto cell_of = [&](const Point& p) {
            std::array<long long, 3> cell;
            for (int i = 0; i < 3; ++i) cell[i] = static_cast<long long>(std::floor(p[i] / near_distance));
            return cell;
        };
        for (std::size_t i = 0; i < n; ++i) cells[cell_of(centre[i])].push_back(static_cast<std::int32_t>(i));
        for (std::size_t i = 0; i < n; ++i) {
            const auto cell = cell_of(centre[i]);
            for (long long dx = -1; dx <= 1; ++dx)
                for (long long dy = -1; dy <= 1; ++dy)
                    for (long long dz = -1; dz <= 1; ++dz) {
                        const auto it = cells.find({cell[0] + dx, cell[1] + dy, cell[2] + dz});
                        if (it == cells.end()) continue;
                        for (std::int32_t u : it->second)
                            if (DISTANCE(centre[u].data(), centre[i].data()) < near_distance) c.near[i].push_back(u);
                    }
        }
    }
    for (auto& list : c.near) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return c;
}

// What every task reads: the refined testing functions grouped by
// triangle, their points, the unrefined triangle of each group and of the
// other triangle of each half's function, and the testing functions in
// refined slots.
struct TestSide {
    std::vector<std::int32_t> positions;  // the distinct refined functions, by slot
    FunctionGroups functions;
    PointSet far_points, near_points;
    // The far points again, point by point (point q of group g at
    // q * groups + g), for the far pairs with unrefined triangles, and the
    // groups' centroids and halves (up to three, padded with zero halves)
    // component by component.
    PointSet far_by_point;
    std::vector<double> centre[3];
    std::vector<double> offset[3][3], half[3];  // [half][component][group]
    std::vector<std::int32_t> half_slot[3];     // -1 for padding
    // 1 where the half is the first of its slot that the far pass meets
    // (stage by stage, half i by half i, group by group): it sets the
    // panel's entries, the later half adds to them. panel_set_by_far_pass:
    // every slot has such a half, so the panel needs no clearing.
    std::vector<unsigned char> first_of_slot[3];
    bool panel_set_by_far_pass = false;
    std::vector<std::int32_t> parent;        // per group: unrefined index
    std::vector<std::int32_t> other_parent;  // per half: that of the function's other triangle
    // Per unrefined index X: the groups with X as parent or other parent.
    std::vector<std::vector<std::int32_t>> groups_touching;
    // The testing functions as (slot, coefficient) runs.
    std::vector<std::int64_t> start;
    std::vector<std::int32_t> slot;
    std::vector<double> coefficient;
};

// Basis triangles whose far pass runs at once (far_values).
inline constexpr std::int64_t kBasisBlock = 4;

// What one basis triangle of a block keeps from its far pass to its near
// and refined pairs.
struct BasisSlot {
    std::vector<GroupedHalf> halves;
    std::vector<std::int32_t> candidates, candidate_stamp;  // stamp per test group
    std::int32_t stamp = 0;
    std::vector<SourcePoint> sources;
    std::vector<double> value_re, value_im;
};

struct FarTarget;

// The points of one stage of the far pass and their sums (for far rules
// other than 3 x 3 points, see staged_far_moments), kept by the worker.
struct StageScratch {
    PointSet points;
    PointSums sums;
};

struct WorkerScratch {
    std::array<BasisSlot, kBasisBlock> slots;
    std::vector<FarTarget> targets;
    StageScratch stage;
    std::vector<std::int32_t> columns;
    FunctionGroups basis;
    std::vector<std::int32_t> basis_other;  // per basis half: unrefined index of the other triangle
    std::vector<SourcePoint> sources;  // the far source points of the basis triangle
    std::vector<PointSums> child_sums;
    NearScratch near;
    PointSet candidate_points;
    std::vector<std::int32_t> candidates;
    std::vector<std::int32_t> near_stamp;            // per unrefined index: near T
    std::vector<std::vector<std::int32_t>> half_stamp;  // per half of T: near T or the half's other triangle
    std::int32_t stamp = 0;
    std::vector<std::vector<GroupedHalf>> child_halves;  // T's halves retargeted to each child
    std::vector<GroupedHalf> subset;
    std::vector<std::int32_t> refined_halves, far_halves;
    std::vector<GroupedHalf> test_halves;  // halves of a testing triangle with the same refined halves of T
    std::vector<GroupedHalf> halves;  // the basis triangle's halves, slots 0..count-1
    // The block's panel: per refined slot (row), the halves of the block's
    // basis triangles side by side (columns from panel_column[b] for the
    // b-th triangle of the block), and the block's column of each.
    std::vector<SIE_COMPLEX> panel;
    std::array<std::int32_t, kBasisBlock + 1> panel_column{};
    std::vector<std::int32_t> block_columns;
    std::vector<double> value_re, value_im;  // far entries: (basis half, test half, group)
    std::int32_t plane_group = -1, plane_coarse = -1;  // the pair add_refined_pair last tested
    bool in_plane = false;
};

SourcePoint source_point(const QUAD_RULE& rule, const TriangleGroup& g, std::int32_t count, std::int32_t p) {
    SourcePoint s;
    TRIANGLE_POINT(rule, *g.tri, count, p, s.r);
    for (int c = 0; c < 3; ++c) s.local[c] = s.r[c] - g.centre[c];
    s.weight = rule_weight(rule, count, p) * g.tri->area;
    return s;
}

// The points of a group-major point set (point q of group g at g * count + q)
// reordered point by point (at q * groups + g).
void place_by_point(const PointSet& from, std::int32_t groups, PointSet& to) {
    const std::int32_t count = from.count;
    const std::size_t total = static_cast<std::size_t>(count) * groups;
    to.count = count;
    std::vector<double>* out[] = {&to.x, &to.y, &to.z, &to.local_x, &to.local_y, &to.local_z, &to.weight};
    const std::vector<double>* in[] = {&from.x,       &from.y,       &from.z,     &from.local_x,
                                       &from.local_y, &from.local_z, &from.weight};
    for (int a = 0; a < 7; ++a) {
        out[a]->resize(total);
        for (std::int32_t g = 0; g < groups; ++g)
            for (std::int32_t q = 0; q < count; ++q)
                (*out[a])[static_cast<std::size_t>(q) * groups + g] = (*in[a])[static_cast<std::size_t>(g) * count + q];
    }
    to.triangle.resize(total);
    for (std::int32_t g = 0; g < groups; ++g)
        for (std::int32_t q = 0; q < count; ++q)
            to.triangle[static_cast<std::size_t>(q) * groups + g] = from.triangle[static_cast<std::size_t>(g) * count + q];
}

// The gradient-kernel sums of the far source points of g at every point of `test`.
void sweep_far(const RefinedKRequest& req, const TriangleGroup& g, const PointSet& test, PointSums& sums) {
    if (sums.s0_re.size() < test.weight.size()) sums.reset(test.size());
    sums.clear_range(0, test.size());
    for (std::int32_t p = 1; p <= req.rule.count_far_source; ++p)
        add_source_point(PairKernel::Gradient, req.k, test, 0, test.size(),
                         source_point(req.rule, g, req.rule.count_far_source, p), sums);
}

bool near_groups(const TriangleGroup& a, const TriangleGroup& b, double near_distance) {
    if (a.number == b.number) return true;
    return !(DISTANCE(a.centre, b.centre) > near_distance);
}

// The far moments of kernels.h (FarOperator::K: M, V1, V2, V3, real parts
// then imaginary ones) of the testing groups [first, first + lanes) with
// the unrefined triangle of centroid o_n, for far rules other than the
// 3 x 3 points that fused_far_moments takes: per test point, the gradient
// sums S0 = sum_p w_p g(R), S1 = sum_p w_p g(R) rho'_p (g(R) = (1 + jkR)
// e^{-jkR} / (4 pi R^3), 0 where R < kTinyLength) by kernels.h's sweep over
// the stage's points, then A0 = sum w S0, A1 = sum w S1, Ar = sum w rho S0,
// X = sum w rho x S1, and
//   M = D . X, V1 = D x Ar - X, V2 = A1 x D + X, V3 = A1 + D A0 - Ar,
// D = o_n - o_m (the moments of subtract_k_pair_from_sums, rwg_pair_terms.h).
void staged_far_moments(double k, const TestSide& tests, const std::vector<SourcePoint>& sources,
                        const double basis_centre[3], std::int64_t first, std::int64_t lanes,
                        double (*mom)[kLanes], StageScratch& scratch) {
    const PointSet& p = tests.far_by_point;
    const std::int64_t groups = static_cast<std::int64_t>(tests.functions.groups.size());
    alignas(64) double acc[20][kLanes];
    for (auto& a : acc) std::fill(a, a + lanes, 0.0);
    PointSums& sums = scratch.sums;
    if (static_cast<std::int64_t>(sums.s0_re.size()) < lanes) sums.reset(kLanes);
    PointSet& stage = scratch.points;
    stage.count = 1;
    for (std::int32_t q = 0; q < p.count; ++q) {
        const std::int64_t base = q * groups + first;
        stage.x.assign(p.x.begin() + base, p.x.begin() + base + lanes);
        stage.y.assign(p.y.begin() + base, p.y.begin() + base + lanes);
        stage.z.assign(p.z.begin() + base, p.z.begin() + base + lanes);
        sums.clear_range(0, lanes);
        for (const SourcePoint& source : sources) add_source_point(PairKernel::Gradient, k, stage, 0, lanes, source, sums);
        const double* w = p.weight.data() + base;
        const double* lx = p.local_x.data() + base;
        const double* ly = p.local_y.data() + base;
        const double* lz = p.local_z.data() + base;
        for (int part = 0; part < 2; ++part) {
            const double* s0 = (part == 0 ? sums.s0_re : sums.s0_im).data();
            const std::vector<double>* s1 = part == 0 ? sums.s1_re : sums.s1_im;
            double* const* a = nullptr;
            double* row[10];
            for (int c = 0; c < 10; ++c) row[c] = acc[10 * part + c];
            a = row;
            for (std::int64_t g = 0; g < lanes; ++g) {
                const double rx = lx[g], ry = ly[g], rz = lz[g];
                const double b = w[g] * s0[g];
                const double x = w[g] * s1[0][g], y = w[g] * s1[1][g], z = w[g] * s1[2][g];
                a[0][g] += b;
                a[1][g] += x;
                a[2][g] += y;
                a[3][g] += z;
                a[4][g] += rx * b;
                a[5][g] += ry * b;
                a[6][g] += rz * b;
                a[7][g] += ry * z - rz * y;
                a[8][g] += rz * x - rx * z;
                a[9][g] += rx * y - ry * x;
            }
        }
    }
    const double ox = basis_centre[0], oy = basis_centre[1], oz = basis_centre[2];
    for (int part = 0; part < 2; ++part) {
        const double* a0 = acc[10 * part];
        const double *a1x = acc[10 * part + 1], *a1y = acc[10 * part + 2], *a1z = acc[10 * part + 3];
        const double *arx = acc[10 * part + 4], *ary = acc[10 * part + 5], *arz = acc[10 * part + 6];
        const double *xx = acc[10 * part + 7], *xy = acc[10 * part + 8], *xz = acc[10 * part + 9];
        double* const* m = nullptr;
        double* row[10];
        for (int c = 0; c < 10; ++c) row[c] = mom[10 * part + c];
        m = row;
        for (std::int64_t g = 0; g < lanes; ++g) {
            const double dx = ox - tests.centre[0][first + g], dy = oy - tests.centre[1][first + g],
                         dz = oz - tests.centre[2][first + g];
            m[0][g] = dx * xx[g] + dy * xy[g] + dz * xz[g];
            m[1][g] = dy * arz[g] - dz * ary[g] - xx[g];
            m[2][g] = dz * arx[g] - dx * arz[g] - xy[g];
            m[3][g] = dx * ary[g] - dy * arx[g] - xz[g];
            m[4][g] = a1y[g] * dz - a1z[g] * dy + xx[g];
            m[5][g] = a1z[g] * dx - a1x[g] * dz + xy[g];
            m[6][g] = a1x[g] * dy - a1y[g] * dx + xz[g];
            m[7][g] = a1x[g] + dx * a0[g] - arx[g];
            m[8][g] = a1y[g] + dy * a0[g] - ary[g];
            m[9][g] = a1z[g] + dz * a0[g] - arz[g];
        }
    }
}

// One basis triangle of far_values: its far source points, its halves
// (GroupView n), the candidates' stamp, its panel and the candidates' values.
struct FarTarget {
    const std::vector<SourcePoint>* sources;
    GroupView n;
    const std::int32_t* candidate_stamp;
    std::int32_t candidate;
    BlockOutput panel;
    double* value_re;
    double* value_im;
};

// The far entries of every testing group with the unrefined triangle n:
// for test half i (f_m = h_i (rho - a_i)) and basis half j (f_n = h_j
// (rho' - b_j)),
//   -h_i h_j [(M - a_i . V2) - b_j . (V1 - V3 x a_i)]
// with the far moments of kernels.h (FarOperator::K), taken stage by stage
// (kLanes groups, kernel and moments in one pass, fused_far_moments) so
// that the gradient sums never leave the registers and the moments the
// first cache level. Each value is added to the panel, but for the groups
// stamped `candidate`, whose value (j, i, g) is kept at
// (j * 3 + i) * groups + g for their entries to take. Several basis
// triangles are taken stage by stage together, so that each stage's
// testing data is read from memory once for all of them.
SIE_VECTOR_CLONES void far_values(const RefinedKRequest& req, const TestSide& tests, const FarTarget* targets,
                                  std::int32_t target_count, StageScratch& stage) {
    const std::int64_t groups = static_cast<std::int64_t>(tests.functions.groups.size());
    const TestFrames frames{groups, tests.centre[0].data(), tests.centre[1].data(), tests.centre[2].data(),
                            nullptr, nullptr, nullptr};
    // Per group: the moments, then P_i, Q_i.
    alignas(64) double mom[kFarMoments][kLanes];
    alignas(64) double pq[3][8][kLanes];
    for (std::int64_t first = 0; first < groups; first += kLanes) {
      const std::int64_t lanes = std::min(kLanes, groups - first);
      for (std::int32_t target = 0; target < target_count; ++target) {
        const FarTarget& to = targets[target];
        const std::vector<SourcePoint>& sources = *to.sources;
        const GroupView& n = to.n;
        const std::int32_t nj = n.group.count;
        const std::int32_t* candidate_stamp = to.candidate_stamp;
        const std::int32_t candidate = to.candidate;
        const BlockOutput& panel = to.panel;
        double* value_re = to.value_re;
        double* value_im = to.value_im;
        if (!fused_far_moments(FarOperator::K, req.k, tests.far_by_point, sources.data(),
                               static_cast<std::int32_t>(sources.size()), frames, n.group.centre, first,
                               first + lanes, &mom[0][0], kLanes))
            staged_far_moments(req.k, tests, sources, n.group.centre, first, lanes, mom, stage);
        for (int k = 0; k < 2; ++k) {
            const double* m0 = mom[10 * k];
            const double *v1x = mom[10 * k + 1], *v1y = mom[10 * k + 2], *v1z = mom[10 * k + 3];
            const double *v2x = mom[10 * k + 4], *v2y = mom[10 * k + 5], *v2z = mom[10 * k + 6];
            const double *v3x = mom[10 * k + 7], *v3y = mom[10 * k + 8], *v3z = mom[10 * k + 9];
            // P_i = M - a_i . V2, Q_i = V1 - V3 x a_i for the three halves.
            const double* ax[3] = {tests.offset[0][0].data() + first, tests.offset[1][0].data() + first,
                                   tests.offset[2][0].data() + first};
            const double* ay[3] = {tests.offset[0][1].data() + first, tests.offset[1][1].data() + first,
                                   tests.offset[2][1].data() + first};
            const double* az[3] = {tests.offset[0][2].data() + first, tests.offset[1][2].data() + first,
                                   tests.offset[2][2].data() + first};
            double* p0 = pq[0][4 * k];
            double* p1 = pq[1][4 * k];
            double* p2 = pq[2][4 * k];
            double* q0x = pq[0][4 * k + 1];
            double* q0y = pq[0][4 * k + 2];
            double* q0z = pq[0][4 * k + 3];
            double* q1x = pq[1][4 * k + 1];
            double* q1y = pq[1][4 * k + 2];
            double* q1z = pq[1][4 * k + 3];
            double* q2x = pq[2][4 * k + 1];
            double* q2y = pq[2][4 * k + 2];
            double* q2z = pq[2][4 * k + 3];
#pragma omp simd
            for (std::int64_t g = 0; g < lanes; ++g) {
                const double m = m0[g];
                p0[g] = m - (ax[0][g] * v2x[g] + ay[0][g] * v2y[g] + az[0][g] * v2z[g]);
                q0x[g] = v1x[g] - (v3y[g] * az[0][g] - v3z[g] * ay[0][g]);
                q0y[g] = v1y[g] - (v3z[g] * ax[0][g] - v3x[g] * az[0][g]);
                q0z[g] = v1z[g] - (v3x[g] * ay[0][g] - v3y[g] * ax[0][g]);
                p1[g] = m - (ax[1][g] * v2x[g] + ay[1][g] * v2y[g] + az[1][g] * v2z[g]);
                q1x[g] = v1x[g] - (v3y[g] * az[1][g] - v3z[g] * ay[1][g]);
                q1y[g] = v1y[g] - (v3z[g] * ax[1][g] - v3x[g] * az[1][g]);
                q1z[g] = v1z[g] - (v3x[g] * ay[1][g] - v3y[g] * ax[1][g]);
                p2[g] = m - (ax[2][g] * v2x[g] + ay[2][g] * v2y[g] + az[2][g] * v2z[g]);
                q2x[g] = v1x[g] - (v3y[g] * az[2][g] - v3z[g] * ay[2][g]);
                q2y[g] = v1y[g] - (v3z[g] * ax[2][g] - v3x[g] * az[2][g]);
                q2z[g] = v1z[g] - (v3x[g] * ay[2][g] - v3y[g] * ax[2][g]);
            }
        }
        // The entries of test half i with up to three basis halves at once,
        // into the panel's row of the half's slot (the basis halves side by
        // side), or kept for the candidates' entries.
        for (std::int32_t j0 = 0; j0 < nj; j0 += 3) {
            const std::int32_t nk = std::min<std::int32_t>(nj - j0, 3);
            for (int i = 0; i < 3; ++i) {
                const double* hi = tests.half[i].data() + first;
                alignas(64) double re[3][kLanes], im[3][kLanes];
                const auto& v = pq[i];
                for (std::int32_t jj = 0; jj < nk; ++jj) {
                    const GroupedHalf& bh = n.halves[j0 + jj];
                    const double bx = bh.offset[0], by = bh.offset[1], bz = bh.offset[2];
                    const double hj = bh.f.half;
#pragma omp simd
                    for (std::int64_t g = 0; g < lanes; ++g) {
                        const double scale = -(hi[g] * hj);
                        re[jj][g] = scale * (v[0][g] - (bx * v[1][g] + by * v[2][g] + bz * v[3][g]));
                        im[jj][g] = scale * (v[4][g] - (bx * v[5][g] + by * v[6][g] + bz * v[7][g]));
                    }
                }
                const std::int32_t* slot = tests.half_slot[i].data() + first;
                const std::int32_t* stamp = candidate_stamp + first;
                const unsigned char* sets = tests.first_of_slot[i].data() + first;
                const bool set = tests.panel_set_by_far_pass;
                for (std::int64_t g = 0; g < lanes; ++g) {
                    if (slot[g] < 0) continue;
                    SIE_COMPLEX* row = &panel.at(slot[g], n.halves[j0].slot);
                    if (stamp[g] == candidate) {
                        for (std::int32_t jj = 0; jj < nk; ++jj) {
                            const std::int64_t kept = (static_cast<std::int64_t>(j0 + jj) * 3 + i) * groups + first + g;
                            value_re[kept] = re[jj][g];
                            value_im[kept] = im[jj][g];
                            if (set && sets[g]) row[jj] = SIE_COMPLEX{0.0, 0.0};
                        }
                        continue;
                    }
                    // Set or added without a branch: which half of a slot
                    // comes first follows the mesh, not a pattern the
                    // processor could predict.
                    const bool fresh = set && sets[g] != 0;
                    for (std::int32_t jj = 0; jj < nk; ++jj) {
                        const double old_re = fresh ? 0.0 : row[jj].re, old_im = fresh ? 0.0 : row[jj].im;
                        row[jj].re = old_re + re[jj][g];
                        row[jj].im = old_im + im[jj][g];
                    }
                }
            }
        }
      }
    }
}

// The static parts of the K near pair of T_m (testing) with T_n, positions
// about o = P1 of T_m: at the count_near_test points r_b of T_m, with the
// potentials of T_n (W_b = w_b (A_m/2)/(4 pi) (I_rho - I_1 h) for k^2 and
// W_b = -w_b A_m/(4 pi) Omega n_obs), A += W_b x r_b, B += W_b; over the
// edges of T_n in `edges` (the in-plane part as line integrals, with the
// potentials of T_m at the segment points), A += w J x m, B -= w I_1 m.
// As k_operator.cpp's test_point_terms and edge_terms (Wilton et al. 1984,
// Graglia 1993), regrouped.
void near_pair_statics(const QUAD_RULE& rule, const TRIANGLE& tm, const TRIANGLE& tn, unsigned edges,
                       PotentialArrays& pot, PairStatics& out) {
    const double* origin = tm.vertices[0];
    for (int c = 0; c < 3; ++c) out.a_k[c] = out.b_k[c] = out.a_s[c] = out.b_s[c] = 0.0;
    const std::int32_t nb = rule.count_near_test;
    constexpr int kBatch = PotentialArrays::kPoints;
    const double k_scale = (tm.area * 0.5) / kFourPi, static_scale = -tm.area / kFourPi;
    for (std::int32_t first = 1; first <= nb; first += kBatch) {
        const int count = static_cast<int>(std::min<std::int32_t>(kBatch, nb - first + 1));
        double px[kBatch], py[kBatch], pz[kBatch];
        rule_points(rule, tm, nb, first, count, px, py, pz);
        triangle_potentials(tn, count, px, py, pz, pot);
        for (int b = 0; b < count; ++b) {
            const double w = rule_weight(rule, nb, first + b);
            const double r[3] = {px[b] - origin[0], py[b] - origin[1], pz[b] - origin[2]};
            double vk[3], vs[3];
            for (int c = 0; c < 3; ++c) {
                vk[c] = w * k_scale * (pot.i_rho[c][b] - pot.i_one[b] * pot.h[c][b]);
                vs[c] = w * static_scale * pot.omega[b] * pot.n_obs[c][b];
            }
            double xk[3], xs[3];
            CROSS_PRODUCT(vk, r, xk);
            CROSS_PRODUCT(vs, r, xs);
            for (int c = 0; c < 3; ++c) {
                out.a_k[c] += xk[c];
                out.b_k[c] += vk[c];
                out.a_s[c] += xs[c];
                out.b_s[c] += vs[c];
            }
        }
    }
    double j1[3] = {0.0, 0.0, 0.0}, j2[3] = {0.0, 0.0, 0.0};
    add_in_plane_edge_sums(rule, tm, tn, edges, origin, pot, j1, j2);
    for (int c = 0; c < 3; ++c) {
        out.a_s[c] += j1[c];
        out.b_s[c] -= j2[c];
    }
}

// K near pair of a refined testing triangle T_m with a refined triangle T_n
// of the basis triangle: the terms of subtract_k_near_pair (the smooth
// remainder, the k^2 part, the static part and the in-plane line integrals
// over T_n's edges, Wilton et al. 1984, Graglia 1993) gathered first into
// two vectors of the pair alone. Positions taken about o = P1 of T_m, with
// f_m = h_i (r - p_i), f_n = h_j (r - p_j), every term is linear in
//   f_m x f_n = h_i h_j [r x (p_i - p_j) + p_i x p_j],
// so the pair gives
//   sum over halves (i, j): h_i h_j [(p_i - p_j) . A + (p_i x p_j) . B],
//   A = sum_q U_q x r_q + k^2 A_k + A_s,   B = sum_q U_q + k^2 B_k + B_s,
// U_q = sum_p w g_s (r'_p - r_q) the smooth remainder's vector at each
// near test point and the static parts of near_pair_statics (`statics`
// when the setup holds them, else taken here with the `edges` of T_n).
// The potentials and the remainder are taken once for every pair of
// halves the triangles serve.
void subtract_refined_near_pair(const QUAD_RULE& rule, double k, const PointSet& near_test, TestRange range,
                                const GroupView& m, const GroupView& n, NearScratch& scratch,
                                const BlockOutput& out, unsigned edges, const PairStatics* statics) {
    const TRIANGLE& tm = *m.group.tri;
    const TRIANGLE& tn = *n.group.tri;
    const double* origin = tm.vertices[0];
    PairStatics own;
    if (!statics) {
        near_pair_statics(rule, tm, tn, edges, scratch.potentials, own);
        statics = &own;
    }
    // Real and imaginary parts of A and B.
    const double k2 = k * k;
    double a_re[3], a_im[3] = {0.0, 0.0, 0.0}, b_re[3], b_im[3] = {0.0, 0.0, 0.0};
    for (int c = 0; c < 3; ++c) {
        a_re[c] = k2 * statics->a_k[c] + statics->a_s[c];
        b_re[c] = k2 * statics->b_k[c] + statics->b_s[c];
    }

    const std::int32_t nd = rule.count_near_source;
    std::vector<double>& g_re = scratch.kernel_re;
    std::vector<double>& g_im = scratch.kernel_im;
    g_re.resize(range.count);
    g_im.resize(range.count);
    std::vector<double>& u = scratch.test_values;  // (q, component, re/im)
    u.assign(static_cast<std::size_t>(range.count) * 6, 0.0);
    for (std::int32_t p = 1; p <= nd; ++p) {
        double rp[3];
        TRIANGLE_POINT(rule, tn, nd, p, rp);
        const double w_p = rule_weight(rule, nd, p) * tn.area;
        add_gradient_remainder_sums(k, near_test, range.first, range.first + range.count, rp, w_p, g_re.data(),
                                    g_im.data(), u.data());
    }
    for (std::int32_t q = 0; q < range.count; ++q) {
        const std::int64_t t = range.first + q;
        const double r[3] = {near_test.x[t] - origin[0], near_test.y[t] - origin[1], near_test.z[t] - origin[2]};
        const double* uq = &u[static_cast<std::size_t>(q) * 6];
        const double ur[3] = {uq[0], uq[2], uq[4]}, ui[3] = {uq[1], uq[3], uq[5]};
        double xr[3], xi[3];
        CROSS_PRODUCT(ur, r, xr);
        CROSS_PRODUCT(ui, r, xi);
        for (int c = 0; c < 3; ++c) {
            a_re[c] += xr[c];
            a_im[c] += xi[c];
            b_re[c] += ur[c];
            b_im[c] += ui[c];
        }
    }

    for (std::int32_t i = 0; i < m.group.count; ++i) {
        const RwgHalf& fm = m.halves[i].f;
        const double p_m[3] = {fm.free_vertex[0] - origin[0], fm.free_vertex[1] - origin[1],
                               fm.free_vertex[2] - origin[2]};
        for (std::int32_t j = 0; j < n.group.count; ++j) {
            const RwgHalf& fn = n.halves[j].f;
            const double p_n[3] = {fn.free_vertex[0] - origin[0], fn.free_vertex[1] - origin[1],
                                   fn.free_vertex[2] - origin[2]};
            const double d[3] = {p_m[0] - p_n[0], p_m[1] - p_n[1], p_m[2] - p_n[2]};
            double x[3];
            CROSS_PRODUCT(p_m, p_n, x);
            const double scale = fm.half * fn.half;
            out.add(m.halves[i].slot, n.halves[j].slot,
                    {-scale * (dot(d, a_re) + dot(x, b_re)), -scale * (dot(d, a_im) + dot(x, b_im))});
        }
    }
}

// One refined testing triangle (view m, test group a, candidate u) against
// the listed halves of the basis triangle, integrated over its children.
// Where the testing triangle lies in T's plane every term but the identity
// vanishes (the triple product of three vectors in one plane), and those
// pairs are left out; where two children near it share an edge, the line
// integrals of the static part over that edge cancel and are left out.
void add_refined_pair(const RefinedKRequest& req, const TestSide& tests, const CoarseTriangles& coarse,
                      std::int32_t coarse_index, std::int32_t a, std::int32_t u, const GroupView& m,
                      const std::vector<std::int32_t>& halves, WorkerScratch& s, const BlockOutput& out) {
    const std::int32_t na = tests.far_points.count, nb = tests.near_points.count;
    const TriangleGroup& ag = tests.functions.groups[a];
    const auto& children = coarse.children[coarse_index];
    // One test per testing triangle and basis triangle (several calls take
    // one candidate's halves apart).
    if (s.plane_group != a || s.plane_coarse != coarse_index) {
        s.plane_group = a;
        s.plane_coarse = coarse_index;
        s.in_plane = coplanar_triangles(*ag.tri, triangle(req.mesh, coarse.number[coarse_index]));
    }
    const bool in_plane = s.in_plane;
    enum Kind : unsigned char { Identity, Skip, Near, Far };
    std::array<Kind, 16> kind{};
    for (std::size_t ci = 0; ci < children.size() && ci < kind.size(); ++ci) {
        const TriangleGroup& child = children[ci];
        kind[ci] = ag.number == child.number                               ? Identity
                   : in_plane                                              ? Skip
                   : near_groups(ag, child, req.refined_near_distance) ? Near
                                                                           : Far;
    }
    for (std::size_t ci = 0; ci < children.size(); ++ci) {
        const Kind how = ci < kind.size() ? kind[ci] : Far;
        if (how == Skip) continue;
        // Every half of T in order (the common case) as they are, else the listed ones.
        const auto& on_child = s.child_halves[ci];
        bool every = halves.size() == on_child.size();
        for (std::size_t j = 0; every && j < halves.size(); ++j) every = halves[j] == static_cast<std::int32_t>(j);
        if (!every) {
            s.subset.clear();
            for (std::int32_t j : halves) s.subset.push_back(on_child[j]);
        }
        TriangleGroup child = children[ci];
        child.count = static_cast<std::int32_t>(halves.size());
        const GroupView n{child, every ? on_child.data() : s.subset.data()};
        if (how == Identity) {
            add_k_identity(req.rule, req.region, m, n, out);
        } else if (how == Near) {
            unsigned edges = 7u;
            for (int e = 0; e < 3; ++e) {
                const std::int32_t other = coarse.sibling[coarse_index][ci][e];
                if (other >= 0 && other < static_cast<std::int32_t>(kind.size()) && kind[other] == Near)
                    edges &= ~(1u << e);
            }
            subtract_refined_near_pair(req.rule, req.k, tests.near_points, {static_cast<std::int64_t>(a) * nb, nb}, m,
                                       n, s.near, out, edges, coarse.statics_of(ag.number, child.number));
        } else {
            subtract_k_pair_from_sums(s.candidate_points, s.child_sums[ci], {static_cast<std::int64_t>(u) * na, na}, m,
                                      n, out);
        }
    }
}

// z(i, column[c]) += sum_t c_t panel[slot_t][c] for c < W (but the columns
// -1, left unused), the terms t of
// testing function i (start[i] <= t < start[i + 1]), W the panel's width
// (its rows of W complex values, taken here as 2 W doubles): the W sums of
// a row held in registers, each term one multiply-add per double.
template <int W>
SIE_VECTOR_CLONES void add_contraction(std::int32_t rows, const std::int64_t* start, const std::int32_t* slot,
                                       const double* coefficient, const double* panel, const std::int32_t* column,
                                       const BlockOutput& z) {
    // The sums as vectors of eight doubles (GCC's vector extension), so
    // that they stay in registers.
    using Eight = double __attribute__((vector_size(64)));
    constexpr int kVectors = 2 * W / 8;
    static_assert(2 * W % 8 == 0);
    for (std::int32_t i = 0; i < rows; ++i) {
        Eight acc[kVectors] = {};
        for (std::int64_t t = start[i]; t < start[i + 1]; ++t) {
            const double c = coefficient[t];
            const double* v = panel + static_cast<std::int64_t>(slot[t]) * (2 * W);
            for (int e = 0; e < kVectors; ++e) {
                Eight part;
                std::memcpy(&part, v + 8 * e, sizeof part);
                acc[e] += c * part;
            }
        }
        double sum[2 * W];
        std::memcpy(sum, acc, sizeof sum);
        for (int e = 0; e < W; ++e) {
            if (column[e] < 0) continue;  // a missing half's
            SIE_COMPLEX& out = z.at(i, column[e]);
            out.re += sum[2 * e];
            out.im += sum[2 * e + 1];
        }
    }
}

// The same for `count` (at most 3 kBasisBlock) columns of a panel of any
// width: a block with fewer basis triangles, or triangles with fewer
// halves (a column list that holds only some functions of a triangle).
SIE_VECTOR_CLONES void add_contraction_of(std::int32_t count, std::int32_t width, std::int32_t rows,
                                          const std::int64_t* start, const std::int32_t* slot,
                                          const double* coefficient, const double* panel,
                                          const std::int32_t* column, const BlockOutput& z) {
    constexpr int kMost = 2 * 3 * kBasisBlock;
    const std::int32_t values = 2 * count;
    for (std::int32_t i = 0; i < rows; ++i) {
        double sum[kMost] = {};
        for (std::int64_t t = start[i]; t < start[i + 1]; ++t) {
            const double c = coefficient[t];
            const double* v = panel + static_cast<std::int64_t>(slot[t]) * (2 * width);
#pragma omp simd
            for (int e = 0; e < values; ++e) sum[e] += c * v[e];
        }
        for (int e = 0; e < count; ++e) {
            SIE_COMPLEX& out = z.at(i, column[e]);
            out.re += sum[2 * e];
            out.im += sum[2 * e + 1];
        }
    }
}

void fill_chunk(const RefinedKRequest& req, const TestSide& tests, const CoarseTriangles& coarse, WorkerScratch& s) {
    const std::int64_t refined = static_cast<std::int64_t>(tests.positions.size());
    BlockOutput out{nullptr, 1, 1};  // the panel of one basis triangle (row-major), placed below
    const BlockOutput z{req.z, req.ld};
    for (std::int32_t column : s.columns)
        for (std::int32_t i = 0; i < req.test_count; ++i) z.at(i, column) = SIE_COMPLEX{0.0, 0.0};
    // Basis halves take the chunk's local columns as slots.
    std::vector<std::int32_t> local(s.columns.size());
    std::iota(local.begin(), local.end(), 0);
    std::vector<std::int32_t> positions(s.columns.size());
    for (std::size_t l = 0; l < s.columns.size(); ++l) positions[l] = req.basis[s.columns[l]];
    group_functions(req.mesh, req.rwg, positions.data(), local, s.basis);
    s.basis_other.resize(s.basis.halves.size());
    for (const TriangleGroup& bg : s.basis.groups)
        for (std::int32_t h = bg.first; h < bg.first + bg.count; ++h) {
            const RWG_RECORD& f = req.rwg[positions[s.basis.halves[h].slot] - 1];
            s.basis_other[h] = coarse.of(f.tri_plus == bg.number ? f.tri_minus : f.tri_plus);
        }

    const auto& test_groups = tests.functions.groups;
    const std::size_t coarse_count = coarse.number.size();
    if (s.near_stamp.size() != coarse_count) s.near_stamp.assign(coarse_count, 0);

    // z(i, j) += sum_r c_ir K(g_r, f_j) for the halves of the block's basis
    // triangles, all of them in one pass over the terms (the panel's rows,
    // one per refined function, the block's halves side by side); the other
    // half of f_j adds its part with its triangle.
    auto contract = [&](std::int32_t width) {
        const std::int32_t* slot = tests.slot.data();
        const double* coefficient = tests.coefficient.data();
        const double* panel = &s.panel[0].re;
        if (width == 3 * kBasisBlock) {
            add_contraction<3 * kBasisBlock>(req.test_count, tests.start.data(), slot, coefficient, panel,
                                             s.block_columns.data(), z);
            return;
        }
        for (std::int32_t first = 0; first < width; first += 3 * kBasisBlock) {
            const std::int32_t count = std::min<std::int32_t>(width - first, 3 * kBasisBlock);
            add_contraction_of(count, width, req.test_count, tests.start.data(), slot, coefficient, panel + 2 * first,
                               s.block_columns.data() + first, z);
        }
    };

    const std::int64_t group_count = static_cast<std::int64_t>(test_groups.size());
    const auto basis_groups = static_cast<std::int64_t>(s.basis.groups.size());
    for (std::int64_t block = 0; block < basis_groups; block += kBasisBlock) {
        const std::int64_t block_end = std::min<std::int64_t>(block + kBasisBlock, basis_groups);
        // The far pass of the block's triangles at once: each triangle's
        // halves (the panel's columns 0..count-1), panel, candidates (the
        // testing groups some of whose entries with T take the refined
        // rule) and source points.
        // The panel's columns: three per triangle of the block, those of
        // missing halves (and triangles) unused (column -1), so that the
        // contraction takes twelve at once; else (a triangle with more
        // halves, where the basis list repeats a function) side by side.
        s.targets.clear();
        s.block_columns.clear();
        s.panel_column[0] = 0;
        bool three = true;
        for (std::int64_t b = block; b < block_end; ++b) three = three && s.basis.groups[b].count <= 3;
        for (std::int64_t b = block; b < block_end; ++b) {
            const TriangleGroup& bg = s.basis.groups[b];
            s.panel_column[b - block + 1] = s.panel_column[b - block] + (three ? 3 : bg.count);
            for (std::int32_t j = 0; j < bg.count; ++j) s.block_columns.push_back(s.columns[s.basis.halves[bg.first + j].slot]);
            for (std::int32_t j = bg.count; three && j < 3; ++j) s.block_columns.push_back(-1);
        }
        if (three)
            while (static_cast<std::int32_t>(s.block_columns.size()) < 3 * kBasisBlock) s.block_columns.push_back(-1);
        const std::int32_t width = three ? 3 * kBasisBlock : s.panel_column[block_end - block];
        if (tests.panel_set_by_far_pass)  // every entry set by the far pass
            s.panel.resize(static_cast<std::size_t>(refined * width));
        else
            s.panel.assign(static_cast<std::size_t>(refined * width), SIE_COMPLEX{0.0, 0.0});
        for (std::int64_t b = block; b < block_end; ++b) {
            const TriangleGroup& bg = s.basis.groups[b];
            BasisSlot& slot = s.slots[b - block];
            slot.halves.assign(s.basis.halves.begin() + bg.first, s.basis.halves.begin() + bg.first + bg.count);
            for (std::int32_t j = 0; j < bg.count; ++j) slot.halves[j].slot = j;
            slot.stamp = ++s.stamp;
            if (slot.candidate_stamp.size() != test_groups.size()) slot.candidate_stamp.assign(test_groups.size(), 0);
            slot.candidates.clear();
            auto add_candidates = [&](std::int32_t ci) {
                for (std::int32_t x : coarse.near[ci])
                    for (std::int32_t a : tests.groups_touching[x])
                        if (slot.candidate_stamp[a] != slot.stamp) {
                            slot.candidate_stamp[a] = slot.stamp;
                            slot.candidates.push_back(a);
                        }
            };
            add_candidates(coarse.of(bg.number));
            for (std::int32_t j = 0; j < bg.count; ++j) add_candidates(s.basis_other[bg.first + j]);
            slot.sources.clear();
            for (std::int32_t p = 1; p <= req.rule.count_far_source; ++p)
                slot.sources.push_back(source_point(req.rule, bg, req.rule.count_far_source, p));
            slot.value_re.resize(static_cast<std::size_t>(bg.count) * 3 * group_count);
            slot.value_im.resize(slot.value_re.size());
            s.targets.push_back(FarTarget{&slot.sources, GroupView{bg, slot.halves.data()}, slot.candidate_stamp.data(),
                                          slot.stamp, BlockOutput{s.panel.data() + s.panel_column[b - block], 1, width},
                                          slot.value_re.data(), slot.value_im.data()});
        }
        far_values(req, tests, s.targets.data(), static_cast<std::int32_t>(s.targets.size()), s.stage);

        // Then each triangle's near and refined pairs, and the block's contraction.
        for (std::int64_t b = block; b < block_end; ++b) {
            const TriangleGroup& bg = s.basis.groups[b];
            BasisSlot& slot = s.slots[b - block];
            s.halves.swap(slot.halves);
            s.candidates.swap(slot.candidates);
            s.value_re.swap(slot.value_re);
            s.value_im.swap(slot.value_im);
            const GroupView n{bg, s.halves.data()};
            out.z = s.panel.data() + s.panel_column[b - block];
            out.row_stride = width;
            const std::int32_t ct = coarse.of(bg.number);
            const std::int32_t st = ++s.stamp;
            for (std::int32_t x : coarse.near[ct]) s.near_stamp[x] = st;
            if (s.half_stamp.size() < static_cast<std::size_t>(bg.count)) s.half_stamp.resize(bg.count);
            for (std::int32_t j = 0; j < bg.count; ++j) {
                auto& marks = s.half_stamp[j];
                if (marks.size() != coarse_count) marks.assign(coarse_count, 0);
                for (std::int32_t x : coarse.near[ct]) marks[x] = st;
                for (std::int32_t x : coarse.near[s.basis_other[bg.first + j]]) marks[x] = st;
            }
            auto add_far = [&](std::int64_t a, std::int32_t i, std::int32_t j) {
                const std::int64_t at = (static_cast<std::int64_t>(j) * 3 + i) * group_count + a;
                out.add(tests.half_slot[i][a], n.halves[j].slot, {s.value_re[at], s.value_im[at]});
            };
            if (s.candidates.empty()) continue;

            // The children of T: T's halves on each, and their far sums at the
            // candidates' far points.
            const auto& children = coarse.children[ct];
            s.candidate_points.gather(tests.far_points, s.candidates);
            if (s.child_sums.size() < children.size()) s.child_sums.resize(children.size());
            if (s.child_halves.size() < children.size()) s.child_halves.resize(children.size());
            for (std::size_t ci = 0; ci < children.size(); ++ci) {
                sweep_far(req, children[ci], s.candidate_points, s.child_sums[ci]);
                auto& halves = s.child_halves[ci];
                halves.assign(n.halves, n.halves + bg.count);
                for (GroupedHalf& h : halves)
                    for (int c = 0; c < 3; ++c) h.offset[c] = h.f.free_vertex[c] - children[ci].centre[c];
            }
            std::vector<std::int32_t> all_halves(bg.count);
            std::iota(all_halves.begin(), all_halves.end(), 0);
            for (std::size_t u = 0; u < s.candidates.size(); ++u) {
                const std::int32_t a = s.candidates[u];
                const TriangleGroup& ag = test_groups[a];
                const GroupView m{ag, &tests.functions.halves[ag.first]};
                const std::int32_t pa = tests.parent[a];
                const auto uu = static_cast<std::int32_t>(u);
                if (s.near_stamp[pa] == st) {
                    add_refined_pair(req, tests, coarse, ct, a, uu, m, all_halves, s, out);
                    continue;
                }
                // Entry by entry: refined where a triangle of g_r and one of f_j
                // are near; the halves of g_r with the same refined halves of
                // T in one call (marked in a word: the halves of T, three but
                // where the basis list repeats a function, by one bit each).
                constexpr std::int32_t kMaskBits = 64;
                std::array<std::uint64_t, 3> refined_mask{};
                if (ag.count > 3 || bg.count > kMaskBits) {  // not met: each half apart
                    for (std::int32_t i = 0; i < ag.count; ++i) {
                        const std::int32_t other = tests.other_parent[ag.first + i];
                        s.refined_halves.clear();
                        s.far_halves.clear();
                        for (std::int32_t j = 0; j < bg.count; ++j) {
                            const auto& marks = s.half_stamp[j];
                            (marks[pa] == st || marks[other] == st ? s.refined_halves : s.far_halves).push_back(j);
                        }
                        TriangleGroup single = ag;
                        single.count = 1;
                        const GroupView mi{single, &tests.functions.halves[ag.first + i]};
                        if (!s.refined_halves.empty())
                            add_refined_pair(req, tests, coarse, ct, a, uu, mi, s.refined_halves, s, out);
                        for (std::int32_t j : s.far_halves) add_far(a, i, j);
                    }
                    continue;
                }
                for (std::int32_t i = 0; i < ag.count; ++i) {
                    const std::int32_t other = tests.other_parent[ag.first + i];
                    for (std::int32_t j = 0; j < bg.count; ++j) {
                        const auto& marks = s.half_stamp[j];
                        if (marks[pa] == st || marks[other] == st) refined_mask[i] |= std::uint64_t{1} << j;
                    }
                }
                unsigned taken = 0;
                for (std::int32_t i = 0; i < ag.count; ++i) {
                    if (taken & (1u << i)) continue;
                    const std::uint64_t mask = refined_mask[i];
                    s.test_halves.clear();
                    for (std::int32_t i2 = i; i2 < ag.count; ++i2)
                        if (!(taken & (1u << i2)) && refined_mask[i2] == mask) {
                            taken |= 1u << i2;
                            s.test_halves.push_back(tests.functions.halves[ag.first + i2]);
                            for (std::int32_t j = 0; j < bg.count; ++j)
                                if (!(mask & (std::uint64_t{1} << j))) add_far(a, i2, j);
                        }
                    if (mask == 0) continue;
                    s.refined_halves.clear();
                    for (std::int32_t j = 0; j < bg.count; ++j)
                        if (mask & (std::uint64_t{1} << j)) s.refined_halves.push_back(j);
                    TriangleGroup some = ag;
                    some.count = static_cast<std::int32_t>(s.test_halves.size());
                    const GroupView mi{some, s.test_halves.data()};
                    add_refined_pair(req, tests, coarse, ct, a, uu, mi, s.refined_halves, s, out);
                }
            }
        }
        contract(width);
    }
}

// The testing side of a block: the distinct refined functions of the
// testing functions test_start/test_function/test_coefficient (the
// request's), grouped by triangle with their points, and each testing
// function as runs of (slot, coefficient).
TestSide test_side(const RefinedKRequest& req, const CoarseTriangles& coarse) {
    TestSide tests;
    const std::int64_t first = req.test_start[0];
    const std::int64_t terms = req.test_start[req.test_count] - first;
    // Slots in the order the testing functions first name them, so that
    // the terms of one testing function, and of its neighbours, lie close
    // together in the panel's rows.
    std::vector<std::int32_t> sorted(req.test_function, req.test_function + terms);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::vector<std::int32_t> slot_of_sorted(sorted.size(), -1);
    tests.start.resize(static_cast<std::size_t>(req.test_count) + 1);
    for (std::int32_t i = 0; i <= req.test_count; ++i) tests.start[i] = req.test_start[i] - first;
    tests.slot.resize(static_cast<std::size_t>(terms));
    tests.coefficient.assign(req.test_coefficient, req.test_coefficient + terms);
    for (std::int64_t t = 0; t < terms; ++t) {
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), req.test_function[t]) - sorted.begin();
        if (slot_of_sorted[at] < 0) {
            slot_of_sorted[at] = static_cast<std::int32_t>(tests.positions.size());
            tests.positions.push_back(req.test_function[t]);
        }
        tests.slot[t] = slot_of_sorted[at];
    }
    group_all_functions(req.mesh, req.rwg, tests.positions.data(), static_cast<std::int32_t>(tests.positions.size()),
                        tests.functions);
    const auto* groups = tests.functions.groups.data();
    const auto group_count = static_cast<std::int32_t>(tests.functions.groups.size());
    tests.far_points.place(req.rule, req.rule.count_far_test, groups, group_count);
    place_by_point(tests.far_points, group_count, tests.far_by_point);
    for (int c = 0; c < 3; ++c) tests.centre[c].resize(group_count);
    for (int i = 0; i < 3; ++i) {
        for (int c = 0; c < 3; ++c) tests.offset[i][c].assign(group_count, 0.0);
        tests.half[i].assign(group_count, 0.0);
        tests.half_slot[i].assign(group_count, -1);
    }
    for (std::int32_t a = 0; a < group_count; ++a) {
        const TriangleGroup& g = groups[a];
        for (int c = 0; c < 3; ++c) tests.centre[c][a] = g.centre[c];
        for (std::int32_t i = 0; i < g.count && i < 3; ++i) {
            const GroupedHalf& h = tests.functions.halves[g.first + i];
            for (int c = 0; c < 3; ++c) tests.offset[i][c][a] = h.offset[c];
            tests.half[i][a] = h.f.half;
            tests.half_slot[i][a] = h.slot;
        }
    }
    {
        std::vector<unsigned char> seen(tests.positions.size(), 0);
        std::size_t met = 0;
        for (int i = 0; i < 3; ++i) tests.first_of_slot[i].assign(group_count, 0);
        for (std::int64_t first = 0; first < group_count; first += kLanes) {
            const std::int64_t last = std::min<std::int64_t>(first + kLanes, group_count);
            for (int i = 0; i < 3; ++i)
                for (std::int64_t a = first; a < last; ++a) {
                    const std::int32_t slot = tests.half_slot[i][a];
                    if (slot < 0 || seen[slot]) continue;
                    seen[slot] = 1;
                    tests.first_of_slot[i][a] = 1;
                    ++met;
                }
        }
        tests.panel_set_by_far_pass = met == tests.positions.size();
    }
    tests.near_points.place(req.rule, req.rule.count_near_test, groups, group_count);
    tests.parent.resize(group_count);
    tests.other_parent.resize(tests.functions.halves.size());
    tests.groups_touching.assign(coarse.number.size(), {});
    for (std::int32_t a = 0; a < group_count; ++a) {
        const TriangleGroup& g = groups[a];
        tests.parent[a] = coarse.of(g.number);
        tests.groups_touching[tests.parent[a]].push_back(a);
        for (std::int32_t h = g.first; h < g.first + g.count; ++h) {
            const RWG_RECORD& f = req.rwg[tests.positions[tests.functions.halves[h].slot] - 1];
            const std::int32_t other = coarse.of(f.tri_plus == g.number ? f.tri_minus : f.tri_plus);
            tests.other_parent[h] = other;
            auto& list = tests.groups_touching[other];
            if (list.empty() || list.back() != a) list.push_back(a);
        }
    }
    return tests;
}

// The static parts of every K near pair a fill can take on the refinement
// (see add_refined_pair): each triangle of the testing side against the
// refined triangles of the unrefined triangles near its own or near those
// of its halves' other triangles, where the pair is near at
// refined_near_distance and the testing triangle does not lie in the
// unrefined triangle's plane, with the edges that add_refined_pair takes.
// They depend on the two triangles alone, so that fills of any list of
// rows read them; a pair outside these lists is taken in the fill. Built
// on OpenMP's thread count of the caller (omp_get_max_threads()).

// What each worker of hold_near_statics keeps.
struct StaticsScratch {
    std::vector<std::int32_t> stamp, around;
    std::vector<std::pair<std::int32_t, PairStatics>> found;
    PotentialArrays pot;
};

void hold_near_statics(const MESH_DATA& mesh, const QUAD_RULE& rule, double refined_near_distance,
                       const TestSide& tests, CoarseTriangles& coarse) {
    const auto& groups = tests.functions.groups;
    const std::size_t group_count = groups.size();
    const std::int64_t triangles = static_cast<std::int64_t>(coarse.index_of.size());
    std::vector<std::int32_t> group_of(static_cast<std::size_t>(triangles), -1);
    for (std::size_t a = 0; a < group_count; ++a) group_of[groups[a].number - coarse.lower] = static_cast<std::int32_t>(a);
    // Runs of triangles over the workers (OpenMP's thread count), each
    // run's lists apart, then joined in order: the same lists on any
    // number of workers.
    const std::int64_t runs = std::min<std::int64_t>(triangles, 64 * static_cast<std::int64_t>(worker_count(0, triangles)));
    std::vector<std::vector<std::int32_t>> run_count(static_cast<std::size_t>(runs)), run_child(run_count.size());
    std::vector<std::vector<PairStatics>> run_statics(run_count.size());
    const CoarseTriangles& c = coarse;
    for_each_chunk<StaticsScratch>(runs, 0, [&](std::int64_t run, StaticsScratch& w) {
        if (w.stamp.size() != c.number.size()) w.stamp.assign(c.number.size(), -1);
        const std::int64_t first = run * triangles / runs, last = (run + 1) * triangles / runs;
        for (std::int64_t t = first; t < last; ++t) {
            const std::int32_t a = group_of[t];
            std::int32_t held = 0;
            if (a >= 0) {
                const TriangleGroup& ag = groups[a];
                w.around.clear();
                auto take = [&](std::int32_t x) {
                    for (std::int32_t y : c.near[x])
                        if (w.stamp[y] != a) {
                            w.stamp[y] = a;
                            w.around.push_back(y);
                        }
                };
                take(tests.parent[a]);
                for (std::int32_t h = ag.first; h < ag.first + ag.count; ++h) take(tests.other_parent[h]);
                w.found.clear();
                for (std::int32_t x : w.around) {
                    if (coplanar_triangles(*ag.tri, triangle(mesh, c.number[x]))) continue;
                    const auto& children = c.children[x];
                    constexpr std::size_t kKinds = 16;
                    std::array<bool, kKinds> near{};
                    for (std::size_t ci = 0; ci < children.size() && ci < kKinds; ++ci)
                        near[ci] =
                            ag.number != children[ci].number && near_groups(ag, children[ci], refined_near_distance);
                    for (std::size_t ci = 0; ci < children.size() && ci < kKinds; ++ci) {
                        if (!near[ci]) continue;
                        unsigned edges = 7u;
                        for (int e = 0; e < 3; ++e) {
                            const std::int32_t other = c.sibling[x][ci][e];
                            if (other >= 0 && other < static_cast<std::int32_t>(kKinds) && near[other])
                                edges &= ~(1u << e);
                        }
                        w.found.emplace_back(children[ci].number, PairStatics{});
                        near_pair_statics(rule, *ag.tri, *children[ci].tri, edges, w.pot, w.found.back().second);
                    }
                }
                std::sort(w.found.begin(), w.found.end(),
                          [](const auto& p, const auto& q) { return p.first < q.first; });
                for (const auto& [child, statics] : w.found) {
                    run_child[run].push_back(child);
                    run_statics[run].push_back(statics);
                }
                held = static_cast<std::int32_t>(w.found.size());
            }
            run_count[run].push_back(held);
        }
    });
    coarse.statics_start.assign(static_cast<std::size_t>(triangles) + 1, 0);
    coarse.statics_child.clear();
    coarse.statics.clear();
    std::int64_t t = 0;
    for (std::int64_t run = 0; run < runs; ++run) {
        for (std::int32_t held : run_count[run]) {
            coarse.statics_start[t + 1] = coarse.statics_start[t] + held;
            ++t;
        }
        coarse.statics_child.insert(coarse.statics_child.end(), run_child[run].begin(), run_child[run].end());
        coarse.statics.insert(coarse.statics.end(), run_statics[run].begin(), run_statics[run].end());
    }
}

// The block of req's basis functions against the testing functions of
// `tests`: columns in the order of their T+, cut into chunks, one per task.
void fill_columns(const RefinedKRequest& req, const CoarseTriangles& coarse, const TestSide& tests) {
    std::vector<std::int32_t> order(static_cast<std::size_t>(req.basis_count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::int32_t a, std::int32_t b) {
        return req.rwg[req.basis[a] - 1].tri_plus < req.rwg[req.basis[b] - 1].tri_plus;
    });
    const std::int64_t workers = worker_count(req.threads, req.basis_count);
    const std::int64_t chunk =
        workers == 1 ? req.basis_count
                     : std::max<std::int64_t>((req.basis_count + kTasksPerWorker * workers - 1) / (kTasksPerWorker * workers),
                                              kSmallestChunk);
    const std::int64_t chunk_count = (req.basis_count + chunk - 1) / chunk;
    for_each_chunk<WorkerScratch>(chunk_count, static_cast<std::int32_t>(workers),
                                  [&](std::int64_t c, WorkerScratch& s) {
                                      const std::int64_t begin = c * chunk;
                                      const std::int64_t end = std::min<std::int64_t>(begin + chunk, req.basis_count);
                                      s.columns.assign(order.begin() + begin, order.begin() + end);
                                      fill_chunk(req, tests, coarse, s);
                                  });
}

}  // namespace

void fill_refined_k_block(const RefinedKRequest& req) {
    if (req.test_count <= 0 || req.basis_count <= 0) return;
    const CoarseTriangles coarse = coarse_triangles(req.mesh, req.parent, req.near_distance);
    fill_columns(req, coarse, test_side(req, coarse));
}

// What a setup keeps: the geometry's arguments, the unrefined triangles
// with their near lists, every testing function (terms from 0) and the
// testing side of all of them.
struct RefinedKSetup::Parts {
    const MESH_DATA& mesh;
    QUAD_RULE rule;
    double near_distance, refined_near_distance;
    const RWG_RECORD* rwg;
    const std::int32_t* parent;
    std::vector<std::int32_t> start, function;
    std::vector<double> coefficient;
    CoarseTriangles coarse;
    TestSide all;

    // A request of the routine on the setup's geometry, for testing
    // functions given as runs from 1 (start[0] = 1).
    RefinedKRequest request(std::int32_t region, double k, std::int32_t test_count, const std::int32_t* test_start,
                            const std::int32_t* test_function, const double* test_coefficient,
                            std::int32_t basis_count, const std::int32_t* basis, SIE_COMPLEX* z, std::int64_t ld,
                            std::int32_t threads) const {
        return {mesh,      rule,         near_distance, refined_near_distance, region, k, rwg, parent, test_count,
                test_start, test_function, test_coefficient, basis_count, basis, z, ld, threads};
    }
};

namespace {

std::unique_ptr<const RefinedKSetup::Parts> setup_parts(const RefinedKGeometry& g) {
    auto p = std::make_unique<RefinedKSetup::Parts>(RefinedKSetup::Parts{
        g.mesh, g.rule, g.near_distance, g.refined_near_distance, g.rwg, g.parent, {}, {}, {}, {}, {}});
    const std::int32_t count = std::max<std::int32_t>(g.test_count, 0);
    const std::int64_t first = count > 0 ? g.test_start[0] : 1;
    const std::int64_t terms = count > 0 ? g.test_start[count] - first : 0;
    p->start.assign(static_cast<std::size_t>(count) + 1, 1);
    for (std::int32_t i = 0; i <= count && count > 0; ++i)
        p->start[i] = static_cast<std::int32_t>(g.test_start[i] - first + 1);
    p->function.assign(g.test_function, g.test_function + terms);
    p->coefficient.assign(g.test_coefficient, g.test_coefficient + terms);
    p->coarse = coarse_triangles(g.mesh, g.parent, g.near_distance);
    if (count > 0)
        p->all = test_side(p->request(0, 0.0, count, p->start.data(), p->function.data(), p->coefficient.data(), 0,
                                      nullptr, nullptr, 0, 1),
                           p->coarse);
    if (count > 0) hold_near_statics(g.mesh, p->rule, g.refined_near_distance, p->all, p->coarse);
    return p;
}

}  // namespace

RefinedKSetup::RefinedKSetup(const RefinedKGeometry& g) : parts_(setup_parts(g)) {}

RefinedKSetup::~RefinedKSetup() = default;

std::int32_t RefinedKSetup::test_count() const { return static_cast<std::int32_t>(parts_->start.size()) - 1; }

void RefinedKSetup::fill(std::int32_t region, double k, std::int32_t test_count, const std::int32_t* test,
                         std::int32_t basis_count, const std::int32_t* basis, SIE_COMPLEX* z, std::int64_t ld,
                         std::int32_t threads) const {
    if (test_count <= 0 || basis_count <= 0) return;
    const Parts& p = *parts_;
    bool every = test_count == this->test_count();
    for (std::int32_t i = 0; every && i < test_count; ++i) every = test[i] == i + 1;
    if (every) {
        fill_columns(p.request(region, k, test_count, p.start.data(), p.function.data(), p.coefficient.data(),
                               basis_count, basis, z, ld, threads),
                     p.coarse, p.all);
        return;
    }
    // Another list of rows: its own testing side, on the setup's triangles.
    std::vector<std::int32_t> start{1}, function;
    std::vector<double> coefficient;
    for (std::int32_t i = 0; i < test_count; ++i) {
        const std::int32_t m = test[i] - 1;
        for (std::int32_t t = p.start[m] - 1; t < p.start[m + 1] - 1; ++t) {
            function.push_back(p.function[t]);
            coefficient.push_back(p.coefficient[t]);
        }
        start.push_back(static_cast<std::int32_t>(function.size()) + 1);
    }
    const RefinedKRequest req = p.request(region, k, test_count, start.data(), function.data(), coefficient.data(),
                                          basis_count, basis, z, ld, threads);
    fill_columns(req, p.coarse, test_side(req, p.coarse));
}

}  // namespace sie
