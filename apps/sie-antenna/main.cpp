// sie-antenna: antennas fed through wave ports (PEC walls as thin sheets,
// the feeding guides closed by their modal apertures) radiating into free
// space, solved with the method of moments on the library's RWG and port
// entries.
//
//   sie-antenna                                  default horn at 10 GHz: S11, gain, pattern cuts, checks
//   sie-antenna open-guide --flange 0.1,0.1
//   sie-antenna --case horn --aperture 0.1,0.08 --freq 8e9:12e9:5
//   sie-antenna monopole --ground 0.12
//   sie-antenna --mesh device.msh -f 10e9   (groups walls, port1, ...)
//   sie-antenna --freq 8e9:12e9:41            adaptive sweep of S; patterns at 10 GHz
//   sie-antenna --phase-centre                the E- and H-plane phase centres
//   sie-antenna --solver hmatrix              the compressed backend
//   mpirun -np 4 sie-antenna --grid 2x2       filled and solved over four processes
//
// Exit codes (solver/run/tool_main.h): 0 success, 1 the run failed (a
// physics check beyond its tolerance, nothing written, unless --no-checks),
// 2 bad command line or input (nothing written).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <iostream>
#include <sstream>

#include "solver/antenna/antenna_case.h"
#include "solver/linalg/solver_choice.h"
#include "solver/linalg/thread_policy.h"
#ifdef SIE_DISTRIBUTED
#include "solver/linalg/distributed_tool.h"
#endif
#include "solver/run/cli_checks.h"
#include "solver/run/output_folder.h"
#include "solver/run/progress.h"
#include "solver/run/tool_main.h"
#include "summary.h"

namespace {

// A frequency or START:STOP:COUNT in Hz, into the options.
bool parse_band(const std::string& text, sie::solver::AntennaCaseOptions& o) {
    const auto band = sie::solver::parse_frequency_band(text);
    if (band) o.f_start = band->start, o.f_stop = band->stop, o.f_count = band->count;
    return band.has_value();
}

// W,H in m.
bool parse_pair(const std::string& text, double& a, double& b) {
    std::istringstream in(text);
    char c = 0;
    return static_cast<bool>(in >> a >> c >> b) && c == ',' && in.eof();
}

}  // namespace

int main(int argc, char** argv) {
    sie::solver::apply_thread_policy();  // the fill's threads and the BLAS's take turns
#ifdef SIE_DISTRIBUTED
    sie::solver::DistributedTool distributed(argc, argv, "sie-antenna");  // MPI under mpirun; only rank 0 prints
#endif
    using namespace sie::solver;
    AntennaCaseOptions o;
    CLI::App app{"sie-antenna: antennas fed through wave ports radiating into free space (PEC walls as thin "
                 "sheets), built on siekernels.\nWrites s-parameters.sNp (Touchstone 1.1), sweep.csv, "
                 "pattern-cuts.csv, pattern-grid.csv, summary.json, pattern-cuts.svg, pattern-polar.svg and the "
                 "current maps currents.pos / currents.vtu into the output folder.",
                 "sie-antenna"};
    setup_command_line(app, "sie-antenna", 30);
    std::string band, flange, aperture;
    double length = 0.0, feed = 0.0, ground = 0.0, height = 0.0;
    auto* case_option = app.add_option("--case", o.device,
                                       "built-in antenna: horn (default), open-guide or monopole; also taken as "
                                       "the first word")
                            ->capture_default_str();
    app.add_option("case", o.device, "the same as --case NAME")->excludes(case_option);
    app.add_option("--frequency,--freq,-f", band,
                   "frequency in Hz, or a band START:STOP:COUNT (default 10e9; monopole 2.2e9:2.8e9:7)");
    auto* length_opt = app.add_option("--length", length,
                                      "horn: axial flare length (default 90 mm); open-guide: guide length (default 30 mm)")
                           ->check(number_in(1e-3, 10.0));
    app.add_option("--flange", flange, "open-guide: flange W,H in m at the open end (default none)");
    app.add_option("--aperture", aperture, "horn: mouth A,B in m (default 0.085,0.065)");
    auto* feed_opt = app.add_option("--feed-length", feed, "horn: WR-90 feed from the port to the throat in m (default 20 mm)")
                         ->check(number_in(1e-3, 10.0));
    auto* ground_opt = app.add_option("--ground", ground, "monopole: ground disc radius in m (default 60 mm)")
                           ->check(number_in(1e-3, 10.0));
    auto* height_opt = app.add_option("--height", height, "monopole: height above the ground in m (default 28 mm)")
                           ->check(number_in(1e-3, 10.0));
    app.add_option("--cell", o.cell, "mesh cell in m (default lambda / 6 at the top of the band)")
        ->check(number_in(1e-4, 1.0));
    app.add_option("--port-cells", o.port_cells, "cells across the port's a (half as many across b)")
        ->capture_default_str()
        ->check(integer_in(4, 64));
    app.add_option("--mesh,-m", o.mesh_file, "Gmsh .msh input (physical groups: walls, port1, port2, ...)");
    app.add_option("--cut-step", o.cut_step, "angle step of the E- and H-plane cuts in deg")->capture_default_str();
    app.add_option("--pattern-grid", o.grid_step, "step of the theta/phi pattern grid in deg")->capture_default_str();
    app.add_option("--balance-tol", o.balance_tolerance, "power-balance tolerance (fraction of the incident power)")
        ->capture_default_str()
        ->check(number_in(1e-12, 1.0));
    app.add_option("--threads,-j", o.threads, "threads of the fill and the solve (default: all cores); the solve's BLAS gets the same, up to the "
                   "cores, below 128 unknowns a thread fewer")
        ->check(integer_in(0, 4096));
    app.add_option("--plot-range", o.plot_range_db, "dynamic range of the pattern plots in dB below their largest "
                                                     "value")
        ->capture_default_str()
        ->check(number_in(1.0, 400.0));
    app.add_flag("--no-checks", [&o](std::int64_t) { o.checks = false; },
                 "write the result even when a check fails (research use; the summary and summary.json say so)");
    app.add_option("--output,-o", o.output, "output folder")->capture_default_str();
    std::string sweep = "adaptive";
    app.add_option("--sweep", sweep,
                   "adaptive: solve a few frequencies and write S over the band from a rational model of S(f), "
                   "checked against direct solves (from 12 points); direct: solve every frequency. The far-field "
                   "figures are those of the solved frequencies")
        ->capture_default_str()
        ->check(CLI::IsMember({"adaptive", "direct"}));
    app.add_option("--sweep-tol", o.sweep_tolerance,
                   "adaptive sweep: largest difference of two successive models of S before it stops")
        ->capture_default_str()
        ->check(number_in(1e-12, 0.1));
    app.add_option("--pattern-freq", o.pattern_frequencies,
                   "F[,F...]: frequencies in Hz of the patterns and their checks, in the band, each solved directly "
                   "(default: the middle of the band; the option may be repeated)")
        ->delimiter(',')
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--phase-centre", o.phase_centre,
                 "fit the phase centre on the axis in the E- and H-plane (least squares over the main beam)");
    app.add_option("--phase-centre-angle", o.phase_centre_angle,
                   "half-angle in deg of the phase-centre fit (default: half the -10 dB beamwidth, at most 90)")
        ->check(number_in(1.0, 90.0));
    SolverChoice solvers("sie-antenna");
#ifdef SIE_DISTRIBUTED
    distributed.add_options(app, solvers);
#endif
    solvers.add_option(app);
    auto bad = [](const std::string& what) {
        std::fprintf(stderr, "sie-antenna: error: %s\n", what.c_str());
        return kExitBadInput;
    };
    if (const int code = parse_command_line(app, argc, argv); code >= 0) return code;
    if (band.empty()) band = o.device == "monopole" ? "2.2e9:2.8e9:7" : "10e9";
    if (ground_opt->count()) o.monopole.ground = ground;
    if (height_opt->count()) o.monopole.height = height;
    if ((ground_opt->count() || height_opt->count()) && o.device != "monopole")
        return bad("--ground, --height: only for monopole");
    if (!parse_band(band, o))
        return bad("--frequency '" + band + "': expected a frequency or START:STOP:COUNT in Hz, e.g. 10e9 or 8e9:12e9:5");
    if (length_opt->count()) o.horn.length = o.guide.length = length;
    if (feed_opt->count()) o.horn.feed_length = feed;
    if (!flange.empty() && !parse_pair(flange, o.guide.flange_w, o.guide.flange_h))
        return bad("--flange '" + flange + "': expected W,H in m, e.g. 0.1,0.1");
    if (!aperture.empty() && !parse_pair(aperture, o.horn.aperture_a, o.horn.aperture_b))
        return bad("--aperture '" + aperture + "': expected A,B in m, e.g. 0.085,0.065");
    if (!flange.empty() && o.device != "open-guide") return bad("--flange: only for open-guide");
    if (!aperture.empty() && o.device != "horn") return bad("--aperture: only for horn");
    if (app.count("--phase-centre-angle") && !o.phase_centre)
        return bad("--phase-centre-angle: applies with --phase-centre");
    o.adaptive_sweep = sweep == "adaptive";
    o.progress = Progress::stderr_is_terminal();
    try {
        SolverSetup solver_setup{o.output, o.mesh_file, o.threads};
        o.solver = &solvers.choose(solver_setup);
        o.threads = solver_setup.threads;
        const AntennaCaseResult r = run_antenna_case(o);
        std::cout << antenna_summary(o, r).text() << std::flush;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sie-antenna: error: %s\n", e.what());
        return exit_code_of(e);
    }
    return kExitSuccess;
}
