// Benchmarks of the block fill: the EFIE (L) matrix of an icosphere filled
// entry by entry and by the block routine, on one core and on all cores;
// far-pair throughput at 3-point rules against the unique kernel
// evaluations alone; near pairs against their floor; parallel efficiency
// against the machine's ceiling; fill times of icosphere levels 2 to 5.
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
#include "host/quadrature.h"
#include "host/records.h"
#include "operators/potentials.h"
#include "siekernels/siekernels.h"
#include "siekernels/siekernels_block.h"

namespace {

// sie-scatter's default rules: far 3 x 3, near 7 x 7, 6 points per edge;
// near distance twice the mean edge.
const sie::host::RuleCounts kDefaultCounts{3, 7, 3, 7, 6};
constexpr double kNearFactor = 2.0;
constexpr double kWavenumber = 2.0;
constexpr int kAllCores = 0;
// Rows of the level-5 panels (the full matrix would need 15 GB).
constexpr int32_t kPanelRows = 512;

struct Sphere {
    explicit Sphere(int level) : records(sie::host::icosphere(1.0, level)), tables() {
        tables.set_counts(kDefaultCounts);
        double sum = 0.0;
        for (const auto& e : records.edges()) {
            const auto& a = records.plain().nodes[e.nodes[0]];
            const auto& b = records.plain().nodes[e.nodes[1]];
            sum += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
        }
        near_distance = kNearFactor * sum / static_cast<double>(records.edges().size());
        all.resize(static_cast<std::size_t>(records.unknowns()));
        std::iota(all.begin(), all.end(), 1);
    }
    int32_t n() const { return records.unknowns(); }
    sie::host::MeshRecords records;
    sie::host::QuadratureTables tables;
    double near_distance = 0.0;
    std::vector<int32_t> all;
};

Sphere& sphere(int level) {
    static std::map<int, std::unique_ptr<Sphere>> spheres;
    auto& s = spheres[level];
    if (!s) s = std::make_unique<Sphere>(level);
    return *s;
}

int cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Rows first, first + step, ... of the L matrix, entry by entry.
void entry_rows(const Sphere& s, double near_distance, int32_t first, int32_t step, int32_t row_limit,
                SIE_COMPLEX* z) {
    const int32_t region = 1, n = s.n();
    const double k = kWavenumber;
    for (int32_t i = first; i < row_limit; i += step)
        for (int32_t j = 0; j < n; ++j)
            COMPUTE_ZMN_RWG_L_RWG(&s.records.mesh(), &s.tables.rule(), &near_distance, &region, &k,
                                  &s.records.rwg()[i], &s.records.rwg()[j], &z[j]);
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
            pool.emplace_back([&, t] { entry_rows(s, s.near_distance, t * row_step, threads * row_step, n, rows[t].data()); });
        for (auto& t : pool) t.join();
        benchmark::DoNotOptimize(rows[0].data());
    }
    const double row_count = std::ceil(static_cast<double>(n) / row_step);
    state.counters["entries"] = row_count * n;
    state.counters["threads"] = threads;
}
BENCHMARK_CAPTURE(fill_entry, one_core, false)->Name("fill/L_level3_entry_1core")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fill_entry, all_cores, true)->Name("fill/L_level3_entry_allcores")->Unit(benchmark::kMillisecond)->UseRealTime();

// The block routine over rows [first, first + rows) and all columns.
void block_panel(const Sphere& s, double near_distance, int32_t first, int32_t rows, int32_t threads,
                 SIE_COMPLEX* z, bool k_operator = false) {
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
BENCHMARK_CAPTURE(fill_block, one_core, 3, 1)->Name("fill/L_level3_block_1core")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fill_block, all_cores, 3, kAllCores)->Name("fill/L_level3_block_allcores")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fill_block, l2, 2, kAllCores)->Name("levels/L_level2_block_allcores")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fill_block, l3, 3, kAllCores)->Name("levels/L_level3_block_allcores")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fill_block, l4, 4, kAllCores)->Name("levels/L_level4_block_allcores")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(fill_block, l5, 5, kAllCores)->Name("levels/L_level5_block_allcores")->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
BENCHMARK_CAPTURE(far_block, L, false)->Name("far/L_level3_3pt_block_1core")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(far_block, K, true)->Name("far/K_level3_3pt_block_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of the far pairs: only the unique kernel evaluations, each point
// pair of each triangle pair once (the library's own SIMD sweep over all
// test points for every source point), with no moments, no entries.
void far_floor(benchmark::State& state, bool k_operator) {
    const Sphere& s = sphere(3);
    const QUAD_RULE& rule = s.tables.rule();
    sie::FunctionGroups groups;
    sie::group_all_functions(s.records.mesh(), s.records.rwg().data(), s.all.data(), s.n(), groups);
    sie::PointSet test, source;
    test.place(rule, rule.count_far_test, groups.groups.data(), static_cast<int32_t>(groups.groups.size()));
    source.place(rule, rule.count_far_source, groups.groups.data(), static_cast<int32_t>(groups.groups.size()));
    sie::PointSums sums;
    sums.reset(test.size());
    const sie::PairKernel kernel = k_operator ? sie::PairKernel::Gradient : sie::PairKernel::Green;
    for (auto _ : state) {
        for (int64_t p = 0; p < source.size(); ++p) {
            const sie::SourcePoint sp{{source.x[p], source.y[p], source.z[p]},
                                      {source.local_x[p], source.local_y[p], source.local_z[p]},
                                      source.weight[p]};
            sie::add_source_point(kernel, kWavenumber, test, 0, test.size(), sp, sums);
        }
        benchmark::DoNotOptimize(sums.s0_re.data());
    }
    state.counters["entries"] = static_cast<double>(s.n()) * s.n();
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(far_floor, L, false)->Name("far/L_level3_3pt_floor_1core")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(far_floor, K, true)->Name("far/K_level3_3pt_floor_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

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
BENCHMARK_CAPTURE(near_block, L, false)->Name("near/L_level2_block_1core")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(near_block, K, true)->Name("near/K_level2_block_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of the near pairs: per triangle pair, the unique work of the near
// treatment: the smooth-remainder kernel at each of the N_b x N_d point
// pairs (the SIMD sweep) and the closed-form potentials at the N_b test
// points (L), and for K also at the 3 N_e edge points.
void near_floor(benchmark::State& state, bool k_operator) {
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
            for (int64_t t = 0; t < test.size(); ++t) {
                const double r[3] = {test.x[t], test.y[t], test.z[t]};
                sie::TrianglePotentials pot;
                sie::TRIANGLE_POTENTIALS(r, tn, pot);
                sink += pot.i_one;
            }
            if (k_operator) {
                for (int32_t a = 0; a < count; ++a)
                    for (int32_t e = 0; e < 3 * ne; ++e) {
                        const double* v = tn.vertices[e % 3];
                        sie::TrianglePotentials pot;
                        sie::TRIANGLE_POTENTIALS(v, *groups.groups[a].tri, pot);
                        sink += pot.i_one;
                    }
            }
        }
        benchmark::DoNotOptimize(sink);
        benchmark::DoNotOptimize(sums.s0_re.data());
    }
    state.counters["entries"] = static_cast<double>(s.n()) * s.n();
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(near_floor, L, false)->Name("near/L_level2_floor_1core")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(near_floor, K, true)->Name("near/K_level2_floor_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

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
        for (int c = 0; c < copies; ++c) pool.emplace_back([&, c] { block_panel(s, s.near_distance, 0, n, 1, z[c].data()); });
        for (auto& t : pool) t.join();
        benchmark::DoNotOptimize(z[0].data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;  // per copy
    state.counters["threads"] = 1;
}
BENCHMARK_CAPTURE(ceiling, alone, false)->Name("ceiling/L_level2_block_alone")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ceiling, together, true)->Name("ceiling/L_level2_block_together")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
