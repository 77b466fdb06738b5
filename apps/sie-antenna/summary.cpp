#include "summary.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>

#include "solver/run/physics_checks.h"

namespace sie::solver {
namespace {

std::string ghz(double hz) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.4g GHz", hz * 1e-9);
    return buf;
}

// |S11| linear and in dB, then the far-field figures of one frequency.
std::string figures(const AntennaFrequencyResult& f) {
    char buf[320];
    const double s11 = std::abs(f.s[0]);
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

std::string number(const char* pattern, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, pattern, v);
    return buf;
}

}  // namespace

RunSummary antenna_summary(const AntennaCaseOptions& o, const AntennaCaseResult& r) {
    RunSummary s("sie-antenna", r.title);
    s.setup("mesh", r.mesh_text);
    s.setup("unknowns", std::to_string(r.unknowns));
    std::string modes;
    for (std::size_t i = 0; i < r.mode_names.size(); ++i) {
        if (i) modes += ", ";
        modes += r.mode_names[i];
    }
    if (!modes.empty()) s.setup("modes", modes);
    if (!r.sweep.empty())
        s.setup("band", r.sweep.size() == 1 ? ghz(r.sweep.front().frequency)
                                            : ghz(r.sweep.front().frequency) + " to " + ghz(r.sweep.back().frequency) +
                                                  ", " + std::to_string(r.sweep.size()) + " points");
    double solve = 0.0;
    for (const AntennaFrequencyResult& f : r.sweep) solve += f.seconds;
    s.time("solve", solve, "fill, factorisation and far field of every frequency");
    s.time("total", r.seconds);
    for (const AntennaFrequencyResult& f : r.sweep) s.result(ghz(f.frequency), figures(f));

    // Each check's outcome from its figure and tolerance, as the run judged
    // it.
    s.check("energy", within(r.balance_error, o.balance_tolerance),
            "max |P_rad - (1 - sum |S_j1|^2)| = " + number("%.2e", r.balance_error),
            number("%.1e", o.balance_tolerance), "the power balance, worst over the band");
    for (const ReciprocityResult& rr : r.reciprocity)
        s.check("reciprocity", within(std::abs(rr.error_db), o.reciprocity_tolerance_db),
                number("%+.4f dB", rr.error_db), number("%.2f dB", o.reciprocity_tolerance_db),
                "P_r / (G_r lambda^2 S_inc / 4 pi) at (" + number("%.0f", rr.theta) + ", " + number("%.0f", rr.phi) +
                    ") deg");
    if (r.symmetry_error_db >= 0)
        s.check("symmetry", within(r.symmetry_error_db, o.symmetry_tolerance_db),
                number("%.3f dB", r.symmetry_error_db), number("%.2f dB", o.symmetry_tolerance_db),
                "largest mirror difference of the co-polar cuts");
    if (!r.checks_enforced) s.checks_off(kChecksOffNote);
    s.outputs(r.files);
    return s;
}

}  // namespace sie::solver
