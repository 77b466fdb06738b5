// A whole-matrix fill of a BlockOperator in many tasks of balanced cost,
// for the dense backend: the progress bar advances as tasks finish, with
// no barrier between panels.
#pragma once

#include "solver/linalg/block_operator.h"
#include "solver/run/progress.h"

namespace sie::solver {

// How fill_in_tasks cuts the matrix: every row against a run of
// consecutive columns per task, `tasks_per_thread` tasks per thread (at
// least `min_columns` columns each). A task of all rows sweeps each basis
// triangle of its columns once against every testing triangle (the
// library's block routines integrate each triangle pair once per call), so
// only the triangles two runs share are swept twice; with n columns and t
// tasks their share falls as t / n.
struct TaskShape {
    int tasks_per_thread = 8;
    int min_columns = 32;
};

// a[i + j ld] = A(i, j) for the whole matrix of `op` (op.size squared), in
// tasks of `shape` on `threads` OpenMP threads (0: all cores), each task
// one op.fill call with threads = 1. `progress` counts columns (its total
// should be op.size) and is updated by the calling thread, as tasks
// finish. An exception thrown by a task is rethrown once every task has
// ended.
void fill_in_tasks(const BlockOperator& op, cplx* a, long ld, int threads, Progress& progress,
                   const TaskShape& shape = {});

}  // namespace sie::solver
