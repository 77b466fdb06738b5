// Distributed fill and solve: the dense system spread block-cyclically
// over a P_r x P_c grid of MPI processes (ScaLAPACK), each process filling
// its own blocks with the library's block routines, LU factorisation with
// partial pivoting by pzgetrf / pzgetrs, and a far field from partial sums
// over the triangles. Only right-hand sides, solutions and partial
// far-field sums travel between processes, never the matrix.
//
// For a dielectric body the unknowns are interleaved, (j_1, m_1, j_2, m_2,
// ...), so that the four entries between two RWG functions (L1 + eta_r L2,
// -(K1 + K2), K1 + K2, L1 + L2 / eta_r; see solver/formulation.h) fall on
// one process for an even block size and come from one evaluation of the
// four operators.
#pragma once

#include <mpi.h>

#include <cstdio>
#include <memory>
#include <optional>

#include "solver/distributed_layout.h"
#include "solver/distributed_mpi.h"
#include "solver/scatter_case.h"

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

// Collective over `comm`: fills the system of the equations over the grid
// and factorises it (pzgetrf); fill and factorisation times are those of
// the slowest process. The factors' solve() is collective too: every
// process passes all right-hand sides and gets all solutions.
// `settings.threads` are the OpenMP and BLAS threads of each process.
std::unique_ptr<FactoredSystem> factorise_distributed(MPI_Comm comm, const DistributedSettings& ds,
                                                      const host::MeshRecords& records, const QUAD_RULE& rule,
                                                      const Equations& equations, const Media& media,
                                                      const OperatorSettings& settings, Progress& progress,
                                                      double& fill_seconds, double& factor_seconds);

// Collective over `comm`: the currents of one plane wave, whole on every
// process; the report gets the times, the grid, the block size and the
// peak memory.
Currents solve_distributed(MPI_Comm comm, const DistributedSettings& ds, const host::MeshRecords& records,
                           const QUAD_RULE& rule, const Equations& equations, const Media& media,
                           const PlaneWave& wave, const OperatorSettings& settings, Progress& progress,
                           SolveReport& report);

// Collective over `comm`: the largest peak resident memory of a process.
double peak_memory_per_process(MPI_Comm comm);

// Collective over `comm`: the RCS of the currents (which every process
// holds), each process summing the radiation vectors of its own range of
// triangles; the sums are added over all processes.
Rcs distributed_bistatic_rcs(MPI_Comm comm, const host::MeshRecords& records, const Currents& currents, double k,
                             double eta, int rule_points, double step_deg, int threads);

// The case engine of sie-scatter under mpirun: the world's processes on
// one grid fill and factorise every system of the run; the root process
// prints the memory plan and writes the files.
class DistributedEngine final : public CaseEngine {
  public:
    // `log`: where the root prints the memory plan (others print nothing).
    DistributedEngine(const MpiSession& session, DistributedSettings settings, std::FILE* log);

    void check_memory(int unknowns) override;
    std::unique_ptr<FactoredSystem> factorise(const host::MeshRecords& records, const QUAD_RULE& rule,
                                              const Equations& equations, const Media& media,
                                              const OperatorSettings& settings, Progress& progress,
                                              double& fill_seconds, double& factor_seconds) override;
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
    MemoryPlan plan_;
};

}  // namespace sie::solver
