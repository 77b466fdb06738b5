// sie-ports' printed summary in the tools' layout (solver/run/summary.h).
#pragma once

#include "solver/ports/port_case.h"
#include "solver/run/summary.h"

namespace sie::solver {

// The case, mesh, unknowns, modes, band, solver and threads; the stages'
// times and the total; the adaptive sweep, the reference planes and the
// table of S at five frequencies; the checks with their tolerances; the
// files.
RunSummary ports_summary(const PortCaseResult& r);

}  // namespace sie::solver
