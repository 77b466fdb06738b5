/*
 * Runs one port simulation from options to written results: it builds or reads a closed guide
 * device, picks the modes of each port, solves for the scattering matrix S over a band and checks
 * it. run_port_case drives the stages in a fixed order, and they gather their results in one
 * PortCaseResult. Its frequencies, solutions and propagating flags are parallel arrays, so they
 * must be filled in the same order. The option checks come before the sweep, which is the costly
 * part. The physics checks read S at the apertures, so de-embedding and renormalisation have to
 * follow them.
 */
#include "solver/ports/port_case.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "solver/linalg/dense_solver.h"
#include "solver/linalg/hmatrix/hmatrix_solver.h"
#include "solver/scatter/formulation.h"
#include "solver/mesh/port_mesh.h"
#include "solver/ports/deembedding.h"
#include "solver/ports/port_maps.h"
#include "solver/ports/port_outputs.h"
#include "solver/mesh/surface.h"

namespace sie::solver {
namespace {

using cplx = std::complex<double>;

// Default cell sizes: about a tenth of the free-space wavelength at 10 GHz
// on the rectangular guides, finer where the cross-section is small.
constexpr double kRectangularCellsAcross = 8.0;  // cells across the width a
// The iris and the step, graded towards their edges (kDefaultEdgeGrading),
// with the ports kDefaultPortDistance (kDefaultStepPortDistance) away: the cells that bring both
// within 0.003 of mode matching in |S11|, |S21| and 0.3 degrees in phase
// (ports_validation, table 9). The step's small reflection (|S11| 0.13 at
// 12 GHz) turns an error of 1e-3 in S11 into 0.4 degrees, hence its finer
// cell.
constexpr double kIrisCellsAcross = 8.0, kStepCellsAcross = 12.0;
constexpr double kCircularCell = 3e-3;
constexpr double kCoaxialCell = 1.5e-3;
constexpr double kSectionLength = 30e-3, kCoaxialLength = 20e-3;

double wavenumber(double f) { return 2.0 * M_PI * f / kSpeedOfLight; }

// Every mesh edge must join exactly two triangles: the device is closed,
// apertures included.
void check_closed(const host::GuideMesh& g) {
    // The key is the node pair in ascending order, so that an edge run as 5 to 2 in one triangle
    // and 2 to 5 in its neighbour counts as one edge used twice.
    std::map<std::pair<int, int>, int> uses;
    for (const auto& t : g.mesh.triangles)
        for (int e = 0; e < 3; ++e) {
            const int a = t[e], b = t[(e + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    for (const auto& [edge, count] : uses)
        if (count != 2) {
            // The map is ordered, so the edge reported is the faulty one with the lowest node
            // numbers, and the point printed is its lower-numbered end. A count of 1 is a hole; 3
            // or more is a junction of sheets.
            const auto& p = g.mesh.nodes[edge.first];
            char where[160];
            std::snprintf(where, sizeof where, "(%.6g, %.6g, %.6g) m", p[0], p[1], p[2]);
            throw MeshError(std::string("the device mesh is ") + (count == 1 ? "open" : "non-manifold") +
                            " at the edge from " + where + " (" + std::to_string(count) +
                            " triangles); expected a closed surface of walls and port apertures");
        }
}

}  // namespace

host::GuideMesh build_device(const PortCaseOptions& o, std::string* description, double* cell_out) {
    const double a = o.width, b = o.height;
    host::GuideMesh g;
    std::ostringstream text;
    text.precision(4);
    double cell = 0.0;
    // A mesh file clears this flag whatever the device name says, because o.device keeps its
    // default "rect-iris" when only a file is given.
    const bool has_edges = o.mesh_file.empty() && (o.device == "rect-iris" || o.device == "h-step");
    if (o.grading && !has_edges)
        throw std::invalid_argument("--grading refines the mesh towards the edges of rect-iris and h-step; " +
                                    (o.mesh_file.empty() ? "case '" + o.device + "' has none"
                                                         : std::string("grade a Gmsh mesh with its size fields")));
    // The default is filled in after the test above, which can then tell a grading the user asked
    // for from none and refuse it only in the first case.
    const double grading = o.grading.value_or(kDefaultEdgeGrading);
    if (!o.mesh_file.empty()) {
        g = read_port_mesh(o.mesh_file);
        // A mesh that is read has no requested cell size, so its mean edge length takes that place
        // in the result; o.cell is not used on this branch.
        cell = mean_edge_length(g.mesh);
        text << "Gmsh mesh " << o.mesh_file << ":";
        for (std::size_t p = 0; p < g.apertures.size(); ++p) {
            const host::GuideAperture& ap = g.apertures[p];
            text << (p ? "," : "") << " port" << p + 1 << " ";
            if (ap.kind == SIE_PORT_RECTANGULAR)
                text << ap.dim_a * 1e3 << " x " << ap.dim_b * 1e3 << " mm";
            else if (ap.kind == SIE_PORT_CIRCULAR)
                text << "R " << ap.dim_a * 1e3 << " mm";
            else
                text << "coaxial " << ap.dim_a * 1e3 << " / " << ap.dim_b * 1e3 << " mm";
        }
    } else if (o.device == "rect-section" || o.device == "rect-short") {
        // With the default width of 22.86 mm and 8 cells across, the cell is about 2.86 mm.
        cell = o.cell.value_or(a / kRectangularCellsAcross);
        const double length = o.length.value_or(kSectionLength);
        g = o.device == "rect-section" ? host::rectangular_section(a, b, length, cell)
                                       : host::rectangular_short(a, b, length, cell);
        text << (o.device == "rect-section" ? "rectangular section" : "shorted rectangular guide") << ", a = "
             << a * 1e3 << " mm, b = " << b * 1e3 << " mm, L = " << length * 1e3 << " mm";
    } else if (o.device == "rect-iris") {
        cell = o.cell.value_or(a / kIrisCellsAcross);
        const double length = o.length.value_or(kDefaultPortDistance);
        g = host::rectangular_iris(a, b, o.window, o.thickness, length, cell, grading);
        text << "inductive iris in a " << a * 1e3 << " x " << b * 1e3 << " mm guide, window " << o.window * 1e3
             << " mm, thickness " << o.thickness * 1e3 << " mm, ports " << length * 1e3 << " mm from its faces";
    } else if (o.device == "h-step") {
        cell = o.cell.value_or(a / kStepCellsAcross);
        const double length = o.length.value_or(kDefaultStepPortDistance);
        // The same length is used on both sides of the step, so one --length value moves both
        // ports.
        g = host::h_plane_step(a, o.narrow_width, b, length, length, cell, grading);
        text << "H-plane step from a = " << a * 1e3 << " mm to " << o.narrow_width * 1e3 << " mm, b = " << b * 1e3
             << " mm, ports " << length * 1e3 << " mm from the step";
    } else if (o.device == "circ-section") {
        cell = o.cell.value_or(kCircularCell);
        const double length = o.length.value_or(kSectionLength);
        g = host::circular_section(o.radius, length, cell);
        text << "circular section, R = " << o.radius * 1e3 << " mm, L = " << length * 1e3 << " mm";
    } else if (o.device == "coax-section") {
        cell = o.cell.value_or(kCoaxialCell);
        const double length = o.length.value_or(kCoaxialLength);
        g = host::coaxial_section(o.inner, o.outer, length, cell);
        text << "coaxial section, " << o.inner * 1e3 << " / " << o.outer * 1e3 << " mm, L = " << length * 1e3
             << " mm";
    } else {
        throw std::invalid_argument("unknown case '" + o.device +
                                    "'; expected rect-section, rect-short, rect-iris, h-step, circ-section or "
                                    "coax-section");
    }
    // Built-in and read meshes both pass through here. A mesh that fails throws before the two
    // optional outputs are written.
    check_closed(g);
    if (description) *description = text.str();
    if (cell_out) *cell_out = cell;
    return g;
}

std::vector<std::vector<GuideMode>> choose_modes(const host::GuideMesh& device, const PortCaseOptions& o) {
    // The comparisons are written as negations so that a NaN frequency fails them too. Several
    // points on a band of zero width are refused, since they would all be the same frequency.
    if (!(o.f_start > 0.0) || !(o.f_stop >= o.f_start) || o.f_count < 1 || (o.f_count > 1 && o.f_stop == o.f_start))
        throw std::invalid_argument("the band needs 0 < START < STOP and COUNT >= 1 (or START = STOP, COUNT = 1)");
    const double k_low = wavenumber(o.f_start), k_high = wavenumber(o.f_stop);
    std::vector<std::vector<GuideMode>> modes;
    for (std::size_t p = 0; p < device.apertures.size(); ++p) {
        const host::GuideAperture& ap = device.apertures[p];
        // Cut-off numbers are fixed by the aperture, so the count can only grow with k: the lower
        // end of the band decides whether any mode propagates throughout, the upper end how many
        // modes are needed.
        const int low = propagating_count(ap, k_low), high = propagating_count(ap, k_high);
        if (low == 0) {
            // The lowest mode is looked up only to name it in the message. Its cut-off is kc c /
            // (2 pi), and the 2e9 in the divisor turns hertz into GHz: a kc of 137.4 /m gives
            // about 6.56 GHz.
            const GuideMode first = lowest_modes(ap, 1).front();
            char msg[200];
            std::snprintf(msg, sizeof msg,
                          "no mode propagates at port %zu at %.4g GHz (the %s cut-off is %.4g GHz); start the band "
                          "above it",
                          p + 1, o.f_start * 1e-9, first.name.c_str(), first.kc * kSpeedOfLight / (2e9 * M_PI));
            throw std::invalid_argument(msg);
        }
        if (o.modes && *o.modes < high) {
            // Asking for one mode more than the user allowed and taking the last gives the first
            // mode left out, whose cut-off is the one the band has crossed.
            const GuideMode next = lowest_modes(ap, *o.modes + 1).back();
            char msg[240];
            std::snprintf(msg, sizeof msg,
                          "the band reaches %.4g GHz, above the %s cut-off of port %zu (%.4g GHz): %s the band "
                          "with %d mode%s per port; lower STOP or raise --modes",
                          o.f_stop * 1e-9, next.name.c_str(), p + 1, next.kc * kSpeedOfLight / (2e9 * M_PI),
                          *o.modes == 1 ? "outside the single-mode band, not" : "too few modes for",
                          *o.modes, *o.modes == 1 ? "" : "s");
            throw std::invalid_argument(msg);
        }
        // The count is set once for the whole band, so S keeps its size from one frequency to the
        // next even where a higher mode is still cut off. Two modes propagating at STOP with one
        // evanescent asked for make three.
        modes.push_back(lowest_modes(ap, o.modes.value_or(high) + o.evanescent));
    }
    return modes;
}

void check_solution(const PortSolution& s, const std::vector<bool>& propagating, double& reciprocity,
                    double& losslessness) {
    // Both figures are overwritten, not accumulated; check_frequency keeps the worst over the
    // band. Modes below cut-off are left out of rows, columns and the inner sum, since S is
    // unitary only between modes that carry power.
    reciprocity = 0.0;
    double frobenius = 0.0;
    const int n = s.modes;
    for (int i = 0; i < n; ++i) {
        if (!propagating[i]) continue;
        for (int j = 0; j < n; ++j) {
            if (!propagating[j]) continue;
            reciprocity = std::max(reciprocity, std::abs(s.at(j, i) - s.at(i, j)));
            cplx g = 0.0;  // (S^H S)_ij
            for (int l = 0; l < n; ++l)
                if (propagating[l]) g += std::conj(s.at(l, i)) * s.at(l, j);
            // The diagonal is the power leaving for unit power entering in mode i. With |S11| =
            // 0.1 and |S21| = 0.99 it is 0.01 + 0.9801, which leaves -0.0099 here.
            if (i == j) g -= 1.0;
            // std::norm is the squared modulus, so the root taken after the loops gives the
            // Frobenius norm.
            frobenius += std::norm(g);
        }
    }
    losslessness = std::sqrt(frobenius);
}

namespace {

// The output folder, made and checked before the work, on the process that
// writes (none elsewhere).
void open_output(const PortCaseOptions& o, const LinearSolver& solver, std::optional<OutputFolder>& folder) {
    // An empty folder is also the sign, at the end of run_port_case, that this process writes no
    // files.
    if (solver.writes_outputs()) folder.emplace(o.output);
}

// Records and system: the device's records, ports and rules, the threads,
// the memory check of the backend, the mesh line of the summary.
std::unique_ptr<PortSystem> port_system(const PortCaseOptions& o, const std::vector<std::vector<GuideMode>>& modes,
                                        LinearSolver& solver, PortCaseResult& r) {
    const double mean_edge = mean_edge_length(r.device.mesh);
    // The resolved distance is stored in the result, so that it shows the value used and not just
    // the option.
    r.near_distance = o.near_distance.value_or(kPortNearFactor * mean_edge);
    auto system = std::make_unique<PortSystem>(r.device, modes, o.setup, o.counts, o.port_counts, r.near_distance);
    // From here on r.modes, the list of all ports' modes in the system's own order, gives the
    // meaning of the row and column indices of S.
    r.modes = system->modes();
    r.triangles = static_cast<int>(r.device.mesh.triangles.size());
    r.rwg = system->rwg_count();
    r.unknowns = system->unknowns();
    r.threads = o.threads > 0 ? o.threads : omp_get_max_threads();
    // The number of unknowns is known only once the system exists, and the check has to come
    // before the first fill of the matrix.
    solver.check_memory(r.unknowns, r.threads);
    std::ostringstream mesh;
    mesh << r.triangles << " triangles, " << r.rwg << " RWG functions, " << r.modes.size() << (r.modes.size() == 1 ? " port mode, cell " : " port modes, cell ")
         << r.cell * 1e3 << " mm";
    r.mesh_text = mesh.str();
    return system;
}

// Checks of one solution: reciprocity, losslessness and the condition
// estimate over the modes that propagate at its frequency.
void check_frequency(const PortSolution& s, PortCaseResult& r) {
    // The test is strict, so a mode exactly at its cut-off counts as not propagating. Each call
    // appends one row of r.modes.size() flags to r.propagating, so it must run once per solution,
    // in frequency order: with 2 modes, frequency 3 and mode 1 are read back at index 3 * 2 + 1 =
    // 7.
    std::vector<bool> prop;
    for (const PortModeEntry& e : r.modes) {
        prop.push_back(e.mode.kc < s.k);
        r.propagating.push_back(e.mode.kc < s.k ? 1 : 0);
    }
    double rec = 0.0, loss = 0.0;
    check_solution(s, prop, rec, loss);
    r.checks.reciprocity = std::max(r.checks.reciprocity, rec);
    r.checks.losslessness = std::max(r.checks.losslessness, loss);
    r.checks.min_reciprocal_condition = std::min(r.checks.min_reciprocal_condition, s.reciprocal_condition);
}

// The guide length behind each port that the sweep's model takes out of S:
// half the device's depth seen from the aperture, max over the nodes of
// (r - origin) . n / 2 (the middle of a straight section, the iris or step
// of the built-in devices).
std::vector<double> model_reference_lengths(const host::GuideMesh& device) {
    std::vector<double> lengths;
    for (const host::GuideAperture& ap : device.apertures) {
        // Starting from zero ignores nodes behind the aperture plane. An iris 2 mm thick with
        // ports 8 mm from its faces has a depth of 18 mm, so the length is 9 mm, the middle of the
        // iris; a 30 mm section gives 15 mm.
        double depth = 0.0;
        for (const auto& r : device.mesh.nodes) {
            double d = 0.0;
            for (int c = 0; c < 3; ++c) d += (r[c] - ap.frame.origin[c]) * ap.frame.unit_normal[c];
            depth = std::max(depth, d);
        }
        lengths.push_back(0.5 * depth);
    }
    return lengths;
}

// The adaptive sweep: the solves the model asks for, the model's solutions
// at every frequency of the band, the checks of each.
void adaptive_band(const PortCaseOptions& o, const PortSystem& system, LinearSolver& solver, PortCaseResult& r) {
    Progress progress("sweep", o.f_count, "solves", o.progress);
    // system.solve needs a progress object for the fill; this one is switched off so that only the
    // sweep's own bar shows.
    Progress rows("fill", 0, false);
    progress.update(0);
    for (int f = 0; f < o.f_count; ++f)
        r.frequencies.push_back(o.f_start + (o.f_stop - o.f_start) * f / (o.f_count - 1));
    int solves = 0;
    // The model calls this for the frequencies it chooses. The times are added here, not per band
    // frequency, so they cover the real solves and not the points the model fills in.
    auto solve = [&](double freq) {
        PortSolution s = system.solve(solver, wavenumber(freq), r.threads, rows);
        r.fill_seconds += s.fill_seconds;
        r.solve_seconds += s.solve_seconds;
        // The bar's total is the number of band frequencies, so the count is held at that figure.
        progress.update(std::min(++solves, o.f_count));
        return s;
    };
    AdaptiveSweepSettings settings;
    settings.tolerance = o.sweep_tolerance;
    r.solutions = adaptive_port_sweep(r.frequencies, r.modes, solve, settings, r.sweep,
                                      model_reference_lengths(r.device));
    // The checks wait until the model has given a solution for every frequency, in band order, so
    // that the flags line up with r.frequencies.
    for (const PortSolution& s : r.solutions) check_frequency(s, r);
    progress.finish();
}

// Frequencies, solve and checks: one factorisation per frequency of the
// band for all incident modes.
void sweep(const PortCaseOptions& o, const PortSystem& system, LinearSolver& solver, PortCaseResult& r) {
    // A band with too few points for the model is solved directly even when the adaptive sweep is
    // on.
    if (o.adaptive_sweep && o.f_count >= kMinModelPoints) {
        adaptive_band(o, system, solver, r);
        return;
    }
    Progress progress("sweep", o.f_count, "frequencies", o.progress);
    Progress rows("fill", 0, false);
    progress.update(0);
    for (int f = 0; f < o.f_count; ++f) {
        // A single point is taken at f_start, which avoids 0 / 0. From 8 to 12 GHz in 41 points
        // the step is 0.1 GHz, so f = 10 gives 9 GHz.
        const double freq = o.f_count == 1 ? o.f_start : o.f_start + (o.f_stop - o.f_start) * f / (o.f_count - 1);
        r.frequencies.push_back(freq);
        r.solutions.push_back(system.solve(solver, wavenumber(freq), r.threads, rows));
        check_frequency(r.solutions.back(), r);
        r.fill_seconds += r.solutions.back().fill_seconds;
        r.solve_seconds += r.solutions.back().solve_seconds;
        progress.update(f + 1);
    }
    progress.finish();
}

// The reference-plane and impedance options against the device, before
// the work: every shifted port exists, every mode has an impedance.
void check_reference_options(const PortCaseOptions& o, const host::GuideMesh& device,
                             const std::vector<std::vector<GuideMode>>& modes) {
    const int ports = static_cast<int>(device.apertures.size());
    // Keys count from 0 and messages from 1: key 2 on a two-port device is reported as port 3.
    for (const auto& [port, d] : o.deembed)
        if (port >= ports)
            throw std::invalid_argument("--deembed: the device has " + std::to_string(ports) + " port" +
                                        (ports == 1 ? "" : "s") + ", not a port " + std::to_string(port + 1));
    // The factors returned are dropped; the calls are made only so that a mode without an
    // impedance stops the run here and not after the sweep.
    if (o.renormalize)
        for (int p = 0; p < ports; ++p)
            for (const GuideMode& m : modes[p]) voltage_factor(device.apertures[p], m);
}

// De-embedding, then renormalisation, of every solution (after the checks,
// which see the modal S at the apertures).
void move_reference_planes(const PortCaseOptions& o, PortCaseResult& r) {
    r.deembed = o.deembed;
    r.reference_ohm = o.renormalize;
    // The order matters: moving a plane multiplies each modal wave by its own factor, which no
    // longer holds once renormalisation has mixed the waves.
    for (PortSolution& s : r.solutions) {
        if (!o.deembed.empty()) shift_planes(s, r.modes, o.deembed, static_cast<int>(r.device.apertures.size()));
        if (o.renormalize) renormalize_solution(s, r.device, r.modes, *o.renormalize);
    }
}

}  // namespace

// The stages in turn: output folder, device, modes, system, the sweep
// with its checks, the outputs.
PortCaseResult run_port_case(const PortCaseOptions& o) {
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    DenseSolver dense;
    // A solver passed in the options is borrowed, and must outlive this call; the local dense one
    // serves only when none is given.
    LinearSolver& solver = o.solver ? *o.solver : dense;
    PortCaseResult r;
    std::optional<OutputFolder> folder;
    open_output(o, solver, folder);
    check_port_request(o);
    r.device = build_device(o, &r.title, &r.cell);
    check_port_resolution(o, r.device, r.cell);
    const std::vector<std::vector<GuideMode>> modes = choose_modes(r.device, o);
    check_port_cutoffs(o, modes);
    check_reference_options(o, r.device, modes);
    const std::unique_ptr<PortSystem> system = port_system(o, modes, solver, r);
    sweep(o, *system, solver, r);
    solver.describe(r.distributed);
    // The clock stops here, so the total leaves out the checks, the maps and the writing of files.
    r.total_seconds = std::chrono::duration<double>(clock::now() - start).count();
    // Both enforcement steps stand before the maps and the outputs, so a run they fail writes
    // neither.
    enforce_sweep_check(r.sweep, o.checks);
    enforce_port_checks(o, r);
    move_reference_planes(o, r);
    // The maps are made on every process that gets here, whether or not it holds an output folder;
    // only the files below depend on the folder.
    if (o.maps) port_maps(o, *system, solver, r);
    if (folder) write_port_outputs(*folder, o, r);
    return r;
}

}  // namespace sie::solver
