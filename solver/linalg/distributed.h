// Distributed fill and solve: the dense system spread block-cyclically
// over a P_r x P_c grid of MPI processes (ScaLAPACK), each process filling
// its own blocks with the library's block routines, LU factorisation with
// partial pivoting by pzgetrf / pzgetrs, and a far field from partial sums
// over the triangles. Only right-hand sides, solutions and partial
// far-field sums travel between processes, never the matrix.
//
// For a dielectric body the unknowns are interleaved, (j_1, m_1, j_2, m_2,
// ...), so that the four entries between two RWG functions (L1 + eta_r L2,
// -(K1 + K2), K1 + K2, L1 + L2 / eta_r; see solver/scatter/formulation.h) fall on
// one process for an even block size and come from one evaluation of the
// four operators.
#pragma once

#include <mpi.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "solver/linalg/distributed_layout.h"
#include "solver/linalg/distributed_mpi.h"
#include "solver/ports/port_formulation.h"
#include "solver/scatter/scatter_case.h"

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
    // for layout positions rows (all this process's rows) and cols (up to
    // one block of its columns), both increasing.
    using PanelFill = std::function<void(const std::vector<int>& rows, const std::vector<int>& cols, cplx* panel,
                                         long ld)>;
    // Collective: fills this process's share panel by panel; the root
    // reports to `progress` (when given) up to `progress_total`. Running
    // out of memory on any process ends all with its numbers.
    void fill(const PanelFill& fill, Progress* progress, long progress_total);
    // Calls f(row, col, entry) for every entry of this process's share.
    void visit(const std::function<void(int row, int col, cplx& entry)>& f);
    // Collective: LU with partial pivoting (pzgetrf) on `threads` BLAS
    // threads per process; with `estimate_condition` also the 1-norm
    // reciprocal condition estimate (pzlange, pzgecon). Throws
    // std::runtime_error for a singular matrix.
    void factorise(int threads, bool estimate_condition);
    double reciprocal_condition() const { return reciprocal_condition_; }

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
    double reciprocal_condition_ = 0.0;
};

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

// Collective over `comm`: the scattering matrix of a port system at
// wavenumber k, each process filling its share through the system's
// block fill (RWG and port rows and columns alike), one pzgetrf and one
// pzgetrs for all incident modes; every process gets S.
PortSolution solve_ports_distributed(MPI_Comm comm, const DistributedSettings& ds, const PortSystem& system,
                                     double k, int threads);

// Collective over `comm`: the RCS of the currents (which every process
// holds), each process summing the radiation vectors of its own range of
// triangles; the sums are added over all processes.
Rcs distributed_bistatic_rcs(MPI_Comm comm, const host::MeshRecords& records, const Currents& currents, double k,
                             double eta, int rule_points, double step_deg, int threads);

// The case engine of sie-scatter and sie-ports under mpirun: the world's
// processes on one grid fill and factorise every system of the run; the
// root process prints the memory plan and writes the files.
class DistributedEngine final : public CaseEngine, public PortEngine {
  public:
    // `log`: where the root prints the memory plan (others print nothing),
    // under the name of the tool.
    DistributedEngine(const MpiSession& session, DistributedSettings settings, std::FILE* log, std::string tool);

    void check_memory(int unknowns) override;
    std::unique_ptr<FactoredSystem> factorise(const host::MeshRecords& records, const QUAD_RULE& rule,
                                              const Equations& equations, const Media& media,
                                              const OperatorSettings& settings, Progress& progress,
                                              double& fill_seconds, double& factor_seconds) override;
    PortSolution solve_ports(const PortSystem& system, double k, int threads) override;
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
