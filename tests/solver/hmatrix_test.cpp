// The compressed backend against the dense matrix on small spheres (EFIE
// and CFIE), its parts against truths of their own (a matrix of known
// rank, a block structure that covers the matrix once, GMRES against an LU
// solve), and its failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>

#include "../validation/hmatrix_operators.h"
#include "solver/linalg/dense_lu.h"
#include "solver/linalg/hmatrix/hmatrix.h"
#include "solver/linalg/hmatrix/hmatrix_operator.h"
#include "solver/linalg/hmatrix/near_field_ilu.h"
#ifdef SIE_HMAT_OSS
#include "solver/linalg/hmatrix/hmat_oss.h"
#endif

namespace sie::solver {
namespace {

using testing::SphereCase;

double relative_difference(const std::vector<cplx>& a, const std::vector<cplx>& b) {
    double d = 0.0, r = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) d += std::norm(a[i] - b[i]), r += std::norm(b[i]);
    return std::sqrt(d / r);
}

std::vector<cplx> dense_product(const std::vector<cplx>& a, const std::vector<cplx>& x, int n) {
    std::vector<cplx> y(n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) y[i] += a[i + static_cast<std::size_t>(j) * n] * x[j];
    return y;
}

std::vector<cplx> random_vector(int n, unsigned seed) {
    std::mt19937 g(seed);
    std::normal_distribution<double> d;
    std::vector<cplx> x(n);
    for (auto& v : x) v = {d(g), d(g)};
    return x;
}

std::vector<cplx> dense_of(const BlockOperator& op) {
    std::vector<cplx> a(static_cast<std::size_t>(op.size) * op.size);
    const std::vector<int> all = all_positions(op.size);
    op.fill(all, all, a.data(), op.size, 2);
    return a;
}

// A small leaf size and eta so that even level 2 has low-rank blocks.
HmatrixSettings small_settings() {
    HmatrixSettings s;
    s.leaf_size = 16;
    s.eta = 2.0;
    s.threads = 2;
    s.preconditioner_block = 64;
    return s;
}

TEST(HmatrixClusterTree, LeavesCoverEveryEntryOnce) {
    SphereCase c(3, 2.0, Formulation::efie);
    const BlockOperator op = c.block_operator();
    const hmatrix::ClusterTree tree(op.positions, 32);
    const auto leaves = hmatrix::block_leaves(tree, 2.0);
    const int n = op.size;
    std::vector<unsigned char> covered(static_cast<std::size_t>(n) * n, 0);
    int low_rank = 0;
    for (const auto& l : leaves) {
        low_rank += l.low_rank;
        for (int i : tree.indices(l.row))
            for (int j : tree.indices(l.col)) ++covered[i + static_cast<std::size_t>(j) * n];
        if (l.low_rank) {
            // Admissible pairs are separated: their boxes do not touch.
            EXPECT_GT(hmatrix::box_distance(tree[l.row], tree[l.col]), 0.0);
        }
    }
    EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](unsigned char v) { return v == 1; }));
    EXPECT_GT(low_rank, 0);
    // Every leaf cluster holds at most the leaf size.
    for (const auto& cl : tree.clusters()) {
        if (cl.leaf()) {
            EXPECT_LE(cl.size(), 32);
        }
    }
}

TEST(HmatrixAca, RecoversAMatrixOfKnownRank) {
    // B = sum of 3 outer products: ACA stops at rank 3 and reproduces B.
    const int m = 40, n = 30;
    std::vector<cplx> b(static_cast<std::size_t>(m) * n);
    const auto p = random_vector(3 * m, 1), q = random_vector(3 * n, 2);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i)
            for (int l = 0; l < 3; ++l) b[i + j * m] += p[i + l * m] * q[j + l * n];
    const BlockFill fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] = b[rows[i] + cols[j] * m];
    };
    std::vector<int> rows(m), cols(n);
    std::iota(rows.begin(), rows.end(), 0);
    std::iota(cols.begin(), cols.end(), 0);
    hmatrix::LowRank lr;
    long long entries = 0;
    ASSERT_TRUE(hmatrix::aca_partial(fill, rows, cols, 1e-10, 20, lr, entries));
    hmatrix::recompress(lr, 1e-10);
    EXPECT_EQ(lr.rank, 3);
    EXPECT_LT(entries, static_cast<long long>(m) * n);
    std::vector<cplx> approx(static_cast<std::size_t>(m) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i)
            for (int l = 0; l < lr.rank; ++l) approx[i + j * m] += lr.u[i + l * m] * lr.v[j + l * n];
    EXPECT_LT(relative_difference(approx, b), 1e-10);
}

TEST(HmatrixAca, SmoothKernelBetweenSeparatedSetsToTheTolerance) {
    // e^{-jkR}/R between two point clouds a distance apart: a low rank to
    // 1e-6 in the Frobenius norm, well below the dense size.
    const int m = 80, n = 60;
    std::mt19937 g(3);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<std::array<double, 3>> x(m), y(n);
    for (auto& p : x) p = {u(g), u(g), u(g)};
    for (auto& p : y) p = {u(g) + 4.0, u(g), u(g)};
    auto kernel = [&](int i, int j) {
        const double r = std::hypot(x[i][0] - y[j][0], x[i][1] - y[j][1], x[i][2] - y[j][2]);
        return std::exp(cplx(0.0, -3.0 * r)) / r;
    };
    const BlockFill fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] = kernel(rows[i], cols[j]);
    };
    std::vector<int> rows(m), cols(n);
    std::iota(rows.begin(), rows.end(), 0);
    std::iota(cols.begin(), cols.end(), 0);
    hmatrix::LowRank lr;
    long long entries = 0;
    ASSERT_TRUE(hmatrix::aca_partial(fill, rows, cols, 1e-6, 30, lr, entries));
    hmatrix::recompress(lr, 1e-6);
    std::vector<cplx> exact(static_cast<std::size_t>(m) * n), approx(exact.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            exact[i + j * m] = kernel(i, j);
            for (int l = 0; l < lr.rank; ++l) approx[i + j * m] += lr.u[i + l * m] * lr.v[j + l * n];
        }
    EXPECT_LT(relative_difference(approx, exact), 1e-5);
    EXPECT_LT(lr.rank, 20);
}

TEST(HmatrixGmres, MatchesTheLuSolveOfADenseSystem) {
    const int n = 60;
    std::vector<cplx> a = random_vector(n * n, 4);
    for (int i = 0; i < n; ++i) a[i + i * n] += 3.0 * std::sqrt(double(n));
    const std::vector<cplx> b = random_vector(n, 5);
    std::vector<cplx> lu = a, x_lu = b;
    solve_dense(n, lu, x_lu);
    std::vector<cplx> x(n);
    const hmatrix::Apply op = [&](const cplx* in, cplx* out) {
        const std::vector<cplx> y = dense_product(a, std::vector<cplx>(in, in + n), n);
        std::copy(y.begin(), y.end(), out);
    };
    const hmatrix::Apply identity = [&](const cplx* in, cplx* out) { std::copy(in, in + n, out); };
    // A short restart, so that the restarts are exercised too.
    const auto r = hmatrix::gmres(n, op, identity, b.data(), x.data(), 1e-10, 500, 7, 1);
    EXPECT_TRUE(r.converged);
    EXPECT_LE(r.residual, 1e-10);
    EXPECT_LT(relative_difference(x, x_lu), 1e-8);
}

// Several right-hand sides in step: each column's own GMRES, whatever the
// others do (one converges at once, one is zero, the rest restart).
TEST(HmatrixGmres, ColumnsInStepMatchTheLuSolve) {
    const int n = 50, k = 4;
    std::vector<cplx> a = random_vector(n * n, 7);
    for (int i = 0; i < n; ++i) a[i + i * n] += 3.0 * std::sqrt(double(n));
    std::vector<cplx> b = random_vector(n * k, 8);
    std::fill(b.begin() + 2 * n, b.begin() + 3 * n, cplx(0.0));
    const std::vector<cplx> lu_in = a;
    std::vector<cplx> x_lu = b;
    LuFactors(n, lu_in).solve(x_lu, k);
    // Column 3 starts at its solution.
    std::vector<cplx> x(static_cast<std::size_t>(n) * k);
    std::copy(x_lu.begin() + 3 * n, x_lu.end(), x.begin() + 3 * n);
    int products = 0;
    const hmatrix::ApplyMany op = [&](const cplx* in, cplx* out, int count) {
        ++products;
        for (int c = 0; c < count; ++c) {
            const std::vector<cplx> y = dense_product(a, std::vector<cplx>(in + c * n, in + (c + 1) * n), n);
            std::copy(y.begin(), y.end(), out + c * n);
        }
    };
    const hmatrix::ApplyMany identity = [&](const cplx* in, cplx* out, int count) {
        std::copy(in, in + static_cast<std::size_t>(count) * n, out);
    };
    const auto r = hmatrix::gmres_many(n, k, op, identity, b.data(), x.data(), 1e-10, 500, 7, 1);
    ASSERT_EQ(r.size(), std::size_t(k));
    for (int c = 0; c < k; ++c) {
        EXPECT_TRUE(r[c].converged) << c;
        EXPECT_LE(r[c].residual, 1e-10) << c;
        const std::vector<cplx> xc(x.begin() + c * n, x.begin() + (c + 1) * n);
        if (c == 2) {
            EXPECT_TRUE(std::all_of(xc.begin(), xc.end(), [](cplx v) { return v == cplx(0.0); }));
        } else {
            EXPECT_LT(relative_difference(xc, std::vector<cplx>(x_lu.begin() + c * n, x_lu.begin() + (c + 1) * n)),
                      1e-8)
                << c;
        }
    }
    EXPECT_EQ(r[3].iterations, 0);
    // The columns share their products: fewer calls than iterations.
    EXPECT_LT(products, r[0].iterations + r[1].iterations);
}

// The compressed product and solve against the dense matrix of the same
// formulation, at the tolerance.
void expect_matches_dense(int level, double ka, Formulation f, double tolerance,
                          HmatrixPreconditioner preconditioner = HmatrixPreconditioner::near_field_ilu) {
    SphereCase c(level, ka, f);
    const BlockOperator op = c.block_operator();
    const int n = op.size;
    const std::vector<cplx> a = c.dense(2);
    HmatrixSettings s = small_settings();
    s.tolerance = tolerance;
    s.preconditioner = preconditioner;
    HmatrixReport report;
    const hmatrix::HMatrix h(op, s, 2, report);
    EXPECT_GT(report.low_rank_blocks, 0);
    EXPECT_LT(report.ratio(), 1.0);
    const std::vector<cplx> x = random_vector(n, 6);
    std::vector<cplx> y(n);
    h.multiply(x.data(), y.data(), 1);
    EXPECT_LT(relative_difference(y, dense_product(a, x, n)), 5.0 * s.tolerance);

    std::vector<cplx> b = c.rhs({PlaneWave{}});
    std::vector<cplx> x_dense = b, lu = a;
    solve_dense(n, lu, x_dense);
    HmatrixReport solve_report;
    auto system = factorise_hmatrix(op, s, solve_report);
    system->solve(b, 1);
    ASSERT_EQ(solve_report.solves->iterations.size(), 1u);
    EXPECT_LE(solve_report.solves->residuals[0], s.gmres_tolerance);
    // The solution differs from dense by the compression error times the
    // condition of the system; 100 tolerances covers the EFIE's at these sizes.
    EXPECT_LT(relative_difference(b, x_dense), 100.0 * s.tolerance);
}

// Level 2 (480 unknowns) compresses only at a coarser tolerance.
TEST(HmatrixAgainstDense, EfieLevel2) { expect_matches_dense(2, 2.0, Formulation::efie, 1e-3); }
TEST(HmatrixAgainstDense, EfieLevel3) { expect_matches_dense(3, 4.0, Formulation::efie, 1e-4); }
TEST(HmatrixAgainstDense, CfieLevel2) { expect_matches_dense(2, 2.0, Formulation::cfie, 1e-3); }
TEST(HmatrixAgainstDense, CfieLevel3) { expect_matches_dense(3, 4.0, Formulation::cfie, 1e-4); }
TEST(HmatrixAgainstDense, BlockJacobiPreconditioner) {
    expect_matches_dense(3, 4.0, Formulation::efie, 1e-4, HmatrixPreconditioner::block_jacobi);
    expect_matches_dense(2, 2.0, Formulation::cfie, 1e-3, HmatrixPreconditioner::block_jacobi);
}

// An operator that says it is symmetric but is not, to the tolerance (the
// EFIE's quadrature of its singular integrals is not symmetric in the test
// and basis functions), is stored in full.
TEST(HmatrixSymmetricStorage, AnOperatorNotSymmetricToTheToleranceIsStoredInFull) {
    SphereCase c(2, 2.0, Formulation::efie);
    const BlockOperator op = c.block_operator();
    ASSERT_TRUE(op.symmetric);
    const std::vector<cplx> a = c.dense(2);
    const int n = op.size;
    double d = 0.0, r = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            d += std::norm(a[i + std::size_t(j) * n] - a[j + std::size_t(i) * n]), r += std::norm(a[i + std::size_t(j) * n]);
    HmatrixSettings s = small_settings();
    s.tolerance = 0.1 * std::sqrt(d / r);
    HmatrixReport report;
    const hmatrix::HMatrix h(op, s, 2, report);
    EXPECT_GT(report.asymmetry, s.tolerance);
    EXPECT_FALSE(report.symmetric_storage);
    s.tolerance = 10.0 * std::sqrt(d / r);
    HmatrixReport coarse;
    const hmatrix::HMatrix h2(op, s, 2, coarse);
    EXPECT_TRUE(coarse.symmetric_storage);
}

// With every pair of clusters near (eta so small that none is admissible)
// the near field is the whole matrix and its block ILU(0) is its exact
// block LU: the preconditioner inverts A.
TEST(HmatrixNearFieldIlu, IsTheExactInverseWhenEveryBlockIsNear) {
    SphereCase efie(2, 2.0, Formulation::efie);
    efie.symmetrise = true;
    const SphereCase cfie(2, 2.0, Formulation::cfie);
    // 67 unknowns on a line in leaves of at most 16: leaf clusters at two
    // depths (16, and 8 or 9 below a 17), so that near leaves pair a leaf
    // with a cluster that is not one.
    BlockOperator uneven;
    uneven.size = 67;
    for (int i = 0; i < uneven.size; ++i) uneven.positions.push_back({0.1 * i, 0.0, 0.0});
    const std::vector<cplx> entries = random_vector(uneven.size * uneven.size, 15);
    uneven.fill = [&entries](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i)
                a[i + j * ld] = entries[rows[i] + 67 * cols[j]] + (rows[i] == cols[j] ? 20.0 : 0.0);
    };
    const struct {
        const char* name;
        BlockOperator op;
        bool half;
        int leaf;
    } cases[] = {{"CFIE", cfie.block_operator(), false, 16},
                 {"EFIE, symmetrised, lower triangle", efie.block_operator(), true, 16},
                 {"leaves at two depths", uneven, false, 16}};
    for (const auto& k : cases) {
        const int n = k.op.size;
        HmatrixSettings s = small_settings();
        s.eta = 1e-6;
        s.leaf_size = k.leaf;
        HmatrixReport report;
        const hmatrix::HMatrix h(k.op, s, 2, report);
        ASSERT_EQ(report.low_rank_blocks, 0);
        EXPECT_EQ(report.symmetric_storage, k.half) << k.name;
        long long entries = 0;
        const hmatrix::NearFieldIlu ilu(k.op, h, 2, entries);
        const std::vector<cplx> x = random_vector(n, 11);
        std::vector<cplx> ax = dense_product(dense_of(k.op), x, n), z(n);
        ilu.apply(ax.data(), z.data());
        EXPECT_LT(relative_difference(z, x), 1e-9) << k.name;
    }
}

// The near leaves, filled a column cluster at a time (all their rows in
// one call) and copied out, hold exactly the matrix's blocks: 300 unknowns
// on a line, leaves at two depths, a random matrix, eta 2 (near and
// admissible leaves), on the two storages. Every fill call gets
// increasing lists.
TEST(HmatrixAssembly, NearLeavesHoldExactlyTheMatrixBlocks) {
    const int n = 300;
    BlockOperator op;
    op.size = n;
    for (int i = 0; i < n; ++i) op.positions.push_back({0.1 * i, 0.0, 0.0});
    const std::vector<cplx> values = random_vector(n * n, 21);
    std::atomic<bool> unsorted{false};
    op.fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        if (!std::is_sorted(rows.begin(), rows.end()) || !std::is_sorted(cols.begin(), cols.end())) unsorted = true;
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] = values[rows[i] + n * cols[j]];
    };
    for (const bool symmetric : {false, true}) {
        BlockOperator o = op;
        std::vector<cplx> sym(values.size());
        if (symmetric) {  // (A + A^T) / 2
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) sym[i + n * j] = 0.5 * (values[i + n * j] + values[j + n * i]);
            o.symmetric = true;
            o.fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
                for (std::size_t j = 0; j < cols.size(); ++j)
                    for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] = sym[rows[i] + n * cols[j]];
            };
        }
        const std::vector<cplx>& m = symmetric ? sym : values;
        HmatrixSettings s = small_settings();
        s.leaf_size = 24;
        HmatrixReport report;
        const hmatrix::HMatrix h(o, s, 3, report);
        EXPECT_EQ(h.symmetric_storage(), symmetric);
        const auto pairs = h.near_pairs();
        ASSERT_GT(pairs.size(), 10u);
        std::vector<cplx> block;
        for (const auto& [row, col] : pairs) {
            ASSERT_TRUE(h.near_block(row, col, block));
            const std::vector<int>& rows = h.indices()[row];
            const std::vector<int>& cols = h.indices()[col];
            ASSERT_EQ(block.size(), rows.size() * cols.size());
            for (std::size_t j = 0; j < cols.size(); ++j)
                for (std::size_t i = 0; i < rows.size(); ++i)
                    ASSERT_EQ(block[i + j * rows.size()], m[rows[i] + n * cols[j]]) << row << " " << col;
        }
    }
    EXPECT_FALSE(unsorted.load());
}

// A symmetric operator stores its lower block triangle: about half the
// memory, the same product and the same solution as the full storage.
TEST(HmatrixSymmetricStorage, HalfTheMemoryAndTheSameSolution) {
    SphereCase c(3, 4.0, Formulation::efie);
    c.symmetrise = true;
    const BlockOperator op = c.block_operator();
    const int n = op.size;
    HmatrixSettings s = small_settings();
    HmatrixSettings full = s;
    full.use_symmetry = false;
    HmatrixReport half_report, full_report;
    const hmatrix::HMatrix half_h(op, s, 2, half_report), full_h(op, full, 2, full_report);
    EXPECT_TRUE(half_report.symmetric_storage);
    EXPECT_FALSE(full_report.symmetric_storage);
    EXPECT_LE(half_report.compressed_bytes(), 0.55 * full_report.compressed_bytes());
    const std::vector<cplx> x = random_vector(n, 12);
    std::vector<cplx> y_half(n), y_full(n);
    half_h.multiply(x.data(), y_half.data(), 1);
    full_h.multiply(x.data(), y_full.data(), 1);
    EXPECT_LT(relative_difference(y_half, y_full), 5.0 * s.tolerance);
    // Products of several columns at once agree with one at a time.
    std::vector<cplx> x2 = x;
    const std::vector<cplx> second = random_vector(n, 13);
    x2.insert(x2.end(), second.begin(), second.end());
    std::vector<cplx> y2(2 * n), y_second(n);
    half_h.multiply(x2.data(), y2.data(), 2);
    half_h.multiply(second.data(), y_second.data(), 1);
    EXPECT_LT(relative_difference(std::vector<cplx>(y2.begin() + n, y2.end()), y_second), 1e-12);

    std::vector<cplx> b_half = c.rhs({PlaneWave{}}), b_full = b_half;
    HmatrixReport r1, r2;
    factorise_hmatrix(op, s, r1)->solve(b_half, 1);
    factorise_hmatrix(op, full, r2)->solve(b_full, 1);
    EXPECT_LT(relative_difference(b_half, b_full), 10.0 * s.tolerance);
    // The solution is that of the dense matrix.
    std::vector<cplx> x_dense = c.rhs({PlaneWave{}});
    std::vector<cplx> lu = dense_of(op);
    solve_dense(n, lu, x_dense);
    EXPECT_LT(relative_difference(b_half, x_dense), 100.0 * s.tolerance);
    // Both estimates follow their storage.
    const HmatrixEstimate e_half = estimate_hmatrix_bytes(op, s), e_full = estimate_hmatrix_bytes(op, full);
    EXPECT_LE(e_half.dense_bytes + e_half.low_rank_bytes, 0.6 * (e_full.dense_bytes + e_full.low_rank_bytes));
}


TEST(HmatrixAgainstDense, ManyRightHandSidesSolvedAtOnce) {
    SphereCase c(1, 1.0, Formulation::efie);
    const BlockOperator op = c.block_operator();
    const int n = op.size;
    HmatrixSettings s = small_settings();
    s.leaf_size = 8;
    HmatrixReport report;
    auto system = factorise_hmatrix(op, s, report);
    PlaneWave side;
    side.k_dir = {1.0, 0.0, 0.0};
    side.e_pol = {0.0, 0.0, 1.0};
    std::vector<cplx> b = c.rhs({PlaneWave{}, side});
    std::vector<cplx> x_dense = b, a = c.dense(1);
    LuFactors(n, a).solve(x_dense, 2);
    system->solve(b, 2);
    EXPECT_EQ(report.solves->iterations.size(), 2u);
    EXPECT_LT(relative_difference(b, x_dense), 100.0 * s.tolerance);
}

TEST(HmatrixFailures, GmresThatDoesNotConvergeThrowsWithTheNumbers) {
    SphereCase c(2, 2.0, Formulation::efie);
    HmatrixSettings s = small_settings();
    s.max_iterations = 2;
    s.preconditioner = HmatrixPreconditioner::block_jacobi;
    s.preconditioner_block = 4;
    HmatrixReport report;
    auto system = factorise_hmatrix(c.block_operator(), s, report);
    std::vector<cplx> b = c.rhs({PlaneWave{}});
    try {
        system->solve(b, 1);
        FAIL() << "expected the solve to fail";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("GMRES did not converge"), std::string::npos) << what;
        EXPECT_NE(what.find("after 2 iterations"), std::string::npos) << what;
    }
    EXPECT_GT(report.solves->residuals.at(0), s.gmres_tolerance);
}

// A singular pivot block of the near-field ILU (the first leaf cluster's
// own block is zero; it couples only with the second) gives way to block
// Jacobi, whose larger block is regular: the solve still succeeds, and the
// report says which preconditioner ran and why.
TEST(HmatrixFailures, SingularIluPivotFallsBackToBlockJacobi) {
    const int n = 64;
    BlockOperator op;
    op.size = n;
    for (int i = 0; i < n; ++i) op.positions.push_back({double(i), 0.0, 0.0});
    auto entry = [](int i, int j) -> cplx {
        if (i < 16 && j < 16) return (j == (i ^ 8)) ? 1.0 : 0.0;  // [[0, I], [I, 0]]
        if (i == j) return 4.0;
        return (i < 16 || j < 16) ? 0.0 : 0.1 / (1.0 + std::abs(i - j));
    };
    op.fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) a[i + j * ld] = entry(rows[i], cols[j]);
    };
    HmatrixSettings s;
    s.leaf_size = 8;
    s.preconditioner_block = 16;
    s.threads = 2;
    HmatrixReport report;
    auto system = factorise_hmatrix(op, s, report);
    EXPECT_NE(report.preconditioner.find("block Jacobi"), std::string::npos) << report.preconditioner;
    EXPECT_NE(report.preconditioner_note.find("singular"), std::string::npos) << report.preconditioner_note;
    std::vector<cplx> b = random_vector(n, 14), x = b;
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) a[i + static_cast<std::size_t>(j) * n] = entry(i, j);
    solve_dense(n, a, b);
    system->solve(x, 1);
    EXPECT_LT(relative_difference(x, b), 1e-5);
}

TEST(HmatrixFailures, SettingsOutOfRangeAreRefused) {
    SphereCase c(1, 1.0, Formulation::efie);
    const BlockOperator op = c.block_operator();
    HmatrixReport report;
    for (double tol : {0.0, -1e-4, 0.5, std::nan("")}) {
        HmatrixSettings s;
        s.tolerance = tol;
        EXPECT_THROW(factorise_hmatrix(op, s, report), std::invalid_argument) << tol;
    }
    HmatrixSettings s;
    s.gmres_tolerance = 1.0;
    EXPECT_THROW(factorise_hmatrix(op, s, report), std::invalid_argument);
    BlockOperator no_positions = op;
    no_positions.positions.clear();
    EXPECT_THROW(factorise_hmatrix(no_positions, HmatrixSettings{}, report), std::invalid_argument);
}

TEST(HmatrixEstimate, IsCloseToTheCompressedSize) {
    SphereCase c(3, 4.0, Formulation::efie);
    const BlockOperator op = c.block_operator();
    HmatrixSettings s;
    s.threads = 2;
    const HmatrixEstimate e = estimate_hmatrix_bytes(op, s);
    HmatrixReport report;
    const hmatrix::HMatrix h(op, s, 2, report);
    // The near blocks exactly; the admissible ones (some of which end up
    // dense) from the sample.
    EXPECT_LE(e.dense_bytes, report.dense_bytes);
    EXPECT_GT(e.dense_bytes + e.low_rank_bytes, 0.8 * report.compressed_bytes());
    EXPECT_LT(e.dense_bytes + e.low_rank_bytes, 1.25 * report.compressed_bytes());
    EXPECT_GT(e.sampled_blocks, 0);
}

#ifdef SIE_HMAT_OSS
// hmat-oss's H-LU on the same operator: one factorisation, two waves.
TEST(HmatOss, EfieLevel2AgainstDense) {
    SphereCase c(2, 2.0, Formulation::efie);
    const int n = c.records.unknowns();
    HmatOssSettings s;
    s.leaf_size = 16;
    HmatOssReport report;
    auto system = factorise_hmat_oss(c.block_operator(), s, report);
    EXPECT_GT(report.assembled_bytes, 0.0);
    PlaneWave side;
    side.k_dir = {1.0, 0.0, 0.0};
    side.e_pol = {0.0, 0.0, 1.0};
    std::vector<cplx> b = c.rhs({PlaneWave{}, side});
    std::vector<cplx> x_dense = b;
    LuFactors(n, c.dense(2)).solve(x_dense, 2);
    system->solve(b, 2);
    EXPECT_LT(relative_difference(b, x_dense), 100.0 * s.tolerance);
}
#endif

}  // namespace
}  // namespace sie::solver
