// Restarted, right-preconditioned GMRES for one or several right-hand
// sides at once.
#pragma once

#include <functional>
#include <vector>

#include "solver/linalg/block_operator.h"

namespace sie::solver::hmatrix {

struct GmresResult {
    int iterations = 0;
    double residual = 0.0;  // |b - A x| / |b|, computed from x
    bool converged = false;
};

// Restarted GMRES(m) with right preconditioning (Saad & Schultz 1986;
// Saad 2003, alg. 9.5): Arnoldi by modified Gram-Schmidt, the least-squares
// problem by Givens rotations. x holds the initial guess and becomes the
// solution; the residual is the true one of the unpreconditioned system,
// checked at each restart. `iteration(k, estimate)` is told of every step.
using Apply = std::function<void(const cplx* in, cplx* out)>;
GmresResult gmres(int n, const Apply& a, const Apply& m_inverse, const cplx* b, cplx* x, double tolerance,
                  int max_iterations, int restart, int threads,
                  const std::function<void(int, double)>& iteration = {});

// The same for nrhs right-hand sides (b and x: nrhs columns of n), each its
// own GMRES(m), run in step so that every iteration applies A and M^-1 to
// the columns still iterating at once: a(in, out, k) and m_inverse(in,
// out, k) take k columns of n. `iteration(k, estimate)` is told of the
// largest iteration count and the largest estimate after every step.
using ApplyMany = std::function<void(const cplx* in, cplx* out, int k)>;
std::vector<GmresResult> gmres_many(int n, int nrhs, const ApplyMany& a, const ApplyMany& m_inverse, const cplx* b,
                                    cplx* x, double tolerance, int max_iterations, int restart, int threads,
                                    const std::function<void(int, double)>& iteration = {});

}  // namespace sie::solver::hmatrix
