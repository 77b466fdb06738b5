// Benchmarks of the block fill: the EFIE (L) matrix of an icosphere filled
// entry by entry and by the block routine, on one core and on all cores;
// far-pair throughput at 3-point rules against the unique kernel
// evaluations alone; near pairs against their floor; parallel efficiency
// against the machine's ceiling; fill times of icosphere levels 2 to 5;
// RWG-port columns entry by entry and by block.
//
// Every benchmark here reports the entries of one iteration in the counter
// "entries"; bench_main.cpp prints the table of time per entry.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "assembly/function_groups.h"
#include "assembly/kernels.h"
#include "assembly/point_sets.h"
#include "host/mesh.h"
#include "host/ports.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "operators/potentials.h"
#include "siekernels/siekernels.h"
#include "siekernels/siekernels_block.h"
#include "scene.h"

namespace {

// sie-scatter's default rules and near distance: sie::bench::Icosphere
// (scene.h).
constexpr double kWavenumber = 2.0;
constexpr int kAllCores = 0;
// Rows of the level-5 panels (the full matrix would need 15 GB).
constexpr int32_t kPanelRows = 512;

using Sphere = sie::bench::Icosphere;

Sphere& sphere(int level) {
    static std::map<int, std::unique_ptr<Sphere>> spheres;
    auto& s = spheres[level];
    if (!s) s = std::make_unique<Sphere>(level);
    return *s;
}

int cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Rows first, first + step, ... of the L matrix, entry by entry.
void entry_rows(const Sphere& s, double near_distance, int32_t first, int32_t step, int32_t row_limit, SIE_COMPLEX* z) {
    const int32_t region = 1, n = s.n();
    const double k = kWavenumber;
    for (int32_t i = first; i < row_limit; i += step)
        for (int32_t j = 0; j < n; ++j)
            COMPUTE_ZMN_RWG_L_RWG(&s.records.mesh(), &s.tables.rule(), &near_distance, &region, &k, &s.records.rwg()[i],
                                  &s.records.rwg()[j], &z[j]);
}

// Per-entry fill: every tenth row of level 3 on one core (the per-entry
// cost does not depend on the row), or all rows on all cores, rows dealt
// out to std::threads as a host's loop would.
void fill_entry(benchmark::State& state, bool all_cores) {
    const Sphere& s = sphere(3);
    const int32_t n = s.n();
    const int threads = all_cores ? cores() : 1;
    const int32_t row_step = all_cores ? 1 : 10;
    std::vector<std::vector<SIE_COMPLEX>> rows(static_cast<std::size_t>(threads), std::vector<SIE_COMPLEX>(n));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back(
                [&, t] { entry_rows(s, s.near_distance, t * row_step, threads * row_step, n, rows[t].data()); });
        for (auto& t : pool) t.join();
        benchmark::DoNotOptimize(rows[0].data());
    }
    const double row_count = std::ceil(static_cast<double>(n) / row_step);
    state.counters["entries"] = row_count * n;
    state.counters["threads"] = threads;
}
BENCHMARK_CAPTURE(fill_entry, one_core, false)
    ->Name("fill/L_level3_entry_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(fill_entry, all_cores, true)
    ->Name("fill/L_level3_entry_allcores")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The block routine over rows [first, first + rows) and all columns.
void block_panel(const Sphere& s, double near_distance, int32_t first, int32_t rows, int32_t threads, SIE_COMPLEX* z,
                 bool k_operator = false) {
    const int32_t region = 1, n = s.n();
    const int64_t ld = rows;
    const double k = kWavenumber;
    (k_operator ? SIE_BLOCK_ZMN_RWG_K_RWG : SIE_BLOCK_ZMN_RWG_L_RWG)(
        &s.records.mesh(), &s.tables.rule(), &near_distance, &region, &k, s.records.rwg().data(), &rows,
        s.all.data() + first, &n, s.all.data(), z, &ld, &threads);
}

// Block fill of a whole matrix (levels 2 to 4) or, for level 5, of panels
// of kPanelRows rows into one reused panel buffer.
void fill_block(benchmark::State& state, int level, int32_t threads) {
    const Sphere& s = sphere(level);
    const int32_t n = s.n();
    const int32_t panel = level >= 5 ? kPanelRows : n;
    std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(panel) * n);
    for (auto _ : state) {
        for (int32_t first = 0; first < n; first += panel)
            block_panel(s, s.near_distance, first, std::min(panel, n - first), threads, z.data());
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;
    state.counters["threads"] = threads == kAllCores ? cores() : threads;
}
BENCHMARK_CAPTURE(fill_block, one_core, 3, 1)
    ->Name("fill/L_level3_block_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(fill_block, all_cores, 3, kAllCores)
    ->Name("fill/L_level3_block_allcores")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(fill_block, l2, 2, kAllCores)
    ->Name("levels/L_level2_block_allcores")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(fill_block, l3, 3, kAllCores)
    ->Name("levels/L_level3_block_allcores")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(fill_block, l4, 4, kAllCores)
    ->Name("levels/L_level4_block_allcores")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(fill_block, l5, 5, kAllCores)
    ->Name("levels/L_level5_block_allcores")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The whole level-3 matrix of the K operator tested with f_m and of the K
// operator tested with n x f_m (the MFIE's), default rules, one core.
void magnetic_fill(benchmark::State& state, bool rotated) {
    const Sphere& s = sphere(3);
    const int32_t n = s.n(), region = 1, threads = 1;
    const int64_t ld = n;
    const double k = kWavenumber;
    std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        (rotated ? SIE_BLOCK_ZMN_NXRWG_K_RWG : SIE_BLOCK_ZMN_RWG_K_RWG)(
            &s.records.mesh(), &s.tables.rule(), &s.near_distance, &region, &k, s.records.rwg().data(), &n,
            s.all.data(), &n, s.all.data(), z.data(), &ld, &threads);
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(magnetic_fill, K, false)
    ->Name("mfie/K_level3_block_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(magnetic_fill, NXRWG_K, true)
    ->Name("mfie/NXRWG_K_level3_block_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Far pairs alone (a negative near distance makes every pair of different
// triangles far; the few same-triangle pairs stay near), 3-point rules, on
// one core: L and K.
void far_block(benchmark::State& state, bool k_operator) {
    const Sphere& s = sphere(3);
    const int32_t n = s.n();
    std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        block_panel(s, -1.0, 0, n, 1, z.data(), k_operator);
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(far_block, L, false)
    ->Name("far/L_level3_3pt_block_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(far_block, K, true)
    ->Name("far/K_level3_3pt_block_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Floors of the far pairs: the kernel floor, measured, scaled by the
// operation count of the entry arithmetic that follows the kernel.
//
// The kernel floor: only the unique kernel evaluations, each point pair of
// each triangle pair once (the library's own SIMD sweep over all test
// points for every source point, its sums S0, S1 stored), with no moments,
// no entries. Counting a multiply-add, a division or a square root as one
// operation and cos and sin as about 20 each (libmvec), a point pair costs
//   L: 3 (differences) + 3 (R^2) + 1 (sqrt) + 2 (coincidence select)
//      + 2 (4 pi R, w / .) + 1 (kR) + 40 (cos, sin) + 2 (scale)
//      + 8 (S0, S1) = 62;   K: 66 ((1 + jkR) and R^3: 4 more).
// At 3-point rules a level-3 entry takes 9 T^2 / N^2 = 4.0 point pairs
// (T = 1280 triangles, N = 1920 unknowns). The kernel floor measured
// 2.5 to 3 ns per point pair on the development machine (AMD EPYC, family
// 26, 2.6 GHz reported): some 7 cycles, about 9 operations per cycle
// against the 16 of the core's two 512-bit multiply-add pipes (8 lanes
// each); the cos and sin polynomials are chains of dependent operations,
// so this measured rate is taken as the kernel's peak.
//
// The entry arithmetic (kernels.h: far moments and values), per triangle
// pair with 3 x 3 points and 3 x 3 pairs of halves:
//   L: moments 3 x (8 weights + 2 x 10) = 84, U0, U1 and the values
//      3 x (14 + 2 + 3 x 16) = 192, the rows 3 x 3 x 2 = 18: 294;
//   K: moments 3 x 72 = 216, values 3 x (26 + 1 + 3 x 11) = 180, rows 18:
//      414; rotated K: moments 3 x 71 = 213, values and rows as K: 411;
// against 9 x 62 = 558 (L) and 9 x 66 = 594 (K) for the kernel. At the
// kernel's rate, floor = kernel floor x (1 + entry / kernel operations):
// 1.53 (L), 1.70 (K), 1.69 (rotated K) times the kernel floor. An entry
// cannot cost less in the library's arithmetic; block / floor measures the
// records, the placement, the classification of the pairs, the matrix (every
// entry written: 16 bytes, not counted) and how far the entry loops fall
// short of the kernel's rate (far/*_entryfloor times those loops alone,
// in cache).
struct FarFloorScene {
    explicit FarFloorScene(bool rotated) {
        const Sphere& s = sphere(3);
        const QUAD_RULE& rule = s.tables.rule();
        sie::group_all_functions(s.records.mesh(), s.records.rwg().data(), s.all.data(), s.n(), groups);
        const auto count = static_cast<int32_t>(groups.groups.size());
        test.place(rule, rule.count_far_test, groups.groups.data(), count);
        test_by_point.place_by_point(rule, rule.count_far_test, groups.groups.data(), count);
        source.place(rule, rule.count_far_source, groups.groups.data(), count);
        table.build(groups, s.n(), 1, rotated);
        far.assign(groups.groups.size(), 1.0);
    }
    sie::FunctionGroups groups;
    sie::PointSet test, test_by_point, source;
    sie::TestHalfTable table;
    std::vector<double> far;
};

void far_floor(benchmark::State& state, bool k_operator) {
    const Sphere& s = sphere(3);
    const FarFloorScene f(false);
    sie::PointSums sums;
    sums.reset(f.test.size());
    const sie::PairKernel kernel = k_operator ? sie::PairKernel::Gradient : sie::PairKernel::Green;
    for (auto _ : state) {
        for (int64_t p = 0; p < f.source.size(); ++p) {
            const sie::SourcePoint sp{{f.source.x[p], f.source.y[p], f.source.z[p]},
                                      {f.source.local_x[p], f.source.local_y[p], f.source.local_z[p]},
                                      f.source.weight[p]};
            sie::add_source_point(kernel, kWavenumber, f.test, 0, f.test.size(), sp, sums);
        }
        benchmark::DoNotOptimize(sums.s0_re.data());
    }
    state.counters["entries"] = static_cast<double>(s.n()) * s.n();
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(far_floor, L, false)
    ->Name("far/L_level3_3pt_floor_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(far_floor, K, true)
    ->Name("far/K_level3_3pt_floor_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The entry floor: per basis triangle, the moments of every testing
// triangle from sums at the test points (one set of sums, from one source
// triangle, serves every basis triangle: the arithmetic does not depend on
// the values), then the entries of its three halves at every half of the
// testing side, into buffers that stay in cache.
void far_entry_floor(benchmark::State& state, sie::FarOperator op) {
    const Sphere& s = sphere(3);
    const FarFloorScene f(op == sie::FarOperator::RotatedK);
    const sie::PairKernel kernel = op == sie::FarOperator::L ? sie::PairKernel::Green : sie::PairKernel::Gradient;
    sie::PointSums sums;
    sums.reset(f.test_by_point.size());
    for (int32_t p = 0; p < f.source.count; ++p)
        sie::add_source_point(kernel, kWavenumber, f.test_by_point, 0, f.test_by_point.size(),
                              {{f.source.x[p], f.source.y[p], f.source.z[p]},
                               {f.source.local_x[p], f.source.local_y[p], f.source.local_z[p]},
                               f.source.weight[p]},
                              sums);
    const auto groups = static_cast<std::size_t>(f.table.groups);
    std::vector<double> moments(sie::kFarMoments * groups);
    const std::size_t run = static_cast<std::size_t>(f.table.places()) + 1;
    std::vector<double> values(2 * sie::kBasisBatch * run);
    double* value_re[sie::kBasisBatch];
    double* value_im[sie::kBasisBatch];
    for (int j = 0; j < sie::kBasisBatch; ++j) {
        value_re[j] = values.data() + (2 * j) * run;
        value_im[j] = values.data() + (2 * j + 1) * run;
    }
    for (auto _ : state) {
        for (const sie::TriangleGroup& bg : f.groups.groups) {
            sie::far_moments(op, f.test_by_point, sums, f.table, bg.centre, moments.data());
            sie::BasisHalfTerms basis[sie::kBasisBatch] = {};
            for (int j = 0; j < std::min(bg.count, sie::kBasisBatch); ++j) {
                const sie::GroupedHalf& h = f.groups.halves[bg.first + j];
                basis[j] = {h.f.half, h.f.coefficient, {h.offset[0], h.offset[1], h.offset[2]}};
            }
            sie::far_values(op, f.table, moments.data(), f.far.data(), basis, 1.0, 1.0 / (kWavenumber * kWavenumber),
                            value_re, value_im);
            benchmark::DoNotOptimize(values.data());
        }
    }
    state.counters["entries"] = static_cast<double>(s.n()) * s.n();
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(far_entry_floor, L, sie::FarOperator::L)
    ->Name("far/L_level3_3pt_entryfloor_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(far_entry_floor, K, sie::FarOperator::K)
    ->Name("far/K_level3_3pt_entryfloor_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(far_entry_floor, NXRWG_K, sie::FarOperator::RotatedK)
    ->Name("far/NXRWG_K_level3_3pt_entryfloor_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same unique kernel evaluations with the scalar cos and sin, one point
// pair at a time: what the vector math buys.
void far_scalar_floor(benchmark::State& state) {
    const Sphere& s = sphere(3);
    const QUAD_RULE& rule = s.tables.rule();
    sie::FunctionGroups groups;
    sie::group_all_functions(s.records.mesh(), s.records.rwg().data(), s.all.data(), s.n(), groups);
    sie::PointSet test, source;
    test.place(rule, rule.count_far_test, groups.groups.data(), static_cast<int32_t>(groups.groups.size()));
    source.place(rule, rule.count_far_source, groups.groups.data(), static_cast<int32_t>(groups.groups.size()));
    std::vector<double> sum_re(static_cast<std::size_t>(test.size())), sum_im(sum_re.size());
    const double four_pi = 12.56637061435916;
    for (auto _ : state) {
        for (int64_t p = 0; p < source.size(); ++p) {
            for (int64_t t = 0; t < test.size(); ++t) {
                const double dx = test.x[t] - source.x[p], dy = test.y[t] - source.y[p], dz = test.z[t] - source.z[p];
                const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
                const double scale = source.weight[p] / (dist * four_pi);
                sum_re[t] += std::cos(kWavenumber * dist) * scale;
                sum_im[t] -= std::sin(kWavenumber * dist) * scale;
            }
        }
        benchmark::DoNotOptimize(sum_re.data());
        benchmark::DoNotOptimize(sum_im.data());
    }
    state.counters["entries"] = static_cast<double>(s.n()) * s.n();
    state.counters["threads"] = 1;
}
BENCHMARK(far_scalar_floor)->Name("far/L_level3_3pt_scalarfloor_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

// Near pairs alone: level 2 with a near distance that takes in every pair,
// 7 x 7 near rules, one core.
constexpr double kEverythingNear = 10.0;

void near_block(benchmark::State& state, bool k_operator) {
    const Sphere& s = sphere(2);
    const int32_t n = s.n();
    std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        block_panel(s, kEverythingNear, 0, n, 1, z.data(), k_operator);
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(near_block, L, false)
    ->Name("near/L_level2_block_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(near_block, K, true)->Name("near/K_level2_block_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same for the K operator tested with n x f_m (every pair near but the
// coplanar ones, whose triple product vanishes; the sphere has none).
void near_rotated_block(benchmark::State& state) {
    const Sphere& s = sphere(2);
    const int32_t n = s.n(), region = 1, threads = 1;
    const int64_t ld = n;
    const double k = kWavenumber, near_distance = kEverythingNear;
    std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        SIE_BLOCK_ZMN_NXRWG_K_RWG(&s.records.mesh(), &s.tables.rule(), &near_distance, &region, &k,
                                  s.records.rwg().data(), &n, s.all.data(), &n, s.all.data(), z.data(), &ld, &threads);
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;
    state.counters["threads"] = 1;
}
BENCHMARK(near_rotated_block)->Name("near/NXRWG_K_level2_block_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of the near pairs: per triangle pair, the unique work of the near
// treatment: the smooth-remainder kernel at each of the N_b x N_d point
// pairs (the SIMD sweep) and the closed-form potentials at the N_b test
// points (L), and for K also at the 3 N_e edge points, both in the
// library's SIMD form (kernels.h); the K operator tested with n x f_m takes
// the K's remainder and the potentials at the test points alone (its
// closed form needs no edge points). Not counted: the moments and entries
// of each pair of halves (lighter than the kernels here: a lower bound).
enum class NearFloor { L, K, RotatedK };

void near_floor(benchmark::State& state, NearFloor kind) {
    const bool k_operator = kind != NearFloor::L;
    const Sphere& s = sphere(2);
    const QUAD_RULE& rule = s.tables.rule();
    sie::FunctionGroups groups;
    sie::group_all_functions(s.records.mesh(), s.records.rwg().data(), s.all.data(), s.n(), groups);
    const auto count = static_cast<int32_t>(groups.groups.size());
    sie::PointSet test, source;
    test.place(rule, rule.count_near_test, groups.groups.data(), count);
    source.place(rule, rule.count_near_source, groups.groups.data(), count);
    sie::PointSums sums;
    sums.reset(test.size());
    const int32_t ne = rule.count_segment;
    std::vector<double> g_re(static_cast<std::size_t>(test.count)), g_im(g_re.size());
    for (auto _ : state) {
        double sink = 0.0;
        for (int32_t b = 0; b < count; ++b) {
            const TRIANGLE& tn = *groups.groups[b].tri;
            for (int32_t p = 0; p < source.count; ++p) {
                const int64_t i = static_cast<int64_t>(b) * source.count + p;
                const sie::SourcePoint sp{{source.x[i], source.y[i], source.z[i]},
                                          {source.local_x[i], source.local_y[i], source.local_z[i]},
                                          source.weight[i]};
                if (k_operator) {
                    for (int32_t a = 0; a < count; ++a) {
                        sie::gradient_remainder_values(kWavenumber, test, int64_t{a} * test.count,
                                                       int64_t{a + 1} * test.count, sp.r, g_re.data(), g_im.data());
                        sink += g_re[0];
                    }
                } else {
                    sie::add_source_point(sie::PairKernel::GreenSmooth, kWavenumber, test, 0, test.size(), sp, sums);
                }
            }
            // The potentials in the library's SIMD form, a run of points per
            // call (the near pair's test points; for K the edge points).
            sie::PotentialArrays pot;
            constexpr int64_t kRun = sie::PotentialArrays::kPoints;
            for (int64_t t = 0; t < test.size(); t += test.count) {
                const int run = static_cast<int>(std::min<int64_t>(test.count, kRun));
                sie::triangle_potentials(tn, run, test.x.data() + t, test.y.data() + t, test.z.data() + t, pot);
                sink += pot.i_one[0];
            }
            if (kind == NearFloor::K) {
                double ex[kRun], ey[kRun], ez[kRun];
                const int run = static_cast<int>(std::min<int64_t>(3 * ne, kRun));
                for (int e = 0; e < run; ++e) {
                    ex[e] = tn.vertices[e % 3][0];
                    ey[e] = tn.vertices[e % 3][1];
                    ez[e] = tn.vertices[e % 3][2];
                }
                for (int32_t a = 0; a < count; ++a) {
                    sie::triangle_potentials(*groups.groups[a].tri, run, ex, ey, ez, pot);
                    sink += pot.i_one[0];
                }
            }
        }
        benchmark::DoNotOptimize(sink);
        benchmark::DoNotOptimize(sums.s0_re.data());
    }
    state.counters["entries"] = static_cast<double>(s.n()) * s.n();
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(near_floor, L, NearFloor::L)
    ->Name("near/L_level2_floor_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(near_floor, K, NearFloor::K)->Name("near/K_level2_floor_1core")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(near_floor, NXRWG_K, NearFloor::RotatedK)
    ->Name("near/NXRWG_K_level2_floor_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The machine's ceiling for parallel work: one single-threaded level-2
// block fill alone, and one such fill on every core at once (each on its
// own matrix). Memory bandwidth, shared caches, clock boost and other
// users of the machine bound any parallel fill by alone / together.
void ceiling(benchmark::State& state, bool together) {
    const Sphere& s = sphere(2);
    const int32_t n = s.n();
    const int copies = together ? cores() : 1;
    std::vector<std::vector<SIE_COMPLEX>> z(static_cast<std::size_t>(copies),
                                            std::vector<SIE_COMPLEX>(static_cast<std::size_t>(n) * n));
    for (auto _ : state) {
        std::vector<std::thread> pool;
        for (int c = 0; c < copies; ++c)
            pool.emplace_back([&, c] { block_panel(s, s.near_distance, 0, n, 1, z[c].data()); });
        for (auto& t : pool) t.join();
        benchmark::DoNotOptimize(z[0].data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;  // per copy
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(ceiling, alone, false)
    ->Name("ceiling/L_level2_block_alone")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ceiling, together, true)
    ->Name("ceiling/L_level2_block_together")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// RWG-port blocks: every RWG function of a plate of 16 x 8 cells 0.3 above
// a 2 x 1 rectangular port of 40 triangles (and those of the port itself)
// against its TE10 function, 7 x 7 far rules, one core; entry by entry and
// by the block routine.
struct PortBlockScene {
    PortBlockScene() {
        sie::host::PlainMesh mesh = sie::host::plate_grid(2.0, 1.0, 16, 8);
        for (auto& p : mesh.nodes) p = {p[0] - 0.5, p[1] - 0.25, 0.3};
        const auto frame = sie::host::make_port_frame({-0.5, -0.25, 0.0}, {0, 0, 1}, {1, 0, 0});
        const auto range = sie::host::mesh_rectangular_aperture(mesh, frame, 2.0, 1.0, 5, 4);
        records = std::make_unique<sie::host::MeshRecords>(mesh);
        ports = std::make_unique<sie::host::PortRecords>(
            std::vector<sie::host::PortDescription>{sie::host::rectangular_port(
                frame, 2.0, 1.0, range, {sie::host::rectangular_mode(MODE_KIND_TE, 1, 0, 2.0, 1.0)})},
            records->base());
        tables.set_counts({7, 7, 7, 7, 6});
        wav = ports->wav_record(0, 0);
        rows.resize(static_cast<std::size_t>(records->unknowns()));
        std::iota(rows.begin(), rows.end(), 1);
    }
    std::unique_ptr<sie::host::MeshRecords> records;
    std::unique_ptr<sie::host::PortRecords> ports;
    sie::host::QuadratureTables tables;
    WAV_RECORD wav{};
    std::vector<int32_t> rows;
};

PortBlockScene& port_block_scene() {
    static PortBlockScene s;
    return s;
}

void port_fill(benchmark::State& state, bool k_operator, bool block) {
    auto& s = port_block_scene();
    const int32_t region = 1, threads = 1, one = 1, count = static_cast<int32_t>(s.rows.size());
    const double k = kWavenumber;
    const int64_t ld = count;
    std::vector<SIE_COMPLEX> z(s.rows.size());
    for (auto _ : state) {
        if (block) {
            (k_operator ? SIE_BLOCK_ZMN_RWG_K_WAV : SIE_BLOCK_ZMN_RWG_L_WAV)(
                &s.records->mesh(), &s.tables.rule(), &s.ports->set(), &region, &k, s.records->rwg().data(), &count,
                s.rows.data(), &s.wav, &one, &one, z.data(), &ld, &threads);
        } else {
            for (int32_t i = 0; i < count; ++i)
                (k_operator ? COMPUTE_ZMN_RWG_K_WAV : COMPUTE_ZMN_RWG_L_WAV)(&s.records->mesh(), &s.tables.rule(),
                                                                             &s.ports->set(), &region, &k,
                                                                             &s.records->rwg()[i], &s.wav, &z[i]);
        }
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["entries"] = count;
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(port_fill, L_entry, false, false)
    ->Name("port/L_entry_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(port_fill, L_block, false, true)
    ->Name("port/L_block_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(port_fill, K_entry, true, false)
    ->Name("port/K_entry_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(port_fill, K_block, true, true)
    ->Name("port/K_block_1core")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
