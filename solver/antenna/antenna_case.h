// The case of sie-antenna: a built-in antenna or a Gmsh device fed through
// its wave ports, solved over a band in free space, with its patterns,
// figures, outputs and the checks that fail the run.
#pragma once

#include <complex>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/quadrature.h"
#include "host/waveguides.h"
#include "solver/antenna/antenna_devices.h"
#include "solver/antenna/antenna_pattern.h"
#include "solver/linalg/linear_solver.h"
#include "solver/ports/frequency_sweep.h"
#include "solver/ports/port_formulation.h"

namespace sie::solver {

// Bad input: one line naming the option, file or group and the reason
// (exit code 2, nothing written).
class AntennaInputError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

struct AntennaCaseOptions {
    std::string device = "horn";  // horn, open-guide, monopole, or the Gmsh file in mesh_file
    std::string mesh_file;
    double f_start = 10e9, f_stop = 10e9;
    int f_count = 1;
    OpenGuideGeometry guide;  // cell 0: chosen from the band
    HornGeometry horn;
    MonopoleGeometry monopole;
    double cell = 0.0;        // m; default lambda / 6 at the top of the band (monopole lambda / 10)
    int port_cells = 8;        // cells across the port's a (half across b)
    double cut_step = 1.0;    // deg
    double grid_step = 5.0;   // deg, the theta/phi grid
    double balance_tolerance = 1e-3;
    double reciprocity_tolerance_db = 0.05;
    double symmetry_tolerance_db = 0.1;
    bool checks = true;          // a check beyond its tolerance fails the run (--no-checks: off)
    double plot_range_db = 60.0; // dynamic range of the dB plots below their largest value
    int threads = 0;
    std::string output = "out-antenna";
    bool progress = false;
    LinearSolver* solver = nullptr;  // the linear algebra; null: the dense LU on this process
    bool adaptive_sweep = true;      // --sweep adaptive (a model of S(f)) or direct (every frequency solved)
    double sweep_tolerance = 1e-4;   // --sweep-tol: agreement of successive models
    // The frequencies of the patterns and their checks (Hz, in the band),
    // each solved directly; empty: the grid point at the band's middle.
    std::vector<double> pattern_frequencies;
    bool phase_centre = false;       // --phase-centre: fit it in the E- and H-plane
    double phase_centre_angle = 0.0; // deg, half-angle of the fit; 0: the -10 dB beamwidth
};

struct AntennaFrequencyResult {
    double frequency = 0.0;
    bool solved = true;                   // false: S from the frequency model, no far field (NaN figures)
    std::vector<std::complex<double>> s;  // S(j, i) = s[j + i n]
    double radiated = 0.0;                // P_rad / P_inc, port 1 mode 1 incident
    double accepted = 0.0;                // 1 - sum_j |S_j1|^2
    double directivity_dbi = 0.0, gain_dbi = 0.0, realized_gain_dbi = 0.0;  // at boresight (TEM feed: at the peak)
    double peak_theta = 0.0;              // deg, the direction of those figures
    double peak_directivity_dbi = 0.0;
    double efficiency = 0.0;              // P_rad / P_acc
    double front_to_back_db = 0.0;
    double hpbw_e = 0.0, hpbw_h = 0.0;    // deg
    std::complex<double> tem_impedance{0.0, 0.0};  // ohm, for a TEM port 1 (else 0)
    double rcond = 0.0, seconds = 0.0;
};

struct ReciprocityResult {
    double theta = 0.0, phi = 0.0;
    double received = 0.0, predicted = 0.0;  // P_r / S_inc and G lambda^2 / (4 pi), m^2
    double error_db = 0.0;
};

// The patterns of one frequency, with the checks made there.
struct AntennaPatterns {
    double frequency = 0.0;
    AntennaFrequencyResult figures;
    PatternCut e_plane, h_plane;
    std::vector<double> grid_theta, grid_phi, grid_co, grid_cross;  // dBi, realized
    std::vector<ReciprocityResult> reciprocity;
    double symmetry_error_db = -1.0;  // -1: not checked (device not known symmetric)
    PhaseCentre phase_e, phase_h;     // found only with --phase-centre
};

struct AntennaCaseResult {
    std::string title, mesh_text;
    int unknowns = 0, rwg = 0, triangles = 0, threads = 0;
    std::vector<std::string> mode_names;
    std::vector<AntennaFrequencyResult> sweep;  // every requested frequency
    std::vector<AntennaPatterns> patterns;      // the pattern frequencies, ascending
    SweepRecord sweep_record;                   // adaptive: the solved frequencies and the model's errors
    std::vector<double> feed_lengths;           // adaptive: the guide behind each port taken out of the model (m)
    SolveReport backend;                        // the backend's own figures (distributed, compressed)
    int solves = 0;                             // systems filled and factorised
    double fill_seconds = 0.0, factor_seconds = 0.0;
    double origin_z = 0.0;            // m, device frame: the origin of the far-field phase
    double top_z = 0.0;               // m, the device's largest z (the mouth of the built-in devices)
    double balance_error = 0.0;       // max over the solved frequencies
    bool tem_feed = false;            // port 1 is a TEM port (no phase centre: the beam is off the axis)
    bool checks_passed = true;        // every check within its tolerance
    bool checks_enforced = true;      // false under --no-checks
    std::vector<std::string> files;
    double seconds = 0.0;
};

// Checks the options and builds the device (AntennaInputError on a fault).
host::GuideMesh antenna_device(const AntennaCaseOptions& o, std::string& title);
// Runs the case: solves, applies the checks (CheckFailure beyond a
// tolerance, nothing written, unless o.checks is off), then writes the
// output folder.
AntennaCaseResult run_antenna_case(const AntennaCaseOptions& o);

}  // namespace sie::solver
