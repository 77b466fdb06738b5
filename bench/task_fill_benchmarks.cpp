// The whole-matrix fill in tasks (solver/linalg/task_fill.h), each task
// writing its own columns in place as the dense backend fills, of the EFIE
// and the CFIE (alpha = 0.5, MFIE rows tested with the dual functions) on
// icosphere levels 3 and 4, on 1, 2, 4, 8 and 15 threads: bench_main.cpp
// prints the parallel efficiency T1 / (p Tp) of each, to be read against
// the machine's ceiling (ceiling/L_level2_block_*, bench/fill_scaling).
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <numeric>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels_block.h"
#include "solver/linalg/dense_matrix.h"
#include "solver/linalg/task_fill.h"
#include "solver/scatter/dual_testing.h"

namespace {

using sie::solver::cplx;

const sie::host::RuleCounts kDefaultCounts{3, 7, 3, 7, 6};
constexpr double kNearFactor = 2.0;
constexpr double kWavenumber = 2.0;
constexpr double kAlpha = 0.5;

struct Case {
    explicit Case(int level) : records(sie::host::icosphere(1.0, level)) {
        tables.set_counts(kDefaultCounts);
        records.set_quad_points(tables.rule());
        double sum = 0.0;
        for (const auto& e : records.edges()) {
            const auto& a = records.plain().nodes[e.nodes[0]];
            const auto& b = records.plain().nodes[e.nodes[1]];
            sum += std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
        }
        near_distance = kNearFactor * sum / static_cast<double>(records.edges().size());
        dual = std::make_shared<const sie::solver::DualTesting>(records, tables.rule(), near_distance);
    }
    // The EFIE (cfie false) or CFIE operator.
    sie::solver::BlockOperator op(bool cfie) const {
        sie::solver::BlockOperator o;
        o.size = records.unknowns();
        o.fill = [this, cfie](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld,
                              int threads) {
            std::vector<int32_t> r(rows.begin(), rows.end()), c(cols.begin(), cols.end());
            for (auto& v : r) ++v;
            for (auto& v : c) ++v;
            const int32_t rc = static_cast<int32_t>(r.size()), cc = static_cast<int32_t>(c.size()), t = threads;
            const int32_t region = 1;
            const int64_t l = ld;
            SIE_BLOCK_ZMN_RWG_L_RWG(&records.mesh(), &tables.rule(), &near_distance, &region, &kWavenumber,
                                    records.rwg().data(), &rc, r.data(), &cc, c.data(),
                                    reinterpret_cast<SIE_COMPLEX*>(a), &l, &t);
            if (!cfie) return;
            for (std::size_t j = 0; j < cols.size(); ++j)
                for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] *= kAlpha;
            dual->add_mfie_block(tables.rule(), near_distance, kWavenumber, rows, cols, -(1.0 - kAlpha), a, ld,
                                 threads, false);
        };
        return o;
    }
    sie::host::MeshRecords records;
    sie::host::QuadratureTables tables;
    double near_distance = 0.0;
    std::shared_ptr<const sie::solver::DualTesting> dual;
};

Case& case_of(int level) {
    static std::map<int, std::unique_ptr<Case>> cases;
    auto& c = cases[level];
    if (!c) c = std::make_unique<Case>(level);
    return *c;
}

void task_fill(benchmark::State& state) {
    const int level = static_cast<int>(state.range(0));
    const bool cfie = state.range(1) != 0;
    const int threads = static_cast<int>(state.range(2));
    const Case& c = case_of(level);
    const auto op = c.op(cfie);
    const int n = op.size;
    // The CFIE's MFIE rows set up the refined testing side once per call,
    // so they take fewer, wider tasks.
    const sie::solver::TaskShape shape{cfie ? 2 : 8, 32};
    for (auto _ : state) {
        sie::solver::Progress quiet("fill", n, false);
        sie::solver::DenseMatrix a(n);
        sie::solver::fill_columns_in_tasks(op, a.data(), n, threads, quiet, shape);
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["entries"] = static_cast<double>(n) * n;
    state.counters["threads"] = threads;
}

void task_arguments(benchmark::internal::Benchmark* b) {
    for (int level : {3, 4})
        for (int cfie : {0, 1})
            for (int threads : {1, 2, 4, 8, 15}) b->Args({level, cfie, threads});
}
BENCHMARK(task_fill)->Name("tasks/fill")->Apply(task_arguments)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
