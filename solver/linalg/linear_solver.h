// The backends of the linear algebra behind one interface: a LinearSolver
// takes a BlockOperator (solver/linalg/block_operator.h), fills it its own
// way (the whole matrix, a block-cyclic share, compressed blocks) and
// gives back a FactoredSystem. The cases hold a LinearSolver and never ask
// which one it is; a new backend is one more class and one registration
// (solver/linalg/solver_choice.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "solver/linalg/block_operator.h"
#include "solver/run/progress.h"

namespace sie::solver {

// Figures of one system compressed by the hmatrix backend: what it
// stores, against the 16 N^2 bytes of the dense matrix, the estimate made
// before the work, the ranks, the phase times and every GMRES solve.
struct CompressedSystemReport {
    double compressed_bytes = 0.0, dense_bytes = 0.0, estimated_bytes = 0.0, preconditioner_bytes = 0.0;
    double ratio = 0.0;  // compressed / dense
    int largest_rank = 0, low_rank_blocks = 0, dense_blocks = 0;
    double mean_rank = 0.0;
    double estimate_seconds = 0.0, compression_seconds = 0.0, preconditioner_seconds = 0.0, gmres_seconds = 0.0;
    std::vector<int> iterations;    // per right-hand side
    std::vector<double> residuals;  // final relative residual per right-hand side
    // The lower block triangle alone (a symmetric operator), and the
    // operator's sampled asymmetry (negative: not measured).
    bool symmetric_storage = false;
    double asymmetry = -1.0;
    std::string preconditioner;
};

// The settings of the hmatrix backend and its systems so far.
struct CompressedReport {
    bool used = false;
    double tolerance = 0.0, gmres_tolerance = 0.0, eta = 0.0;
    int max_iterations = 0, leaf_size = 0;
    std::vector<CompressedSystemReport> systems;
};

// Figures of a solve, as the summaries print them.
struct SolveReport {
    int unknowns = 0;
    int blas_threads = 1;
    double fill_seconds = 0.0, solve_seconds = 0.0;
    // Distributed runs (block > 0): processes, their grid ("2x2"), the
    // block size, the factorisation's share of the solve time and the
    // largest peak resident memory of one process.
    int processes = 1;
    std::string grid;
    int block = 0;
    double factor_seconds = 0.0;
    double peak_memory_per_process_bytes = 0.0;
    // The dense backend: the factorisation that ran (dense_factorisation_name:
    // "lu", "ldlt", "ldlt_packed"; empty for the other backends).
    std::string factorisation;
    // The hmatrix backend (used: its figures).
    CompressedReport compressed;
};

// Wall-clock seconds of a fill and of the factorisation after it; apart
// from the factorisation, the condition estimate where one was made: the
// 1-norm of the matrix (norm_seconds) and, in condition_seconds, the norm
// plus the estimate on the factors.
struct FactorTimes {
    double fill_seconds = 0.0, factor_seconds = 0.0;
    double norm_seconds = 0.0, condition_seconds = 0.0;
};

class LinearSolver {
  public:
    virtual ~LinearSolver() = default;

    // The value of --solver that chooses this backend.
    virtual std::string name() const = 0;
    // Refuses a system of `unknowns` on `threads` threads that would not
    // fit (MemoryError or std::runtime_error with the numbers), before
    // anything is allocated.
    virtual void check_memory(int unknowns, int threads) = 0;
    // Fills the operator and factorises it on `threads` threads; the fill
    // reports to `progress`. With `estimate_condition` the result gives
    // reciprocal_condition(). Throws std::runtime_error for a singular or
    // non-finite matrix.
    virtual std::unique_ptr<FactoredSystem> factorise(const BlockOperator& op, int threads, Progress& progress,
                                                      FactorTimes& times, bool estimate_condition = false) = 0;
    // Threads of the BLAS in the factorisation of `unknowns` on `threads`.
    virtual int blas_threads(int threads, int unknowns) const = 0;
    // The backend's own figures (processes, grid, block size, peak memory);
    // nothing for a backend on this process alone.
    virtual void describe(SolveReport& report) const { (void)report; }
    // Whether this process writes the output files.
    virtual bool writes_outputs() const { return true; }
};

}  // namespace sie::solver
