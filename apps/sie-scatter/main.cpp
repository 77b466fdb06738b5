// sie-scatter: plane-wave scattering by a sphere, solved with the method of
// moments on the library's entries and compared with the Mie series.
//
//   sie-scatter                      PEC sphere, a = 1 m, ka = 2, level 3
//   sie-scatter --material dielectric --eps-r 4 --ka 1
//   sie-scatter --mesh sphere.msh --ka 1
//   mpirun -np 4 sie-scatter --level 4  the same, filled and solved over 4 processes
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>

#include "solver/case_limits.h"
#include "solver/cli_checks.h"
#include "solver/memory_check.h"
#include "solver/scatter_case.h"
#include "solver/surface.h"
#ifdef SIE_DISTRIBUTED
#include "solver/distributed_tool.h"
#endif

int main(int argc, char** argv) {
    using namespace sie::solver;
#ifdef SIE_DISTRIBUTED
    DistributedTool distributed(argc, argv);  // MPI under mpirun; only rank 0 prints
#endif
    namespace lim = sie::solver::limits;
    CaseOptions o;
    CLI::App app{"sie-scatter: method-of-moments scattering by a sphere, built on siekernels and checked against "
                 "the Mie series.\nWrites rcs.csv, summary.json and rcs.svg (bistatic RCS in the E- and H-plane, "
                 "theta = 0..180 deg) into the output folder.",
                 "sie-scatter"};
    app.get_formatter()->column_width(34);
    use_one_line_errors(app, "sie-scatter");

    double radius = 1.0, frequency = 0.0, near = 0.0;
    std::string material = "pec", formulation;
    auto* radius_opt = app.add_option("--radius,-a", radius, "sphere radius in m (default 1; with --mesh: fitted "
                                                             "to the nodes)")
                           ->check(number_in(lim::kMinRadius, lim::kMaxRadius));
    auto* ka_opt = app.add_option("--ka", o.ka, "k a, wavenumber times radius in free space")
                       ->capture_default_str()
                       ->check(number_in(lim::kMinKa, lim::kMaxKa));
    auto* frequency_opt = app.add_option("--frequency,-f", frequency, "frequency in Hz (instead of --ka)")
                              ->check(number_in(lim::kMinFrequency, lim::kMaxFrequency));
    ka_opt->excludes(frequency_opt);
    auto* level_opt =
        app.add_option("--level,-l", o.level, "icosphere subdivision level: 20*4^L triangles, 30*4^L unknowns "
                                              "for PEC")
            ->capture_default_str()
            ->check(integer_in(lim::kMinLevel, lim::kMaxLevel));
    auto* mesh_opt = app.add_option("--mesh,-m", o.mesh_file,
                                    "Gmsh .msh surface (ASCII 2.2 or 4.1, triangles; physical group = region tag: "
                                    "1 normal faces outside, 2 inside)")
                         ->check(CLI::ExistingFile);
    level_opt->excludes(mesh_opt);
    auto* material_opt = app.add_option("--material", material, "pec or dielectric")
                             ->capture_default_str()
                             ->check(CLI::IsMember({"pec", "dielectric"}));
    auto* eps_opt = app.add_option("--eps-r", o.eps_r, "relative permittivity of a dielectric sphere (default 4)")
                        ->check(number_in(lim::kMinRelative, lim::kMaxRelative));
    auto* mu_opt = app.add_option("--mu-r", o.mu_r, "relative permeability of a dielectric sphere (default 1)")
                       ->check(number_in(lim::kMinRelative, lim::kMaxRelative));
    app.add_option("--formulation", formulation, "efie (PEC) or pmchwt (dielectric); default from --material")
        ->check(CLI::IsMember({"efie", "pmchwt"}));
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
    app.add_option("--segment", o.counts.segment, "points on each edge (K operator)")->capture_default_str()
        ->check(integer_in(lim::kMinSegmentPoints, lim::kMaxSegmentPoints));
    app.add_option("--farfield-points", o.farfield_points, "points per triangle of the far-field integration")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    auto* near_opt = app.add_option("--near-distance", near,
                                    "centroid distance (m) below which a triangle pair is near (default 2 mean "
                                    "edge lengths; negative: no near pairs but coincident ones)")
                         ->check(number_in(-lim::kMaxNearDistance, lim::kMaxNearDistance));
    app.add_option("--threads,-j", o.threads, "threads of the fill and the solve (default: all cores)")
        ->check(integer_in(0, lim::kMaxThreads));
    app.add_option("--output,-o", o.output, "output folder")->capture_default_str();
#ifdef SIE_DISTRIBUTED
    distributed.add_options(app);
#endif

    CLI11_PARSE(app, argc, argv);

    if (radius_opt->count()) o.radius = radius;
    if (frequency_opt->count()) o.frequency_hz = frequency;
    if (near_opt->count()) o.near_distance = near;
    const bool material_given = material_opt->count() > 0;
    o.pec = material_given ? material == "pec" : !(eps_opt->count() || mu_opt->count());
    if (o.pec && (eps_opt->count() || mu_opt->count())) {
        std::fprintf(stderr, "sie-scatter: error: --eps-r and --mu-r describe a dielectric; expected --material "
                             "dielectric\n");
        return 1;
    }
    if (!o.pec && !eps_opt->count()) o.eps_r = 4.0;
    if (!formulation.empty()) o.formulation = formulation == "efie" ? Formulation::efie : Formulation::pmchwt;
    o.progress = Progress::stderr_is_terminal();

    try {
#ifdef SIE_DISTRIBUTED
        distributed.configure(o);
#endif
        const CaseResult r = run_case(o);
        std::cout << summary_text(r) << std::flush;
    } catch (const MeshError& e) {
        std::fprintf(stderr, "sie-scatter: error: %s\n", e.what());
        return 2;
    } catch (const std::bad_alloc&) {
        const MachineMemory m = machine_memory();
        std::fprintf(stderr, "sie-scatter: error: out of memory (%s available of %s)\n",
                     gib_text(m.available_bytes).c_str(), gib_text(m.total_bytes).c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sie-scatter: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
