/*
 * Turns the energy, reciprocity and cross-check results of a finished run into named outcomes,
 * each with a pass flag and a ready failure message, and lets them fail the run. A check that did
 * not run leaves its optional empty and adds no outcome.
 */
#include "solver/scatter/scatter_checks.h"

#include <cstdio>
#include <string>

namespace sie::solver {
namespace {

std::string g(double v, const char* format = "%.4g") {
    char buf[48];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

}  // namespace

// The order of the pushes matters: enforcement throws for the first failed outcome, so energy
// balance is reported ahead of reciprocity and the second formulation.
std::vector<CheckOutcome> judge_scatter_checks(const CaseResult& r) {
    std::vector<CheckOutcome> out;
    // The relative error is a fraction, printed times 100: 0.02 reads as 2.000% apart, above 1%.
    if (r.energy)
        out.push_back({"energy balance", within(r.energy->relative, kEnergyBalanceLimit),
                       "the energy balance fails: scattered " + g(r.energy->scattering) + " m^2 against extinction " +
                           g(r.energy->extinction) + " m^2, " + g(100.0 * r.energy->relative, "%.3f") +
                           "% apart, above " + g(100.0 * kEnergyBalanceLimit) + "%" +
                           (r.frequencies.size() > 1 ? " (the worst frequency)" : "")});
    if (r.reciprocity)
        out.push_back({"reciprocity", within(r.reciprocity->max_db, kReciprocityLimitDb),
                       "reciprocity fails: from (" + g(r.reciprocity->from_theta) + ", " + g(r.reciprocity->from_phi) +
                           ") to (" + g(r.reciprocity->to_theta) + ", " + g(r.reciprocity->to_phi) +
                           ") deg and back " + g(r.reciprocity->max_db, "%.4f") + " dB apart, above " +
                           g(kReciprocityLimitDb) + " dB"});
    if (r.cross)
        out.push_back({"second formulation", within(r.cross->rms_db, kCfieEfieLimitDb),
                       "the second formulation disagrees: " + r.formulation + " against " + r.cross->against + " " +
                           g(r.cross->rms_db, "%.3f") + " dB RMS over the cuts, above " + g(kCfieEfieLimitDb) +
                           " dB (an interior resonance? --no-cross-check skips it)"});
    return out;
}

void enforce_scatter_checks(const CaseOptions& o, CaseResult& r) {
    // Recorded before the call below, which may throw.
    r.checks_enforced = o.checks;
    enforce_checks(judge_scatter_checks(r), o.checks);
}

}  // namespace sie::solver
