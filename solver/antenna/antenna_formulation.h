// The exterior problem of a conducting antenna fed through wave ports.
// The equations are derived in docs/antenna.md; in short:
//
// Unknowns. The walls are thin conducting sheets, open or closed, carrying
// the total (both faces) surface current J, expanded in RWG functions f_n
// on every interior edge of walls and apertures, j_n = eta0 J_n. Each port
// aperture closes its feeding guide with a conducting cap; on the cap's
// face towards the device (the side the port's unit normal n points to)
// the guide's tangential field E_t = sum_i v_i e_i is carried by the
// magnetic current M = sum_i v_i w_i, w_i = e_i x n. J and M radiate in
// free space; the field is the true field everywhere outside the guide.
//
// Discretisation of M. Each port function is replaced by its L2
// projection onto the cap's own RWG functions (both triangles on the
// aperture), w_h,i = sum_b C_bi f_b, scaled to unit norm; M = sum_i v_i
// w_h,i. Every entry that involves M is then an RWG-RWG entry of the
// library (with its singularity treatment), the rows test with exactly
// the functions that expand the unknowns, and the discrete system
// conserves power to the accuracy of its quadrature (the power radiated by
// the solved currents equals the power the ports accept): with the
// library's RWG-port entries (no near-pair treatment) and the exact w_i
// the balance missed by 1e-2 on coarse apertures.
//
// Rows 1..N_rwg: the tangential electric field on the walls and on the
// cap's outer face (E_- = E_+ - n x M) vanishes (EFIE, Harrington 1968,
// ch. 4), tested with f_m; the form of the port formulation's rows:
//   sum_n L_mn j_n + sum_i B_mi v_i = -<f_m, E_inc>,   B = (N - K) C,
// L, K, N the library's RWG-RWG operators (L_mn = <f_m, E(f_n)> / eta0,
// K_mb = -<f_m, E_+(f_b as a magnetic current)>, N_mb = int (n x f_m) . f_b).
//
// Rows of the port modes j: continuity of the tangential magnetic field on
// the cap's inner face, tested with w_h,j. Unlike the port formulation's
// interior problem, the cap's outer face is not shielded (both faces of
// the cap see the radiated field), so H_+ is the field of J and M, not
// J x n: H_+ = H_pv(J) + J x n / 2 + H(M). Reciprocity gives
// <w, H_pv(f_n) + f_n x n / 2> = -B_nw / eta0 and duality
// <w_j, H(w_i)> = L^ww_ji / eta0 with L^ww = C^T L C. With the guide's
// field H_t = sum_i Y_i (a_i - b_i) n x e_i and the Gram matrix
// G_h = C^T G_f C of the projections:
//   sum_n B_nj j_n + sum_i (G_h,ji y_i - L^ww_ji) v_i
//       = 2 sum_i G_h,ji y_i a_i + eta0 <w_h,j, H_inc>,
// y_i = eta0 Y_i (Pozar 2012, sec. 3.3). The matrix is symmetric
// (reciprocal).
//
// Scattering matrix as sie-ports: a_i = 1 / sqrt(y_i) for unit incident
// power, S_ji = sqrt(y_j) b_j, b = v - a; reference planes the apertures.
#pragma once

#include <complex>
#include <memory>
#include <vector>

#include "host/quadrature.h"
#include "host/waveguides.h"
#include "solver/linalg/dense_lu.h"
#include "solver/linalg/linear_solver.h"
#include "solver/mesh/vec3.h"
#include "solver/ports/port_formulation.h"
#include "solver/scatter/farfield.h"

namespace sie::solver {

inline constexpr double kEta0 = 376.730313412;

// The factored system at one wavenumber, by any backend of solver/linalg.
struct AntennaFactors {
    double k = 0.0;
    double scale = 1.0;  // balancing of the port rows and columns (BlockOperator::balanced_from)
    double reciprocal_condition = 0.0;
    double fill_seconds = 0.0, factor_seconds = 0.0;
    std::unique_ptr<FactoredSystem> system;
};

// The entries of one wavenumber that involve the caps' magnetic currents,
// formed once for every block the backend asks for: the mode columns of
// the EFIE rows, B = (N - K) C (rwg_count x mode_count, column-major), and
// the port rows towards the modes, G_h y - C^T L C (mode_count^2).
struct AntennaPortBlocks {
    double k = 0.0;
    std::vector<cplx> b, modes;
};

// The solution for one excitation: RWG coefficients j (= eta0 J) and mode
// amplitudes v (unscaled).
struct AntennaCurrents {
    std::vector<cplx> j, v;
};

class AntennaSystem {
  public:
    AntennaSystem(const host::GuideMesh& device, const std::vector<std::vector<GuideMode>>& modes_per_port,
                  const host::RuleCounts& counts, const PortRuleCounts& port_counts, double near_distance);
    ~AntennaSystem();

    int rwg_count() const { return ports_->rwg_count(); }
    int mode_count() const { return ports_->mode_count(); }
    int unknowns() const { return ports_->unknowns(); }
    const std::vector<PortModeEntry>& modes() const { return ports_->modes(); }
    const host::MeshRecords& records() const { return ports_->records(); }
    // Projection of port function i onto the cap's RWG functions: w_i ~ sum_m C_mi f_m
    // (column-major rwg_count x mode_count, zero off its cap).
    const std::vector<double>& projection() const { return c_; }

    // The blocks above at wavenumber k, on `threads` threads.
    AntennaPortBlocks port_blocks(double k, int threads) const;
    // The system as the linear algebra takes it: L between RWG functions
    // (PortSystem::fill_block, symmetric), B and its transpose, the mode
    // block; balanced from the RWG unknowns on; the unknowns placed as the
    // port system places them.
    BlockOperator block_operator(std::shared_ptr<const AntennaPortBlocks> blocks) const;
    // The balanced system matrix (column-major), *scale its balancing.
    std::vector<cplx> fill(double k, int threads, double* scale) const;
    // Fills and factorises by `solver` (with the condition estimate); the
    // dense LU on this process without one.
    AntennaFactors factor(LinearSolver& solver, double k, int threads, Progress& progress) const;
    AntennaFactors factor(double k, int threads) const;

    // One mode incident at a time with unit power: the currents of each
    // column and the scattering matrix S(j, i) = s[j + i n].
    std::vector<AntennaCurrents> transmit(const AntennaFactors& f, std::vector<cplx>& s) const;
    // The plane wave E = pol e^{-j k k_dir . r} (|pol| = 1 V/m) with the
    // ports matched (a = 0): the currents; b_j = v_j.
    AntennaCurrents receive(const AntennaFactors& f, const Vec3& k_dir, const Vec3& pol) const;

    // Far-field amplitude F (E = F e^{-jkr} / r, V) of currents:
    //   F = -j k / (4 pi) [N_j,t - r^ x N_M],
    // N_j and N_M the radiation vectors of j = eta0 J and M (Balanis 2016,
    // sec. 12.3; the form of solver/scatter/farfield.h with L = N_M).
    CVec3 far_field(const AntennaCurrents& x, double k, const Vec3& direction) const;
    // Samples of the currents, for repeated far fields.
    struct Samples {
        CurrentSamples j, m;
    };
    Samples samples(const AntennaCurrents& x) const;
    // RWG coefficients of M (V/m) on the caps: sum_i v_i C_bi.
    std::vector<cplx> magnetic_coefficients(const AntennaCurrents& x) const;
    CVec3 far_field(const Samples& s, double k, const Vec3& direction) const;

  private:
    // The steps of the constructor, in its order.
    void find_caps(const host::GuideMesh& device);
    std::vector<int> sample_port_functions(const host::GuideMesh& device, const host::TriangleRule& rule);
    void project_port(int p, const host::TriangleRule& rule, const std::vector<int>& point_triangle);
    void store_projection(const std::vector<int>& local, const std::vector<int>& port_modes,
                          const std::vector<cplx>& coefficients, const std::vector<cplx>& gram_f);

    std::unique_ptr<PortSystem> ports_;
    std::vector<double> c_;
    std::vector<double> gram_h_;    // C^T G_f C, unit diagonal (column-major mode_count^2)
    std::unique_ptr<host::QuadratureTables> rule_;
    double near_distance_ = 0.0;
    std::vector<int> cap_;          // RWG functions with both triangles on an aperture
    std::vector<int> cap_port_;     // their port
    // Port functions at the rule points of the aperture triangles:
    // point, and weight * area * w_i (one block of points per mode).
    std::vector<Vec3> m_point_;
    std::vector<std::vector<Vec3>> m_weighted_;
};

}  // namespace sie::solver
