#include "solver/linalg/task_fill.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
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

namespace {

// The tasks of a fill: `columns` holds each task's columns, sorted, task
// after task; task t has columns[start[t]] .. columns[start[t + 1] - 1].
struct TaskPlan {
    std::vector<int> columns;
    std::vector<int> start;
    int tasks() const { return static_cast<int>(start.size()) - 1; }
};

// Runs of task_column_order, workers * tasks_per_thread of them (at most
// one per min_columns columns), narrowing from 3/2 of the mean width to 1/2
// of it: task t of T ends at n F((t + 1) / T), F(u) = (3u - u^2) / 2, so
// that the tasks the schedule hands out last, when threads run out of
// work, are the shortest.
TaskPlan plan_tasks(const BlockOperator& op, int workers, const TaskShape& shape) {
    const int n = op.size;
    const int by_width = std::max(1, n / std::max(1, shape.min_columns));
    const int tasks = std::clamp(workers * std::max(1, shape.tasks_per_thread), 1, std::min(by_width, n));
    TaskPlan plan;
    plan.columns = task_column_order(op);
    plan.start.resize(tasks + 1);
    plan.start[0] = 0;
    for (int t = 1; t <= tasks; ++t) {
        const double u = static_cast<double>(t) / tasks;
        const int end = static_cast<int>(std::lround(n * 0.5 * (3.0 * u - u * u)));
        // At least one column each, and one left for each later task.
        plan.start[t] = std::clamp(end, plan.start[t - 1] + 1, n - (tasks - t));
    }
    for (int t = 0; t < tasks; ++t)
        std::sort(plan.columns.begin() + plan.start[t], plan.columns.begin() + plan.start[t + 1]);
    return plan;
}

// Runs fill_task(cols, scratch) for every task of `plan` on `workers`
// OpenMP threads (handed out one at a time), the bar counting
// columns as tasks finish; the first exception is rethrown at the end.
template <class FillTask>
void run_tasks(const BlockOperator& op, const TaskPlan& plan, int workers, Progress& progress, FillTask fill_task) {
    const int n = op.size;
    const int tasks = plan.tasks();
    std::atomic<long> done{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    // Columns done, in the bar's own units (its total for all n).
    const long total = progress.total() > 0 ? progress.total() : n;
    auto report = [&](long columns) { progress.update(columns * total / n); };
    report(0);
    // A thread that finds no task left sleeps until the last one ends,
    // rather than spinning in the region's closing barrier.
    std::atomic<int> next{0}, ended{0};
    std::mutex end_lock;
    std::condition_variable all_ended;
#pragma omp parallel num_threads(workers)
    {
        {
            std::vector<cplx> scratch;
            for (int t = next.fetch_add(1); t < tasks; t = next.fetch_add(1)) {
                const std::vector<int> cols(plan.columns.begin() + plan.start[t],
                                            plan.columns.begin() + plan.start[t + 1]);
                try {
                    fill_task(cols, plan.start[t], scratch);
                } catch (...) {
                    const std::lock_guard<std::mutex> guard(failure_lock);
                    if (!failure) failure = std::current_exception();
                }
                const long width = static_cast<long>(cols.size());
                const long now = done.fetch_add(width, std::memory_order_relaxed) + width;
                if (omp_get_thread_num() == 0) report(now);
                if (ended.fetch_add(1) + 1 == tasks) {
                    const std::lock_guard<std::mutex> guard(end_lock);
                    all_ended.notify_all();
                }
            }
        }
        std::unique_lock<std::mutex> guard(end_lock);
        all_ended.wait(guard, [&] { return ended.load() == tasks; });
    }
    if (failure) std::rethrow_exception(failure);
    report(n);
}

int worker_count(int threads) { return std::max(1, threads > 0 ? threads : omp_get_max_threads()); }

}  // namespace

void fill_in_tasks(const BlockOperator& op, cplx* a, long ld, int threads, Progress& progress,
                   const TaskShape& shape) {
    const int n = op.size;
    if (n <= 0) return;
    const int workers = worker_count(threads);
    const TaskPlan plan = plan_tasks(op, workers, shape);
    const std::vector<int> rows = all_positions(n);
    run_tasks(op, plan, workers, progress, [&](const std::vector<int>& cols, int, std::vector<cplx>& scratch) {
        const int width = static_cast<int>(cols.size());
        if (cols.back() - cols.front() + 1 == width) {  // consecutive: in place
            op.fill(rows, cols, a + static_cast<long>(cols.front()) * ld, ld, 1);
            return;
        }
        scratch.assign(static_cast<std::size_t>(n) * width, cplx(0.0));
        op.fill(rows, cols, scratch.data(), n, 1);
        for (int j = 0; j < width; ++j)
            std::copy_n(scratch.data() + static_cast<std::size_t>(j) * n, n, a + static_cast<long>(cols[j]) * ld);
    });
}

std::vector<int> fill_columns_in_tasks(const BlockOperator& op, cplx* a, long ld, int threads, Progress& progress,
                                       const TaskShape& shape) {
    const int n = op.size;
    if (n <= 0) return {};
    const int workers = worker_count(threads);
    const std::vector<int> rows = all_positions(n);
    if (op.fill_shares_threads && workers > 1) {
        // Runs of the clustered order, one call on every thread each; one
        // call takes the operator's own order (no bisection to wait for).
        const int width = std::max(1, shape.shared_call_columns);
        const int calls = (n + width - 1) / width;
        std::vector<int> columns = calls > 1 ? task_column_order(op) : rows;
        const long total = progress.total() > 0 ? progress.total() : n;
        progress.update(0);
        for (int c = 0; c < calls; ++c) {
            const int first = static_cast<int>(static_cast<long>(n) * c / calls);
            const int last = static_cast<int>(static_cast<long>(n) * (c + 1) / calls);
            std::sort(columns.begin() + first, columns.begin() + last);
            const std::vector<int> cols(columns.begin() + first, columns.begin() + last);
            op.fill(rows, cols, a + static_cast<long>(first) * ld, ld, workers);
            progress.update(static_cast<long>(last) * total / n);
        }
        return columns;
    }
    TaskPlan plan = plan_tasks(op, workers, shape);
    run_tasks(op, plan, workers, progress, [&](const std::vector<int>& cols, int first, std::vector<cplx>&) {
        op.fill(rows, cols, a + static_cast<long>(first) * ld, ld, 1);
    });
    return std::move(plan.columns);
}

}  // namespace sie::solver
