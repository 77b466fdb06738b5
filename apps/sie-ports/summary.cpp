/*
 * Turns a finished port case into the summary that sie-ports prints. ports_summary reads the
 * result it is given and fills one RunSummary with setup lines, stage times, results, checks and
 * output files, while the helpers above it build the text for numbers, frequency lists and the S
 * table. Most check verdicts come from judge_port_checks and are looked up by name; the sweep
 * model check is judged here against its own limit. Frequencies arrive in Hz and are printed in
 * GHz.
 */
#include "summary.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "solver/linalg/hmatrix/hmatrix_solver.h"
#include "solver/linalg/solver_summary.h"
#include "solver/ports/port_checks.h"
#include "solver/run/physics_checks.h"

namespace sie::solver {
namespace {

// The pattern must consume exactly one double. Text longer than 63 characters is cut, since
// snprintf never writes past the buffer.
std::string format(const char* pattern, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, v);
    return buf;
}

std::string ghz_list(const std::vector<double>& hz) {
    std::string out;
    for (double f : hz) {
        out += ' ';
        out += format("%.6g", f * 1e-9);
    }
    out += " GHz";
    return out;
}

// |S_ji| in dB and its phase in degrees for j >= i at the first, last and
// three inner frequencies of the band.
std::string s_table(const PortCaseResult& r) {
    const int n = static_cast<int>(r.modes.size());
    char cell[64];
    std::string out = "  f (GHz)";
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i) {
            // This loop and the row loop below must run in the same order. Heading and row cells
            // are both 20 characters wide while mode numbers have one digit.
            std::snprintf(cell, sizeof cell, "   |S%d%d| dB  ang deg", j + 1, i + 1);
            out += cell;
        }
    out += "\n";
    const std::size_t nf = r.frequencies.size();
    std::vector<std::size_t> shown;
    // 101 points show indices 0, 25, 50, 75 and 100; 2 points give 0, 0, 1, 1, 1, which shrinks to
    // 0 and 1. With no points nf - 1 wraps to a huge index, which f < nf rejects.
    for (std::size_t f : {std::size_t{0}, nf / 4, nf / 2, (3 * nf) / 4, nf - 1})
        if (f < nf && std::find(shown.begin(), shown.end(), f) == shown.end()) shown.push_back(f);
    for (std::size_t f : shown) {
        std::snprintf(cell, sizeof cell, "  %7.3f", r.frequencies[f] * 1e-9);
        out += cell;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i <= j; ++i) {
                const std::complex<double> v = r.solutions[f].at(j, i);
                // S is an amplitude, hence the factor 20: a magnitude of 0.1 prints as -20 dB, and
                // an exact zero as -inf.
                std::snprintf(cell, sizeof cell, "  %9.3f %8.2f", 20.0 * std::log10(std::abs(v)),
                              std::arg(v) * 180.0 / M_PI);
                out += cell;
            }
        out += "\n";
    }
    return out;
}

}  // namespace

RunSummary ports_summary(const PortCaseResult& r) {
    RunSummary s("sie-ports", r.title);
    s.setup("mesh", r.mesh_text);
    s.setup("unknowns", std::to_string(r.unknowns));
    std::string modes;
    // Modes and ports are counted from 0 in the result and from 1 in print.
    for (std::size_t i = 0; i < r.modes.size(); ++i) {
        if (i) modes += ", ";
        modes += std::to_string(i + 1);
        modes += " = port ";
        modes += std::to_string(r.modes[i].port + 1);
        modes += " ";
        modes += r.modes[i].mode.name;
    }
    s.setup("modes", modes);
    // front() and back() need at least one frequency in the result.
    s.setup("band", format("%.4g", r.frequencies.front() * 1e-9) + "-" + format("%.4g", r.frequencies.back() * 1e-9) +
                        " GHz, " + std::to_string(r.frequencies.size()) + " points");
    const SolveReport& d = r.distributed;
    add_solver_setup(s, d, r.threads);

    s.time("fill", r.fill_seconds);
    s.time("solve", r.solve_seconds);
    if (d.compressed.used) s.lines(SummarySection::times, compressed_text(d.compressed));
    s.time("total", r.total_seconds);

    if (r.sweep.adaptive) {
        s.result("sweep", "adaptive, " + std::to_string(r.sweep.solves()) + " solves for " +
                              std::to_string(r.frequencies.size()) + " points (tolerance " +
                              format("%.3g", r.sweep.tolerance) + "):" + ghz_list(r.sweep.solved_hz));
        for (const std::string& note : r.sweep.notes) s.result("sweep", note);
        s.result("sweep", "model error estimate " + format("%.2e", r.sweep.estimated_error));
    }
    if (!r.deembed.empty() || r.reference_ohm) {
        // Each moved plane ends in "; " because the normalisation clause below always follows it.
        std::string text;
        for (const auto& [port, shift] : r.deembed)
            text += "port " + std::to_string(port + 1) + " plane moved " + format("%.6g", shift) + " m; ";
        text += r.reference_ohm
                    ? "S renormalised to " + format("%.6g", *r.reference_ohm) + " ohm (power-voltage impedances)"
                    : std::string("S normalised to modal power");
        s.result("reference", text);
    }
    s.lines(SummarySection::results, s_table(r));

    // The checks over the propagating modes (the tolerance: --tolerance),
    // with the outcomes the run was judged by.
    const PortCheckFigures& w = r.checks.worst;
    const std::vector<CheckOutcome> outcomes = judge_port_checks(w, r.checks.tolerance);
    // A NaN anywhere in the figures fails every check asked for here, and a name absent from the
    // outcomes passes otherwise.
    auto passed = [&](const std::string& name) {
        for (const CheckOutcome& c : outcomes)
            if (c.name == name) return c.passed && !w.any_nan;
        return !w.any_nan;
    };
    const std::string tolerance = format("%.3g", r.checks.tolerance);
    auto where = [](const PortCheckWorst& c) {
        return "worst at " + format("%.6g", c.frequency_hz * 1e-9) + " GHz";
    };
    s.check("reciprocity", passed("reciprocity"), "max |S_ij - S_ji| = " + format("%.2e", w.reciprocity.value),
            tolerance, where(w.reciprocity));
    s.check("losslessness", passed("losslessness"), "max ||S^H S - I||_F = " + format("%.2e", w.losslessness.value),
            tolerance, where(w.losslessness));
    s.check("passivity", passed("passivity"), "max |S_ij| - 1 = " + format("%.2e", w.passivity.value), tolerance,
            where(w.passivity));
    // A negative, infinite or NaN figure leaves the conditioning line out altogether.
    if (w.conditioning.value >= 0.0 && std::isfinite(w.conditioning.value))
        s.check("conditioning", passed("conditioning"), "min 1/cond_1 = " + format("%.2e", w.conditioning.value),
                "at least " + format("%.0e", kMinReciprocalCondition),
                "at " + format("%.6g", w.conditioning.frequency_hz * 1e-9) + " GHz");
    if (r.sweep.adaptive && !r.sweep.checked_hz.empty()) {
        // A factor of 10 on a tolerance of 1e-3 would allow an error of 1e-2.
        const double limit = r.sweep.check_factor * r.sweep.tolerance;
        s.check("sweep model", within(r.sweep.check_error, limit),
                "worst |dS| = " + format("%.2e", r.sweep.check_error), format("%.2e", limit),
                "against direct solves at" + ghz_list(r.sweep.checked_hz));
    }
    if (!r.checks.enforced) s.checks_off(kChecksOffNote);
    s.outputs(r.files);
    return s;
}

}  // namespace sie::solver
