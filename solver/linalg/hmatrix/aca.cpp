#include "solver/linalg/hmatrix/aca.h"
#include "solver/linalg/hmatrix/complex_loops.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "solver/linalg/hmatrix/lapack.h"

namespace sie::solver::hmatrix {
namespace {

double norm2(const cplx* a, int n) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += std::norm(a[i]);
    return s;
}

// conj(a) . b
cplx dotc(const cplx* a, const cplx* b, int n) {
    cplx s = 0.0;
    for (int i = 0; i < n; ++i) s += std::conj(a[i]) * b[i];
    return s;
}

}  // namespace

// ACA with partial pivoting (Bebendorf 2000, Bebendorf & Rjasanow 2003).
bool aca_partial(const BlockFill& fill, const std::vector<int>& row_list, const std::vector<int>& col_list,
                 double tolerance, int max_rank, LowRank& out, long long& entries) {
    const int m = static_cast<int>(row_list.size()), n = static_cast<int>(col_list.size());
    out = LowRank{m, n, 0, {}, {}};
    std::vector<char> row_used(m, 0);
    std::vector<cplx> row(n), col(m);
    std::vector<int> one(1);
    double approximant2 = 0.0;  // |S_k|_F^2
    int pivot_row = 0, zero_rows = 0;
    const int limit = std::min({m, n, max_rank + 1});
    while (out.rank < limit) {
        // Row pivot_row of the residual.
        one[0] = row_list[pivot_row];
        fill(one, col_list, row.data(), 1, 1);
        entries += n;
        for (int l = 0; l < out.rank; ++l) {
            const cplx ul = out.u[pivot_row + static_cast<std::size_t>(l) * m];
            const cplx* vl = out.v.data() + static_cast<std::size_t>(l) * n;
            for (int j = 0; j < n; ++j) row[j] -= ul * vl[j];
        }
        row_used[pivot_row] = 1;
        int pivot_col = 0;
        double best = 0.0;
        for (int j = 0; j < n; ++j)
            if (std::abs(row[j]) > best) best = std::abs(row[j]), pivot_col = j;
        // A zero residual row: take another row, unless many in a row were
        // zero (the block is then approximated to the precision of its entries).
        const double scale = out.rank > 0 ? std::sqrt(approximant2 / (static_cast<double>(m) * n)) : 0.0;
        if (best == 0.0 || best <= 1e-14 * scale) {
            int next = -1;
            for (int i = 0; i < m; ++i)
                if (!row_used[i]) {
                    next = i;
                    break;
                }
            if (next < 0 || ++zero_rows > 8) break;
            pivot_row = next;
            continue;
        }
        zero_rows = 0;
        if (out.rank == max_rank) return false;
        const cplx pivot = row[pivot_col];
        for (int j = 0; j < n; ++j) row[j] /= pivot;
        one[0] = col_list[pivot_col];
        fill(row_list, one, col.data(), m, 1);
        entries += m;
        for (int l = 0; l < out.rank; ++l) {
            const cplx vl = out.v[pivot_col + static_cast<std::size_t>(l) * n];
            const cplx* ul = out.u.data() + static_cast<std::size_t>(l) * m;
            for (int i = 0; i < m; ++i) col[i] -= ul[i] * vl;
        }
        // |S_k|^2 = |S_{k-1}|^2 + 2 Re sum_l (u_l^H u)(v_l^H v) + |u|^2 |v|^2.
        const double uu = norm2(col.data(), m), vv = norm2(row.data(), n);
        cplx cross = 0.0;
        for (int l = 0; l < out.rank; ++l)
            cross += dotc(out.u.data() + static_cast<std::size_t>(l) * m, col.data(), m) *
                     dotc(out.v.data() + static_cast<std::size_t>(l) * n, row.data(), n);
        approximant2 += 2.0 * cross.real() + uu * vv;
        out.u.insert(out.u.end(), col.begin(), col.end());
        out.v.insert(out.v.end(), row.begin(), row.end());
        ++out.rank;
        if (std::sqrt(uu * vv) <= tolerance * std::sqrt(std::max(approximant2, 0.0))) break;
        // The next row: largest entry of the new column among the rows not used.
        int next = -1;
        best = -1.0;
        for (int i = 0; i < m; ++i)
            if (!row_used[i] && std::abs(col[i]) > best) best = std::abs(col[i]), next = i;
        if (next < 0) break;
        pivot_row = next;
    }
    return true;
}

// Truncated SVD of U V^T through the QR factors of U and V (Bebendorf 2008).
//
// Every array handed to LAPACK has kPad values of slack after it: the
// Haswell gemv kernel of OpenBLAS 0.3.21 (Debian 12) reads past the end of
// its matrix for some sizes inside the SVD and the QR factorisation
// (OpenBLAS issue #5000), which ends the process when the read crosses
// into an unmapped page.
void recompress(LowRank& b, double tolerance) {
    constexpr std::size_t kPad = 4096;
    const int m = b.rows, n = b.cols, k = b.rank;
    if (k == 0) return;
    if (k > m || k > n) return;  // only tall factors are recompressed
    const std::size_t mk = static_cast<std::size_t>(m) * k, nk = static_cast<std::size_t>(n) * k,
                      kk = static_cast<std::size_t>(k) * k;
    std::vector<cplx> qu(mk + kPad), qv(nk + kPad);
    std::copy(b.u.begin(), b.u.end(), qu.begin());
    std::copy(b.v.begin(), b.v.end(), qv.begin());
    std::vector<cplx> tau_u(k + kPad), tau_v(k + kPad), work(1);
    int info = 0, lwork = -1;
    zgeqrf_(&m, &k, qu.data(), &m, tau_u.data(), work.data(), &lwork, &info);
    lwork = std::max(static_cast<int>(work[0].real()), k * 64);
    work.assign(lwork + kPad, 0.0);
    zgeqrf_(&m, &k, qu.data(), &m, tau_u.data(), work.data(), &lwork, &info);
    if (info != 0) throw std::runtime_error("recompression: QR failed");
    zgeqrf_(&n, &k, qv.data(), &n, tau_v.data(), work.data(), &lwork, &info);
    if (info != 0) throw std::runtime_error("recompression: QR failed");
    // C = Ru Rv^T (k x k), Ru and Rv upper triangular.
    std::vector<cplx> c(kk + kPad, 0.0);
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < k; ++i) {
            cplx s = 0.0;
            for (int l = std::max(i, j); l < k; ++l)
                s += qu[i + static_cast<std::size_t>(l) * m] * qv[j + static_cast<std::size_t>(l) * n];
            c[i + static_cast<std::size_t>(j) * k] = s;
        }
    std::vector<double> sigma(k + kPad), rwork(5 * static_cast<std::size_t>(k) + kPad);
    std::vector<cplx> w(kk + kPad), zh(kk + kPad);
    int lw = -1;
    std::vector<cplx> swork(1);
    zgesvd_("A", "A", &k, &k, c.data(), &k, sigma.data(), w.data(), &k, zh.data(), &k, swork.data(), &lw,
            rwork.data(), &info, 1, 1);
    lw = std::max(static_cast<int>(swork[0].real()), 3 * k);
    swork.assign(lw + kPad, 0.0);
    zgesvd_("A", "A", &k, &k, c.data(), &k, sigma.data(), w.data(), &k, zh.data(), &k, swork.data(), &lw,
            rwork.data(), &info, 1, 1);
    if (info != 0) throw std::runtime_error("recompression: SVD failed");
    double total = 0.0;
    for (int l = 0; l < k; ++l) total += sigma[l] * sigma[l];
    int r = k;
    double tail = 0.0;
    while (r > 1 && tail + sigma[r - 1] * sigma[r - 1] <= tolerance * tolerance * total)
        tail += sigma[r - 1] * sigma[r - 1], --r;
    if (total == 0.0) r = 0;
    // Q factors explicitly.
    zungqr_(&m, &k, &k, qu.data(), &m, tau_u.data(), work.data(), &lwork, &info);
    if (info != 0) throw std::runtime_error("recompression: Q failed");
    zungqr_(&n, &k, &k, qv.data(), &n, tau_v.data(), work.data(), &lwork, &info);
    if (info != 0) throw std::runtime_error("recompression: Q failed");
    // U' = Qu W_r Sigma_r, V' = Qv conj(Z_r) with C = W Sigma Z^H.
    std::vector<cplx> ws(static_cast<std::size_t>(k) * r + kPad), zc(static_cast<std::size_t>(k) * r + kPad);
    for (int l = 0; l < r; ++l)
        for (int i = 0; i < k; ++i) {
            ws[i + static_cast<std::size_t>(l) * k] = w[i + static_cast<std::size_t>(l) * k] * sigma[l];
            zc[i + static_cast<std::size_t>(l) * k] = zh[l + static_cast<std::size_t>(i) * k];  // conj(Z) = (Z^H)^T
        }
    b.u.assign(static_cast<std::size_t>(m) * r, 0.0);
    b.v.assign(static_cast<std::size_t>(n) * r, 0.0);
    const cplx one = 1.0, zero = 0.0;
    if (r > 0) {
        zgemm_("N", "N", &m, &r, &k, &one, qu.data(), &m, ws.data(), &k, &zero, b.u.data(), &m, 1, 1);
        zgemm_("N", "N", &n, &r, &k, &one, qv.data(), &n, zc.data(), &k, &zero, b.v.data(), &n, 1, 1);
    }
    b.rank = r;
    b.u.shrink_to_fit();
    b.v.shrink_to_fit();
}

namespace {

// y += A B^T x for the factors A (rows_a x k) and B (rows_b x k) and nrhs
// columns of x: t = B^T x, then y += A t. Plain loops rather than the
// BLAS: the product is bound by memory bandwidth, and stays clear of the
// gemv kernel noted above.
void apply_factors(int rows_a, int rows_b, int k, const cplx* a, const cplx* b, const cplx* x, long ldx, cplx* y,
                   long ldy, int nrhs, std::vector<cplx>& work) {
    work.assign(static_cast<std::size_t>(k) * nrhs, 0.0);
    for (int r = 0; r < nrhs; ++r) {
        const cplx* xr = x + r * ldx;
        cplx* t = work.data() + static_cast<std::size_t>(r) * k;
        for (int l = 0; l < k; ++l) t[l] = dot_plain(rows_b, b + static_cast<std::size_t>(l) * rows_b, xr);
        cplx* yr = y + r * ldy;
        for (int l = 0; l < k; ++l) add_scaled(rows_a, t[l], a + static_cast<std::size_t>(l) * rows_a, yr);
    }
}

}  // namespace

// y += U V^T x.
void apply(const LowRank& b, const cplx* x, long ldx, cplx* y, long ldy, int nrhs, std::vector<cplx>& work) {
    if (b.rank == 0) return;
    apply_factors(b.rows, b.cols, b.rank, b.u.data(), b.v.data(), x, ldx, y, ldy, nrhs, work);
}

// y += V U^T x.
void apply_transpose(const LowRank& b, const cplx* x, long ldx, cplx* y, long ldy, int nrhs,
                     std::vector<cplx>& work) {
    if (b.rank == 0) return;
    apply_factors(b.cols, b.rows, b.rank, b.v.data(), b.u.data(), x, ldx, y, ldy, nrhs, work);
}

}  // namespace sie::solver::hmatrix
