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
    std::fflush(stdout);
    std::fflush(stderr);
    const int null = open("/dev/null", O_WRONLY);
    if (null < 0) return;
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
}

}  // namespace

DistributedTool::DistributedTool(int& argc, char**& argv, std::string tool)
    : session_(argc, argv, kForceFlag), tool_(std::move(tool)) {
    if (session_.active() && !session_.root()) silence();
}

void DistributedTool::add_options(CLI::App& app) {
    app.add_flag(kForceFlag, forced_,
                 "fill and solve over MPI processes and ScaLAPACK even on one process (automatic under mpirun "
                 "with more than one; --threads then counts threads per process)");
    grid_option_ = app.add_option("--grid", grid_, "process grid PRxPC of a distributed run (default: near square)");
    block_option_ = app.add_option("--block", block_, "block size of the block-cyclic layout of a distributed run")
                        ->capture_default_str();
    memory_option_ = app.add_option("--memory-per-process", memory_gib_,
                                    "memory one process may hold, in GiB (default: 80% of the node's memory, or what "
                                    "is free if less, over its processes)");
}

void DistributedTool::configure(CaseOptions& o) { o.engine = configure(o.output, o.mesh_file, o.threads); }

void DistributedTool::configure(PortCaseOptions& o) { o.engine = configure(o.output, o.mesh_file, o.threads); }

DistributedEngine* DistributedTool::configure(const std::string& output, const std::string& mesh_file, int& threads) {
    const bool asked = forced_ || grid_option_->count() || block_option_->count() || memory_option_->count();
    if (!session_.active()) {
        if (asked) throw std::invalid_argument("--grid, --block, --memory-per-process: expected a run under mpirun");
        return nullptr;
    }
    if (!forced_ && session_.size() == 1) {
        if (asked) throw std::invalid_argument("--grid, --block, --memory-per-process: expected more than one "
                                               "process, or --distributed");
        return nullptr;
    }
    DistributedSettings s;
    s.grid = grid_.empty() ? near_square_grid(session_.size()) : parse_grid(grid_);
    s.block = block_;
    if (memory_option_->count()) s.memory_per_process_bytes = memory_gib_ * 1073741824.0;
    // What may differ between the processes is checked before any starts,
    // so that a fault on some ends them all: rank 0's output folder and the
    // mesh file every process reads.
    std::string fault;
    try {
        if (session_.root()) OutputFolder check(output);
        if (!mesh_file.empty() && !std::ifstream(mesh_file))
            fault = "cannot read the mesh file " + mesh_file + " on process " + std::to_string(session_.rank());
    } catch (const std::exception& e) {
        fault = e.what();
    }
    agree_on_failure(MPI_COMM_WORLD, !fault.empty(), fault);
    agree_on_inputs(MPI_COMM_WORLD, mesh_file);
    engine_ = std::make_unique<DistributedEngine>(session_, s, stdout, tool_);
    if (threads == 0) {
        const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
        threads = std::max(1, std::min(omp_get_num_procs(), cores / session_.node_processes()));
    }
    return engine_.get();
}

}  // namespace sie::solver
