/*
 * Turns one finished CaseResult into output files and a printed summary. write_outputs hands the
 * CSV, the JSON, the current maps and the SVG plots to an OutputFolder, commits them and stores
 * the resulting file list in the result; scatter_summary later reads that list, so it belongs
 * after write_outputs. The plot builders filter the shared row table by frequency, incidence and
 * group, where a group is a cut index, or -1 for a monostatic row. They mostly show the first
 * frequency, while the JSON and the summary also carry per-frequency or worst-case figures.
 * Optional parts (Mie reference, checks, target, sweep) are tested wherever they are used, and
 * what is absent becomes null, a missing key or a skipped line.
 */
#include <algorithm>
#include <nlohmann/json.hpp>
#include <numbers>
#include <sstream>

#include "solver/linalg/hmatrix/hmatrix_solver.h"
#include "solver/linalg/solver_summary.h"
#include "solver/run/physics_checks.h"
#include "solver/run/plot.h"
#include "solver/run/summary.h"
#include "solver/run/tool_main.h"
#include "solver/scatter/scatter_stages.h"

namespace sie::solver {
namespace scatter_run {
namespace {

using json = nlohmann::ordered_json;

// In the default view the cuts are known by position: index 0 is the E-plane and the other is the
// H-plane, the same order in which the solve stage stores rms_e and rms_h. Reordering the default
// cuts would swap the labels.
std::string cut_label(const CaseResult& r, std::size_t c) {
    if (r.default_view) return c == 0 ? "E-plane" : "H-plane";
    return r.cuts[c].name();
}

// The axis shows the angle that varies, so its symbol is the opposite of the one held fixed: a cut
// at fixed φ = 0 is labelled with θ.
std::string cut_axis(const Cut& c) {
    return c.at_fixed_phi ? "\u03b8 (deg) at \u03c6 = " + general(c.fixed_deg) + " deg"
                          : "\u03c6 (deg) at \u03b8 = " + general(c.fixed_deg) + " deg";
}

// Rows of one cut of one column, in row order.
std::vector<const RcsRow*> rows_of(const CaseResult& r, double frequency, const Incidence& inc, int group) {
    // The doubles are compared exactly. That works because the solve stage copies the frequency
    // and the incidence into each row unchanged; a recomputed frequency could miss by one rounding
    // and give an empty curve. The returned pointers refer into r.rows and become dangling if that
    // vector grows.
    std::vector<const RcsRow*> out;
    for (const RcsRow& row : r.rows)
        if (row.frequency_hz == frequency && row.group == group && row.incidence.theta_deg == inc.theta_deg &&
            row.incidence.phi_deg == inc.phi_deg && row.incidence.polarization == inc.polarization)
            out.push_back(&row);
    return out;
}

// Curves take these colours in turn and wrap around, so a ninth curve gets the first colour again.
const char* kColors[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
// Must equal the number of entries above, because it is the modulus for every index into them; a
// larger value would read past the end of the array.
constexpr int kColorCount = 8;

std::string subtitle(const CaseResult& r) {
    return r.formulation + ", " + std::to_string(r.solve.unknowns) + " unknowns, " + r.mesh_text;
}

// A component more than this below the largest of its plot is round-off:
// 100 dB in power is 1e-5 of the field, far below what the discretisation
// resolves (its errors are of order 1% of the field).
constexpr double kRoundOffDb = 100.0;

// The frequency a plot of a sweep shows ("" without a sweep).
std::string shown_frequency(const CaseResult& r) {
    // Fewer than two frequencies is no sweep, so the title needs no qualifier. Otherwise the front
    // frequency is named, because the plots that call this draw their rows from it.
    if (r.frequencies.size() < 2) return "";
    const FrequencyResult& f = r.frequencies.front();
    return " at ka = " + general(f.ka) + ", " + general(f.frequency_hz / 1e6) + " MHz (the first of " +
           std::to_string(r.frequencies.size()) + " frequencies; all in rcs.csv)";
}

// rcs.svg: the total RCS on every cut of the first frequency and incidence.
std::string overview_svg(const CaseResult& r, double range_db) {
    LinePlot p;
    p.title = r.title + ": bistatic RCS" + shown_frequency(r);
    p.db_range = range_db;
    p.roundoff_db = kRoundOffDb;
    p.subtitle = subtitle(r);
    p.x_label = r.default_view ? "scattering angle \u03b8 (deg): 0 forward, 180 backward" : "angle (deg) along each cut";
    p.y_label = "RCS (dBsm)";
    // Further incidences do not appear in this plot; their rows are filtered out by rows_of.
    const Incidence& inc = r.incidences.front();
    double span = 180.0;
    for (std::size_t c = 0; c < r.cuts.size(); ++c) {
        const auto rows = rows_of(r, r.frequencies.front().frequency_hz, inc, static_cast<int>(c));
        std::vector<double> x, solver, mie;
        for (const RcsRow* row : rows) {
            // The abscissa is whichever angle the cut leaves free, so θ cuts and φ cuts can share
            // one axis.
            x.push_back(r.cuts[c].at_fixed_phi ? row->theta_deg : row->phi_deg);
            solver.push_back(db(row->rcs_theta + row->rcs_phi));
            // Testing mie_theta is enough for both values, since rcs_rows sets the two together or
            // not at all. With a Mie reference every row has them, which keeps this vector as long
            // as x.
            if (row->mie_theta) mie.push_back(db(*row->mie_theta + *row->mie_phi));
        }
        // A φ cut runs round the full circle. One such cut widens the axis for the whole plot, and
        // the θ cuts then fill its left half.
        if (!r.cuts[c].at_fixed_phi) span = 360.0;
        const std::string color = kColors[c % kColorCount];
        const std::string label = cut_label(r, c);
        // The reference goes in before the solver's series of the same cut, and both use one
        // colour so that the pair can be matched by eye.
        if (r.mie) p.series.push_back({label + ", Mie series", x, mie, color, true, false, 0});
        // Without a reference the solver's curve takes the drawing settings the Mie curve would
        // have had (true, false, 0); with one it changes style so that the two stay
        // distinguishable when they coincide.
        p.series.push_back({label + ", sie-scatter", x, solver, color, !r.mie, false, r.mie ? 5 : 0});
    }
    p.x_max = span;
    // Either span is divided into six intervals: 180 / 30 or 360 / 60.
    p.x_tick = span > 180.0 ? 60.0 : 30.0;
    if (r.mie) {
        p.notes.push_back("RMS error against Mie:");
        if (r.default_view) {
            p.notes.push_back("E-plane " + fixed(r.rms_e, 3) + " dB, H-plane " + fixed(r.rms_h, 3) + " dB");
        } else {
            // rms_db has one entry per cut in the order of r.cuts, because mie_errors appends them
            // in that order. The index c is therefore valid for both, here at the first frequency,
            // which is the one plotted.
            for (std::size_t c = 0; c < r.cuts.size(); ++c)
                p.notes.push_back(r.cuts[c].name() + ": " + fixed(r.frequencies.front().rms_db[c], 3) + " dB");
        }
        p.notes.push_back("");
    }
    if (r.default_view) {
        // This text is fixed rather than derived from inc, so a change of the default incidence or
        // of its cuts has to be repeated here.
        p.notes.push_back("incidence along +z, E along x;");
        p.notes.push_back("E-plane xz, H-plane yz");
    } else {
        p.notes.push_back("incidence from \u03b8 = " + general(inc.theta_deg) + ", \u03c6 = " + general(inc.phi_deg) +
                          " deg,");
        p.notes.push_back(std::string(polarization_name(inc.polarization)) + "-polarised; total RCS");
    }
    return render_svg(p);
}

// rcs-<cut>.svg: co- and cross-polarised RCS of one cut for every
// polarisation of the first incidence and frequency.
LinePlot cut_plot(const CaseResult& r, std::size_t c, double range_db) {
    // Builds the plot without rendering it, so that write_outputs can draw the same data on both
    // rectangular and polar axes.
    LinePlot p;
    p.title = r.title + ": cut " + r.cuts[c].name() + shown_frequency(r);
    p.db_range = range_db;
    p.roundoff_db = kRoundOffDb;
    p.subtitle = subtitle(r);
    p.x_label = cut_axis(r.cuts[c]);
    p.y_label = "RCS (dBsm)";
    p.x_max = r.cuts[c].at_fixed_phi ? 180.0 : 360.0;
    p.x_tick = r.cuts[c].at_fixed_phi ? 30.0 : 60.0;
    int colour = 0;
    for (const Incidence& inc : r.incidences) {
        // Keeps the incidences that share the first one's direction, which leaves the
        // polarisations solved for it. Waves from other directions would otherwise be overlaid
        // without a label to tell them apart, as the legend names the polarisation alone.
        if (inc.theta_deg != r.incidences.front().theta_deg || inc.phi_deg != r.incidences.front().phi_deg) continue;
        const auto rows = rows_of(r, r.frequencies.front().frequency_hz, inc, static_cast<int>(c));
        std::vector<double> x, st, sp, mt, mp;
        for (const RcsRow* row : rows) {
            x.push_back(r.cuts[c].at_fixed_phi ? row->theta_deg : row->phi_deg);
            st.push_back(db(row->rcs_theta));
            sp.push_back(db(row->rcs_phi));
            // The comma operator puts both appends under the one condition, so mt and mp stay
            // equally long.
            if (row->mie_theta) mt.push_back(db(*row->mie_theta)), mp.push_back(db(*row->mie_phi));
        }
        const std::string pol = std::string(polarization_name(inc.polarization)) + "-pol. incidence";
        // Each polarisation uses up two colours, one per received component. The first declarator
        // is evaluated before the second, so the first polarisation gets colours 0 and 1 and the
        // next gets 2 and 3.
        const std::string ct = kColors[colour++ % kColorCount], cp = kColors[colour++ % kColorCount];
        p.series.push_back({"\u03c3\u03b8, " + pol, x, st, ct, true, false, 0});
        p.series.push_back({"\u03c3\u03c6, " + pol, x, sp, cp, true, true, 0});
        if (r.mie) {
            // The reference reuses ct and cp, tying each Mie series to the solver curve of the
            // same component.
            p.series.push_back({"\u03c3\u03b8 Mie, " + pol, x, mt, ct, false, false, 6});
            p.series.push_back({"\u03c3\u03c6 Mie, " + pol, x, mp, cp, false, false, 6});
        }
    }
    p.notes.push_back("incidence from \u03b8 = " + general(r.incidences.front().theta_deg) + ", \u03c6 = " +
                      general(r.incidences.front().phi_deg) + " deg");
    return p;
}

// Plots the rows in which each wave is observed back along its own incidence direction. The free
// angle is therefore read from the incidence, and one pair of curves is drawn per polarisation
// that was solved.
LinePlot monostatic_plot(const CaseResult& r, const Monostatic& m, double range_db) {
    LinePlot p;
    p.title = r.title + ": monostatic RCS" + shown_frequency(r);
    p.db_range = range_db;
    p.roundoff_db = kRoundOffDb;
    p.subtitle = subtitle(r);
    p.x_label = m.theta_varies ? "incidence \u03b8 (deg) at \u03c6 = " + general(m.fixed_deg) + " deg"
                               : "incidence \u03c6 (deg) at \u03b8 = " + general(m.fixed_deg) + " deg";
    p.y_label = "RCS (dBsm)";
    // The range is taken from the two ends of the list, so the angles have to be in ascending
    // order and there must be at least one.
    p.x_min = m.angles.front();
    // A single angle would give an axis of zero width; the small margin keeps x_max above x_min so
    // that positions can be scaled.
    p.x_max = std::max(m.angles.back(), m.angles.front() + 1e-6);
    // The comparisons are strict: a span of 360 deg gets ticks every 60, exactly 180 gets 30, and
    // exactly 60 gets 10.
    p.x_tick = (p.x_max - p.x_min) > 180.0 ? 60.0 : (p.x_max - p.x_min) > 60.0 ? 30.0 : 10.0;
    int colour = 0;
    for (Polarization pol : {Polarization::theta, Polarization::phi}) {
        std::vector<double> x, co, cross, mie;
        for (const RcsRow& row : r.rows) {
            // Group -1 is the mark rcs_rows gives to monostatic rows. The frequency test keeps a
            // sweep's later points from being drawn over the first.
            if (row.group != -1 || row.incidence.polarization != pol ||
                row.frequency_hz != r.frequencies.front().frequency_hz)
                continue;
            x.push_back(m.theta_varies ? row.incidence.theta_deg : row.incidence.phi_deg);
            // Co-polarised means received in the polarisation that was sent: a θ wave takes
            // rcs_theta here and rcs_phi as its cross component, and a φ wave the reverse.
            co.push_back(db(pol == Polarization::theta ? row.rcs_theta : row.rcs_phi));
            cross.push_back(db(pol == Polarization::theta ? row.rcs_phi : row.rcs_theta));
            if (row.mie_theta) mie.push_back(db(pol == Polarization::theta ? *row.mie_theta : *row.mie_phi));
        }
        // A polarisation that was not solved has no rows. Leaving before the colour is taken means
        // the remaining one still starts with the first colour.
        if (x.empty()) continue;
        const std::string name = polarization_name(pol), c = kColors[colour++ % kColorCount];
        // The received component is written first and the incident one second, so the cross term
        // of a θ wave, read from rcs_phi, is labelled σφθ. The choice depends on polarization_name
        // returning exactly "theta" for that polarisation.
        const std::string same = name == "theta" ? "\u03c3\u03b8\u03b8" : "\u03c3\u03c6\u03c6";
        const std::string other = name == "theta" ? "\u03c3\u03c6\u03b8" : "\u03c3\u03b8\u03c6";
        p.series.push_back({same + " (co-polarised)", x, co, c, true, false, 0});
        p.series.push_back({other + " (cross-polarised)", x, cross, c, true, true, 0});
        if (r.mie) p.series.push_back({same + ", Mie series", x, mie, c, false, false, 5});
    }
    return p;
}

// frequency.svg: backscattering towards the first incidence direction
// against frequency; a sphere's Mie series drawn densely between the
// sweep's points.
LinePlot frequency_plot(const CaseOptions& o, const CaseResult& r, const std::vector<std::array<double, 4>>& back) {
    // back must hold one entry per frequency in the order of r.frequencies. The solve stage
    // ensures this by appending one for the first wave of each frequency it solves.
    LinePlot p;
    p.db_range = o.plot_range_db;
    p.title = r.title + ": backscatter against frequency";
    p.subtitle = subtitle(r);
    p.x_label = "frequency (MHz)";
    p.y_label = "RCS (dBsm)";
    std::vector<double> x, co;
    for (std::size_t i = 0; i < r.frequencies.size(); ++i) {
        x.push_back(r.frequencies[i].frequency_hz / 1e6);
        // Entries 0 and 1 are the solver's θ and φ components, and their sum is the total
        // backscatter.
        co.push_back(db(back[i][0] + back[i][1]));
    }
    // The range is searched for rather than read from the ends, so the frequencies may be listed
    // in any order.
    const auto [low, high] = std::minmax_element(x.begin(), x.end());
    p.x_min = *low;
    // Equal frequencies would leave no width, so the upper end is pushed out by a relative and an
    // absolute margin. At 300 MHz that is about 3e-7 MHz, which is invisible but not zero.
    p.x_max = std::max(*high, *low * (1.0 + 1e-9) + 1e-9);
    p.x_tick = 0.0;  // round ticks from the span
    if (r.mie) {
        // The backscatter of a sphere is that of its E-plane at theta = 180
        // deg whatever the incidence (and free of cross-polarisation).
        std::vector<double> dense_x, dense;
        constexpr int kDense = 400;
        // The bound is inclusive, giving 401 points from 400 intervals, so the curve reaches both
        // ends of the axis.
        for (int i = 0; i <= kDense; ++i) {
            // The axis is in MHz, while the wavenumber below needs Hz.
            const double f = (p.x_min + (p.x_max - p.x_min) * i / kDense) * 1e6;
            // The second member is the size ka = 2πf/c times the radius: a 1 m sphere at 300 MHz
            // has about 6.29. It changes with f, so the sphere and its coefficients are built anew
            // at each point.
            const MieSphere s{r.radius, 2.0 * std::numbers::pi * f / kSpeedOfLight * r.radius, o.pec, o.eps_r, o.mu_r};
            dense_x.push_back(f / 1e6);
            dense.push_back(db(mie_rcs(s, mie_coefficients(s), std::numbers::pi).e_plane));
        }
        p.series.push_back({"Mie series", dense_x, dense, kColors[0], true, false, 0});
    }
    p.series.push_back({"sie-scatter", x, co, kColors[1], !r.mie, false, r.mie ? 1 : 0});
    p.notes.push_back("incidence from \u03b8 = " + general(r.incidences.front().theta_deg) + ", \u03c6 = " +
                      general(r.incidences.front().phi_deg) + " deg,");
    p.notes.push_back(std::string(polarization_name(r.incidences.front().polarization)) +
                      "-polarised; total RCS");
    return p;
}

// summary.json, "case": what was solved.
json case_json(const CaseOptions& o, const CaseResult& r) {
    // Starts as null and becomes an object in one of the branches. A mesh file takes precedence
    // over the chosen body, and the level is recorded for the sphere alone. The figures added
    // afterwards are common to all kinds.
    json mesh;
    if (!o.mesh_file.empty())
        mesh = {{"kind", "gmsh"}, {"file", o.mesh_file}};
    else if (o.body == Body::sphere)
        mesh = {{"kind", "icosphere"}, {"level", o.level}};
    else
        mesh = {{"kind", body_name(o.body)}};
    mesh["triangles"] = r.triangles;
    mesh["bodies"] = r.bodies;
    mesh["closed"] = r.closed;
    mesh["mean_edge_m"] = r.mean_edge;
    // Created explicitly as an array, since a default json value is null and would be written as
    // such if nothing were appended.
    json incidences = json::array();
    for (const Incidence& i : r.incidences)
        incidences.push_back({{"theta_deg", i.theta_deg},
                              {"phi_deg", i.phi_deg},
                              {"polarization", polarization_name(i.polarization)},
                              {"k_dir", i.k_dir()},
                              {"e_pol", i.e_pol()}});
    json cuts = json::array();
    for (const Cut& c : r.cuts) cuts.push_back(c.name());
    // Values that do not apply are written as null so that the keys stay the same from run to run,
    // for example eps_r and mu_r of a conductor. A monostatic run stores the number of waves under
    // "incidences" instead of the list, and "incidence" is null there unless there is a single
    // wave. "theta_deg" is the triple of start, end and step.
    json c = {
        {"title", r.title},
        {"body", o.pec ? "pec" : "dielectric"},
        {"shape", r.body},
        {"eps_r", o.pec ? json(nullptr) : json(o.eps_r)},
        {"mu_r", o.pec ? json(nullptr) : json(o.mu_r)},
        {"radius_m", r.radius},
        {"ka", r.ka},
        {"k_per_m", r.k},
        {"frequency_hz", r.frequency_hz},
        {"formulation", r.formulation},
        {"cfie_alpha", r.formulation == "CFIE" ? json(r.alpha) : json(nullptr)},
        {"mesh", mesh},
        {"quadrature",
         {{"far_test", o.counts.far_test},
          {"near_test", o.counts.near_test},
          {"far_source", o.counts.far_source},
          {"near_source", o.counts.near_source},
          {"segment", o.counts.segment},
          {"farfield", o.farfield_points}}},
        {"near_distance_m", r.near_distance},
        {"assembly", o.assembly == Assembly::block ? "block" : "entry"},
        {"incidence", incidences.size() == 1 || !o.monostatic ? incidences.front() : json(nullptr)},
        {"incidences", o.monostatic ? json(incidences.size()) : json(incidences)},
        {"monostatic", o.monostatic ? json(o.monostatic->text) : json(nullptr)},
        {"cuts", cuts},
        {"theta_deg", {0.0, 180.0, o.step_deg}},
    };
    return c;
}

// summary.json, "rms_db_error": the worst error per cut against Mie (null
// without Mie).
json rms_json(const CaseOptions& o, const CaseResult& r) {
    // RMS errors keyed by cut name ("phi=0"), as per frequency; the worst
    // frequency's here. The default view's E- and H-plane also keep their
    // older keys e_plane and h_plane, which hosts read.
    json rms;
    // When the condition fails, nothing is assigned and the value stays null, which json_text
    // tests for. A monostatic run has no cut to average over.
    if (r.mie && !o.monostatic) {
        for (std::size_t i = 0; i < r.cuts.size(); ++i) {
            double worst = 0.0;
            // Starting from zero is enough for a maximum because an RMS error is not negative.
            for (const auto& f : r.frequencies) worst = std::max(worst, f.rms_db[i]);
            rms[r.cuts[i].name()] = worst;
        }
        if (r.default_view) rms["e_plane"] = r.rms_e, rms["h_plane"] = r.rms_h;
    }
    return rms;
}

// summary.json, "frequencies": the figures of each frequency.
json frequencies_json(const CaseResult& r) {
    json freqs = json::array();
    for (const FrequencyResult& f : r.frequencies) {
        json e = {{"frequency_hz", f.frequency_hz},
                  {"ka", f.ka},
                  {"fill_seconds", f.fill_seconds},
                  {"factorization_seconds", f.factor_seconds},
                  {"norm_seconds", f.norm_seconds},
                  {"condition_seconds", f.condition_seconds},
                  {"back_substitution_seconds", f.back_seconds},
                  {"right_hand_sides", f.right_hand_sides},
                  {"farfield_seconds", f.farfield_seconds},
                  {"energy_balance_relative", f.energy.relative}};
        // mie_errors leaves rms_db empty for a monostatic run even when the body is a sphere, so
        // the reference flag alone would not make the indexing below valid.
        if (r.mie && !f.rms_db.empty()) {
            json per;
            for (std::size_t i = 0; i < r.cuts.size(); ++i) per[r.cuts[i].name()] = f.rms_db[i];
            e["rms_db_error"] = per;
        }
        freqs.push_back(e);
    }
    return freqs;
}

// summary.json, "checks": energy balance, reciprocity, the cross-check.
json checks_json(const CaseResult& r) {
    // A check that was not run has no key at all, which a reader can tell apart from one that ran
    // and failed. Each entry carries its limit beside the measured value, so the verdict can be
    // followed from the JSON alone.
    json checks;
    if (r.energy)
        checks["energy_balance"] = {{"scattering_cross_section_m2", r.energy->scattering},
                                    {"extinction_cross_section_m2", r.energy->extinction},
                                    {"relative_difference", r.energy->relative},
                                    {"theta_points", r.energy->theta_points},
                                    {"limit", kEnergyBalanceLimit},
                                    {"passed", r.energy->passed}};
    if (r.reciprocity)
        checks["reciprocity"] = {{"incidence_deg", {r.reciprocity->from_theta, r.reciprocity->from_phi}},
                                 {"observation_deg", {r.reciprocity->to_theta, r.reciprocity->to_phi}},
                                 {"pairs", r.reciprocity->pairs},
                                 {"max_difference_db", r.reciprocity->max_db},
                                 {"limit_db", kReciprocityLimitDb},
                                 {"passed", r.reciprocity->passed}};
    if (r.cross)
        checks["cfie_vs_efie"] = {{"formulations", {r.formulation, r.cross->against}},
                                  {"rms_difference_db", r.cross->rms_db},
                                  {"limit_db", kCfieEfieLimitDb},
                                  {"passed", r.cross->passed}};
    // Written in every run, so the result is an object even when no check was made.
    checks["enforced"] = r.checks_enforced;
    return checks;
}

json json_text(const CaseOptions& o, const CaseResult& r) {
    const json c = case_json(o, r), rms = rms_json(o, r), freqs = frequencies_json(r), checks = checks_json(r);
    const FrequencyResult& first = r.frequencies.front();
    // Detailed timings at this level are those of the first frequency; each frequency's own
    // figures are under "frequencies". "target_met" requires both planes to be within the target
    // and is null when no target was set, so false means a real miss.
    json j = {
        {"version", tool_version()},
        {"unknowns", r.solve.unknowns},
        {"threads", r.threads},
        {"blas_threads", r.solve.blas_threads},
        {"factorisation", r.solve.factorisation.empty() ? json(nullptr) : json(r.solve.factorisation)},
        {"fill_seconds", r.solve.fill_seconds},
        {"solve_seconds", r.solve.solve_seconds},
        {"factorization_seconds", first.factor_seconds},
        {"norm_seconds", first.norm_seconds},
        {"condition_seconds", first.condition_seconds},
        {"back_substitution_seconds", first.back_seconds},
        {"right_hand_sides", first.right_hand_sides},
        {"farfield_seconds", r.farfield_seconds},
        {"rms_db_error", rms.is_null() ? json(nullptr) : rms},
        {"target_db", r.target_db ? json(*r.target_db) : json(nullptr)},
        {"target_met", r.target_db ? json(r.rms_e <= *r.target_db && r.rms_h <= *r.target_db) : json(nullptr)},
        {"checks", checks},
        {"frequencies", freqs},
        {"case", c},
    };
    // A positive block size is what marks a distributed factorisation; otherwise the key is left
    // out.
    if (r.solve.block > 0)
        j["distributed"] = {{"processes", r.solve.processes},
                            {"grid", r.solve.grid},
                            {"block", r.solve.block},
                            {"factor_seconds", r.solve.factor_seconds},
                            {"peak_memory_per_process_bytes", r.solve.peak_memory_per_process_bytes}};
    if (r.solve.compressed.used) j["hmatrix"] = compressed_json(r.solve.compressed);
    return j;
}

}  // namespace

// Takes the result as non-const because the committed file list is stored in it. The solve must be
// complete by then, including the current maps in extras.
void write_outputs(OutputFolder& output, const CaseOptions& o, const Setup& s, const Extras& extras, CaseResult& r) {
    output.write("rcs.csv", rcs_csv(r.rows, r.mie));
    output.write("summary.json", json_text(o, r).dump(2) + "\n");
    output.write("currents.vtu", extras.currents_vtu);
    output.write("currents.pos", extras.currents_pos);
    if (!o.monostatic) {
        output.write("rcs.svg", overview_svg(r, o.plot_range_db));
        for (std::size_t c = 0; c < r.cuts.size(); ++c) {
            // The plot is built once and rendered up to twice, so the rectangular and polar files
            // cannot differ in their data.
            const LinePlot p = cut_plot(r, c, o.plot_range_db);
            std::string name = "rcs-" + r.cuts[c].name();
            // Keeps '=' out of file names: the cut "phi=0" gives rcs-phi-0.svg.
            std::replace(name.begin(), name.end(), '=', '-');
            output.write(name + ".svg", render_svg(p));
            if (o.polar) output.write(name + "-polar.svg", render_polar_svg(p));
        }
    } else {
        // The dereference is valid because this branch is reached only when o.monostatic holds a
        // value.
        const LinePlot p = monostatic_plot(r, *o.monostatic, o.plot_range_db);
        output.write("monostatic.svg", render_svg(p));
        if (o.polar) output.write("monostatic-polar.svg", render_polar_svg(p));
    }
    // A single frequency gives one point and no curve. For a sweep this needs every frequency
    // solved already, since the plot indexes extras.backscatter by frequency.
    if (s.sweep) output.write("frequency.svg", render_svg(frequency_plot(o, r, extras.backscatter)));
    // Comes after the last write so that the list it returns covers the whole set.
    r.files = output.commit();
}

}  // namespace scatter_run

using scatter_run::fixed;
using scatter_run::general;

namespace {

// The results against a reference: the RMS error against the Mie series
// and the accuracy target (printed only; they are not physics checks).
void accuracy_lines(const CaseResult& r, RunSummary& s) {
    // There are three outcomes: a reference with errors prints them, no reference prints that Mie
    // does not apply, and a monostatic sphere, whose rms_db is empty, prints neither.
    if (r.mie && !r.frequencies.front().rms_db.empty()) {
        std::ostringstream o;
        if (r.default_view) {
            o << "E-plane " << fixed(r.rms_e, 3) << " dB, H-plane " << fixed(r.rms_h, 3)
              << " dB (against the Mie series, theta = 0..180 deg)";
        } else {
            for (std::size_t c = 0; c < r.cuts.size(); ++c) {
                double worst = 0.0;
                for (const auto& f : r.frequencies) worst = std::max(worst, f.rms_db[c]);
                o << (c ? ", " : "") << r.cuts[c].name() << " " << fixed(worst, 3) << " dB";
            }
            o << " (against the Mie series" << (r.frequencies.size() > 1 ? ", worst frequency" : "") << ")";
        }
        s.result("RMS error", o.str());
    } else if (!r.mie) {
        s.result("Mie", "not applicable (not a sphere); checks below");
    }
    if (r.target_db) {
        // Both planes have to meet the target: with a limit of 0.20 dB, errors of 0.10 and 0.25 dB
        // count as missed.
        const bool met = r.rms_e <= *r.target_db && r.rms_h <= *r.target_db;
        s.result("target", "<= " + fixed(*r.target_db, 2) + " dB per plane (" + r.target_case +
                               "): " + (met ? "met" : "MISSED"));
    } else {
        s.result("target", "none for this case");
    }
}

// The physics checks: energy balance, reciprocity, the second formulation.
void check_lines(const CaseResult& r, RunSummary& s) {
    // The stored difference and limit are fractions and are printed as percentages: 0.0123 appears
    // as 1.230%. The direction count is the θ points by twice as many φ points, so 20 gives 20 x
    // 40.
    if (r.energy)
        s.check("energy", r.energy->passed, fixed(100.0 * r.energy->relative, 3) + "% apart",
                fixed(100.0 * kEnergyBalanceLimit, 0) + "%",
                "scattered " + general(r.energy->scattering) + " m^2 (" + std::to_string(r.energy->theta_points) +
                    " x " + std::to_string(2 * r.energy->theta_points) + " directions), extinction " +
                    general(r.energy->extinction) + " m^2 (optical theorem)" +
                    (r.frequencies.size() > 1 ? ", the worst frequency" : ""));
    if (r.reciprocity)
        s.check("reciprocity", r.reciprocity->passed, fixed(r.reciprocity->max_db, 4) + " dB",
                general(kReciprocityLimitDb) + " dB",
                "at most over " + std::to_string(r.reciprocity->pairs) + " polarisation pairs, from (" +
                    general(r.reciprocity->from_theta) + ", " + general(r.reciprocity->from_phi) + ") to (" +
                    general(r.reciprocity->to_theta) + ", " + general(r.reciprocity->to_phi) + ") deg and back");
    if (r.cross)
        s.check("cross-check", r.cross->passed, fixed(r.cross->rms_db, 3) + " dB RMS",
                general(kCfieEfieLimitDb) + " dB",
                r.formulation + " against " + r.cross->against +
                    " over the cuts (expected away from interior resonances)");
    // Tells the reader that the verdicts above are reported without being enforced.
    if (!r.checks_enforced) s.checks_off(kChecksOffNote);
}

}  // namespace

// Assembles the printed report from the stored result without recomputing any physics. r.index and
// the timings come from the solve stage, and r.files from write_outputs.
RunSummary scatter_summary(const CaseResult& r) {
    // From k = 2π / λ; k must be non-zero.
    const double wavelength = 2.0 * std::numbers::pi / r.k;
    std::ostringstream title;
    title << r.title << " (f = " << general(r.frequency_hz / 1e6) << " MHz";
    if (r.frequencies.size() > 1)
        title << " to " << general(r.frequencies.back().frequency_hz / 1e6) << " MHz, " << r.frequencies.size()
              << " frequencies";
    title << "), " << r.formulation;
    if (r.formulation == "CFIE") title << " (alpha = " << general(r.alpha) << ")";
    RunSummary s("sie-scatter", title.str());

    std::ostringstream mesh;
    // The edge is given as a fraction of the wavelength: λ = 1 m with a mean edge of 0.1 m prints
    // lambda/10.0. The bracket opened here is closed where the line is added to the summary.
    mesh << r.mesh_text << ", mean edge " << general(r.mean_edge) << " m (lambda/" << fixed(wavelength / r.mean_edge, 1);
    // Inside the body the wavelength is shorter by the refractive index, so the same edge resolves
    // it less finely: with index 2, lambda/10.0 outside becomes lambda/5.0 inside. At index 1 the
    // two agree and one figure is enough.
    if (r.index != 1.0) mesh << " outside, lambda/" << fixed(wavelength / (r.index * r.mean_edge), 1) << " inside";
    s.setup("mesh", mesh.str() + ")");
    s.setup("unknowns", std::to_string(r.solve.unknowns));
    add_solver_setup(s, r.solve, r.threads);

    // In a sweep r.solve describes the first frequency alone, so its times are labelled as such;
    // the totals follow in the "sweep" line.
    const std::string first_only = r.frequencies.size() > 1 ? "the first frequency" : "";
    s.time("fill", r.solve.fill_seconds, first_only);
    s.time("solve", r.solve.solve_seconds, first_only);
    if (r.solve.compressed.used) s.lines(SummarySection::times, compressed_text(r.solve.compressed));
    const FrequencyResult& first = r.frequencies.front();
    // Shows how the cost divides when several waves share one factorisation; for a single wave the
    // solve time above already says it.
    if (first.right_hand_sides > 1)
        s.add(SummarySection::times, "waves",
              std::to_string(first.right_hand_sides) + " right-hand sides: factorisation " +
                  fixed(first.factor_seconds, 2) + " s once, back-substitution " + fixed(first.back_seconds, 3) +
                  " s for all");
    if (r.frequencies.size() > 1) {
        double fill = 0.0, factor = 0.0, back = 0.0;
        for (const auto& f : r.frequencies) fill += f.fill_seconds, factor += f.factor_seconds, back += f.back_seconds;
        s.add(SummarySection::times, "sweep",
              std::to_string(r.frequencies.size()) + " frequencies: fill " + fixed(fill, 2) + " s, factorisation " +
                  fixed(factor, 2) + " s, back-substitution " + fixed(back, 3) + " s");
    }
    accuracy_lines(r, s);
    check_lines(r, s);
    s.outputs(r.files);
    return s;
}

std::string summary_text(const CaseResult& r) { return scatter_summary(r).text(); }

}  // namespace sie::solver
