// The integral equations of the solver, assembled from the library's
// entries: the EFIE for a perfectly conducting body and the PMCHWT
// equations for a homogeneous dielectric body; the parallel matrix fill and
// the dense solve.
#pragma once

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "host/records.h"
#include "solver/dense_lu.h"
#include "solver/progress.h"
#include "solver/vec3.h"
#include "siekernels/siekernels.h"

namespace sie::solver {

// Wave impedance of free space, eta0 = mu0 c (ohm).
inline constexpr double kFreeSpaceImpedance = 376.730313668;
// Speed of light in vacuum (m/s).
inline constexpr double kSpeedOfLight = 299792458.0;

enum class Formulation { efie, pmchwt };

// Region 1 is free space outside the body, region 2 its inside.
struct Media {
    double k1 = 1.0;                          // wavenumber outside (1/m)
    double eta1 = kFreeSpaceImpedance;        // wave impedance outside (ohm)
    double eps_r = 1.0, mu_r = 1.0;           // of region 2 relative to region 1
    double k2() const;                        // k1 sqrt(eps_r mu_r)
    double eta2() const;                      // eta1 sqrt(mu_r / eps_r)
};

// The incident plane wave E = e_pol exp(-j k1 k_dir . r), H = (k_dir x E) / eta1.
struct PlaneWave {
    Vec3 k_dir{0.0, 0.0, 1.0};
    Vec3 e_pol{1.0, 0.0, 0.0};
};

struct OperatorSettings {
    double near_distance = 0.0;  // pairs of triangles with centroids this close are near (m)
    int threads = 1;
};

// Expansion coefficients of the surface currents in the RWG functions:
// j for the electric current J, m for the magnetic current scaled by the
// outer impedance, M / eta1 (empty for the EFIE).
struct Currents {
    std::vector<cplx> j, m;
};

struct SolveReport {
    int unknowns = 0;
    int blas_threads = 1;
    double fill_seconds = 0.0, solve_seconds = 0.0;
    // Distributed runs (block > 0): processes, their grid ("2x2"), the
    // block size, the factorisation's share of the solve time and the
    // largest peak resident memory of one process.
    int processes = 1;
    std::string grid;
    int block = 0;
    double factor_seconds = 0.0;
    double peak_memory_per_process_bytes = 0.0;
};

// Fills and solves the system of the formulation for the plane wave, with
// the matrix rows spread over `settings.threads` OpenMP threads.
Currents solve_scattering(const host::MeshRecords& records, const QUAD_RULE& rule, Formulation formulation,
                          const Media& media, const PlaneWave& wave, const OperatorSettings& settings,
                          Progress& progress, SolveReport& report);

// Runs row(m) for m = 0..rows-1 on `threads` OpenMP threads (dynamic
// schedule, one row at a time); the first thread reports the rows done to
// the progress bar.
void fill_rows(int rows, int threads, const std::function<void(int)>& row, Progress& progress);

}  // namespace sie::solver
