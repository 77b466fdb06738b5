#include "solver/antenna/antenna_case.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>
#include <nlohmann/json.hpp>
#include <omp.h>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "solver/antenna/antenna_formulation.h"
#include "solver/linalg/dense_solver.h"
#include "solver/linalg/hmatrix/hmatrix_solver.h"
#include "solver/mesh/gmsh_reader.h"
#include "solver/mesh/port_mesh.h"
#include "solver/mesh/surface.h"
#include "solver/ports/port_case.h"
#include "solver/ports/port_limits.h"
#include "solver/ports/port_modes.h"
#include "solver/run/case_limits.h"
#include "solver/run/output_folder.h"
#include "solver/run/physics_checks.h"
#include "solver/run/plot.h"
#include "solver/run/progress.h"
#include "solver/run/tool_main.h"
#include "solver/scatter/current_map.h"

namespace sie::solver {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kC0 = 299792458.0;
// A Gmsh device's mean edge is at most the shortest wavelength over this.
constexpr double kMinCellsPerWavelength = 3.0;
// A pattern component this far below the plot's largest value is round-off.
constexpr double kRoundOffDb = 100.0;
// The default phase-centre fit stays within the front hemisphere.
constexpr double kMaxPhaseCentreAngle = 90.0;

std::string num(double v, int digits = 6) {
    std::ostringstream s;
    s << std::setprecision(digits) << v;
    return s.str();
}

void input(bool ok, const std::string& what) {
    if (!ok) throw AntennaInputError(what);
}

// A port must close the end of its guide: every edge of its rim is shared
// with exactly one wall triangle (an aperture standing free of the walls
// cannot close a guide), and that triangle lies on the side the port's
// normal points to (walls continuing behind the aperture mean the port is
// not at the guide's end but across it).
void check_rims(const host::GuideMesh& d, const std::string& file) {
    std::map<std::pair<int, int>, std::vector<int>> edges;
    for (std::size_t t = 0; t < d.mesh.triangles.size(); ++t)
        for (int e = 0; e < 3; ++e) {
            int a = d.mesh.triangles[t][e], b = d.mesh.triangles[t][(e + 1) % 3];
            if (a > b) std::swap(a, b);
            edges[{a, b}].push_back(static_cast<int>(t));
        }
    for (std::size_t p = 0; p < d.apertures.size(); ++p) {
        const auto& r = d.apertures[p].triangles;
        const auto& f = d.apertures[p].frame;
        const std::string group = file + ": group port" + std::to_string(p + 1) + ": ";
        auto on_port = [&](int t) { return t >= r.first && t <= r.last; };
        double size = std::max(d.apertures[p].dim_a, d.apertures[p].dim_b);
        for (const auto& [key, tris] : edges) {
            int inside = 0;
            std::vector<int> walls;
            for (int t : tris) {
                if (on_port(t)) ++inside;
                else walls.push_back(t);
            }
            if (inside != 1) continue;  // not a rim edge of this port
            if (walls.empty())
                throw AntennaInputError(group + "the walls do not touch the port's rim (a rim edge has no wall triangle)");
            for (int t : walls) {
                double h = 0.0;
                for (int v : d.mesh.triangles[t])
                    for (int c = 0; c < 3; ++c) h += (d.mesh.nodes[v][c] - f.origin[c]) * f.unit_normal[c] / 3.0;
                if (h < -1e-6 * size || walls.size() > 1)
                    throw AntennaInputError(group + "the port is not at a guide's end (walls continue behind its aperture)");
            }
        }
    }
}

// The surface of a built-in antenna (m^2), from above: its walls, flange
// or ground disc and port (the horn's flare as the mean of its throat's
// and mouth's perimeters times its longest slant).
double device_surface(const AntennaCaseOptions& o) {
    if (o.device == "open-guide") {
        const OpenGuideGeometry& g = o.guide;
        return 2 * (g.a + g.b) * g.length + g.a * g.b + std::max(0.0, g.flange_w * g.flange_h - g.a * g.b);
    }
    if (o.device == "horn") {
        const HornGeometry& g = o.horn;
        const double slant = std::hypot(g.length, 0.5 * std::max(g.aperture_a - g.a, g.aperture_b - g.b));
        return 2 * (g.a + g.b) * g.feed_length + g.a * g.b + (g.a + g.b + g.aperture_a + g.aperture_b) * slant;
    }
    const MonopoleGeometry& g = o.monopole;
    return kPi * g.ground * g.ground + 2 * kPi * g.inner_radius * g.height + kPi * g.inner_radius * g.inner_radius;
}

// The band (sie-ports' range and count) and the size of a built-in
// device's mesh, about 2 A / h^2 triangles of cell h, before it is built.
void check_request(const AntennaCaseOptions& o, double cell) {
    input(o.f_count <= kMaxPortFrequencies, "--freq: " + std::to_string(o.f_count) + " frequencies; expected at most " +
                                                std::to_string(kMaxPortFrequencies));
    for (double f : {o.f_start, o.f_stop})
        input(f >= kMinPortFrequency && f <= kMaxPortFrequency,
              "--freq: " + num(f, 4) + " Hz is outside the range; expected frequencies from " +
                  num(kMinPortFrequency, 4) + " to " + num(kMaxPortFrequency, 4) + " Hz");
    if (!o.mesh_file.empty()) return;
    const double triangles = 2 * device_surface(o) / (cell * cell);
    input(triangles <= kMaxPortTriangles,
          (o.cell > 0 ? "--cell " + num(cell, 4) + " m" : "the band (a cell of " + num(cell * 1e3, 4) + " mm)") +
              ": about " + num(triangles, 3) + " triangles on this device; expected at most " +
              num(kMaxPortTriangles, 6) + " (a dense solve of 1.5 times as many unknowns)");
}

// A Gmsh device against the band: its mean edge at most lambda / 3 at the
// top (fewer cells per wavelength cannot carry the currents; a mesh drawn
// in millimetres and read as metres is a thousand times too coarse), at
// most limits::kMaxModesPerPort propagating modes per port, and no
// frequency of the band within kCutoffMargin of the cut-off of a mode a
// port carries (its wave admittance vanishes there).
void check_resolution(const AntennaCaseOptions& o, const host::GuideMesh& d) {
    const double lambda = kC0 / o.f_stop;
    if (!o.mesh_file.empty()) {
        const double edge = mean_edge_length(d.mesh);
        input(edge <= lambda / kMinCellsPerWavelength,
              o.mesh_file + ": the mean edge is " + num(edge * 1e3, 4) + " mm, longer than lambda/" +
                  num(kMinCellsPerWavelength) + " = " + num(lambda / kMinCellsPerWavelength * 1e3, 4) + " mm at " +
                  num(o.f_stop / 1e9, 4) + " GHz (the top of the band); expected a finer mesh" +
                  (edge > 100 * lambda / kMinCellsPerWavelength ? " (is it in millimetres? sie-antenna reads metres)"
                                                                 : ""));
    }
    const double k_top = 2 * kPi * o.f_stop / kC0;
    for (std::size_t p = 0; p < d.apertures.size(); ++p) {
        const int n = propagating_count(d.apertures[p], k_top);
        input(n <= limits::kMaxModesPerPort,
              "port " + std::to_string(p + 1) + " carries " + std::to_string(n) + (n >= 300 ? " or more" : "") +
                  " propagating modes at " + num(o.f_stop / 1e9, 4) + " GHz; expected at most " +
                  std::to_string(limits::kMaxModesPerPort) + " per port (a lower band or a smaller guide)");
        if (n < 1) continue;  // refused below, naming the band's start
        for (const GuideMode& m : lowest_modes(d.apertures[p], n)) {
            if (m.kc <= 0) continue;  // TEM
            const double fc = m.kc * kC0 / (2 * kPi);
            for (int i = 0; i < o.f_count; ++i) {
                const double f = o.f_count == 1 ? o.f_start : o.f_start + (o.f_stop - o.f_start) * i / (o.f_count - 1);
                input(std::abs(f - fc) >= kCutoffMargin * fc,
                      "--freq: " + num(f / 1e9) + " GHz is within " + num(100 * std::abs(f - fc) / fc, 3) +
                          " per cent of the " + m.name + " cut-off of port " + std::to_string(p + 1) + " (" +
                          num(fc / 1e9) + " GHz), where its wave admittance vanishes; expected at least " +
                          num(100 * kCutoffMargin) + " per cent away");
            }
        }
    }
}

double bounding_radius(const host::PlainMesh& m, Vec3& centre) {
    Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const auto& n : m.nodes)
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], n[c]), hi[c] = std::max(hi[c], n[c]);
    centre = 0.5 * (lo + hi);
    double r = 0.0;
    for (const auto& n : m.nodes) r = std::max(r, norm(Vec3{n[0], n[1], n[2]} - centre));
    return r;
}

void shift(CurrentSamples& s, const Vec3& centre) {
    for (Vec3& p : s.point) p = p - centre;
}

}  // namespace

host::GuideMesh antenna_device(const AntennaCaseOptions& o, std::string& title) {
    input(std::isfinite(o.f_start) && std::isfinite(o.f_stop) && o.f_start > 0 && o.f_stop >= o.f_start &&
              o.f_count >= 1 && (o.f_count == 1 || o.f_stop > o.f_start),
          "--freq: expected 0 < START <= STOP and COUNT >= 1 (COUNT 1 for START = STOP)");
    input(o.grid_step >= 0.5 && o.grid_step <= 45.0 && std::abs(180.0 / o.grid_step - std::round(180.0 / o.grid_step)) < 1e-9,
          "--pattern-grid " + num(o.grid_step) + ": expected a step from 0.5 to 45 deg that divides 180");
    input(o.cut_step >= 0.1 && o.cut_step <= 10.0 && std::abs(180.0 / o.cut_step - std::round(180.0 / o.cut_step)) < 1e-6,
          "--cut-step " + num(o.cut_step) + ": expected a step from 0.1 to 10 deg that divides 180");
    const double cell = o.cell > 0 ? o.cell : kC0 / o.f_stop / (o.device == "monopole" ? 10.0 : 6.0);
    check_request(o, cell);
    host::GuideMesh d;
    try {
        if (!o.mesh_file.empty()) {
            d = read_port_mesh(o.mesh_file);
            title = "Gmsh device " + o.mesh_file;
            check_rims(d, o.mesh_file);
        } else if (o.device == "horn") {
            HornGeometry g = o.horn;
            g.cell = cell;
            g.port_cells = o.port_cells;
            d = horn_mesh(g);
            title = "pyramidal horn " + num(g.aperture_a * 1e3) + " x " + num(g.aperture_b * 1e3) + " mm, flare " +
                    num(g.length * 1e3) + " mm, on WR-90 (feed " + num(g.feed_length * 1e3) + " mm)";
        } else if (o.device == "open-guide") {
            OpenGuideGeometry g = o.guide;
            g.cell = cell;
            g.port_cells = o.port_cells;
            d = open_guide_mesh(g);
            title = "open-ended WR-90, length " + num(g.length * 1e3) + " mm" +
                    (g.flange_w > 0 ? ", flange " + num(g.flange_w * 1e3) + " x " + num(g.flange_h * 1e3) + " mm"
                                    : ", no flange");
        } else if (o.device == "monopole") {
            MonopoleGeometry g = o.monopole;
            g.cell = cell;
            d = monopole_mesh(g);
            title = "monopole, height " + num(g.height * 1e3) + " mm, radius " + num(g.inner_radius * 1e3) +
                    " mm, on a ground disc of radius " + num(g.ground * 1e3) + " mm, coaxial feed " +
                    num(g.inner_radius * 1e3) + "/" + num(g.outer_radius * 1e3) + " mm";
        } else {
            throw AntennaInputError("device '" + o.device + "': expected horn, open-guide or monopole (or --mesh FILE)");
        }
    } catch (const AntennaInputError&) {
        throw;
    } catch (const std::exception& e) {
        throw AntennaInputError(e.what());
    }
    input(!d.apertures.empty(), (o.mesh_file.empty() ? o.device : o.mesh_file) + ": no port (group port1)");
    check_resolution(o, d);
    for (std::size_t p = 0; p < d.apertures.size(); ++p) {
        const double k = 2 * kPi * o.f_start / kC0;
        if (propagating_count(d.apertures[p], k) < 1) {
            const double kc = lowest_modes(d.apertures[p], 1).front().kc;
            throw AntennaInputError("--freq: port " + std::to_string(p + 1) + " has no propagating mode at " +
                                    num(o.f_start / 1e9) + " GHz (its cut-off is " + num(kc * kC0 / (2 * kPi) / 1e9) +
                                    " GHz)");
        }
    }
    return d;
}

namespace {

using clock = std::chrono::steady_clock;

double seconds_since(clock::time_point t) { return std::chrono::duration<double>(clock::now() - t).count(); }

// What every step of a case shares: the device, its system, the backend
// and the far field's frame.
struct AntennaRun {
    AntennaRun(const AntennaCaseOptions& options, host::GuideMesh mesh) : o(options), device(std::move(mesh)) {}
    const AntennaCaseOptions& o;
    host::GuideMesh device;
    std::unique_ptr<AntennaSystem> system;
    LinearSolver* solver = nullptr;
    int threads = 1;
    Vec3 centre{};
    double radius = 0.0;
    bool tem = false, symmetric = false;
    Components components = Components::ludwig3_y;
};

double frequency_at(const AntennaCaseOptions& o, int i) {
    return o.f_count == 1 ? o.f_start : o.f_start + (o.f_stop - o.f_start) * i / (o.f_count - 1);
}

// The pattern frequencies: those asked for (in the band), else the grid
// point at the band's middle.
std::vector<double> pattern_frequencies(const AntennaCaseOptions& o) {
    std::vector<double> f = o.pattern_frequencies;
    for (double v : f)
        input(std::isfinite(v) && v >= o.f_start * (1 - 1e-12) && v <= o.f_stop * (1 + 1e-12),
              "--pattern-freq " + num(v / 1e9) + " GHz: expected a frequency in the band " + num(o.f_start / 1e9) +
                  " to " + num(o.f_stop / 1e9) + " GHz");
    if (f.empty()) f.push_back(frequency_at(o, o.f_count / 2));
    std::sort(f.begin(), f.end());
    f.erase(std::unique(f.begin(), f.end()), f.end());
    return f;
}

// Device, modes, system and the backend's memory check, before any fill.
void prepare(AntennaRun& run, AntennaCaseResult& r) {
    const AntennaCaseOptions& o = run.o;
    run.threads = o.threads > 0 ? o.threads : omp_get_max_threads();
    r.threads = run.threads;
    std::vector<std::vector<GuideMode>> modes;
    const double k_top = 2 * kPi * o.f_stop / kC0;
    for (const auto& ap : run.device.apertures) modes.push_back(lowest_modes(ap, propagating_count(ap, k_top)));
    const double near = kPortNearFactor * mean_edge_length(run.device.mesh);
    run.system = std::make_unique<AntennaSystem>(run.device, modes, host::RuleCounts{}, PortRuleCounts{}, near);
    const AntennaSystem& system = *run.system;
    r.unknowns = system.unknowns();
    r.rwg = system.rwg_count();
    r.triangles = static_cast<int>(run.device.mesh.triangles.size());
    for (const PortModeEntry& e : system.modes())
        r.mode_names.push_back("port " + std::to_string(e.port + 1) + " " + e.mode.name);
    r.mesh_text = std::to_string(r.triangles) + " triangles, " + std::to_string(r.rwg) + " RWG functions, " +
                  std::to_string(system.mode_count()) + (system.mode_count() == 1 ? " port mode" : " port modes");
    run.solver->check_memory(r.unknowns, run.threads);
    run.radius = bounding_radius(run.device.mesh, run.centre);
    r.origin_z = run.centre[2];
    r.top_z = -1e300;
    for (const auto& n : run.device.mesh.nodes) r.top_z = std::max(r.top_z, n[2]);
    run.tem = system.modes().front().mode.kind == 0;
    r.tem_feed = run.tem;
    run.symmetric = o.mesh_file.empty();
    run.components = run.tem ? Components::theta_phi : Components::ludwig3_y;
}

// The far-field figures of one solved frequency from its currents.
AntennaFrequencyResult far_field_figures(const AntennaRun& run, double frequency, const std::vector<cplx>& s,
                                         const FarFieldFunction& ff, PatternCut& e, PatternCut& h) {
    const AntennaCaseOptions& o = run.o;
    AntennaFrequencyResult fr;
    fr.frequency = frequency;
    fr.s = s;
    const double k = 2 * kPi * frequency / kC0;
    const int n = static_cast<int>(std::ceil(k * run.radius)) + 12;
    fr.radiated = sphere_integral(ff, n, run.threads);
    double reflected = 0.0;
    for (int j = 0; j < run.system->mode_count(); ++j) reflected += std::norm(s[j]);
    fr.accepted = 1.0 - reflected;
    fr.efficiency = fr.radiated / fr.accepted;
    e = pattern_cut(ff, 90.0, o.cut_step, 0.0, run.threads, run.components);
    h = pattern_cut(ff, 0.0, o.cut_step, 0.0, run.threads, run.components);
    const double u180 = norm_squared(ff({0, 0, -1}));
    double u0 = norm_squared(ff({0, 0, 1}));
    if (run.tem) {
        // A vertical monopole has a null at the zenith: the figures are
        // taken at the peak of the phi = 0 cut.
        std::size_t best = 0;
        for (std::size_t i = 0; i < h.co_dbi.size(); ++i)
            if (h.angle_deg[i] >= 0 && h.co_dbi[i] > h.co_dbi[best]) best = i;
        fr.peak_theta = h.angle_deg[best];
        u0 = norm_squared(ff(direction_of(fr.peak_theta, 0.0)));
        fr.hpbw_e = fr.hpbw_h = std::numeric_limits<double>::quiet_NaN();
        fr.front_to_back_db = std::numeric_limits<double>::quiet_NaN();
    } else {
        fr.hpbw_e = half_power_beamwidth(e);
        fr.hpbw_h = half_power_beamwidth(h);
        fr.front_to_back_db = to_db(u0 / u180);
    }
    fr.realized_gain_dbi = to_db(4 * kPi * u0);
    fr.gain_dbi = to_db(4 * kPi * u0 / fr.accepted);
    fr.directivity_dbi = to_db(4 * kPi * u0 / fr.radiated);
    double peak = -1e300;
    for (double v : e.co_dbi) peak = std::max(peak, v);
    for (double v : h.co_dbi) peak = std::max(peak, v);
    fr.peak_directivity_dbi = peak - to_db(fr.radiated);
    if (run.tem) {
        const double z0 = kEta0 / (2 * kPi) * std::log(run.device.apertures[0].dim_b / run.device.apertures[0].dim_a);
        fr.tem_impedance = z0 * (1.0 + s[0]) / (1.0 - s[0]);
    }
    if (!std::isfinite(fr.radiated) || !std::isfinite(fr.realized_gain_dbi))
        throw std::runtime_error("the far field is not finite at " + num(frequency / 1e9) + " GHz");
    return fr;
}

// The patterns of a pattern frequency: the cuts, the grid, transmit and
// receive reciprocity, the mirror symmetry and the phase centres.
AntennaPatterns pattern_set(const AntennaRun& run, const AntennaFactors& factors, const FarFieldFunction& ff,
                            const AntennaFrequencyResult& fr, const PatternCut& e, const PatternCut& h) {
    const AntennaCaseOptions& o = run.o;
    const AntennaSystem& system = *run.system;
    AntennaPatterns p;
    p.frequency = fr.frequency;
    p.figures = fr;
    p.e_plane = e;
    p.h_plane = h;
    const double k = factors.k, lambda = 2 * kPi / k;
    for (double th = 0.0; th <= 180.0 + 1e-9; th += o.grid_step)
        for (double ph = 0.0; ph < 360.0 - 1e-9; ph += o.grid_step) {
            const CVec3 v = ff(direction_of(th, ph));
            p.grid_theta.push_back(th);
            p.grid_phi.push_back(ph);
            p.grid_co.push_back(to_db(4 * kPi * std::norm(dot(co_vector(run.components, th, ph), v))));
            p.grid_cross.push_back(to_db(4 * kPi * std::norm(dot(cross_vector(run.components, th, ph), v))));
        }
    // Transmit/receive reciprocity: a plane wave arriving from (theta,
    // phi) with the transmit field's co-polar direction delivers
    // P_r = G_r lambda^2 / (4 pi) S_inc to the matched port (realized
    // gain G_r, the port matched: Balanis 2016, sec. 2.15).
    const double main_theta = run.tem ? fr.peak_theta : 0.0;
    for (const auto& [th, ph] : std::vector<std::pair<double, double>>{{main_theta, 0.0}, {30.0, 45.0}}) {
        const Vec3 d = direction_of(th, ph), pol = co_vector(run.components, th, ph);
        const AntennaCurrents rx = system.receive(factors, -1.0 * d, pol);
        ReciprocityResult rr;
        rr.theta = th;
        rr.phi = ph;
        const double y = relative_admittance(system.modes().front().mode, k).real();
        rr.received = std::norm(rx.v.front()) * y;  // P_r / S_inc (m^2): |v|^2 y / (2 eta0) over 1 / (2 eta0)
        rr.predicted = 4 * kPi * std::norm(dot(pol, ff(d))) * lambda * lambda / (4 * kPi);
        rr.error_db = to_db(rr.received / rr.predicted);
        p.reciprocity.push_back(rr);
    }
    if (run.symmetric) {
        double peak = -1e300, worst = 0.0;
        for (const PatternCut* c : {&e, &h})
            for (double v : c->co_dbi) peak = std::max(peak, v);
        for (const PatternCut* c : {&e, &h}) {
            const std::size_t m = c->co_dbi.size();
            for (std::size_t i = 0; i < m; ++i)
                if (c->co_dbi[i] > peak - 30.0 && c->co_dbi[m - 1 - i] > peak - 30.0)
                    worst = std::max(worst, std::abs(c->co_dbi[i] - c->co_dbi[m - 1 - i]));
        }
        if (run.tem)  // rotational symmetry: the two vertical cuts agree
            for (std::size_t i = 0; i < e.co_dbi.size(); ++i)
                if (e.co_dbi[i] > peak - 30.0) worst = std::max(worst, std::abs(e.co_dbi[i] - h.co_dbi[i]));
        p.symmetry_error_db = worst;
    }
    if (o.phase_centre && !run.tem) {  // a TEM feed's beam (a monopole's) is off the axis
        // The far field's origin is the device's centre: the fitted z is
        // moved back into the device's frame.
        for (auto [cut, out] : {std::pair<const PatternCut*, PhaseCentre*>{&e, &p.phase_e}, {&h, &p.phase_h}}) {
            // Half the -10 dB beamwidth, within the front hemisphere (all of
            // it when the beam never falls 10 dB).
            const double ten = 0.5 * beamwidth(*cut, 10.0);
            const double half = o.phase_centre_angle > 0 ? o.phase_centre_angle
                                : std::isfinite(ten)     ? std::min(ten, kMaxPhaseCentreAngle)
                                                         : kMaxPhaseCentreAngle;
            *out = phase_centre(*cut, k, half);
            if (out->found) out->z += run.centre[2];
        }
    }
    return p;
}

// One direct solve at `frequency`: the fill and factorisation by the
// backend, the transmit solves, the far-field figures, and at a pattern
// frequency the patterns and their checks. Adds the figures to `solved`.
PortSolution solve_frequency(const AntennaRun& run, double frequency, const std::vector<double>& pattern_hz,
                             std::map<double, AntennaFrequencyResult>& solved, AntennaCaseResult& r,
                             CurrentMap& currents) {
    const auto t0 = clock::now();
    const AntennaSystem& system = *run.system;
    const double k = 2 * kPi * frequency / kC0;
    Progress quiet("fill", 0, false);
    const AntennaFactors factors = system.factor(*run.solver, k, run.threads, quiet);
    ++r.solves;
    r.fill_seconds += factors.fill_seconds;
    r.factor_seconds += factors.factor_seconds;
    std::vector<cplx> s;
    const std::vector<AntennaCurrents> x = system.transmit(factors, s);
    AntennaSystem::Samples smp = system.samples(x.front());
    shift(smp.j, run.centre);
    shift(smp.m, run.centre);
    const FarFieldFunction ff = [&](const Vec3& d) { return system.far_field(smp, k, d); };
    PatternCut e, h;
    AntennaFrequencyResult fr = far_field_figures(run, frequency, s, ff, e, h);
    fr.rcond = factors.reciprocal_condition;
    const bool pattern = std::any_of(pattern_hz.begin(), pattern_hz.end(), [&](double f) {
        return std::abs(f - frequency) <= 1e-9 * frequency;
    });
    if (pattern && std::none_of(r.patterns.begin(), r.patterns.end(), [&](const AntennaPatterns& p) {
            return std::abs(p.frequency - frequency) <= 1e-9 * frequency;
        })) {
        if (r.patterns.empty()) {
            std::vector<cplx> j_amps(x.front().j);
            for (cplx& v : j_amps) v /= kEta0;
            currents.j = triangle_currents(system.records(), j_amps);
            currents.m = triangle_currents(system.records(), system.magnetic_coefficients(x.front()));
        }
        r.patterns.push_back(pattern_set(run, factors, ff, fr, e, h));
    }
    fr.seconds = seconds_since(t0);
    solved[frequency] = fr;
    PortSolution out;
    out.k = k;
    out.modes = system.mode_count();
    out.s = s;
    out.reciprocal_condition = fr.rcond;
    return out;
}

// The length of uniform feeding guide behind each port (m) that the
// sweep's model takes out of S: a TE10 wave travels it to the guide's end
// and back, so S11 = Gamma(f) e^{-2 j beta l}, beta = sqrt(k^2 - kc^2)
// (Pozar 2012, eq. 4.71), and the model is fitted to S11 e^{2 j beta l},
// nearer rational in f. Only the open guide's reflection lies at the end
// of its feed. The horn's S11 sums its throat's and its mouth's
// reflections: taking the feed's phase out of both made the default
// horn's model 1.2e-4 from the direct solves (tolerance 1e-4) in 19 solves,
// against 1.0e-5 in 23 with S11 as it is, so the horn's is modelled as it
// is. None for the monopole, whose coaxial port lies in the ground disc,
// nor for a Gmsh device.
std::vector<double> feed_lengths(const AntennaCaseOptions& o) {
    if (!o.mesh_file.empty()) return {};
    if (o.device == "open-guide") return {o.guide.length};
    return {};
}

// The band: every frequency solved (--sweep direct, or too few points for
// a model), or the adaptive sweep of solver/ports (a rational model of S
// fitted to a few solves, checked against direct solves). Then the
// pattern frequencies the sweep did not solve, directly.
void sweep_band(const AntennaRun& run, AntennaCaseResult& r, CurrentMap& currents) {
    const AntennaCaseOptions& o = run.o;
    const std::vector<double> pattern_hz = pattern_frequencies(o);
    std::map<double, AntennaFrequencyResult> solved;
    std::vector<double> grid;
    for (int i = 0; i < o.f_count; ++i) grid.push_back(frequency_at(o, i));
    Progress progress(o.adaptive_sweep && o.f_count >= kMinModelPoints ? "solves" : "frequencies", o.f_count,
                      o.progress);
    progress.update(0);
    int done = 0;
    auto solve = [&](double f) {
        PortSolution s = solve_frequency(run, f, pattern_hz, solved, r, currents);
        progress.update(std::min(++done, o.f_count));
        return s;
    };
    std::vector<PortSolution> band;
    if (o.adaptive_sweep && o.f_count >= kMinModelPoints) {
        AdaptiveSweepSettings settings;
        settings.tolerance = o.sweep_tolerance;
        r.feed_lengths = feed_lengths(o);
        band = adaptive_port_sweep(grid, run.system->modes(), solve, settings, r.sweep_record, r.feed_lengths);
    } else {
        for (double f : grid) band.push_back(solve(f));
    }
    progress.finish();
    for (double f : pattern_hz)
        if (std::none_of(r.patterns.begin(), r.patterns.end(), [&](const AntennaPatterns& p) {
                return std::abs(p.frequency - f) <= 1e-9 * f;
            }))
            solve_frequency(run, f, pattern_hz, solved, r, currents);
    std::sort(r.patterns.begin(), r.patterns.end(),
              [](const AntennaPatterns& a, const AntennaPatterns& b) { return a.frequency < b.frequency; });
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const auto it = solved.find(grid[i]);
        AntennaFrequencyResult fr;
        if (it != solved.end()) {  // solved directly (for the model, its check or the patterns)
            fr = it->second;
        } else {
            // From the model: S and the input impedance, no far field.
            const double nan = std::numeric_limits<double>::quiet_NaN();
            fr.frequency = grid[i];
            fr.solved = false;
            fr.s = band[i].s;
            fr.radiated = fr.directivity_dbi = fr.gain_dbi = fr.realized_gain_dbi = fr.peak_theta = nan;
            fr.peak_directivity_dbi = fr.efficiency = fr.front_to_back_db = fr.hpbw_e = fr.hpbw_h = nan;
            fr.rcond = band[i].reciprocal_condition;
            double reflected = 0.0;
            for (int j = 0; j < run.system->mode_count(); ++j) reflected += std::norm(fr.s[j]);
            fr.accepted = 1.0 - reflected;
            if (run.tem) {
                const auto& ap = run.device.apertures[0];
                const double z0 = kEta0 / (2 * kPi) * std::log(ap.dim_b / ap.dim_a);
                fr.tem_impedance = z0 * (1.0 + fr.s[0]) / (1.0 - fr.s[0]);
            }
        }
        r.sweep.push_back(fr);
    }
    for (const auto& [f, fr] : solved) r.balance_error = std::max(r.balance_error, std::abs(fr.radiated - fr.accepted));
}

// The checks, before anything is written: beyond a tolerance the run
// fails with nothing written, unless --no-checks.
void enforce_antenna_checks(const AntennaCaseOptions& o, AntennaCaseResult& r) {
    enforce_sweep_check(r.sweep_record, o.checks);
    std::vector<CheckOutcome> outcomes;
    outcomes.push_back({"power balance", within(r.balance_error, o.balance_tolerance),
                        "power balance: |P_rad - P_acc| = " + num(r.balance_error, 3) + " exceeds " +
                            num(o.balance_tolerance, 3) + " (refine --cell / --port-cells)"});
    for (const AntennaPatterns& p : r.patterns) {
        for (const auto& rr : p.reciprocity)
            outcomes.push_back({"reciprocity", within(std::abs(rr.error_db), o.reciprocity_tolerance_db),
                                "reciprocity at (" + num(rr.theta) + ", " + num(rr.phi) + ") deg, " +
                                    num(p.frequency / 1e9) + " GHz: received power " + num(rr.error_db, 3) +
                                    " dB from the transmit gain's prediction (tolerance " +
                                    num(o.reciprocity_tolerance_db) + " dB)"});
        if (p.symmetry_error_db >= 0)
            outcomes.push_back({"symmetry", within(p.symmetry_error_db, o.symmetry_tolerance_db),
                                "pattern symmetry at " + num(p.frequency / 1e9) + " GHz: the cuts differ by " +
                                    num(p.symmetry_error_db, 3) + " dB between mirror directions (tolerance " +
                                    num(o.symmetry_tolerance_db) + " dB)"});
    }
    for (const CheckOutcome& c : outcomes) r.checks_passed = r.checks_passed && c.passed;
    r.checks_passed = r.checks_passed && within(r.sweep_record.check_error, kSweepCheckFactor * o.sweep_tolerance);
    r.checks_enforced = o.checks;
    enforce_checks(outcomes, o.checks);
}

// Touchstone, with the conventions of sie-ports.
void write_touchstone(OutputFolder& folder, const AntennaCaseResult& r, int nm) {
    std::ostringstream s;
    s << "! sie-antenna: " << r.title << "\n! " << r.mesh_text << "\n";
    s << "! S is normalised to modal power (each port mode is a Touchstone port; unit incident power);\n";
    s << "! the reference planes are the port apertures. The 50 ohm of the option line is nominal.\n";
    if (r.sweep_record.adaptive)
        s << "! Adaptive sweep: " << r.sweep_record.solves() << " direct solves, the other frequencies from a rational "
          << "model of S (sweep.csv: solved 0/1).\n";
    for (int i = 0; i < nm; ++i) s << "! Touchstone port " << i + 1 << " = " << r.mode_names[i] << "\n";
    s << "# HZ S RI R 50\n";
    char buf[64];
    for (const auto& fr : r.sweep) {
        s << num(fr.frequency, 12);
        for (int j = 0; j < nm; ++j)
            for (int i = 0; i < nm; ++i) {
                if (i > 0 && i % 4 == 0) s << "\n";
                const cplx sji = fr.s[j + static_cast<std::size_t>(i) * nm];
                std::snprintf(buf, sizeof buf, " %.10e %.10e", sji.real(), sji.imag());
                s << buf;
            }
        s << "\n";
    }
    folder.write("s-parameters.s" + std::to_string(nm) + "p", s.str());
}

// Long-form CSV of the band: S and Z_in at every frequency, the far-field
// figures at the solved ones.
void write_sweep_csv(OutputFolder& folder, const AntennaRun& run, const AntennaCaseResult& r) {
    std::ostringstream s;
    s << "frequency_hz,quantity,value\n";
    for (const auto& fr : r.sweep) {
        auto row = [&](const std::string& q, double v) { s << num(fr.frequency, 12) << "," << q << "," << num(v, 10) << "\n"; };
        row("solved", fr.solved ? 1 : 0);
        row("s11_db", to_db(std::norm(fr.s[0])));
        row("s11_phase_deg", std::arg(fr.s[0]) * 180 / kPi);
        if (run.tem) {
            row("z_in_re_ohm", fr.tem_impedance.real());
            row("z_in_im_ohm", fr.tem_impedance.imag());
        }
        if (!fr.solved) continue;
        row("directivity_dbi", fr.directivity_dbi);
        row("gain_dbi", fr.gain_dbi);
        row("realized_gain_dbi", fr.realized_gain_dbi);
        row("radiation_efficiency", fr.efficiency);
        row("radiated_power", fr.radiated);
        row("accepted_power", fr.accepted);
        row("front_to_back_db", fr.front_to_back_db);
        row("hpbw_e_deg", fr.hpbw_e);
        row("hpbw_h_deg", fr.hpbw_h);
    }
    folder.write("sweep.csv", s.str());
}

void write_pattern_csv(OutputFolder& folder, const AntennaCaseResult& r) {
    std::ostringstream s;
    s << "frequency_hz,plane,angle_deg,component,realized_gain_dbi\n";
    for (const AntennaPatterns& p : r.patterns)
        for (const auto& [name, c] : {std::pair<const char*, const PatternCut*>{"E", &p.e_plane}, {"H", &p.h_plane}})
            for (std::size_t i = 0; i < c->angle_deg.size(); ++i) {
                s << num(p.frequency, 12) << "," << name << "," << num(c->angle_deg[i]) << ",co," << num(c->co_dbi[i], 8)
                  << "\n";
                s << num(p.frequency, 12) << "," << name << "," << num(c->angle_deg[i]) << ",cross,"
                  << num(c->cross_dbi[i], 8) << "\n";
            }
    folder.write("pattern-cuts.csv", s.str());
    std::ostringstream g;
    g << "frequency_hz,theta_deg,phi_deg,co_dbi,cross_dbi\n";
    for (const AntennaPatterns& p : r.patterns)
        for (std::size_t i = 0; i < p.grid_theta.size(); ++i)
            g << num(p.frequency, 12) << "," << num(p.grid_theta[i]) << "," << num(p.grid_phi[i]) << ","
              << num(p.grid_co[i], 8) << "," << num(p.grid_cross[i], 8) << "\n";
    folder.write("pattern-grid.csv", g.str());
}

// The plots: the cuts of the first pattern frequency (Cartesian and
// polar), gain and |S11| against frequency.
void write_plots(OutputFolder& folder, const AntennaRun& run, const AntennaCaseResult& r) {
    const AntennaCaseOptions& o = run.o;
    const AntennaPatterns& pat = r.patterns.front();
    LinePlot p;
    p.title = "sie-antenna: " + r.title;
    p.subtitle = "realized gain at " + num(pat.frequency / 1e9) + " GHz, " +
                 (run.tem ? std::string("theta/phi components") : std::string("Ludwig-3 (reference y)"));
    p.x_label = "angle from boresight (deg)";
    p.y_label = "realized gain (dBi)";
    p.x_min = -180;
    p.x_max = 180;
    p.x_tick = 30;
    // The plot's floor and round-off are drawn by the plot itself: a
    // cross-polar cut of a symmetric device far below the co-polar peak
    // is numerical noise, left out and named so in the legend.
    p.db_range = o.plot_range_db;
    p.roundoff_db = kRoundOffDb;
    p.series.push_back({"E-plane co (phi 90)", pat.e_plane.angle_deg, pat.e_plane.co_dbi, "#d62728"});
    p.series.push_back({"H-plane co (phi 0)", pat.h_plane.angle_deg, pat.h_plane.co_dbi, "#1f77b4"});
    PlotSeries ex{"E-plane cross", pat.e_plane.angle_deg, pat.e_plane.cross_dbi, "#ff7f0e"};
    ex.dashed = true;
    p.series.push_back(ex);
    PlotSeries hx{"H-plane cross", pat.h_plane.angle_deg, pat.h_plane.cross_dbi, "#2ca02c"};
    hx.dashed = true;
    p.series.push_back(hx);
    const auto& fr = pat.figures;
    p.notes.push_back("D " + num(fr.directivity_dbi, 4) + " dBi, G " + num(fr.gain_dbi, 4) + " dBi, |S11| " +
                      num(std::abs(fr.s[0]), 3));
    folder.write("pattern-cuts.svg", render_svg(p));
    LinePlot q = p;
    q.series.resize(2);
    folder.write("pattern-polar.svg", render_polar_svg(q));
    if (r.sweep.size() > 1) {
        LinePlot g;
        g.title = "sie-antenna: " + r.title;
        g.subtitle = "boresight gain (solved frequencies) and |S11| against frequency";
        g.x_label = "frequency (GHz)";
        g.y_label = "dB / dBi";
        g.x_min = r.sweep.front().frequency / 1e9;
        g.x_max = r.sweep.back().frequency / 1e9;
        g.x_tick = (g.x_max - g.x_min) / 4;
        PlotSeries gs{"gain (dBi)", {}, {}, "#1f77b4"}, ss{"|S11| (dB)", {}, {}, "#d62728"};
        for (const auto& f : r.sweep) {
            if (f.solved) {
                gs.x.push_back(f.frequency / 1e9);
                gs.y.push_back(f.gain_dbi);
            }
            ss.x.push_back(f.frequency / 1e9);
            ss.y.push_back(to_db(std::norm(f.s[0])));
        }
        g.series = {gs, ss};
        folder.write("gain-s11.svg", render_svg(g));
    }
}

nlohmann::json number_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(); }

// One frequency of the sweep: S11 and the far-field figures (null where
// not solved), Z_in for a TEM feed.
nlohmann::json frequency_json(const AntennaFrequencyResult& fr, bool tem) {
    nlohmann::json f;
    f["frequency_hz"] = fr.frequency;
    f["solved"] = fr.solved;
    f["s11_re"] = fr.s[0].real();
    f["s11_im"] = fr.s[0].imag();
    f["directivity_dbi"] = number_or_null(fr.directivity_dbi);
    f["peak_directivity_dbi"] = number_or_null(fr.peak_directivity_dbi);
    f["gain_dbi"] = number_or_null(fr.gain_dbi);
    f["realized_gain_dbi"] = number_or_null(fr.realized_gain_dbi);
    f["radiation_efficiency"] = number_or_null(fr.efficiency);
    f["radiated_power"] = number_or_null(fr.radiated);
    f["accepted_power"] = fr.accepted;
    f["front_to_back_db"] = number_or_null(fr.front_to_back_db);
    f["hpbw_e_deg"] = number_or_null(fr.hpbw_e);
    f["hpbw_h_deg"] = number_or_null(fr.hpbw_h);
    f["reciprocal_condition"] = fr.rcond;
    if (tem) f["z_in_ohm"] = {fr.tem_impedance.real(), fr.tem_impedance.imag()};
    return f;
}

// The sweep's method and, adaptive, its solves, checks and error figures.
nlohmann::json sweep_json(const SweepRecord& w, const std::vector<double>& feed_lengths) {
    if (!w.adaptive) return {{"method", "direct"}};
    return {{"method", "adaptive"},
            {"tolerance", w.tolerance},
            {"feed_lengths_m", feed_lengths},
            {"solved", w.solved},
            {"solved_hz", w.solved_hz},
            {"directly_solved_hz", w.direct_hz},
            {"check_hz", w.checked_hz},
            {"estimated_error", w.estimated_error},
            {"check_error", w.check_error},
            {"check_limit", w.check_factor * w.tolerance},
            {"notes", w.notes}};
}

// One pattern frequency: its beamwidths and, with --phase-centre, the
// phase centres of the E- and H-plane.
nlohmann::json pattern_json(const AntennaPatterns& p, bool phase_centre, double top_z) {
    nlohmann::json q;
    q["frequency_hz"] = p.frequency;
    q["hpbw_e_deg"] = number_or_null(p.figures.hpbw_e);
    q["hpbw_h_deg"] = number_or_null(p.figures.hpbw_h);
    if (phase_centre)
        for (const auto& [name, c] :
             {std::pair<const char*, const PhaseCentre*>{"e_plane", &p.phase_e}, {"h_plane", &p.phase_h}})
            q["phase_centre"][name] = {{"found", c->found},
                                       {"z_m", c->found ? nlohmann::json(c->z) : nlohmann::json()},
                                       {"behind_top_m", c->found ? nlohmann::json(top_z - c->z) : nlohmann::json()},
                                       {"half_angle_deg", c->half_angle_deg},
                                       {"rms_phase_deg", c->rms_deg}};
    return q;
}

// The checks: the power balance, reciprocity and symmetry of each pattern
// frequency, whether they passed and were enforced.
nlohmann::json checks_json(const AntennaCaseOptions& o, const AntennaCaseResult& r) {
    nlohmann::json c;
    c["power_balance"] = {{"max_error", r.balance_error}, {"tolerance", o.balance_tolerance}};
    for (const AntennaPatterns& p : r.patterns) {
        for (const auto& rr : p.reciprocity)
            c["reciprocity"].push_back({{"frequency_hz", p.frequency},
                                        {"theta_deg", rr.theta},
                                        {"phi_deg", rr.phi},
                                        {"error_db", rr.error_db},
                                        {"tolerance_db", o.reciprocity_tolerance_db}});
        if (p.symmetry_error_db >= 0)
            c["symmetry"].push_back({{"frequency_hz", p.frequency},
                                     {"max_error_db", p.symmetry_error_db},
                                     {"tolerance_db", o.symmetry_tolerance_db}});
    }
    c["passed"] = r.checks_passed;
    c["enforced"] = r.checks_enforced;
    c["note"] = r.checks_enforced ? "a check beyond its tolerance fails the run" : kChecksOffNote;
    return c;
}

void write_summary_json(OutputFolder& folder, const AntennaRun& run, const AntennaCaseResult& r) {
    const AntennaCaseOptions& o = run.o;
    nlohmann::json j;
    j["tool"] = "sie-antenna";
    j["version"] = tool_version();
    j["device"] = r.title;
    j["unknowns"] = r.unknowns;
    j["triangles"] = r.triangles;
    j["modes"] = r.mode_names;
    j["solver"] = run.solver->name();
    j["solves"] = r.solves;
    j["fill_seconds"] = r.fill_seconds;
    j["factor_seconds"] = r.factor_seconds;
    j["pattern_frequency_hz"] = r.patterns.front().frequency;
    for (const auto& fr : r.sweep) j["sweep"].push_back(frequency_json(fr, run.tem));
    j["frequency_sweep"] = sweep_json(r.sweep_record, r.feed_lengths);
    for (const AntennaPatterns& p : r.patterns) j["patterns"].push_back(pattern_json(p, o.phase_centre, r.top_z));
    j["checks"] = checks_json(o, r);
    folder.write("summary.json", j.dump(2) + "\n");
}

void write_antenna_outputs(OutputFolder& folder, const AntennaRun& run, const AntennaCaseResult& r,
                           const CurrentMap& currents) {
    write_touchstone(folder, r, run.system->mode_count());
    write_sweep_csv(folder, run, r);
    write_pattern_csv(folder, r);
    write_plots(folder, run, r);
    folder.write("currents.pos", gmsh_pos_text(run.device.mesh, currents));
    folder.write("currents.vtu", vtu_text(run.device.mesh, currents));
    write_summary_json(folder, run, r);
}

}  // namespace

// The steps in turn: device and output folder, system and memory check,
// the band, the checks, the outputs.
AntennaCaseResult run_antenna_case(const AntennaCaseOptions& o) {
    const auto t_start = clock::now();
    AntennaCaseResult r;
    DenseSolver dense;
    AntennaRun run(o, antenna_device(o, r.title));
    run.solver = o.solver ? o.solver : &dense;
    pattern_frequencies(o);  // checked with the other options, before the folder is made
    input(o.phase_centre_angle >= 0.0 && o.phase_centre_angle <= 90.0,
          "--phase-centre-angle " + num(o.phase_centre_angle) + ": expected 0 (the -10 dB beamwidth) to 90 deg");
    std::optional<OutputFolder> folder;
    if (run.solver->writes_outputs()) folder.emplace(o.output);  // checked before any work
    prepare(run, r);
    CurrentMap currents;
    sweep_band(run, r, currents);
    run.solver->describe(r.backend);
    enforce_antenna_checks(o, r);
    if (folder) {
        write_antenna_outputs(*folder, run, r, currents);
        r.files = folder->commit();
    }
    r.seconds = seconds_since(t_start);
    return r;
}

}  // namespace sie::solver
