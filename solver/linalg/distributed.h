// Distributed fill and solve: the dense system of a BlockOperator spread
// block-cyclically over a P_r x P_c grid of MPI processes (ScaLAPACK), each
// process filling its own share through the operator's fill, LU
// factorisation with partial pivoting by pzgetrf / pzgetrs. Only
// right-hand sides and solutions travel between processes, never the
// matrix.
//
// The layout deals the unknowns out in clusters in space (the dense
// backend's task_column_order: a recursive bisection of the operator's
// positions, its grouped_order breaking ties, e.g. the PMCHWT's j_n and
// m_n side by side): the system factorised is P A P^T, P that
// permutation, and solve() takes and returns the caller's ordering. A
// block of the layout is then a cluster of neighbours, and each process
// fills its share in tasks of all its rows against a run of the columns
// of one block, each task one fill call on one thread, written in place.
#pragma once

#include <mpi.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "solver/linalg/block_operator.h"
#include "solver/linalg/distributed_layout.h"
#include "solver/linalg/distributed_mpi.h"
#include "solver/linalg/linear_solver.h"
#include "solver/run/memory_check.h"

namespace sie::solver {

// Default block size of the layout: panels large enough for the BLAS of
// the factorisation, small enough to balance the shares.
inline constexpr int kDefaultBlock = 64;
// Share of a node's memory the processes on it may fill.
inline constexpr double kUsableMemoryShare = 0.8;

struct DistributedSettings {
    ProcessGrid grid;                                 // rows x cols = processes of the communicator
    int block = kDefaultBlock;                        // rows and columns per block
    std::optional<double> memory_per_process_bytes;   // default: see default_budget_bytes()
};

// Checks the settings against a communicator of `processes` (the grid must
// use them all, the block be positive). Throws std::invalid_argument.
void check_settings(const DistributedSettings& s, int processes);

// A dense system of `size` unknowns spread block-cyclically over the grid
// of the settings: each process fills and keeps its own share, pzgetrf
// factorises it, pzgetrs solves with its factors. The share is addressed
// by positions in the layout; `order[u]` is the layout position of the
// caller's unknown u (empty: the same), so that solve() takes and returns
// right-hand sides in the caller's ordering.
class DistributedSystem final : public FactoredSystem {
  public:
    // Collective over `comm` (the grid must hold all of its processes).
    DistributedSystem(MPI_Comm comm, const DistributedSettings& ds, int size, std::vector<int> order = {});
    ~DistributedSystem() override;
    DistributedSystem(const DistributedSystem&) = delete;
    DistributedSystem& operator=(const DistributedSystem&) = delete;

    // fill(rows, cols, panel, ld) writes panel[i + j ld] = A(rows[i], cols[j])
    // for layout positions rows (all this process's rows) and cols (a run
    // of its columns within one block), both increasing, on the calling
    // thread; it is called from several threads at once on disjoint panels.
    using PanelFill = std::function<void(const std::vector<int>& rows, const std::vector<int>& cols, cplx* panel,
                                         long ld)>;
    // Collective: fills this process's share in the tasks of
    // local_fill_tasks on `threads` OpenMP threads (0: all), dynamic
    // schedule, each task written in place; the root reports to `progress`
    // (when given) up to `progress_total` as tasks finish. An exception of
    // a task is rethrown when all have ended; running out of memory on any
    // process ends all with its numbers.
    void fill(const PanelFill& fill, int threads, Progress* progress, long progress_total);
    // Calls f(row, col, entry) for every entry of this process's share.
    void visit(const std::function<void(int row, int col, cplx& entry)>& f);
    // Collective: LU with partial pivoting (pzgetrf) on `threads` BLAS
    // threads per process; with `estimate_condition` also the 1-norm
    // reciprocal condition estimate (pzlange, pzgecon). Throws
    // std::runtime_error for a singular matrix. The times (of the slowest
    // process) go to `times`: pzgetrf alone in factor_seconds, pzlange in
    // norm_seconds, pzlange and pzgecon in condition_seconds.
    void factorise(int threads, bool estimate_condition, FactorTimes& times);
    double reciprocal_condition() const override { return reciprocal_condition_; }
    // BlockOperator::balanced_from: the scale the share was balanced with.
    double balance_scale() const override { return balance_scale_; }
    void set_balance_scale(double scale) { balance_scale_ = scale; }

    // This process's rows, in layout positions.
    const std::vector<int>& local_rows() const;

    // Collective. Every process passes all right-hand sides (in the
    // caller's ordering) and gets all solutions.
    void solve(std::vector<cplx>& b, int nrhs) const override;

  private:
    struct Share;
    MPI_Comm comm_;
    int block_, size_;
    std::vector<int> order_;
    std::unique_ptr<Share> share_;
    std::vector<cplx> a_;
    std::vector<int> pivots_;
    int blas_threads_ = 1;  // of the factorisation, for the solves too
    double reciprocal_condition_ = 0.0;
    double balance_scale_ = 1.0;
};

// The layout of the operator's unknowns: order[u] = the layout position of
// unknown u, the positions of task_column_order (clusters in space; the
// grouped order without positions); empty when that is the operator's own
// order.
std::vector<int> layout_order(const BlockOperator& op);

// Collective over `comm`: the operator filled over the grid of the
// settings in the layout of layout_order and balanced as op.balanced_from
// says, not yet factorised (factorise_distributed's first step).
std::unique_ptr<DistributedSystem> fill_distributed(MPI_Comm comm, const DistributedSettings& ds,
                                                    const BlockOperator& op, int threads, Progress* progress);

// Collective over `comm`: fills the operator over the grid of the settings
// in the layout of layout_order (each process its share, in tasks of all
// its rows against runs of its columns, each through op.fill on one of
// `threads` threads; the root reports to `progress` when given), balances it as
// op.balanced_from says and factorises it (pzgetrf on `threads` BLAS
// threads; with `estimate_condition` also pzgecon). The times are those
// of the slowest process. The factors' solve() is collective: every
// process passes all right-hand sides and gets all solutions.
std::unique_ptr<FactoredSystem> factorise_distributed(MPI_Comm comm, const DistributedSettings& ds,
                                                      const BlockOperator& op, int threads, Progress* progress,
                                                      bool estimate_condition, FactorTimes& times);

// Collective over `comm`: the largest peak resident memory of a process.
double peak_memory_per_process(MPI_Comm comm);

// The distributed backend of sie-scatter and sie-ports (--solver
// distributed, the default under mpirun): the world's processes on one
// grid fill and factorise every system of the run; the root process
// prints the memory plan and writes the files.
class DistributedSolver final : public LinearSolver {
  public:
    // `log`: where the root prints the memory plan (others print nothing),
    // under the name of the tool.
    DistributedSolver(const MpiSession& session, DistributedSettings settings, std::FILE* log, std::string tool);

    std::string name() const override { return "distributed"; }
    // The memory plan of the grid against each process's budget, printed
    // by the root; refused on every process when too large.
    void check_memory(int unknowns, int threads) override;
    std::unique_ptr<FactoredSystem> factorise(const BlockOperator& op, int threads, Progress& progress,
                                              FactorTimes& times, bool estimate_condition = false) override;
    int blas_threads(int threads, int) const override { return threads; }
    // Processes, grid, block size and the peak memory of a process.
    void describe(SolveReport& report) const override;
    bool writes_outputs() const override { return session_.root(); }

    // Memory one process may use by default: kUsableMemoryShare of this
    // node's memory, or what is free now when less, over the processes on
    // it (all check before any allocates).
    double default_budget_bytes() const;

  private:
    const MpiSession& session_;
    DistributedSettings settings_;
    std::FILE* log_;
    std::string tool_;
    MemoryPlan plan_;
};

}  // namespace sie::solver
