/*
 * Connects the distributed solver to a tool's command line. The constructor starts MPI before the
 * options are parsed, add_options then registers the options and hooks, check refuses combinations
 * that do not fit the session, and make builds the solver once the processes agree on their
 * inputs. The hooks keep a pointer to this object, so it must stay in place and alive while they
 * can be called. The solver in turn refers to the session held here and must not outlive it.
 */
#include "solver/linalg/distributed_tool.h"

#include <fcntl.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "solver/linalg/distributed_consistency.h"
#include "solver/run/output_folder.h"

namespace sie::solver {
namespace {

constexpr const char* kForceFlag = "--distributed";

// Points standard output and error at /dev/null.
void silence() {
    // Flushing first sends text already buffered to the real streams; after dup2 it would go to
    // /dev/null.
    std::fflush(stdout);
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0) return;
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    // The two standard descriptors stay open on /dev/null after this extra one is closed.
    close(null);
}

// Whether the command line asks for the distributed mode before it is
// parsed: --distributed, --solver distributed or --solver=distributed.
bool asks_for_distributed(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The separate form needs a following argument, hence the bound test before argv[i + 1] is
        // read.
        if (a == kForceFlag || a == "--solver=distributed" || (a == "--solver" && i + 1 < argc &&
                                                                std::string(argv[i + 1]) == "distributed"))
            return true;
    }
    return false;
}

}  // namespace

// The raw arguments are scanned because MPI has to be running before CLI11 parses them. Silencing
// the other ranks keeps usage texts and reports from appearing once per process.
DistributedTool::DistributedTool(int& argc, char**& argv, std::string tool)
    : session_(argc, argv, asks_for_distributed(argc, argv)), tool_(std::move(tool)) {
    if (session_.active() && !session_.root()) silence();
}

void DistributedTool::add_options(CLI::App& app, SolverChoice& solvers) {
    app.add_flag(kForceFlag, forced_,
                 "fill and solve over MPI processes and ScaLAPACK even on one process (automatic under mpirun "
                 "with more than one; --threads then counts threads per process)");
    grid_option_ = app.add_option("--grid", grid_, "process grid PRxPC of a distributed run (default: near square)");
    block_option_ = app.add_option("--block", block_, "block size of the block-cyclic layout of a distributed run")
                        ->capture_default_str();
    memory_option_ = app.add_option("--memory-per-process", memory_gib_,
                                    "memory one process may hold, in GiB (default: 80% of the node's memory, or what "
                                    "is free if less, over its processes)");
    solvers.add("distributed",
                "ScaLAPACK over MPI processes; the default under mpirun with more than one, or with --distributed",
                [this](SolverSetup& setup) { return make(setup); });
    solvers.add_check([this](const std::string& chosen, bool given) { check(chosen, given); });
    // Evaluated when the default is needed, so forced_ can reflect the parsed flag. One process
    // under mpirun without --distributed still gets the dense solver.
    solvers.set_default([this] {
        return session_.active() && (forced_ || session_.size() > 1) ? "distributed" : "dense";
    });
}

// The order of the tests decides which message the user sees: first a contradiction between
// --distributed and a named solver, then options without MPI, then a solver for one process under
// several, and last distributed options with another solver on a single process.
void DistributedTool::check(const std::string& chosen, bool given) const {
    const bool asked = forced_ || grid_option_->count() || block_option_->count() || memory_option_->count();
    const bool distributed = chosen == "distributed";
    if (given && forced_ && chosen != "distributed")
        throw std::invalid_argument("--distributed, --solver " + chosen + ": expected one of them");
    if (!session_.active()) {
        if (asked) throw std::invalid_argument("--grid, --block, --memory-per-process: expected a run under mpirun");
        return;
    }
    if (!distributed && session_.size() > 1)
        throw std::invalid_argument("--solver " + chosen + ": expected one process, not the " +
                                    std::to_string(session_.size()) + " mpirun started (or --solver distributed)");
    if (!distributed && asked)
        throw std::invalid_argument("--grid, --block, --memory-per-process: expected more than one "
                                    "process, or --distributed");
}

// Collective: all processes of the world must arrive here, since both agreement calls wait for
// each of them.
std::unique_ptr<LinearSolver> DistributedTool::make(SolverSetup& setup) {
    DistributedSettings s;
    s.grid = grid_.empty() ? near_square_grid(session_.size()) : parse_grid(grid_);
    s.block = block_;
    if (memory_option_->count()) s.memory_per_process_bytes = memory_gib_ * 1073741824.0;
    // What may differ between the processes is checked before any starts,
    // so that a fault on some ends them all: rank 0's output folder and the
    // mesh file every process reads.
    std::string fault;
    // Exceptions are caught and turned into text because a process that left here would miss
    // agree_on_failure and leave the others waiting in it. Only the root tries the output folder,
    // while each process opens the mesh itself.
    try {
        if (session_.root()) OutputFolder check(setup.output);
        if (!setup.mesh_file.empty() && !std::ifstream(setup.mesh_file))
            fault = "cannot read the mesh file " + setup.mesh_file + " on process " + std::to_string(session_.rank());
    } catch (const std::exception& e) {
        fault = e.what();
    }
    agree_on_failure(MPI_COMM_WORLD, !fault.empty(), fault);
    // Follows the readability test because file_hash gives 0 for a file it cannot open, which
    // would otherwise be reported as differing contents, or not at all if it failed everywhere.
    agree_on_inputs(MPI_COMM_WORLD, setup.mesh_file);
    auto solver = std::make_unique<DistributedSolver>(session_, s, stdout, tool_);
    if (setup.threads == 0) {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        // Shares the node's cores among its processes without exceeding the processors OpenMP may
        // use: 32 cores and 4 processes give 8 threads, or 4 when the process is bound to 4
        // processors. At least one thread remains when processes outnumber cores. The result is
        // written to setup, so the caller sees the resolved number instead of 0.
        setup.threads = std::max(1, std::min(omp_get_num_procs(), cores / session_.node_processes()));
    }
    return solver;
}

}  // namespace sie::solver
