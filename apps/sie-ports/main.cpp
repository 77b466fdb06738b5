// sie-ports: scattering matrices of waveguide devices (PEC walls, wave
// ports), solved with the method of moments on the library's port entries.
//
//   sie-ports                                   inductive iris, 8-12 GHz, 41 points
//   sie-ports rect-section --freq 8e9:12e9:21
//   sie-ports circ-section --modes 2
//   mpirun -np 4 sie-ports --grid 2x2          the same, filled and solved over four processes
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <sstream>

#include "solver/linalg/thread_policy.h"
#include "solver/run/case_limits.h"
#include "solver/run/cli_checks.h"
#include "solver/linalg/solver_choice.h"
#ifdef SIE_DISTRIBUTED
#include "solver/linalg/distributed_tool.h"
#endif
#include "solver/ports/deembedding.h"
#include "solver/ports/port_case.h"
#include "solver/ports/port_cli.h"
#include "solver/run/progress.h"
#include "solver/run/tool_main.h"
#include "solver/mesh/surface.h"

namespace {

// A frequency or START:STOP:COUNT in Hz, into the options.
bool parse_band(const std::string& text, sie::solver::PortCaseOptions& o) {
    const auto band = sie::solver::parse_frequency_band(text);
    if (band) o.f_start = band->start, o.f_stop = band->stop, o.f_count = band->count;
    return band.has_value();
}

}  // namespace

int main(int argc, char** argv) {
    sie::solver::apply_thread_policy();  // the fill's threads and the BLAS's take turns
#ifdef SIE_DISTRIBUTED
    sie::solver::DistributedTool distributed(argc, argv, "sie-ports");  // MPI under mpirun; only rank 0 prints
#endif
    using namespace sie::solver;
    namespace lim = sie::solver::limits;
    PortCaseOptions o;
    CLI::App app{"sie-ports: scattering matrices of waveguide devices with PEC walls and modal wave ports, built "
                 "on siekernels.\nWrites s-parameters.sNp (Touchstone 1.1), s-parameters.ts (2.0), "
                 "s-parameters.csv, summary.json, s-parameters.svg, currents.vtu/.pos and portN-modes.vtu into the "
                 "output folder.",
                 "sie-ports"};
    setup_command_line(app, "sie-ports", 30);
    std::string band, setup = "3.0";
    double length = 0.0, cell = 0.0, near = 0.0, grading = 1.0;
    int modes = 0;
    auto* case_option = app.add_option("--case", o.device,
                                       "built-in device: rect-iris (default), rect-section, rect-short, h-step, "
                                       "circ-section or coax-section; also taken as the first word")
                            ->capture_default_str();
    app.add_option("case", o.device, "the same as --case NAME")->excludes(case_option);
    app.add_option("--frequency,--freq,-f", band,
                   "frequency in Hz, or a band START:STOP:COUNT (default 8e9:12e9:41; circ-section 8e9:9.5e9:31; "
                   "h-step 10e9:12e9:21)");
    app.add_option("--width", o.width, "rectangular guide width a in m")->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--height", o.height, "rectangular guide height b in m")->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    auto* length_opt = app.add_option("--length", length,
                                      "section length in m (default 30 mm; coax 20 mm); iris and step: distance "
                                      "of the ports from the discontinuity (default 20 mm)")
                          ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--window", o.window, "iris window width in m")->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--thickness", o.thickness, "iris thickness in m")->capture_default_str()
        ->check(number_in(0.0, lim::kMaxGuideSize));
    app.add_option("--narrow", o.narrow_width, "narrow width of the H-plane step in m (default a / sqrt 2)")
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--radius", o.radius, "circular guide radius in m")->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--inner", o.inner, "coaxial inner radius in m")->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--outer", o.outer, "coaxial outer radius in m")->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    auto* cell_opt = app.add_option("--cell", cell,
                                    "mesh cell size in m (default a / 8; rect-iris, h-step a / 6, graded; circular "
                                    "3 mm; coax 1.5 mm)")
                         ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    auto* grading_opt =
        app.add_option("--grading", grading,
                       "rect-iris, h-step: edge grading G >= 1, cells h(d) = min(h, h / G^3 + d ln G) at the "
                       "distance d from the edges; 1 uniform (default " + readable_number(kDefaultEdgeGrading) + ")")
            ->check(number_in(1.0, 4.0));
    app.add_option("--mesh,-m", o.mesh_file, "Gmsh .msh input (physical groups: walls, port1, port2, ...)");
    auto* modes_opt = app.add_option("--modes", modes, "modes per port (default: those propagating at the top of "
                                                       "the band)")
                          ->check(integer_in(1, lim::kMaxModesPerPort));
    app.add_option("--evanescent", o.evanescent, "further (evanescent) modes per port")
        ->capture_default_str()
        ->check(integer_in(0, lim::kMaxModesPerPort));
    app.add_option("--setup", setup, "port set-up revision that supplies the modal samples: 3.0 or 3.1")
        ->capture_default_str()
        ->check(CLI::IsMember({"3.0", "3.1"}));
    app.add_option("--far-test", o.counts.far_test, "RWG-RWG: points on the testing triangle of a far pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--near-test", o.counts.near_test, "RWG-RWG: points on the testing triangle of a near pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--far-source", o.counts.far_source, "RWG-RWG: points on the source triangle of a far pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--near-source", o.counts.near_source, "RWG-RWG: points on the source triangle of a near pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--port-far-test", o.port_counts.far_test, "RWG-port L, K: points on the RWG triangle")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--port-far-source", o.port_counts.far_source, "RWG-port L, K: points on the port triangles")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--port-near-test", o.port_counts.near_test,
                   "RWG-port N, identity term and modal projections: points per triangle")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    auto* near_opt = app.add_option("--near-distance", near, "RWG-RWG near-pair centroid distance in m (default "
                                                             "2 mean edge lengths)")
                         ->check(number_in(-lim::kMaxNearDistance, lim::kMaxNearDistance));
    app.add_option("--threads,-j", o.threads,
                   "threads of the fill and the solve (default: all cores; under mpirun: per process, the node's "
                   "cores over its processes); the solve's BLAS gets the same, up to the cores, "
                   "below 128 unknowns a thread fewer")
        ->check(integer_in(0, lim::kMaxThreads));
    app.add_option("--plot-range", o.plot_range_db, "dynamic range of the |S| plot in dB below its largest value")
        ->capture_default_str()
        ->check(number_in(1.0, 400.0));
    std::string sweep = "adaptive";
    app.add_option("--sweep", sweep,
                   "adaptive: solve a few frequencies and write the band from a rational model of S(f), checked "
                   "against direct solves; direct: solve every frequency")
        ->capture_default_str()
        ->check(CLI::IsMember({"adaptive", "direct"}));
    app.add_option("--sweep-tol", o.sweep_tolerance,
                   "adaptive sweep: largest difference of two successive models of S before it stops")
        ->capture_default_str()
        ->check(number_in(1e-12, 0.1));
    app.add_option("--output,-o", o.output, "output folder")->capture_default_str();
    std::string deembed;
    double reference = 0.0;
    app.add_option("--deembed", deembed,
                   "move reference planes along the guides, e.g. port1=0.02,port2=0.02 (m; + away from the "
                   "device, into the guide; each mode with its own beta, evanescent ones included)");
    auto* renormalize_opt = app.add_option("--renormalize", reference,
                                           "renormalise S to a real reference impedance R (ohm) at every port, "
                                           "from each mode's power-voltage impedance (default: modal power waves)")
                                ->check(number_in(1e-6, 1e9));
    app.add_option("--touchstone", o.touchstone,
                   "Touchstone files: 1.1 (s-parameters.sNp), 2.0 (s-parameters.ts) or both")
        ->capture_default_str()
        ->check(CLI::IsMember({"1.1", "2.0", "both"}));
    app.add_flag("--no-maps", [&o](std::int64_t) { o.maps = false; },
                 "write no currents.vtu, currents.pos and portN-modes.vtu (saves one solve)");
    add_port_check_options(app, o);
    SolverChoice solvers("sie-ports");
#ifdef SIE_DISTRIBUTED
    distributed.add_options(app, solvers);
#endif
    solvers.add_option(app);

    if (const int code = parse_command_line(app, argc, argv); code >= 0) return code;

    if (length_opt->count()) o.length = length;
    if (cell_opt->count()) o.cell = cell;
    if (grading_opt->count()) o.grading = grading;
    if (near_opt->count()) o.near_distance = near;
    if (modes_opt->count()) o.modes = modes;
    if (renormalize_opt->count()) o.renormalize = reference;
    if (!deembed.empty() || app.count("--deembed") > 0) {
        try {
            o.deembed = parse_plane_shifts(deembed);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sie-ports: error: %s\n", e.what());
            return kExitBadInput;
        }
    }
    o.adaptive_sweep = sweep == "adaptive";
    o.setup = setup == "3.1" ? SetupRevision::v3_1 : SetupRevision::v3_0;
    if (band.empty()) {
        if (o.device == "circ-section") band = "8e9:9.5e9:31";
        else if (o.device == "h-step") band = "10e9:12e9:21";
        else band = "8e9:12e9:41";
    }
    if (!parse_band(band, o)) {
        std::fprintf(stderr, "sie-ports: error: --frequency '%s': expected a frequency or START:STOP:COUNT in Hz, "
                     "e.g. 10e9 or 8e9:12e9:41\n", band.c_str());
        return kExitBadInput;
    }
    o.progress = Progress::stderr_is_terminal();
    try {
        SolverSetup solver_setup{o.output, o.mesh_file, o.threads};
        o.solver = &solvers.choose(solver_setup);
        o.threads = solver_setup.threads;
        const PortCaseResult r = run_port_case(o);
        std::cout << port_summary_text(r) << std::flush;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sie-ports: error: %s\n", e.what());
        return exit_code_of(e);
    }
    return kExitSuccess;
}
