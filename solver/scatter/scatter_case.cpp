#include "solver/scatter/scatter_case.h"
#include "solver/scatter/scatter_checks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "solver/linalg/dense_solver.h"
#include "solver/run/case_limits.h"
#include "solver/scatter/scatter_stages.h"

namespace sie::solver {
namespace scatter_run {

void check_options(const CaseOptions& o) {
    for (double v : ka_values(o))
        if (!(v > 0.0) || !std::isfinite(v)) throw std::invalid_argument("--ka: expected positive values");
    for (double v : o.frequency_hz)
        if (!(v > 0.0) || !std::isfinite(v)) throw std::invalid_argument("--frequency: expected positive values");
    if (!o.pec && (!(o.eps_r > 0.0) || !(o.mu_r > 0.0)))
        throw std::invalid_argument("--eps-r, --mu-r: expected positive real values");
    if (!(o.alpha >= 0.0 && o.alpha <= 1.0)) throw std::invalid_argument("--alpha: expected a value from 0 to 1");
    if (!(o.step_deg >= limits::kMinStepDeg && o.step_deg <= limits::kMaxStepDeg))
        throw std::invalid_argument("--step: expected 0.01 <= step <= 90 deg");
}

void open_output(const CaseOptions& o, const LinearSolver& solver, std::optional<OutputFolder>& output) {
    if (solver.writes_outputs()) output.emplace(o.output);
}

}  // namespace scatter_run

std::vector<double> ka_values(const CaseOptions& o) { return o.ka_sweep.empty() ? std::vector<double>{o.ka} : o.ka_sweep; }

// The CFIE for a closed conductor: free of interior resonances and, with
// its MFIE rows tested with the dual functions, as accurate as the EFIE
// (docs/scattering.md); the EFIE for an open one; the PMCHWT for a
// dielectric.
Formulation default_formulation(const CaseOptions& o, bool closed) {
    return !o.pec ? Formulation::pmchwt : closed ? Formulation::cfie : Formulation::efie;
}

std::optional<double> accuracy_target(const CaseOptions& o, std::string* description) {
    if (!o.mesh_file.empty() || o.body != Body::sphere || !o.frequency_hz.empty() || o.ka_sweep.size() > 1 ||
        o.level < 1)
        return std::nullopt;
    const int level = std::min(o.level, 3);
    const double scale = std::pow(4.0, 3 - level);
    const std::string scaled = level == 3 ? ", level 3" : ": its level-3 target times 4 per coarser level";
    const double ka = ka_values(o).front();
    if (o.pec && std::abs(ka - 2.0) < 1e-12) {
        if (description) *description = "PEC, ka = 2" + scaled;
        return 0.1 * scale;
    }
    if (!o.pec && std::abs(ka - 1.0) < 1e-12 && std::abs(o.eps_r - 4.0) < 1e-12 && std::abs(o.mu_r - 1.0) < 1e-12) {
        if (description) *description = "eps_r = 4, ka = 1" + scaled;
        return 0.2 * scale;
    }
    return std::nullopt;
}

// The stages in turn: options checked, geometry, formulation,
// frequencies, waves, records, then system, solve, observables and checks
// frequency by frequency, and the outputs.
CaseResult run_case(const CaseOptions& o) {
    using namespace scatter_run;
    DenseSolver dense;
    LinearSolver& solver = o.solver ? *o.solver : dense;
    CaseResult r;
    check_options(o);
    // The input stages refuse a bad mesh or option before the output folder
    // is made, so that a refusal leaves nothing behind.
    Geometry g = geometry(o, r);
    const Formulation formulation = formulation_of(o, g, r);
    std::vector<double> ks = frequencies(o, g, r);
    waves(o, g, r);
    std::optional<OutputFolder> output;
    open_output(o, solver, output);
    const Setup s = records(o, std::move(g), formulation, std::move(ks), solver, r);

    Extras extras;
    Progress sweep_bar("sweep", static_cast<long>(s.ks.size()), "frequencies", o.progress && s.sweep);
    sweep_bar.update(0);
    for (std::size_t fi = 0; fi < s.ks.size(); ++fi) {
        r.frequencies.push_back(solve_frequency(o, s, fi, r, extras));
        sweep_bar.update(static_cast<long>(fi + 1));
    }
    sweep_bar.finish();
    enforce_scatter_checks(o, r);
    if (output) write_outputs(*output, o, s, extras, r);
    return r;
}

}  // namespace sie::solver
