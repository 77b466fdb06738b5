#include "solver/linalg/packed_ldlt.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "solver/linalg/thread_policy.h"

extern "C" {
void zgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
            const std::complex<double>* alpha, const std::complex<double>* a, const int* lda,
            const std::complex<double>* b, const int* ldb, const std::complex<double>* beta, std::complex<double>* c,
            const int* ldc, std::size_t transa_length, std::size_t transb_length);
void zgemv_(const char* trans, const int* m, const int* n, const std::complex<double>* alpha,
            const std::complex<double>* a, const int* lda, const std::complex<double>* x, const int* incx,
            const std::complex<double>* beta, std::complex<double>* y, const int* incy, std::size_t trans_length);
void ztrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const std::complex<double>* alpha, const std::complex<double>* a, const int* lda, std::complex<double>* b,
            const int* ldb, std::size_t side_length, std::size_t uplo_length, std::size_t transa_length,
            std::size_t diag_length);
// LAPACK: Hager and Higham's estimate of the 1-norm of a matrix seen only
// through products, by reverse communication.
void zlacn2_(const int* n, std::complex<double>* v, std::complex<double>* x, double* est, int* kase, int* isave);
}

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// |Re z| + |Im z|, the modulus of LAPACK's pivot search (izamax).
inline double cabs1(const cplx& z) { return std::abs(z.real()) + std::abs(z.imag()); }

// Bunch and Kaufman's growth bound: alpha = (1 + sqrt(17)) / 8 (J. R.
// Bunch and L. Kaufman, Math. Comp. 31 (1977) 163-179), as LAPACK's zsytrf.
const double kAlpha = (1.0 + std::sqrt(17.0)) / 8.0;

// Rows of one task of the trailing update.
constexpr int kUpdateRows = 512;

void gemv(int m, int n, const cplx* a, long lda, const cplx* x, long incx, cplx* y) {
    if (m <= 0 || n <= 0) return;
    const cplx minus_one(-1.0), one(1.0);
    const int ld = static_cast<int>(lda), inc = static_cast<int>(incx), one_step = 1;
    zgemv_("N", &m, &n, &minus_one, a, &ld, x, &inc, &one, y, &one_step, 1);
}

void gemm(const char* ta, const char* tb, int m, int n, int k, cplx alpha, const cplx* a, long lda, const cplx* b,
          long ldb, cplx beta, cplx* c, long ldc) {
    if (m <= 0 || n <= 0 || k <= 0) return;
    const int la = static_cast<int>(lda), lb = static_cast<int>(ldb), lc = static_cast<int>(ldc);
    zgemm_(ta, tb, &m, &n, &k, &alpha, a, &la, b, &lb, &beta, c, &lc, 1, 1);
}

}  // namespace

std::size_t PanelMatrix::entries_for(int n, int width) {
    std::size_t total = 0;
    for (int j0 = 0; j0 < n; j0 += width)
        total += static_cast<std::size_t>(n - j0) * static_cast<std::size_t>(std::min(width, n - j0));
    return total;
}

PanelMatrix::PanelMatrix(int n, int width) : n_(n), width_(width) {
    if (n < 0 || width < 1) throw std::invalid_argument("PanelMatrix: negative size or empty panels");
    offset_.resize(static_cast<std::size_t>(panels()) + 1, 0);
    for (int p = 0; p < panels(); ++p)
        offset_[p + 1] = offset_[p] + static_cast<std::size_t>(ld(p)) * static_cast<std::size_t>(end(p) - first(p));
    // malloc: large blocks come as fresh pages, faulted in by their fill.
    void* raw = std::malloc(std::max<std::size_t>(1, offset_.back()) * sizeof(cplx));
    if (raw == nullptr) throw std::bad_alloc();
    data_.reset(static_cast<cplx*>(raw));
}

PanelMatrix PanelMatrix::from_lower(int n, const cplx* a, long lda, int width) {
    PanelMatrix m(n, width);
    for (int j = 0; j < n; ++j) {
        std::copy_n(a + j + static_cast<std::size_t>(j) * lda, n - j, m.diagonal(j));
        for (int i = m.first(m.panel_of(j)); i < j; ++i) m.diagonal(j)[i - j] = 0.0;  // the unused upper part
    }
    return m;
}

double lower_one_norm(const PanelMatrix& a, int threads) {
    const int n = a.size();
    if (n == 0) return 0.0;
    const int workers = std::clamp(n / 128, 1, std::max(1, threads));
    std::vector<double> sums(static_cast<std::size_t>(n) * workers, 0.0);
#pragma omp parallel num_threads(workers)
    {
        double* mine = sums.data() + static_cast<std::size_t>(n) * omp_get_thread_num();
#pragma omp for schedule(dynamic, 16)
        for (int j = 0; j < n; ++j) {
            const cplx* c = a.diagonal(j);
            double s = std::abs(c[0]);
            for (int i = j + 1; i < n; ++i) {
                const double m = std::abs(c[i - j]);
                s += m;
                mine[i] += m;
            }
            mine[j] += s;
        }
    }
    double norm = 0.0;
    for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int w = 0; w < workers; ++w) s += sums[j + static_cast<std::size_t>(n) * w];
        norm = std::max(norm, s);
    }
    return norm;
}

PackedLdltFactors::PackedLdltFactors(PanelMatrix a, bool with_condition)
    : a_(std::move(a)),
      swap_(a_.size()),
      d_(a_.size()),
      e_(a_.size()),
      with_condition_(with_condition),
      blas_threads_(blas_threads()) {
    const int threads = std::max(1, blas_threads_);
    if (with_condition && a_.size() > 0) {
        const auto start = Clock::now();
        one_norm_ = lower_one_norm(a_, threads);
        norm_seconds_ = seconds_since(start);
    }
    const auto start = Clock::now();
    {
        // One BLAS thread per call: the OpenMP team shares the panels out.
        const BlasThreads serial(1);
        factorise(threads);
    }
    factor_seconds_ = seconds_since(start);
}

int PackedLdltFactors::two_by_two_blocks() const {
    int count = 0;
    for (const cplx& e : e_) count += e != cplx(0.0);
    return count;
}

int PackedLdltFactors::interchanges() const {
    int count = 0;
    for (int i = 0; i < size(); ++i) count += swap_[i] != i;
    return count;
}

// The blocked Bunch-Kaufman factorisation with partial pivoting, lower
// triangle (LAPACK zsytrf and zlasyf, "L"): blocks of at most `width`
// columns, each factorised from its own W = L D (the block's columns
// updated on the fly), then the later columns updated as A22 -= L21 W21^T,
// panel by panel. Interchanges go to the rows of every earlier column as
// well, so that L ends in standard form: P A P^T = L D L^T with one P.
void PackedLdltFactors::factorise(int threads) {
    const int n = a_.size();
    if (n == 0) return;
    std::vector<cplx> w(static_cast<std::size_t>(n) * a_.width());
    for (int k0 = 0; k0 < n;) {
        const bool last = n - k0 <= a_.width();
        const long ldw = n - k0;
        const int kb = panel_step(k0, last, w, ldw);
        if (!last) trailing_update(k0, kb, w, ldw, threads);
        swap_left_rows(k0, kb, threads);
        k0 += kb;
    }
}

// One block from column k0 (zlasyf): columns k = k0, k0 + 1, ... until
// width - 1 are done (width - 1 or width of them) or, for the last block,
// all. Column k of W is column k of A less the block's earlier columns,
// W(k:n, k) = A(k:n, k) - L(k:n, k0:k) W(k, k0:k)^T. The pivot (Bunch and
// Kaufman): a 1 x 1 block at k if |a_kk| >= alpha colmax, or
// |a_kk| rowmax >= alpha colmax^2; else a 1 x 1 block after interchanging
// k and imax if |a_imax,imax| >= alpha rowmax; else a 2 x 2 block of k and
// imax (interchanged with k + 1). colmax, rowmax: the largest off-diagonal
// modulus of column k and of column imax. Returns the columns done.
int PackedLdltFactors::panel_step(int k0, bool last, std::vector<cplx>& w, long ldw) {
    const int n = a_.size(), nb = a_.width();
    PanelMatrix& a = a_;
    auto W = [&](int i, int col) -> cplx& { return w[(i - k0) + static_cast<std::size_t>(col) * ldw]; };
    // y(r0:n) -= L(r0:n, k0:k0 + count) W(x_row, 0:count)^T, the block's
    // columns in segments within one panel each, on the calling thread:
    // two OpenMP teams per column (rows shared out) took 1.4 to 3.6 times
    // zgetrf's time at n = 5000 on 15 threads of a loaded machine, against
    // 0.40 to 0.49 on one.
    auto update = [&](cplx* y, int r0, int x_row, int count) {
        if (count <= 0 || r0 >= n) return;
        for (int c0 = k0; c0 < k0 + count;) {
            const int p = a.panel_of(c0), c1 = std::min(k0 + count, a.end(p));
            gemv(n - r0, c1 - c0, a.diagonal(c0) + (r0 - c0), a.ld(p), &W(x_row, c0 - k0), ldw, y);
            c0 = c1;
        }
    };
    int k = 0;  // local column
    const int stop = last ? n - k0 : nb - 1;
    while (k < stop) {
        const int c = k0 + k;
        // W(c:n, k) = A(c:n, c) updated by the block's columns so far.
        std::copy_n(a.diagonal(c), n - c, &W(c, k));
        update(&W(c, k), c, c, k);
        const double absakk = cabs1(W(c, k));
        int imax = c;
        double colmax = 0.0;
        for (int i = c + 1; i < n; ++i)
            if (cabs1(W(i, k)) > colmax) colmax = cabs1(W(i, k)), imax = i;
        if (!(std::max(absakk, colmax) > 0.0))
            throw std::runtime_error("the system matrix is singular (LDL^T: column " + std::to_string(c + 1) +
                                     " is zero after elimination)");
        int kstep = 1, kp = c;
        if (absakk < kAlpha * colmax) {
            // Column imax, updated, into W(:, k + 1): its entries above the
            // diagonal are those of row imax of the lower triangle.
            for (int j = c; j < imax; ++j) W(j, k + 1) = a.lower(imax, j);
            std::copy_n(a.diagonal(imax), n - imax, &W(imax, k + 1));
            update(&W(c, k + 1), c, imax, k);
            double rowmax = 0.0;
            for (int j = c; j < n; ++j)
                if (j != imax) rowmax = std::max(rowmax, cabs1(W(j, k + 1)));
            if (absakk >= kAlpha * colmax * (colmax / rowmax)) {
                kp = c;
            } else if (cabs1(W(imax, k + 1)) >= kAlpha * rowmax) {
                kp = imax;
                std::copy_n(&W(c, k + 1), n - c, &W(c, k));
            } else {
                kp = imax;
                kstep = 2;
            }
        }
        const int kk = c + kstep - 1;
        if (kp != kk) {
            // The interchange of kk and kp in the trailing matrix, whose
            // columns are not updated yet: column kk's old entries go to
            // column kp (column kk itself is written from W below).
            a.lower(kp, kp) = a.lower(kk, kk);
            for (int j = kk + 1; j < kp; ++j) a.lower(kp, j) = a.lower(j, kk);
            if (kp + 1 < n) std::copy_n(a.diagonal(kk) + (kp + 1 - kk), n - kp - 1, a.diagonal(kp) + 1);
            for (int j = k0; j < c; ++j) std::swap(a.lower(kk, j), a.lower(kp, j));
            for (int j = 0; j <= kk - k0; ++j) std::swap(W(kk, j), W(kp, j));
        }
        if (kstep == 1) {
            cplx* col = a.diagonal(c);
            std::copy_n(&W(c, k), n - c, col);
            const cplx r1 = 1.0 / col[0];
            for (int i = 1; i < n - c; ++i) col[i] *= r1;
            d_[c] = col[0];
            e_[c] = 0.0;
            swap_[c] = kp;
        } else {
            // L(:, c:c+1) = W(:, k:k+1) D^-1 with D = [[d11, d21], [d21, d22]],
            // as zlasyf scales it to stay clear of overflow.
            cplx d21 = W(c + 1, k);
            const cplx d11 = W(c + 1, k + 1) / d21;
            const cplx d22 = W(c, k) / d21;
            const cplx t = 1.0 / (d11 * d22 - 1.0);
            d21 = t / d21;
            cplx* l0 = a.diagonal(c);
            cplx* l1 = a.diagonal(c + 1);
            for (int j = c + 2; j < n; ++j) {
                l0[j - c] = d21 * (d11 * W(j, k) - W(j, k + 1));
                l1[j - c - 1] = d21 * (d22 * W(j, k + 1) - W(j, k));
            }
            d_[c] = W(c, k);
            e_[c] = W(c + 1, k);
            d_[c + 1] = W(c + 1, k + 1);
            e_[c + 1] = 0.0;
            l0[0] = d_[c];
            l0[1] = 0.0;  // D's entry, kept in e_: L is unit lower triangular
            l1[0] = d_[c + 1];
            swap_[c] = c;
            swap_[c + 1] = kp;
        }
        k += kstep;
    }
    return k;
}

// A(i, j) -= sum_c L(i, c) W(j, c) over the block's columns c, for the
// later columns j >= k0 + kb and i >= j: per later panel, in runs of rows,
// one zgemm per run and segment of the block (the block may span two
// panels), the runs on the threads (a single-threaded BLAS each). The
// top square of a panel is updated whole; its upper part is not used.
void PackedLdltFactors::trailing_update(int k0, int kb, const std::vector<cplx>& w, long ldw, int threads) {
    const int n = a_.size();
    PanelMatrix& a = a_;
    struct Task {
        int t0, t1, r0, r1;
    };
    std::vector<Task> tasks;
    for (int q = a.panel_of(k0 + kb); q < a.panels(); ++q) {
        const int t0 = std::max(a.first(q), k0 + kb), t1 = a.end(q);
        if (t0 >= t1) continue;
        for (int r0 = t0; r0 < n; r0 += kUpdateRows) tasks.push_back({t0, t1, r0, std::min(n, r0 + kUpdateRows)});
    }
    const int count = static_cast<int>(tasks.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::max(1, std::min(threads, count))) if (threads > 1)
    for (int t = 0; t < count; ++t) {
        const Task& task = tasks[t];
        const int q = a.panel_of(task.t0);
        cplx* c = a.diagonal(task.t0) + (task.r0 - task.t0);
        for (int s0 = k0; s0 < k0 + kb;) {
            const int p = a.panel_of(s0), s1 = std::min(k0 + kb, a.end(p));
            gemm("N", "T", task.r1 - task.r0, task.t1 - task.t0, s1 - s0, -1.0, a.diagonal(s0) + (task.r0 - s0),
                 a.ld(p), w.data() + (task.t0 - k0) + static_cast<std::size_t>(s0 - k0) * ldw, ldw, 1.0, c, a.ld(q));
            s0 = s1;
        }
    }
}

// The block's interchanges applied to the rows of the earlier columns
// [0, k0), in runs of columns on the threads.
void PackedLdltFactors::swap_left_rows(int k0, int kb, int threads) {
    bool any = false;
    for (int i = k0; i < k0 + kb; ++i) any = any || swap_[i] != i;
    if (!any || k0 == 0) return;
    constexpr int run = 32;
    const int runs = (k0 + run - 1) / run;
#pragma omp parallel for schedule(static) num_threads(std::max(1, std::min(threads, runs))) if (k0 >= 512)
    for (int r = 0; r < runs; ++r)
        for (int i = k0; i < k0 + kb; ++i) {
            const int p = swap_[i];
            if (p == i) continue;
            for (int j = r * run; j < std::min(k0, (r + 1) * run); ++j) std::swap(a_.lower(i, j), a_.lower(p, j));
        }
}

// x = A^-1 b = P^T L^-T D^-1 L^-1 P b: the interchanges in order, then per
// panel a unit lower triangular solve of its top square and a zgemm for
// the rows below; the 1 x 1 and 2 x 2 blocks of D; the same with L^T
// backwards; the interchanges in reverse.
void PackedLdltFactors::solve(std::vector<cplx>& b, int nrhs) const {
    const int n = a_.size();
    if (nrhs < 0 || static_cast<long>(b.size()) != static_cast<long>(n) * nrhs)
        throw std::invalid_argument("PackedLdltFactors::solve: the right-hand sides do not match the matrix");
    if (nrhs == 0 || n == 0) return;
    const BlasThreads scope(blas_threads_);
    const int ldb = n;
    cplx* x = b.data();
    auto swap_rows = [&](int i, int p) {
        for (int c = 0; c < nrhs; ++c)
            std::swap(x[i + static_cast<std::size_t>(c) * n], x[p + static_cast<std::size_t>(c) * n]);
    };
    for (int i = 0; i < n; ++i)
        if (swap_[i] != i) swap_rows(i, swap_[i]);
    const cplx one(1.0);
    for (int p = 0; p < a_.panels(); ++p) {
        const int j0 = a_.first(p), j1 = a_.end(p), wdt = j1 - j0, ld = static_cast<int>(a_.ld(p));
        ztrsm_("L", "L", "N", "U", &wdt, &nrhs, &one, a_.diagonal(j0), &ld, x + j0, &ldb, 1, 1, 1, 1);
        gemm("N", "N", n - j1, nrhs, wdt, -1.0, a_.diagonal(j0) + wdt, ld, x + j0, ldb, 1.0, x + j1, ldb);
    }
    for (int i = 0; i < n;) {
        if (e_[i] == cplx(0.0)) {
            for (int c = 0; c < nrhs; ++c) x[i + static_cast<std::size_t>(c) * n] /= d_[i];
            ++i;
            continue;
        }
        // [[d_i, e_i], [e_i, d_i+1]]^-1, scaled by e_i as zsytrs does.
        const cplx akm1k = e_[i], akm1 = d_[i] / akm1k, ak = d_[i + 1] / akm1k, denom = akm1 * ak - 1.0;
        for (int c = 0; c < nrhs; ++c) {
            cplx& u = x[i + static_cast<std::size_t>(c) * n];
            cplx& v = x[i + 1 + static_cast<std::size_t>(c) * n];
            const cplx bkm1 = u / akm1k, bk = v / akm1k;
            u = (ak * bkm1 - bk) / denom;
            v = (akm1 * bk - bkm1) / denom;
        }
        i += 2;
    }
    for (int p = a_.panels() - 1; p >= 0; --p) {
        const int j0 = a_.first(p), j1 = a_.end(p), wdt = j1 - j0, ld = static_cast<int>(a_.ld(p));
        gemm("T", "N", wdt, nrhs, n - j1, -1.0, a_.diagonal(j0) + wdt, ld, x + j1, ldb, 1.0, x + j0, ldb);
        ztrsm_("L", "L", "T", "U", &wdt, &nrhs, &one, a_.diagonal(j0), &ld, x + j0, &ldb, 1, 1, 1, 1);
    }
    for (int i = n - 1; i >= 0; --i)
        if (swap_[i] != i) swap_rows(i, swap_[i]);
}

// rcond = 1 / (||A||_1 ||A^-1||_1), ||A^-1||_1 estimated by zlacn2 (N. J.
// Higham, ACM TOMS 14 (1988) 381-396) on solves with the factors; A^-1 is
// symmetric, so its transpose's products are solves as well (as zsycon).
double PackedLdltFactors::reciprocal_condition() const {
    const int n = a_.size();
    if (n == 0) return 1.0;
    if (!with_condition_)
        throw std::logic_error("PackedLdltFactors: factorised without the norm of the condition estimate");
    if (reciprocal_condition_ >= 0.0) return reciprocal_condition_;
    const auto start = Clock::now();
    double rcond = 0.0;
    if (one_norm_ > 0.0) {
        std::vector<cplx> v(n), x(n);
        double est = 0.0;
        int kase = 0;
        int isave[3] = {0, 0, 0};
        for (;;) {
            zlacn2_(&n, v.data(), x.data(), &est, &kase, isave);
            if (kase == 0) break;
            solve(x, 1);
        }
        if (est > 0.0) rcond = (1.0 / est) / one_norm_;
    }
    estimate_seconds_ = seconds_since(start);
    reciprocal_condition_ = rcond;
    return rcond;
}

PanelMatrix fill_panels(const BlockOperator& op, int threads, Progress& progress, int width) {
    const int n = op.size;
    if (n < 0) throw std::invalid_argument("fill_panels: negative size");
    PanelMatrix m(n, width);
    if (n == 0) return m;
    threads = std::max(1, threads);
    // Tasks of one panel's columns against a run of its rows, about the
    // same number of entries each (a few per thread), the tallest panels'
    // first; a panel's first run holds its top square.
    struct Task {
        int p, r0, r1;
    };
    std::vector<Task> tasks;
    const double target =
        std::max(static_cast<double>(width) * width, static_cast<double>(m.entries()) / (4.0 * threads));
    for (int p = 0; p < m.panels(); ++p) {
        const int j0 = m.first(p), w = m.end(p) - j0;
        const int rows = n - j0;
        const int pieces = std::max(1, static_cast<int>(std::ceil(static_cast<double>(rows) * w / target)));
        const int run = std::max(w, (rows + pieces - 1) / pieces);
        for (int r0 = j0; r0 < n; r0 += run) tasks.push_back({p, r0, std::min(n, r0 + run)});
    }
    std::stable_sort(tasks.begin(), tasks.end(), [&](const Task& x, const Task& y) {
        return static_cast<long>(x.r1 - x.r0) * (m.end(x.p) - m.first(x.p)) >
               static_cast<long>(y.r1 - y.r0) * (m.end(y.p) - m.first(y.p));
    });
    const long total_units = progress.total() > 0 ? progress.total() : n;
    const double all = static_cast<double>(m.entries());
    std::atomic<long> done{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    progress.update(0);
    const int count = static_cast<int>(tasks.size());
#pragma omp parallel num_threads(std::min(threads, count))
    {
        std::vector<cplx> scratch;
        std::vector<int> rows, cols;
#pragma omp for schedule(dynamic, 1)
        for (int t = 0; t < count; ++t) {
            const Task& task = tasks[t];
            const int j0 = m.first(task.p), j1 = m.end(task.p), w = j1 - j0;
            const long ld = m.ld(task.p);
            cplx* block = m.diagonal(j0) + (task.r0 - j0);
            try {
                rows.resize(task.r1 - task.r0);
                for (int i = 0; i < task.r1 - task.r0; ++i) rows[i] = task.r0 + i;
                cols.resize(w);
                for (int j = 0; j < w; ++j) cols[j] = j0 + j;
                op.fill(rows, cols, block, ld, 1);
                // The rows below the top square: their transpose too.
                const int below = std::max(task.r0, j1);
                if (below < task.r1) {
                    const int h = task.r1 - below;
                    std::vector<int> lower_rows(rows.end() - h, rows.end());
                    scratch.resize(static_cast<std::size_t>(w) * h);
                    op.fill(cols, lower_rows, scratch.data(), w, 1);
                    for (int j = 0; j < w; ++j) {
                        cplx* col = m.diagonal(j0 + j) + (below - (j0 + j));
                        for (int i = 0; i < h; ++i)
                            col[i] = 0.5 * (col[i] + scratch[j + static_cast<std::size_t>(i) * w]);
                    }
                }
                if (task.r0 == j0) {  // the top square: its mean with its transpose, upper part zero
                    cplx* top = m.diagonal(j0);
                    for (int j = 0; j < w; ++j)
                        for (int i = j + 1; i < w; ++i) {
                            cplx& lo = top[i + j * ld];
                            lo = 0.5 * (lo + top[j + i * ld]);
                        }
                    for (int j = 1; j < w; ++j)
                        for (int i = 0; i < j; ++i) top[i + j * ld] = 0.0;
                }
            } catch (...) {
                const std::lock_guard<std::mutex> guard(failure_lock);
                if (!failure) failure = std::current_exception();
            }
            const long entries = static_cast<long>(task.r1 - task.r0) * w;
            const long now = done.fetch_add(entries, std::memory_order_relaxed) + entries;
            if (omp_get_thread_num() == 0) progress.update(static_cast<long>(now / all * total_units));
        }
    }
    if (failure) std::rethrow_exception(failure);
    progress.update(total_units);
    progress.finish();
    return m;
}

}  // namespace sie::solver
