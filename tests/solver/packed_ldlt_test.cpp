// The blocked LDL^T on the packed lower triangle: solutions against LAPACK's
// LU (zgetrf) on matrices that force 1 x 1 and 2 x 2 pivots and
// interchanges across panels, the residual, refusal of a singular matrix,
// the condition estimate against zsycon's and the exact value, the fill
// into panels, and the dense backend's choice of storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "solver/linalg/dense_lu.h"
#include "solver/linalg/dense_solver.h"
#include "solver/linalg/packed_ldlt.h"
#include "solver/linalg/thread_policy.h"
#include "solver/run/finite_checks.h"
#include "solver/run/memory_check.h"
#include "solver/run/progress.h"
#include "scatter_support.h"
#include "dense_test_support.h"

namespace {

using sie::solver::cplx;
using sie::solver::test::random_vectors;
using sie::solver::test::relative_residual;
using sie::solver::DenseFactorisation;
using sie::solver::LuFactors;
using sie::solver::PackedLdltFactors;
using sie::solver::PanelMatrix;

// The kinds of complex-symmetric test matrix, by the pivots they force.
enum class Kind {
    dominant,   // a shifted diagonal: 1 x 1 pivots, no interchange
    random,     // entries of order 1: a mix of every pivot
    zero_diag,  // a zero diagonal, large pairs (i, n - 1 - i): 2 x 2 blocks across panels
    graded,     // a diagonal growing down the matrix: 1 x 1 pivots after long interchanges
};

std::vector<cplx> test_matrix(int n, Kind kind, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    auto set = [&](int i, int j, cplx v) {
        a[i + static_cast<std::size_t>(j) * n] = a[j + static_cast<std::size_t>(i) * n] = v;
    };
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) set(i, j, cplx(u(rng), u(rng)));
    for (int i = 0; i < n; ++i) {
        switch (kind) {
            case Kind::dominant:
                set(i, i, cplx(2.0 * n, 1.0));
                break;
            case Kind::random:
                break;
            case Kind::zero_diag:
                set(i, i, 0.0);
                if (n - 1 - i != i) set(i, n - 1 - i, cplx(10.0 * n, 3.0 * (i + 1)));
                break;
            case Kind::graded:
                set(i, i, cplx(0.01 + 20.0 * i * i, 0.5));
                break;
        }
    }
    return a;
}

double relative_difference(const std::vector<cplx>& x, const std::vector<cplx>& y) {
    double diff = 0.0, size = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        diff = std::max(diff, std::abs(x[i] - y[i]));
        size = std::max(size, std::abs(y[i]));
    }
    return diff / size;
}

struct Case {
    int n, width, threads;
    Kind kind;
    bool two_by_two, interchanges;  // forced by the matrix
};

TEST(PackedLdlt, SolvesAsLuOnEveryKindOfPivot) {
    const Case cases[] = {
        {1, 16, 1, Kind::random, false, false},     // n = 1
        {7, 16, 1, Kind::random, false, false},     // n < width
        {64, 16, 3, Kind::dominant, false, false},  // n a multiple of the width
        {101, 16, 3, Kind::random, true, true},     // a mix, n not a multiple
        {100, 16, 2, Kind::zero_diag, true, true},  // 2 x 2 blocks, pairs across panels
        {93, 8, 4, Kind::zero_diag, true, true},    // odd n: one 1 x 1 in the middle
        {150, 32, 3, Kind::graded, false, true},    // long interchanges, 1 x 1 pivots
        {300, 64, 4, Kind::random, true, true},     // blocks of width - 1 and width
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("n = " + std::to_string(c.n) + ", width " + std::to_string(c.width) + ", kind " +
                     std::to_string(static_cast<int>(c.kind)));
        const int nrhs = 3;
        const auto a = test_matrix(c.n, c.kind, 17 + c.n);
        const auto b = random_vectors(c.n, nrhs, 5);
        auto x_lu = b, x = b;
        LuFactors(c.n, a, DenseFactorisation::lu, false).solve(x_lu, nrhs);
        const sie::solver::BlasThreads scope(c.threads);
        const PackedLdltFactors f(PanelMatrix::from_lower(c.n, a.data(), c.n, c.width));
        f.solve(x, nrhs);
        EXPECT_LT(relative_residual(c.n, a, x, b, nrhs), 1e-14);
        EXPECT_LT(relative_difference(x, x_lu), 1e-10);
        if (c.two_by_two) {
            EXPECT_GT(f.two_by_two_blocks(), 0);
        }
        if (c.interchanges) {
            EXPECT_GT(f.interchanges(), 0);
        }
        if (c.kind == Kind::dominant) {
            EXPECT_EQ(f.interchanges() + f.two_by_two_blocks(), 0);
        }
    }
}

TEST(PackedLdlt, StorageIsHalfTheMatrixAndTheUpperTriangleIsNotRead) {
    const int n = 200, width = 32;
    EXPECT_EQ(
        PanelMatrix::entries_for(n, width), 0u + [&] {
            std::size_t s = 0;
            for (int j0 = 0; j0 < n; j0 += width) s += static_cast<std::size_t>(n - j0) * std::min(width, n - j0);
            return s;
        }());
    EXPECT_LT(PanelMatrix::entries_for(n, width), static_cast<std::size_t>(n) * (n + width) / 2 + n);
    auto a = test_matrix(n, Kind::random, 3);
    auto lower = a;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i)
            lower[i + static_cast<std::size_t>(j) * n] = std::numeric_limits<double>::quiet_NaN();
    const auto b = random_vectors(n, 1, 4);
    auto x = b;
    PackedLdltFactors(PanelMatrix::from_lower(n, lower.data(), n, width)).solve(x, 1);
    EXPECT_LT(relative_residual(n, a, x, b, 1), 1e-14);
}

TEST(PackedLdlt, SingularMatrixIsRefusedInOneLine) {
    for (int n : {1, 5, 40}) {
        auto a = test_matrix(n, Kind::random, 9);
        // Row and column 2 (or 0) zero: rank n - 1 exactly.
        const int z = std::min(2, n - 1);
        for (int i = 0; i < n; ++i)
            a[i + static_cast<std::size_t>(z) * n] = a[z + static_cast<std::size_t>(i) * n] = 0.0;
        try {
            PackedLdltFactors f(PanelMatrix::from_lower(n, a.data(), n, 16));
            ADD_FAILURE() << "n = " << n << ": no error";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("singular"), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

// 1 / (||A||_1 ||A^-1||_1), A^-1 from the LU solve of the identity.
double exact_reciprocal_condition(int n, const std::vector<cplx>& a) {
    std::vector<cplx> inv(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i) inv[i + static_cast<std::size_t>(i) * n] = 1.0;
    LuFactors(n, a, DenseFactorisation::lu, false).solve(inv, n);
    return 1.0 / (sie::solver::one_norm(n, a.data(), n, 1) * sie::solver::one_norm(n, inv.data(), n, 1));
}

TEST(PackedLdlt, ConditionEstimateAgreesWithZsycon) {
    for (const Kind kind : {Kind::dominant, Kind::random, Kind::zero_diag}) {
        const int n = 130;
        const auto a = test_matrix(n, kind, 21);
        const double exact = exact_reciprocal_condition(n, a);
        const double zsycon = LuFactors(n, a, DenseFactorisation::ldlt).reciprocal_condition();
        const PackedLdltFactors f(PanelMatrix::from_lower(n, a.data(), n, 24));
        const double r = f.reciprocal_condition();
        // Both estimate ||A^-1||_1 from below: at least the exact value.
        EXPECT_GE(r, exact * (1.0 - 1e-10));
        EXPECT_LE(r, 10.0 * exact);
        EXPECT_LT(std::max(r / zsycon, zsycon / r), 3.0) << r << " against " << zsycon;
        EXPECT_NEAR(sie::solver::lower_one_norm(PanelMatrix::from_lower(n, a.data(), n, 24), 3),
                    sie::solver::one_norm(n, a.data(), n, 1), 1e-12 * sie::solver::one_norm(n, a.data(), n, 1));
    }
    const std::vector<cplx> identity{1.0, 0.0, 0.0, 1.0};
    EXPECT_DOUBLE_EQ(PackedLdltFactors(PanelMatrix::from_lower(2, identity.data(), 2)).reciprocal_condition(), 1.0);
    EXPECT_THROW(PackedLdltFactors(PanelMatrix::from_lower(2, identity.data(), 2), false).reciprocal_condition(),
                 std::logic_error);
}

// An operator of a given matrix (column-major, n x n), filled block by
// block as a formulation does.
sie::solver::BlockOperator matrix_operator(int n, const std::vector<cplx>& a, bool symmetric) {
    sie::solver::BlockOperator op;
    op.size = n;
    op.symmetric = symmetric;
    op.fill = [n, &a](const std::vector<int>& rows, const std::vector<int>& cols, cplx* z, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i)
                z[i + j * ld] = a[rows[i] + static_cast<std::size_t>(cols[j]) * n];
    };
    return op;
}

// The panels hold the mean of A and A^T below the diagonal (the
// symmetric operator's asymmetry of quadrature averaged out, as its exactly
// symmetric fill does), zeros above it in the diagonal blocks, and the
// bar reaches its end.
TEST(PackedLdlt, FillIntoPanelsIsTheMeanOfTheBlockAndItsTranspose) {
    for (const int n : {1, 9, 75}) {
        std::vector<cplx> a(static_cast<std::size_t>(n) * n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                a[i + static_cast<std::size_t>(j) * n] = cplx(i + 2.0 * j, 0.25 * (i - j) * (i - j) + i);
        const auto op = matrix_operator(n, a, true);
        sie::solver::Progress quiet("fill", n, false);
        const PanelMatrix m = sie::solver::fill_panels(op, 3, quiet, 16);
        for (int j = 0; j < n; ++j) {
            for (int i = j; i < n; ++i)
                ASSERT_EQ(m.lower(i, j),
                          0.5 * (a[i + static_cast<std::size_t>(j) * n] + a[j + static_cast<std::size_t>(i) * n]))
                    << i << ", " << j;
            for (int i = m.first(m.panel_of(j)); i < j; ++i)
                ASSERT_EQ(m.diagonal(j)[i - j], cplx(0.0)) << i << ", " << j;
        }
    }
    // A fault of the fill reaches the caller.
    auto op = matrix_operator(40, std::vector<cplx>(1600, 1.0), true);
    op.fill = [](const std::vector<int>&, const std::vector<int>&, cplx*, long, int) {
        throw std::runtime_error("no entries");
    };
    sie::solver::Progress quiet("fill", 40, false);
    EXPECT_THROW(sie::solver::fill_panels(op, 2, quiet, 8), std::runtime_error);
}

// The dense backend with the packed storage solves as with the full one,
// balanced or not; refuses a first system that is not symmetric and
// stores a later one (a cross-check) in full; names a non-finite entry by
// its place.
TEST(PackedLdlt, DenseBackendWithPackedStorage) {
    using sie::solver::DenseSolver;
    using sie::solver::SymmetricStorage;
    const int n = 90;
    auto a = test_matrix(n, Kind::random, 31);
    // Two blocks of unlike scale, for the balancing.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            a[i + static_cast<std::size_t>(j) * n] *= (i < 30 ? 1e-4 : 1.0) * (j < 30 ? 1e-4 : 1.0);
    for (const int balanced_from : {0, 30}) {
        auto op = matrix_operator(n, a, true);
        op.balanced_from = balanced_from;
        std::vector<cplx> x[2];
        double scale[2] = {0.0, 0.0}, rcond[2] = {0.0, 0.0};
        for (const SymmetricStorage storage : {SymmetricStorage::full, SymmetricStorage::packed}) {
            const int k = storage == SymmetricStorage::packed;
            DenseSolver dense(storage);
            sie::solver::Progress quiet("fill", n, false);
            sie::solver::FactorTimes times;
            const auto f = dense.factorise(op, 2, quiet, times, true);
            sie::solver::SolveReport report;
            dense.describe(report);
            EXPECT_EQ(report.factorisation, k ? "ldlt_packed" : "lu");
            x[k] = random_vectors(n, 2, 8);
            scale[k] = f->balance_scale();
            rcond[k] = f->reciprocal_condition();
            for (int c = 0; c < 2; ++c)
                for (int i = balanced_from; i < n; ++i) x[k][i + static_cast<std::size_t>(c) * n] *= scale[k];
            f->solve(x[k], 2);
        }
        EXPECT_EQ(scale[0], scale[1]);
        EXPECT_LT(relative_difference(x[1], x[0]), 1e-10) << balanced_from;
        EXPECT_LT(std::max(rcond[0] / rcond[1], rcond[1] / rcond[0]), 3.0) << rcond[0] << " " << rcond[1];
    }
    DenseSolver packed(SymmetricStorage::packed);
    sie::solver::Progress quiet("fill", n, false);
    sie::solver::FactorTimes times;
    const auto general = matrix_operator(n, a, false);
    EXPECT_THROW(packed.factorise(general, 2, quiet, times), std::invalid_argument);
    packed.factorise(matrix_operator(n, a, true), 2, quiet, times);
    packed.factorise(general, 2, quiet, times);  // a second formulation's system: in full
    sie::solver::SolveReport report;
    packed.describe(report);
    EXPECT_EQ(report.factorisation, "lu");

    auto bad = a;
    bad[20 + static_cast<std::size_t>(6) * n] = bad[6 + static_cast<std::size_t>(20) * n] = std::nan("");
    try {
        packed.factorise(matrix_operator(n, bad, true), 2, quiet, times);
        ADD_FAILURE() << "no error";
    } catch (const sie::solver::NonFiniteError& e) {
        EXPECT_NE(std::string(e.what()).find("row 21, column 7 is nan"), std::string::npos) << e.what();
    }
}

TEST(PackedLdlt, ChoiceOfStorageAndItsMemory) {
    using sie::solver::dense_factorisation;
    using sie::solver::DenseFactorisation;
    using sie::solver::SymmetricStorage;
    const std::vector<cplx> a(16, 1.0);
    const auto symmetric = matrix_operator(4, a, true), general = matrix_operator(4, a, false);
    EXPECT_EQ(dense_factorisation(symmetric, 1, SymmetricStorage::packed), DenseFactorisation::ldlt_packed);
    EXPECT_EQ(dense_factorisation(general, 1, SymmetricStorage::packed), DenseFactorisation::lu);
    EXPECT_EQ(dense_factorisation(symmetric, 8, SymmetricStorage::automatic, false), DenseFactorisation::ldlt_packed);
    EXPECT_EQ(dense_factorisation(general, 8, SymmetricStorage::automatic, false), DenseFactorisation::lu);
    EXPECT_EQ(dense_factorisation(symmetric, 16, SymmetricStorage::full, false), DenseFactorisation::lu);
    // By default where it is the faster: an exactly symmetric operator on
    // few BLAS threads.
    auto exact = symmetric;
    exact.fill_lower = [](const std::vector<int>&, cplx*, long, int) {};
    EXPECT_EQ(dense_factorisation(symmetric, 1, SymmetricStorage::automatic), DenseFactorisation::lu);
    EXPECT_EQ(dense_factorisation(exact, 1, SymmetricStorage::automatic),
              sie::solver::kPackedMaxThreads >= 1 ? DenseFactorisation::ldlt_packed : DenseFactorisation::ldlt);
    EXPECT_EQ(dense_factorisation(exact, 1, SymmetricStorage::full), DenseFactorisation::ldlt);
    EXPECT_EQ(dense_factorisation(exact, 64, SymmetricStorage::automatic), DenseFactorisation::lu);
    // The memory check counts the panels: a bit over half the matrix.
    for (const long long n : {1LL, 500LL, 20000LL}) {
        sie::solver::DenseSolveSize full{n, 1, 4}, packed{n, 1, 4};
        packed.packed_panel = sie::solver::kPackedPanelWidth;
        EXPECT_DOUBLE_EQ(sie::solver::matrix_bytes(packed),
                         16.0 * static_cast<double>(PanelMatrix::entries_for(static_cast<int>(n))));
        EXPECT_LE(sie::solver::matrix_bytes(packed), 0.5 * sie::solver::matrix_bytes(full) + 16.0 * n * 128);
        // A machine with room for the panels and not for the full matrix.
        const sie::solver::MachineMemory m{0.0, sie::solver::bytes_needed(packed, {}) + 1.0};
        if (n == 20000) {
            EXPECT_THROW(sie::solver::check_dense_memory(full, m), sie::solver::MemoryError);
            EXPECT_NO_THROW(sie::solver::check_dense_memory(packed, m));
        }
    }
}

// sie-scatter's EFIE with the packed storage: the same RCS as with the
// full matrix, the summary naming the factorisation; a run whose system is
// not symmetric, or with another backend, refused with one line (exit 2).
TEST(PackedLdlt, SieScatterEfieGivesTheSameRcsPacked) {
    using namespace sie::solver::test;
    ScratchDir dir;
    const std::string tool = std::string("'") + SIE_SCATTER_EXECUTABLE + "' --level 2 --threads 2 ";
    std::vector<std::vector<double>> rcs[2];
    for (const char* storage : {"full", "packed"}) {
        const bool packed = storage[0] == 'p';
        const CommandResult r = run(dir, tool + "--formulation efie --no-cross-check --symmetric-storage " + storage +
                                             " -o '" + dir.file(storage) + "'");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(packed ? "LDL^T of the packed lower triangle" : "LAPACK zsytrf"), std::string::npos)
            << r.out;
        const std::string summary = read_text(dir.file(std::string(storage) + "/summary.json"));
        EXPECT_NE(summary.find(packed ? "\"factorisation\": \"ldlt_packed\"" : "\"factorisation\": \"ldlt\""),
                  std::string::npos)
            << summary;
        const auto lines = read_lines(dir.file(std::string(storage) + "/rcs.csv"));
        for (std::size_t l = 1; l < lines.size(); ++l) {
            std::vector<double> row;
            std::istringstream in(lines[l]);
            for (std::string cell; std::getline(in, cell, ',');) row.push_back(std::strtod(cell.c_str(), nullptr));
            rcs[packed].push_back(row);
        }
    }
    ASSERT_EQ(rcs[0].size(), rcs[1].size());
    ASSERT_GT(rcs[0].size(), 100u);
    double largest = 0.0, worst = 0.0;
    for (const auto& row : rcs[0]) largest = std::max({largest, row[6], row[7]});
    for (std::size_t i = 0; i < rcs[0].size(); ++i)
        for (int c : {6, 7}) worst = std::max(worst, std::abs(rcs[1][i][c] - rcs[0][i][c]) / largest);
    EXPECT_LT(worst, 1e-10);
    for (const char* args :
         {"--symmetric-storage packed", "--formulation efie --symmetric-storage packed --solver hmatrix",
          "--symmetric-storage half"}) {
        const CommandResult r = run(dir, tool + args + " -o '" + dir.file("refused") + "'");
        EXPECT_EQ(r.exit_code, 2) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    }
    // sie-ports takes the same option; its port system is not symmetric.
    const CommandResult ports = run(dir, std::string("'") + SIE_PORTS_EXECUTABLE +
                                             "' rect-section --cell 0.0057 --cells-per-wavelength 4 --freq 10e9:10e9:1 "
                                             "--threads 2 --symmetric-storage packed -o '" +
                                             dir.file("ports") + "'");
    EXPECT_EQ(ports.exit_code, 2);
    EXPECT_NE(ports.err.find("not symmetric"), std::string::npos) << ports.err;
    EXPECT_EQ(std::count(ports.err.begin(), ports.err.end(), '\n'), 1) << ports.err;
}

}  // namespace
