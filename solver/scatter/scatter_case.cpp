#include "solver/scatter/scatter_case.h"
#include "solver/scatter/scatter_checks.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>

#include "host/mesh.h"
#include "host/records.h"
#include "host/solids.h"
#include "solver/run/case_limits.h"
#include "solver/run/cli_checks.h"
#include "solver/scatter/current_map.h"
#include "solver/run/finite_checks.h"
#include "solver/mesh/gmsh_reader.h"
#include "solver/run/memory_check.h"
#include "solver/scatter/mie.h"
#include "solver/run/output_folder.h"
#include "solver/run/plot.h"
#include "solver/mesh/surface.h"

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;
using json = nlohmann::ordered_json;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string general(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

double db(double v) { return 10.0 * std::log10(v); }

void check_rule(int count, const char* what) {
    if (!host::has_triangle_rule(count))
        throw std::invalid_argument(std::string(what) + ": no triangle rule with " + std::to_string(count) +
                                    " points; expected 1, 3, 4, 6, 7, 12, 13 or n*n with n >= 3");
}

const char* body_name(Body b) {
    switch (b) {
        case Body::sphere: return "sphere";
        case Body::box: return "box";
        case Body::cylinder: return "cylinder";
        case Body::plate: return "plate";
    }
    return "?";
}

// Whether every edge lies on two triangles (after check_edges has refused
// edges on three or more).
bool is_closed(const host::PlainMesh& m) {
    std::map<std::pair<int, int>, int> uses;
    for (const auto& t : m.triangles)
        for (int e = 0; e < 3; ++e) ++uses[std::minmax(t[e], t[(e + 1) % 3])];
    for (const auto& [edge, count] : uses)
        if (count != 2) return false;
    return true;
}

double bounding_radius(const host::PlainMesh& m) {
    double r = 0.0;
    for (const auto& p : m.nodes) r = std::max(r, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
    return r;
}

// The largest node distance from the centre of the bounding box.
double size_radius(const host::PlainMesh& m) {
    Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const auto& p : m.nodes)
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], p[c]), hi[c] = std::max(hi[c], p[c]);
    const Vec3 centre = 0.5 * (lo + hi);
    double r = 0.0;
    for (const auto& p : m.nodes) r = std::max(r, norm(Vec3{p[0], p[1], p[2]} - centre));
    return r;
}

std::vector<double> size_values(const CaseOptions& o, std::size_t count) {
    if (o.size.empty()) return std::vector<double>(count, 1.0);
    if (o.size.size() == 1) return std::vector<double>(count, o.size[0]);
    if (o.size.size() != count)
        throw std::invalid_argument("--size: expected 1 or " + std::to_string(count) + " lengths for a " +
                                    body_name(o.body));
    return o.size;
}

// The generated surface of a built-in body other than the sphere, with an
// edge of `edge` metres.
SurfaceMesh generated_body(const CaseOptions& o, double edge, std::string& text, std::string& title) {
    for (double v : o.size)
        if (!(v > 0.0) || !std::isfinite(v)) throw std::invalid_argument("--size: expected positive lengths");
    using host::cells_for;
    if (o.body == Body::box) {
        const auto l = size_values(o, 3);
        const auto m = host::box(l[0], l[1], l[2], cells_for(l[0], edge), cells_for(l[1], edge), cells_for(l[2], edge));
        title = "box " + general(l[0]) + " x " + general(l[1]) + " x " + general(l[2]) + " m";
        text = "box, " + std::to_string(m.triangles.size()) + " triangles";
        return generated_surface(m, "box");
    }
    if (o.body == Body::cylinder) {
        const double r = o.radius.value_or(0.5), h = o.height;
        if (!(r > 0.0) || !(h > 0.0)) throw std::invalid_argument("--radius, --height: expected positive lengths");
        const auto m = host::cylinder(r, h, cells_for(2.0 * std::numbers::pi * r, edge, 6), cells_for(h, edge),
                                      cells_for(r, edge));
        title = "cylinder r = " + general(r) + " m, h = " + general(h) + " m";
        text = "cylinder, " + std::to_string(m.triangles.size()) + " triangles";
        return generated_surface(m, "cylinder");
    }
    const auto l = size_values(o, 2);
    const auto m = host::centred_plate(l[0], l[1], cells_for(l[0], edge), cells_for(l[1], edge));
    title = "plate " + general(l[0]) + " x " + general(l[1]) + " m";
    text = "plate, " + std::to_string(m.triangles.size()) + " triangles";
    return generated_surface(m, "plate");
}

// The currents of every right-hand side as far fields.
struct SolvedWaves {
    std::vector<Incidence> incidences;
    std::vector<cplx> solution;
};

// The dense LU of this process as a factored system.
class LocalFactors final : public FactoredSystem {
  public:
    LocalFactors(int n, std::vector<cplx> a) : lu_(n, std::move(a)) {}
    void solve(std::vector<cplx>& b, int nrhs) const override { lu_.solve(b, nrhs); }

  private:
    LuFactors lu_;
};

SolvedWaves solve_waves(const FactoredSystem& lu, const host::MeshRecords& rec, const QUAD_RULE& rule,
                        const Equations& eq, const Media& media, const std::vector<Incidence>& incidences) {
    std::vector<PlaneWave> waves;
    for (const Incidence& i : incidences) waves.push_back({i.k_dir(), i.e_pol()});
    SolvedWaves s{incidences, right_hand_sides(rec, rule, eq, media, waves)};
    lu.solve(s.solution, static_cast<int>(waves.size()));
    return s;
}

FarField far_field(const host::MeshRecords& rec, const Equations& eq, const Media& media, const SolvedWaves& s,
                   int column, int rule_points) {
    const Currents c = currents_of(rec, eq.formulation, s.solution, column);
    return FarField(rec, c.j, c.m, media.k1, media.eta1, rule_points);
}

std::vector<double> total_rcs(const FarField& f, const std::vector<std::array<double, 2>>& dirs, int threads) {
    std::vector<double> v(dirs.size());
#pragma omp parallel for schedule(dynamic, 4) num_threads(threads)
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const auto s = f.rcs(dirs[i][0], dirs[i][1]);
        v[i] = s[0] + s[1];
    }
    return v;
}

std::vector<std::array<double, 2>> cut_points(const std::vector<Cut>& cuts, double step) {
    std::vector<std::array<double, 2>> d;
    for (const Cut& c : cuts) {
        const auto more = cut_directions(c, step);
        d.insert(d.end(), more.begin(), more.end());
    }
    return d;
}

// A direction away from the incidence and from its opposite, where the
// reciprocity of the pattern is checked.
std::array<double, 2> reciprocity_direction(const Incidence& i) {
    for (const std::array<double, 2>& d : {std::array<double, 2>{60.0, 30.0}, std::array<double, 2>{110.0, 250.0}}) {
        const double c = dot(spherical_frame(d[0], d[1]).r, spherical_frame(i.theta_deg, i.phi_deg).r);
        if (std::abs(c) < 0.9) return d;
    }
    return {90.0, 90.0};
}

std::string cut_label(const CaseResult& r, std::size_t c) {
    if (r.default_view) return c == 0 ? "E-plane" : "H-plane";
    return r.cuts[c].name();
}

std::string cut_axis(const Cut& c) {
    return c.at_fixed_phi ? "\u03b8 (deg) at \u03c6 = " + general(c.fixed_deg) + " deg"
                          : "\u03c6 (deg) at \u03b8 = " + general(c.fixed_deg) + " deg";
}

// Rows of one cut of one column, in row order.
std::vector<const RcsRow*> rows_of(const CaseResult& r, double frequency, const Incidence& inc, int group) {
    std::vector<const RcsRow*> out;
    for (const RcsRow& row : r.rows)
        if (row.frequency_hz == frequency && row.group == group && row.incidence.theta_deg == inc.theta_deg &&
            row.incidence.phi_deg == inc.phi_deg && row.incidence.polarization == inc.polarization)
            out.push_back(&row);
    return out;
}

const char* kColors[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf"};
constexpr int kColorCount = 8;

std::string subtitle(const CaseResult& r) {
    return r.formulation + ", " + std::to_string(r.solve.unknowns) + " unknowns, " + r.mesh_text;
}

// rcs.svg: the total RCS on every cut of the first frequency and incidence.
std::string overview_svg(const CaseResult& r) {
    LinePlot p;
    p.title = r.title + ": bistatic RCS";
    p.subtitle = subtitle(r);
    p.x_label = r.default_view ? "scattering angle \u03b8 (deg): 0 forward, 180 backward" : "angle (deg) along each cut";
    p.y_label = "RCS (dBsm)";
    const Incidence& inc = r.incidences.front();
    double span = 180.0;
    for (std::size_t c = 0; c < r.cuts.size(); ++c) {
        const auto rows = rows_of(r, r.frequencies.front().frequency_hz, inc, static_cast<int>(c));
        std::vector<double> x, solver, mie;
        for (const RcsRow* row : rows) {
            x.push_back(r.cuts[c].at_fixed_phi ? row->theta_deg : row->phi_deg);
            solver.push_back(db(row->rcs_theta + row->rcs_phi));
            if (row->mie_theta) mie.push_back(db(*row->mie_theta + *row->mie_phi));
        }
        if (!r.cuts[c].at_fixed_phi) span = 360.0;
        const std::string color = kColors[c % kColorCount];
        const std::string label = cut_label(r, c);
        if (r.mie) p.series.push_back({label + ", Mie series", x, mie, color, true, false, 0});
        p.series.push_back({label + ", sie-scatter", x, solver, color, !r.mie, false, r.mie ? 5 : 0});
    }
    p.x_max = span;
    p.x_tick = span > 180.0 ? 60.0 : 30.0;
    if (r.mie) {
        p.notes.push_back("RMS error against Mie:");
        if (r.default_view) {
            p.notes.push_back("E-plane " + fixed(r.rms_e, 3) + " dB, H-plane " + fixed(r.rms_h, 3) + " dB");
        } else {
            for (std::size_t c = 0; c < r.cuts.size(); ++c)
                p.notes.push_back(r.cuts[c].name() + ": " + fixed(r.frequencies.front().rms_db[c], 3) + " dB");
        }
        p.notes.push_back("");
    }
    if (r.default_view) {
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
LinePlot cut_plot(const CaseResult& r, std::size_t c) {
    LinePlot p;
    p.title = r.title + ": cut " + r.cuts[c].name();
    p.subtitle = subtitle(r);
    p.x_label = cut_axis(r.cuts[c]);
    p.y_label = "RCS (dBsm)";
    p.x_max = r.cuts[c].at_fixed_phi ? 180.0 : 360.0;
    p.x_tick = r.cuts[c].at_fixed_phi ? 30.0 : 60.0;
    int colour = 0;
    for (const Incidence& inc : r.incidences) {
        if (inc.theta_deg != r.incidences.front().theta_deg || inc.phi_deg != r.incidences.front().phi_deg) continue;
        const auto rows = rows_of(r, r.frequencies.front().frequency_hz, inc, static_cast<int>(c));
        std::vector<double> x, st, sp, mt, mp;
        for (const RcsRow* row : rows) {
            x.push_back(r.cuts[c].at_fixed_phi ? row->theta_deg : row->phi_deg);
            st.push_back(db(row->rcs_theta));
            sp.push_back(db(row->rcs_phi));
            if (row->mie_theta) mt.push_back(db(*row->mie_theta)), mp.push_back(db(*row->mie_phi));
        }
        const std::string pol = std::string(polarization_name(inc.polarization)) + "-pol. incidence";
        const std::string ct = kColors[colour++ % kColorCount], cp = kColors[colour++ % kColorCount];
        p.series.push_back({"\u03c3\u03b8, " + pol, x, st, ct, true, false, 0});
        p.series.push_back({"\u03c3\u03c6, " + pol, x, sp, cp, true, true, 0});
        if (r.mie) {
            p.series.push_back({"\u03c3\u03b8 Mie, " + pol, x, mt, ct, false, false, 6});
            p.series.push_back({"\u03c3\u03c6 Mie, " + pol, x, mp, cp, false, false, 6});
        }
    }
    p.notes.push_back("incidence from \u03b8 = " + general(r.incidences.front().theta_deg) + ", \u03c6 = " +
                      general(r.incidences.front().phi_deg) + " deg");
    p.notes.push_back("values below the plot's floor are clipped");
    return p;
}

LinePlot monostatic_plot(const CaseResult& r, const Monostatic& m) {
    LinePlot p;
    p.title = r.title + ": monostatic RCS";
    p.subtitle = subtitle(r);
    p.x_label = m.theta_varies ? "incidence \u03b8 (deg) at \u03c6 = " + general(m.fixed_deg) + " deg"
                               : "incidence \u03c6 (deg) at \u03b8 = " + general(m.fixed_deg) + " deg";
    p.y_label = "RCS (dBsm)";
    p.x_min = m.angles.front();
    p.x_max = std::max(m.angles.back(), m.angles.front() + 1e-6);
    p.x_tick = (p.x_max - p.x_min) > 180.0 ? 60.0 : (p.x_max - p.x_min) > 60.0 ? 30.0 : 10.0;
    int colour = 0;
    for (Polarization pol : {Polarization::theta, Polarization::phi}) {
        std::vector<double> x, co, cross, mie;
        for (const RcsRow& row : r.rows) {
            if (row.group != -1 || row.incidence.polarization != pol ||
                row.frequency_hz != r.frequencies.front().frequency_hz)
                continue;
            x.push_back(m.theta_varies ? row.incidence.theta_deg : row.incidence.phi_deg);
            co.push_back(db(pol == Polarization::theta ? row.rcs_theta : row.rcs_phi));
            cross.push_back(db(pol == Polarization::theta ? row.rcs_phi : row.rcs_theta));
            if (row.mie_theta) mie.push_back(db(pol == Polarization::theta ? *row.mie_theta : *row.mie_phi));
        }
        if (x.empty()) continue;
        const std::string name = polarization_name(pol), c = kColors[colour++ % kColorCount];
        const std::string same = name == "theta" ? "\u03c3\u03b8\u03b8" : "\u03c3\u03c6\u03c6";
        const std::string other = name == "theta" ? "\u03c3\u03c6\u03b8" : "\u03c3\u03b8\u03c6";
        p.series.push_back({same + " (co-polarised)", x, co, c, true, false, 0});
        p.series.push_back({other + " (cross-polarised)", x, cross, c, true, true, 0});
        if (r.mie) p.series.push_back({same + ", Mie series", x, mie, c, false, false, 5});
    }
    return p;
}

// frequency.svg: backscattering towards the first incidence direction
// against frequency.
LinePlot frequency_plot(const CaseResult& r, const std::vector<std::array<double, 4>>& back) {
    LinePlot p;
    p.title = r.title + ": backscatter against frequency";
    p.subtitle = subtitle(r);
    p.x_label = "frequency (MHz)";
    p.y_label = "RCS (dBsm)";
    std::vector<double> x, co, mie;
    for (std::size_t i = 0; i < r.frequencies.size(); ++i) {
        x.push_back(r.frequencies[i].frequency_hz / 1e6);
        co.push_back(db(back[i][0] + back[i][1]));
        if (r.mie) mie.push_back(db(back[i][2] + back[i][3]));
    }
    p.x_min = x.front();
    p.x_max = std::max(x.back(), x.front() * (1.0 + 1e-9) + 1e-9);
    const double span = p.x_max - p.x_min;
    p.x_tick = std::pow(10.0, std::floor(std::log10(span)));
    if (span / p.x_tick < 3) p.x_tick /= 5;
    if (r.mie) p.series.push_back({"Mie series", x, mie, kColors[0], true, false, 0});
    p.series.push_back({"sie-scatter", x, co, kColors[1], !r.mie, false, r.mie ? 1 : 0});
    p.notes.push_back("incidence from \u03b8 = " + general(r.incidences.front().theta_deg) + ", \u03c6 = " +
                      general(r.incidences.front().phi_deg) + " deg,");
    p.notes.push_back(std::string(polarization_name(r.incidences.front().polarization)) +
                      "-polarised; total RCS");
    return p;
}

json json_text(const CaseOptions& o, const CaseResult& r) {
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
    json incidences = json::array();
    for (const Incidence& i : r.incidences)
        incidences.push_back({{"theta_deg", i.theta_deg},
                              {"phi_deg", i.phi_deg},
                              {"polarization", polarization_name(i.polarization)},
                              {"k_dir", i.k_dir()},
                              {"e_pol", i.e_pol()}});
    json cuts = json::array();
    for (const Cut& c : r.cuts) cuts.push_back(c.name());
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
    json rms;
    if (r.mie && !o.monostatic) {
        if (r.default_view) {
            rms = {{"e_plane", r.rms_e}, {"h_plane", r.rms_h}};
        } else {
            for (std::size_t i = 0; i < r.cuts.size(); ++i) {
                double worst = 0.0;
                for (const auto& f : r.frequencies) worst = std::max(worst, f.rms_db[i]);
                rms[r.cuts[i].name()] = worst;
            }
        }
    }
    json freqs = json::array();
    for (const FrequencyResult& f : r.frequencies) {
        json e = {{"frequency_hz", f.frequency_hz},
                  {"ka", f.ka},
                  {"fill_seconds", f.fill_seconds},
                  {"factorization_seconds", f.factor_seconds},
                  {"back_substitution_seconds", f.back_seconds},
                  {"right_hand_sides", f.right_hand_sides},
                  {"farfield_seconds", f.farfield_seconds},
                  {"energy_balance_relative", f.energy.relative}};
        if (r.mie && !f.rms_db.empty()) {
            json per;
            for (std::size_t i = 0; i < r.cuts.size(); ++i) per[r.cuts[i].name()] = f.rms_db[i];
            e["rms_db_error"] = per;
        }
        freqs.push_back(e);
    }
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
    checks["enforced"] = r.checks_enforced;
    const FrequencyResult& first = r.frequencies.front();
    json j = {
        {"unknowns", r.solve.unknowns},
        {"threads", r.threads},
        {"blas_threads", r.solve.blas_threads},
        {"fill_seconds", r.solve.fill_seconds},
        {"solve_seconds", r.solve.solve_seconds},
        {"factorization_seconds", first.factor_seconds},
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
    if (r.solve.block > 0)
        j["distributed"] = {{"processes", r.solve.processes},
                            {"grid", r.solve.grid},
                            {"block", r.solve.block},
                            {"factor_seconds", r.solve.factor_seconds},
                            {"peak_memory_per_process_bytes", r.solve.peak_memory_per_process_bytes}};
    return j;
}

}  // namespace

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

CaseResult run_case(const CaseOptions& o) {
    CaseResult r;
    std::optional<OutputFolder> output;  // checked before any work
    if (!o.engine || o.engine->writes_outputs()) output.emplace(o.output);
    std::string currents_vtu, currents_pos;
    const std::vector<double> kas = ka_values(o);
    for (double v : kas)
        if (!(v > 0.0) || !std::isfinite(v)) throw std::invalid_argument("--ka: expected positive values");
    for (double v : o.frequency_hz)
        if (!(v > 0.0) || !std::isfinite(v)) throw std::invalid_argument("--frequency: expected positive values");
    if (!o.pec && (!(o.eps_r > 0.0) || !(o.mu_r > 0.0)))
        throw std::invalid_argument("--eps-r, --mu-r: expected positive real values");
    if (!(o.alpha >= 0.0 && o.alpha <= 1.0)) throw std::invalid_argument("--alpha: expected a value from 0 to 1");
    if (!(o.step_deg > 0.0 && o.step_deg <= 90.0)) throw std::invalid_argument("--step: expected 0 < step <= 90 deg");

    // The body.
    SurfaceMesh surface;
    std::string shape_title;
    r.body = o.mesh_file.empty() ? body_name(o.body) : "mesh";
    const bool sphere_body = o.mesh_file.empty() && o.body == Body::sphere;
    if (!o.mesh_file.empty()) {
        surface = read_gmsh(o.mesh_file);
        // The sphere through the surface's own nodes; a body further from a
        // sphere than kSphereTolerance gets no Mie comparison.
        const SphereFit fit = sphere_fit(surface.mesh);
        r.mie = fit_sphere(surface.mesh).has_value();
        r.mesh_text = std::filesystem::path(o.mesh_file).filename().string();
        if (r.mie) {
            if (o.radius && std::abs(*o.radius - fit.radius) > kSphereTolerance * fit.radius)
                throw std::invalid_argument("--radius " + general(*o.radius) + " m: the mesh is a sphere of radius " +
                                            general(fit.radius) + " m; expected that radius within " +
                                            general(100.0 * kSphereTolerance) + "% (or no --radius)");
            r.radius = o.radius.value_or(fit.radius);
            // Coordinates below a billionth of the radius are rounding: shown as 0.
            auto coordinate = [&](double x) { return general(std::abs(x) < 1e-9 * fit.radius ? 0.0 : x); };
            r.mesh_text += ", fitted sphere: centre (" + coordinate(fit.centre[0]) + ", " + coordinate(fit.centre[1]) +
                           ", " + coordinate(fit.centre[2]) + ") m, radius " + general(fit.radius) + " m";
            shape_title = "sphere";
        } else {
            r.radius = o.radius.value_or(size_radius(surface.mesh));
            r.mesh_text += ", not a sphere (nodes up to " + fixed(100.0 * fit.spread, 1) +
                           "% off the fitted one), no Mie comparison";
            shape_title = "body " + std::filesystem::path(o.mesh_file).filename().string();
        }
        if (o.radius && !(*o.radius > 0.0)) throw std::invalid_argument("--radius: expected a positive radius");
    } else if (sphere_body) {
        if (o.level < 0 || o.level > 6) throw std::invalid_argument("--level: expected 0 to 6");
        r.radius = o.radius.value_or(1.0);
        if (!(r.radius > 0.0)) throw std::invalid_argument("--radius: expected a positive radius");
        surface = generated_surface(host::icosphere(r.radius, o.level), "icosphere");
        r.mesh_text = "icosphere level " + std::to_string(o.level);
        r.mie = true;
        shape_title = "sphere";
    }

    // The frequencies: from ka (a the body's radius) or given; the built-in
    // box, cylinder and plate are meshed for the highest.
    auto wavenumber_of = [&](std::size_t i, double radius) {
        return o.frequency_hz.empty() ? kas[i] / radius : 2.0 * std::numbers::pi * o.frequency_hz[i] / kSpeedOfLight;
    };
    const std::size_t frequency_count = o.frequency_hz.empty() ? kas.size() : o.frequency_hz.size();
    if (!o.mesh_file.empty() || sphere_body) {
        // radius known
    } else {
        // Mesh the generated body for the shortest wavelength: its radius is
        // that of the body itself (half the bounding-box diagonal).
        double edge = 0.0;
        if (o.mesh_size) {
            if (!(*o.mesh_size > 0.0)) throw std::invalid_argument("--mesh-size: expected a positive length");
            edge = *o.mesh_size;
        } else {
            std::string unused_text, unused_title;
            const SurfaceMesh probe = generated_body(o, 1e9, unused_text, unused_title);
            const double radius = size_radius(probe.mesh);
            double k_max = 0.0;
            for (std::size_t i = 0; i < frequency_count; ++i) k_max = std::max(k_max, wavenumber_of(i, radius));
            edge = 2.0 * std::numbers::pi / k_max / kEdgesPerWavelength;
        }
        surface = generated_body(o, edge, r.mesh_text, shape_title);
        r.radius = size_radius(surface.mesh);
    }
    check_derived_range(r.radius, limits::kMinRadius, limits::kMaxRadius, "the radius (m)");
    check_triangles(surface);
    check_edges(surface, false);
    r.closed = is_closed(surface.mesh);
    bodies(surface.mesh, r.bodies);

    // The formulation, and what it needs.
    const Formulation formulation = o.formulation.value_or(default_formulation(o, r.closed));
    r.formulation = formulation_name(formulation);
    r.alpha = o.alpha;
    if (o.pec && !conducting(formulation))
        throw std::invalid_argument("--formulation pmchwt: expected a dielectric body (--material dielectric)");
    if (!o.pec && formulation != Formulation::pmchwt)
        throw std::invalid_argument(std::string("--formulation ") + (formulation == Formulation::efie ? "efie" :
                                    formulation == Formulation::mfie ? "mfie" : "cfie") +
                                    ": expected a perfectly conducting body (--material pec)");
    if (needs_closed_surface(formulation) && !r.closed)
        throw std::invalid_argument(std::string(formulation_name(formulation)) +
                                    " needs a closed surface, and this one has open edges; expected --formulation efie "
                                    "for an open conductor");
    if (needs_closed_surface(formulation)) {
        try {
            check_closed_surface(surface);
        } catch (const MeshError& e) {
            if (o.formulation) throw;
            throw MeshError(std::string(e.what()) + " (the " + formulation_name(formulation) +
                            ", the default for a closed conductor, needs it; --formulation efie does not)");
        }
    }
    if (!o.pec) {
        check_no_coincident_faces(surface);
    } else if (const auto pairs = coincident_faces(surface); !pairs.empty()) {
        // Harmless for a conductor: noted, not refused.
        r.mesh_text += ", " + std::to_string(pairs.size()) + " pair(s) of coincident faces (bodies touching)";
    }
    r.triangles = static_cast<int>(surface.mesh.triangles.size());
    r.mean_edge = mean_edge_length(surface.mesh);
    if (o.mesh_file.empty() && sphere_body) r.mesh_text += ", " + std::to_string(r.triangles) + " triangles";
    if (!o.mesh_file.empty()) r.mesh_text += ", " + std::to_string(r.triangles) + " triangles";
    if (r.bodies > 1) r.mesh_text += ", " + std::to_string(r.bodies) + " bodies";
    if (!r.closed) r.mesh_text += ", open";

    std::vector<double> ks;
    for (std::size_t i = 0; i < frequency_count; ++i) ks.push_back(wavenumber_of(i, r.radius));
    for (double k : ks)
        check_derived_range(k * r.radius, limits::kMinKa, limits::kMaxKa, "ka",
                            o.frequency_hz.empty() ? "" : " (from --frequency and the radius)");
    r.k = ks.front();
    r.ka = r.k * r.radius;
    r.frequency_hz = r.k * kSpeedOfLight / (2.0 * std::numbers::pi);
    if (!o.frequency_hz.empty()) r.frequency_hz = o.frequency_hz.front();

    const std::string material = o.pec ? "PEC " : "dielectric ";
    const std::string dielectric = o.pec ? std::string() : " (eps_r = " + general(o.eps_r) +
                                       (o.mu_r != 1.0 ? ", mu_r = " + general(o.mu_r) : std::string()) + ")";
    r.title = material + shape_title + dielectric;
    if (shape_title == "sphere") r.title += ", a = " + general(r.radius) + " m";
    if (frequency_count == 1)
        r.title += ", ka = " + general(r.ka);
    else
        r.title += ", ka = " + general(r.ka) + " to " + general(ks.back() * r.radius);

    // The waves and the observation directions.
    r.cuts = o.cuts.empty() ? std::vector<Cut>{{true, 0.0}, {true, 90.0}} : o.cuts;
    if (o.monostatic) {
        for (const auto& d : monostatic_directions(*o.monostatic))
            for (Polarization p : o.polarizations) r.incidences.push_back({d[0], d[1], p});
    } else {
        for (Polarization p : o.polarizations) r.incidences.push_back({o.incidence_theta, o.incidence_phi, p});
    }
    r.default_view = !o.monostatic && o.cuts.empty() && o.incidence_theta == 180.0 && o.incidence_phi == 0.0 &&
                     o.polarizations.size() == 1 && o.polarizations[0] == Polarization::theta &&
                     frequency_count == 1;
    if (r.default_view) r.target_db = accuracy_target(o, &r.target_case);

    // The host's records.
    check_rule(o.counts.far_test, "--far-test");
    check_rule(o.counts.near_test, "--near-test");
    check_rule(o.counts.far_source, "--far-source");
    check_rule(o.counts.near_source, "--near-source");
    check_rule(o.farfield_points, "--farfield-points");
    if (o.counts.segment < 1 || o.counts.segment > 64) throw std::invalid_argument("--segment: expected 1 to 64");
    std::set<int> counts(host::published_triangle_counts().begin(), host::published_triangle_counts().end());
    for (int c : {o.counts.far_test, o.counts.near_test, o.counts.far_source, o.counts.near_source}) counts.insert(c);
    host::QuadratureTables tables(std::vector<int>(counts.begin(), counts.end()), std::max(10, o.counts.segment));
    tables.set_counts(o.counts);
    const host::PlainMesh plain = surface.mesh;
    host::MeshRecords records(std::move(surface.mesh));
    r.near_distance = o.near_distance.value_or(kNearFactor * r.mean_edge);

    r.threads = o.threads > 0 ? o.threads : omp_get_max_threads();
    // The dense matrix must fit in memory (two with the cross-check).
    const int size = system_size(records, formulation);
    const bool cross_check = o.cross_check && o.pec && r.closed;
    const DenseSolveSize solve_size{size, 1, r.threads};
    const MachineMemory memory = machine_memory();
    if (o.engine)
        o.engine->check_memory(size);
    else
        check_dense_memory(solve_size, memory);
    const Equations equations{formulation, o.alpha};
    const OperatorSettings settings{r.near_distance, r.threads, o.assembly};
    const double radiating_radius = bounding_radius(plain);
    const auto observation = cut_points(r.cuts, o.step_deg);
    std::vector<int> group_of;
    for (std::size_t c = 0; c < r.cuts.size(); ++c)
        for (std::size_t i = 0; i < cut_directions(r.cuts[c], o.step_deg).size(); ++i)
            group_of.push_back(static_cast<int>(c));

    std::vector<std::array<double, 4>> backscatter;  // per frequency: sigma_theta, sigma_phi, Mie both
    const bool sweep = frequency_count > 1;
    Progress sweep_bar("sweep", static_cast<long>(frequency_count), o.progress && sweep);
    sweep_bar.set_unit("frequencies");
    sweep_bar.update(0);
    for (std::size_t fi = 0; fi < frequency_count; ++fi) {
        FrequencyResult fr;
        fr.k = ks[fi];
        fr.ka = fr.k * r.radius;
        fr.frequency_hz = o.frequency_hz.empty() ? fr.k * kSpeedOfLight / (2.0 * std::numbers::pi) : o.frequency_hz[fi];
        Media media;
        media.k1 = fr.k;
        if (!o.pec) media.eps_r = o.eps_r, media.mu_r = o.mu_r;
        r.index = std::sqrt(media.eps_r * media.mu_r);

        Progress fill_bar("fill", records.unknowns(), o.progress && !sweep);
        const int blas_threads = o.engine ? r.threads : blas_thread_count(r.threads, size);
        // Fills and factorises the system of `eq`: here, or through the engine.
        auto factorise = [&](const Equations& eq, Progress& bar, double& fill_s, double& factor_s) {
            if (o.engine)
                return o.engine->factorise(records, tables.rule(), eq, media, settings, bar, fill_s, factor_s);
            auto start = Clock::now();
            std::vector<cplx> matrix = fill_matrix(records, tables.rule(), eq, media, settings, bar);
            fill_s = seconds_since(start);
            check_finite_matrix(matrix, size, "the system matrix", "rows are testing functions, columns basis functions");
            start = Clock::now();
            set_blas_threads(blas_threads);
            std::unique_ptr<FactoredSystem> f = std::make_unique<LocalFactors>(size, std::move(matrix));
            factor_s = seconds_since(start);
            return f;
        };
        std::unique_ptr<FactoredSystem> factors = factorise(equations, fill_bar, fr.fill_seconds, fr.factor_seconds);
        const FactoredSystem& lu = *factors;
        auto start = Clock::now();
        const SolvedWaves solved = solve_waves(lu, records, tables.rule(), equations, media, r.incidences);
        fr.back_seconds = seconds_since(start);
        check_finite_vector(solved.solution, "the solution", "unknown (all waves in turn)",
                            "a nearly singular system matrix?");
        fr.right_hand_sides = static_cast<int>(r.incidences.size());

        // The RCS of every wave.
        start = Clock::now();
        std::optional<MieSphere> sphere;
        std::optional<MieCoefficients> coefficients;
        if (r.mie) {
            sphere = MieSphere{r.radius, fr.ka, o.pec, o.eps_r, o.mu_r};
            coefficients = mie_coefficients(*sphere);
        }
        const std::size_t first_row = r.rows.size();
        for (std::size_t w = 0; w < r.incidences.size(); ++w) {
            const Incidence& inc = r.incidences[w];
            const FarField field = far_field(records, equations, media, solved, static_cast<int>(w), o.farfield_points);
            const auto& dirs = o.monostatic ? std::vector<std::array<double, 2>>{{inc.theta_deg, inc.phi_deg}}
                                            : observation;
            std::vector<RcsRow> rows(dirs.size());
#pragma omp parallel for schedule(dynamic, 4) num_threads(r.threads)
            for (std::size_t d = 0; d < dirs.size(); ++d) {
                const auto s = field.rcs(dirs[d][0], dirs[d][1]);
                RcsRow row{fr.frequency_hz, inc, dirs[d][0], dirs[d][1], s[0], s[1], std::nullopt, std::nullopt,
                           o.monostatic ? -1 : group_of[d]};
                if (sphere) {
                    const auto m = mie_polarised_rcs(*sphere, *coefficients, inc.k_dir(), inc.e_pol(), dirs[d][0],
                                                     dirs[d][1]);
                    row.mie_theta = m[0];
                    row.mie_phi = m[1];
                }
                rows[d] = row;
            }
            for (const RcsRow& row : rows)
                if (!std::isfinite(row.rcs_theta) || !std::isfinite(row.rcs_phi))
                    throw NonFiniteError("the RCS of the solution: towards theta = " + general(row.theta_deg) +
                                         ", phi = " + general(row.phi_deg) + " deg it is not finite; expected finite "
                                         "values");
            r.rows.insert(r.rows.end(), rows.begin(), rows.end());
            if (w == 0) {
                const auto s = field.rcs(inc.theta_deg, inc.phi_deg);
                std::array<double, 4> b{s[0], s[1], 0.0, 0.0};
                if (sphere) {
                    const auto m = mie_polarised_rcs(*sphere, *coefficients, inc.k_dir(), inc.e_pol(), inc.theta_deg,
                                                     inc.phi_deg);
                    b[2] = m[0], b[3] = m[1];
                }
                backscatter.push_back(b);
            }
        }
        fr.farfield_seconds = seconds_since(start);
        if (r.mie && !o.monostatic) {
            for (std::size_t c = 0; c < r.cuts.size(); ++c) {
                std::vector<double> solver, mie, angle;
                for (std::size_t i = first_row; i < r.rows.size(); ++i) {
                    const RcsRow& row = r.rows[i];
                    if (row.group != static_cast<int>(c) || !(row.incidence.polarization == r.incidences[0].polarization))
                        continue;
                    solver.push_back(row.rcs_theta + row.rcs_phi);
                    mie.push_back(*row.mie_theta + *row.mie_phi);
                    angle.push_back(r.cuts[c].at_fixed_phi ? row.theta_deg : row.phi_deg);
                }
                const bool plane = r.default_view && c < 2;
                check_finite_curve(mie, angle,
                                   plane ? std::string(c == 0 ? "the E-plane" : "the H-plane") +
                                               " RCS of the Mie series"
                                         : "the RCS of the Mie series on " + r.cuts[c].name());
                fr.rms_db.push_back(rms_db_error(solver, mie));
                check_finite_value(fr.rms_db.back(), "the RMS error against the Mie series on " + r.cuts[c].name(),
                                   "an RCS of zero at some angle");
            }
        }

        // Energy balance of the first wave: the scattered power over all
        // directions against the extinction from the forward amplitude.
        {
            const Incidence& inc = r.incidences.front();
            const FarField field = far_field(records, equations, media, solved, 0, o.farfield_points);
            EnergyCheck& e = fr.energy;
            e.theta_points = sphere_rule_points(fr.k, radiating_radius);
            e.scattering = scattering_cross_section(field, e.theta_points, r.threads);
            e.extinction = extinction_cross_section(field, inc.k_dir(), inc.e_pol());
            e.relative = std::abs(e.scattering - e.extinction) / std::abs(e.extinction);
            e.passed = e.relative <= kEnergyBalanceLimit;
            check_finite_value(e.relative, "the energy balance", "a zero extinction?");
            if (!r.energy || e.relative > r.energy->relative) r.energy = e;
        }

        if (fi == 0) {
            r.solve.unknowns = size;
            r.solve.blas_threads = blas_threads;
            r.solve.fill_seconds = fr.fill_seconds;
            r.solve.solve_seconds = fr.factor_seconds + fr.back_seconds;
            r.solve.factor_seconds = fr.factor_seconds;
            if (o.engine) o.engine->describe(r.solve);
            r.farfield_seconds = fr.farfield_seconds;
            if (r.mie && !o.monostatic && r.default_view) r.rms_e = fr.rms_db[0], r.rms_h = fr.rms_db[1];
            if (!o.monostatic && o.cuts.empty()) {
                for (std::size_t i = 0; i < r.rows.size(); ++i) {
                    const RcsRow& row = r.rows[i];
                    if (row.incidence.theta_deg != r.incidences[0].theta_deg ||
                        row.incidence.phi_deg != r.incidences[0].phi_deg ||
                        row.incidence.polarization != r.incidences[0].polarization)
                        continue;
                    if (row.group == 0) {
                        r.solver.theta_deg.push_back(row.theta_deg);
                        r.solver.e_plane.push_back(row.rcs_theta + row.rcs_phi);
                    } else {
                        r.solver.h_plane.push_back(row.rcs_theta + row.rcs_phi);
                    }
                }
            }
            const Incidence& inc = r.incidences.front();
            const FarField field = far_field(records, equations, media, solved, 0, o.farfield_points);

            // Reciprocity: sigma_pq(i -> s) = sigma_qp(s -> i).
            ReciprocityCheck rc;
            const auto s_dir = reciprocity_direction(inc);
            rc.from_theta = inc.theta_deg, rc.from_phi = inc.phi_deg, rc.to_theta = s_dir[0], rc.to_phi = s_dir[1];
            const std::vector<Incidence> pair{{inc.theta_deg, inc.phi_deg, Polarization::theta},
                                              {inc.theta_deg, inc.phi_deg, Polarization::phi},
                                              {s_dir[0], s_dir[1], Polarization::theta},
                                              {s_dir[0], s_dir[1], Polarization::phi}};
            const SolvedWaves both = solve_waves(lu, records, tables.rule(), equations, media, pair);
            std::array<std::array<double, 2>, 2> forward{}, backward{};  // [tx][rx]
            for (int q = 0; q < 2; ++q) {
                forward[q] = far_field(records, equations, media, both, q, o.farfield_points).rcs(s_dir[0], s_dir[1]);
                backward[q] =
                    far_field(records, equations, media, both, 2 + q, o.farfield_points).rcs(inc.theta_deg, inc.phi_deg);
            }
            double largest = 0.0;
            for (int q = 0; q < 2; ++q)
                for (int p = 0; p < 2; ++p) largest = std::max({largest, forward[q][p], backward[p][q]});
            for (int q = 0; q < 2; ++q) {
                for (int p = 0; p < 2; ++p) {
                    if (forward[q][p] < 1e-3 * largest || backward[p][q] < 1e-3 * largest) continue;
                    rc.max_db = std::max(rc.max_db, std::abs(db(forward[q][p]) - db(backward[p][q])));
                    ++rc.pairs;
                }
            }
            rc.passed = rc.max_db <= kReciprocityLimitDb;
            r.reciprocity = rc;

            // The current map.
            const Currents currents = currents_of(records, formulation, solved.solution, 0);
            CurrentMap map{triangle_currents(records, currents.j), {}};
            if (!currents.m.empty()) {
                map.m = triangle_currents(records, currents.m);
                for (auto& v : map.m) v = cplx(media.eta1) * v;  // M = eta1 m
            }
            currents_vtu = vtu_text(plain, map);
            currents_pos = gmsh_pos_text(plain, map);

            // A closed conductor solved with the second formulation too, once
            // the first factors are released (one matrix at a time).
            factors.reset();
            if (cross_check) {
                const Equations other{formulation == Formulation::efie ? Formulation::cfie : Formulation::efie,
                                      o.alpha};
                Progress check_bar("check fill", records.unknowns(), o.progress && !sweep);
                double check_fill = 0.0, check_factor = 0.0;
                const std::unique_ptr<FactoredSystem> other_lu =
                    factorise(other, check_bar, check_fill, check_factor);
                const SolvedWaves other_solved =
                    solve_waves(*other_lu, records, tables.rule(), other, media, {r.incidences.front()});
                const FarField other_field = far_field(records, other, media, other_solved, 0, o.farfield_points);
                const auto& dirs = observation;
                CrossCheck cc;
                cc.against = formulation_name(other.formulation);
                cc.rms_db = rms_db_error(total_rcs(field, dirs, r.threads), total_rcs(other_field, dirs, r.threads));
                cc.passed = cc.rms_db <= kCfieEfieLimitDb;
                r.cross = cc;
            }
        }
        r.frequencies.push_back(fr);
        sweep_bar.update(static_cast<long>(fi + 1));
    }
    sweep_bar.finish();

    enforce_scatter_checks(o, r);
    // The files, all or none (written by one process of a distributed run).
    if (!output) return r;
    output->write("rcs.csv", rcs_csv(r.rows, r.mie));
    output->write("summary.json", json_text(o, r).dump(2) + "\n");
    output->write("currents.vtu", currents_vtu);
    output->write("currents.pos", currents_pos);
    if (!o.monostatic) {
        output->write("rcs.svg", overview_svg(r));
        for (std::size_t c = 0; c < r.cuts.size(); ++c) {
            const LinePlot p = cut_plot(r, c);
            std::string name = "rcs-" + r.cuts[c].name();
            std::replace(name.begin(), name.end(), '=', '-');
            output->write(name + ".svg", render_svg(p));
            if (o.polar) output->write(name + "-polar.svg", render_polar_svg(p));
        }
    } else {
        output->write("monostatic.svg", render_svg(monostatic_plot(r, *o.monostatic)));
        if (o.polar) output->write("monostatic-polar.svg", render_polar_svg(monostatic_plot(r, *o.monostatic)));
    }
    if (sweep) output->write("frequency.svg", render_svg(frequency_plot(r, backscatter)));
    r.files = output->commit();
    return r;
}

std::string summary_text(const CaseResult& r) {
    std::ostringstream o;
    const double wavelength = 2.0 * std::numbers::pi / r.k;
    o << "sie-scatter: " << r.title << " (f = " << general(r.frequency_hz / 1e6) << " MHz";
    if (r.frequencies.size() > 1)
        o << " to " << general(r.frequencies.back().frequency_hz / 1e6) << " MHz, " << r.frequencies.size()
          << " frequencies";
    o << "), " << r.formulation;
    if (r.formulation == "CFIE") o << " (alpha = " << general(r.alpha) << ")";
    o << "\n";
    o << "  mesh         " << r.mesh_text << ", mean edge " << general(r.mean_edge) << " m (lambda/"
      << fixed(wavelength / r.mean_edge, 1);
    if (r.index != 1.0) o << " outside, lambda/" << fixed(wavelength / (r.index * r.mean_edge), 1) << " inside";
    o << ")\n";
    o << "  unknowns     " << r.solve.unknowns << "\n";
    o << "  threads      " << r.threads << (r.solve.block > 0 ? " per process" : "") << "\n";
    if (r.solve.block > 0)
        o << "  processes    " << r.solve.processes << " (grid " << r.solve.grid << ", blocks of " << r.solve.block
          << "), peak memory " << fixed(r.solve.peak_memory_per_process_bytes / 1073741824.0, 2)
          << " GiB per process\n";
    o << "  fill         " << fixed(r.solve.fill_seconds, 2) << " s\n";
    o << "  solve        " << fixed(r.solve.solve_seconds, 2) << " s ("
      << (r.solve.block > 0 ? "ScaLAPACK pzgetrf/pzgetrs" : "LAPACK zgetrf/zgetrs") << ", " << r.solve.blas_threads
      << " thread" << (r.solve.blas_threads == 1 ? "" : "s") << ")\n";
    const FrequencyResult& first = r.frequencies.front();
    if (first.right_hand_sides > 1)
        o << "  waves        " << first.right_hand_sides << " right-hand sides: factorisation "
          << fixed(first.factor_seconds, 2) << " s once, back-substitution " << fixed(first.back_seconds, 3)
          << " s for all\n";
    if (r.frequencies.size() > 1) {
        double fill = 0.0, factor = 0.0, back = 0.0;
        for (const auto& f : r.frequencies) fill += f.fill_seconds, factor += f.factor_seconds, back += f.back_seconds;
        o << "  sweep        " << r.frequencies.size() << " frequencies: fill " << fixed(fill, 2)
          << " s, factorisation " << fixed(factor, 2) << " s, back-substitution " << fixed(back, 3) << " s\n";
    }
    if (r.mie && !r.frequencies.front().rms_db.empty()) {
        if (r.default_view) {
            o << "  RMS error    E-plane " << fixed(r.rms_e, 3) << " dB, H-plane " << fixed(r.rms_h, 3)
              << " dB (against the Mie series, theta = 0..180 deg)\n";
        } else {
            o << "  RMS error    ";
            for (std::size_t c = 0; c < r.cuts.size(); ++c) {
                double worst = 0.0;
                for (const auto& f : r.frequencies) worst = std::max(worst, f.rms_db[c]);
                o << (c ? ", " : "") << r.cuts[c].name() << " " << fixed(worst, 3) << " dB";
            }
            o << " (against the Mie series" << (r.frequencies.size() > 1 ? ", worst frequency" : "") << ")\n";
        }
    } else if (!r.mie) {
        o << "  Mie          not applicable (not a sphere); checks below\n";
    }
    if (r.target_db) {
        const bool met = r.rms_e <= *r.target_db && r.rms_h <= *r.target_db;
        o << "  target       <= " << fixed(*r.target_db, 2) << " dB per plane (" << r.target_case << "): "
          << (met ? "met" : "MISSED") << "\n";
    } else {
        o << "  target       none for this case\n";
    }
    if (r.energy)
        o << "  energy       scattered " << general(r.energy->scattering) << " m^2 (" << r.energy->theta_points << " x "
          << 2 * r.energy->theta_points << " directions), extinction " << general(r.energy->extinction)
          << " m^2 (optical theorem): " << fixed(100.0 * r.energy->relative, 3) << "% apart, "
          << (r.energy->passed ? "within" : "NOT within") << " 1%"
          << (r.frequencies.size() > 1 ? " (the worst frequency)" : "") << "\n";
    if (r.reciprocity)
        o << "  reciprocity  from (" << general(r.reciprocity->from_theta) << ", " << general(r.reciprocity->from_phi)
          << ") to (" << general(r.reciprocity->to_theta) << ", " << general(r.reciprocity->to_phi)
          << ") deg and back: " << fixed(r.reciprocity->max_db, 4) << " dB at most over " << r.reciprocity->pairs
          << " polarisation pairs, " << (r.reciprocity->passed ? "within" : "NOT within") << " 0.05 dB\n";
    if (r.cross)
        o << "  cross-check  " << r.formulation << " against " << r.cross->against << ": "
          << fixed(r.cross->rms_db, 3) << " dB RMS over the cuts, " << (r.cross->passed ? "within" : "NOT within")
          << " 0.1 dB (expected away from interior resonances)\n";
    if (!r.checks_enforced) o << "  checks       " << kChecksOffNote << "\n";
    o << "  wrote        ";
    for (std::size_t i = 0; i < r.files.size(); ++i) o << (i ? ", " : "") << r.files[i];
    o << "\n";
    return o.str();
}

}  // namespace sie::solver
