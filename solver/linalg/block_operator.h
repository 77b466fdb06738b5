// The one interface between the formulations and the linear algebra.
//
// A formulation hands the linear algebra a square system A x = b as a
// BlockOperator: its size, a function that fills any block of A (lists of
// row and column positions) in place with a leading dimension, as the
// library's SIE_BLOCK_ routines do, and, where it has them, the positions
// in space of its unknowns (for backends that cluster them) and whether
// A = A^T. A backend (dense LU, the distributed engine, a compressed
// solver) consumes only that and gives back a FactoredSystem, which solves
// for any number of right-hand sides. The linear algebra knows nothing of
// RWG functions, currents, dual functions or ports.
#pragma once

#include <array>
#include <complex>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sie::solver {

using cplx = std::complex<double>;

// fill(rows, cols, a, ld, threads) writes a[i + j ld] = A(rows[i], cols[j])
// for 0-based positions, both lists strictly increasing, on up to
// `threads` OpenMP threads. An entry does not depend on the block it is
// filled in (up to the order of summation). The function may be called
// from several threads at once (each with threads = 1) on disjoint
// outputs.
using BlockFill = std::function<void(const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld,
                                     int threads)>;

// done(finished, total): how far a fill has come, in the operator's own
// units (its "rows"), for a progress bar.
using FillProgress = std::function<void(long finished, long total)>;
// The same fill, telling `done` how far it has come.
using ReportingFill = std::function<void(const std::vector<int>& rows, const std::vector<int>& cols, cplx* a,
                                         long ld, int threads, const FillProgress& done)>;

struct BlockOperator {
    int size = 0;
    BlockFill fill;
    // True when A equals its transpose (complex symmetric, not Hermitian),
    // as the Galerkin EFIE does, to the accuracy of its rules.
    bool symmetric = false;
    // Optional, for an operator whose matrix equals its transpose to the
    // last bit: fill_lower(unknowns, a, ld, threads) writes the lower
    // triangle, a[i + j ld] = A(unknowns[i], unknowns[j]) for i >= j, of
    // the block of `unknowns` (strictly increasing) against themselves, in
    // one call on up to `threads` threads; the upper triangle is not
    // written. The dense backend then fills one triangle and mirrors it.
    using LowerFill = std::function<void(const std::vector<int>& unknowns, cplx* a, long ld, int threads)>;
    LowerFill fill_lower;
    // True when one fill call on several threads shares its work out among
    // them with nothing repeated (the library's RWG block routines): the
    // dense backend then fills in a few calls on all threads rather than in
    // tasks of one thread each.
    bool fill_shares_threads = false;
    // Where unknown u sits in space (m), for backends that cluster the
    // unknowns; empty when the formulation gives none.
    std::vector<std::array<double, 3>> positions;
    // What the progress bar of the fill calls its work ("rows" unless set).
    std::string label = "fill";

    // Optional: fill with progress reports; backends that fill a whole
    // matrix at once use it for their progress bar (empty: fill).
    ReportingFill fill_reporting;
    // Optional: a reordering for backends that deal the unknowns out in
    // blocks (the distributed engine): unknown u sits at grouped_order[u],
    // so that unknowns whose entries are evaluated together (the PMCHWT's
    // j_n and m_n) lie side by side. fill, right-hand sides and solutions
    // keep the operator's own positions. Empty: the operator's order.
    std::vector<int> grouped_order;
    // Optional two-block balancing: with balanced_from = p > 0 the backend
    // factorises A' = D A D, D = diag(I_p, s I), the trailing unknowns
    // scaled by s = sqrt(max_{i<p} |A_ii|) of the filled matrix (1 when
    // that is 0), so that a leading block of small entries and a trailing
    // one of order 1 meet the pivoting and the condition estimate on equal
    // terms. The caller then solves A' x' = b' with b' = D b, x = D x', s
    // from FactoredSystem::balance_scale(). 0: no balancing.
    int balanced_from = 0;
    // What rows and columns stand for, named when an entry is not finite.
    std::string entries = "rows are equations, columns unknowns";
};

// 0, 1, ..., n - 1: every position of an operator of size n.
std::vector<int> all_positions(int n);

// The balancing of BlockOperator::balanced_from: s from the largest
// modulus of the leading diagonal, and the factor (1, s or s^2) of entry
// (row, col).
double balance_scale(double largest_leading_diagonal);
inline double balance_factor(int row, int col, int balanced_from, double scale) {
    const int trailing = (row >= balanced_from ? 1 : 0) + (col >= balanced_from ? 1 : 0);
    return trailing == 2 ? scale * scale : trailing == 1 ? scale : 1.0;
}

// A system factorised once (or otherwise made solvable) and solved for any
// number of right-hand sides: b holds nrhs columns of the system's size
// and becomes the solutions. In a distributed run solve() is collective:
// every process passes all right-hand sides and gets all solutions.
class FactoredSystem {
  public:
    virtual ~FactoredSystem() = default;
    virtual void solve(std::vector<cplx>& b, int nrhs) const = 0;
    // Estimate of 1 / cond_1(A), or a negative value when the backend
    // gives none.
    virtual double reciprocal_condition() const { return -1.0; }
    // The scale s of BlockOperator::balanced_from (1 without balancing).
    virtual double balance_scale() const { return 1.0; }
};

}  // namespace sie::solver
