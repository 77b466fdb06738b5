/*
 * Spreads a dense complex system over the processes of an MPI job in ScaLAPACK's block-cyclic
 * layout, factorises it by LU and solves with the factors. DistributedSolver checks settings and
 * memory, then fill_distributed lets each process compute and balance its own share, which
 * DistributedSystem::factorise overwrites with the factors that solve reads. Two numberings run
 * through the code, the operator's own and the layout's; the fill, the balancing and the solve
 * each translate between them. BLACS, ScaLAPACK and most MPI calls here are collective, so all
 * processes must make them in the same order, and their error codes are reduced over the processes
 * before anything is thrown.
 */
#include "solver/linalg/distributed.h"
#include "solver/linalg/thread_policy.h"
#include "solver/linalg/distributed_consistency.h"

#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver/linalg/dense_lu.h"
#include "solver/linalg/task_fill.h"
#include "solver/run/memory_check.h"

extern "C" {
// BLACS: process grids over an MPI communicator.
int Csys2blacs_handle(MPI_Comm comm);
void Cfree_blacs_system_handle(int handle);
// `context` goes in as the system handle and comes back as the context of the new grid.
void Cblacs_gridinit(int* context, const char* order, int rows, int cols);
void Cblacs_gridinfo(int context, int* rows, int* cols, int* my_row, int* my_col);
void Cblacs_gridexit(int context);
// ScaLAPACK: array descriptors, LU factorisation with partial pivoting and
// the solve with its factors.
void descinit_(int* desc, const int* m, const int* n, const int* mb, const int* nb, const int* irsrc,
               const int* icsrc, const int* ictxt, const int* lld, int* info);
void pzgetrf_(const int* m, const int* n, std::complex<double>* a, const int* ia, const int* ja, const int* desca,
              int* ipiv, int* info);
// Fortran takes its arguments by address; the trailing std::size_t is the hidden length of the
// character argument, passed by value after all the others.
void pzgetrs_(const char* trans, const int* n, const int* nrhs, const std::complex<double>* a, const int* ia,
              const int* ja, const int* desca, const int* ipiv, std::complex<double>* b, const int* ib,
              const int* jb, const int* descb, int* info, std::size_t trans_length);
// ScaLAPACK: the 1-norm of a distributed matrix and the estimate of the
// reciprocal condition number from its LU factors.
double pzlange_(const char* norm, const int* m, const int* n, const std::complex<double>* a, const int* ia,
                const int* ja, const int* desca, double* work, std::size_t norm_length);
void pzgecon_(const char* norm, const int* n, const std::complex<double>* a, const int* ia, const int* ja,
              const int* desca, const double* anorm, double* rcond, std::complex<double>* work, const int* lwork,
              double* rwork, const int* lrwork, int* info, std::size_t norm_length);
}

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGiB = 1073741824.0;
constexpr int kDescriptorLength = 9;

std::string gib(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / kGiB);
    return buf;
}

// The slowest process's time since `start`, after all have arrived.
double collective_seconds(MPI_Comm comm, Clock::time_point start) {
    // The barrier makes the time include the wait for the last process; the maximum then gives
    // every process the same figure, so this must be called by all of `comm`.
    MPI_Barrier(comm);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_MAX, comm);
    return s;
}

// A BLACS process grid over a communicator, rows in row-major order.
class BlacsGrid {
  public:
    // context_ starts as a copy of handle_ because Cblacs_gridinit replaces it in place; the
    // handle is kept apart since it has to be freed too. This relies on handle_ being declared
    // before context_.
    BlacsGrid(MPI_Comm comm, const ProcessGrid& g) : handle_(Csys2blacs_handle(comm)), context_(handle_) {
        Cblacs_gridinit(&context_, "Row", g.rows, g.cols);
        Cblacs_gridinfo(context_, &shape_.rows, &shape_.cols, &row_, &col_);
    }
    ~BlacsGrid() {
        // The grid goes first, then the system handle it was made from. Both need MPI still
        // running, so a grid must not outlive MPI_Finalize.
        Cblacs_gridexit(context_);
        Cfree_blacs_system_handle(handle_);
    }
    // A copy would release the same context and handle a second time.
    BlacsGrid(const BlacsGrid&) = delete;
    BlacsGrid& operator=(const BlacsGrid&) = delete;

    int context() const { return context_; }
    const ProcessGrid& shape() const { return shape_; }
    int row() const { return row_; }
    int col() const { return col_; }

  private:
    int handle_, context_;
    ProcessGrid shape_;
    int row_ = -1, col_ = -1;
};

// This process's share of a block-cyclic rows x cols array: the global
// indices of its local rows and columns, and its ScaLAPACK descriptor.
struct LocalShare {
    std::vector<int> rows, cols;  // global indices, increasing
    int leading = 1;
    int desc[kDescriptorLength] = {};
};

// Works out which global rows and columns this process holds when blocks are dealt in turn from
// process (0, 0). With 10 rows, blocks of 2 and 2 process rows, process row 0 holds rows 0, 1, 4,
// 5, 8, 9 and process row 1 holds 2, 3, 6, 7.
LocalShare local_share(const BlacsGrid& g, int rows, int cols, int block) {
    LocalShare s;
    const int local_rows = local_extent(rows, block, g.row(), g.shape().rows);
    const int local_cols = local_extent(cols, block, g.col(), g.shape().cols);
    for (int i = 0; i < local_rows; ++i) s.rows.push_back(global_index(i, block, g.row(), g.shape().rows));
    for (int j = 0; j < local_cols; ++j) s.cols.push_back(global_index(j, block, g.col(), g.shape().cols));
    // ScaLAPACK demands a leading dimension of at least 1, even on a process that holds no rows.
    s.leading = std::max(1, local_rows);
    const int source = 0, context = g.context();
    int info = 0;
    descinit_(s.desc, &rows, &cols, &block, &block, &source, &source, &context, &s.leading, &info);
    if (info != 0) throw std::runtime_error("descinit: argument " + std::to_string(-info) + " is invalid");
    return s;
}

// Fills panels of the layout through an operator whose own positions are
// not the layout's (operator_of[layout] = the operator's unknown): the
// process's rows turned into the operator's positions and sorted once,
// each panel's columns likewise; a panel is filled into scratch in that
// order and put in place. Each of `workers` OpenMP threads keeps its
// scratch from task to task (no fresh pages to fault and zero per task).
class ReorderedFill {
  public:
    // `operator_of` is taken by value and kept, but `op` only by reference, so the operator must
    // outlive this object. `workers` must be at least the number of threads that call it at once,
    // or two of them would share a scratch block.
    ReorderedFill(const BlockOperator& op, std::vector<int> operator_of, const std::vector<int>& rows, int workers)
        : op_(op), operator_of_(std::move(operator_of)), scratch_(std::max(1, workers)) {
        sort_positions(rows, row_positions_, row_slot_);
    }

    // Takes no rows: they are those given to the constructor, and `panel` must have room for them
    // in that order. Concurrent calls work as long as their panels do not overlap, since the
    // sorted rows are only read and each thread has its own scratch.
    void operator()(const std::vector<int>& cols, cplx* panel, long ld) const {
        std::vector<int> col_positions, col_slot;
        sort_positions(cols, col_positions, col_slot);
        const std::size_t m = row_positions_.size();
        std::vector<cplx>& scratch = scratch_[static_cast<std::size_t>(omp_get_thread_num()) % scratch_.size()];
        // Scratch only grows and is not cleared between tasks, so op.fill has to set every entry
        // of the block rather than add to what is there.
        if (scratch.size() < m * cols.size()) scratch.resize(m * cols.size());
        // One thread per call, because the tasks around it already run in parallel.
        op_.fill(row_positions_, col_positions, scratch.data(), static_cast<long>(m), 1);
        for (std::size_t j = 0; j < cols.size(); ++j) {
            // Column j of the panel lies at col_slot[j] in scratch and row i at row_slot_[i], so
            // the copy undoes both sorts at once.
            const cplx* from = scratch.data() + static_cast<std::size_t>(col_slot[j]) * m;
            cplx* to = panel + static_cast<long>(j) * ld;
            for (std::size_t i = 0; i < m; ++i) to[i] = from[row_slot_[i]];
        }
    }

  private:
    // positions: the operator's positions of `layout`, sorted; slot[i]:
    // where layout[i] went.
    void sort_positions(const std::vector<int>& layout, std::vector<int>& positions, std::vector<int>& slot) const {
        // Pairs each operator position with its place in `layout`, so that sorting carries the
        // place along. If three layout entries map to operator positions 9, 2, 7, then `positions`
        // becomes 2, 7, 9 and `slot` becomes 2, 0, 1.
        std::vector<std::pair<int, int>> p(layout.size());
        for (std::size_t i = 0; i < layout.size(); ++i) p[i] = {operator_of_[layout[i]], static_cast<int>(i)};
        std::sort(p.begin(), p.end());
        positions.resize(p.size());
        slot.resize(p.size());
        for (std::size_t k = 0; k < p.size(); ++k) positions[k] = p[k].first, slot[p[k].second] = static_cast<int>(k);
    }

    const BlockOperator& op_;
    std::vector<int> operator_of_;
    std::vector<int> row_positions_, row_slot_;
    mutable std::vector<std::vector<cplx>> scratch_;  // one per thread
};

// Peak resident memory of this process (bytes).
double peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, hence the factor 1024.
    return 1024.0 * static_cast<double>(usage.ru_maxrss);
}

}  // namespace

void check_settings(const DistributedSettings& s, int processes) {
    if (s.block <= 0) throw std::invalid_argument("--block " + std::to_string(s.block) + ": expected a positive block size");
    // The signs are tested apart from the product, since a grid of -2 x -2 would also multiply to
    // 4 processes.
    if (s.grid.rows < 1 || s.grid.cols < 1 || s.grid.size() != processes)
        throw std::invalid_argument("--grid " + s.grid.text() + ": expected a grid of " + std::to_string(processes) +
                                    " processes (rows x cols = the processes mpirun started), not " +
                                    std::to_string(s.grid.size()));
    // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
    // An unset budget passes and is worked out later by default_budget_bytes.
    if (s.memory_per_process_bytes && !(*s.memory_per_process_bytes > 0.0))
        throw std::invalid_argument("--memory-per-process: expected a positive size in GiB");
}

// The grid and this process's part of the matrix on it. `grid` must stay declared before `local`,
// whose initialiser reads it.
struct DistributedSystem::Share {
    Share(MPI_Comm comm, const ProcessGrid& g, int size, int block)
        : grid(comm, g), local(local_share(grid, size, size, block)) {}
    BlacsGrid grid;
    LocalShare local;
};

// `order` gives the layout position of each of the operator's unknowns; empty means the two
// numberings agree. The settings are checked before the Share is built, so that BLACS is not asked
// for a grid that does not match the processes.
DistributedSystem::DistributedSystem(MPI_Comm comm, const DistributedSettings& ds, int size, std::vector<int> order)
    : comm_(comm), block_(ds.block), size_(size), order_(std::move(order)) {
    int processes = 1;
    MPI_Comm_size(comm, &processes);
    check_settings(ds, processes);
    if (!order_.empty() && static_cast<int>(order_.size()) != size_)
        throw std::invalid_argument("the ordering does not match the distributed system");
    share_ = std::make_unique<Share>(comm, ds.grid, size_, block_);
}

DistributedSystem::~DistributedSystem() = default;

const std::vector<int>& DistributedSystem::local_rows() const { return share_->local.rows; }

// Computes this process's columns in parallel tasks, each handing `fill` the local rows, a run of
// local columns and the place in a_ to write them. It is collective because of agree_on_failure at
// its end. The bar is moved by rank 0 alone, from its own columns, which stand for the whole job.
void DistributedSystem::fill(const PanelFill& fill, int threads, Progress* progress, long progress_total) {
    const LocalShare& share = share_->local;
    int rank = 0;
    MPI_Comm_rank(comm_, &rank);
    bool failed = false;
    std::string failure;
    const bool reports = progress && rank == 0;
    try {
        a_.resize(static_cast<std::size_t>(share.leading) * share.cols.size());
        // pzgetrf needs one block more than the local rows for its pivot indices.
        pivots_.resize(share.rows.size() + block_);
        const int local_cols = static_cast<int>(share.cols.size());
        const long ld = share.leading;
        const int workers = std::max(1, threads > 0 ? threads : omp_get_max_threads());
        // Tasks are runs of consecutive local columns, so each thread writes its own stretch of a_
        // without a lock.
        const std::vector<FillTask> tasks = local_fill_tasks(local_cols, block_, workers);
        std::atomic<long> done{0};
        // An exception may not leave an OpenMP parallel region, so the first one is kept here and
        // thrown again after the loop; the remaining tasks still run.
        std::exception_ptr thrown;
        std::mutex thrown_lock;
        auto report = [&](long columns) {
            // Scales local columns to the caller's total: with a total of 1000 and 50 of 250 local
            // columns done, the bar goes to 200. The test on local_cols avoids dividing by zero on
            // a process without columns.
            if (reports && local_cols > 0)
                progress->update(std::lround(static_cast<double>(progress_total) * columns / local_cols));
        };
        report(0);
#pragma omp parallel for schedule(dynamic, 1) num_threads(workers)
        for (std::size_t t = 0; t < tasks.size(); ++t) {
            const FillTask task = tasks[t];
            try {
                const std::vector<int> cols(share.cols.begin() + task.first,
                                            share.cols.begin() + task.first + task.count);
                fill(share.rows, cols, a_.data() + static_cast<long>(task.first) * ld, ld);
            } catch (...) {
                const std::lock_guard<std::mutex> guard(thrown_lock);
                if (!thrown) thrown = std::current_exception();
            }
            // Relaxed order is enough, as the counter only feeds the bar and no other data is read
            // on the strength of it.
            const long now = done.fetch_add(task.count, std::memory_order_relaxed) + task.count;
            // Only thread 0 touches the bar, so its updates need no lock, though the count covers
            // all threads. It may not run the last task, hence the closing report after the loop.
            if (omp_get_thread_num() == 0) report(now);
        }
        if (thrown) std::rethrow_exception(thrown);
        report(local_cols);
    } catch (const std::bad_alloc&) {
        failed = true;
        failure = "process " + std::to_string(rank) + " ran out of memory for its share of the matrix (" +
                  gib(16.0 * share.leading * static_cast<double>(share.cols.size())) + ")";
    }
    if (reports) progress->finish();
    // Called with `failed` true or false alike, so that a process that ran out of memory still
    // joins the others in this collective call.
    agree_on_failure(comm_, failed, failure);
}

// Walks the local entries column by column, as they are stored, and hands `f` their global
// positions in the layout's numbering, not the operator's. The entry is passed by reference so
// that `f` may change it; after factorise it would see the LU factors instead of the matrix.
void DistributedSystem::visit(const std::function<void(int, int, cplx&)>& f) {
    const LocalShare& share = share_->local;
    for (std::size_t j = 0; j < share.cols.size(); ++j)
        for (std::size_t i = 0; i < share.rows.size(); ++i) f(share.rows[i], share.cols[j], a_[i + j * share.leading]);
}

// Replaces the matrix in a_ by its LU factors and fills pivots_, both of which solve needs. It can
// therefore run once per fill, and any balancing must come before it.
void DistributedSystem::factorise(int threads, bool estimate_condition, FactorTimes& times) {
    const LocalShare& share = share_->local;
    blas_threads_ = threads;
    const BlasThreads scope(threads);
    const int one = 1;
    double norm = 0.0;
    times.norm_seconds = times.condition_seconds = 0.0;
    // The norm has to be taken now: the condition estimate needs that of the original matrix,
    // which pzgetrf overwrites.
    if (estimate_condition) {
        const auto start = Clock::now();
        std::vector<double> work(std::max<std::size_t>(1, share.cols.size()));
        norm = pzlange_("1", &size_, &size_, a_.data(), &one, &one, share.desc, work.data(), 1);
        times.norm_seconds = collective_seconds(comm_, start);
    }
    int info = 0;
    const auto start_factor = Clock::now();
    pzgetrf_(&size_, &size_, a_.data(), &one, &one, share.desc, pivots_.data(), &info);
    times.factor_seconds = collective_seconds(comm_, start_factor);
    // The maximum lets a positive code, the index of a zero pivot, reach every process, so that
    // all of them throw together.
    MPI_Allreduce(MPI_IN_PLACE, &info, 1, MPI_INT, MPI_MAX, comm_);
    if (info > 0)
        throw std::runtime_error("the system matrix is singular (pzgetrf: zero pivot " + std::to_string(info) + ")");
    if (info < 0) throw std::runtime_error("pzgetrf: argument " + std::to_string(-info) + " is invalid");
    if (!estimate_condition) return;
    // Workspace query, then the estimate.
    const auto start_estimate = Clock::now();
    // A length of -1 makes pzgecon return the workspace sizes it wants in the first element of
    // each array and compute nothing; the complex one carries its size in the real part.
    int lwork = -1, lrwork = -1;
    cplx work_size;
    double rwork_size = 0.0;
    pzgecon_("1", &size_, a_.data(), &one, &one, share.desc, &norm, &reciprocal_condition_, &work_size, &lwork,
             &rwork_size, &lrwork, &info, 1);
    lwork = std::max(1, static_cast<int>(work_size.real()));
    lrwork = std::max(1, static_cast<int>(rwork_size));
    std::vector<cplx> work(lwork);
    std::vector<double> rwork(lrwork);
    pzgecon_("1", &size_, a_.data(), &one, &one, share.desc, &norm, &reciprocal_condition_, work.data(), &lwork,
             rwork.data(), &lrwork, &info, 1);
    // Errors are negative here, so the minimum is what spreads them to all processes.
    MPI_Allreduce(MPI_IN_PLACE, &info, 1, MPI_INT, MPI_MIN, comm_);
    if (info != 0) throw std::runtime_error("pzgecon: argument " + std::to_string(-info) + " is invalid");
    // The estimate of the root, the same on every process.
    MPI_Bcast(&reciprocal_condition_, 1, MPI_DOUBLE, 0, comm_);
    // Covers both parts of the estimate, the norm taken before the factorisation and pzgecon after
    // it.
    times.condition_seconds = times.norm_seconds + collective_seconds(comm_, start_estimate);
}

// Each process takes its own rows of the right-hand sides, pzgetrs
// solves, and the solutions, each entry held by one process of the first
// process column, are gathered by a sum.
void DistributedSystem::solve(std::vector<cplx>& b, int nrhs) const {
    if (nrhs < 0 || static_cast<long>(b.size()) != static_cast<long>(size_) * nrhs)
        throw std::invalid_argument("the right-hand sides do not match the distributed system");
    if (nrhs == 0) return;
    // The right-hand sides use the matrix's grid and block size, so their rows lie on the same
    // process rows as the matrix's. Their columns are dealt out too: with blocks of 64 and 2
    // process columns, column 64 belongs to the second process column.
    const LocalShare rhs = local_share(share_->grid, size_, nrhs, block_);
    std::vector<int> row_of(size_);  // layout position -> caller's position
    // Inverts order_, so that a layout row finds its entry in the caller's vector.
    for (int u = 0; u < size_; ++u) row_of[order_.empty() ? u : order_[u]] = u;
    // At least one column is allocated, so that a process holding no right-hand side still passes
    // a valid pointer.
    std::vector<cplx> local(static_cast<std::size_t>(rhs.leading) * std::max<std::size_t>(1, rhs.cols.size()));
    for (std::size_t j = 0; j < rhs.cols.size(); ++j)
        for (std::size_t i = 0; i < rhs.rows.size(); ++i)
            local[i + j * rhs.leading] = b[row_of[rhs.rows[i]] + static_cast<std::size_t>(rhs.cols[j]) * size_];
    const int one = 1;
    int info = 0;
    const BlasThreads scope(blas_threads_);
    pzgetrs_("N", &size_, &nrhs, a_.data(), &one, &one, share_->local.desc, pivots_.data(), local.data(), &one, &one,
             rhs.desc, &info, 1);
    MPI_Allreduce(MPI_IN_PLACE, &info, 1, MPI_INT, MPI_MIN, comm_);
    if (info != 0) throw std::runtime_error("pzgetrs: argument " + std::to_string(-info) + " is invalid");
    // Clearing `b` is what makes the sum a gather: each entry is then written by the one process
    // that holds it and is zero on the others. Left in place, the old right-hand sides would be
    // added in.
    std::fill(b.begin(), b.end(), cplx{});
    for (std::size_t j = 0; j < rhs.cols.size(); ++j)
        for (std::size_t i = 0; i < rhs.rows.size(); ++i)
            b[row_of[rhs.rows[i]] + static_cast<std::size_t>(rhs.cols[j]) * size_] = local[i + j * rhs.leading];
    MPI_Allreduce(MPI_IN_PLACE, b.data(), static_cast<int>(b.size()), MPI_C_DOUBLE_COMPLEX, MPI_SUM, comm_);
}

// Returns the filled and balanced system, not yet factorised. An operator whose order is already
// the layout's is filled straight into the matrix; any other goes through ReorderedFill.
std::unique_ptr<DistributedSystem> fill_distributed(MPI_Comm comm, const DistributedSettings& ds,
                                                    const BlockOperator& op, int threads, Progress* progress) {
    std::vector<int> order = layout_order(op);
    // Layout position -> the operator's own.
    std::vector<int> operator_of;
    if (!order.empty()) {
        operator_of.resize(op.size);
        // Inverts `order` before it is moved into the system below.
        for (int u = 0; u < op.size; ++u) operator_of[order[u]] = u;
    }
    auto system = std::make_unique<DistributedSystem>(comm, ds, op.size, std::move(order));
    auto at = [&](int layout) { return operator_of.empty() ? layout : operator_of[layout]; };
    if (operator_of.empty()) {
        system->fill(
            [&](const std::vector<int>& rows, const std::vector<int>& cols, cplx* panel, long ld) {
                op.fill(rows, cols, panel, ld, 1);
            },
            threads, progress, progress ? progress->total() : 0);
    } else {
        // The thread count follows the same rule as in DistributedSystem::fill, which gives each
        // thread there a scratch block of its own. The rows that fill passes are ignored below,
        // being the local_rows already sorted here.
        const ReorderedFill reordered(op, operator_of, system->local_rows(),
                                      std::max(1, threads > 0 ? threads : omp_get_max_threads()));
        system->fill([&](const std::vector<int>&, const std::vector<int>& cols, cplx* panel,
                         long ld) { reordered(cols, panel, ld); },
                     threads, progress, progress ? progress->total() : 0);
    }
    if (op.balanced_from > 0) {
        // The largest leading diagonal entry of all processes.
        double largest = 0.0;
        system->visit([&](int row, int col, cplx& entry) {
            // balanced_from counts in the operator's numbering, hence at(). A process that holds
            // no such diagonal entry leaves 0, which does not affect the maximum.
            if (row == col && at(row) < op.balanced_from) largest = std::max(largest, std::abs(entry));
        });
        MPI_Allreduce(MPI_IN_PLACE, &largest, 1, MPI_DOUBLE, MPI_MAX, comm);
        // Computed from the reduced maximum, so every process scales its share by the same number.
        const double scale = balance_scale(largest);
        system->visit([&](int row, int col, cplx& entry) {
            entry *= balance_factor(at(row), at(col), op.balanced_from, scale);
        });
        system->set_balance_scale(scale);
    }
    return system;
}

std::unique_ptr<FactoredSystem> factorise_distributed(MPI_Comm comm, const DistributedSettings& ds,
                                                      const BlockOperator& op, int threads, Progress* progress,
                                                      bool estimate_condition, FactorTimes& times) {
    const auto start_fill = Clock::now();
    std::unique_ptr<DistributedSystem> system = fill_distributed(comm, ds, op, threads, progress);
    // Includes the ordering, the set-up of the grid and the balancing as well as the fill itself.
    times.fill_seconds = collective_seconds(comm, start_fill);
    system->factorise(threads, estimate_condition, times);
    return system;
}

// Inverts the operator's task sequence into the layout position of each unknown: a sequence 2, 0,
// 1 gives the order 1, 2, 0. The sequence must hold each unknown once. An identity is returned as
// an empty vector, which callers take as the sign that no reordering is needed.
std::vector<int> layout_order(const BlockOperator& op) {
    const std::vector<int> sequence = task_column_order(op);  // layout position -> unknown
    std::vector<int> order(sequence.size());
    bool own = true;
    for (std::size_t k = 0; k < sequence.size(); ++k) {
        order[sequence[k]] = static_cast<int>(k);
        own = own && sequence[k] == static_cast<int>(k);
    }
    if (own) order.clear();
    return order;
}

// Collective: every process must call it, and each gets the largest peak among them.
double peak_memory_per_process(MPI_Comm comm) {
    double peak = peak_resident_bytes();
    MPI_Allreduce(MPI_IN_PLACE, &peak, 1, MPI_DOUBLE, MPI_MAX, comm);
    return peak;
}

DistributedSolver::DistributedSolver(const MpiSession& session, DistributedSettings settings, std::FILE* log,
                                     std::string tool)
    : session_(session), settings_(std::move(settings)), log_(log), tool_(std::move(tool)) {
    // Reads the member, since `settings` has been moved from. DistributedSystem checks again
    // because it can also be built without this class.
    check_settings(settings_, session_.size());
}

// Shares the node's usable memory equally among its processes: 60 GiB usable and 4 processes give
// 15 GiB each. An available size of zero counts as unknown and leaves the share of the total as
// the only bound.
double DistributedSolver::default_budget_bytes() const {
    const MachineMemory m = machine_memory();
    if (!(m.total_bytes > 0.0)) return std::numeric_limits<double>::infinity();  // unknown: not checked
    double usable = kUsableMemoryShare * m.total_bytes;
    if (m.available_bytes > 0.0) usable = std::min(usable, m.available_bytes);
    return usable / session_.node_processes();
}

// Compares the planned need per process with the budget before anything large is allocated, and
// keeps the plan in plan_. A need exactly equal to the budget passes.
void DistributedSolver::check_memory(int unknowns, int threads) {
    check_block_fits(settings_.block, unknowns);
    plan_ = memory_plan(unknowns, settings_.grid, settings_.block,
                        std::max(1, threads > 0 ? threads : omp_get_max_threads()));
    const double budget = settings_.memory_per_process_bytes.value_or(default_budget_bytes());
    const std::string share = "its share " + std::to_string(plan_.local_rows) + " x " +
                              std::to_string(plan_.local_cols) + " of the " + std::to_string(unknowns) + " x " +
                              std::to_string(unknowns) + " matrix, " + gib(plan_.matrix_bytes);
    const std::string limit =
        settings_.memory_per_process_bytes
            ? "--memory-per-process"
            : std::to_string(static_cast<int>(100 * kUsableMemoryShare)) +
                  "% of this node's memory, or what is free if less, over its " +
                  std::to_string(session_.node_processes()) +
                  (session_.node_processes() == 1 ? " process" : " processes");
    if (session_.root() && log_)
        std::fprintf(log_, "%s: %d processes (grid %s, blocks of %d): %s per process at most (%s); %s "
                           "available to each (%s)\n",
                     tool_.c_str(), session_.size(), settings_.grid.text().c_str(), settings_.block,
                     gib(plan_.total_bytes).c_str(), share.c_str(), gib(budget).c_str(), limit.c_str());
    const bool too_large = plan_.total_bytes > budget;
    // The default budget comes from each node's own memory, so one process may find the plan too
    // large while another does not; the verdict has to be shared for all to stop or go on
    // together.
    agree_on_failure(MPI_COMM_WORLD, too_large,
                     "each process needs up to " + gib(plan_.total_bytes) + " (" + share +
                         ", with work arrays and records); expected at most " + gib(budget) + " per process (" +
                         limit + "): take more processes or nodes, or a coarser mesh");
}

std::unique_ptr<FactoredSystem> DistributedSolver::factorise(const BlockOperator& op, int threads,
                                                             Progress& progress, FactorTimes& times,
                                                             bool estimate_condition) {
    return factorise_distributed(MPI_COMM_WORLD, settings_, op, threads, &progress, estimate_condition, times);
}

void DistributedSolver::describe(SolveReport& report) const {
    report.processes = session_.size();
    report.grid = settings_.grid.text();
    report.block = settings_.block;
    // This line makes describe collective, so it must be called on every process and not on the
    // root alone.
    report.peak_memory_per_process_bytes = peak_memory_per_process(MPI_COMM_WORLD);
}

}  // namespace sie::solver
