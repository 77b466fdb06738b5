// sie-antenna's printed summary in the tools' layout (solver/run/summary.h).
#pragma once

#include "solver/antenna/antenna_case.h"
#include "solver/run/summary.h"

namespace sie::solver {

// The case, mesh, unknowns, feed modes and band; the solves' time and the
// total; the figures of each frequency; the checks with
// their tolerances; the files.
RunSummary antenna_summary(const AntennaCaseOptions& o, const AntennaCaseResult& r);

}  // namespace sie::solver
