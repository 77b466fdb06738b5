#include "solver/linalg/task_fill.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <numeric>
#include <vector>

namespace sie::solver {
namespace {

using Point = std::array<double, 3>;

// Splits order[first, last) of unknowns across the longest side of their
// box at the median, moved to where the position changes, until a part
// has at most `leaf` unknowns; `rank` breaks ties (the grouped order).
void bisect(std::vector<int>& order, int first, int last, const std::vector<Point>& at, const std::vector<int>& rank,
            int leaf) {
    if (last - first <= leaf) return;
    Point low = at[order[first]], high = low;
    for (int i = first; i < last; ++i)
        for (int d = 0; d < 3; ++d) {
            low[d] = std::min(low[d], at[order[i]][d]);
            high[d] = std::max(high[d], at[order[i]][d]);
        }
    int axis = 0;
    for (int d = 1; d < 3; ++d)
        if (high[d] - low[d] > high[axis] - low[axis]) axis = d;
    if (high[axis] - low[axis] <= 0.0) return;  // all at one position
    std::sort(order.begin() + first, order.begin() + last, [&](int a, int b) {
        if (at[a][axis] != at[b][axis]) return at[a][axis] < at[b][axis];
        if (at[a] != at[b]) return at[a] < at[b];
        return rank[a] < rank[b];
    });
    // The median, or the nearest place on either side where the position
    // changes (there is one: the box has a positive side).
    const int middle = first + (last - first) / 2;
    auto apart = [&](int i) { return at[order[i - 1]] != at[order[i]]; };
    int split = -1;
    for (int step = 0; split < 0; ++step) {
        if (middle - step > first && apart(middle - step)) split = middle - step;
        else if (middle + step < last && middle + step > first && apart(middle + step)) split = middle + step;
    }
    bisect(order, first, split, at, rank, leaf);
    bisect(order, split, last, at, rank, leaf);
}

}  // namespace

std::vector<int> task_column_order(const BlockOperator& op, int leaf) {
    const int n = op.size;
    std::vector<int> order(static_cast<std::size_t>(std::max(n, 0)));
    std::vector<int> rank(order.size());
    std::iota(rank.begin(), rank.end(), 0);
    if (static_cast<int>(op.grouped_order.size()) == n) rank = op.grouped_order;
    for (int u = 0; u < n; ++u) order[rank[u]] = u;  // the grouped order
    if (static_cast<int>(op.positions.size()) == n && n > 0) bisect(order, 0, n, op.positions, rank, std::max(1, leaf));
    return order;
}

void fill_in_tasks(const BlockOperator& op, cplx* a, long ld, int threads, Progress& progress,
                   const TaskShape& shape) {
    const int n = op.size;
    if (n <= 0) return;
    const int workers = std::max(1, threads > 0 ? threads : omp_get_max_threads());
    const int by_width = std::max(1, n / std::max(1, shape.min_columns));
    const int tasks = std::clamp(workers * std::max(1, shape.tasks_per_thread), 1, by_width);
    const std::vector<int> order = task_column_order(op);
    std::vector<int> rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    std::atomic<long> done{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    // Columns done, in the bar's own units (its total for all n).
    const long total = progress.total() > 0 ? progress.total() : n;
    auto report = [&](long columns) { progress.update(columns * total / n); };
    report(0);
#pragma omp parallel num_threads(workers)
    {
        std::vector<cplx> scratch;
#pragma omp for schedule(dynamic, 1)
        for (int t = 0; t < tasks; ++t) {
            // Runs of equal width (to one column), so of equal cost.
            const int first = static_cast<int>(static_cast<long>(n) * t / tasks);
            const int last = static_cast<int>(static_cast<long>(n) * (t + 1) / tasks);
            const int width = last - first;
            try {
                std::vector<int> cols(order.begin() + first, order.begin() + last);
                std::sort(cols.begin(), cols.end());
                if (cols.back() - cols.front() + 1 == width) {  // consecutive: in place
                    op.fill(rows, cols, a + static_cast<long>(cols.front()) * ld, ld, 1);
                } else {
                    scratch.assign(static_cast<std::size_t>(n) * width, cplx(0.0));
                    op.fill(rows, cols, scratch.data(), n, 1);
                    for (int j = 0; j < width; ++j)
                        std::copy_n(scratch.data() + static_cast<std::size_t>(j) * n, n,
                                    a + static_cast<long>(cols[j]) * ld);
                }
            } catch (...) {
                const std::lock_guard<std::mutex> guard(failure_lock);
                if (!failure) failure = std::current_exception();
            }
            const long now = done.fetch_add(width, std::memory_order_relaxed) + width;
            if (omp_get_thread_num() == 0) report(now);
        }
    }
    if (failure) std::rethrow_exception(failure);
    report(n);
}

}  // namespace sie::solver
