// Dense linear algebra of the tools: LU factorisation with partial pivoting
// (LAPACK zgetrf) kept for any number of right-hand sides (zgetrs), and the
// thread count of the BLAS behind it.
#pragma once

#include <complex>
#include <vector>

namespace sie::solver {

using cplx = std::complex<double>;

// P A = L U of a square column-major matrix, factorised once; solve() then
// costs one pair of triangular solves per right-hand side.
class LuFactors {
  public:
    // Factorises a (n x n, column-major; taken over). Throws
    // std::runtime_error when the matrix is singular (the callers check that
    // its entries are finite before).
    LuFactors(int n, std::vector<cplx> a);

    // Solves A X = B in place: b holds nrhs columns of n values each.
    void solve(std::vector<cplx>& b, int nrhs = 1) const;

    int size() const { return n_; }

    // Estimate of 1 / cond_1(A), the reciprocal condition number in the
    // 1-norm (LAPACK zgecon on the factors): near 0 for a matrix close to
    // singular, 1 for the identity.
    double reciprocal_condition() const;

  private:
    int n_;
    double one_norm_ = 0.0;  // ||A||_1 before factorisation
    std::vector<cplx> lu_;
    std::vector<int> pivots_;
};

// Solves A x = b in place by LU factorisation with partial pivoting; a is
// n x n column-major, b becomes x. Throws std::runtime_error when the matrix
// is singular.
void solve_dense(int n, std::vector<cplx>& a, std::vector<cplx>& b);

// Threads for the LU factorisation: those asked for, at most one per
// kUnknownsPerBlasThread unknowns, and one core fewer than the machine has.
// OpenBLAS synchronises its threads by spinning: when they take every core,
// or more cores than other processes leave free, one descheduled thread
// stalls the rest (measured on a shared 15-core machine, 1920 unknowns:
// 0.9-1.4 s on 15 threads, 0.1 s on 8).
inline constexpr int kUnknownsPerBlasThread = 240;
int blas_thread_count(int threads, int unknowns);

// Sets the thread count of the BLAS library where it offers one.
void set_blas_threads(int threads);

}  // namespace sie::solver
