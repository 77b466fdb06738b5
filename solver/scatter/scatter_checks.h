// sie-scatter's checks under the rule of solver/run/physics_checks.h: the
// energy balance, reciprocity and the second formulation each fail the
// run beyond their limits (kEnergyBalanceLimit, kReciprocityLimitDb,
// kCfieEfieLimitDb), unless checks are off.
#pragma once

#include <vector>

#include "solver/run/physics_checks.h"
#include "solver/scatter/scatter_case.h"

namespace sie::solver {

// The outcomes of the checks a result carries (those it ran).
std::vector<CheckOutcome> judge_scatter_checks(const CaseResult& r);

// Records whether the checks are enforced in r and, when they are, throws
// CheckFailure for the first one beyond its limit.
void enforce_scatter_checks(const CaseOptions& o, CaseResult& r);

}  // namespace sie::solver
