// Dense linear algebra of the tools: LU factorisation with partial pivoting
// (LAPACK zgetrf) or, for a complex-symmetric matrix, the Bunch-Kaufman
// LDL^T factorisation (zsytrf), kept for any number of right-hand sides;
// the fill of a symmetric operator's lower triangle; the thread count of
// the BLAS behind them.
#pragma once

#include <complex>
#include <vector>

#include "solver/linalg/block_operator.h"
#include "solver/linalg/dense_matrix.h"

namespace sie::solver {

using cplx = std::complex<double>;

enum class DenseFactorisation {
    lu,    // P A = L U with partial pivoting (zgetrf)
    ldlt,  // P A P^T = L D L^T, D with 1 x 1 and 2 x 2 blocks (zsytrf); A = A^T,
           // of which only the lower triangle is read
    ldlt_packed,  // the same factorisation, blocked, on the lower triangle alone in
                  // column panels (packed_ldlt.h): half the memory; not for LuFactors
};
const char* dense_factorisation_name(DenseFactorisation f);

// The factorisation of a system on `blas_threads` threads: LDL^T for a
// symmetric matrix where it is the faster, LU otherwise. OpenBLAS runs
// zgetrf on its own parallel code and zsytrf on LAPACK's blocked code over
// its BLAS: by bench/dense_solve on a quiet machine (15 cores, OpenBLAS
// 0.3.21 on pthreads, n = 2000 to 8000), zsytrf took 0.56 to 0.59 of
// zgetrf's time on one thread and 0.69 to 0.84 on 4; on 8 threads 1.31 at
// n = 2000 and 0.91 to 0.98 above, on 15 threads 1.83 at n = 2000 and 0.90
// to 1.08 above. LDL^T up to 4 threads, where it wins at every size.
inline constexpr int kLdltMaxThreads = 4;
DenseFactorisation dense_factorisation(bool symmetric, int blas_threads);

// A square column-major matrix factorised once; solve() then costs one
// pair of triangular solves per right-hand side. The factorisation runs on
// the BLAS's current thread count (set_blas_threads), inside a BlasThreads
// scope (thread_policy.h).
class LuFactors final : public FactoredSystem {
  public:
    // Factorises a (n x n, column-major; taken over). Throws
    // std::runtime_error when the matrix is singular (the callers check that
    // its entries are finite before). With DenseFactorisation::ldlt a must
    // equal its transpose; its upper triangle is not read. Unless
    // with_condition is false, the 1-norm of A is taken first (in parallel,
    // timed on its own) for reciprocal_condition().
    LuFactors(int n, std::vector<cplx> a, DenseFactorisation method = DenseFactorisation::lu,
              bool with_condition = true);
    // The same for a matrix in the dense backend's storage (its size is n),
    // factorised where it lies.
    explicit LuFactors(DenseMatrix a, DenseFactorisation method = DenseFactorisation::lu, bool with_condition = true);

    // Solves A X = B in place: b holds nrhs columns of n values each, on
    // the BLAS threads of the factorisation.
    void solve(std::vector<cplx>& b, int nrhs = 1) const override;

    int size() const { return n_; }
    DenseFactorisation method() const { return method_; }

    // Estimate of 1 / cond_1(A), the reciprocal condition number in the
    // 1-norm (LAPACK zgecon or zsycon on the factors): near 0 for a matrix
    // close to singular, 1 for the identity. Computed on the first call.
    // Throws std::logic_error when the factors were made without the norm.
    double reciprocal_condition() const override;

    // Wall times (s): the 1-norm before the factorisation, the
    // factorisation alone (zgetrf or zsytrf), and the condition estimate:
    // the norm plus the estimate on the factors once reciprocal_condition()
    // has run.
    double norm_seconds() const { return norm_seconds_; }
    double factor_seconds() const { return factor_seconds_; }
    double condition_seconds() const { return norm_seconds_ + estimate_seconds_; }

  private:
    int n_;
    DenseFactorisation method_;
    bool with_condition_;
    double one_norm_ = 0.0;  // ||A||_1 before factorisation
    double norm_seconds_ = 0.0, factor_seconds_ = 0.0;
    mutable double estimate_seconds_ = 0.0;
    mutable double reciprocal_condition_ = -1.0;
    DenseMatrix lu_;
    std::vector<int> pivots_;
    int blas_threads_;  // the BLAS's count at the factorisation, for the solves too
};

// Solves A x = b in place by LU factorisation with partial pivoting; a is
// n x n column-major, b becomes x. Throws std::runtime_error when the matrix
// is singular.
void solve_dense(int n, std::vector<cplx>& a, std::vector<cplx>& b);

// ||A||_1, the largest column sum of |a_ij|, of an n x n column-major
// matrix (leading dimension ld) on up to `threads` threads of its own,
// joined before it returns (an OpenMP team's idle workers would spin into
// the factorisation after it); with lower_only, of the symmetric matrix
// whose lower triangle a holds.
double one_norm(int n, const cplx* a, long ld, int threads, bool lower_only = false);

// The matrix of a square operator, n x n column-major: all of it, or, for
// a symmetric operator, its lower triangle: the unknowns in groups of at
// most kSymmetricTile (close together in space when op.positions are
// given: a block routine's cost follows the triangles the block touches,
// and a run of RWG numbers is scattered over the mesh), each pair of
// groups filled once, the diagonal pairs whole (about n (n + kSymmetricTile)
// / 2 entries instead of n^2), through one call of op.fill with one thread
// each on `threads` threads; then mirrored into the upper triangle unless
// the matrix is for the LDL^T factorisation, which reads the lower triangle
// alone.
inline constexpr int kSymmetricTile = 64;
std::vector<cplx> fill_dense(const BlockOperator& op, int threads, DenseFactorisation method);

// Copies the lower triangle of an n x n column-major matrix into its upper
// triangle, on up to `threads` OpenMP threads.
void mirror_lower_triangle(int n, cplx* a, long ld, int threads);

// Threads for the factorisation: those asked for, at most the machine's
// cores, and below 128 unknowns per thread fewer, where a threaded
// factorisation gains little. The former cap of one thread per 240
// unknowns cost 1.77x at n = 2000 on 15 threads (9 BLAS threads) against
// zgetrf on 15 (bench/dense_solve on a quiet machine): from 2000 unknowns
// up zgetrf is fastest on every core it is given.
inline constexpr int kUnknownsPerBlasThread = 128;
int blas_thread_count(int threads, int unknowns);

// Sets the thread count of the BLAS library where it offers one.
void set_blas_threads(int threads);

}  // namespace sie::solver
