#include "solver/linalg/dense_lu.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "solver/linalg/thread_policy.h"

extern "C" {
// LAPACK: LU factorisation with partial pivoting, its solve and condition
// estimate; the same for the Bunch-Kaufman factorisation of a symmetric matrix.
void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv, int* info);
void zgecon_(const char* norm, const int* n, const std::complex<double>* a, const int* lda, const double* anorm,
             double* rcond, std::complex<double>* work, double* rwork, int* info, std::size_t norm_length);
void zgetrs_(const char* trans, const int* n, const int* nrhs, const std::complex<double>* a, const int* lda,
             const int* ipiv, std::complex<double>* b, const int* ldb, int* info, std::size_t trans_length);
void zsytrf_(const char* uplo, const int* n, std::complex<double>* a, const int* lda, int* ipiv,
             std::complex<double>* work, const int* lwork, int* info, std::size_t uplo_length);
void zsytrs_(const char* uplo, const int* n, const int* nrhs, const std::complex<double>* a, const int* lda,
             const int* ipiv, std::complex<double>* b, const int* ldb, int* info, std::size_t uplo_length);
void zsycon_(const char* uplo, const int* n, const std::complex<double>* a, const int* lda, const int* ipiv,
             const double* anorm, double* rcond, std::complex<double>* work, int* info, std::size_t uplo_length);
// OpenBLAS: thread count of its own pool (absent from other BLAS builds).
void openblas_set_num_threads(int threads) __attribute__((weak));
}

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// |z| without the care of hypot for huge parts: the entries here are
// finite and far from overflow; a column whose sum overflows is summed
// again with std::abs.
inline double magnitude(const cplx& z) { return std::sqrt(z.real() * z.real() + z.imag() * z.imag()); }

double column_sum(const cplx* c, long rows) {
    double s = 0.0;
    for (long i = 0; i < rows; ++i) s += magnitude(c[i]);
    if (!std::isfinite(s)) {
        s = 0.0;
        for (long i = 0; i < rows; ++i) s += std::abs(c[i]);
    }
    return s;
}

// Runs work(w) for w = 0 .. workers - 1, worker 0 on the calling thread and
// the others on threads of their own, joined before it returns: unlike an
// OpenMP team, whose idle workers spin for some milliseconds after the
// region (GCC's default GOMP_SPINCOUNT), no thread is left running into
// the factorisation that follows. A thread that cannot be started runs its
// share on the calling thread.
// Columns per worker of the norm: below that a thread costs more to start
// than it saves.
constexpr int kNormColumnsPerThread = 128;

template <class Work>
void on_own_threads(int workers, Work&& work) {
    std::vector<std::thread> pool;
    std::vector<int> unstarted;
    for (int w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(std::ref(work), w);
        } catch (const std::system_error&) {
            unstarted.push_back(w);
        }
    }
    work(0);
    for (int w : unstarted) work(w);
    for (std::thread& t : pool) t.join();
}

}  // namespace

const char* dense_factorisation_name(DenseFactorisation f) {
    switch (f) {
        case DenseFactorisation::ldlt: return "ldlt";
        case DenseFactorisation::ldlt_packed: return "ldlt_packed";
        case DenseFactorisation::lu: break;
    }
    return "lu";
}

DenseFactorisation dense_factorisation(bool symmetric, int blas_threads) {
    return symmetric && blas_threads <= kLdltMaxThreads ? DenseFactorisation::ldlt : DenseFactorisation::lu;
}

// ||A||_1 = max_j sum_i |a_ij| (Golub and Van Loan, Matrix Computations,
// 2.3.2), the columns in contiguous shares of the workers.
double one_norm(int n, const cplx* a, long ld, int threads, bool lower_only) {
    if (n <= 0) return 0.0;
    const int workers = std::clamp((n + kNormColumnsPerThread - 1) / kNormColumnsPerThread, 1, std::max(1, threads));
    std::vector<double> largest(workers, 0.0);
    double norm = 0.0;
    if (!lower_only) {
        on_own_threads(workers, [&](int w) {
            const int first = static_cast<int>(static_cast<long>(n) * w / workers);
            const int last = static_cast<int>(static_cast<long>(n) * (w + 1) / workers);
            double m = 0.0;
            for (int j = first; j < last; ++j) m = std::max(m, column_sum(a + j * ld, n));
            largest[w] = m;
        });
        norm = *std::max_element(largest.begin(), largest.end());
    } else {
        // Column j of A is column j of the lower triangle (rows j..n-1) and
        // row j of it (columns 0..j-1): each worker sums its columns of the
        // lower triangle, taken in runs of 16 as they come, into both.
        std::vector<double> sums(static_cast<std::size_t>(n) * workers, 0.0);
        std::atomic<int> next{0};
        constexpr int run = 16;
        on_own_threads(workers, [&](int w) {
            double* mine = sums.data() + static_cast<std::size_t>(n) * w;
            for (int first = next.fetch_add(run); first < n; first = next.fetch_add(run))
                for (int j = first; j < std::min(n, first + run); ++j) {
                    const cplx* c = a + j * ld;
                    mine[j] += magnitude(c[j]);
                    for (int i = j + 1; i < n; ++i) {
                        const double m = magnitude(c[i]);
                        mine[j] += m;
                        mine[i] += m;
                    }
                }
        });
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int w = 0; w < workers; ++w) s += sums[j + static_cast<std::size_t>(n) * w];
            norm = std::max(norm, s);
        }
    }
    if (!std::isfinite(norm)) {
        norm = 0.0;
        for (int j = 0; j < n; ++j) {
            double s = 0.0;
            for (int i = 0; i < n; ++i) s += std::abs(lower_only && i < j ? a[j + i * ld] : a[i + j * ld]);
            norm = std::max(norm, s);
        }
    }
    return norm;
}

namespace {

// a as the backend's storage, once it is known to hold n x n entries.
DenseMatrix square_matrix(int n, std::vector<cplx>&& a) {
    if (n < 0 || static_cast<long>(a.size()) != static_cast<long>(n) * n)
        throw std::invalid_argument("LuFactors: the matrix is not " + std::to_string(n) + " x " + std::to_string(n));
    return DenseMatrix(n, std::move(a));
}

}  // namespace

LuFactors::LuFactors(int n, std::vector<cplx> a, DenseFactorisation method, bool with_condition)
    : LuFactors(square_matrix(n, std::move(a)), method, with_condition) {}

LuFactors::LuFactors(DenseMatrix a, DenseFactorisation method, bool with_condition)
    : n_(a.size()), method_(method), with_condition_(with_condition), lu_(std::move(a)),
      pivots_(std::max(n_, 1)), blas_threads_(blas_threads()) {
    if (method == DenseFactorisation::ldlt_packed)
        throw std::invalid_argument("LuFactors: the packed LDL^T factorises a PanelMatrix (PackedLdltFactors)");
    const int n = n_;
    const int lda = std::max(n, 1);
    const bool ldlt = method == DenseFactorisation::ldlt;
    const BlasThreads scope(blas_threads_);
    if (n > 0 && with_condition) {
        const auto start = Clock::now();
        one_norm_ = one_norm(n, lu_.data(), lda, blas_threads(), ldlt);
        norm_seconds_ = seconds_since(start);
    }
    int info = 0;
    const auto start = Clock::now();
    if (ldlt) {
        int lwork = -1;
        cplx query = 0.0;
        zsytrf_("L", &n, lu_.data(), &lda, pivots_.data(), &query, &lwork, &info, 1);
        lwork = std::max(1, static_cast<int>(query.real()));
        // The vectorised zgemv of OpenBLAS 0.3.21 (Haswell and later
        // kernels), called by zlasyf on rows of the workspace (stride n),
        // reads up to 3 strides past the workspace's end: without the margin
        // zsytrf faults at n = 1100, 1500 or 2000, say.
        std::vector<cplx> work(static_cast<std::size_t>(lwork) + 4 * static_cast<std::size_t>(n) + 64);
        zsytrf_("L", &n, lu_.data(), &lda, pivots_.data(), work.data(), &lwork, &info, 1);
    } else {
        zgetrf_(&n, &n, lu_.data(), &lda, pivots_.data(), &info);
    }
    factor_seconds_ = seconds_since(start);
    const char* routine = ldlt ? "zsytrf" : "zgetrf";
    if (info > 0)
        throw std::runtime_error(std::string("the system matrix is singular (") + routine + ": zero pivot " +
                                 std::to_string(info) + ")");
    if (info < 0) throw std::runtime_error(std::string(routine) + ": argument " + std::to_string(-info) + " is invalid");
}

void LuFactors::solve(std::vector<cplx>& b, int nrhs) const {
    if (nrhs < 0 || static_cast<long>(b.size()) != static_cast<long>(n_) * nrhs)
        throw std::invalid_argument("LuFactors::solve: the right-hand sides do not match the matrix");
    if (nrhs == 0 || n_ == 0) return;
    const int lda = std::max(n_, 1);
    int info = 0;
    const BlasThreads scope(blas_threads_);
    if (method_ == DenseFactorisation::ldlt)
        zsytrs_("L", &n_, &nrhs, lu_.data(), &lda, pivots_.data(), b.data(), &lda, &info, 1);
    else
        zgetrs_("N", &n_, &nrhs, lu_.data(), &lda, pivots_.data(), b.data(), &lda, &info, 1);
    if (info != 0)
        throw std::runtime_error(std::string(method_ == DenseFactorisation::ldlt ? "zsytrs" : "zgetrs") +
                                 ": argument " + std::to_string(-info) + " is invalid");
}

double LuFactors::reciprocal_condition() const {
    if (n_ == 0) return 1.0;
    if (!with_condition_) throw std::logic_error("LuFactors: factorised without the norm of the condition estimate");
    if (reciprocal_condition_ >= 0.0) return reciprocal_condition_;
    const auto start = Clock::now();
    const int lda = std::max(n_, 1);
    const BlasThreads scope(blas_threads_);
    std::vector<cplx> work(2 * static_cast<std::size_t>(n_));
    double rcond = 0.0;
    int info = 0;
    if (method_ == DenseFactorisation::ldlt) {
        zsycon_("L", &n_, lu_.data(), &lda, pivots_.data(), &one_norm_, &rcond, work.data(), &info, 1);
    } else {
        std::vector<double> rwork(2 * static_cast<std::size_t>(n_));
        zgecon_("1", &n_, lu_.data(), &lda, &one_norm_, &rcond, work.data(), rwork.data(), &info, 1);
    }
    if (info != 0)
        throw std::runtime_error(std::string(method_ == DenseFactorisation::ldlt ? "zsycon" : "zgecon") +
                                 ": argument " + std::to_string(-info) + " is invalid");
    estimate_seconds_ = seconds_since(start);
    reciprocal_condition_ = rcond;
    return rcond;
}

void solve_dense(int n, std::vector<cplx>& a, std::vector<cplx>& b) {
    if (static_cast<long>(a.size()) != static_cast<long>(n) * n || static_cast<int>(b.size()) != n)
        throw std::invalid_argument("solve_dense: matrix and right-hand side do not match");
    const LuFactors lu(n, std::move(a), DenseFactorisation::lu, false);
    lu.solve(b);
}

void mirror_lower_triangle(int n, cplx* a, long ld, int threads) {
    // In square tiles, so that both the reads down the columns of the lower
    // triangle and the writes along its rows stay in cache.
    constexpr int tile = 64;
    const int tiles = (n + tile - 1) / tile;
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(1, threads))
    for (int tj = 0; tj < tiles; ++tj)
        for (int ti = tj; ti < tiles; ++ti) {
            const int j0 = tj * tile, j1 = std::min(n, j0 + tile), i0 = ti * tile, i1 = std::min(n, i0 + tile);
            for (int i = i0; i < i1; ++i)
                for (int j = j0; j < std::min(j1, i); ++j) a[j + i * ld] = a[i + j * ld];
        }
}

namespace {

// The unknowns in groups of at most `size`: by recursive bisection of their
// positions along the longest side of each group's bounding box, so that a
// group's functions share their triangles (a block routine's cost follows
// the triangles its rows and columns touch), or in runs of the operator's
// order when it gives no positions. Each group is sorted.
std::vector<std::vector<int>> unknown_groups(const BlockOperator& op, int size) {
    const int n = op.size;
    std::vector<std::vector<int>> groups;
    if (static_cast<int>(op.positions.size()) != n) {
        for (int first = 0; first < n; first += size) {
            groups.emplace_back(std::min(size, n - first));
            std::iota(groups.back().begin(), groups.back().end(), first);
        }
        return groups;
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::pair<int, int>> pending{{0, n}};
    while (!pending.empty()) {
        const auto [lo, hi] = pending.back();
        pending.pop_back();
        if (hi - lo <= size) {
            groups.emplace_back(order.begin() + lo, order.begin() + hi);
            std::sort(groups.back().begin(), groups.back().end());
            continue;
        }
        std::array<double, 3> low{}, high{};
        low.fill(1e300);
        high.fill(-1e300);
        for (int k = lo; k < hi; ++k)
            for (int d = 0; d < 3; ++d) {
                low[d] = std::min(low[d], op.positions[order[k]][d]);
                high[d] = std::max(high[d], op.positions[order[k]][d]);
            }
        int axis = 0;
        for (int d = 1; d < 3; ++d)
            if (high[d] - low[d] > high[axis] - low[axis]) axis = d;
        const int mid = lo + (hi - lo) / 2;
        std::nth_element(order.begin() + lo, order.begin() + mid, order.begin() + hi,
                         [&](int a, int b) { return op.positions[a][axis] < op.positions[b][axis]; });
        pending.emplace_back(lo, mid);
        pending.emplace_back(mid, hi);
    }
    return groups;
}

}  // namespace

std::vector<cplx> fill_dense(const BlockOperator& op, int threads, DenseFactorisation method) {
    const int n = op.size;
    if (n < 0) throw std::invalid_argument("fill_dense: negative size");
    if (method == DenseFactorisation::ldlt && !op.symmetric)
        throw std::invalid_argument("fill_dense: LDL^T needs a symmetric operator");
    std::vector<cplx> a(static_cast<std::size_t>(n) * n);
    if (n == 0) return a;
    threads = std::max(1, threads);
    if (!op.symmetric) {
        std::vector<int> all(n);
        std::iota(all.begin(), all.end(), 0);
        op.fill(all, all, a.data(), n, threads);
        return a;
    }
    // Every pair of groups (gi >= gj) once, filled into a buffer and its
    // entries put in the lower triangle: A(r, c) at (max, min).
    const std::vector<std::vector<int>> groups = unknown_groups(op, kSymmetricTile);
    std::vector<std::pair<int, int>> work;
    for (int gj = 0; gj < static_cast<int>(groups.size()); ++gj)
        for (int gi = gj; gi < static_cast<int>(groups.size()); ++gi) work.emplace_back(gi, gj);
    std::exception_ptr failure;
#pragma omp parallel num_threads(threads)
    {
        std::vector<cplx> block;
#pragma omp for schedule(dynamic, 1)
        for (std::size_t w = 0; w < work.size(); ++w) {
            const std::vector<int>& rows = groups[work[w].first];
            const std::vector<int>& cols = groups[work[w].second];
            const long ld = static_cast<long>(rows.size());
            block.resize(rows.size() * cols.size());
            try {
                op.fill(rows, cols, block.data(), ld, 1);
            } catch (...) {
#pragma omp critical(sie_fill_dense_failure)
                if (!failure) failure = std::current_exception();
                continue;
            }
            for (std::size_t j = 0; j < cols.size(); ++j)
                for (std::size_t i = 0; i < rows.size(); ++i) {
                    const int r = rows[i], c = cols[j];
                    if (r >= c) a[r + static_cast<std::size_t>(c) * n] = block[i + j * ld];
                    else if (work[w].first != work[w].second) a[c + static_cast<std::size_t>(r) * n] = block[i + j * ld];
                }
        }
    }
    if (failure) std::rethrow_exception(failure);
    if (method == DenseFactorisation::lu) mirror_lower_triangle(n, a.data(), n, threads);
    return a;
}

int blas_thread_count(int threads, int unknowns) {
    const int by_cores = std::min(threads, omp_get_num_procs());
    const int by_size = (unknowns + kUnknownsPerBlasThread - 1) / kUnknownsPerBlasThread;
    return std::max(1, std::min(by_cores, by_size));
}

void set_blas_threads(int threads) {
    if (openblas_set_num_threads) openblas_set_num_threads(threads);
}

}  // namespace sie::solver
