// The summary lines that say which backend solved a system and on what:
// "solver", "threads" and, for the distributed backend, "processes".
#pragma once

#include "solver/linalg/linear_solver.h"
#include "solver/run/summary.h"

namespace sie::solver {

// Adds those lines to the setup section of s, from the backend's report
// and the threads of each process.
void add_solver_setup(RunSummary& s, const SolveReport& report, int threads);

}  // namespace sie::solver
