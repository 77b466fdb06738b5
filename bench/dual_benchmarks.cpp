// Benchmarks of the MFIE rows tested with the Buffa-Christiansen dual
// functions (SIE_BLOCK_ZMN_CRWG_K_RWG through solver/scatter/dual_testing)
// and of the rotated K block, each against the floor of its far pairs: the
// unique gradient-kernel evaluations (the library's SIMD sweep), each
// point pair once, with no moments and no entries.
//
// Every benchmark here reports the entries of one iteration in the counter
// "entries"; bench_main.cpp prints the table and the ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "assembly/function_groups.h"
#include "assembly/kernels.h"
#include "assembly/point_sets.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels_block.h"
#include "solver/scatter/dual_testing.h"

namespace {

// sie-scatter's default rules and near distance (as block_benchmarks.cpp).
const sie::host::RuleCounts kDefaultCounts{3, 7, 3, 7, 6};
constexpr double kNearFactor = 2.0;
constexpr double kWavenumber = 2.0;

struct DualSphere {
    explicit DualSphere(int level) : records(sie::host::icosphere(1.0, level)) {
        tables.set_counts(kDefaultCounts);
        records.set_quad_points(tables.rule());
        double sum = 0.0;
        for (const auto& e : records.edges()) {
            const auto& a = records.plain().nodes[e.nodes[0]];
            const auto& b = records.plain().nodes[e.nodes[1]];
            sum += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
        }
        near_distance = kNearFactor * sum / static_cast<double>(records.edges().size());
        // As a case holds them: with the refined K setup at its near distance.
        dual = std::make_unique<sie::solver::DualTesting>(records, tables.rule(), near_distance);
        all.resize(static_cast<std::size_t>(records.unknowns()));
        std::iota(all.begin(), all.end(), 0);
    }
    int n() const { return records.unknowns(); }
    sie::host::MeshRecords records;
    sie::host::QuadratureTables tables;
    double near_distance = 0.0;
    std::unique_ptr<sie::solver::DualTesting> dual;
    std::vector<int> all;
};

DualSphere& dual_sphere(int level) {
    static std::map<int, std::unique_ptr<DualSphere>> spheres;
    auto& s = spheres[level];
    if (!s) s = std::make_unique<DualSphere>(level);
    return *s;
}

// The K part of the MFIE rows tested with the dual functions, the whole
// level-3 matrix on one core (as the CFIE fill takes it).
void dual_block(benchmark::State& state) {
    const DualSphere& s = dual_sphere(3);
    const int n = s.n();
    std::vector<sie::solver::cplx> z(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        s.dual->add_mfie_block(s.tables.rule(), s.near_distance, kWavenumber, s.all, s.all, 1.0, z.data(), n, 1,
                               false);
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;
    state.counters["threads"] = 1;
}
BENCHMARK(dual_block)->Name("mfie/CRWG_K_level3_block_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

// The per-mesh setup of the refined K blocks (built once per case; the
// block routine without it builds it on every call): level 3, one core.
// It takes the static parts of every K near pair on the refinement, which
// the block fills then only read, so that its time is about what one fill
// would spend on them.
void dual_setup(benchmark::State& state) {
    const DualSphere& s = dual_sphere(3);
    const sie::host::MeshRecords& ov = s.dual->overlay();
    std::vector<int32_t> start{1}, functions;
    std::vector<double> coefficients;
    for (const auto& b : s.dual->dual_functions()) {
        for (const auto& [r, c] : b) {
            functions.push_back(r + 1);
            coefficients.push_back(c);
        }
        start.push_back(static_cast<int32_t>(functions.size()) + 1);
    }
    const int32_t count = s.n();
    const double refined_near = 0.5 * s.near_distance;
    for (auto _ : state) {
        SIE_CRWG_K_RWG_SETUP* setup = nullptr;
        SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE(&ov.mesh(), &s.tables.rule(), &s.near_distance, &refined_near,
                                          ov.rwg().data(), s.dual->parent_numbers().data(), &count, start.data(),
                                          functions.data(), coefficients.data(), &setup);
        benchmark::DoNotOptimize(setup);
        SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY(&setup);
    }
    state.counters["entries"] = static_cast<double>(s.n()) * s.n();
    state.counters["threads"] = 1;
}
BENCHMARK(dual_setup)->Name("mfie/CRWG_K_level3_setup_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

// Floor of its far pairs: every far source point of the mesh's own
// triangles swept over the far test points of every refined triangle (the
// kernel floor, as far/K's). bench_main.cpp scales it by the entry
// arithmetic, as for the K rows: per pair of a refined testing triangle
// with a basis triangle (3 x 3 points, 3 x 3 pairs of halves) the K's 414
// operations of moments, values and rows (block_benchmarks.cpp) and the
// contraction into the dual functions, 6 multiply-adds per term c_ir of a
// dual function and basis half pair (3 halves, real and imaginary parts),
// 6 x terms / refined triangles per pair; against the kernel's 594. The
// counters give the terms and the refined triangles. The block's near
// pairs and refined far pairs count in the block, not in this floor (a
// lower bound).
void dual_far_floor(benchmark::State& state) {
    const DualSphere& s = dual_sphere(3);
    const QUAD_RULE& rule = s.tables.rule();
    const sie::host::MeshRecords& ov = s.dual->overlay();
    const int coarse = static_cast<int>(s.records.plain().triangles.size());
    const int total = static_cast<int>(ov.plain().triangles.size());
    auto groups_of = [&](int first, int last) {
        std::vector<sie::TriangleGroup> g;
        for (int t = first; t < last; ++t) {
            const int32_t number = ov.triangle_number(t);
            sie::TriangleGroup group{number, &sie::triangle(ov.mesh(), number), {}, 0, 0};
            sie::centroid(*group.tri, group.centre);
            g.push_back(group);
        }
        return g;
    };
    const auto refined = groups_of(coarse, total), own = groups_of(0, coarse);
    sie::PointSet test, source;
    test.place(rule, rule.count_far_test, refined.data(), static_cast<int32_t>(refined.size()));
    source.place(rule, rule.count_far_source, own.data(), static_cast<int32_t>(own.size()));
    sie::PointSums sums;
    sums.reset(test.size());
    for (auto _ : state) {
        for (int64_t p = 0; p < source.size(); ++p) {
            const sie::SourcePoint sp{{source.x[p], source.y[p], source.z[p]},
                                      {source.local_x[p], source.local_y[p], source.local_z[p]},
                                      source.weight[p]};
            sie::add_source_point(sie::PairKernel::Gradient, kWavenumber, test, 0, test.size(), sp, sums);
        }
        benchmark::DoNotOptimize(sums.s0_re.data());
    }
    double terms = 0.0;
    for (const auto& b : s.dual->dual_functions()) terms += static_cast<double>(b.size());
    state.counters["entries"] = static_cast<double>(s.n()) * s.n();
    state.counters["threads"] = 1;
    state.counters["terms"] = terms;
    state.counters["refined_triangles"] = static_cast<double>(refined.size());
}
BENCHMARK(dual_far_floor)->Name("mfie/CRWG_K_level3_farfloor_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

// The rotated K block (the MFIE tested with n x f_m) with every pair of
// different triangles far, level 3, one core: against far/K's floor (the
// same kernel evaluations).
void rotated_far_block(benchmark::State& state) {
    const DualSphere& s = dual_sphere(3);
    const int32_t n = s.n(), region = 1, threads = 1;
    const int64_t ld = n;
    const double k = kWavenumber, all_far = -1.0;
    std::vector<int32_t> positions(static_cast<std::size_t>(n));
    std::iota(positions.begin(), positions.end(), 1);
    std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(n) * n);
    for (auto _ : state) {
        SIE_BLOCK_ZMN_NXRWG_K_RWG(&s.records.mesh(), &s.tables.rule(), &all_far, &region, &k, s.records.rwg().data(),
                                  &n, positions.data(), &n, positions.data(), z.data(), &ld, &threads);
        benchmark::DoNotOptimize(z.data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;
    state.counters["threads"] = 1;
}
BENCHMARK(rotated_far_block)->Name("far/NXRWG_K_level3_3pt_block_1core")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
