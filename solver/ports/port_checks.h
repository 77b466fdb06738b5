// What a scattering matrix of a lossless passive reciprocal device must
// satisfy over its propagating modes, measured at every frequency of a
// sweep and held to tolerances:
//   reciprocity   max |S_ij - S_ji|;
//   losslessness  ||S^H S - I||_F (PEC walls: the power that enters leaves);
//   passivity     max |S_ij| - 1 (no entry above one);
//   conditioning  the system's reciprocal condition number above a floor
//                 (below it the solve has lost the digits S is made of).
// A run beyond any of them fails (solver/run/physics_checks.h), unless
// checks are off.
#pragma once

#include <string>
#include <vector>

#include "solver/run/physics_checks.h"

namespace sie::solver {

struct PortCaseOptions;
struct PortCaseResult;

// The default tolerance of the three S-matrix checks: the validation
// devices (the built-in cases at their default cells, the Gmsh box and
// U-bend at 3 mm) stay below 8e-3 in all three over their bands.
inline constexpr double kDefaultPortTolerance = 1e-2;
// Reciprocal condition numbers below this leave fewer than about six of
// the sixteen digits of the solve.
inline constexpr double kMinReciprocalCondition = 1e-10;

// The worst value of a check over the sweep, and where it was.
struct PortCheckWorst {
    double value = 0.0;
    double frequency_hz = 0.0;
    int row = -1, column = -1;  // 0-based mode indices of the worst entry (-1: none)
};

struct PortCheckFigures {
    PortCheckWorst reciprocity, losslessness, passivity;  // passivity: max |S_ij| - 1
    PortCheckWorst conditioning;                          // the smallest reciprocal condition
    bool any_nan = false;
};

// The figures of every frequency of a result, over its propagating modes.
PortCheckFigures measure_port_checks(const PortCaseResult& r);

// The outcomes of the checks against `tolerance` (and the conditioning
// floor), each failure one line naming the frequency and the worst entry.
std::vector<CheckOutcome> judge_port_checks(const PortCheckFigures& f, double tolerance);

// Measures, records in r.checks and, unless o.checks is off, fails the run
// (CheckFailure) beyond the tolerances.
void enforce_port_checks(const PortCaseOptions& o, PortCaseResult& r);

}  // namespace sie::solver
