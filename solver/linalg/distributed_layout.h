// The 2-D block-cyclic layout of a dense matrix over a grid of processes:
// the grid's shape, the share of rows and columns each process holds, and
// the memory a process needs for its share.
//
// Rows are dealt out in blocks of `block`: global row g (0-based) lives on
// process row (g / block) mod P_r at local row
//   (g / (block P_r)) block + g mod block,
// and columns likewise over the P_c process columns (Blackford et al.,
// ScaLAPACK Users' Guide, SIAM 1997, sec. 4.3). Process row p holds
// numroc(N, block, p, 0, P_r) rows, process (0, 0) the most.
#pragma once

#include <string>
#include <vector>

namespace sie::solver {

struct ProcessGrid {
    int rows = 0, cols = 0;
    int size() const { return rows * cols; }
    std::string text() const;  // "PRxPC"
};

// The grid nearest to square for p processes: P_r the largest divisor of
// p not above sqrt(p), P_c = p / P_r (a prime p gives 1 x p).
ProcessGrid near_square_grid(int processes);

// Parses "PRxPC" (both positive integers). Throws std::invalid_argument
// naming what was expected.
ProcessGrid parse_grid(const std::string& text);

// Rows (or columns) of an extent `n` dealt in blocks of `block` that the
// process at `index` of `count` holds (ScaLAPACK numroc).
int local_extent(int n, int block, int index, int count);

// Global index (0-based) of local index `local` (0-based) on process
// `index` of `count` (ScaLAPACK indxl2g).
int global_index(int local, int block, int index, int count);

// One task of a process's fill: `count` of its local columns from local
// column `first`, all within one block of the layout. With the unknowns
// laid out in clusters in space, a block's columns are neighbours, and a
// task of all local rows against them sweeps their triangles once.
struct FillTask {
    int first = 0, count = 0;
};

// The tasks of a fill of `local_cols` local columns dealt in blocks of
// `block`: every block cut into equal runs of at most
// w = clamp(ceil(local_cols / (workers tasks_per_thread)), min_columns,
// block) columns, so that there are about tasks_per_thread tasks per
// thread, or one per block when the blocks are more; the widest first,
// for a dynamic schedule. Each local column is in exactly one task.
std::vector<FillTask> local_fill_tasks(int local_cols, int block, int workers, int tasks_per_thread = 8,
                                       int min_columns = 16);

// What the process holding the largest share of an N x N system keeps:
// its matrix share, the right-hand side share and pivots, the panels the
// fill and the factorisation work on (two block-wide panels of its rows
// and of its columns, and one block-wide panel of its rows for each fill
// thread beyond the first: the scratch of a reordered fill), and what
// every process holds whole (mesh, RWG and
// triangle records, far-field samples, the solution) plus the runtime.
struct MemoryPlan {
    int local_rows = 0, local_cols = 0;
    double matrix_bytes = 0.0, total_bytes = 0.0;
};
// Bytes every process holds for each unknown whatever the grid: records,
// far-field samples and the gathered solution (measured: under 2 kB per
// unknown at 7680 unknowns; twice that for margin).
inline constexpr double kReplicatedBytesPerUnknown = 4096.0;
// The process itself: MPI, BLAS and OpenMP runtimes and the code
// (measured: about 20 MiB resident for a small case).
inline constexpr double kProcessBaseBytes = 64.0 * 1048576.0;
MemoryPlan memory_plan(int unknowns, const ProcessGrid& grid, int block, int threads = 1);

}  // namespace sie::solver
