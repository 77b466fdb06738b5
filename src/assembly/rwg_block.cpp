#include "assembly/rwg_block.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "assembly/block_output.h"
#include "assembly/function_groups.h"
#include "assembly/kernels.h"
#include "assembly/parallel.h"
#include "assembly/point_sets.h"
#include "assembly/rotated_k_pair_terms.h"
#include "assembly/rwg_pair_terms.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/wavenumber_scaling.h"

namespace sie {

namespace {

// Tasks by basis triangle: a task takes a run of the block's basis
// triangles (in increasing number) and sums, triangle after triangle, each
// half of a function on it, H(f, T) = what T adds to column f over every
// testing triangle, from zero into a small local block; a column is then
// Z(:, f) = H(f, T_1) + H(f, T_2) (for L scaled after the sum): the first
// half to be done is copied into the column, the second added to it, under
// the column's lock (two workers may end their halves at once).
// Floating-point addition commutes, so every entry has the same bits
// however the triangles are shared out (one worker or many, one call or a
// host's calls on disjoint columns), no triangle is swept twice within a
// call, and the workers share one testing side. kTasksPerWorker tasks per
// worker, for the dynamic schedule to even out the workers' ends.
inline constexpr std::int64_t kTasksPerWorker = 8;

// What every task reads: the testing functions grouped by triangle, with
// their far and near test points.
struct TestSide {
    FunctionGroups functions;
    PointSet far_points;   // count_far_test points on every testing triangle, by point (place_by_point)
    PointSet near_points;  // count_near_test points
    TestHalfTable halves;  // the testing halves for the far pairs' SIMD loops
    std::vector<double> longest_edges;  // per testing triangle (the rotated K's coplanarity test)
};

struct WorkerScratch {
    std::vector<GroupedHalf> local;  // the current triangle's halves, slot = local column
    std::vector<SIE_COMPLEX> block;   // their local columns, test_count each
    PointSums far_sums, near_sums;
    NearScratch near;
    std::vector<unsigned char> near_flags;  // per testing triangle: near the current T_n
    std::vector<SourcePoint> sources;       // the far source points of T_n
    std::vector<SourcePoint> near_sources;  // its near source points (K and rotated K)
    std::vector<double> far_flags;          // per testing triangle: 1 for a far pair with the current T_n, else 0
    std::vector<double> moments;            // kFarMoments per testing triangle
    std::vector<double> values;             // 2 kBasisBatch runs of places() + 1 (TestHalfTable)
    std::vector<std::int32_t> near_groups;  // the testing triangles near the current T_n
    PointSet near_points;                   // their near test points, gathered
};

// A short wait on another worker's store.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// The near-pair test of near_pair.h on the groups' centroids (the same
// centroids, so the same decision).
bool near_pair(const TriangleGroup& a, const TriangleGroup& b, double near_distance) {
    if (a.number == b.number) return true;
    return !(DISTANCE(a.centre, b.centre) > near_distance);
}

SourcePoint source_point(const QUAD_RULE& rule, const TriangleGroup& g, std::int32_t count, std::int32_t p) {
    SourcePoint s;
    TRIANGLE_POINT(rule, *g.tri, count, p, s.r);
    for (int c = 0; c < 3; ++c) s.local[c] = s.r[c] - g.centre[c];
    s.weight = rule_weight(rule, count, p) * g.tri->area;
    return s;
}

// The kernel sums of all source points of T_n at the test points [begin, end).
void sweep_sources(PairKernel kernel, const RwgBlockRequest& req, const TriangleGroup& n, std::int32_t count,
                   const PointSet& test, std::int64_t begin, std::int64_t end, PointSums& sums) {
    sums.clear_range(begin, end);
    for (std::int32_t p = 1; p <= count; ++p)
        add_source_point(kernel, req.k, test, begin, end, source_point(req.rule, n, count, p), sums);
}

// The testing triangle of basis triangle n's number, if the block has it.
const TriangleGroup* same_triangle(const FunctionGroups& tests, std::int32_t number) {
    auto it = std::lower_bound(tests.groups.begin(), tests.groups.end(), number,
                               [](const TriangleGroup& g, std::int32_t v) { return g.number < v; });
    return it != tests.groups.end() && it->number == number ? &*it : nullptr;
}

// Everything T_n adds to the block.
void fill_basis_triangle(RwgOperatorKind kind, const RwgBlockRequest& req, const TestSide& tests,
                         const TriangleGroup& bg, const GroupView& n, std::int32_t nb, WorkerScratch& s,
                         const BlockOutput& out) {
    const auto& test_groups = tests.functions.groups;
    if (kind == RwgOperatorKind::N) {
        if (const TriangleGroup* ag = same_triangle(tests.functions, bg.number))
            add_n_shared_triangle(req.rule, req.region, {*ag, &tests.functions.halves[ag->first]}, n, out);
        return;
    }
    // Which testing triangles are near T_n; the far sweep only when some are not.
    s.near_flags.resize(test_groups.size());
    std::size_t far_count = 0;
    for (std::size_t a = 0; a < test_groups.size(); ++a) {
        s.near_flags[a] = near_pair(test_groups[a], bg, req.near_distance);
        far_count += !s.near_flags[a];
    }
    s.near_groups.clear();
    s.far_flags.assign(test_groups.size(), 0.0);
    const double longest_n = kind == RwgOperatorKind::RotatedK ? longest_edge(*bg.tri) : 0.0;
    if (kind != RwgOperatorKind::L) {
        const std::int32_t np = req.rule.count_near_source;
        s.near_sources.resize(static_cast<std::size_t>(std::max(np, 0)));
        for (std::int32_t p = 1; p <= np; ++p) s.near_sources[p - 1] = source_point(req.rule, bg, np, p);
    }
    for (std::size_t a = 0; a < test_groups.size(); ++a) {
        const TriangleGroup& ag = test_groups[a];
        const GroupView m{ag, &tests.functions.halves[ag.first]};
        const TestRange near_range{static_cast<std::int64_t>(a) * nb, nb};
        const bool near = s.near_flags[a] != 0;
        if (kind == RwgOperatorKind::L) {
            if (near) {
                s.near_groups.push_back(static_cast<std::int32_t>(a));
            } else {
                s.far_flags[a] = 1.0;
            }
        } else if (kind == RwgOperatorKind::RotatedK) {
            if (ag.number == bg.number) {
                add_rotated_k_identity(req.rule, m, n, out);
            } else if (coplanar_triangles(*ag.tri, *bg.tri, tests.longest_edges[a], longest_n)) {
                continue;  // the triple product vanishes in the plane
            } else if (near) {
                subtract_rotated_k_near_pair(req.rule, req.k, req.region, tests.near_points, near_range,
                                             s.near_sources.data(), m, n, out);
            } else {
                s.far_flags[a] = 1.0;
            }
        } else if (ag.number == bg.number) {
            add_k_identity(req.rule, req.region, m, n, out);
        } else if (near) {
            subtract_k_near_pair(req.rule, req.k, tests.near_points, near_range, m, n, s.near, out, 7u,
                                 s.near_sources.data());
        } else {
            s.far_flags[a] = 1.0;
        }
    }
    if (far_count > 0) {
        // The far pairs of T_n with every testing triangle at once.
        const FarOperator op = kind == RwgOperatorKind::L   ? FarOperator::L
                               : kind == RwgOperatorKind::K ? FarOperator::K
                                                            : FarOperator::RotatedK;
        const TestHalfTable& table = tests.halves;
        s.moments.resize(static_cast<std::size_t>(kFarMoments) * test_groups.size());
        const std::size_t run = static_cast<std::size_t>(table.places()) + 1;
        s.values.resize(2 * kBasisBatch * run);
        double* value_re[kBasisBatch];
        double* value_im[kBasisBatch];
        for (int j = 0; j < kBasisBatch; ++j) {
            value_re[j] = s.values.data() + (2 * j) * run;
            value_im[j] = s.values.data() + (2 * j + 1) * run;
        }
        const std::int32_t np = req.rule.count_far_source;
        s.sources.resize(static_cast<std::size_t>(std::max(np, 0)));
        for (std::int32_t p = 1; p <= np; ++p) s.sources[p - 1] = source_point(req.rule, bg, np, p);
        if (!fused_far_moments(op, req.k, tests.far_points, s.sources.data(), np, table, bg.centre,
                               s.moments.data())) {
            const PairKernel far_kernel = kind == RwgOperatorKind::L ? PairKernel::Green : PairKernel::Gradient;
            sweep_sources(far_kernel, req, bg, np, tests.far_points, 0, tests.far_points.size(), s.far_sums);
            far_moments(op, tests.far_points, s.far_sums, table, bg.centre, s.moments.data());
        }
        const LScaling scaling = LScaling::for_wavenumber(req.k);
        for (std::int32_t first = 0; first < bg.count; first += kBasisBatch) {
            const int count = std::min<int>(kBasisBatch, bg.count - first);
            BasisHalfTerms basis[kBasisBatch] = {};
            SIE_COMPLEX* columns[kBasisBatch];
            for (int j = 0; j < count; ++j) {
                const GroupedHalf& hn = n.halves[first + j];
                basis[j] = {hn.f.half, hn.f.coefficient, {hn.offset[0], hn.offset[1], hn.offset[2]}};
                columns[j] = &out.at(0, hn.slot);
            }
            far_values(op, table, s.moments.data(), s.far_flags.data(), basis, scaling.vector,
                       1.0 / scaling.k_squared, value_re, value_im);
            add_values_to_columns(table, count, value_re, value_im, columns);
        }
    }
    if (!s.near_groups.empty()) {
        // L near pairs: the smooth remainder swept over the near test
        // points of all of them at once, then the static parts.
        s.near_points.gather(tests.near_points, s.near_groups);
        if (s.near_sums.s0_re.size() < s.near_points.weight.size()) s.near_sums.reset(s.near_points.size());
        sweep_sources(PairKernel::GreenSmooth, req, bg, req.rule.count_near_source, s.near_points, 0,
                      s.near_points.size(), s.near_sums);
        for (std::size_t u = 0; u < s.near_groups.size(); ++u) {
            const TriangleGroup& ag = test_groups[s.near_groups[u]];
            const GroupView m{ag, &tests.functions.halves[ag.first]};
            add_l_pair_from_sums(req.k, s.near_points, s.near_sums, {static_cast<std::int64_t>(u) * nb, nb}, m, n,
                                 out);
            add_l_static_part(req.k, tests.near_points, {static_cast<std::int64_t>(s.near_groups[u]) * nb, nb}, m, n,
                              out);
        }
    }
}

}  // namespace

void fill_rwg_block(RwgOperatorKind kind, const RwgBlockRequest& req) {
    if (req.test_count <= 0 || req.basis_count <= 0) return;
    TestSide tests;
    group_all_functions(req.mesh, req.rwg, req.test, req.test_count, tests.functions);
    const auto* groups = tests.functions.groups.data();
    const auto group_count = static_cast<std::int32_t>(tests.functions.groups.size());
    if (kind != RwgOperatorKind::N) {
        tests.far_points.place_by_point(req.rule, req.rule.count_far_test, groups, group_count);
        tests.near_points.place(req.rule, req.rule.count_near_test, groups, group_count);
        tests.halves.build(tests.functions, req.test_count, req.region, kind == RwgOperatorKind::RotatedK);
        if (kind == RwgOperatorKind::RotatedK)
            for (const TriangleGroup& g : tests.functions.groups) tests.longest_edges.push_back(longest_edge(*g.tri));
    }

    // The basis halves by triangle; tasks are runs of those triangles.
    FunctionGroups basis;
    group_all_functions(req.mesh, req.rwg, req.basis, req.basis_count, basis);
    const auto triangles = static_cast<std::int64_t>(basis.groups.size());
    const std::int64_t workers = worker_count(req.threads, triangles);
    const std::int64_t per_task =
        workers > 1 ? std::max<std::int64_t>(1, triangles / (kTasksPerWorker * workers)) : triangles;
    const std::int64_t task_count = (triangles + per_task - 1) / per_task;
    // Per column: a lock, and whether one half is in it.
    std::vector<std::atomic<unsigned char>> locks(static_cast<std::size_t>(req.basis_count));
    for (auto& l : locks) l.store(0, std::memory_order_relaxed);
    std::vector<unsigned char> filled(locks.size(), 0);
    const LScaling scaling = LScaling::for_wavenumber(req.k);
    const std::int32_t rows = req.test_count;
    const BlockOutput out{req.z, req.ld};
    // The first half of column j to be done is copied into it, the second
    // added, and the sum, for L, scaled: Z = -jk (A + Phi), the sums held
    // as in core/wavenumber_scaling.h. The lock makes the two one after
    // the other when two workers end their halves at once.
    auto place = [&](std::int32_t j, const SIE_COMPLEX* h) {
        while (locks[j].exchange(1, std::memory_order_acquire) != 0) spin_pause();
        SIE_COMPLEX* column = &out.at(0, j);
        if (!filled[j]) {
            std::copy_n(h, rows, column);
            filled[j] = 1;
        } else {
            for (std::int32_t i = 0; i < rows; ++i) {
                const std::complex<double> sum{column[i].re + h[i].re, column[i].im + h[i].im};
                column[i] = kind == RwgOperatorKind::L ? scaling.entry(req.k, sum) : SIE_COMPLEX{sum.real(), sum.imag()};
            }
        }
        locks[j].store(0, std::memory_order_release);
    };
    for_each_chunk<WorkerScratch>(
        task_count, static_cast<std::int32_t>(workers), [&](std::int64_t t, WorkerScratch& s) {
            if (s.far_sums.s0_re.size() != tests.far_points.weight.size()) s.far_sums.reset(tests.far_points.size());
            const std::int32_t nb = tests.near_points.count;
            const std::int64_t g1 = std::min(triangles, (t + 1) * per_task);
            for (std::int64_t g = t * per_task; g < g1; ++g) {
                const TriangleGroup& bg = basis.groups[g];
                s.local.assign(basis.halves.begin() + bg.first, basis.halves.begin() + bg.first + bg.count);
                for (std::int32_t h = 0; h < bg.count; ++h) s.local[h].slot = h;
                s.block.assign(static_cast<std::size_t>(bg.count) * rows, SIE_COMPLEX{0.0, 0.0});
                fill_basis_triangle(kind, req, tests, bg, GroupView{bg, s.local.data()}, nb, s,
                                    BlockOutput{s.block.data(), rows});
                for (std::int32_t h = 0; h < bg.count; ++h) {
                    const std::int32_t j = basis.halves[bg.first + h].slot;
                    const SIE_COMPLEX* half = s.block.data() + static_cast<std::size_t>(h) * rows;
                    place(j, half);
                }
            }
        });
}

}  // namespace sie
