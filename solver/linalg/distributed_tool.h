// The distributed mode of sie-scatter and sie-ports: MPI started when the
// tool was launched by mpirun (or with --distributed or --solver
// distributed), the options of the mode, and the distributed backend it
// registers for --solver. Only rank 0 prints: the other ranks' standard
// output and error are closed.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "solver/linalg/distributed.h"
#include "solver/linalg/solver_choice.h"

namespace sie::solver {

class DistributedTool {
  public:
    // `tool`: the name the root prints its lines under.
    DistributedTool(int& argc, char**& argv, std::string tool);

    // --distributed, --grid, --block, --memory-per-process, and the
    // backend "distributed" in `solvers`: the default under mpirun with
    // more than one process, or with --distributed. A distributed run's
    // threads (0) become those of each process (this node's cores over
    // its processes). Choosing fails (std::invalid_argument) for a grid,
    // block or memory limit that cannot be used, distributed options
    // without mpirun, or the dense backend on several processes.
    void add_options(CLI::App& app, SolverChoice& solvers);

    bool root() const { return session_.root(); }

  private:
    // The backend of a distributed run.
    std::unique_ptr<LinearSolver> make(SolverSetup& setup);
    // The options against the chosen backend.
    void check(const std::string& chosen, bool given) const;

    MpiSession session_;
    std::string tool_;
    bool forced_ = false;
    std::string grid_;
    int block_ = kDefaultBlock;
    double memory_gib_ = 0.0;
    CLI::Option *grid_option_ = nullptr, *block_option_ = nullptr, *memory_option_ = nullptr;
};

}  // namespace sie::solver
