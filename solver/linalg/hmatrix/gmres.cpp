#include "solver/linalg/hmatrix/gmres.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

namespace sie::solver::hmatrix {
namespace {

// Threads for a vector operation of length n: one per 32768 entries. A
// parallel region costs more than a short loop, and far more when other
// processes take the cores (threads waiting at its barrier for one that
// is descheduled).
int vector_threads(int n, int threads) { return std::max(1, std::min(threads, n / 32768)); }

double norm(int n, const cplx* a, int threads) {
    threads = vector_threads(n, threads);
    double s = 0.0;
#pragma omp parallel for reduction(+ : s) num_threads(threads) schedule(static)
    for (int i = 0; i < n; ++i) s += std::norm(a[i]);
    return std::sqrt(s);
}

// conj(a) . b
cplx dotc(int n, const cplx* a, const cplx* b, int threads) {
    threads = vector_threads(n, threads);
    double re = 0.0, im = 0.0;
#pragma omp parallel for reduction(+ : re, im) num_threads(threads) schedule(static)
    for (int i = 0; i < n; ++i) {
        const cplx p = std::conj(a[i]) * b[i];
        re += p.real(), im += p.imag();
    }
    return {re, im};
}

void axpy(int n, cplx alpha, const cplx* x, cplx* y, int threads) {
    threads = vector_threads(n, threads);
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int i = 0; i < n; ++i) y[i] += alpha * x[i];
}

// One right-hand side's GMRES(m): its Krylov basis (grown as the
// iterations need it), Hessenberg matrix and Givens rotations.
struct Run {
    std::vector<std::vector<cplx>> v;
    std::vector<cplx> h, g, cs, sn, y;
    int j = 0;              // steps in the current cycle
    double b_norm = 0.0, beta = 0.0;
    bool active = false;    // in a cycle
    bool done = false;
    GmresResult result;
};

// One Arnoldi step by modified Gram-Schmidt (Saad 2003, alg. 6.2): the
// new vector w (n entries) becomes v_{j+1}, h_ij = v_i^H w and w -= h_ij
// v_i for i <= j, h_{j+1,j} = |w| and v_{j+1} = w / h_{j+1,j}. Returns
// h_{j+1,j}.
double arnoldi_step(Run& run, int n, int m, const cplx* w, int threads) {
    const int j = run.j;
    if (static_cast<int>(run.v.size()) < j + 2) run.v.emplace_back(n);
    cplx* vn = run.v[j + 1].data();
    std::copy(w, w + n, vn);
    for (int i = 0; i <= j; ++i) {
        const cplx* vi = run.v[i].data();
        const cplx hij = dotc(n, vi, vn, threads);
        run.h[i + static_cast<std::size_t>(j) * (m + 1)] = hij;
        axpy(n, -hij, vi, vn, threads);
    }
    const double hn = norm(n, vn, threads);
    run.h[j + 1 + static_cast<std::size_t>(j) * (m + 1)] = hn;
    if (hn > 0.0)
        for (int i = 0; i < n; ++i) vn[i] /= hn;
    return hn;
}

// Column j of H reduced to upper triangular form (Saad 2003, sec. 6.5.3):
// the earlier rotations applied to it, then a new rotation
// [c s; -s* c*] with c = h_jj / d, s = h_{j+1,j} / d, d = |(h_jj,
// h_{j+1,j})|, applied to it and to g. Returns the residual estimate
// |g_{j+1}| / |b|.
double givens_step(Run& run, int m) {
    const int j = run.j;
    cplx* hj = run.h.data() + static_cast<std::size_t>(j) * (m + 1);
    for (int i = 0; i < j; ++i) {
        const cplx t = std::conj(run.cs[i]) * hj[i] + std::conj(run.sn[i]) * hj[i + 1];
        hj[i + 1] = -run.sn[i] * hj[i] + run.cs[i] * hj[i + 1];
        hj[i] = t;
    }
    const double d = std::hypot(std::abs(hj[j]), std::abs(hj[j + 1]));
    if (d == 0.0) {
        run.cs[j] = 1.0, run.sn[j] = 0.0;
    } else {
        run.cs[j] = hj[j] / d;
        run.sn[j] = hj[j + 1] / d;
    }
    hj[j] = d;
    hj[j + 1] = 0.0;
    run.g[j + 1] = -run.sn[j] * run.g[j];
    run.g[j] = std::conj(run.cs[j]) * run.g[j];
    return std::abs(run.g[j + 1]) / run.b_norm;
}

// The correction of a cycle before the preconditioner: y = H^-1 g (upper
// triangular, j x j, by back-substitution) and w = V y (n entries).
void cycle_correction(Run& run, int n, int m, cplx* w, int threads) {
    const int j = run.j;
    for (int i = j - 1; i >= 0; --i) {
        cplx s = run.g[i];
        for (int l = i + 1; l < j; ++l) s -= run.h[i + static_cast<std::size_t>(l) * (m + 1)] * run.y[l];
        run.y[i] = s / run.h[i + static_cast<std::size_t>(i) * (m + 1)];
    }
    std::fill(w, w + n, cplx(0.0));
    for (int i = 0; i < j; ++i) axpy(n, run.y[i], run.v[i].data(), w, threads);
}

// The runs of all right-hand sides, stepped together so that A and M^-1
// are applied to the columns of every run still iterating at once.
class ManyRuns {
  public:
    ManyRuns(int n, int nrhs, const ApplyMany& a, const ApplyMany& m_inverse, const cplx* b, cplx* x,
             double tolerance, int max_iterations, int restart, int threads)
        : n_(n), ns_(static_cast<std::size_t>(n)), m_(std::max(1, restart)), a_(a), m_inverse_(m_inverse), b_(b),
          x_(x), tolerance_(tolerance), max_iterations_(max_iterations), threads_(threads), runs_(nrhs) {}

    // The runs set up: |b| of each; a zero b has the solution x = 0 and is
    // done, the others start their first cycle.
    void start() {
        list_.clear();
        for (int r = 0; r < static_cast<int>(runs_.size()); ++r) {
            Run& run = runs_[r];
            run.h.assign(static_cast<std::size_t>(m_ + 1) * m_, 0.0);
            run.g.assign(m_ + 1, 0.0);
            run.cs.assign(m_, 0.0), run.sn.assign(m_, 0.0), run.y.assign(m_, 0.0);
            run.b_norm = norm(n_, b_ + r * ns_, threads_);
            if (run.b_norm == 0.0) {
                std::fill(x_ + r * ns_, x_ + (r + 1) * ns_, cplx(0.0));
                run.result.converged = run.done = true;
            } else {
                list_.push_back(r);
            }
        }
        restart_runs();
    }

    // One step of every run in a cycle: w = A M^-1 v_j for all at once,
    // then each one's Arnoldi step and rotation. Tells `iteration` of the
    // largest iteration count and estimate; returns false when no run is
    // in a cycle.
    bool step(const std::function<void(int, double)>& iteration) {
        list_.clear();
        for (int r = 0; r < static_cast<int>(runs_.size()); ++r)
            if (runs_[r].active) list_.push_back(r);
        if (list_.empty()) return false;
        const int k = static_cast<int>(list_.size());
        in_.resize(ns_ * k), out_.resize(ns_ * k), z_.resize(ns_ * k);
        for (int c = 0; c < k; ++c) {
            const Run& run = runs_[list_[c]];
            std::copy(run.v[run.j].begin(), run.v[run.j].end(), in_.begin() + c * ns_);
        }
        m_inverse_(in_.data(), z_.data(), k);
        a_(z_.data(), out_.data(), k);
        int most = 0;
        double worst = 0.0;
        ending_.clear();
        for (int c = 0; c < k; ++c) {
            Run& run = runs_[list_[c]];
            ++run.result.iterations;
            const double hn = arnoldi_step(run, n_, m_, out_.data() + c * ns_, threads_);
            const double estimate = givens_step(run, m_);
            ++run.j;
            most = std::max(most, run.result.iterations);
            worst = std::max(worst, estimate);
            if (estimate <= tolerance_ || hn == 0.0 || run.j == m_ || run.result.iterations >= max_iterations_)
                ending_.push_back(list_[c]);
        }
        if (iteration) iteration(most, worst);
        end_cycles();
        return true;
    }

    std::vector<GmresResult> results() const {
        std::vector<GmresResult> out(runs_.size());
        for (std::size_t r = 0; r < runs_.size(); ++r) out[r] = runs_[r].result;
        return out;
    }

  private:
    // The runs at the end of a cycle: x += M^-1 V y for all at once, then
    // their true residuals.
    void end_cycles() {
        if (ending_.empty()) return;
        const int e = static_cast<int>(ending_.size());
        in_.resize(ns_ * e), z_.resize(ns_ * e);
        for (int c = 0; c < e; ++c) cycle_correction(runs_[ending_[c]], n_, m_, in_.data() + c * ns_, threads_);
        m_inverse_(in_.data(), z_.data(), e);
        for (int c = 0; c < e; ++c) {
            cplx* xc = x_ + ending_[c] * ns_;
            const cplx* zc = z_.data() + c * ns_;
            for (int i = 0; i < n_; ++i) xc[i] += zc[i];
        }
        list_ = ending_;
        restart_runs();
    }

    // r = b - A x for the columns of list_, into in_; their norms set beta
    // and the residual; a converged, exhausted or non-finite run is done,
    // the others (re)start a cycle with v_0 = r / beta and g = beta e_1.
    void restart_runs() {
        const int k = static_cast<int>(list_.size());
        if (k == 0) return;
        in_.resize(ns_ * k), out_.resize(ns_ * k);
        for (int c = 0; c < k; ++c) std::copy(x_ + list_[c] * ns_, x_ + (list_[c] + 1) * ns_, in_.begin() + c * ns_);
        a_(in_.data(), out_.data(), k);
        for (int c = 0; c < k; ++c) {
            Run& run = runs_[list_[c]];
            cplx* r = in_.data() + c * ns_;
            const cplx* bc = b_ + list_[c] * ns_;
            const cplx* ax = out_.data() + c * ns_;
            for (int i = 0; i < n_; ++i) r[i] = bc[i] - ax[i];
            run.beta = norm(n_, r, threads_);
            run.result.residual = run.beta / run.b_norm;
            run.active = false;
            if (run.result.residual <= tolerance_) {
                run.result.converged = run.done = true;
            } else if (run.result.iterations >= max_iterations_ || !std::isfinite(run.result.residual)) {
                run.done = true;
            } else {
                if (run.v.empty()) run.v.emplace_back(n_);
                cplx* v0 = run.v[0].data();
                for (int i = 0; i < n_; ++i) v0[i] = r[i] / run.beta;
                std::fill(run.g.begin(), run.g.end(), cplx(0.0));
                run.g[0] = run.beta;
                run.j = 0;
                run.active = true;
            }
        }
    }

    const int n_;
    const std::size_t ns_;
    const int m_;
    const ApplyMany& a_;
    const ApplyMany& m_inverse_;
    const cplx* b_;
    cplx* x_;
    const double tolerance_;
    const int max_iterations_, threads_;
    std::vector<Run> runs_;
    std::vector<int> list_, ending_;  // the columns of a batch; the runs ending a cycle
    std::vector<cplx> in_, out_, z_;
};

}  // namespace

std::vector<GmresResult> gmres_many(int n, int nrhs, const ApplyMany& a, const ApplyMany& m_inverse, const cplx* b,
                                    cplx* x, double tolerance, int max_iterations, int restart, int threads,
                                    const std::function<void(int, double)>& iteration) {
    ManyRuns runs(n, nrhs, a, m_inverse, b, x, tolerance, max_iterations, restart, threads);
    runs.start();
    while (runs.step(iteration)) {
    }
    return runs.results();
}

GmresResult gmres(int n, const Apply& a, const Apply& m_inverse, const cplx* b, cplx* x, double tolerance,
                  int max_iterations, int restart, int threads, const std::function<void(int, double)>& iteration) {
    const ApplyMany many_a = [&](const cplx* in, cplx* out, int k) {
        for (int c = 0; c < k; ++c) a(in + static_cast<std::size_t>(c) * n, out + static_cast<std::size_t>(c) * n);
    };
    const ApplyMany many_m = [&](const cplx* in, cplx* out, int k) {
        for (int c = 0; c < k; ++c)
            m_inverse(in + static_cast<std::size_t>(c) * n, out + static_cast<std::size_t>(c) * n);
    };
    return gmres_many(n, 1, many_a, many_m, b, x, tolerance, max_iterations, restart, threads, iteration)[0];
}

}  // namespace sie::solver::hmatrix
