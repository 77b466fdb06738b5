// One waveguide-device case of sie-ports from start to end: the device
// (built in or read), its modes, the frequency sweep, the checks of the
// scattering matrix, and the files written for it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/quadrature.h"
#include "solver/linalg/linear_solver.h"
#include "solver/ports/frequency_sweep.h"
#include "solver/ports/port_checks.h"
#include "solver/ports/port_formulation.h"
#include "solver/ports/port_limits.h"

namespace sie::solver {

struct PortCaseOptions {
    std::string device = "rect-iris";  // rect-section, rect-short, rect-iris, h-step, circ-section, coax-section
    std::string mesh_file;             // Gmsh .msh instead of a built-in device
    double width = 22.86e-3, height = 10.16e-3;  // rectangular a, b (m)
    std::optional<double> length;       // section length; iris and step: distance of the ports (m)
    double window = 12e-3, thickness = 2e-3;     // iris (m)
    double narrow_width = 22.86e-3 / 1.4142135623730951;  // H-plane step (m)
    double radius = 12e-3;                         // circular guide (m)
    double inner = 1.5e-3, outer = 3.5e-3;         // coaxial line (m)
    std::optional<double> cell;                     // mesh cell size (m); default per device
    std::optional<double> grading;  // rect-iris, h-step: edge grading G (1 uniform); default kDefaultEdgeGrading
    double f_start = 8e9, f_stop = 12e9;            // Hz
    int f_count = 41;
    std::optional<int> modes;  // modes per port; default: those propagating at f_stop
    int evanescent = 0;        // further modes per port
    SetupRevision setup = SetupRevision::v3_0;
    host::RuleCounts counts{3, 7, 3, 7, 6};
    PortRuleCounts port_counts{};
    std::optional<double> near_distance;  // m; default kPortNearFactor mean edge lengths
    int threads = 0;                      // 0: OMP_NUM_THREADS where set, else all cores
    std::string output = "out-ports";
    bool progress = false;                // progress bar over the frequencies
    LinearSolver* solver = nullptr;       // the linear algebra; null: the dense LU on this process
    double plot_range_db = 60.0;          // dynamic range of |S| (dB) in the plot
    bool checks = true;                   // a result beyond a tolerance fails the run (--no-checks: off)
    double tolerance = kDefaultPortTolerance;  // of reciprocity, losslessness and passivity
    double cells_per_wavelength = kDefaultCellsPerWavelength;  // longest edge <= lambda_min / this
    std::map<int, double> deembed;        // reference-plane shift per port (0-based), m, + into the guide
    std::optional<double> renormalize;    // real reference impedance (ohm); none: modal power waves
    std::string touchstone = "both";      // "1.1", "2.0" or "both"
    bool maps = true;                     // currents.vtu/.pos and the port-mode maps
    bool adaptive_sweep = true;  // --sweep adaptive (a model of S(f)) or direct (every frequency solved)
    double sweep_tolerance = 1e-4;  // --sweep-tol: agreement of successive models
};

// Default edge grading of rect-iris and h-step (host/waveguides.h: cells
// from h / G^3 at the edges up to the cell h).
inline constexpr double kDefaultEdgeGrading = 2.0;

// Default distance of the ports of rect-iris and h-step from the
// discontinuity's faces (m). The ports carry the modes that propagate;
// the TE30 field that both devices excite, the first that does not, falls
// by e^{-2 alpha d} there and back (alpha = 326 /m at 12 GHz in WR-90:
// 5.4e-3 at 8 mm, 0.011 at 7 mm, 0.038 at 5 mm), while the longer the
// guides, the more of their own dispersion the phases carry (the step's
// S11 0.05 degrees per mm at a / 12). The iris couples more strongly to
// TE30, the step's small S11 is the more sensitive to the phase
// (ports_validation, table 11).
inline constexpr double kDefaultPortDistance = 8e-3, kDefaultStepPortDistance = 7e-3;

// Default near distance in mean edge lengths.
inline constexpr double kPortNearFactor = 2.0;

// Checks of a scattering matrix over the propagating modes.
struct PortChecks {
    double reciprocity = 0.0;    // max |S_ij - S_ji|
    double losslessness = 0.0;   // max over frequencies of ||S^H S - I||_F
    double min_reciprocal_condition = 1.0;
    bool enforced = true;        // failed the run beyond the tolerance
    double tolerance = 0.0;
    PortCheckFigures worst;      // with frequencies and entries
};

struct PortCaseResult {
    std::string title, mesh_text;
    host::GuideMesh device;
    std::vector<PortModeEntry> modes;
    std::vector<double> frequencies;
    std::vector<PortSolution> solutions;
    std::vector<int> propagating;  // per frequency: 1 if mode i propagates, flattened (f, i)
    int triangles = 0, rwg = 0, unknowns = 0, threads = 0;
    double near_distance = 0.0, cell = 0.0, fill_seconds = 0.0, solve_seconds = 0.0, total_seconds = 0.0;
    PortChecks checks;
    SweepRecord sweep;        // adaptive: the solved frequencies and the model's errors
    SolveReport distributed;  // block > 0: the figures of a distributed run
    std::vector<std::string> files;
    std::map<int, double> deembed;                   // the planes moved (port, m), as applied to solutions
    std::optional<double> reference_ohm;             // S renormalised to this; none: modal power waves
    std::string currents_vtu, currents_pos;          // first frequency, first incident mode
    std::vector<std::string> port_mode_maps;         // per port: .vtu of its modes' e_i
    bool propagates(int f, int i) const { return propagating[f * modes.size() + i] != 0; }
};

// The device of the options, with its aperture frames. Throws
// std::invalid_argument (unknown device, bad dimensions) or MeshError.
host::GuideMesh build_device(const PortCaseOptions& o, std::string* description = nullptr, double* cell = nullptr);

// The modes of each port for the band; throws std::invalid_argument when
// --modes forces fewer modes than propagate somewhere in the band, or when
// no mode propagates at its lower end.
std::vector<std::vector<GuideMode>> choose_modes(const host::GuideMesh& device, const PortCaseOptions& o);

// Reciprocity and losslessness over the propagating modes of a solution.
void check_solution(const PortSolution& s, const std::vector<bool>& propagating, double& reciprocity,
                    double& losslessness);

// Runs the sweep and writes s-parameters.sNp, s-parameters.csv,
// summary.json and s-parameters.svg into o.output.
PortCaseResult run_port_case(const PortCaseOptions& o);

}  // namespace sie::solver
