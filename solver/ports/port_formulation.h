// The interior problem of a conducting device fed through wave ports, and
// its generalised scattering matrix. The equations are derived in
// docs/ports.md; in short:
//
// Unknowns. By the equivalence principle the fields inside the device V
// are those of J = n x H and M = E x n on its closed boundary (walls and
// port apertures, n the unit normal into V) radiating in free space, with
// zero field outside V. J is expanded in RWG functions f_n on every edge of
// the closed mesh (walls and apertures), scaled as j_n = eta0 J_n. On the
// aperture of port p the tangential field is E_t = sum_i v_i e_i, the
// port's modes e_i (int e_i . e_j dS = delta_ij), so M = sum_i v_i w_i with
// the library's port function w_i = e_i x n (n = the port's unit_normal,
// pointing into V).
//
// Rows 1..N_rwg, null field (extinction) outside V, tested with f_m:
//   sum_n L_mn j_n + sum_i (N_mi - K_mi) v_i = 0,
// with L_mn = COMPUTE_ZMN_RWG_L_RWG, K_mi = COMPUTE_ZMN_RWG_K_WAV (the
// field of M on the side n points to) and N_mi = COMPUTE_ZMN_N_RWG_WAV
// (which turns it into the field on the outer side: E_- = E_+ - n x M).
//
// Rows of the port modes j, continuity of the tangential magnetic field
// across the aperture, tested with w_j: inside, H_t = J x n + H_-(J, M),
// the last term zero wherever the null field holds; in the guide,
// H_t = sum_i Y_i (a_i - b_i) n x e_i with the incident and reflected
// amplitudes a_i, b_i = v_i - a_i. Tested with w_j, eta0 <w_j, J x n> +
// eta0 <w_j, H_-(J)> = sum_n (N - K)_nj j_n (the transpose of the port
// columns, by reciprocity), eta0 <w_j, H(M)> = sum_i Z_ji v_i with Z =
// SIE_BLOCK_ZMN_WAV_L_WAV, and with the Gram matrix G_ji = int e_j . e_i dS
// from the port set-up's samples,
//   sum_n (N - K)_nj j_n + sum_i (G_ji y_i - Z_ji) v_i = 2 sum_i G_ji y_i a_i,
// y_i = eta0 Y_i (TE beta/k, TM k/beta, TEM 1). The system is symmetric
// (L is averaged with its transpose), so S is reciprocal on any mesh.
//
// Scattering matrix: one mode incident at a time with unit power,
// a_i = 1 / sqrt(y_i); S_ji = sqrt(y_j) b_j (the pseudo-wave normalisation,
// which reduces to power waves for propagating modes). Reference planes
// are the apertures.
#pragma once

#include <array>

#include <complex>
#include <memory>
#include <string>
#include <vector>

#include "host/ports.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "host/waveguides.h"
#include "solver/linalg/block_operator.h"
#include "solver/linalg/dense_lu.h"
#include "solver/linalg/linear_solver.h"
#include "solver/scatter/formulation.h"
#include "solver/ports/port_modes.h"
#include "solver/run/progress.h"

namespace sie::solver {

// Which revision of the port set-up supplies the modal samples.
enum class SetupRevision { v3_0, v3_1 };

// Quadrature counts of the port entries: far_test on the RWG triangle and
// far_source on the port triangles (K with ports, and the far pairs of the
// L operator between port functions), near_test for the single-surface
// integrals (N, the identity term of K), the modal projections and the
// test points of near pairs (wall triangles touching an aperture for K,
// port triangles near each other for Z); their source points take the
// RWG rule's near_source count. ports_validation, table 4, shows the
// effect of the far counts.
struct PortRuleCounts {
    int far_test = 3;
    int far_source = 3;
    int near_test = 7;
};

// One column (and row) of the scattering matrix: a mode of a port.
struct PortModeEntry {
    int port = 0;    // physical port, 0-based
    int record = 0;  // its WAVE_PORT record, 0-based
    int mode0 = 0;   // mode within that record, 0-based
    GuideMode mode;
};

struct PortSolution {
    double k = 0.0;
    std::vector<std::complex<double>> s;  // column-major n_modes x n_modes, S(j, i) = s[j + i n]
    double reciprocal_condition = 0.0;    // of the system matrix, 1-norm estimate
    double fill_seconds = 0.0, solve_seconds = 0.0;
    std::complex<double> at(int j, int i) const { return s[j + static_cast<std::size_t>(i) * modes]; }
    int modes = 0;
};

class PortSystem {
  public:
    // Builds the records: mesh, RWG functions, port records (a second one
    // for the rotated polarisations of a circular port), quadrature
    // tables, and sets the ports up with the chosen revision.
    PortSystem(const host::GuideMesh& device, const std::vector<std::vector<GuideMode>>& modes_per_port,
               SetupRevision revision, const host::RuleCounts& counts, const PortRuleCounts& port_counts,
               double near_distance);
    ~PortSystem();
    PortSystem(const PortSystem&) = delete;
    PortSystem& operator=(const PortSystem&) = delete;

    int rwg_count() const { return records_->unknowns(); }
    int mode_count() const { return static_cast<int>(entries_.size()); }
    int unknowns() const { return rwg_count() + mode_count(); }
    const std::vector<PortModeEntry>& modes() const { return entries_; }
    // Gram matrix G_ji = int e_j . e_i dS of the modes of one port (0 for
    // modes of different ports), column-major mode_count x mode_count.
    const std::vector<double>& gram() const { return gram_; }
    const host::MeshRecords& records() const { return *records_; }
    const host::PortRecords& ports() const { return *ports_; }

    // The system matrix at wavenumber k (1/m), column-major, its entries
    // from fill_block over all rows and columns on `threads` OpenMP
    // threads. Its port rows and columns are scaled by *port_scale (see
    // the balancing in the source): the unknowns are j_n and v_i / s.
    std::vector<std::complex<double>> fill(double k, int threads, Progress& progress,
                                           double* port_scale = nullptr) const;
    // The entries A(rows[i], cols[j]) of the system at wavenumber k before
    // balancing, written to a[i + j ld]: RWG unknowns 0..rwg_count()-1, then
    // the port modes; both lists increasing. The one place where entries
    // are computed, for fill() and for each process of a distributed run.
    void fill_block(double k, int threads, const std::vector<int>& rows, const std::vector<int>& cols,
                    std::complex<double>* a, long ld) const;
    // The balancing: s = sqrt(max |L_mm|) from the largest diagonal L
    // entry, and the factor (1, s or s^2) of entry (row, col).
    static double balance_scale(double l_max);
    double balance_factor(int row, int col, double scale) const;
    // The scattering matrix (out.k set) from the solutions x of the
    // balanced system, one column per incident mode; x is unscaled in place.
    void scattering(std::vector<std::complex<double>>& x, double port_scale, PortSolution& out) const;
    // The right-hand sides of the balanced system, one column per incident
    // mode of unit power.
    std::vector<std::complex<double>> excitations(double k, double port_scale) const;
    // Fills, factorises once and solves for every incident mode.
    PortSolution solve(double k, int threads, Progress& progress) const;

    // The system at wavenumber k as the linear algebra takes it: the
    // entries of fill_block, balanced from the RWG unknowns on
    // (balanced_from = rwg_count(), the balancing of fill()); the RWG
    // unknowns placed at their edges' midpoints, the port modes at the
    // centres of their apertures.
    BlockOperator block_operator(double k) const;
    // The same as solve(), the system filled and factorised by `solver`
    // (with the condition estimate); out.fill_seconds and solve_seconds
    // are the backend's fill and the rest.
    PortSolution solve(LinearSolver& solver, double k, int threads, Progress& progress) const;
    // The scattering matrix at out.k from the factors of block_operator(k):
    // one solve for every incident mode of unit power.
    void scattering(const FactoredSystem& factors, PortSolution& out) const;

  private:
    // The steps of the constructor: the port records and the mode entries
    // of every port; the modal samples of the set-up and the Gram matrix.
    void make_port_records(const host::GuideMesh& device,
                           const std::vector<std::vector<GuideMode>>& modes_per_port);
    void set_up_ports(const host::GuideMesh& device, SetupRevision revision, int projection_points);
    void compute_gram(const host::GuideMesh& device, SetupRevision revision, int projection_points);

    // The four blocks of a fill_block call (rows: null field, then port
    // modes; columns: RWG functions, then port modes).
    struct Block;
    void fill_null_field_rwg(const Block& b) const;
    void fill_null_field_modes(const Block& b) const;
    void fill_mode_rows_rwg(const Block& b) const;
    void fill_mode_rows_modes(const Block& b) const;

    std::unique_ptr<host::MeshRecords> records_;
    std::unique_ptr<host::PortRecords> ports_;
    std::unique_ptr<host::QuadratureTables> rule_, port_rule_;
    std::vector<PortModeEntry> entries_;
    std::vector<WAV_RECORD> wav_;
    std::vector<int> rwg_port_;  // physical port an RWG function touches, -1 for none
    std::vector<std::vector<int>> port_records_;  // records of each physical port
    std::vector<double> gram_;
    std::vector<std::array<double, 3>> aperture_centres_;  // of each physical port
    double near_distance_;
};

}  // namespace sie::solver
