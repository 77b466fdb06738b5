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

}  // namespace

std::vector<GmresResult> gmres_many(int n, int nrhs, const ApplyMany& a, const ApplyMany& m_inverse, const cplx* b,
                                    cplx* x, double tolerance, int max_iterations, int restart, int threads,
                                    const std::function<void(int, double)>& iteration) {
    const int m = std::max(1, restart);
    const std::size_t ns = static_cast<std::size_t>(n);
    std::vector<Run> runs(nrhs);
    std::vector<int> list;  // columns in a batch
    std::vector<cplx> in, out, z;

    // r = b - A x for the columns of `list`, into in (k columns); their
    // norms set beta and the residual; a converged, exhausted or
    // non-finite run is done, the others (re)start a cycle.
    auto restart_runs = [&]() {
        const int k = static_cast<int>(list.size());
        if (k == 0) return;
        in.resize(ns * k), out.resize(ns * k);
        for (int c = 0; c < k; ++c) std::copy(x + list[c] * ns, x + (list[c] + 1) * ns, in.begin() + c * ns);
        a(in.data(), out.data(), k);
        for (int c = 0; c < k; ++c) {
            Run& run = runs[list[c]];
            cplx* r = in.data() + c * ns;
            const cplx* bc = b + list[c] * ns;
            const cplx* ax = out.data() + c * ns;
            for (int i = 0; i < n; ++i) r[i] = bc[i] - ax[i];
            run.beta = norm(n, r, threads);
            run.result.residual = run.beta / run.b_norm;
            run.active = false;
            if (run.result.residual <= tolerance) {
                run.result.converged = run.done = true;
            } else if (run.result.iterations >= max_iterations || !std::isfinite(run.result.residual)) {
                run.done = true;
            } else {
                if (run.v.empty()) run.v.emplace_back(n);
                cplx* v0 = run.v[0].data();
                for (int i = 0; i < n; ++i) v0[i] = r[i] / run.beta;
                std::fill(run.g.begin(), run.g.end(), cplx(0.0));
                run.g[0] = run.beta;
                run.j = 0;
                run.active = true;
            }
        }
    };

    list.clear();
    for (int r = 0; r < nrhs; ++r) {
        Run& run = runs[r];
        run.h.assign(static_cast<std::size_t>(m + 1) * m, 0.0);
        run.g.assign(m + 1, 0.0);
        run.cs.assign(m, 0.0), run.sn.assign(m, 0.0), run.y.assign(m, 0.0);
        run.b_norm = norm(n, b + r * ns, threads);
        if (run.b_norm == 0.0) {
            std::fill(x + r * ns, x + (r + 1) * ns, cplx(0.0));
            run.result.converged = run.done = true;
        } else {
            list.push_back(r);
        }
    }
    restart_runs();

    while (true) {
        list.clear();
        for (int r = 0; r < nrhs; ++r)
            if (runs[r].active) list.push_back(r);
        if (list.empty()) break;
        const int k = static_cast<int>(list.size());
        // w = A M^-1 v_j for every run in its cycle, at once.
        in.resize(ns * k), out.resize(ns * k), z.resize(ns * k);
        for (int c = 0; c < k; ++c) {
            const Run& run = runs[list[c]];
            std::copy(run.v[run.j].begin(), run.v[run.j].end(), in.begin() + c * ns);
        }
        m_inverse(in.data(), z.data(), k);
        a(z.data(), out.data(), k);
        int most = 0;
        double worst = 0.0;
        std::vector<int> ending;
        for (int c = 0; c < k; ++c) {
            Run& run = runs[list[c]];
            const int j = run.j;
            ++run.result.iterations;
            if (static_cast<int>(run.v.size()) < j + 2) run.v.emplace_back(n);
            cplx* vn = run.v[j + 1].data();
            std::copy(out.begin() + c * ns, out.begin() + (c + 1) * ns, vn);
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
            // Apply the earlier rotations to the new column, then a new one.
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
            const double estimate = std::abs(run.g[j + 1]) / run.b_norm;
            ++run.j;
            most = std::max(most, run.result.iterations);
            worst = std::max(worst, estimate);
            if (estimate <= tolerance || hn == 0.0 || run.j == m || run.result.iterations >= max_iterations)
                ending.push_back(list[c]);
        }
        if (iteration) iteration(most, worst);
        // The runs at the end of a cycle: y = H^-1 g (upper triangular
        // j x j), x += M^-1 V y, then their true residuals.
        if (ending.empty()) continue;
        const int e = static_cast<int>(ending.size());
        in.resize(ns * e), z.resize(ns * e);
        for (int c = 0; c < e; ++c) {
            Run& run = runs[ending[c]];
            const int j = run.j;
            for (int i = j - 1; i >= 0; --i) {
                cplx s = run.g[i];
                for (int l = i + 1; l < j; ++l) s -= run.h[i + static_cast<std::size_t>(l) * (m + 1)] * run.y[l];
                run.y[i] = s / run.h[i + static_cast<std::size_t>(i) * (m + 1)];
            }
            cplx* w = in.data() + c * ns;
            std::fill(w, w + n, cplx(0.0));
            for (int i = 0; i < j; ++i) axpy(n, run.y[i], run.v[i].data(), w, threads);
        }
        m_inverse(in.data(), z.data(), e);
        for (int c = 0; c < e; ++c) {
            cplx* xc = x + ending[c] * ns;
            const cplx* zc = z.data() + c * ns;
            for (int i = 0; i < n; ++i) xc[i] += zc[i];
        }
        list = ending;
        restart_runs();
    }
    std::vector<GmresResult> results(nrhs);
    for (int r = 0; r < nrhs; ++r) results[r] = runs[r].result;
    return results;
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
