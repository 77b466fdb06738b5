// sie-scatter: plane-wave scattering by any body, solved with the method of
// moments on the library's entries; spheres are compared with the Mie
// series, every body is checked by its energy balance, reciprocity and a
// second formulation.
//
//   sie-scatter                      PEC sphere, a = 1 m, ka = 2, level 3, EFIE
//   sie-scatter --material dielectric --eps-r 4 --ka 1
//   sie-scatter --mesh body.msh --frequency 300e6 --incidence 90,0 --cut phi=0 --cut theta=90
//   sie-scatter --body box --size 1 --ka 2 --monostatic theta=0:180:1,phi=0
//   mpirun -np 4 sie-scatter --level 4  filled and solved over 4 processes (ScaLAPACK)
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <sstream>

#include "solver/linalg/thread_policy.h"
#include "solver/run/case_limits.h"
#include "solver/run/cli_checks.h"
#include "solver/run/memory_check.h"
#include "solver/run/tool_main.h"
#include "solver/scatter/scatter_case.h"
#include "solver/mesh/surface.h"
#include "solver/linalg/solver_choice.h"
#ifdef SIE_DISTRIBUTED
#include "solver/linalg/distributed_tool.h"
#endif

namespace {

// "box cylinder plate" as "--body box, cylinder or plate"; "mesh" as
// "--mesh".
std::string either(std::string words) {
    const bool mesh = words.ends_with(" mesh");
    if (mesh) words.resize(words.size() - 5);
    std::string out = words;
    const auto last = out.rfind(' ');
    if (last != std::string::npos) out.replace(last, 1, " or ");
    for (std::size_t at = out.find(' '); at < last; at = out.find(' ', at + 2)) out.replace(at, 1, ", ");
    return "--body " + out + (mesh ? " (or --mesh)" : "");
}

std::vector<double> parse_list(const std::string& text, const std::string& option) {
    std::vector<double> v;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ',')) v.push_back(sie::solver::parse_sweep(part, option).front());
    return v;
}

// A value or START:STOP:COUNT whose values lie in [low, high] and whose
// COUNT is a whole number from 1 to 100000.
CLI::Validator sweep_in(double low, double high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            std::vector<std::string> parts;
            std::string part;
            std::istringstream in(text);
            while (std::getline(in, part, ':')) parts.push_back(part);
            if (parts.size() == 1) return sie::solver::number_problem(parts[0], low, high);
            if (parts.size() != 3) return "expected a value or START:STOP:COUNT";
            for (int i = 0; i < 2; ++i) {
                const std::string problem = sie::solver::number_problem(parts[i], low, high);
                if (!problem.empty()) return problem;
            }
            const std::string problem = sie::solver::integer_problem(parts[2], 1, 100000);
            return problem.empty() ? problem : "COUNT: " + problem;
        },
        "VALUE or START:STOP:COUNT");
}

}  // namespace

int main(int argc, char** argv) {
    sie::solver::apply_thread_policy();  // the fill's threads and the BLAS's take turns
#ifdef SIE_DISTRIBUTED
    sie::solver::DistributedTool distributed(argc, argv, "sie-scatter");  // MPI under mpirun; only rank 0 prints
#endif
    using namespace sie::solver;
    namespace lim = sie::solver::limits;
    CaseOptions o;
    CLI::App app{"sie-scatter: method-of-moments scattering by any body, built on siekernels: the built-in sphere "
                 "(checked against the Mie series), box, cylinder or plate, or a Gmsh mesh.\nWrites rcs.csv (long "
                 "form), summary.json (with the checks), SVG plots of every cut and sweep, and the current maps "
                 "currents.vtu and currents.pos into the output folder.",
                 "sie-scatter"};
    setup_command_line(app, "sie-scatter", 30);

    double radius = 1.0, near = 0.0, mesh_size = 0.0;
    std::string material = "pec", formulation, body = "sphere", ka = "2", frequency, incidence = "180,0",
                polarization = "theta", size, monostatic;
    std::vector<std::string> cuts;
    auto* body_opt = app.add_option("--body", body, "built-in body: sphere, box, cylinder or plate")
                         ->capture_default_str()
                         ->check(CLI::IsMember({"sphere", "box", "cylinder", "plate"}));
    auto* radius_opt = app.add_option("--radius,-a", radius,
                                      "sphere radius in m (default 1; with --mesh: fitted to the nodes), cylinder "
                                      "radius (default 0.5)")
                           ->check(number_in(lim::kMinRadius, lim::kMaxRadius));
    auto* size_opt = app.add_option("--size", size, "box LX,LY,LZ or plate LX,LY in m (one value: all sides; default 1)");
    auto* height_opt = app.add_option("--height", o.height, "cylinder height in m")
        ->capture_default_str()
        ->check(number_in(lim::kMinRadius, lim::kMaxRadius));
    auto* mesh_size_opt =
        app.add_option("--mesh-size", mesh_size, "edge length (m) of the generated box, cylinder and plate (default "
                                                 "a tenth of the shortest wavelength)")
                             ->check(number_in(lim::kMinRadius, lim::kMaxRadius));
    auto* ka_opt = app.add_option("--ka", ka, "k a, wavenumber times the body's radius: a value or START:STOP:COUNT")
                       ->capture_default_str()
                       ->check(sweep_in(lim::kMinKa, lim::kMaxKa));
    auto* frequency_opt = app.add_option("--frequency,--freq,-f", frequency,
                                         "frequency in Hz (instead of --ka): a value or START:STOP:COUNT")
                              ->check(sweep_in(lim::kMinFrequency, lim::kMaxFrequency));
    ka_opt->excludes(frequency_opt);
    auto* level_opt =
        app.add_option("--level,-l", o.level, "icosphere subdivision level: 20*4^L triangles, 30*4^L unknowns "
                                              "for PEC")
            ->capture_default_str()
            ->check(integer_in(lim::kMinLevel, lim::kMaxLevel));
    auto* mesh_opt = app.add_option("--mesh,-m", o.mesh_file,
                                    "Gmsh .msh surface (ASCII 2.2 or 4.1, triangles, open or closed, one or several "
                                    "bodies; physical group = region tag: 1 normal faces outside, 2 inside)")
                         ->check(CLI::ExistingFile);
    level_opt->excludes(mesh_opt);
    mesh_opt->excludes(body_opt);
    auto* material_opt = app.add_option("--material", material, "pec or dielectric")
                             ->capture_default_str()
                             ->check(CLI::IsMember({"pec", "dielectric"}));
    auto* eps_opt = app.add_option("--eps-r", o.eps_r, "relative permittivity of a dielectric body (default 4)")
                        ->check(number_in(lim::kMinRelative, lim::kMaxRelative));
    auto* mu_opt = app.add_option("--mu-r", o.mu_r, "relative permeability of a dielectric body (default 1)")
                       ->check(number_in(lim::kMinRelative, lim::kMaxRelative));
    app.add_option("--formulation", formulation,
                   "efie (PEC, open or closed), mfie or cfie (closed PEC), pmchwt (dielectric); default: cfie for a "
                   "closed conductor, efie for an open one, pmchwt for a dielectric")
        ->check(CLI::IsMember({"efie", "mfie", "cfie", "pmchwt"}));
    app.add_option("--alpha", o.alpha, "CFIE weight: alpha EFIE + (1 - alpha) eta MFIE")
        ->capture_default_str()
        ->check(number_in(0.0, 1.0));
    app.add_option("--incidence", incidence,
                   "THETA,PHI in deg: the direction the wave comes from (physics convention; 180,0: travelling "
                   "along +z)")
        ->capture_default_str();
    app.add_option("--polarization,--polarisation", polarization,
                   "theta, phi or both: the incident E along theta^ or phi^ at the incidence direction")
        ->capture_default_str()
        ->check(CLI::IsMember({"theta", "phi", "both"}));
    app.add_option("--cut", cuts, "phi=ANGLE (theta 0..180) or theta=ANGLE (phi 0..360); several allowed "
                                  "(default phi=0 and phi=90)");
    app.add_option("--step", o.step_deg, "angle step of the cuts in deg")
        ->capture_default_str()
        ->check(number_in(0.001, 90.0));
    app.add_option("--monostatic", monostatic,
                   "monostatic sweep of the incidence, e.g. theta=0:180:1,phi=0: one fill and factorisation, one "
                   "back-substitution per angle");
    app.add_flag("--polar", o.polar, "polar plots of the cuts besides the Cartesian ones");
    app.add_option("--plot-range", o.plot_range_db, "dynamic range of the RCS plots in dB below their largest value")
        ->capture_default_str()
        ->check(number_in(1.0, 400.0));
    bool no_cross_check = false;
    app.add_flag("--no-cross-check", no_cross_check,
                 "skip the second solve of a closed conductor with the other formulation (CFIE against EFIE)");
    app.add_option("--far-test", o.counts.far_test, "points on the testing triangle of a far pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--near-test", o.counts.near_test,
                   "points on the testing triangle of a near pair and of single-surface integrals")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--far-source", o.counts.far_source, "points on the source triangle of a far pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--near-source", o.counts.near_source, "points on the source triangle of a near pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--segment", o.counts.segment, "points on each edge (K operator)")
        ->capture_default_str()
        ->check(integer_in(lim::kMinSegmentPoints, lim::kMaxSegmentPoints));
    app.add_option("--farfield-points", o.farfield_points, "points per triangle of the far-field integration")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    auto* near_opt = app.add_option("--near-distance", near,
                                    "centroid distance (m) below which a triangle pair is near (default 2 mean "
                                    "edge lengths; negative: no near pairs but coincident ones)")
                         ->check(number_in(-lim::kMaxNearDistance, lim::kMaxNearDistance));
    app.add_option("--threads,-j", o.threads, "threads of the fill and the solve (default: all cores); the solve's BLAS gets the same, up "
                   "to the cores, below 128 unknowns a thread fewer")
        ->check(integer_in(0, lim::kMaxThreads));
    std::string assembly = "block";
    app.add_option("--assembly", assembly,
                   "matrix fill: block (the library's SIE_BLOCK_ routines, threaded inside the library) or entry "
                   "(one call per entry, rows over OpenMP threads)")
        ->capture_default_str()
        ->check(CLI::IsMember({"block", "entry"}));
    app.add_option("--output,-o", o.output, "output folder")->capture_default_str();
    app.add_flag("--no-checks", [&o](std::int64_t) { o.checks = false; },
                 "write the result even when a check (energy, reciprocity, second formulation) fails its limit");
    SolverChoice solvers("sie-scatter");
#ifdef SIE_DISTRIBUTED
    distributed.add_options(app, solvers);
#endif
    solvers.add_option(app);

    if (const int code = parse_command_line(app, argc, argv); code >= 0) return code;

    try {
        if (radius_opt->count()) o.radius = radius;
        if (near_opt->count()) o.near_distance = near;
        if (mesh_size_opt->count()) o.mesh_size = mesh_size;
        if (frequency_opt->count())
            o.frequency_hz = parse_sweep(frequency, "--frequency");
        else
            o.ka_sweep = parse_sweep(ka, "--ka");
        for (double f : o.frequency_hz) check_derived_range(f, lim::kMinFrequency, lim::kMaxFrequency, "--frequency");
        for (double v : o.ka_sweep) check_derived_range(v, lim::kMinKa, lim::kMaxKa, "--ka");
        static const std::map<std::string, Body> bodies{
            {"sphere", Body::sphere}, {"box", Body::box}, {"cylinder", Body::cylinder}, {"plate", Body::plate}};
        o.body = bodies.at(body);
        if (size_opt->count()) o.size = parse_list(size, "--size");
        // Options that describe another body than the chosen one.
        const std::string chosen = mesh_opt->count() ? "mesh" : body;
        for (const auto& [option, bodies] : std::initializer_list<std::pair<const CLI::Option*, std::string>>{
                 {size_opt, "box plate"}, {height_opt, "cylinder"}, {mesh_size_opt, "box cylinder plate"},
                 {level_opt, "sphere"}, {radius_opt, "sphere cylinder mesh"}})
            if (option->count() && (" " + bodies + " ").find(" " + chosen + " ") == std::string::npos)
                throw std::invalid_argument(option->get_name() + ": applies only to " + either(bodies) +
                                            "; expected no " + option->get_name() + " with " +
                                            (chosen == "mesh" ? "--mesh" : "the " + chosen));
        const std::vector<double> angles = parse_list(incidence, "--incidence");
        if (angles.size() != 2 || angles[0] < 0.0 || angles[0] > 180.0)
            throw std::invalid_argument("--incidence: expected THETA,PHI in deg with THETA from 0 to 180");
        o.incidence_theta = angles[0];
        o.incidence_phi = angles[1];
        o.polarizations = polarization == "theta" ? std::vector<Polarization>{Polarization::theta}
                          : polarization == "phi" ? std::vector<Polarization>{Polarization::phi}
                                                  : std::vector<Polarization>{Polarization::theta, Polarization::phi};
        for (const std::string& c : cuts) o.cuts.push_back(parse_cut(c));
        if (!monostatic.empty()) o.monostatic = parse_monostatic(monostatic);
        o.cross_check = !no_cross_check;
        o.assembly = assembly == "entry" ? Assembly::entry : Assembly::block;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sie-scatter: error: %s\n", e.what());
        return kExitBadInput;
    }
    const bool material_given = material_opt->count() > 0;
    o.pec = material_given ? material == "pec" : !(eps_opt->count() || mu_opt->count());
    if (o.pec && (eps_opt->count() || mu_opt->count())) {
        std::fprintf(stderr, "sie-scatter: error: --eps-r and --mu-r describe a dielectric; expected --material "
                             "dielectric\n");
        return kExitBadInput;
    }
    if (!o.pec && !eps_opt->count()) o.eps_r = 4.0;
    static const std::map<std::string, Formulation> formulations{{"efie", Formulation::efie},
                                                                 {"mfie", Formulation::mfie},
                                                                 {"cfie", Formulation::cfie},
                                                                 {"pmchwt", Formulation::pmchwt}};
    if (!formulation.empty()) o.formulation = formulations.at(formulation);
    o.progress = Progress::stderr_is_terminal();

    try {
        SolverSetup solver_setup{o.output, o.mesh_file, o.threads};
        o.solver = &solvers.choose(solver_setup);
        o.threads = solver_setup.threads;
        const CaseResult r = run_case(o);
        std::cout << summary_text(r) << std::flush;
    } catch (const std::bad_alloc&) {
        const MachineMemory m = machine_memory();
        std::fprintf(stderr, "sie-scatter: error: out of memory (%s available of %s)\n",
                     gib_text(m.available_bytes).c_str(), gib_text(m.total_bytes).c_str());
        return kExitRunFailed;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sie-scatter: error: %s\n", e.what());
        return exit_code_of(e);
    }
    return kExitSuccess;
}
