// One scattering run from start to end: the body (the built-in sphere,
// box, cylinder or plate, or a Gmsh mesh of one or several bodies), the
// host's records, the formulation, the plane waves (any incidence, one or
// both polarisations, or a monostatic sweep), the frequencies, the solve
// with one factorisation per frequency, the RCS on cuts, the Mie
// comparison for spheres, the checks (energy balance, reciprocity, CFIE
// against EFIE) and the files written for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/quadrature.h"
#include "solver/linalg/linear_solver.h"
#include "solver/run/summary.h"
#include "solver/scatter/farfield.h"
#include "solver/scatter/formulation.h"
#include "solver/scatter/rcs.h"

namespace sie::solver {

enum class Body { sphere, box, cylinder, plate };

struct CaseOptions {
    Body body = Body::sphere;            // built-in body, unless mesh_file is given
    std::optional<double> radius;        // m; sphere 1, cylinder 0.5; with a mesh: the fitted sphere radius
    std::vector<double> size;            // box LX,LY,LZ (default 1,1,1), plate LX,LY (default 1,1); one value: all
    double height = 1.0;                 // cylinder height (m)
    std::optional<double> mesh_size;     // target edge (m) of box, cylinder and plate; default lambda/10
    double ka = 2.0;                     // k1 a
    std::vector<double> ka_sweep;        // several values of k1 a (instead of ka when not empty)
    std::vector<double> frequency_hz;    // instead of ka
    int level = 3;                       // icosphere subdivision level
    std::string mesh_file;               // Gmsh .msh instead of a built-in body
    bool pec = true;
    double eps_r = 1.0, mu_r = 1.0;      // of a dielectric body
    std::optional<Formulation> formulation;  // default: see default_formulation
    double alpha = kDefaultCfieAlpha;    // CFIE weight of the EFIE
    double incidence_theta = 180.0, incidence_phi = 0.0;  // where the wave comes from (deg)
    std::vector<Polarization> polarizations{Polarization::theta};
    std::vector<Cut> cuts;               // default phi=0 and phi=90
    double step_deg = 1.0;               // angle step of the cuts
    std::optional<Monostatic> monostatic;
    bool polar = false;                  // polar plots of the cuts besides the Cartesian ones
    double plot_range_db = 60.0;         // dynamic range of the dB plots below their maximum
    bool cross_check = true;             // solve closed PEC bodies with the second formulation too
    host::RuleCounts counts{3, 7, 3, 7, 6}; // far test, near test, far source, near source, segment
    int farfield_points = 13;
    std::optional<double> near_distance; // m; default kNearFactor mean edge lengths
    int threads = 0;                     // 0: all cores
    Assembly assembly = Assembly::block; // matrix fill by library blocks or entry by entry
    std::string output = "out";
    bool progress = false;               // draw progress bars
    LinearSolver* solver = nullptr;      // the linear algebra; null: the dense LU on this process
    bool checks = true;                  // a check beyond its limit fails the run (--no-checks: off)
};

// Default near distance in mean edge lengths.
inline constexpr double kNearFactor = 2.0;
// Default edge of the generated box, cylinder and plate in wavelengths.
inline constexpr double kEdgesPerWavelength = 10.0;
// Limits of the checks.
inline constexpr double kEnergyBalanceLimit = 0.01;   // relative
inline constexpr double kReciprocityLimitDb = 0.05;
inline constexpr double kCfieEfieLimitDb = 0.1;       // RMS

// The formulation of a run without --formulation: PMCHWT for a dielectric,
// the CFIE for a closed conductor, the EFIE for an open one.
Formulation default_formulation(const CaseOptions& o, bool closed);

// The values of k1 a of a run: ka_sweep, or ka alone.
std::vector<double> ka_values(const CaseOptions& o);

struct EnergyCheck {
    double scattering = 0.0, extinction = 0.0, relative = 0.0;  // m^2, m^2, |sca - ext| / ext
    int theta_points = 0;
    bool passed = false;
};

// Results of one frequency.
struct FrequencyResult {
    double frequency_hz = 0.0, k = 0.0, ka = 0.0;
    double fill_seconds = 0.0, factor_seconds = 0.0, back_seconds = 0.0, farfield_seconds = 0.0;
    double norm_seconds = 0.0, condition_seconds = 0.0;  // apart from factor_seconds (FactorTimes)
    int right_hand_sides = 0;
    std::vector<double> rms_db;          // per cut, total RCS against Mie (first incidence)
    EnergyCheck energy;                  // of the first wave
};

struct ReciprocityCheck {
    double from_theta = 0.0, from_phi = 0.0, to_theta = 0.0, to_phi = 0.0;
    double max_db = 0.0;                 // largest |sigma_pq(i->s) - sigma_qp(s->i)| in dB
    int pairs = 0;
    bool passed = false;
};
struct CrossCheck {
    std::string against;                 // the second formulation
    double rms_db = 0.0;
    bool passed = false;
};

struct CaseResult {
    std::string title;        // e.g. "PEC sphere, a = 1 m, ka = 2"
    std::string body;         // "sphere", "box", "cylinder", "plate" or "mesh"
    std::string mesh_text;    // e.g. "icosphere level 3, 1280 triangles"
    std::string formulation;  // "EFIE", "MFIE", "CFIE" or "PMCHWT"
    double alpha = kDefaultCfieAlpha;
    bool closed = true, mie = false, default_view = false;
    double radius = 0.0, near_distance = 0.0, mean_edge = 0.0;
    double index = 1.0;       // refractive index of the body (1 for PEC)
    int triangles = 0, threads = 0, bodies = 1;
    SolveReport solve;        // first frequency: unknowns, fill, factorisation + solves
    double farfield_seconds = 0.0;
    std::vector<Cut> cuts;
    std::vector<Incidence> incidences;
    std::vector<FrequencyResult> frequencies;
    Rcs solver;               // total RCS of the first wave on the default cuts (E- and H-plane), when those are the cuts
    std::vector<RcsRow> rows;
    double rms_e = 0.0, rms_h = 0.0;  // default view: the E- and H-plane
    std::optional<EnergyCheck> energy;   // the worst frequency's
    std::optional<ReciprocityCheck> reciprocity;
    std::optional<CrossCheck> cross;
    std::optional<double> target_db;  // accuracy target per plane, where the case has one
    std::string target_case;          // what the target refers to
    std::vector<std::string> files;   // written files
    bool checks_enforced = true;      // the checks failed the run beyond their limits
    // Kept for the files of the first solve.
    double k = 0.0, ka = 0.0, frequency_hz = 0.0;
};

// The accuracy target of a case: RMS error per plane for the two reference
// icosphere cases (PEC at ka = 2: 0.1 dB at level 3; eps_r = 4 at ka = 1:
// 0.2 dB at level 3), scaled by 4 per coarser level since the error falls
// as the square of the mesh size. None for other cases.
std::optional<double> accuracy_target(const CaseOptions& o, std::string* description = nullptr);

// Runs the case, stage by stage (solver/scatter/scatter_stages.h), and
// writes rcs.csv, summary.json, the plots and the current maps into
// o.output. Throws MeshError for a faulty mesh file and
// std::invalid_argument / std::runtime_error for other faults.
CaseResult run_case(const CaseOptions& o);

// The summary printed at the end (solver/run/summary.h), without the
// run's total time, which the tool adds.
RunSummary scatter_summary(const CaseResult& r);
std::string summary_text(const CaseResult& r);

}  // namespace sie::solver
