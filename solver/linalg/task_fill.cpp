#include "solver/linalg/task_fill.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <numeric>
#include <vector>

namespace sie::solver {

void fill_in_tasks(const BlockOperator& op, cplx* a, long ld, int threads, Progress& progress,
                   const TaskShape& shape) {
    const int n = op.size;
    if (n <= 0) return;
    const int workers = std::max(1, threads > 0 ? threads : omp_get_max_threads());
    const int by_width = std::max(1, n / std::max(1, shape.min_columns));
    const int tasks = std::clamp(workers * std::max(1, shape.tasks_per_thread), 1, by_width);
    std::vector<int> rows(n);
    std::iota(rows.begin(), rows.end(), 0);
    std::atomic<long> done{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    progress.update(0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(workers)
    for (int t = 0; t < tasks; ++t) {
        // Runs of equal width (to one column), so of equal cost.
        const int first = static_cast<int>(static_cast<long>(n) * t / tasks);
        const int last = static_cast<int>(static_cast<long>(n) * (t + 1) / tasks);
        try {
            std::vector<int> cols(last - first);
            std::iota(cols.begin(), cols.end(), first);
            op.fill(rows, cols, a + static_cast<long>(first) * ld, ld, 1);
        } catch (...) {
            const std::lock_guard<std::mutex> guard(failure_lock);
            if (!failure) failure = std::current_exception();
        }
        const long now = done.fetch_add(last - first, std::memory_order_relaxed) + (last - first);
        if (omp_get_thread_num() == 0) progress.update(now);
    }
    if (failure) std::rethrow_exception(failure);
    progress.update(n);
}

}  // namespace sie::solver
