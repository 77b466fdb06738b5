// The fast frequency sweep of sie-ports: a few direct solves, a rational
// model of every entry of S(f) fitted to them jointly, and more solves
// where two successive models disagree, until they agree to a tolerance.
// The model then supplies every requested frequency; one or two direct
// solves at frequencies it did not use check it.
#pragma once

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "solver/ports/port_formulation.h"

namespace sie::solver {

// A set of functions of one real variable sharing the support points and
// the weights of one barycentric rational form (Nakatsukasa, Sete &
// Trefethen 2018, eq. 2.1):
//   r_k(x) = sum_j w_j f_kj / (x - x_j)  /  sum_j w_j / (x - x_j).
struct BarycentricModel {
    std::vector<double> support;                 // x_j
    std::vector<std::complex<double>> weights;   // w_j
    std::vector<std::complex<double>> values;    // f_kj, support-major: values[j * functions + k]
    int functions = 0;
    int terms() const { return static_cast<int>(support.size()); }
    // r_k(x), k = 0 .. functions - 1 (f_kj exactly at a support point).
    std::vector<std::complex<double>> evaluate(double x) const;
};

// The set-valued AAA algorithm (Nakatsukasa, Sete & Trefethen 2018,
// sec. 3; for several functions with one denominator, Lietaert, Meerbergen,
// Perez & Vandereycken 2022): greedy support points where the worst
// function's residual is largest, weights from the smallest right
// singular vector of the stacked Loewner matrices. samples[i] holds the
// functions' values at x[i]. Stops when every residual is at most
// relative_tolerance times the largest sample magnitude, or at
// max_terms (at most x.size() - 1) support points.
BarycentricModel aaa_fit(const std::vector<double>& x, const std::vector<std::vector<std::complex<double>>>& samples,
                         double relative_tolerance = 1e-13, int max_terms = 100);

struct AdaptiveSweepSettings {
    double tolerance = 1e-4;  // max |difference| of two successive models over the grid
    int initial = 5;          // first solves, evenly spread over the grid
    int checks = 2;           // direct solves at grid points the model did not use
    double fit_fraction = 1e-2;  // each round's aaa_fit to this fraction of the tolerance (of the largest sample)
};

struct AdaptiveSweepOutcome {
    std::vector<std::vector<std::complex<double>>> values;  // the model at every grid point
    std::vector<int> solved;   // grid indices the model was fitted to, in the order solved
    std::vector<int> checked;  // grid indices of the check solves
    double estimated_error = 0.0;  // the last difference of successive models
    double check_error = 0.0;      // worst |model - direct| at the check points
    int terms = 0;                 // support points of the final model
    bool converged = false;        // false: every grid point solved before the models agreed
};

// Adaptive frequency sampling over a grid (ascending) of one band in which
// the functions are analytic: solve(i) returns the functions at grid[i].
// Each round fits a model to every solved point and adds the grid point
// where it differs most from the previous round's model, until the two
// agree to the tolerance everywhere on the grid. The fit is the AAA form
// above (Nakatsukasa, Sete & Trefethen 2018) where vector fitting
// (Gustavsen & Semlyen 1999) is the other standard choice: AAA needs no
// starting poles. Then the check solves, at the middles of the widest
// gaps between solved points.
AdaptiveSweepOutcome adaptive_sweep(const std::vector<double>& grid,
                                    const std::function<std::vector<std::complex<double>>(int)>& solve,
                                    const AdaptiveSweepSettings& settings);

// What the adaptive sweep of a run did, for the summary and summary.json.
struct SweepRecord {
    bool adaptive = false;
    double tolerance = 0.0, check_factor = 0.0;
    std::vector<double> solved_hz;   // the model's direct solves
    std::vector<double> checked_hz;  // the check solves
    std::vector<double> direct_hz;   // sub-bands too short for a model: solved directly, written as solved
    std::vector<int> solved;         // per requested point: 1 solved directly (model or sub-band), 0 from the model
    double estimated_error = 0.0, check_error = 0.0;  // worst over the sub-bands
    std::vector<std::string> notes;  // the cut-offs the band was split at, the sub-bands solved directly
    int solves() const { return static_cast<int>(solved_hz.size() + checked_hz.size() + direct_hz.size()); }
};

// The check of the model fails the run when its worst difference from the
// check solves exceeds the tolerance by more than this factor.
inline constexpr double kSweepCheckFactor = 10.0;
// Sub-bands of fewer points are solved directly.
inline constexpr int kMinModelPoints = 12;

// The adaptive sweep of a port case over the requested frequencies: the
// band is split where the set of modes that propagate changes (the modes'
// cut-offs are branch points of S), each sub-band of kMinModelPoints or
// more gets its own model of all entries of S, the others are solved
// directly. solve(f) is one direct solution at f (Hz). The solutions of
// the model carry the smallest reciprocal condition of their sub-band's
// solves, and no times. With reference_lengths (m, per port) the model is
// fitted to S with the planes moved that far into the device,
//   S_ji e^{j beta_j l_j} e^{j beta_i l_i},  beta = sqrt(k^2 - kc^2),
// for the modes that propagate in the sub-band (Pozar 2012, eq. 4.71),
// and moved back: the guides' phase e^{-j beta l}, far from rational in f,
// no longer has to be modelled, which takes fewer solves.
std::vector<PortSolution> adaptive_port_sweep(const std::vector<double>& frequencies,
                                              const std::vector<PortModeEntry>& modes,
                                              const std::function<PortSolution(double)>& solve,
                                              const AdaptiveSweepSettings& settings, SweepRecord& record,
                                              const std::vector<double>& reference_lengths = {});

// Fails the run (CheckFailure, one line) when the model's check error is
// beyond kSweepCheckFactor times the tolerance, or not a number, unless
// `enforced` is off.
void enforce_sweep_check(const SweepRecord& record, bool enforced);

}  // namespace sie::solver
