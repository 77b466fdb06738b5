/*
 * Turns a solve report into setup lines of the run summary, taking a positive block size as the
 * sign of a distributed solve.
 */
#include "solver/linalg/solver_summary.h"

#include <cstdio>
#include <string>

namespace sie::solver {

void add_solver_setup(RunSummary& s, const SolveReport& d, int threads) {
    // The first match wins: compression hides the other fields, and a factorisation string other
    // than the two LDL^T names falls through to LU.
    s.setup("solver", d.compressed.used                ? "compressed (hmatrix), GMRES"
                      : d.block > 0                    ? "ScaLAPACK pzgetrf/pzgetrs"
                      : d.factorisation == "ldlt"        ? "LAPACK zsytrf/zsytrs (LDL^T of the lower triangle)"
                      : d.factorisation == "ldlt_packed" ? "LDL^T of the packed lower triangle (half the memory)"
                                                         : "LAPACK zgetrf/zgetrs");
    s.setup("threads", std::to_string(threads) + (d.block > 0 ? " per process" : ""));
    if (d.block > 0) {
        char peak[32];
        // Bytes to MiB with one decimal, so 1610612736 gives "1536.0"; snprintf cuts longer text
        // to fit the buffer.
        std::snprintf(peak, sizeof peak, "%.1f", d.peak_memory_per_process_bytes / 1048576.0);
        s.setup("processes", std::to_string(d.processes) + " (grid " + d.grid + ", blocks of " +
                                 std::to_string(d.block) + "), peak " + peak + " MiB per process");
    }
}

}  // namespace sie::solver
