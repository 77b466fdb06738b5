#include "solver/ports/port_outputs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "solver/linalg/hmatrix/hmatrix_solver.h"
#include "solver/run/output_folder.h"
#include "solver/run/plot.h"
#include "solver/run/tool_main.h"
#include "solver/ports/deembedding.h"
#include "solver/ports/port_maps.h"

namespace sie::solver {
namespace {

using cplx = std::complex<double>;

std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10e", v);
    return buf;
}

double db(const cplx& v) { return 20.0 * std::log10(std::abs(v)); }
double degrees(const cplx& v) { return std::arg(v) * 180.0 / M_PI; }

std::string mode_label(const PortCaseResult& r, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "port %d %s", r.modes[i].port + 1, r.modes[i].mode.name.c_str());
    return buf;
}

// "S<j>_<i>" (1-based), or "S<j><i>" without the separator.
std::string s_name(int j, int i, bool separated) {
    char buf[32];
    std::snprintf(buf, sizeof buf, separated ? "S%d_%d" : "S%d%d", j + 1, i + 1);
    return buf;
}


const char* const kColors[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                               "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};

}  // namespace

namespace {

// The comment lines on the normalisation and the reference planes.
void reference_comments(std::ostringstream& s, const PortCaseResult& r, bool version2) {
    if (r.reference_ohm) {
        char buf[400];
        std::snprintf(buf, sizeof buf,
                      "! S is renormalised to %.10g ohm at every port (power waves, Kurokawa), from each mode's "
                      "power-voltage impedance\n! Z_PV = |V|^2 / (2 P), V the voltage across the guide where the "
                      "field is largest, P the mode's power.\n",
                      *r.reference_ohm);
        s << buf;
    } else {
        s << "! S is normalised to modal power (each port mode is a Touchstone port; unit incident power);\n";
    }
    if (r.deembed.empty()) {
        s << "! the reference planes are the port apertures.";
    } else {
        s << "! the reference planes are moved from the port apertures along the guides (+ away from the device):";
        for (const auto& [port, d] : r.deembed) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " port %d %.6g m", port + 1, d);
            s << buf;
        }
        s << ".";
    }
    if (!r.reference_ohm)
        s << (version2 ? " The 50 ohm of [Reference] is nominal: S refers to each mode's own impedance."
                       : " The 50 ohm of the option line is nominal.");
    s << "\n";
}

// The network data of one frequency: the 2-port order S11 S21 S12 S22 on
// one line, otherwise row by row with at most four pairs a line.
void network_data(std::ostringstream& s, const PortCaseResult& r, std::size_t f) {
    const int n = static_cast<int>(r.modes.size());
    const PortSolution& p = r.solutions[f];
    auto pair = [&](int j, int i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %.10e %.10e", p.at(j, i).real(), p.at(j, i).imag());
        return std::string(buf);
    };
    s << number(r.frequencies[f]);
    if (n == 1) {
        s << pair(0, 0) << "\n";
    } else if (n == 2) {
        s << pair(0, 0) << pair(1, 0) << pair(0, 1) << pair(1, 1) << "\n";
    } else {
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                if (i > 0 && i % 4 == 0) s << "\n";
                s << pair(j, i);
            }
            s << "\n";
        }
    }
}

std::string reference_text(const PortCaseResult& r) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.10g", r.reference_ohm.value_or(50.0));
    return buf;
}

}  // namespace

std::string touchstone_text(const PortCaseResult& r) {
    std::ostringstream s;
    const int n = static_cast<int>(r.modes.size());
    s << "! sie-ports: " << r.title << "\n";
    s << "! " << r.mesh_text << "\n";
    reference_comments(s, r, false);
    for (int i = 0; i < n; ++i) s << "! Touchstone port " << i + 1 << " = " << mode_label(r, i) << "\n";
    s << "# HZ S RI R " << reference_text(r) << "\n";
    for (std::size_t f = 0; f < r.frequencies.size(); ++f) network_data(s, r, f);
    return s.str();
}

std::string touchstone2_text(const PortCaseResult& r) {
    std::ostringstream s;
    const int n = static_cast<int>(r.modes.size());
    s << "[Version] 2.0\n";
    s << "! sie-ports: " << r.title << "\n";
    s << "! " << r.mesh_text << "\n";
    reference_comments(s, r, true);
    for (int i = 0; i < n; ++i) s << "! Touchstone port " << i + 1 << " = " << mode_label(r, i) << "\n";
    // The modes' power-voltage impedances at the first and last frequency.
    for (int i = 0; i < n; ++i) {
        const host::GuideAperture& ap = r.device.apertures[r.modes[i].port];
        s << "! Z_PV of port " << i + 1 << " (ohm):";
        try {
            for (std::size_t f : {std::size_t{0}, r.solutions.size() - 1}) {
                const cplx z = power_voltage_impedance(ap, r.modes[i].mode, r.solutions[f].k);
                char buf[96];
                std::snprintf(buf, sizeof buf, " %.6g%+.6gj at %.6g GHz", z.real(), z.imag(), r.frequencies[f] * 1e-9);
                s << buf;
                if (r.solutions.size() == 1) break;
            }
        } catch (const std::invalid_argument&) {
            s << " none (no voltage across the guide is defined for this mode)";
        }
        s << "\n";
    }
    s << "# HZ S RI R " << reference_text(r) << "\n";
    s << "[Number of Ports] " << n << "\n";
    if (n == 2) s << "[Two-Port Data Order] 21_12\n";
    s << "[Number of Frequencies] " << r.frequencies.size() << "\n";
    s << "[Reference]";
    for (int i = 0; i < n; ++i) s << " " << reference_text(r);
    s << "\n[Network Data]\n";
    for (std::size_t f = 0; f < r.frequencies.size(); ++f) network_data(s, r, f);
    s << "[End]\n";
    return s.str();
}

std::string port_csv_text(const PortCaseResult& r) {
    std::ostringstream s;
    const int n = static_cast<int>(r.modes.size());
    s << "frequency_hz";
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const std::string name = s_name(j, i, true);
            s << "," << name << "_re," << name << "_im," << name << "_db," << name << "_deg";
        }
    s << ",reciprocal_condition\n";
    for (std::size_t f = 0; f < r.frequencies.size(); ++f) {
        const PortSolution& p = r.solutions[f];
        s << number(r.frequencies[f]);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const cplx v = p.at(j, i);
                s << "," << number(v.real()) << "," << number(v.imag()) << "," << number(db(v)) << ","
                  << number(degrees(v));
            }
        s << "," << number(p.reciprocal_condition) << "\n";
    }
    return s.str();
}

std::string port_json_text(const PortCaseOptions& o, const PortCaseResult& r) {
    using json = nlohmann::ordered_json;
    json modes = json::array();
    for (std::size_t i = 0; i < r.modes.size(); ++i) {
        const PortModeEntry& e = r.modes[i];
        modes.push_back({{"touchstone_port", i + 1},
                         {"port", e.port + 1},
                         {"mode", e.mode.name},
                         {"cutoff_hz", e.mode.kc * 299792458.0 / (2.0 * M_PI)}});
    }
    json ports = json::array();
    for (const host::GuideAperture& a : r.device.apertures)
        ports.push_back({{"kind", a.kind == SIE_PORT_RECTANGULAR ? "rectangular"
                                  : a.kind == SIE_PORT_CIRCULAR  ? "circular"
                                                                 : "coaxial"},
                         {"dim_a_m", a.dim_a},
                         {"dim_b_m", a.dim_b},
                         {"origin_m", a.frame.origin},
                         {"unit_normal", a.frame.unit_normal},
                         {"triangles", a.triangles.count()}});
    json cond = json::array();
    for (const PortSolution& s : r.solutions) cond.push_back(s.reciprocal_condition);
    json j = {
        {"version", tool_version()},
        {"case", o.mesh_file.empty() ? o.device : o.mesh_file},
        {"title", r.title},
        {"geometry",
         {{"width_m", o.width},
          {"height_m", o.height},
          {"length_m", o.length ? json(*o.length) : json(nullptr)},
          {"window_m", o.window},
          {"thickness_m", o.thickness},
          {"radius_m", o.radius},
          {"inner_m", o.inner},
          {"outer_m", o.outer},
          {"cell_m", r.cell},
          {"ports", ports}}},
        {"frequencies_hz", r.frequencies},
        {"reference_planes_m", [&] {
             json planes = json::object();
             for (const auto& [port, d] : r.deembed) planes["port" + std::to_string(port + 1)] = d;
             return planes;
         }()},
        {"normalisation", r.reference_ohm ? "power waves of " + std::to_string(*r.reference_ohm) +
                                                " ohm from the modes' power-voltage impedances"
                                          : std::string("modal power waves")},
        {"reference_impedance_ohm", r.reference_ohm ? json(*r.reference_ohm) : json(nullptr)},
        {"triangles", r.triangles},
        {"rwg_functions", r.rwg},
        {"unknowns", r.unknowns},
        {"modes", modes},
        {"setup", o.setup == SetupRevision::v3_0 ? "3.0" : "3.1"},
        {"rules",
         {{"far_test", o.counts.far_test},
          {"near_test", o.counts.near_test},
          {"far_source", o.counts.far_source},
          {"near_source", o.counts.near_source},
          {"port_far_test", o.port_counts.far_test},
          {"port_far_source", o.port_counts.far_source},
          {"port_near_test", o.port_counts.near_test}}},
        {"near_distance_m", r.near_distance},
        {"threads", r.threads},
        {"fill_seconds", r.fill_seconds},
        {"solve_seconds", r.solve_seconds},
        {"total_seconds", r.total_seconds},
        {"checks",
         {{"reciprocity_max_abs", r.checks.reciprocity},
          {"losslessness_max_frobenius", r.checks.losslessness},
          {"reciprocal_condition_min", r.checks.min_reciprocal_condition},
          {"reciprocal_condition", cond},
          {"passivity_max_excess", r.checks.worst.passivity.value},
          {"tolerance", r.checks.tolerance},
          {"reciprocal_condition_floor", kMinReciprocalCondition},
          {"enforced", r.checks.enforced},
          {"note", r.checks.enforced ? "a result beyond a tolerance fails the run" : kChecksOffNote}}},
    };
    if (r.sweep.adaptive)
        j["sweep"] = {{"method", "adaptive"},
                      {"tolerance", r.sweep.tolerance},
                      {"solved", r.sweep.solved},
                      {"solved_hz", r.sweep.solved_hz},
                      {"directly_solved_hz", r.sweep.direct_hz},
                      {"check_hz", r.sweep.checked_hz},
                      {"estimated_error", r.sweep.estimated_error},
                      {"check_error", r.sweep.check_error},
                      {"check_limit", r.sweep.check_factor * r.sweep.tolerance},
                      {"notes", r.sweep.notes}};
    if (r.distributed.block > 0)
        j["distributed"] = {{"processes", r.distributed.processes},
                            {"grid", r.distributed.grid},
                            {"block", r.distributed.block},
                            {"peak_memory_per_process_bytes", r.distributed.peak_memory_per_process_bytes}};
    if (r.distributed.compressed.used) j["hmatrix"] = compressed_json(r.distributed.compressed);
    return j.dump(2) + "\n";
}

namespace {

// The phase of a series of values in degrees, unwrapped: each step taken
// as the one within +-180 degrees, so that the curve has no wrap lines.
std::vector<double> unwrapped_degrees(const std::vector<cplx>& v) {
    std::vector<double> out;
    for (const cplx& x : v) {
        double a = degrees(x);
        if (!out.empty()) a += 360.0 * std::round((out.back() - a) / 360.0);
        out.push_back(a);
    }
    return out;
}

// Distinct dashes for curves that coincide: a series within a small
// fraction of the axis span of an earlier one at every frequency is drawn
// dashed over it (the n-th of a group with the n-th pattern), its legend
// entry naming the curve it lies on.
void dash_coinciding(LinePlot& plot, const std::vector<std::string>& names) {
    static const char* const kDashes[] = {"9 5", "2 4", "12 4 2 4", "5 3", "1 3"};
    double lo = INFINITY, hi = -INFINITY;
    for (const PlotSeries& p : plot.series)
        for (double y : p.y)
            if (std::isfinite(y)) lo = std::min(lo, y), hi = std::max(hi, y);
    const double close = 0.004 * std::max(hi - lo, 1e-9);
    std::vector<int> group(plot.series.size(), -1), rank(plot.series.size(), 0);
    for (std::size_t k = 0; k < plot.series.size(); ++k)
        for (std::size_t l = 0; l < k; ++l) {
            if (group[l] >= 0) continue;  // compare with the first of each group
            bool same = true;
            for (std::size_t q = 0; q < plot.series[k].y.size() && same; ++q) {
                const double a = plot.series[k].y[q], b = plot.series[l].y[q];
                if (std::isfinite(a) && std::isfinite(b)) same = std::abs(a - b) <= close;
                else same = a == b || (plot.db_range > 0.0 && a < lo && b < lo);
            }
            if (!same) continue;
            group[k] = static_cast<int>(l);
            for (std::size_t m = 0; m < k; ++m) rank[k] += group[m] == static_cast<int>(l);
            plot.series[k].dash = kDashes[rank[k] % 5];
            plot.series[k].label += " (dashed: on " + names[l] + ")";
            break;
        }
}

}  // namespace

std::string port_svg_text(const PortCaseResult& r, double range_db) {
    const int n = static_cast<int>(r.modes.size());
    std::vector<double> ghz;
    for (double f : r.frequencies) ghz.push_back(f * 1e-9);
    LinePlot magnitude, phase;
    for (LinePlot* p : {&magnitude, &phase}) {
        p->x_label = "frequency (GHz)";
        const bool band = ghz.back() > ghz.front();
        p->x_min = band ? ghz.front() : ghz.front() - 0.5;
        p->x_max = band ? ghz.back() : ghz.front() + 0.5;
        p->x_tick = 0.0;  // round ticks from the span
        p->subtitle = r.title;
    }
    magnitude.title = "sie-ports: |S| (dB)";
    magnitude.y_label = "|S_ij| (dB)";
    magnitude.db_range = range_db;
    phase.title = "sie-ports: phase of S (unwrapped)";
    phase.y_label = "angle S_ij (deg)";
    std::vector<std::string> names;
    int c = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i, ++c) {
            PlotSeries m, a;
            std::ostringstream label;
            label << s_name(j, i, false) << ": " << mode_label(r, j) << " <- " << mode_label(r, i);
            names.push_back(s_name(j, i, false));
            m.label = a.label = label.str();
            m.color = a.color = kColors[c % 10];
            m.x = a.x = ghz;
            // A single frequency is a point: marked, not a line.
            if (ghz.size() == 1) m.line = a.line = false, m.marker_every = a.marker_every = 1;
            std::vector<cplx> values;
            for (const PortSolution& s : r.solutions) {
                m.y.push_back(db(s.at(j, i)));
                values.push_back(s.at(j, i));
            }
            a.y = unwrapped_degrees(values);
            magnitude.series.push_back(m);
            phase.series.push_back(a);
        }
    dash_coinciding(magnitude, names);
    dash_coinciding(phase, names);
    std::string planes = "reference planes: the port apertures";
    if (!r.deembed.empty()) {
        planes = "reference planes moved along the guides (+ away from the device):";
        for (const auto& [port, d] : r.deembed) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " port %d %.4g mm", port + 1, d * 1e3);
            planes += buf;
        }
    }
    char norm[96];
    if (r.reference_ohm) std::snprintf(norm, sizeof norm, "; S renormalised to %.6g ohm", *r.reference_ohm);
    else std::snprintf(norm, sizeof norm, "; S normalised to modal power");
    magnitude.notes.push_back(planes + norm);
    return render_svg_column({magnitude, phase});
}

void write_port_outputs(OutputFolder& folder, const PortCaseOptions& o, PortCaseResult& r) {
    if (o.touchstone != "2.0") folder.write("s-parameters.s" + std::to_string(r.modes.size()) + "p", touchstone_text(r));
    if (o.touchstone != "1.1") folder.write("s-parameters.ts", touchstone2_text(r));
    folder.write("s-parameters.csv", port_csv_text(r));
    folder.write("summary.json", port_json_text(o, r));
    folder.write("s-parameters.svg", port_svg_text(r, o.plot_range_db));
    if (!r.currents_vtu.empty()) {
        folder.write("currents.vtu", r.currents_vtu);
        folder.write("currents.pos", r.currents_pos);
    }
    for (std::size_t p = 0; p < r.port_mode_maps.size(); ++p)
        folder.write("port" + std::to_string(p + 1) + "-modes.vtu", r.port_mode_maps[p]);
    r.files = folder.commit();
}

}  // namespace sie::solver
