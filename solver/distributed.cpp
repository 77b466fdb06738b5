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
void pzgetrs_(const char* trans, const int* n, const int* nrhs, const std::complex<double>* a, const int* ia,
              const int* ja, const int* desca, const int* ipiv, std::complex<double>* b, const int* ib,
              const int* jb, const int* descb, int* info, std::size_t trans_length);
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
    MPI_Barrier(comm);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    MPI_Allreduce(MPI_IN_PLACE, &s, 1, MPI_DOUBLE, MPI_MAX, comm);
    return s;
}

// A BLACS process grid over a communicator, rows in row-major order.
class BlacsGrid {
  public:
    BlacsGrid(MPI_Comm comm, const ProcessGrid& g) : handle_(Csys2blacs_handle(comm)), context_(handle_) {
        Cblacs_gridinit(&context_, "Row", g.rows, g.cols);
        Cblacs_gridinfo(context_, &shape_.rows, &shape_.cols, &row_, &col_);
    }
    ~BlacsGrid() {
        Cblacs_gridexit(context_);
        Cfree_blacs_system_handle(handle_);
    }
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

LocalShare local_share(const BlacsGrid& g, int rows, int cols, int block) {
    LocalShare s;
    const int local_rows = local_extent(rows, block, g.row(), g.shape().rows);
    const int local_cols = local_extent(cols, block, g.col(), g.shape().cols);
    for (int i = 0; i < local_rows; ++i) s.rows.push_back(global_index(i, block, g.row(), g.shape().rows));
    for (int j = 0; j < local_cols; ++j) s.cols.push_back(global_index(j, block, g.col(), g.shape().cols));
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
void fill_share(const host::MeshRecords& rec, const QUAD_RULE& rule, Formulation formulation, const Media& media,
                const OperatorSettings& settings, const LocalShare& share, int block, std::vector<cplx>& a,
                Progress* progress) {
    const bool pmchwt = formulation == Formulation::pmchwt;
    const double near = settings.near_distance, k1 = media.k1, k2 = media.k2();
    const double eta_r = std::sqrt(media.mu_r / media.eps_r);
    const int local_rows = static_cast<int>(share.rows.size()), local_cols = static_cast<int>(share.cols.size());
    const FunctionsOf tests = functions_of(share.rows.data(), local_rows, pmchwt);
    const long ld = share.leading;
    std::vector<cplx> l1, l2, kk1, kk2;
    for (int start = 0; start < local_cols; start += block) {
        const int width = std::min(block, local_cols - start);
        const FunctionsOf bases = functions_of(share.cols.data() + start, width, pmchwt);
        cplx* panel = a.data() + start * ld;
        if (!pmchwt) {
            fill_operator_block(RwgOperatorKind::l, rec, rule, near, 1, k1, tests.functions, bases.functions, panel,
                                ld, settings.threads);
        } else {
            const long t = static_cast<long>(tests.functions.size());
            const std::size_t entries = static_cast<std::size_t>(t) * bases.functions.size();
            for (auto* v : {&l1, &l2, &kk1, &kk2}) v->resize(entries);
            fill_operator_block(RwgOperatorKind::l, rec, rule, near, 1, k1, tests.functions, bases.functions,
                                l1.data(), t, settings.threads);
            fill_operator_block(RwgOperatorKind::l, rec, rule, near, 2, k2, tests.functions, bases.functions,
                                l2.data(), t, settings.threads);
            fill_operator_block(RwgOperatorKind::k, rec, rule, near, 1, k1, tests.functions, bases.functions,
                                kk1.data(), t, settings.threads);
            fill_operator_block(RwgOperatorKind::k, rec, rule, near, 2, k2, tests.functions, bases.functions,
                                kk2.data(), t, settings.threads);
            for (int j = 0; j < width; ++j) {
                for (int i = 0; i < local_rows; ++i) {
                    const std::size_t e = tests.slot[i] + static_cast<std::size_t>(bases.slot[j]) * t;
                    const int quadrant = 2 * tests.part[i] + bases.part[j];
                    const cplx kk = kk1[e] + kk2[e];
                    panel[i + j * ld] = quadrant == 0   ? l1[e] + eta_r * l2[e]
                                        : quadrant == 1 ? -kk
                                        : quadrant == 2 ? kk
                                                        : l1[e] + l2[e] / eta_r;
                }
            }
        }
        if (progress)
            progress->update(std::lround(static_cast<double>(rec.unknowns()) * (start + width) / local_cols));
    }
}

// This process's share of the right-hand side (the process column that
// holds it): -V^E / eta1 for the j rows and -V^H for the m rows.
void fill_rhs_share(const host::MeshRecords& rec, const QUAD_RULE& rule, bool pmchwt, const Media& media,
                    const PlaneWave& wave, const LocalShare& share, int threads, std::vector<cplx>& b) {
    const int local_rows = static_cast<int>(share.rows.size());
    if (share.cols.empty() || local_rows == 0) return;
    const FunctionsOf tests = functions_of(share.rows.data(), local_rows, pmchwt);
    const std::vector<cplx> ve = plane_wave_entries(rec, rule, media, wave, false, tests.functions, threads);
    const std::vector<cplx> vh =
        pmchwt ? plane_wave_entries(rec, rule, media, wave, true, tests.functions, threads) : std::vector<cplx>{};
    for (int i = 0; i < local_rows; ++i)
        b[i] = tests.part[i] == 0 ? -ve[tests.slot[i]] / media.eta1 : -vh[tests.slot[i]];
}

// Peak resident memory of this process (bytes).
double peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return 1024.0 * static_cast<double>(usage.ru_maxrss);
}

}  // namespace

void check_settings(const DistributedSettings& s, int processes) {
    if (s.block <= 0) throw std::invalid_argument("--block " + std::to_string(s.block) + ": expected a positive block size");
    if (s.grid.rows < 1 || s.grid.cols < 1 || s.grid.size() != processes)
        throw std::invalid_argument("--grid " + s.grid.text() + ": expected a grid of " + std::to_string(processes) +
                                    " processes (rows x cols = the processes mpirun started), not " +
                                    std::to_string(s.grid.size()));
    if (s.memory_per_process_bytes && !(*s.memory_per_process_bytes > 0.0))
        throw std::invalid_argument("--memory-per-process: expected a positive size in GiB");
}

Currents solve_distributed(MPI_Comm comm, const DistributedSettings& ds, const host::MeshRecords& rec,
                           const QUAD_RULE& rule, Formulation formulation, const Media& media, const PlaneWave& wave,
                           const OperatorSettings& settings, Progress& progress, SolveReport& report) {
    int processes = 1, rank = 0;
    MPI_Comm_size(comm, &processes);
    MPI_Comm_rank(comm, &rank);
    check_settings(ds, processes);
    const bool pmchwt = formulation == Formulation::pmchwt;
    const int n = rec.unknowns(), size = pmchwt ? 2 * n : n;
    report.unknowns = size;
    report.processes = processes;
    report.grid = ds.grid.text();
    report.block = ds.block;

    const BlacsGrid grid(comm, ds.grid);
    const LocalShare share = local_share(grid, size, size, ds.block);
    const LocalShare rhs_share = local_share(grid, size, 1, ds.block);
    std::vector<cplx> a, b;
    std::vector<int> pivots;
    bool failed = false;
    std::string failure;
    try {
        a.resize(static_cast<std::size_t>(share.leading) * share.cols.size());
        b.resize(static_cast<std::size_t>(rhs_share.leading) * rhs_share.cols.size());
        pivots.resize(share.rows.size() + ds.block);
    } catch (const std::bad_alloc&) {
        failed = true;
        failure = "process " + std::to_string(rank) + " cannot allocate its share of the matrix (" +
                  gib(16.0 * share.leading * static_cast<double>(share.cols.size())) + ")";
    }
    agree_on_failure(comm, failed, failure);

    const auto start_fill = Clock::now();
    try {
        fill_share(rec, rule, formulation, media, settings, share, ds.block, a, rank == 0 ? &progress : nullptr);
        fill_rhs_share(rec, rule, pmchwt, media, wave, rhs_share, settings.threads, b);
    } catch (const std::bad_alloc&) {
        failed = true;
        failure = "process " + std::to_string(rank) + " ran out of memory while filling its share of the matrix";
    }
    if (rank == 0) progress.finish();
    agree_on_failure(comm, failed, failure);
    report.fill_seconds = collective_seconds(comm, start_fill);

    const auto start_solve = Clock::now();
    report.blas_threads = settings.threads;
    set_blas_threads(settings.threads);
    const int one = 1, nrhs = 1;
    int info = 0;
    pzgetrf_(&size, &size, a.data(), &one, &one, share.desc, pivots.data(), &info);
    MPI_Allreduce(MPI_IN_PLACE, &info, 1, MPI_INT, MPI_MAX, comm);
    if (info > 0)
        throw std::runtime_error("the system matrix is singular (pzgetrf: zero pivot " + std::to_string(info) + ")");
    if (info < 0) throw std::runtime_error("pzgetrf: argument " + std::to_string(-info) + " is invalid");
    report.factor_seconds = collective_seconds(comm, start_solve);
    pzgetrs_("N", &size, &nrhs, a.data(), &one, &one, share.desc, pivots.data(), b.data(), &one, &one,
             rhs_share.desc, &info, 1);
    MPI_Allreduce(MPI_IN_PLACE, &info, 1, MPI_INT, MPI_MIN, comm);
    if (info != 0) throw std::runtime_error("pzgetrs: argument " + std::to_string(-info) + " is invalid");
    report.solve_seconds = collective_seconds(comm, start_solve);
    a = std::vector<cplx>();

    // The solution: each entry lives on one process of the first process
    // column; summing the vectors that are zero elsewhere gathers it.
    std::vector<cplx> x(size);
    if (!rhs_share.cols.empty())
        for (std::size_t i = 0; i < rhs_share.rows.size(); ++i) x[rhs_share.rows[i]] = b[i];
    MPI_Allreduce(MPI_IN_PLACE, x.data(), size, MPI_C_DOUBLE_COMPLEX, MPI_SUM, comm);

    double peak = peak_resident_bytes();
    MPI_Allreduce(MPI_IN_PLACE, &peak, 1, MPI_DOUBLE, MPI_MAX, comm);
    report.peak_memory_per_process_bytes = peak;

    Currents c;
    if (!pmchwt) {
        c.j = std::move(x);
    } else {
        c.j.resize(n);
        c.m.resize(n);
        for (int f = 0; f < n; ++f) c.j[f] = x[2 * f], c.m[f] = x[2 * f + 1];
    }
    return c;
}

Rcs distributed_bistatic_rcs(MPI_Comm comm, const host::MeshRecords& rec, const Currents& currents, double k,
                             double eta, int rule_points, double step_deg, int threads) {
    int processes = 1, rank = 0;
    MPI_Comm_size(comm, &processes);
    MPI_Comm_rank(comm, &rank);
    const long triangles = static_cast<long>(rec.plain().triangles.size());
    const long first = triangles * rank / processes, last = triangles * (rank + 1) / processes;
    // This process's triangles: their samples are a contiguous run.
    auto own = [&](CurrentSamples s) {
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
    for (auto* v : {&p.n_e, &p.l_e, &p.n_h, &p.l_h})
        MPI_Allreduce(MPI_IN_PLACE, v->data(), static_cast<int>(3 * v->size()), MPI_C_DOUBLE_COMPLEX, MPI_SUM, comm);
    return rcs_of_radiation(p, k, eta);
}

DistributedEngine::DistributedEngine(const MpiSession& session, DistributedSettings settings, std::FILE* log)
    : session_(session), settings_(std::move(settings)), log_(log) {
    check_settings(settings_, session_.size());
}

double DistributedEngine::default_budget_bytes() const {
    const MachineMemory m = machine_memory();
    if (!(m.total_bytes > 0.0)) return std::numeric_limits<double>::infinity();  // unknown: not checked
    double usable = kUsableMemoryShare * m.total_bytes;
    if (m.available_bytes > 0.0) usable = std::min(usable, m.available_bytes);
    return usable / session_.node_processes();
}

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

Rcs DistributedEngine::solve(const host::MeshRecords& records, const QUAD_RULE& rule, Formulation formulation,
                             const Media& media, const PlaneWave& wave, const OperatorSettings& settings,
                             int farfield_points, Progress& progress, SolveReport& report, double& farfield_seconds) {
    const Currents currents =
        solve_distributed(MPI_COMM_WORLD, settings_, records, rule, formulation, media, wave, settings, progress, report);
    const auto start = Clock::now();
    const Rcs rcs = distributed_bistatic_rcs(MPI_COMM_WORLD, records, currents, media.k1, media.eta1, farfield_points,
                                             1.0, settings.threads);
    farfield_seconds = collective_seconds(MPI_COMM_WORLD, start);
    return rcs;
}

}  // namespace sie::solver
