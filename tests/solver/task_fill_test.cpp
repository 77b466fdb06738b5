// The task-based whole-matrix fill: every entry once, in place, whatever
// the threads and the cut, equal to one whole-matrix call of the library's
// block routine; the bar ends at the matrix size; a task's failure is
// rethrown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels_block.h"
#include "solver/linalg/task_fill.h"

namespace {

using namespace sie::solver;

// A(i, j) = i + 1000 j + j i (imaginary), and how often each entry is written.
BlockOperator counting_operator(int n, std::vector<std::atomic<int>>& writes) {
    BlockOperator op;
    op.size = n;
    op.fill = [n, &writes](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int) {
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) {
                a[i + j * ld] = cplx(rows[i] + 1000.0 * cols[j], 1.0 * rows[i] * cols[j]);
                writes[rows[i] + static_cast<std::size_t>(cols[j]) * n].fetch_add(1);
            }
    };
    return op;
}

struct Cut {
    int n, threads;
    TaskShape shape;
};

class TaskCuts : public ::testing::TestWithParam<Cut> {};

TEST_P(TaskCuts, WriteEveryEntryOnceInPlace) {
    const Cut c = GetParam();
    std::vector<std::atomic<int>> writes(static_cast<std::size_t>(c.n) * c.n);
    const BlockOperator op = counting_operator(c.n, writes);
    const long ld = c.n + 3;
    std::vector<cplx> a(static_cast<std::size_t>(ld) * c.n, cplx(-7.0, 7.0));
    Progress bar("fill", c.n, false);
    fill_in_tasks(op, a.data(), ld, c.threads, bar, c.shape);
    for (int j = 0; j < c.n; ++j) {
        for (int i = 0; i < c.n; ++i) {
            ASSERT_EQ(writes[i + static_cast<std::size_t>(j) * c.n].load(), 1) << i << "," << j;
            ASSERT_EQ(a[i + j * ld], cplx(i + 1000.0 * j, 1.0 * i * j));
        }
        for (long i = c.n; i < ld; ++i) ASSERT_EQ(a[i + j * ld], cplx(-7.0, 7.0));  // padding untouched
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, TaskCuts,
                         ::testing::Values(Cut{1, 1, {}}, Cut{37, 1, {}}, Cut{37, 4, {8, 1}}, Cut{200, 3, {8, 32}},
                                           Cut{200, 7, {3, 5}}, Cut{64, 16, {64, 1}}));

// In task order: every entry once, A's column c[j] at column j of a, c a
// permutation whose tasks' runs were each written by one call in place;
// the same for an operator that shares a call's threads itself (its calls
// on all threads, runs of shared_call_columns).
TEST_P(TaskCuts, InTaskOrderWriteEveryColumnOnceInPlace) {
    const Cut c = GetParam();
    for (const bool shares : {false, true}) {
        std::vector<std::atomic<int>> writes(static_cast<std::size_t>(c.n) * c.n);
        BlockOperator op = counting_operator(c.n, writes);
        op.fill_shares_threads = shares;
        op.positions.resize(c.n);
        for (int u = 0; u < c.n; ++u) op.positions[u] = {std::cos(2.4 * u), std::sin(2.4 * u), 0.01 * u};  // scattered
        const long ld = c.n + 3;
        std::vector<cplx> a(static_cast<std::size_t>(ld) * c.n, cplx(-7.0, 7.0));
        Progress bar("fill", c.n, false);
        TaskShape shape = c.shape;
        shape.shared_call_columns = std::max(1, c.n / 3);
        const std::vector<int> columns = fill_columns_in_tasks(op, a.data(), ld, c.threads, bar, shape);
        ASSERT_EQ(static_cast<int>(columns.size()), c.n);
        std::vector<int> sorted = columns;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, all_positions(c.n));
        for (int j = 0; j < c.n; ++j) {
            const int col = columns[j];
            for (int i = 0; i < c.n; ++i) {
                ASSERT_EQ(writes[i + static_cast<std::size_t>(col) * c.n].load(), 1) << i << "," << col << " " << shares;
                ASSERT_EQ(a[i + j * ld], cplx(i + 1000.0 * col, 1.0 * i * col));
            }
            for (long i = c.n; i < ld; ++i) ASSERT_EQ(a[i + j * ld], cplx(-7.0, 7.0));  // padding untouched
        }
    }
}

TEST(TaskFill, AFailingTaskIsRethrownAfterTheOthers) {
    BlockOperator op;
    op.size = 100;
    std::atomic<int> calls{0};
    op.fill = [&](const std::vector<int>&, const std::vector<int>& cols, cplx*, long, int) {
        calls.fetch_add(1);
        if (cols.front() == 0) throw std::runtime_error("task failed");
    };
    std::vector<cplx> a(100 * 100);
    Progress bar("fill", 100, false);
    EXPECT_THROW(fill_in_tasks(op, a.data(), 100, 4, bar, {8, 5}), std::runtime_error);
    EXPECT_EQ(calls.load(), 20);
}

// The EFIE matrix of the level-2 sphere in tasks equals one whole-matrix
// call of the block routine (the same entries, each from one call).
TEST(TaskFill, EfieInTasksEqualsOneBlockCall) {
    sie::host::MeshRecords rec(sie::host::icosphere(1.0, 2));
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    const int n = rec.unknowns();
    const double near = 0.3, k = 2.0;
    const int32_t region = 1;
    BlockOperator op;
    op.size = n;
    op.fill = [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld, int threads) {
        std::vector<int32_t> r(rows.begin(), rows.end()), c(cols.begin(), cols.end());
        for (auto& v : r) ++v;
        for (auto& v : c) ++v;
        const int32_t rc = static_cast<int32_t>(r.size()), cc = static_cast<int32_t>(c.size()), t = threads;
        const int64_t l = ld;
        SIE_BLOCK_ZMN_RWG_L_RWG(&rec.mesh(), &tables.rule(), &near, &region, &k, rec.rwg().data(), &rc, r.data(), &cc,
                                c.data(), reinterpret_cast<SIE_COMPLEX*>(a), &l, &t);
    };
    std::vector<cplx> whole(static_cast<std::size_t>(n) * n), tasks(whole.size());
    std::vector<int> all(n);
    std::iota(all.begin(), all.end(), 0);
    op.fill(all, all, whole.data(), n, 1);
    Progress bar("fill", n, false);
    fill_in_tasks(op, tasks.data(), n, 3, bar, {5, 16});
    double largest = 0.0, worst = 0.0;
    for (std::size_t e = 0; e < whole.size(); ++e) {
        largest = std::max(largest, std::abs(whole[e]));
        worst = std::max(worst, std::abs(whole[e] - tasks[e]));
    }
    EXPECT_LT(worst, 1e-13 * largest);
}

}  // namespace
