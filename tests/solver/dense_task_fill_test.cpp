// The dense backend's fill in tasks (clusters of unknowns in space, one
// call per task on one thread) against one whole-matrix call of the same
// operator on one thread, for every formulation and the port system: the
// same entries to rounding, so the same currents and S-parameters; and
// the column order it deals out is a permutation that keeps the PMCHWT's
// j_n and m_n together and its clusters compact.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "solver/linalg/dense_lu.h"
#include "solver/linalg/dense_solver.h"
#include "solver/linalg/task_fill.h"
#include "solver/mesh/surface.h"
#include "solver/ports/port_case.h"
#include "solver/scatter/scattering_operator.h"

namespace {

using namespace sie::solver;

// The largest |a - b| over the largest |b|.
double relative_difference(const std::vector<cplx>& a, const std::vector<cplx>& b) {
    double largest = 0.0, worst = 0.0;
    for (std::size_t e = 0; e < b.size(); ++e) {
        largest = std::max(largest, std::abs(b[e]));
        worst = std::max(worst, std::abs(a[e] - b[e]));
    }
    return worst / largest;
}

std::vector<cplx> one_call(const BlockOperator& op) {
    const std::vector<int> all = all_positions(op.size);
    std::vector<cplx> a(static_cast<std::size_t>(op.size) * op.size, cplx(3.0, -3.0));
    op.fill(all, all, a.data(), op.size, 1);
    return a;
}

struct FormulationCase {
    const char* name;
    Formulation formulation;
    Assembly assembly;
    int level;
    int threads;
};

class TaskFillOfTheOperator : public ::testing::TestWithParam<FormulationCase> {};

// Entries to 1e-12 of the largest against one whole-matrix call and
// against the row panels of the progress-reporting fill; the currents of
// two plane waves to 1e-10 relative.
TEST_P(TaskFillOfTheOperator, EqualsOneWholeMatrixCall) {
    const FormulationCase& c = GetParam();
    const sie::host::MeshRecords rec(sie::host::icosphere(1.0, c.level));
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    Media media;
    media.k1 = 2.0;
    media.eps_r = 3.0;
    const OperatorSettings settings{2.0 * mean_edge_length(rec.plain()), 1, c.assembly};
    const Equations eq{c.formulation, 0.5};
    const BlockOperator op = scattering_operator(rec, tables.rule(), eq, media, settings);
    const int n = op.size;
    ASSERT_EQ(op.positions.size(), static_cast<std::size_t>(n));

    Progress quiet("fill", rec.unknowns(), false);
    std::vector<cplx> tasks = fill_whole_matrix(op, c.threads, quiet);
    const std::vector<cplx> whole = one_call(op);
    EXPECT_LT(relative_difference(tasks, whole), 1e-12);
    std::vector<cplx> panels(whole.size());
    const std::vector<int> all = all_positions(n);
    op.fill_reporting(all, all, panels.data(), n, 2, [](long, long) {});
    EXPECT_LT(relative_difference(tasks, panels), 1e-12);

    const std::vector<cplx> b = right_hand_sides(rec, tables.rule(), eq, media, {PlaneWave{}, PlaneWave{{1.0, 0.0, 0.0}, {0.0, 0.0, 1.0}}});
    ASSERT_EQ(b.size(), static_cast<std::size_t>(n) * 2);
    std::vector<cplx> x_tasks = b, x_whole = b;
    LuFactors(n, std::move(tasks), DenseFactorisation::lu, false).solve(x_tasks, 2);
    LuFactors(n, whole, DenseFactorisation::lu, false).solve(x_whole, 2);
    EXPECT_LT(relative_difference(x_tasks, x_whole), 1e-10);
}

INSTANTIATE_TEST_SUITE_P(
    Formulations, TaskFillOfTheOperator,
    ::testing::Values(FormulationCase{"efie", Formulation::efie, Assembly::block, 2, 4},
                      FormulationCase{"efie_entry", Formulation::efie, Assembly::entry, 1, 3},
                      FormulationCase{"mfie", Formulation::mfie, Assembly::block, 2, 4},
                      FormulationCase{"cfie", Formulation::cfie, Assembly::block, 2, 4},
                      FormulationCase{"cfie_one_thread", Formulation::cfie, Assembly::block, 1, 1},
                      FormulationCase{"cfie_entry", Formulation::cfie, Assembly::entry, 1, 3},
                      FormulationCase{"pmchwt", Formulation::pmchwt, Assembly::block, 2, 4},
                      FormulationCase{"pmchwt_entry", Formulation::pmchwt, Assembly::entry, 1, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A factorisation of one whole-matrix call, balanced as the dense backend
// balances, for the S-parameters of the port system against those of the
// dense backend's fill in tasks.
class WholeCallSolver final : public LinearSolver {
    class Factors final : public FactoredSystem {
      public:
        Factors(int n, std::vector<cplx> a, double scale) : n_(n), a_(std::move(a)), scale_(scale) {}
        void solve(std::vector<cplx>& b, int nrhs) const override {
            LuFactors(n_, a_, DenseFactorisation::lu, false).solve(b, nrhs);
        }
        double balance_scale() const override { return scale_; }

      private:
        int n_;
        std::vector<cplx> a_;
        double scale_;
    };

  public:
    std::string name() const override { return "whole call"; }
    void check_memory(int, int) override {}
    std::unique_ptr<FactoredSystem> factorise(const BlockOperator& op, int, Progress&, FactorTimes&, bool) override {
        std::vector<cplx> a = one_call(op);
        const double scale = balance_matrix(op, a);
        return std::make_unique<Factors>(op.size, std::move(a), scale);
    }
    int blas_threads(int, int) const override { return 1; }
};

TEST(TaskFillOfThePortSystem, EqualsOneWholeMatrixCall) {
    PortCaseOptions o;
    o.cell = 22.86e-3 / 3.0;
    o.f_start = o.f_stop = 10e9;
    o.f_count = 1;
    const sie::host::GuideMesh device = build_device(o);
    const PortSystem system(device, choose_modes(device, o), o.setup, o.counts, o.port_counts,
                            2.0 * mean_edge_length(device.mesh));
    const double k = 2.0 * M_PI * 10e9 / kSpeedOfLight;
    const BlockOperator op = system.block_operator(k);
    Progress quiet("fill", 0, false);
    std::vector<cplx> tasks = fill_whole_matrix(op, 4, quiet);
    std::vector<cplx> whole = one_call(op);
    EXPECT_LT(relative_difference(tasks, whole), 1e-12);
    // The balancing is the same whichever fill it follows.
    EXPECT_EQ(balance_matrix(op, tasks), balance_matrix(op, whole));

    const PortSolution dense = system.solve(k, 4, quiet);
    WholeCallSolver reference;
    const PortSolution single = system.solve(reference, k, 1, quiet);
    ASSERT_EQ(dense.s.size(), single.s.size());
    ASSERT_FALSE(single.s.empty());
    EXPECT_LT(relative_difference(dense.s, single.s), 1e-10);
}

// The order is a permutation; the PMCHWT's two unknowns of a function sit
// side by side in it; a run of 16 of the level-3 sphere's EFIE columns
// spans fewer triangles than a run of 16 consecutive functions.
TEST(TaskColumnOrder, KeepsEachFunctionsUnknownsTogetherAndClustersCompact) {
    const sie::host::MeshRecords rec(sie::host::icosphere(1.0, 3));
    sie::host::QuadratureTables tables;
    const int n = rec.unknowns();
    const BlockOperator p = scattering_operator(rec, tables.rule(), {Formulation::pmchwt, 0.5}, Media{}, {0.3, 1});
    const std::vector<int> order = task_column_order(p);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(2 * n));
    EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), order.size());
    for (std::size_t i = 0; i < order.size(); i += 2) EXPECT_EQ(order[i] % n, order[i + 1] % n) << i;

    BlockOperator e = scattering_operator(rec, tables.rule(), {Formulation::efie, 0.5}, Media{}, {0.3, 1});
    auto triangles_swept = [&](const std::vector<int>& columns) {
        long swept = 0;
        for (std::size_t first = 0; first < columns.size(); first += 16) {
            std::set<int> t;
            for (std::size_t j = first; j < std::min(columns.size(), first + 16); ++j) {
                t.insert(rec.rwg()[columns[j]].tri_plus);
                t.insert(rec.rwg()[columns[j]].tri_minus);
            }
            swept += static_cast<long>(t.size());
        }
        return swept;
    };
    const long clustered = triangles_swept(task_column_order(e));
    const long consecutive = triangles_swept(all_positions(n));
    std::printf("triangles swept in runs of 16 columns: clustered %ld, consecutive %ld, mesh %zu\n", clustered,
                consecutive, rec.plain().triangles.size());
    EXPECT_LT(clustered, consecutive);
    e.positions.clear();
    EXPECT_EQ(task_column_order(e), all_positions(n));
}

}  // namespace
