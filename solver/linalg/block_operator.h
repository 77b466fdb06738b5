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

struct BlockOperator {
    int size = 0;
    BlockFill fill;
    // True when A equals its transpose (complex symmetric, not Hermitian):
    // the Galerkin EFIE and PMCHWT systems.
    bool symmetric = false;
    // Where unknown u sits in space (m), for backends that cluster the
    // unknowns; empty when the formulation gives none.
    std::vector<std::array<double, 3>> positions;
    // What the progress bar of the fill calls its work ("rows" unless set).
    std::string label = "fill";
};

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
};

}  // namespace sie::solver
