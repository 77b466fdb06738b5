// The integral equations of the solver, assembled from the library's
// entries: the EFIE (open or closed conductor), the MFIE and the CFIE
// (closed conductor) and the PMCHWT equations (homogeneous dielectric body);
// the right-hand sides of many plane waves and the dense solve. The matrix
// itself is a block operator (solver/scatter/scattering_operator.h).
#pragma once

#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/records.h"
#include "solver/linalg/dense_lu.h"
#include "solver/linalg/linear_solver.h"
#include "solver/run/progress.h"
#include "solver/mesh/vec3.h"
#include "siekernels/siekernels.h"
#include "siekernels/siekernels_block.h"

namespace sie::solver {

// Wave impedance of free space, eta0 = mu0 c (ohm).
inline constexpr double kFreeSpaceImpedance = 376.730313668;
// Speed of light in vacuum (m/s).
inline constexpr double kSpeedOfLight = 299792458.0;

enum class Formulation { efie, mfie, cfie, pmchwt };

// "EFIE", "MFIE", "CFIE" or "PMCHWT".
const char* formulation_name(Formulation f);
// True for the formulations of a perfectly conducting body.
bool conducting(Formulation f);
// True for the formulations that hold only on closed, oriented surfaces
// (all but the EFIE).
bool needs_closed_surface(Formulation f);

// The formulation with its parameter: the CFIE weight alpha of the EFIE,
// alpha EFIE + (1 - alpha) eta MFIE.
struct Equations {
    Formulation formulation = Formulation::efie;
    double alpha = 0.5;
};

// Default CFIE weight of the EFIE.
inline constexpr double kDefaultCfieAlpha = 0.5;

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

// How the matrix is assembled: entry by entry (one library call per entry,
// rows spread over OpenMP threads) or in blocks of rows (the library's
// SIE_BLOCK_ routines, threaded inside the library). Both give the same
// entries up to the order of summation.
enum class Assembly { entry, block };

struct OperatorSettings {
    double near_distance = 0.0;  // pairs of triangles with centroids this close are near (m)
    int threads = 1;
    Assembly assembly = Assembly::block;
};

// Expansion coefficients of the surface currents in the RWG functions:
// j for the electric current J, m for the magnetic current scaled by the
// outer impedance, M / eta1 (empty for the EFIE).
struct Currents {
    std::vector<cplx> j, m;
};

// Unknowns of the system: one per RWG function, two for the PMCHWT.
int system_size(const host::MeshRecords& records, Formulation formulation);

// The system matrix (column-major, system_size squared) of the equations,
// from the library's L, K and N entries, assembled as settings.assembly
// says on `settings.threads` threads: the whole scattering_operator at
// once.
std::vector<cplx> fill_matrix(const host::MeshRecords& records, const QUAD_RULE& rule, const Equations& equations,
                              const Media& media, const OperatorSettings& settings, Progress& progress);

class DualTesting;

// The dual functions the MFIE and CFIE rows of `equations` are tested with,
// with the refined K setup at settings.near_distance, built once for a
// case and handed to scattering_operator and right_hand_sides at every
// frequency; none (null) for the EFIE and the PMCHWT.
std::shared_ptr<const DualTesting> case_dual_testing(const host::MeshRecords& records, const QUAD_RULE& rule,
                                                     Formulation formulation, const OperatorSettings& settings);

// The right-hand sides of the plane waves, one column of system_size
// values per wave. The MFIE and CFIE rows take `dual` (built here when
// null).
std::vector<cplx> right_hand_sides(const host::MeshRecords& records, const QUAD_RULE& rule,
                                   const Equations& equations, const Media& media,
                                   const std::vector<PlaneWave>& waves,
                                   std::shared_ptr<const DualTesting> dual = {});

// The currents of column `column` of the solved right-hand sides.
Currents currents_of(const host::MeshRecords& records, Formulation formulation, const std::vector<cplx>& solution,
                     int column);

// Fills and solves the system of the formulation for the plane wave, with
// the matrix rows spread over `settings.threads` OpenMP threads.
Currents solve_scattering(const host::MeshRecords& records, const QUAD_RULE& rule, const Equations& equations,
                          const Media& media, const PlaneWave& wave, const OperatorSettings& settings,
                          Progress& progress, SolveReport& report);
Currents solve_scattering(const host::MeshRecords& records, const QUAD_RULE& rule, Formulation formulation,
                          const Media& media, const PlaneWave& wave, const OperatorSettings& settings,
                          Progress& progress, SolveReport& report);

// Runs row(m) for m = 0..rows-1 on `threads` OpenMP threads (dynamic
// schedule, one row at a time); the first thread reports the rows done to
// the progress bar.
void fill_rows(int rows, int threads, const std::function<void(int)>& row, Progress& progress);

}  // namespace sie::solver
