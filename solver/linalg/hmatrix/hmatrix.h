// The compressed backend: a hierarchical matrix of the system (near blocks
// dense, well-separated blocks of unknowns in low-rank form by adaptive
// cross approximation) solved by preconditioned GMRES.
//
// It consumes a BlockOperator with the positions of its unknowns and gives
// back a FactoredSystem, as the dense backend does. The operator is read
// only through its block fill: a row or a column at a time for the
// admissible blocks, whole blocks for the near ones and the diagonal blocks
// of the preconditioner.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "solver/linalg/block_operator.h"

namespace sie::solver {

enum class HmatrixSolve { iterative, direct };
enum class HmatrixPreconditioner { block_jacobi, near_field_ilu };

struct HmatrixSettings {
    // Relative accuracy of every low-rank block in the Frobenius norm: ACA
    // stops, and the recompression truncates, at this tolerance.
    double tolerance = 1e-4;
    // Admissibility of a pair of clusters s, t (boxes around the positions
    // of their unknowns): min(diam s, diam t) <= eta dist(s, t).
    double eta = 2.0;
    // Largest cluster that is not split.
    int leaf_size = 64;
    HmatrixSolve solve = HmatrixSolve::iterative;
    // GMRES: relative residual |b - A x| / |b| to reach, the iteration
    // limit per right-hand side and the restart length.
    double gmres_tolerance = 1e-6;
    int max_iterations = 1000;
    // Restarting at 200 stalled the EFIE at level 4 (no convergence in 1000
    // iterations); at 1000 it converged in 407. The basis is allocated as
    // the iterations use it, and the memory estimate counts it in full.
    int restart = 500;
    // Right-hand sides whose GMRES run in step, sharing each product and
    // preconditioner application (a basis each).
    int batch = 4;
    // The preconditioner: block Jacobi on clusters of at most
    // preconditioner_block unknowns, or the incomplete block LU of the near
    // field (every near block, on the pattern of the near field; block
    // Jacobi where a pivot block of it is singular).
    HmatrixPreconditioner preconditioner = HmatrixPreconditioner::near_field_ilu;
    // Largest cluster of the block-diagonal (near-field) preconditioner.
    int preconditioner_block = 512;
    // With a symmetric operator (BlockOperator::symmetric), store only the
    // lower block triangle, where a sample of its near blocks shows it
    // symmetric to the tolerance (otherwise in full).
    bool use_symmetry = true;
    int threads = 0;  // 0: all the OpenMP threads
    bool progress = false;  // progress bars on standard error
};

// Checks the settings; throws std::invalid_argument naming the setting.
void check_hmatrix_settings(const HmatrixSettings& s, int unknowns);

// What the solves did, appended to by every solve() of the system.
struct HmatrixSolveLog {
    std::mutex mutex;
    std::vector<int> iterations;        // per right-hand side
    std::vector<double> residuals;      // final |b - A x| / |b| per right-hand side
    double seconds = 0.0;               // all solves
    // Of which in the products with the H-matrix and the preconditioner
    // (the rest is GMRES's own work: orthogonalisation and updates).
    double product_seconds = 0.0, preconditioner_seconds = 0.0;
};

struct HmatrixReport {
    int unknowns = 0;
    int clusters = 0, dense_blocks = 0, low_rank_blocks = 0;
    double dense_bytes = 0.0;           // of the near blocks
    double low_rank_bytes = 0.0;        // of the low-rank factors
    double compressed_bytes() const { return dense_bytes + low_rank_bytes; }
    bool symmetric_storage = false;     // the lower block triangle only
    // A symmetric operator's |A(s,t) - A(t,s)^T|_F / |A(s,t)|_F over a
    // sample of near blocks (negative: not measured). Above the tolerance
    // the operator is stored in full.
    double asymmetry = -1.0;
    double full_bytes = 0.0;            // 16 N^2, the dense matrix
    double ratio() const { return full_bytes > 0.0 ? compressed_bytes() / full_bytes : 0.0; }
    int largest_rank = 0;
    double mean_rank = 0.0;             // over the low-rank blocks
    long long entries_filled = 0;       // entries asked of the block fill, all phases
    double preconditioner_bytes = 0.0;
    std::string preconditioner;         // its name
    std::string preconditioner_note;    // why the near-field ILU gave way to block Jacobi
    double compression_seconds = 0.0, preconditioner_seconds = 0.0;
    int threads = 1;
    std::shared_ptr<HmatrixSolveLog> solves = std::make_shared<HmatrixSolveLog>();
};

// Compresses the operator and prepares its solves. Throws
// std::invalid_argument for bad settings or an operator without
// positions, std::runtime_error when the preconditioner's blocks are
// singular. The solves of the returned system throw std::runtime_error
// ("GMRES did not converge: ...") when a right-hand side does not reach
// the tolerance within the iteration limit, and leave b unspecified.
std::unique_ptr<FactoredSystem> factorise_hmatrix(const BlockOperator& op, const HmatrixSettings& settings,
                                                  HmatrixReport& report);

// Memory of a run, estimated before the work: the near blocks and the
// preconditioner exactly from the block structure, the low-rank blocks
// from a sample of them compressed (a few per block size), the GMRES
// basis from the restart length.
struct HmatrixEstimate {
    double dense_bytes = 0.0, low_rank_bytes = 0.0, preconditioner_bytes = 0.0, workspace_bytes = 0.0;
    int sampled_blocks = 0;
    double total_bytes() const { return dense_bytes + low_rank_bytes + preconditioner_bytes + workspace_bytes; }
};
HmatrixEstimate estimate_hmatrix_bytes(const BlockOperator& op, const HmatrixSettings& settings, int nrhs = 1);

}  // namespace sie::solver
