// The distributed mode of sie-scatter and sie-ports: MPI started when the tool was
// launched by mpirun (or with --distributed), the options of the mode, and
// the case engine that spreads the fill and solve over the processes. Only
// rank 0 prints: the other ranks' standard output and error are closed.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "solver/linalg/distributed.h"
#include "solver/ports/port_case.h"

namespace sie::solver {

class DistributedTool {
  public:
    // `tool`: the name the root prints its lines under.
    DistributedTool(int& argc, char**& argv, std::string tool);

    // --distributed, --grid, --block, --memory-per-process.
    void add_options(CLI::App& app);

    // A run is distributed under mpirun with more than one process, or
    // with --distributed; then o.engine is set and o.threads becomes the
    // threads of each process (default: this node's cores over its
    // processes). Otherwise o stays as it is. Throws std::invalid_argument
    // for a grid, block or memory limit that cannot be used.
    void configure(CaseOptions& o);
    // The same for a sie-ports run (o.engine and o.threads).
    void configure(PortCaseOptions& o);

    bool root() const { return session_.root(); }

  private:
    // The engine of a distributed run, or null; `threads` as above.
    DistributedEngine* configure(const std::string& output, const std::string& mesh_file, int& threads);

    MpiSession session_;
    std::string tool_;
    bool forced_ = false;
    std::string grid_;
    int block_ = kDefaultBlock;
    double memory_gib_ = 0.0;
    CLI::Option *grid_option_ = nullptr, *block_option_ = nullptr, *memory_option_ = nullptr;
    std::unique_ptr<DistributedEngine> engine_;
};

}  // namespace sie::solver
