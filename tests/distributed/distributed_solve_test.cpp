// The distributed fill and solve against the same system solved on one
// process: currents, far field and a port device's scattering matrix for
// grids 1 x P, near square and P x 1,
// block sizes that do not divide the system (and one that leaves
// processes without a share); the layout against a count of block-cyclic
// ownership; agreement on failures.
#include <gtest/gtest.h>
#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <numeric>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "solver/linalg/distributed.h"
#include "solver/ports/distributed_ports.h"
#include "solver/scatter/distributed_scattering.h"
#include "solver/scatter/farfield.h"
#include "solver/scatter/scattering_operator.h"
#include "solver/ports/port_case.h"
#include "solver/mesh/surface.h"

namespace {

using namespace sie::solver;

int world_size() {
    int size = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    return size;
}

int world_rank() {
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    return rank;
}

// ||a - b|| / ||b|| over both currents.
double relative_difference(const Currents& a, const Currents& b) {
    double diff = 0.0, ref = 0.0;
    for (auto [x, y] : {std::pair{&a.j, &b.j}, std::pair{&a.m, &b.m}}) {
        EXPECT_EQ(x->size(), y->size());
        for (std::size_t i = 0; i < std::min(x->size(), y->size()); ++i) {
            diff += std::norm((*x)[i] - (*y)[i]);
            ref += std::norm((*y)[i]);
        }
    }
    return std::sqrt(diff / ref);
}

// A sphere of 120 RWG functions at ka = 1.5: the PEC body (EFIE, MFIE and
// CFIE, 120 unknowns) and a dielectric one with eps_r = 4 (PMCHWT, 240
// unknowns), each solved once on this process for reference.
class SphereSystems : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        records_ = new sie::host::MeshRecords(sie::host::icosphere(1.0, 1));
        tables_ = new sie::host::QuadratureTables;
        tables_->set_counts({3, 7, 3, 7, 6});
        media_.k1 = 1.5;
        media_.eps_r = 4.0;
        for (Formulation f : {Formulation::efie, Formulation::mfie, Formulation::cfie, Formulation::pmchwt}) {
            Progress quiet("fill", records_->unknowns(), false);
            SolveReport report;
            reference_[static_cast<int>(f)] = solve_scattering(*records_, tables_->rule(), Equations{f}, media_,
                                                               PlaneWave{}, settings_, quiet, report);
        }
    }
    static void TearDownTestSuite() {
        delete tables_;
        delete records_;
    }

    static Currents distributed(Formulation f, const ProcessGrid& grid, int block, SolveReport& report) {
        Progress quiet("fill", records_->unknowns(), false);
        return solve_distributed(MPI_COMM_WORLD, {grid, block, std::nullopt}, *records_, tables_->rule(), Equations{f},
                                 media_, PlaneWave{}, settings_, quiet, report);
    }

    static inline sie::host::MeshRecords* records_ = nullptr;
    static inline sie::host::QuadratureTables* tables_ = nullptr;
    static inline Media media_;
    static inline const OperatorSettings settings_{0.6, 1};
    static inline Currents reference_[4];
};

struct LayoutCase {
    const char* name;
    Formulation formulation;
    char grid;  // 'r': 1 x P, 's': near square, 'c': P x 1
    int block;
};

ProcessGrid grid_of(char kind) {
    const int p = world_size();
    return kind == 'r' ? ProcessGrid{1, p} : kind == 'c' ? ProcessGrid{p, 1} : near_square_grid(p);
}

class Layouts : public SphereSystems, public ::testing::WithParamInterface<LayoutCase> {};

// Every process ends with the whole currents, equal to the one-process
// solution to rounding, whatever the grid and block size.
TEST_P(Layouts, CurrentsEqualTheOneProcessSolve) {
    const LayoutCase& c = GetParam();
    SolveReport report;
    const Currents d = distributed(c.formulation, grid_of(c.grid), c.block, report);
    EXPECT_LT(relative_difference(d, reference_[static_cast<int>(c.formulation)]), 1e-10);
    const int n = records_->unknowns();
    EXPECT_EQ(report.unknowns, c.formulation == Formulation::pmchwt ? 2 * n : n);
    EXPECT_EQ(report.processes, world_size());
    EXPECT_EQ(report.grid, grid_of(c.grid).text());
    EXPECT_EQ(report.block, c.block);
    EXPECT_GT(report.peak_memory_per_process_bytes, 0.0);
}

INSTANTIATE_TEST_SUITE_P(
    GridsAndBlocks, Layouts,
    ::testing::Values(LayoutCase{"efie_1xP_block7", Formulation::efie, 'r', 7},
                      LayoutCase{"efie_square_block7", Formulation::efie, 's', 7},
                      LayoutCase{"efie_Px1_block7", Formulation::efie, 'c', 7},
                      LayoutCase{"efie_Px1_block64_idle_processes", Formulation::efie, 'c', 64},
                      LayoutCase{"mfie_square_block7", Formulation::mfie, 's', 7},
                      LayoutCase{"cfie_1xP_block9", Formulation::cfie, 'r', 9},
                      LayoutCase{"pmchwt_1xP_block9_split_pairs", Formulation::pmchwt, 'r', 9},
                      LayoutCase{"pmchwt_square_block14", Formulation::pmchwt, 's', 14},
                      LayoutCase{"pmchwt_Px1_block7_split_pairs", Formulation::pmchwt, 'c', 7}),
    [](const auto& info) { return std::string(info.param.name); });

// A coarse inductive iris, 784 unknowns (780 RWG functions, and per port
// the TE10 mode and the evanescent TE20), solved once on this process for
// reference.
class IrisSystem : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        options_.cell = 22.86e-3 / 4.0;
        options_.f_start = options_.f_stop = 10e9;
        options_.f_count = 1;
        options_.modes = 1;
        options_.evanescent = 1;
        const sie::host::GuideMesh device = build_device(options_);
        system_ = new PortSystem(device, choose_modes(device, options_), options_.setup, options_.counts,
                                 options_.port_counts, 2.0 * mean_edge_length(device.mesh));
        Progress quiet("fill", 0, false);
        reference_ = system_->solve(kK, 1, quiet);
    }
    static void TearDownTestSuite() { delete system_; }

    static constexpr double kK = 2.0 * M_PI * 10e9 / 299792458.0;
    static inline PortCaseOptions options_;
    static inline PortSystem* system_ = nullptr;
    static inline PortSolution reference_;
};

class PortLayouts : public IrisSystem, public ::testing::WithParamInterface<LayoutCase> {};

// Every process ends with the whole scattering matrix, evanescent modes
// included, equal to the one-process solve to rounding, whatever the grid
// and block size; the condition estimates agree in magnitude.
TEST_P(PortLayouts, ScatteringMatrixEqualsTheOneProcessSolve) {
    const LayoutCase& c = GetParam();
    const PortSolution d =
        solve_ports_distributed(MPI_COMM_WORLD, {grid_of(c.grid), c.block, std::nullopt}, *system_, kK, 1);
    ASSERT_EQ(d.modes, reference_.modes);
    ASSERT_EQ(d.modes, 4);
    for (int i = 0; i < d.modes; ++i)
        for (int j = 0; j < d.modes; ++j)
            EXPECT_LT(std::abs(d.at(j, i) - reference_.at(j, i)), 1e-10) << "S" << j + 1 << i + 1;
    EXPECT_GT(d.reciprocal_condition, 0.1 * reference_.reciprocal_condition);
    EXPECT_LT(d.reciprocal_condition, 10.0 * reference_.reciprocal_condition);
}

INSTANTIATE_TEST_SUITE_P(
    GridsAndBlocks, PortLayouts,
    ::testing::Values(LayoutCase{"iris_1xP_block7", Formulation::efie, 'r', 7},
                      LayoutCase{"iris_square_block50", Formulation::efie, 's', 50},
                      LayoutCase{"iris_Px1_block9", Formulation::efie, 'c', 9},
                      LayoutCase{"iris_Px1_block400_idle_processes", Formulation::efie, 'c', 400}),
    [](const auto& info) { return std::string(info.param.name); });

// The far field summed over each process's triangles equals the far field
// of all triangles at once.
TEST_F(SphereSystems, FarFieldFromPartialSumsEqualsTheWholeSum) {
    for (Formulation f : {Formulation::efie, Formulation::pmchwt}) {
        const Currents& c = reference_[static_cast<int>(f)];
        const Rcs whole = bistatic_rcs(*records_, c.j, c.m, media_.k1, media_.eta1, 7, 5.0, 1);
        const Rcs parts = distributed_bistatic_rcs(MPI_COMM_WORLD, *records_, c, media_.k1, media_.eta1, 7, 5.0, 1);
        ASSERT_EQ(parts.theta_deg, whole.theta_deg);
        for (std::size_t i = 0; i < whole.theta_deg.size(); ++i) {
            EXPECT_NEAR(parts.e_plane[i], whole.e_plane[i], 1e-12 * whole.e_plane[i]) << whole.theta_deg[i];
            EXPECT_NEAR(parts.h_plane[i], whole.h_plane[i], 1e-12 * whole.h_plane[i]) << whole.theta_deg[i];
        }
    }
}

// The condition estimate's norm (pzlange) and estimate (pzgecon) are timed
// apart from the factorisation (pzgetrf), as on one process; without the
// estimate both stay zero.
TEST_F(SphereSystems, ConditionEstimateIsTimedApartFromTheFactorisation) {
    const Equations eq{Formulation::efie};
    for (const bool estimate : {true, false}) {
        FactorTimes times;
        const auto f = factorise_distributed(MPI_COMM_WORLD, {near_square_grid(world_size()), 7, std::nullopt},
                                             scattering_operator(*records_, tables_->rule(), eq, media_, settings_),
                                             1, nullptr, estimate, times);
        EXPECT_GT(times.factor_seconds, 0.0);
        if (estimate) {
            EXPECT_GT(times.norm_seconds, 0.0);
            EXPECT_GT(times.condition_seconds, times.norm_seconds);
            EXPECT_GT(f->reciprocal_condition(), 0.0);
        } else {
            EXPECT_EQ(times.norm_seconds, 0.0);
            EXPECT_EQ(times.condition_seconds, 0.0);
        }
    }
}

// Local extents and global indices against a direct count of which
// process owns each global index, (g / block) mod P; the largest share,
// the one the memory plan is made for, belongs to process 0.
TEST(Layout, SharesMatchACountOfBlockCyclicOwnership) {
    for (int n : {1, 7, 120, 241}) {
        for (int block : {1, 7, 64, 300}) {
            for (int count : {1, 2, 3, 4}) {
                int largest = 0;
                for (int p = 0; p < count; ++p) {
                    std::vector<int> owned;
                    for (int g = 0; g < n; ++g)
                        if ((g / block) % count == p) owned.push_back(g);
                    const int extent = local_extent(n, block, p, count);
                    ASSERT_EQ(extent, static_cast<int>(owned.size())) << n << " " << block << " " << count << " " << p;
                    for (int l = 0; l < extent; ++l) ASSERT_EQ(global_index(l, block, p, count), owned[l]);
                    largest = std::max(largest, extent);
                }
                EXPECT_EQ(largest, local_extent(n, block, 0, count));
            }
        }
    }
    const MemoryPlan plan = memory_plan(1000, {2, 3}, 64);
    EXPECT_EQ(plan.local_rows, 512);
    EXPECT_EQ(plan.local_cols, 360);
    EXPECT_DOUBLE_EQ(plan.matrix_bytes, 16.0 * 512 * 360);
    EXPECT_GT(plan.total_bytes, plan.matrix_bytes);
    // Each fill thread beyond the first adds a block-wide panel of its rows.
    EXPECT_DOUBLE_EQ(memory_plan(1000, {2, 3}, 64, 4).total_bytes - plan.total_bytes, 3 * 16.0 * 64 * 512);
}

// The tasks of a process's fill cover its local columns once, each task
// within one block of the layout, the widest first; with enough columns
// there are at least eight tasks per thread.
TEST(Layout, FillTasksCoverTheLocalColumnsOnceWithinOneBlockEach) {
    struct Case { int local, block, workers; };
    for (Case c : {Case{0, 64, 4}, Case{1, 64, 4}, Case{60, 7, 3}, Case{129, 64, 1}, Case{960, 64, 3},
                   Case{3840, 64, 2}, Case{100, 300, 8}, Case{5000, 1000, 15}}) {
        const std::vector<FillTask> tasks = local_fill_tasks(c.local, c.block, c.workers);
        std::vector<int> seen(c.local, 0);
        for (const FillTask& t : tasks) {
            ASSERT_GT(t.count, 0);
            ASSERT_GE(t.first, 0);
            ASSERT_LE(t.first + t.count, c.local);
            EXPECT_EQ(t.first / c.block, (t.first + t.count - 1) / c.block) << c.local << " " << c.block;
            for (int j = t.first; j < t.first + t.count; ++j) ++seen[j];
        }
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int v) { return v == 1; })) << c.local << " " << c.block;
        EXPECT_TRUE(std::is_sorted(tasks.begin(), tasks.end(),
                                   [](const FillTask& a, const FillTask& b) { return a.count > b.count; }));
        if (c.local >= 16 * 8 * c.workers) {
            EXPECT_GE(static_cast<int>(tasks.size()), 8 * c.workers) << c.local;
        }
    }
}

// A system of known solution through the layout in clusters: A(i, j) =
// exp(i k r_ij) / (1 + r_ij) + n delta_ij over scattered positions
// (diagonally dominant), b = A x. The layout is a permutation of the
// unknowns other than their own order; the distributed solve returns x,
// for every grid and blocks that do not divide the system. Every fill call
// gets increasing lists, and the processes fill n^2 entries in all: each
// entry once.
TEST(Layout, ClusteredLayoutSolvesInTheCallersOrdering) {
    const int n = 150;
    const double k = 3.0;
    BlockOperator op;
    op.size = n;
    unsigned long long state = 12345;
    auto uniform = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int u = 0; u < n; ++u) op.positions.push_back({uniform(), uniform(), uniform()});
    auto entry = [&](int i, int j) {
        double r2 = 0.0;
        for (int d = 0; d < 3; ++d) r2 += std::pow(op.positions[i][d] - op.positions[j][d], 2);
        const double r = std::sqrt(r2);
        return std::exp(cplx(0.0, k * r)) / (1.0 + r) + (i == j ? cplx(n) : cplx(0.0));
    };
    std::atomic<long long> filled{0};
    std::atomic<bool> unsorted{false};
    op.fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        if (!std::is_sorted(rows.begin(), rows.end()) || !std::is_sorted(cols.begin(), cols.end()) ||
            std::adjacent_find(rows.begin(), rows.end()) != rows.end() ||
            std::adjacent_find(cols.begin(), cols.end()) != cols.end())
            unsorted = true;
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] = entry(rows[i], cols[j]);
        filled += static_cast<long long>(rows.size() * cols.size());
    };
    const std::vector<int> order = layout_order(op);
    ASSERT_EQ(static_cast<int>(order.size()), n);
    std::vector<int> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> own(n);
    std::iota(own.begin(), own.end(), 0);
    EXPECT_EQ(sorted, own);
    EXPECT_NE(order, own);
    BlockOperator plain;
    plain.size = n;
    EXPECT_TRUE(layout_order(plain).empty());

    std::vector<cplx> x(n), b(n);
    for (int u = 0; u < n; ++u) x[u] = cplx(std::cos(0.3 * u), std::sin(0.7 * u));
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) b[i] += entry(i, j) * x[j];
    for (char kind : {'r', 's', 'c'}) {
        for (int block : {7, 16}) {
            filled = 0;
            FactorTimes times;
            const auto f =
                factorise_distributed(MPI_COMM_WORLD, {grid_of(kind), block, std::nullopt}, op, 2, nullptr, false, times);
            long long all = filled.load();
            MPI_Allreduce(MPI_IN_PLACE, &all, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
            EXPECT_EQ(all, static_cast<long long>(n) * n) << kind << " " << block;
            std::vector<cplx> solution = b;
            f->solve(solution, 1);
            double diff = 0.0, ref = 0.0;
            for (int u = 0; u < n; ++u) diff += std::norm(solution[u] - x[u]), ref += std::norm(x[u]);
            EXPECT_LT(std::sqrt(diff / ref), 1e-12) << kind << " " << block;
        }
    }
    EXPECT_FALSE(unsorted.load());
}

TEST(Layout, NearSquareGridsAndParsing) {
    struct Case { int p, rows, cols; };
    for (Case c : {Case{1, 1, 1}, Case{2, 1, 2}, Case{4, 2, 2}, Case{6, 2, 3}, Case{7, 1, 7}, Case{8, 2, 4},
                   Case{12, 3, 4}, Case{16, 4, 4}}) {
        const ProcessGrid g = near_square_grid(c.p);
        EXPECT_EQ(g.rows, c.rows) << c.p;
        EXPECT_EQ(g.cols, c.cols) << c.p;
    }
    EXPECT_EQ(parse_grid("2x3").text(), "2x3");
    EXPECT_EQ(parse_grid("4X1").text(), "4x1");
    for (const char* bad : {"", "x", "2x", "x2", "2x0", "0x2", "-1x4", "2*2", "2x2x1", "ax2"})
        EXPECT_THROW(parse_grid(bad), std::invalid_argument) << bad;
}

TEST(Settings, GridMustUseEveryProcessAndBlocksBePositive) {
    const int p = world_size();
    EXPECT_NO_THROW(check_settings({{1, p}, 64, std::nullopt}, p));
    EXPECT_THROW(check_settings({{1, p + 1}, 64, std::nullopt}, p), std::invalid_argument);
    EXPECT_THROW(check_settings({{1, p}, 0, std::nullopt}, p), std::invalid_argument);
    EXPECT_THROW(check_settings({{1, p}, -8, std::nullopt}, p), std::invalid_argument);
    EXPECT_THROW(check_settings({{1, p}, 64, 0.0}, p), std::invalid_argument);
}

// A failure on one process only is thrown on every process, with that
// process's message; no failure throws nothing.
TEST(Agreement, FailureOnOneProcessIsThrownOnAll) {
    const int last = world_size() - 1;
    EXPECT_NO_THROW(agree_on_failure(MPI_COMM_WORLD, false, "unused"));
    try {
        agree_on_failure(MPI_COMM_WORLD, world_rank() == last, "failed on process " + std::to_string(last));
        ADD_FAILURE() << "expected a throw";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "failed on process " + std::to_string(last));
    }
}

}  // namespace
