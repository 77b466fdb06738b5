// The BLAS and LAPACK routines of the compressed backend (Fortran calling
// convention, hidden string lengths last).
#pragma once

#include <complex>
#include <cstddef>

extern "C" {
// With beta zero, c is written without being read, so stale contents there do no harm.
void zgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k, const std::complex<double>* alpha,
            const std::complex<double>* a, const int* lda, const std::complex<double>* b, const int* ldb,
            const std::complex<double>* beta, std::complex<double>* c, const int* ldc, std::size_t, std::size_t);
// Overwrites a with R on and above the diagonal and the reflectors below, which zungqr needs
// together with tau.
void zgeqrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, std::complex<double>* tau,
             std::complex<double>* work, const int* lwork, int* info);
// Expands those reflectors in place into orthonormal columns, so R must be copied out first; needs
// m >= n >= k.
void zungqr_(const int* m, const int* n, const int* k, std::complex<double>* a, const int* lda,
             const std::complex<double>* tau, std::complex<double>* work, const int* lwork, int* info);
// Destroys a; vt receives V already conjugate-transposed, and s comes in descending order.
void zgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, std::complex<double>* a, const int* lda,
             double* s, std::complex<double>* u, const int* ldu, std::complex<double>* vt, const int* ldvt,
             std::complex<double>* work, const int* lwork, double* rwork, int* info, std::size_t, std::size_t);
// A positive info means an exactly zero pivot: the factors exist but cannot be used to solve or
// invert.
void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv, int* info);
void zgetrs_(const char* trans, const int* n, const int* nrhs, const std::complex<double>* a, const int* lda,
             const int* ipiv, std::complex<double>* b, const int* ldb, int* info, std::size_t);
// Takes zgetrf's factors and pivots unchanged and overwrites the factors with the inverse.
void zgetri_(const int* n, std::complex<double>* a, const int* lda, const int* ipiv, std::complex<double>* work,
             const int* lwork, int* info);
}
