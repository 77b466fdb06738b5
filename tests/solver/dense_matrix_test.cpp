// The dense backend's matrix storage: zeros without being written, on its
// own pages from 4 MiB up (the sizes across that line and across the huge
// page's rounding), every entry writable and kept until released, other
// memory of the process untouched by its mapping and unmapping; moves that
// leave the source empty; and the factorisation and the finite check of
// the dense backend on it.
#include <gtest/gtest.h>

#include <omp.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "solver/linalg/dense_lu.h"
#include "solver/linalg/dense_matrix.h"
#include "solver/linalg/dense_solver.h"
#include "solver/run/finite_checks.h"

namespace {

using namespace sie::solver;

cplx value_at(std::size_t e) { return cplx(static_cast<double>(e % 977), -static_cast<double>(e % 131)); }

// n across kOwnPagesFrom (4 MiB = 512^2 entries of 16 bytes) and with
// sizes that are no multiple of 2 MiB, made and released in turn while
// other allocations of the process, below and above the line, stay intact.
TEST(DenseMatrix, StartsAtZeroHoldsEveryEntryAndLeavesOtherMemoryAlone) {
    std::vector<cplx> small_neighbour(1000, cplx(1.0, 2.0)), large_neighbour(600000, cplx(3.0, 4.0));
    for (int round = 0; round < 2; ++round)
        for (int n : {0, 1, 37, 511, 512, 513, 700, 1031}) {
            DenseMatrix a(n);
            ASSERT_EQ(a.size(), n);
            ASSERT_EQ(a.entries(), static_cast<std::size_t>(n) * n);
            EXPECT_EQ(a.own_pages(), a.entries() * sizeof(cplx) >= DenseMatrix::kOwnPagesFrom) << n;
            const long long count = static_cast<long long>(a.entries());
            long long nonzero = 0;
#pragma omp parallel for reduction(+ : nonzero) num_threads(3)
            for (long long e = 0; e < count; ++e) {
                nonzero += a.data()[e] != cplx(0.0);
                a.data()[e] = value_at(static_cast<std::size_t>(e));
            }
            EXPECT_EQ(nonzero, 0) << n;
            for (std::size_t e = 0; e < a.entries(); ++e) {
                ASSERT_EQ(a.data()[e], value_at(e)) << n;
            }
            if (n > 2) {
                EXPECT_EQ(a(2, 1), value_at(2 + static_cast<std::size_t>(n)));
            }
        }
    for (const cplx& z : small_neighbour) {
        ASSERT_EQ(z, cplx(1.0, 2.0));
    }
    for (const cplx& z : large_neighbour) {
        ASSERT_EQ(z, cplx(3.0, 4.0));
    }
}

TEST(DenseMatrix, MovesAndAdoptsWithoutCopying) {
    DenseMatrix a(600);
    a(5, 7) = cplx(1.0, -1.0);
    const cplx* at = a.data();
    DenseMatrix b(std::move(a));
    EXPECT_EQ(b.data(), at);
    EXPECT_EQ(b(5, 7), cplx(1.0, -1.0));
    EXPECT_EQ(a.size(), 0);
    EXPECT_EQ(a.data(), nullptr);
    DenseMatrix c(3);
    c = std::move(b);
    EXPECT_EQ(c.data(), at);
    EXPECT_EQ(c.to_vector()[5 + 7 * 600], cplx(1.0, -1.0));

    std::vector<cplx> v(16, cplx(2.0));
    const cplx* held = v.data();
    const DenseMatrix d(4, std::move(v));
    EXPECT_EQ(d.data(), held);
    EXPECT_THROW(DenseMatrix(3, std::vector<cplx>(8)), std::invalid_argument);
    EXPECT_THROW(DenseMatrix(-1), std::invalid_argument);
}

// The same factors from either storage: a diagonally dominant matrix on
// its own pages, solved both ways, to the last bit.
TEST(DenseMatrix, FactorisedAsTheVectorIs) {
    const int n = 560;  // 5 MiB
    std::vector<cplx> v(static_cast<std::size_t>(n) * n);
    DenseMatrix m(n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const cplx z = i == j ? cplx(n, 1.0) : cplx(std::sin(i + 2.0 * j), std::cos(3.0 * i - j));
            v[i + static_cast<std::size_t>(j) * n] = z;
            m(i, j) = z;
        }
    ASSERT_TRUE(m.own_pages());
    std::vector<cplx> b(static_cast<std::size_t>(n) * 2);
    for (std::size_t e = 0; e < b.size(); ++e) b[e] = value_at(e);
    std::vector<cplx> x_vector = b, x_matrix = b;
    const LuFactors from_vector(n, std::move(v));
    const LuFactors from_matrix(std::move(m));
    from_vector.solve(x_vector, 2);
    from_matrix.solve(x_matrix, 2);
    EXPECT_EQ(x_vector, x_matrix);
    EXPECT_EQ(from_vector.reciprocal_condition(), from_matrix.reciprocal_condition());
    EXPECT_THROW(LuFactors(3, std::vector<cplx>(8)), std::invalid_argument);
}

// Positions that scatter a run of unknowns over space, so that the tasks'
// columns are far from the operator's order.
std::vector<std::array<double, 3>> scattered_positions(int n) {
    std::vector<std::array<double, 3>> at(n);
    for (int u = 0; u < n; ++u) at[u] = {std::cos(2.4 * u), std::sin(2.4 * u), 0.01 * u};
    return at;
}

// The dense backend factorises A Q, the columns in the order its tasks
// filled them, and solves A x = b: against LU of A in the operator's
// order, for a balanced operator (its scale from A's own diagonal) with
// the condition estimate.
TEST(DenseMatrix, TheDenseBackendSolvesTheOperatorsSystem) {
    const int n = 300, p = 200;
    // Diagonally dominant blocks, the leading one and the coupling 1e-6
    // times smaller than the trailing one.
    auto entry = [](int i, int j) {
        const cplx z =
            i == j ? cplx(1000.0, 1.0 + i % 7) : cplx(std::sin(1.3 * i + 0.7 * j), std::cos(0.4 * i - 2.1 * j));
        return (i < 200 || j < 200) ? 1e-6 * z : z;
    };
    BlockOperator op;
    op.size = n;
    op.balanced_from = p;
    op.positions = scattered_positions(n);
    op.fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] = entry(rows[i], cols[j]);
    };
    Progress quiet("fill", n, false);
    const SystemMatrix m = fill_system_matrix(op, 3, quiet, DenseFactorisation::lu);
    ASSERT_EQ(static_cast<int>(m.columns.size()), n);
    EXPECT_NE(m.columns, all_positions(n));
    for (int i : {0, 17, 299})
        for (int j : {0, 5, 250}) EXPECT_EQ(m.entry(i, j), entry(i, j));

    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) a[i + static_cast<std::size_t>(j) * n] = entry(i, j);
    const double scale = balance_matrix(op, a);
    EXPECT_DOUBLE_EQ(scale, std::sqrt(std::abs(entry(6, 6))));  // the largest leading diagonal
    DenseSolver dense;
    FactorTimes times;
    const auto factors = dense.factorise(op, 3, quiet, times, true);
    EXPECT_EQ(factors->balance_scale(), scale);
    const double rcond = LuFactors(n, a).reciprocal_condition();
    EXPECT_GT(factors->reciprocal_condition(), 0.5 * rcond);
    EXPECT_LT(factors->reciprocal_condition(), 2.0 * rcond);
    std::vector<cplx> b(static_cast<std::size_t>(n) * 2);
    for (std::size_t e = 0; e < b.size(); ++e) b[e] = value_at(e);
    std::vector<cplx> x = b, reference = b;
    factors->solve(x, 2);
    LuFactors(n, a).solve(reference, 2);
    for (std::size_t e = 0; e < b.size(); ++e) EXPECT_LT(std::abs(x[e] - reference[e]), 1e-11 * std::abs(reference[e]));
}

// A non-finite entry of a matrix on its own pages stops the dense backend
// before the factorisation, named by its row and column in A (not by its
// place in the task order).
TEST(DenseMatrix, TheDenseBackendNamesANonFiniteEntry) {
    const int n = 800;
    BlockOperator op;
    op.size = n;
    op.positions = scattered_positions(n);
    op.fill = [](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i)
                a[i + j * ld] = rows[i] == 700 && cols[j] >= 650 ? cplx(std::numeric_limits<double>::quiet_NaN(), 0.0)
                                : rows[i] == cols[j]              ? cplx(2.0, 0.0)
                                                                  : cplx(0.0);
    };
    DenseSolver dense;
    Progress quiet("fill", n, false);
    FactorTimes times;
    try {
        dense.factorise(op, 3, quiet, times);
        FAIL() << "a NaN entry was factorised";
    } catch (const NonFiniteError& e) {
        EXPECT_NE(std::string(e.what()).find("the entry at row 701, column 651 is nan"), std::string::npos) << e.what();
    }
}

}  // namespace
