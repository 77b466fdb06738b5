// The dense backend: the whole matrix of a BlockOperator on this process,
// LU with partial pivoting (LAPACK zgetrf, solver/linalg/dense_lu.h) or,
// for an operator with an exactly symmetric fill where it measures faster,
// LDL^T (zsytrf), and any number of right-hand sides.
#pragma once

#include <memory>
#include <vector>

#include "solver/linalg/dense_lu.h"
#include "solver/linalg/dense_matrix.h"
#include "solver/linalg/linear_solver.h"
#include "solver/linalg/packed_ldlt.h"
#include "solver/linalg/task_fill.h"

namespace sie::solver {

// How the dense backend cuts its fill (solver/linalg/task_fill.h): tasks
// of all rows against 64 columns or more, 3 per thread, enough for the
// dynamic schedule to even out the threads' ends, few enough that the
// work each task repeats stays small (every task sweeps the triangles on
// the rim of its columns again: on the level-3 sphere, one thread, the
// fill takes 37 % longer in 45 tasks than in one).
inline constexpr TaskShape kWholeMatrixTasks{3, 64};

// The matrix the dense backend factorises, A Q: column j of `a` holds
// column columns[j] of the operator's matrix A (Q = I when `columns` is
// empty).
struct SystemMatrix {
    DenseMatrix a;
    std::vector<int> columns;
    // A's entry (row, col).
    cplx entry(int row, int col) const;
};

// The whole matrix of `op` as the dense backend fills it: by
// fill_columns_in_tasks on `threads` threads in tasks of kWholeMatrixTasks,
// each one call of op.fill on one thread writing its own columns in place,
// the bar `progress` advancing as tasks finish, into storage that no
// thread zeroes first (DenseMatrix): each task faults in the pages of the
// columns it writes. The one place where the dense backend fills.
SystemMatrix fill_in_task_order(const BlockOperator& op, int threads, Progress& progress);

// The same entries in the operator's order, as a vector, for callers that
// keep one (zeroed first on the calling thread; tasks whose columns are
// not consecutive fill a scratch block and copy it).
std::vector<cplx> fill_whole_matrix(const BlockOperator& op, int threads, Progress& progress);

// The matrix the dense backend factorises: an operator with a
// lower-triangle fill (BlockOperator::fill_lower) filled by it in one call
// and mirrored into the upper triangle, unless `method` is LDL^T, which
// reads the lower triangle alone (the upper triangle then stays zero and
// untouched), in the operator's order; any other by fill_in_task_order.
SystemMatrix fill_system_matrix(const BlockOperator& op, int threads, Progress& progress, DenseFactorisation method);

// Scales a filled matrix as BlockOperator::balanced_from says and returns
// s (1 when the operator is not balanced); the second on `threads` OpenMP
// threads, each entry by the factor of its place in A.
double balance_matrix(const BlockOperator& op, std::vector<cplx>& a);
double balance_matrix(const BlockOperator& op, SystemMatrix& m, int threads);

// The same balancing on a panel matrix (the lower triangle alone).
double balance_matrix(const BlockOperator& op, PanelMatrix& m, int threads);

// How the dense backend stores a symmetric system (the tools'
// --symmetric-storage): automatic, the lower triangle in panels
// (packed_ldlt.h) where the full matrix does not fit in memory and the
// packed one does, or for an exactly symmetric operator where it is the
// faster (kPackedMaxThreads), n x n otherwise; full, always n x n (zgetrf or zsytrf); packed, always the
// panels. A system that is not symmetric is always stored n x n.
enum class SymmetricStorage { automatic, full, packed };
const char* symmetric_storage_name(SymmetricStorage storage);

// The packed LDL^T by default, for an operator with an exactly symmetric
// fill (BlockOperator::fill_lower), on up to this many BLAS threads: where
// it measured at least as fast as zgetrf on as many, and as zsytrf with
// its fill (bench/dense_solve: at n = 1920, 1.03 of zsytrf's time and 0.91
// of the lower-triangle fill's on one thread, 0.91 on 4; a loaded machine).
inline constexpr int kPackedMaxThreads = kLdltMaxThreads;

// The factorisation of `op` on `blas_threads` BLAS threads under `storage`,
// `full_fits` false when the n x n matrix would not fit in memory.
DenseFactorisation dense_factorisation(const BlockOperator& op, int blas_threads, SymmetricStorage storage,
                                       bool full_fits = true);

class DenseSolver final : public LinearSolver {
  public:
    // pack_to_fit false: under SymmetricStorage::automatic check_memory
    // refuses a size whose full matrix does not fit, as for any system (for
    // --solver auto, which then takes the hmatrix backend).
    explicit DenseSolver(SymmetricStorage storage = SymmetricStorage::automatic, bool pack_to_fit = true)
        : storage_(storage), pack_to_fit_(pack_to_fit) {}
    std::string name() const override { return "dense"; }
    // The matrix, the BLAS buffers and head-room against this machine's
    // memory (solver/run/memory_check.h): under SymmetricStorage::automatic
    // a size whose full matrix does not fit passes when its packed lower
    // triangle does, and a system of it must then be symmetric (else
    // factorise throws the MemoryError of the full matrix).
    void check_memory(int unknowns, int threads) override;
    // Fill (fill_system_matrix, or fill_panels for the packed storage), the
    // balancing, a check that every entry is finite (named by its place in
    // A), then zgetrf, zsytrf or the packed LDL^T (dense_factorisation) on
    // blas_threads(threads, size) BLAS threads. Under
    // SymmetricStorage::packed a first system that is not symmetric is
    // refused (std::invalid_argument); a later one (a second formulation's
    // cross-check) is stored n x n.
    std::unique_ptr<FactoredSystem> factorise(const BlockOperator& op, int threads, Progress& progress,
                                              FactorTimes& times, bool estimate_condition = false) override;
    int blas_threads(int threads, int unknowns) const override;
    // The factorisation of the last system (SolveReport::factorisation).
    void describe(SolveReport& report) const override;

  private:
    SymmetricStorage storage_;
    bool pack_to_fit_;
    long long full_refused_ = -1;  // the size whose n x n matrix check_memory found too large
    bool factorised_ = false;
    DenseFactorisation last_ = DenseFactorisation::lu;
};

}  // namespace sie::solver
