// A whole-matrix fill of a BlockOperator in many tasks of balanced cost,
// for the dense backend: the progress bar advances as tasks finish, with
// no barrier between panels.
#pragma once

#include <vector>

#include "solver/linalg/block_operator.h"
#include "solver/run/progress.h"

namespace sie::solver {

// How fill_in_tasks cuts the matrix: every row against a set of columns
// per task, `tasks_per_thread` tasks per thread (one per `min_columns`
// columns at most), the first 3/2 of the mean width, narrowing to 1/2 of
// it for the last, which the dynamic schedule hands out when the threads
// run out of work. A task
// of all rows sweeps each basis triangle of its columns once against every
// testing triangle (the library's block routines integrate each triangle
// pair once per call), so only the triangles two tasks share are swept
// twice. The columns are dealt out in task_column_order: clusters in space
// when the operator gives its positions, so that a task's functions share
// their triangles and the triangles swept twice are those on the rims of
// the clusters.
struct TaskShape {
    int tasks_per_thread = 8;
    int min_columns = 32;
    // For an operator whose fill shares its threads
    // (BlockOperator::fill_shares_threads): columns per call of op.fill on
    // all threads, runs of task_column_order, the bar advancing per call.
    int shared_call_columns = 4096;
};

// The columns of `op` in the order fill_in_tasks deals them out: with
// op.positions, the leaves (at most `leaf` unknowns each) of a recursive
// bisection of the unknowns' positions across the longest side of their
// box, leaf after leaf, unknowns at one position never apart (the PMCHWT's
// j_n and m_n, evaluated together); without positions, op.grouped_order's
// order (the operator's own when that is empty). A permutation of
// 0..op.size-1.
std::vector<int> task_column_order(const BlockOperator& op, int leaf = 16);

// a[i + j ld] = A(i, j) for the whole matrix of `op` (op.size squared), in
// tasks of `shape` on `threads` OpenMP threads (0: all cores), each task
// one op.fill call with threads = 1 on consecutive runs of
// task_column_order (filled in scratch and placed when the run's columns
// are not consecutive). `progress` counts columns, scaled to its total
// (op.size when it has none), and is updated by the calling thread, as tasks finish. An
// exception thrown by a task is rethrown once every task has ended.
void fill_in_tasks(const BlockOperator& op, cplx* a, long ld, int threads, Progress& progress,
                   const TaskShape& shape = {});

// The same tasks, each writing its own run of columns of `a` in place:
// a[i + j ld] = A(i, c[j]) for the returned column order c (each task's
// columns, sorted, task after task; a permutation of 0..op.size-1). No
// task fills a scratch block to copy, and each first touches the pages of
// the columns it writes. The dense backend's fill of an operator without a
// lower-triangle fill: it factorises A Q, Q the permutation of c. For an
// operator with fill_shares_threads, on more than one thread, the tasks are
// calls of op.fill on all `threads`, ceil(n / shape.shared_call_columns)
// of them (runs of task_column_order; one call: the operator's order):
// within a call the operator shares out its work itself, with its set-up
// once per call and the triangles swept twice only where two calls meet.
std::vector<int> fill_columns_in_tasks(const BlockOperator& op, cplx* a, long ld, int threads, Progress& progress,
                                       const TaskShape& shape = {});

}  // namespace sie::solver
