// One scattering case from start to end: the sphere (generated or read),
// the host's records, the solve, the RCS against the Mie series, and the
// files written for it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/quadrature.h"
#include "solver/farfield.h"
#include "solver/formulation.h"

namespace sie::solver {

// Fills and solves the system and computes the bistatic RCS of its currents
// elsewhere than on this process alone: the distributed mode
// (solver/distributed.h) spreads them over MPI processes.
class CaseEngine {
  public:
    virtual ~CaseEngine() = default;
    // Refuses a system of `unknowns` that would not fit (std::runtime_error
    // with the numbers), before anything is allocated.
    virtual void check_memory(int unknowns) = 0;
    // The RCS in both planes, theta = 0..180 deg in steps of 1 deg.
    virtual Rcs solve(const host::MeshRecords& records, const QUAD_RULE& rule, Formulation formulation,
                      const Media& media, const PlaneWave& wave, const OperatorSettings& settings,
                      int farfield_points, Progress& progress, SolveReport& report, double& farfield_seconds) = 0;
    // Whether this process writes the output files.
    virtual bool writes_outputs() const = 0;
};

struct CaseOptions {
    std::optional<double> radius;        // m; default 1 (icosphere) or the fitted radius (mesh file)
    double ka = 2.0;                     // k1 a
    std::optional<double> frequency_hz;  // instead of ka
    int level = 3;                       // icosphere subdivision level
    std::string mesh_file;               // Gmsh .msh instead of the icosphere
    bool pec = true;
    double eps_r = 1.0, mu_r = 1.0;      // of the dielectric sphere
    std::optional<Formulation> formulation;  // default: EFIE for PEC, PMCHWT for a dielectric
    host::RuleCounts counts{3, 7, 3, 7, 6}; // far test, near test, far source, near source, segment
    int farfield_points = 13;
    std::optional<double> near_distance; // m; default kNearFactor mean edge lengths
    int threads = 0;                     // 0: all cores
    std::string output = "out";
    bool progress = false;               // draw the fill progress bar
    CaseEngine* engine = nullptr;        // null: fill, solve and far field on this process
};

// Default near distance in mean edge lengths.
inline constexpr double kNearFactor = 2.0;

struct CaseResult {
    std::string title;        // e.g. "PEC sphere, a = 1 m, ka = 2"
    std::string mesh_text;    // e.g. "icosphere level 3: 1280 triangles"
    std::string formulation;  // "EFIE" or "PMCHWT"
    double radius = 0.0, ka = 0.0, k = 0.0, frequency_hz = 0.0, near_distance = 0.0, mean_edge = 0.0;
    double index = 1.0;       // refractive index of the body, sqrt(eps_r mu_r) (1 for PEC)
    int triangles = 0, threads = 0;
    SolveReport solve;
    double farfield_seconds = 0.0;
    Rcs solver;
    bool sphere = true;               // the body is a sphere within kSphereTolerance: compared with Mie
    std::vector<double> mie_e, mie_h; // empty when not a sphere
    double rms_e = 0.0, rms_h = 0.0;
    std::optional<double> target_db;  // accuracy target per plane, where the case has one
    std::string target_case;          // what the target refers to
    std::vector<std::string> files;   // written files
};

// The accuracy target of a case: RMS error per plane for the two reference
// icosphere cases (PEC at ka = 2: 0.1 dB at level 3; eps_r = 4 at ka = 1:
// 0.2 dB at level 3), scaled by 4 per coarser level since the error falls
// as the square of the mesh size. None for other cases.
std::optional<double> accuracy_target(const CaseOptions& o, std::string* description = nullptr);

// Runs the case and writes rcs.csv, summary.json and rcs.svg into
// o.output. Throws MeshError for a faulty mesh file and
// std::invalid_argument / std::runtime_error for other faults.
CaseResult run_case(const CaseOptions& o);

// The summary printed at the end.
std::string summary_text(const CaseResult& r);

}  // namespace sie::solver
