/*
 * Fills, factorises and solves the dense system on a grid of MPI processes, then sums the far
 * field over them. DistributedFactors owns the grid, this process's share of the matrix and the
 * pivots; fill_share computes the entries, pzgetrf overwrites them with the factors, and solve
 * uses these for whole right-hand sides held on every process. DistributedEngine offers the same
 * path over the world communicator, with a memory check to run before anything large is allocated.
 * Nearly every step is collective, so all processes have to make the same calls in the same order,
 * and errors are agreed on before throwing.
 */
#include "solver/distributed.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "solver/dense_lu.h"
#include "solver/distributed_fill.h"
#include "solver/memory_check.h"

extern "C" {
// BLACS: process grids over an MPI communicator.
int Csys2blacs_handle(MPI_Comm comm);
void Cfree_blacs_system_handle(int handle);
void Cblacs_gridinit(int* context, const char* order, int rows, int cols);
void Cblacs_gridinfo(int context, int* rows, int* cols, int* my_row, int* my_col);
void Cblacs_gridexit(int context);
// ScaLAPACK: array descriptors, LU factorisation with partial pivoting and
// the solve with its factors.
void descinit_(int* desc, const int* m, const int* n, const int* mb, const int* nb, const int* irsrc,
               const int* icsrc, const int* ictxt, const int* lld, int* info);
void pzgetrf_(const int* m, const int* n, std::complex<double>* a, const int* ia, const int* ja, const int* desca,
              int* ipiv, int* info);
// The last argument is the length of the string `trans`, which Fortran compilers expect by value
// after the declared arguments.
void pzgetrs_(const char* trans, const int* n, const int* nrhs, const std::complex<double>* a, const int* ia,
              const int* ja, const int* desca, const int* ipiv, std::complex<double>* b, const int* ib,
              const int* jb, const int* descb, int* info, std::size_t trans_length);
}

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;
constexpr double kGiB = 1073741824.0;
constexpr int kDescriptorLength = 9;

// Two decimals in units of 2^30 bytes: 1610612736 bytes give "1.50 GiB".
std::string gib(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f GiB", bytes / kGiB);
    return buf;
}

// The slowest process's time since `start`, after all have arrived.
double collective_seconds(MPI_Comm comm, Clock::time_point start) {
    // The clock is read only after the barrier, so each process's time includes its wait for the
    // last one to arrive; the maximum then gives all of them the same figure.
    MPI_Barrier(comm);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_MAX, comm);
    return s;
}

// A BLACS process grid over a communicator, rows in row-major order.
class BlacsGrid {
  public:
    // Cblacs_gridinit takes the system handle in `context_` and replaces it with the context of
    // the new grid. The handle is therefore kept a second time in `handle_`, which the destructor
    // needs to free it.
    BlacsGrid(MPI_Comm comm, const ProcessGrid& g) : handle_(Csys2blacs_handle(comm)), context_(handle_) {
        Cblacs_gridinit(&context_, "Row", g.rows, g.cols);
        Cblacs_gridinfo(context_, &shape_.rows, &shape_.cols, &row_, &col_);
    }
    ~BlacsGrid() {
        // The grid is built on the system handle, so it goes first. Both calls need MPI still
        // running, so the object must be destroyed before MPI is finalised.
        Cblacs_gridexit(context_);
        Cfree_blacs_system_handle(handle_);
    }
    // A copy would release the same context and handle twice.
    BlacsGrid(const BlacsGrid&) = delete;
    BlacsGrid& operator=(const BlacsGrid&) = delete;

    int context() const { return context_; }
    const ProcessGrid& shape() const { return shape_; }
    int row() const { return row_; }
    int col() const { return col_; }

  private:
    // `handle_` has to stay declared before `context_`, which is initialised from it.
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

// Blocks are dealt out in turn, starting at process row and column 0. With 10 rows, blocks of 2
// and two process rows, row 0 holds global rows 0, 1, 4, 5, 8, 9 and row 1 holds 2, 3, 6, 7. A
// process may end up with no rows or columns at all.
LocalShare local_share(const BlacsGrid& g, int rows, int cols, int block) {
    LocalShare s;
    const int local_rows = local_extent(rows, block, g.row(), g.shape().rows);
    const int local_cols = local_extent(cols, block, g.col(), g.shape().cols);
    for (int i = 0; i < local_rows; ++i) s.rows.push_back(global_index(i, block, g.row(), g.shape().rows));
    for (int j = 0; j < local_cols; ++j) s.cols.push_back(global_index(j, block, g.col(), g.shape().cols));
    // ScaLAPACK requires a leading dimension of at least 1, even for a process without local rows.
    s.leading = std::max(1, local_rows);
    const int source = 0, context = g.context();
    int info = 0;
    descinit_(s.desc, &rows, &cols, &block, &block, &source, &source, &context, &s.leading, &info);
    if (info != 0) throw std::runtime_error("descinit: argument " + std::to_string(-info) + " is invalid");
    return s;
}

// The RWG functions behind a run of global unknowns: unknown g is function
// g (EFIE) or, interleaved, function g / 2 with part g mod 2 (0: j, 1: m).
// `slot[i]` is the position of unknown i's function in `functions`.
struct FunctionsOf {
    std::vector<int> functions, slot, part;
};

// The unknowns must be increasing, because a repeated function is recognised only when it directly
// follows itself. Interleaved unknowns 4, 5, 6, 9 give functions 2, 3, 4 with slots 0, 0, 1, 2 and
// parts 0, 1, 0, 1.
FunctionsOf functions_of(const int* unknowns, int count, bool interleaved) {
    FunctionsOf f;
    for (int i = 0; i < count; ++i) {
        const int function = interleaved ? unknowns[i] / 2 : unknowns[i];
        if (f.functions.empty() || f.functions.back() != function) f.functions.push_back(function);
        f.slot.push_back(static_cast<int>(f.functions.size()) - 1);
        f.part.push_back(interleaved ? unknowns[i] % 2 : 0);
    }
    return f;
}

// Fills this process's share of the system matrix, one block column of
// local columns at a time (the root reports them to the progress bar).
// The entries combine the library's L, K and N blocks as fill_matrix does
// (solver/formulation.h); the PMCHWT unknowns are interleaved.
void fill_share(const host::MeshRecords& rec, const QUAD_RULE& rule, const Equations& equations, const Media& media,
                const OperatorSettings& settings, const LocalShare& share, int block, std::vector<cplx>& a,
                Progress* progress) {
    const Formulation f = equations.formulation;
    const bool pmchwt = f == Formulation::pmchwt;
    const double near = settings.near_distance, k1 = media.k1, k2 = media.k2();
    const double eta_r = std::sqrt(media.mu_r / media.eps_r);
    const double alpha = f == Formulation::cfie ? equations.alpha : 0.0;
    const int local_rows = static_cast<int>(share.rows.size()), local_cols = static_cast<int>(share.cols.size());
    const FunctionsOf tests = functions_of(share.rows.data(), local_rows, pmchwt);
    // A long, so that the offsets i + j * ld into a large share are not computed in int.
    const long ld = share.leading;
    std::vector<cplx> p1, p2, p3, p4;
    for (int start = 0; start < local_cols; start += block) {
        const int width = std::min(block, local_cols - start);
        const FunctionsOf bases = functions_of(share.cols.data() + start, width, pmchwt);
        cplx* panel = a.data() + start * ld;
        const long t = static_cast<long>(tests.functions.size());
        const std::size_t entries = static_cast<std::size_t>(t) * bases.functions.size();
        // Evaluates one operator for each pair of test and basis function behind this panel, into
        // a column-major array with leading dimension t. The buffers keep their storage from one
        // panel to the next.
        auto operator_block = [&](RwgOperatorKind op, int region, double k, std::vector<cplx>& z) {
            z.resize(entries);
            fill_operator_block(op, rec, rule, near, region, k, tests.functions, bases.functions, z.data(), t,
                                settings.threads);
        };
        // Maps a local row and panel column to the entry of their function pair. For the PMCHWT,
        // up to four matrix entries read the same pair, which is why the operators are evaluated
        // per function and not per unknown.
        auto at = [&](const std::vector<cplx>& z, int i, int j) {
            return z[tests.slot[i] + static_cast<std::size_t>(bases.slot[j]) * t];
        };
        switch (f) {
            case Formulation::efie:
                // EFIE unknowns are the functions themselves, so the block can go straight into
                // the matrix with its own leading dimension.
                fill_operator_block(RwgOperatorKind::l, rec, rule, near, 1, k1, tests.functions, bases.functions,
                                    panel, ld, settings.threads);
                break;
            case Formulation::mfie:
            case Formulation::cfie:
                operator_block(RwgOperatorKind::rotated_k, 1, k1, p1);
                if (f == Formulation::cfie) operator_block(RwgOperatorKind::l, 1, k1, p3);
                for (int j = 0; j < width; ++j)
                    for (int i = 0; i < local_rows; ++i) {
                        // The rotated K block enters with a minus sign. For the CFIE with alpha
                        // 0.5, an L entry of 2 and a rotated K entry of 4 give 0.5 * 2 + 0.5 *
                        // (-4) = -1.
                        const cplx magnetic = -at(p1, i, j);
                        panel[i + j * ld] =
                            f == Formulation::cfie ? alpha * at(p3, i, j) + (1.0 - alpha) * magnetic : magnetic;
                    }
                break;
            case Formulation::pmchwt:
                operator_block(RwgOperatorKind::l, 1, k1, p1);
                operator_block(RwgOperatorKind::l, 2, k2, p2);
                operator_block(RwgOperatorKind::k, 1, k1, p3);
                operator_block(RwgOperatorKind::k, 2, k2, p4);
                for (int j = 0; j < width; ++j)
                    for (int i = 0; i < local_rows; ++i) {
                        // The test part selects the row and the basis part the column of a 2 x 2
                        // block: test part 1 with basis part 0 is quadrant 2, which takes +kk,
                        // while the mirrored quadrant 1 takes -kk.
                        const int quadrant = 2 * tests.part[i] + bases.part[j];
                        const cplx kk = at(p3, i, j) + at(p4, i, j);
                        panel[i + j * ld] = quadrant == 0   ? at(p1, i, j) + eta_r * at(p2, i, j)
                                            : quadrant == 1 ? -kk
                                            : quadrant == 2 ? kk
                                                            : at(p1, i, j) + at(p2, i, j) / eta_r;
                    }
                break;
        }
        // Scales the local columns done to the number of functions, taking this process as typical
        // of all: 64 of 256 local columns with 1000 functions report 250.
        if (progress)
            progress->update(std::lround(static_cast<double>(rec.unknowns()) * (start + width) / local_cols));
    }
}

// Position of unknown u of the case's ordering (all j, then all m for the
// PMCHWT) in the interleaved ordering of the distributed system.
int interleaved(int u, int n, bool pmchwt) { return !pmchwt ? u : u < n ? 2 * u : 2 * (u - n) + 1; }

// Peak resident memory of this process (bytes).
double peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in units of 1024 bytes.
    return 1024.0 * static_cast<double>(usage.ru_maxrss);
}

}  // namespace

void check_settings(const DistributedSettings& s, int processes) {
    if (s.block <= 0) throw std::invalid_argument("--block " + std::to_string(s.block) + ": expected a positive block size");
    // The signs are tested separately because two negative factors could still multiply to the
    // right count, as -2 x -2 does for 4 processes.
    if (s.grid.rows < 1 || s.grid.cols < 1 || s.grid.size() != processes)
        throw std::invalid_argument("--grid " + s.grid.text() + ": expected a grid of " + std::to_string(processes) +
                                    " processes (rows x cols = the processes mpirun started), not " +
                                    std::to_string(s.grid.size()));
    // Written as a negated comparison so that NaN is rejected as well.
    if (s.memory_per_process_bytes && !(*s.memory_per_process_bytes > 0.0))
        throw std::invalid_argument("--memory-per-process: expected a positive size in GiB");
}

namespace {

// The LU factors of the distributed system, kept on the grid: each
// process holds its share of them.
class DistributedFactors final : public FactoredSystem {
  public:
    DistributedFactors(MPI_Comm comm, const DistributedSettings& ds, int n, bool pmchwt)
        : comm_(comm), block_(ds.block), n_(n), pmchwt_(pmchwt), size_(pmchwt ? 2 * n : n), grid_(comm, ds.grid),
          share_(local_share(grid_, size_, size_, ds.block)) {}

    // Collective. The fill runs locally without communication; the processes meet at the failure
    // check, at the timings and in pzgetrf. On return `a_` holds the L and U factors in place of
    // the matrix, and `pivots_` the row exchanges that solve needs.
    void fill_and_factorise(const host::MeshRecords& rec, const QUAD_RULE& rule, const Equations& eq,
                            const Media& media, const OperatorSettings& settings, Progress& progress,
                            double& fill_seconds, double& factor_seconds) {
        int rank = 0;
        MPI_Comm_rank(comm_, &rank);
        bool failed = false;
        std::string failure;
        const auto start_fill = Clock::now();
        try {
            a_.resize(static_cast<std::size_t>(share_.leading) * share_.cols.size());
            // pzgetrf requires room for the local rows plus one block of pivots.
            pivots_.resize(share_.rows.size() + block_);
            fill_share(rec, rule, eq, media, settings, share_, block_, a_, rank == 0 ? &progress : nullptr);
        } catch (const std::bad_alloc&) {
            // The failure is only recorded here. Throwing at once would take this process out of
            // the collective calls below and leave the others waiting in them.
            failed = true;
            // A complex entry takes 16 bytes, so a share of 8192 x 8192 is reported as 1.00 GiB.
            failure = "process " + std::to_string(rank) + " ran out of memory for its share of the matrix (" +
                      gib(16.0 * share_.leading * static_cast<double>(share_.cols.size())) + ")";
        }
        if (rank == 0) progress.finish();
        agree_on_failure(comm_, failed, failure);
        fill_seconds = collective_seconds(comm_, start_fill);

        const auto start_factor = Clock::now();
        set_blas_threads(settings.threads);
        // ScaLAPACK counts from 1: the submatrix to factorise starts at row 1, column 1, which is
        // the whole matrix.
        const int one = 1;
        int info = 0;
        pzgetrf_(&size_, &size_, a_.data(), &one, &one, share_.desc, pivots_.data(), &info);
        // A positive info is the 1-based position of a zero pivot. The maximum hands it to every
        // process, so that all of them throw together.
        MPI_Allreduce(MPI_IN_PLACE, &info, 1, MPI_INT, MPI_MAX, comm_);
        if (info > 0)
            throw std::runtime_error("the system matrix is singular (pzgetrf: zero pivot " + std::to_string(info) +
                                     ")");
        if (info < 0) throw std::runtime_error("pzgetrf: argument " + std::to_string(-info) + " is invalid");
        factor_seconds = collective_seconds(comm_, start_factor);
    }

    // Collective. Every process passes all right-hand sides (in the case's
    // ordering) and gets all solutions: each takes its own rows, pzgetrs
    // solves, and the solutions, each entry held by one process of the
    // first process column, are gathered by a sum.
    void solve(std::vector<cplx>& b, int nrhs) const override {
        // The product is formed in long, since size_ * nrhs could exceed an int. `b` holds the
        // right-hand sides one after another, size_ entries each.
        if (nrhs < 0 || static_cast<long>(b.size()) != static_cast<long>(size_) * nrhs)
            throw std::invalid_argument("the right-hand sides do not match the distributed system");
        if (nrhs == 0) return;
        // Uses the matrix's row blocking, so each process holds the same global rows of the
        // right-hand sides as of the factors. With a single right-hand side only process column 0
        // has a local column.
        const LocalShare rhs = local_share(grid_, size_, nrhs, block_);
        std::vector<int> row_of(size_);  // interleaved position -> case position
        // Inverts the interleaving. With n = 3, case unknown 4 is the m part of function 1 and
        // sits at position 2 * (4 - 3) + 1 = 3, so row_of[3] = 4.
        for (int u = 0; u < size_; ++u) row_of[interleaved(u, n_, pmchwt_)] = u;
        // At least one column is allocated, so a process without any still passes a valid pointer
        // to pzgetrs.
        std::vector<cplx> local(static_cast<std::size_t>(rhs.leading) * std::max<std::size_t>(1, rhs.cols.size()));
        for (std::size_t j = 0; j < rhs.cols.size(); ++j)
            for (std::size_t i = 0; i < rhs.rows.size(); ++i)
                local[i + j * rhs.leading] = b[row_of[rhs.rows[i]] + static_cast<std::size_t>(rhs.cols[j]) * size_];
        const int one = 1;
        int info = 0;
        pzgetrs_("N", &size_, &nrhs, a_.data(), &one, &one, share_.desc, pivots_.data(), local.data(), &one, &one,
                 rhs.desc, &info, 1);
        // pzgetrs reports only invalid arguments, as negative numbers, so the minimum carries an
        // error to all processes.
        MPI_Allreduce(MPI_IN_PLACE, &info, 1, MPI_INT, MPI_MIN, comm_);
        if (info != 0) throw std::runtime_error("pzgetrs: argument " + std::to_string(-info) + " is invalid");
        // Everything this process does not hold must be zero: each entry then has one non-zero
        // contributor at most, and the sum below returns the solution itself.
        std::fill(b.begin(), b.end(), cplx{});
        for (std::size_t j = 0; j < rhs.cols.size(); ++j)
            for (std::size_t i = 0; i < rhs.rows.size(); ++i)
                b[row_of[rhs.rows[i]] + static_cast<std::size_t>(rhs.cols[j]) * size_] = local[i + j * rhs.leading];
        MPI_Allreduce(MPI_IN_PLACE, b.data(), static_cast<int>(b.size()), MPI_C_DOUBLE_COMPLEX, MPI_SUM, comm_);
    }

  private:
    MPI_Comm comm_;
    int block_, n_;
    bool pmchwt_;
    // Unknowns of the system: two per function for the PMCHWT, otherwise one.
    int size_;
    BlacsGrid grid_;
    // Built from `size_` and `grid_`, so it must stay declared after both.
    LocalShare share_;
    std::vector<cplx> a_;
    std::vector<int> pivots_;
};

}  // namespace

std::unique_ptr<FactoredSystem> factorise_distributed(MPI_Comm comm, const DistributedSettings& ds,
                                                      const host::MeshRecords& rec, const QUAD_RULE& rule,
                                                      const Equations& equations, const Media& media,
                                                      const OperatorSettings& settings, Progress& progress,
                                                      double& fill_seconds, double& factor_seconds) {
    int processes = 1;
    MPI_Comm_size(comm, &processes);
    // Checked before the grid is created, since BLACS would be given the shape as it stands.
    check_settings(ds, processes);
    auto f = std::make_unique<DistributedFactors>(comm, ds, rec.unknowns(),
                                                  equations.formulation == Formulation::pmchwt);
    f->fill_and_factorise(rec, rule, equations, media, settings, progress, fill_seconds, factor_seconds);
    return f;
}

double peak_memory_per_process(MPI_Comm comm) {
    double peak = peak_resident_bytes();
    MPI_Allreduce(MPI_IN_PLACE, &peak, 1, MPI_DOUBLE, MPI_MAX, comm);
    return peak;
}

// Each process assembles the complete right-hand side, because solve expects it whole and picks
// out the local rows itself. The solution comes back in `b` in the case's ordering, so currents_of
// needs no knowledge of the grid.
Currents solve_distributed(MPI_Comm comm, const DistributedSettings& ds, const host::MeshRecords& rec,
                           const QUAD_RULE& rule, const Equations& equations, const Media& media,
                           const PlaneWave& wave, const OperatorSettings& settings, Progress& progress,
                           SolveReport& report) {
    int processes = 1;
    MPI_Comm_size(comm, &processes);
    report.unknowns = system_size(rec, equations.formulation);
    report.processes = processes;
    report.grid = ds.grid.text();
    report.block = ds.block;
    report.blas_threads = settings.threads;
    const std::unique_ptr<FactoredSystem> f = factorise_distributed(
        comm, ds, rec, rule, equations, media, settings, progress, report.fill_seconds, report.factor_seconds);
    const auto start = Clock::now();
    std::vector<cplx> b = right_hand_sides(rec, rule, equations, media, {wave});
    f->solve(b, 1);
    // The reported solve time includes the factorisation and the assembly of the right-hand side,
    // but not the fill.
    report.solve_seconds = report.factor_seconds + collective_seconds(comm, start);
    report.peak_memory_per_process_bytes = peak_memory_per_process(comm);
    return currents_of(rec, equations.formulation, b, 0);
}

Rcs distributed_bistatic_rcs(MPI_Comm comm, const host::MeshRecords& rec, const Currents& currents, double k,
                             double eta, int rule_points, double step_deg, int threads) {
    int processes = 1, rank = 0;
    MPI_Comm_size(comm, &processes);
    MPI_Comm_rank(comm, &rank);
    const long triangles = static_cast<long>(rec.plain().triangles.size());
    // Neighbouring ranks share their bound, so the ranges cover the triangles without gap or
    // overlap: 10 triangles on 4 processes give 0-2, 2-5, 5-7 and 7-10, upper bounds excluded.
    // With more processes than triangles some ranges are empty.
    const long first = triangles * rank / processes, last = triangles * (rank + 1) / processes;
    // This process's triangles: their samples are a contiguous run.
    auto own = [&](CurrentSamples s) {
        // Samples are stored triangle by triangle, q for each: with q = 3, triangles 2 to 4 own
        // samples 6 to 14.
        const std::size_t q = host::triangle_rule(rule_points).count();
        CurrentSamples mine;
        mine.point.assign(s.point.begin() + first * q, s.point.begin() + last * q);
        mine.weighted.assign(s.weighted.begin() + first * q, s.weighted.begin() + last * q);
        return mine;
    };
    const CurrentSamples js = own(sample_currents(rec, currents.j, rule_points));
    const bool magnetic = !currents.m.empty();
    const CurrentSamples ms = magnetic ? own(sample_currents(rec, currents.m, rule_points)) : CurrentSamples{};
    PlaneRadiation p = plane_radiation(js, magnetic ? &ms : nullptr, k, step_deg, threads);
    // The complex radiation vectors are added before the RCS is formed. The RCS is quadratic in
    // the fields, so adding one RCS per process would lose the interference between their
    // triangles.
    for (auto* v : {&p.n_e, &p.l_e, &p.n_h, &p.l_h})
        MPI_Allreduce(MPI_IN_PLACE, v->data(), static_cast<int>(3 * v->size()), MPI_C_DOUBLE_COMPLEX, MPI_SUM, comm);
    return rcs_of_radiation(p, k, eta);
}

// The session is kept by reference and must outlive the engine. The check reads the member
// `settings_`, as the parameter has been moved from by then.
DistributedEngine::DistributedEngine(const MpiSession& session, DistributedSettings settings, std::FILE* log)
    : session_(session), settings_(std::move(settings)), log_(log) {
    check_settings(settings_, session_.size());
}

double DistributedEngine::default_budget_bytes() const {
    const MachineMemory m = machine_memory();
    if (!(m.total_bytes > 0.0)) return std::numeric_limits<double>::infinity();  // unknown: not checked
    // For a node with 256 GiB in total, 100 GiB free and 4 processes, the 0.8 share is 204.8 GiB,
    // the free memory lowers it to 100 GiB, and each process gets 25 GiB.
    double usable = kUsableMemoryShare * m.total_bytes;
    if (m.available_bytes > 0.0) usable = std::min(usable, m.available_bytes);
    return usable / session_.node_processes();
}

// Collective over the world. The plan is computed from the same numbers on every process, while
// the default budget depends on the node; the verdict can therefore differ between processes and
// has to be agreed on. An explicit --memory-per-process replaces the default budget.
void DistributedEngine::check_memory(int unknowns) {
    plan_ = memory_plan(unknowns, settings_.grid, settings_.block);
    const double budget = settings_.memory_per_process_bytes.value_or(default_budget_bytes());
    const std::string share = "its share " + std::to_string(plan_.local_rows) + " x " +
                              std::to_string(plan_.local_cols) + " of the " + std::to_string(unknowns) + " x " +
                              std::to_string(unknowns) + " matrix, " + gib(plan_.matrix_bytes);
    const std::string limit =
        settings_.memory_per_process_bytes
            ? "--memory-per-process"
            : std::to_string(static_cast<int>(100 * kUsableMemoryShare)) +
                  "% of this node's memory, or what is free if less, over its " +
                  std::to_string(session_.node_processes()) + " processes";
    if (session_.root() && log_)
        std::fprintf(log_, "sie-scatter: %d processes (grid %s, blocks of %d): %s per process at most (%s); %s "
                           "available to each (%s)\n",
                     session_.size(), settings_.grid.text().c_str(), settings_.block, gib(plan_.total_bytes).c_str(),
                     share.c_str(), gib(budget).c_str(), limit.c_str());
    const bool too_large = plan_.total_bytes > budget;
    agree_on_failure(MPI_COMM_WORLD, too_large,
                     "each process needs up to " + gib(plan_.total_bytes) + " (" + share +
                         ", with work arrays and records); expected at most " + gib(budget) + " per process (" +
                         limit + "): take more processes or nodes, or a coarser mesh");
}

std::unique_ptr<FactoredSystem> DistributedEngine::factorise(const host::MeshRecords& records, const QUAD_RULE& rule,
                                                            const Equations& equations, const Media& media,
                                                            const OperatorSettings& settings, Progress& progress,
                                                            double& fill_seconds, double& factor_seconds) {
    return factorise_distributed(MPI_COMM_WORLD, settings_, records, rule, equations, media, settings, progress,
                                 fill_seconds, factor_seconds);
}

// The peak memory is a collective maximum, so every process has to call this, including those that
// write no output.
void DistributedEngine::describe(SolveReport& report) const {
    report.processes = session_.size();
    report.grid = settings_.grid.text();
    report.block = settings_.block;
    report.peak_memory_per_process_bytes = peak_memory_per_process(MPI_COMM_WORLD);
}

}  // namespace sie::solver
