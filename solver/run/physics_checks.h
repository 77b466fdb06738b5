// The rule both tools follow for the checks that measure physics (energy
// balance, reciprocity, passivity and losslessness, the second
// formulation): a result beyond its check's tolerance fails the run with
// one line naming the check, the worst value and the limit, exit code 1
// and no files written. --no-checks turns the rule off for research use:
// the figures are still computed, printed and recorded, and the summary
// says that they were not enforced.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace sie::solver {

// A physics check failed: the run's result is not to be trusted.
class CheckFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The outcome of one check.
struct CheckOutcome {
    std::string name;     // e.g. "reciprocity"
    bool passed = true;   // false also for a NaN figure
    std::string failure;  // the line when failed: what, where, the value and the limit
};

// The note printed and recorded when the rule is off.
inline constexpr const char* kChecksOffNote =
    "checks not enforced (--no-checks): a result beyond a tolerance is written all the same";

// Throws CheckFailure with the first failed check's line (and the count of
// the others) when `enforced`; otherwise does nothing.
void enforce_checks(const std::vector<CheckOutcome>& outcomes, bool enforced);

// "value <= limit", false for a NaN value.
inline bool within(double value, double limit) { return value <= limit; }

}  // namespace sie::solver
