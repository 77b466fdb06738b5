/*
 * Does the arithmetic of the block-cyclic layout without talking to other processes. A grid is
 * chosen or parsed first; its shape and the block size then decide how many rows and columns a
 * process holds, which global index a local one stands for, how the local columns are cut into
 * fill tasks and how much memory the largest share takes. The results depend on the arguments
 * alone, so processes passing the same ones agree without a message.
 */
#include "solver/linalg/distributed_layout.h"

#include <algorithm>
#include <cstdlib>
#include <vector>
#include <stdexcept>

extern "C" {
// ScaLAPACK tools: local extent of a block-cyclic dimension, and the global
// index of a local one (both 1-based in Fortran, indices counted from 1).
int numroc_(const int* n, const int* nb, const int* iproc, const int* isrcproc, const int* nprocs);
int indxl2g_(const int* indxloc, const int* nb, const int* iproc, const int* isrcproc, const int* nprocs);
}

namespace sie::solver {

std::string ProcessGrid::text() const { return std::to_string(rows) + "x" + std::to_string(cols); }

ProcessGrid near_square_grid(int processes) {
    if (processes < 1) throw std::invalid_argument("a process grid needs at least one process");
    int rows = 1;
    // The last divisor found is the largest one not above the square root: 12 processes try 1, 2
    // and 3 and give 3x4, while 7 give 1x7.
    for (int r = 1; r * r <= processes; ++r)
        if (processes % r == 0) rows = r;
    return {rows, processes / rows};
}

ProcessGrid parse_grid(const std::string& text) {
    const std::string expected = "--grid " + text + ": expected PRxPC with positive integers, e.g. 2x2";
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 == text.size()) throw std::invalid_argument(expected);
    auto number = [&](const std::string& part) {
        // Six digits at most keep atoi within int. The text is split at the first x, so a second
        // one, as in 2x3x4, lands in the column part and is refused here.
        if (part.size() > 6 || part.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument(expected);
        const int v = std::atoi(part.c_str());
        if (v < 1) throw std::invalid_argument(expected);
        return v;
    };
    return {number(text.substr(0, x)), number(text.substr(x + 1))};
}

// With n = 200, block = 64 and two processes, index 0 holds blocks 0 and 2 (128 rows) and index 1
// holds blocks 1 and 3 (64 + 8 = 72).
int local_extent(int n, int block, int index, int count) {
    const int source = 0;
    return numroc_(&n, &block, &index, &source, &count);
}

// Shifts to Fortran's 1-based index and back. Local 70 on index 1 of 2 with block 64 is offset 6
// in its second block, which is global block 3, so the result is 198.
int global_index(int local, int block, int index, int count) {
    const int source = 0, local1 = local + 1;
    return indxl2g_(&local1, &block, &index, &source, &count) - 1;
}

std::vector<FillTask> local_fill_tasks(int local_cols, int block, int workers, int tasks_per_thread,
                                       int min_columns) {
    std::vector<FillTask> tasks;
    if (local_cols <= 0 || block <= 0) return tasks;
    const long target = std::max(1L, static_cast<long>(std::max(1, workers)) * std::max(1, tasks_per_thread));
    // For 200 columns, block 64, 2 workers and 8 tasks each, the target is 16 tasks and ceil(200 /
    // 16) = 13 is raised to the minimum of 16. The blocks of 64, 64, 64 and 8 columns then give
    // twelve tasks of 16 and one of 8.
    const int width = static_cast<int>(
        std::clamp<long>((local_cols + target - 1) / target, std::max(1, min_columns), static_cast<long>(block)));
    for (int start = 0; start < local_cols; start += block) {
        const int columns = std::min(block, local_cols - start);
        const int pieces = (columns + width - 1) / width;
        // Equal runs: piece p ends at columns (p + 1) / pieces.
        for (int p = 0; p < pieces; ++p) {
            // The product is taken in long before dividing, and neighbouring pieces share a bound,
            // so no column is lost or repeated: 50 columns in 4 pieces are cut at 12, 25 and 37.
            const int first = start + static_cast<int>(static_cast<long>(columns) * p / pieces);
            const int last = start + static_cast<int>(static_cast<long>(columns) * (p + 1) / pieces);
            tasks.push_back({first, last - first});
        }
    }
    std::stable_sort(tasks.begin(), tasks.end(), [](const FillTask& a, const FillTask& b) { return a.count > b.count; });
    return tasks;
}

MemoryPlan memory_plan(int unknowns, const ProcessGrid& grid, int block, int threads) {
    constexpr double kComplexBytes = 16.0, kPivotBytes = 4.0;
    MemoryPlan p;
    // Index 0 in both directions holds the largest share, so the plan bounds every process.
    p.local_rows = local_extent(unknowns, block, 0, grid.rows);
    p.local_cols = local_extent(unknowns, block, 0, grid.cols);
    const double rows = p.local_rows, cols = p.local_cols, nb = std::min(block, unknowns);
    // Computed in double, since the byte count soon exceeds int: 7680 unknowns on 2x2 with block
    // 64 give 3840 x 3840 entries, or 225 MiB.
    p.matrix_bytes = kComplexBytes * rows * cols;
    const double rhs = kComplexBytes * rows + kPivotBytes * (rows + nb);
    const double panels = 2.0 * kComplexBytes * nb * (rows + cols) + kComplexBytes * nb * rows * std::max(0, threads - 1);
    p.total_bytes = p.matrix_bytes + rhs + panels + kReplicatedBytesPerUnknown * unknowns + kProcessBaseBytes;
    return p;
}

}  // namespace sie::solver
