#include "solver/ports/port_outputs.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "solver/run/output_folder.h"
#include "solver/run/plot.h"
#include "solver/run/tool_main.h"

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

std::string touchstone_text(const PortCaseResult& r) {
    std::ostringstream s;
    const int n = static_cast<int>(r.modes.size());
    s << "! sie-ports: " << r.title << "\n";
    s << "! " << r.mesh_text << "\n";
    s << "! S is normalised to modal power (each port mode is a Touchstone port; unit incident power);\n";
    s << "! the reference planes are the port apertures. The 50 ohm of the option line is nominal.\n";
    for (int i = 0; i < n; ++i) s << "! Touchstone port " << i + 1 << " = " << mode_label(r, i) << "\n";
    s << "# HZ S RI R 50\n";
    for (std::size_t f = 0; f < r.frequencies.size(); ++f) {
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
    return j.dump(2) + "\n";
}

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
    phase.title = "sie-ports: phase of S";
    phase.y_label = "angle S_ij (deg)";
    int c = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i <= j; ++i, ++c) {
            PlotSeries m, a;
            std::ostringstream label;
            label << s_name(j, i, false) << ": " << mode_label(r, j) << " <- " << mode_label(r, i);
            m.label = a.label = label.str();
            m.color = a.color = kColors[c % 10];
            m.x = a.x = ghz;
            // A single frequency is a point: marked, not a line.
            if (ghz.size() == 1) m.line = a.line = false, m.marker_every = a.marker_every = 1;
            for (const PortSolution& s : r.solutions) {
                m.y.push_back(db(s.at(j, i)));
                a.y.push_back(degrees(s.at(j, i)));
            }
            magnitude.series.push_back(m);
            phase.series.push_back(a);
        }
    magnitude.notes.push_back("reference planes: the port apertures; S normalised to modal power");
    return render_svg_column({magnitude, phase});
}

void write_port_outputs(OutputFolder& folder, const PortCaseOptions& o, PortCaseResult& r) {
    folder.write("s-parameters.s" + std::to_string(r.modes.size()) + "p", touchstone_text(r));
    folder.write("s-parameters.csv", port_csv_text(r));
    folder.write("summary.json", port_json_text(o, r));
    folder.write("s-parameters.svg", port_svg_text(r, o.plot_range_db));
    r.files = folder.commit();
}

}  // namespace sie::solver
