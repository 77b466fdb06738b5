// The block-operator interface between the formulations and the linear
// algebra: any block of the scattering operator against the whole matrix,
// the two-block balancing of the dense backend against a plain LU of the
// same system, the port system through the interface against its own
// balanced fill, and the --solver choice of both tools (a backend plugs in
// with one registration; an unknown one is refused with one line).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "scatter_support.h"
#include "solver/linalg/dense_solver.h"
#include "solver/linalg/solver_choice.h"
#include "solver/mesh/surface.h"
#include "solver/ports/port_case.h"
#include "solver/scatter/scattering_operator.h"

namespace {

using namespace sie::solver;
using sie::solver::test::CommandResult;
using sie::solver::test::ScratchDir;

struct OperatorCase {
    const char* name;
    Formulation formulation;
    Assembly assembly;
};

class BlocksOfTheOperator : public ::testing::TestWithParam<OperatorCase> {};

// A block of scattered rows and columns (for the PMCHWT both j and m
// unknowns, in the operator's own positions) equals those entries of the
// whole matrix to rounding: the entries do not depend on the block.
TEST_P(BlocksOfTheOperator, EqualTheWholeMatrix) {
    const OperatorCase& c = GetParam();
    const sie::host::MeshRecords rec(sie::host::icosphere(1.0, 1));
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    Media media;
    media.k1 = 1.5;
    media.eps_r = 4.0;
    const OperatorSettings settings{0.6, 2, c.assembly};
    const Equations eq{c.formulation, 0.4};
    Progress quiet("fill", 0, false);
    const std::vector<cplx> whole = fill_matrix(rec, tables.rule(), eq, media, settings, quiet);
    const BlockOperator op = scattering_operator(rec, tables.rule(), eq, media, settings);
    const int n = op.size;
    ASSERT_EQ(static_cast<std::size_t>(n) * n, whole.size());
    std::vector<int> rows, cols;
    for (int u = 1; u < n; u += 3) rows.push_back(u);
    for (int u = 0; u < n; u += 5) cols.push_back(u);
    std::vector<cplx> block(rows.size() * cols.size(), cplx(7.0, 7.0));  // overwritten, not added to
    op.fill(rows, cols, block.data(), static_cast<long>(rows.size()), 2);
    double largest = 0.0;
    for (const cplx& z : whole) largest = std::max(largest, std::abs(z));
    for (std::size_t j = 0; j < cols.size(); ++j)
        for (std::size_t i = 0; i < rows.size(); ++i)
            ASSERT_LT(std::abs(block[i + j * rows.size()] - whole[rows[i] + static_cast<std::size_t>(cols[j]) * n]),
                      1e-12 * largest)
                << "row " << rows[i] << ", column " << cols[j];
    // The backends trust the flag (half storage, LDL^T): it may be set only
    // where the matrix equals its transpose to the discretisation's
    // accuracy. The PMCHWT's coupling blocks are -K and +K: not symmetric.
    double asymmetry = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i)
            asymmetry = std::max(asymmetry, std::abs(whole[i + static_cast<std::size_t>(j) * n] -
                                                     whole[j + static_cast<std::size_t>(i) * n]));
    if (op.symmetric) {
        EXPECT_LT(asymmetry, 1e-3 * largest);
    }
    if (c.formulation == Formulation::pmchwt) {
        EXPECT_FALSE(op.symmetric) << "asymmetry " << asymmetry / largest;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formulations, BlocksOfTheOperator,
    ::testing::Values(OperatorCase{"efie_block", Formulation::efie, Assembly::block},
                      OperatorCase{"efie_entry", Formulation::efie, Assembly::entry},
                      OperatorCase{"mfie_block", Formulation::mfie, Assembly::block},
                      OperatorCase{"cfie_block", Formulation::cfie, Assembly::block},
                      OperatorCase{"cfie_entry", Formulation::cfie, Assembly::entry},
                      OperatorCase{"pmchwt_block", Formulation::pmchwt, Assembly::block},
                      OperatorCase{"pmchwt_entry", Formulation::pmchwt, Assembly::entry}),
    [](const auto& info) { return std::string(info.param.name); });

// The PMCHWT's grouped order pairs j_n with m_n: (j_1, m_1, j_2, m_2, ...).
TEST(ScatteringOperator, PmchwtGroupsEachFunctionsTwoUnknowns) {
    const sie::host::MeshRecords rec(sie::host::icosphere(1.0, 0));
    sie::host::QuadratureTables tables;
    const int n = rec.unknowns();
    const BlockOperator p = scattering_operator(rec, tables.rule(), {Formulation::pmchwt, 0.5}, Media{}, {0.6, 1});
    ASSERT_EQ(p.grouped_order.size(), static_cast<std::size_t>(2 * n));
    for (int f = 0; f < n; ++f) {
        EXPECT_EQ(p.grouped_order[f], 2 * f);
        EXPECT_EQ(p.grouped_order[f + n], 2 * f + 1);
    }
    EXPECT_FALSE(p.symmetric);  // coupling blocks -K and +K
    EXPECT_TRUE(scattering_operator(rec, tables.rule(), {Formulation::efie, 0.5}, Media{}, {0.6, 1}).grouped_order.empty());
}

// A 6 x 6 system whose leading 4 x 4 block is a million times smaller than
// the rest: the balanced factors solve A' x' = D b with x = D x', and give
// the solution of a plain LU of A; s = sqrt of the largest leading
// diagonal entry.
TEST(DenseSolver, BalancedFactorsSolveTheOriginalSystem) {
    const int n = 6, p = 4;
    auto entry = [&](int i, int j) {
        const double small = (i < p ? 1e-3 : 1.0) * (j < p ? 1e-3 : 1.0);
        return small * cplx(1.0 / (1.0 + i + j), 0.1 * (i - j)) + (i == j ? cplx(small * (2.0 + i), 0.0) : cplx(0.0));
    };
    BlockOperator op;
    op.size = n;
    op.balanced_from = p;
    op.fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] = entry(rows[i], cols[j]);
    };
    DenseSolver dense;
    Progress quiet("fill", 0, false);
    FactorTimes times;
    const auto factors = dense.factorise(op, 1, quiet, times, true);
    double largest = 0.0;
    for (int i = 0; i < p; ++i) largest = std::max(largest, std::abs(entry(i, i)));
    const double s = factors->balance_scale();
    EXPECT_DOUBLE_EQ(s, std::sqrt(largest));
    EXPECT_GT(factors->reciprocal_condition(), 0.0);

    std::vector<cplx> a(n * n), b(n), x(n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) a[i + j * n] = entry(i, j);
    for (int i = 0; i < n; ++i) b[i] = cplx(1.0 + i, -0.5 * i);
    for (int i = 0; i < n; ++i) x[i] = b[i] * (i < p ? 1.0 : s);  // b' = D b
    factors->solve(x, 1);
    for (int i = p; i < n; ++i) x[i] *= s;  // x = D x'
    std::vector<cplx> reference = b;
    solve_dense(n, a, reference);
    for (int i = 0; i < n; ++i) EXPECT_LT(std::abs(x[i] - reference[i]), 1e-9 * std::abs(reference[i])) << i;
}

// The port system through the interface: its block operator filled whole
// and balanced by the dense backend is PortSystem::fill's balanced matrix,
// entry for entry (to rounding, the dense backend filling in tasks).
TEST(PortOperator, DenseBalancingIsThatOfTheBalancedFill) {
    PortCaseOptions o;
    o.cell = 22.86e-3 / 3.0;
    o.f_start = o.f_stop = 10e9;
    o.f_count = 1;
    const sie::host::GuideMesh device = build_device(o);
    const PortSystem system(device, choose_modes(device, o), o.setup, o.counts, o.port_counts,
                            2.0 * mean_edge_length(device.mesh));
    const double k = 2.0 * M_PI * 10e9 / kSpeedOfLight;
    Progress quiet("fill", 0, false);
    double scale = 0.0;
    const std::vector<cplx> balanced = system.fill(k, 2, quiet, &scale);
    const BlockOperator op = system.block_operator(k);
    EXPECT_EQ(op.balanced_from, system.rwg_count());
    std::vector<cplx> a = fill_whole_matrix(op, 2, quiet);
    EXPECT_EQ(balance_matrix(op, a), scale);
    // The dense backend fills in tasks, whose entries are those of one
    // whole-matrix call to rounding; balanced as that call's entries, they
    // are PortSystem::fill's exactly.
    double largest = 0.0, worst = 0.0;
    for (std::size_t e = 0; e < a.size(); ++e) {
        largest = std::max(largest, std::abs(balanced[e]));
        worst = std::max(worst, std::abs(a[e] - balanced[e]));
    }
    EXPECT_LT(worst, 1e-13 * largest);
    std::vector<cplx> whole(a.size());
    const std::vector<int> all = all_positions(op.size);
    op.fill(all, all, whole.data(), op.size, 2);
    EXPECT_EQ(balance_matrix(op, whole), scale);
    EXPECT_EQ(whole, balanced);
}

// A stand-in backend: counts its factorisations and solves with LU.
class CountingSolver final : public LinearSolver {
  public:
    explicit CountingSolver(int* count) : count_(count) {}
    std::string name() const override { return "counting"; }
    void check_memory(int, int) override {}
    std::unique_ptr<FactoredSystem> factorise(const BlockOperator& op, int threads, Progress& progress,
                                              FactorTimes& times, bool estimate) override {
        ++*count_;
        return dense_.factorise(op, threads, progress, times, estimate);
    }
    int blas_threads(int, int) const override { return 1; }

  private:
    int* count_;
    DenseSolver dense_;
};

// One add() makes a backend choosable with --solver; without the option
// the dense backend is chosen; an unknown name fails the parse.
TEST(SolverChoice, ABackendPlugsInWithOneRegistration) {
    int count = 0;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--solver", "dense"}, {"--solver", "counting"}}) {
        SolverChoice choice("tool");
        choice.add("counting", "counts its factorisations",
                   [&](SolverSetup&) { return std::make_unique<CountingSolver>(&count); });
        CLI::App app;
        choice.add_option(app);
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
        SolverSetup setup;
        LinearSolver& chosen = choice.choose(setup);
        EXPECT_EQ(chosen.name(), args.empty() ? "dense" : args[1]);
    }
    SolverChoice choice("tool");
    CLI::App app;
    choice.add_option(app);
    EXPECT_THROW(app.parse(std::vector<std::string>{"fmm", "--solver"}), CLI::ValidationError);
}

// Both tools: --solver dense is the default run, an unknown backend one
// line on standard error and a non-zero exit before any work.
TEST(SolverOption, DenseIsTheDefaultAndAnUnknownBackendIsRefused) {
    ScratchDir dir;
    const std::string scatter = std::string("'") + SIE_SCATTER_EXECUTABLE + "' --level 0 --no-checks --threads 1 -o '";
    const CommandResult plain = sie::solver::test::run(dir, scatter + dir.file("plain") + "'");
    const CommandResult dense = sie::solver::test::run(dir, scatter + dir.file("dense") + "' --solver dense");
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    ASSERT_EQ(dense.exit_code, 0) << dense.err;
    EXPECT_EQ(sie::solver::test::read_text(dir.file("plain/rcs.csv")), sie::solver::test::read_text(dir.file("dense/rcs.csv")));
    for (const std::string tool : {SIE_SCATTER_EXECUTABLE, SIE_PORTS_EXECUTABLE}) {
        const CommandResult r =
            sie::solver::test::run(dir, "'" + tool + "' --solver nonsense -o '" + dir.file("refused") + "'");
        EXPECT_NE(r.exit_code, 0);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("--solver"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("refused")));
    }
}

}  // namespace
