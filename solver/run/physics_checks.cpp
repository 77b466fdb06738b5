/*
 * Reduces a list of check outcomes to at most one exception, whose line quotes the earliest
 * failure in list order and counts the others.
 */
#include "solver/run/physics_checks.h"

namespace sie::solver {

void enforce_checks(const std::vector<CheckOutcome>& outcomes, bool enforced) {
    if (!enforced) return;
    const CheckOutcome* first = nullptr;
    int failed = 0;
    for (const CheckOutcome& c : outcomes)
        if (!c.passed) {
            if (!first) first = &c;
            ++failed;
        }
    if (!first) return;
    std::string line = first->failure;
    // Two failures add "(and 1 more check)", three add "(and 2 more checks)".
    if (failed > 1) line += " (and " + std::to_string(failed - 1) + " more check" + (failed > 2 ? "s" : "") + ")";
    throw CheckFailure(line + "; nothing written (--no-checks writes it anyway)");
}

}  // namespace sie::solver
