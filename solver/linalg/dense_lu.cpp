#include "solver/linalg/dense_lu.h"

#include <omp.h>

#include <algorithm>
#include <stdexcept>
#include <string>

extern "C" {
// LAPACK: LU factorisation with partial pivoting, and the solve with its factors.
void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv, int* info);
double zlange_(const char* norm, const int* m, const int* n, const std::complex<double>* a, const int* lda,
               double* work, std::size_t norm_length);
void zgecon_(const char* norm, const int* n, const std::complex<double>* a, const int* lda, const double* anorm,
             double* rcond, std::complex<double>* work, double* rwork, int* info, std::size_t norm_length);
void zgetrs_(const char* trans, const int* n, const int* nrhs, const std::complex<double>* a, const int* lda,
             const int* ipiv, std::complex<double>* b, const int* ldb, int* info, std::size_t trans_length);
// OpenBLAS: thread count of its own pool (absent from other BLAS builds).
void openblas_set_num_threads(int threads) __attribute__((weak));
}

namespace sie::solver {

LuFactors::LuFactors(int n, std::vector<cplx> a) : n_(n), lu_(std::move(a)), pivots_(std::max(n, 1)) {
    if (static_cast<long>(lu_.size()) != static_cast<long>(n) * n)
        throw std::invalid_argument("LuFactors: the matrix is not " + std::to_string(n) + " x " + std::to_string(n));
    const int lda = std::max(n, 1);
    int info = 0;
    if (n > 0) one_norm_ = zlange_("1", &n, &n, lu_.data(), &lda, nullptr, 1);
    zgetrf_(&n, &n, lu_.data(), &lda, pivots_.data(), &info);
    if (info > 0)
        throw std::runtime_error("the system matrix is singular (zgetrf: zero pivot " + std::to_string(info) + ")");
    if (info < 0) throw std::runtime_error("zgetrf: argument " + std::to_string(-info) + " is invalid");
}

void LuFactors::solve(std::vector<cplx>& b, int nrhs) const {
    if (nrhs < 0 || static_cast<long>(b.size()) != static_cast<long>(n_) * nrhs)
        throw std::invalid_argument("LuFactors::solve: the right-hand sides do not match the matrix");
    if (nrhs == 0 || n_ == 0) return;
    const int lda = std::max(n_, 1);
    int info = 0;
    zgetrs_("N", &n_, &nrhs, lu_.data(), &lda, pivots_.data(), b.data(), &lda, &info, 1);
    if (info != 0) throw std::runtime_error("zgetrs: argument " + std::to_string(-info) + " is invalid");
}

double LuFactors::reciprocal_condition() const {
    if (n_ == 0) return 1.0;
    const int lda = std::max(n_, 1);
    std::vector<cplx> work(2 * static_cast<std::size_t>(n_));
    std::vector<double> rwork(2 * static_cast<std::size_t>(n_));
    double rcond = 0.0;
    int info = 0;
    zgecon_("1", &n_, lu_.data(), &lda, &one_norm_, &rcond, work.data(), rwork.data(), &info, 1);
    if (info != 0) throw std::runtime_error("zgecon: argument " + std::to_string(-info) + " is invalid");
    return rcond;
}

void solve_dense(int n, std::vector<cplx>& a, std::vector<cplx>& b) {
    if (static_cast<long>(a.size()) != static_cast<long>(n) * n || static_cast<int>(b.size()) != n)
        throw std::invalid_argument("solve_dense: matrix and right-hand side do not match");
    const LuFactors lu(n, std::move(a));
    lu.solve(b);
}

int blas_thread_count(int threads, int unknowns) {
    const int cores = omp_get_num_procs();
    const int by_cores = threads < cores ? threads : cores - 1;
    const int by_size = (unknowns + kUnknownsPerBlasThread - 1) / kUnknownsPerBlasThread;
    return std::max(1, std::min(by_cores, by_size));
}

void set_blas_threads(int threads) {
    if (openblas_set_num_threads) openblas_set_num_threads(threads);
}

}  // namespace sie::solver
