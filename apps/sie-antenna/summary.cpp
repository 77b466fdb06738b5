/*
 * Turns the options and result of a finished antenna run into the summary that the tool reports.
 * antenna_summary creates one RunSummary and passes it by reference through helpers that add the
 * set-up, result and check lines, while it adds the times and files itself. The options are needed
 * beside the result because they hold the tolerances and say whether phase centres were asked for.
 * Nothing is solved here: figures are only scaled, formatted and compared with their limits.
 */
#include "summary.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "solver/linalg/hmatrix/hmatrix_solver.h"
#include "solver/linalg/solver_summary.h"
#include "solver/run/physics_checks.h"

namespace sie::solver {
namespace {

// Four significant digits: 9.375e9 gives "9.375 GHz" and 10e9 gives "10 GHz". Frequencies closer
// than that share a label, as 10.0375e9 prints as "10.04 GHz".
std::string ghz(double hz) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4g GHz", hz * 1e-9);
    return buf;
}

// |S11| linear and in dB, then the far-field figures of one frequency.
std::string figures(const AntennaFrequencyResult& f) {
    char buf[320];
    // The first entry of s is taken as S11, so s must not be empty. A magnitude of 0.1 prints as
    // -20.00 dB, and an exact zero gives minus infinity.
    const double s11 = std::abs(f.s[0]);
    // An impedance of exactly 0 + 0j selects the second form. The first gives the peak direction
    // and Z_in in place of the front-to-back ratio and beamwidths; its %+ keeps the sign of the
    // reactance, as in "50.00 -3.20j ohm".
    if (f.tem_impedance != std::complex<double>(0.0, 0.0))
        std::snprintf(buf, sizeof buf,
                      "|S11| %.4f (%.2f dB), peak at theta %.0f deg: D %.2f dBi, G %.2f dBi, realized %.2f dBi, "
                      "efficiency %.4f; Z_in %.2f %+.2fj ohm",
                      s11, 20.0 * std::log10(s11), f.peak_theta, f.directivity_dbi, f.gain_dbi, f.realized_gain_dbi,
                      f.efficiency, f.tem_impedance.real(), f.tem_impedance.imag());
    else
        std::snprintf(buf, sizeof buf,
                      "|S11| %.4f (%.2f dB), D %.2f dBi, G %.2f dBi, realized %.2f dBi, efficiency %.4f, F/B %.1f dB, "
                      "HPBW E %.1f H %.1f deg",
                      s11, 20.0 * std::log10(s11), f.directivity_dbi, f.gain_dbi, f.realized_gain_dbi, f.efficiency,
                      f.front_to_back_db, f.hpbw_e, f.hpbw_h);
    return buf;
}

// The pattern must hold exactly one conversion for a double, since v is the sole argument; text
// beyond 63 characters is cut. Lines with several figures are therefore joined from several calls.
std::string number(const char* pattern, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, v);
    return buf;
}

// What was solved: mesh, unknowns, feed modes, band and backend.
void setup_lines(const AntennaCaseResult& r, RunSummary& s) {
    s.setup("mesh", r.mesh_text);
    s.setup("unknowns", std::to_string(r.unknowns));
    std::string modes;
    for (std::size_t i = 0; i < r.mode_names.size(); ++i) {
        // The separator goes before each name but the first, so no comma trails.
        if (i) modes += ", ";
        modes += r.mode_names[i];
    }
    if (!modes.empty()) s.setup("modes", modes);
    // The test for an empty sweep protects front() and back(). The ends are the first and last
    // entries as stored, with no sorting: five points from 8e9 to 12e9 give "8 GHz to 12 GHz, 5
    // points".
    if (!r.sweep.empty())
        s.setup("band", r.sweep.size() == 1 ? ghz(r.sweep.front().frequency)
                                            : ghz(r.sweep.front().frequency) + " to " + ghz(r.sweep.back().frequency) +
                                                  ", " + std::to_string(r.sweep.size()) + " points");
    add_solver_setup(s, r.backend, r.threads);
}

// The adaptive sweep, the figures of each frequency (|S11| alone for
// those from the model) and, with --phase-centre, the phase centres.
void result_lines(const AntennaCaseOptions& o, const AntennaCaseResult& r, RunSummary& s) {
    const SweepRecord& w = r.sweep_record;
    if (w.adaptive) {
        // Two counts appear: w.solves() for the sweep itself and r.solves for the whole run,
        // patterns included.
        s.result("sweep", "adaptive, " + std::to_string(w.solves()) + " solves for " + std::to_string(r.sweep.size()) +
                              " points (tolerance " + number("%.3g", w.tolerance) + "), " + std::to_string(r.solves) +
                              " in all with the patterns");
        for (const std::string& note : w.notes) s.result("sweep", note);
        s.result("sweep", "model error estimate " + number("%.2e", w.estimated_error));
    }
    for (const AntennaFrequencyResult& f : r.sweep) {
        if (f.solved) {
            s.result(ghz(f.frequency), figures(f));
        } else {
            // figures() would print far-field values that a point taken from the model does not
            // have, so S11 is formatted separately and marked "(model)".
            const double s11 = std::abs(f.s[0]);
            s.result(ghz(f.frequency), number("|S11| %.4f", s11) + number(" (%.2f dB) (model)", 20.0 * std::log10(s11)));
        }
    }
    // Each pattern frequency gives two lines, E-plane then H-plane; the pairs hold pointers into
    // p, so nothing is copied.
    if (o.phase_centre)
        for (const AntennaPatterns& p : r.patterns)
            for (const auto& [plane, c] :
                 {std::pair<const char*, const PhaseCentre*>{"E", &p.phase_e}, {"H", &p.phase_h}}) {
                const std::string at = std::string(plane) + "-plane, " + ghz(p.frequency) + ": ";
                const std::string name = "phase centre";
                // Metres become millimetres: with top_z = 0.09 and z = 0.06 the line reads z =
                // 60.00 mm, 30.00 mm behind the top; a centre beyond the top gives a negative
                // distance. When no centre was found and the feed is not TEM, half_angle_deg is
                // printed as the beam range instead.
                if (c->found)
                    s.result(name, at + number("z = %.2f mm", c->z * 1e3) +
                                       number(" (%.2f mm behind the device's top), ", (r.top_z - c->z) * 1e3) +
                                       number("fit over +-%.1f deg, ", c->half_angle_deg) +
                                       number("rms %.2f deg", c->rms_deg));
                else if (r.tem_feed)
                    s.result(name, at + "not fitted (a TEM feed: the beam is off the axis)");
                else
                    s.result(name, at + number("not found (beam range %.1f deg)", c->half_angle_deg));
            }
}

// Each check's outcome from its figure and tolerance, as the run judged
// it: the power balance, reciprocity and symmetry of each pattern
// frequency, the sweep model's direct checks.
void check_lines(const AntennaCaseOptions& o, const AntennaCaseResult& r, RunSummary& s) {
    // With one port, |S11| = 0.1 and P_rad = 0.985, the figure is |0.985 - 0.99| = 5.00e-03.
    s.check("energy", within(r.balance_error, o.balance_tolerance),
            "max |P_rad - (1 - sum |S_j1|^2)| = " + number("%.2e", r.balance_error),
            number("%.1e", o.balance_tolerance), "the power balance, worst over the solved frequencies");
    for (const AntennaPatterns& p : r.patterns) {
        // The frequency is added to the check's text only when several patterns would otherwise
        // give lines that cannot be told apart.
        const std::string at = r.patterns.size() > 1 ? ", " + ghz(p.frequency) : std::string();
        for (const ReciprocityResult& rr : p.reciprocity)
            s.check("reciprocity", within(std::abs(rr.error_db), o.reciprocity_tolerance_db),
                    number("%+.4f dB", rr.error_db), number("%.2f dB", o.reciprocity_tolerance_db),
                    "P_r / (G_r lambda^2 S_inc / 4 pi) at (" + number("%.0f", rr.theta) + ", " +
                        number("%.0f", rr.phi) + ") deg" + at);
        // A negative error means there is no symmetry figure, so no line is added; zero is a real
        // result and is checked.
        if (p.symmetry_error_db >= 0)
            s.check("symmetry", within(p.symmetry_error_db, o.symmetry_tolerance_db),
                    number("%.3f dB", p.symmetry_error_db), number("%.2f dB", o.symmetry_tolerance_db),
                    "largest mirror difference of the co-polar cuts" + at);
    }
    const SweepRecord& w = r.sweep_record;
    if (w.adaptive && !w.checked_hz.empty()) {
        // The limit is looser or tighter than the sweep tolerance by check_factor: a factor of 3
        // on 1e-3 would allow 3.00e-03.
        const double limit = w.check_factor * w.tolerance;
        s.check("sweep model", within(w.check_error, limit), "worst |dS| = " + number("%.2e", w.check_error),
                number("%.2e", limit), std::to_string(w.checked_hz.size()) + " direct check solves");
    }
    // The lines above still show their outcomes when checks are not enforced; this adds the note
    // that says so.
    if (!r.checks_enforced) s.checks_off(kChecksOffNote);
}

}  // namespace

RunSummary antenna_summary(const AntennaCaseOptions& o, const AntennaCaseResult& r) {
    RunSummary s("sie-antenna", r.title);
    setup_lines(r, s);
    s.time("fill", r.fill_seconds, std::to_string(r.solves) + (r.solves == 1 ? " system" : " systems"));
    s.time("factorisation", r.factor_seconds);
    // Added only when the compressed backend was really used, so a dense run shows no such line.
    if (r.backend.compressed.used) s.lines(SummarySection::times, compressed_text(r.backend.compressed));
    s.time("total", r.seconds);
    result_lines(o, r, s);
    check_lines(o, r, s);
    s.outputs(r.files);
    return s;
}

}  // namespace sie::solver
