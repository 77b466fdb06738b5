#include "solver/linalg/hmatrix/near_field_ilu.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <string>

#include "solver/linalg/dense_lu.h"
#include "solver/linalg/hmatrix/complex_loops.h"
#include "solver/linalg/hmatrix/lapack.h"

namespace sie::solver::hmatrix {
namespace {

// The leaf clusters under cluster c, in the tree's order.
void leaf_clusters(const ClusterTree& tree, int c, std::vector<int>& out) {
    if (tree[c].leaf()) {
        out.push_back(c);
        return;
    }
    leaf_clusters(tree, tree[c].child[0], out);
    leaf_clusters(tree, tree[c].child[1], out);
}

// c (m x n) = alpha a (m x k) b (k x n) + beta c, all column-major and tight.
void gemm(int m, int n, int k, cplx alpha, const cplx* a, const cplx* b, cplx beta, cplx* c) {
    if (m == 0 || n == 0) return;
    zgemm_("N", "N", &m, &n, &k, &alpha, a, &m, b, &k, &beta, c, &m, 1, 1);
}

// y (m) -= a (m x n, column-major) x; plain loops (see apply in aca.cpp).
void subtract_product(int m, int n, const cplx* a, const cplx* x, cplx* y) {
    for (int j = 0; j < n; ++j) add_scaled(m, -x[j], a + static_cast<std::size_t>(j) * m, y);
}

// Levels of a dependency graph given by `before(i)`: level(i) = 1 + the
// largest level of the rows i waits for; rows grouped by level, in the
// order of `order`.
template <class Before>
std::vector<std::vector<int>> levels(const std::vector<int>& order, int count, Before before) {
    std::vector<int> level(count, 0);
    int top = 0;
    for (int i : order) {
        int l = 0;
        before(i, [&](int k) { l = std::max(l, level[k] + 1); });
        level[i] = l;
        top = std::max(top, l);
    }
    std::vector<std::vector<int>> groups(top + 1);
    for (int i : order) groups[level[i]].push_back(i);
    return groups;
}

}  // namespace

NearFieldIlu::NearFieldIlu(const BlockOperator& op, const HMatrix& h, int threads, long long& entries)
    : n_(h.size()), threads_(std::max(1, threads)) {
    std::vector<int> leaves;
    leaf_clusters(h.tree(), 0, leaves);
    const std::vector<int> block_of = number_blocks(h, leaves);
    const std::vector<std::pair<int, int>> work_list = build_pattern(h, leaves, block_of);
    entries += fill_blocks(op, h, leaves, work_list);
    schedule_levels();
    factorise();
}

// The leaf clusters as the blocks 0..nb-1 in the tree's order: their
// unknowns and offsets; returns the block of each cluster (-1: not a leaf).
std::vector<int> NearFieldIlu::number_blocks(const HMatrix& h, const std::vector<int>& leaves) {
    const std::vector<std::vector<int>>& indices = h.indices();
    const int nb = static_cast<int>(leaves.size());
    std::vector<int> block_of(h.tree().clusters().size(), -1);
    offset_.assign(nb + 1, 0);
    unknowns_.resize(nb);
    for (int b = 0; b < nb; ++b) {
        block_of[leaves[b]] = b;
        unknowns_[b] = indices[leaves[b]];
        offset_[b + 1] = offset_[b] + static_cast<int>(unknowns_[b].size());
    }
    return block_of;
}

// The pattern: every pair of leaf clusters under a near leaf (and its
// mirror image when only the lower triangle is stored), each row's block
// columns sorted with its diagonal among them. Returns (row, position) of
// every block.
std::vector<std::pair<int, int>> NearFieldIlu::build_pattern(const HMatrix& h, const std::vector<int>& leaves,
                                                             const std::vector<int>& block_of) {
    const ClusterTree& tree = h.tree();
    const int nb = static_cast<int>(leaves.size());
    std::vector<std::vector<int>> cols(nb);
    for (const auto& [s, t] : h.near_pairs()) {
        std::vector<int> ls, lt;
        leaf_clusters(tree, s, ls);
        leaf_clusters(tree, t, lt);
        for (int a : ls)
            for (int b : lt) {
                cols[block_of[a]].push_back(block_of[b]);
                if (h.symmetric_storage() && s != t) cols[block_of[b]].push_back(block_of[a]);
            }
    }
    rows_.resize(nb);
    std::vector<std::pair<int, int>> work_list;
    for (int i = 0; i < nb; ++i) {
        std::vector<int>& c = cols[i];
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end()), c.end());
        Row& row = rows_[i];
        row.cols = c;
        row.blocks.resize(c.size());
        const auto d = std::lower_bound(c.begin(), c.end(), i);
        if (d == c.end() || *d != i) throw std::logic_error("near-field ILU: a diagonal block is not near");
        row.diagonal = static_cast<int>(d - c.begin());
        for (std::size_t p = 0; p < c.size(); ++p) work_list.push_back({i, static_cast<int>(p)});
    }
    stored_blocks_ = static_cast<long long>(work_list.size());
    return work_list;
}

// The near blocks, copied from the H-matrix or filled; their bytes.
// Returns the entries filled.
long long NearFieldIlu::fill_blocks(const BlockOperator& op, const HMatrix& h, const std::vector<int>& leaves,
                                    const std::vector<std::pair<int, int>>& work_list) {
    std::atomic<long long> filled{0};
    set_blas_threads(1);
#pragma omp parallel for schedule(dynamic, 8) num_threads(threads_)
    for (std::size_t w = 0; w < work_list.size(); ++w) {
        const auto [i, p] = work_list[w];
        const int j = rows_[i].cols[p];
        std::vector<cplx>& block = rows_[i].blocks[p];
        if (!h.near_block(leaves[i], leaves[j], block)) {
            block.assign(unknowns_[i].size() * unknowns_[j].size(), 0.0);
            op.fill(unknowns_[i], unknowns_[j], block.data(), static_cast<long>(unknowns_[i].size()), 1);
            filled += static_cast<long long>(block.size());
        }
    }
    for (const Row& row : rows_)
        for (const auto& b : row.blocks) bytes_ += 16.0 * b.size();
    return filled.load();
}

// The level schedules: forward, a row after the rows k < i it holds a
// block of; backward, after the rows j > i.
void NearFieldIlu::schedule_levels() {
    const int nb = static_cast<int>(rows_.size());
    std::vector<int> ascending(nb), descending(nb);
    for (int i = 0; i < nb; ++i) ascending[i] = i, descending[i] = nb - 1 - i;
    forward_levels_ = levels(ascending, nb, [&](int i, auto note) {
        for (int k : rows_[i].cols)
            if (k < i) note(k);
    });
    backward_levels_ = levels(descending, nb, [&](int i, auto note) {
        for (int j : rows_[i].cols)
            if (j > i) note(j);
    });
}

// The factorisation, one level of rows at a time, the rows of a level in
// parallel. Throws std::runtime_error for a singular pivot block.
void NearFieldIlu::factorise() {
    std::atomic<int> singular{-1};
    for (const std::vector<int>& group : forward_levels_) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads_)
        for (std::size_t g = 0; g < group.size(); ++g) {
            const int i = group[g];
            eliminate_lower(i);
            if (!invert_diagonal(i)) singular = i;
        }
        if (singular.load() >= 0)
            throw std::runtime_error("the near-field ILU preconditioner has a singular pivot block (cluster of " +
                                     std::to_string(unknowns_[singular.load()].size()) + " unknowns)");
    }
}

// Row i's blocks left of the diagonal: for k < i, A_ik <- A_ik A_kk^-1
// (A_kk holds its inverse by now), then A_ij <- A_ij - A_ik A_kj for
// j > k in both rows.
void NearFieldIlu::eliminate_lower(int i) {
    Row& row = rows_[i];
    const int mi = static_cast<int>(unknowns_[i].size());
    std::vector<cplx> l;
    for (int p = 0; p < row.diagonal; ++p) {
        const int k = row.cols[p];
        const Row& rk = rows_[k];
        const int mk = static_cast<int>(unknowns_[k].size());
        l.resize(static_cast<std::size_t>(mi) * mk);
        gemm(mi, mk, mk, 1.0, row.blocks[p].data(), rk.blocks[rk.diagonal].data(), 0.0, l.data());
        row.blocks[p] = l;
        std::size_t q = p + 1;
        for (std::size_t r = rk.diagonal + 1; r < rk.cols.size(); ++r) {
            const int j = rk.cols[r];
            while (q < row.cols.size() && row.cols[q] < j) ++q;
            if (q == row.cols.size()) break;
            if (row.cols[q] != j) continue;
            const int mj = static_cast<int>(unknowns_[j].size());
            gemm(mi, mj, mk, -1.0, row.blocks[p].data(), rk.blocks[r].data(), 1.0, row.blocks[q].data());
        }
    }
}

// A_ii <- A_ii^-1 by LU with partial pivoting (zgetrf) and the inverse
// from the factors (zgetri). Returns false when the block is singular or
// its inverse is not finite. Slack after the arrays for the BLAS kernels'
// reads past the end (see recompress in aca.cpp).
bool NearFieldIlu::invert_diagonal(int i) {
    Row& row = rows_[i];
    const int mi = static_cast<int>(unknowns_[i].size());
    std::vector<cplx>& d = row.blocks[row.diagonal];
    std::vector<cplx> a(static_cast<std::size_t>(mi) * mi + 4096);
    std::copy(d.begin(), d.end(), a.begin());
    std::vector<int> pivots(mi);
    int info = 0;
    zgetrf_(&mi, &mi, a.data(), &mi, pivots.data(), &info);
    if (info == 0) {
        const int lwork = 64 * mi;
        std::vector<cplx> work(lwork + 4096);
        zgetri_(&mi, a.data(), &mi, pivots.data(), work.data(), &lwork, &info);
    }
    bool finite = info == 0;
    for (std::size_t e = 0; finite && e < d.size(); ++e) finite = std::isfinite(std::abs(a[e]));
    std::copy(a.begin(), a.begin() + static_cast<long>(d.size()), d.begin());
    return finite;
}

// z = U^-1 L^-1 r: the forward solve with the unit block lower factor,
// then the backward one with the upper factor, one level at a time; the
// columns together, so that each block is read once for all of them.
void NearFieldIlu::apply(const cplx* r, cplx* z) const { apply_many(r, z, 1); }

void NearFieldIlu::apply_many(const cplx* r, cplx* z, int nrhs) const {
    const int nb = static_cast<int>(rows_.size());
    const std::size_t ns = static_cast<std::size_t>(n_);
    std::vector<cplx> w(ns * nrhs);
    for (int c = 0; c < nrhs; ++c)
        for (int b = 0; b < nb; ++b)
            for (std::size_t e = 0; e < unknowns_[b].size(); ++e)
                w[c * ns + offset_[b] + e] = r[c * ns + unknowns_[b][e]];
    // A level is worth its barrier when it has rows for several threads.
    const int threads =
        static_cast<double>(nb) / std::max<std::size_t>(1, forward_levels_.size()) >= 4.0 * threads_ ? threads_ : 1;
    // w_i -= A_ij w_j for the blocks p of row i in [from, to), j = cols[p].
    auto subtract_blocks = [&](int i, std::size_t from, std::size_t to) {
        const Row& row = rows_[i];
        const int mi = offset_[i + 1] - offset_[i];
        for (std::size_t p = from; p < to; ++p) {
            const int j = row.cols[p];
            for (int c = 0; c < nrhs; ++c)
                subtract_product(mi, offset_[j + 1] - offset_[j], row.blocks[p].data(), w.data() + c * ns + offset_[j],
                                 w.data() + c * ns + offset_[i]);
        }
    };
#pragma omp parallel num_threads(threads)
    {
        std::vector<cplx> t;
        for (const std::vector<int>& group : forward_levels_) {
#pragma omp for schedule(dynamic, 1)
            for (std::size_t g = 0; g < group.size(); ++g) {
                const int i = group[g];
                subtract_blocks(i, 0, rows_[i].diagonal);
            }
        }
        for (const std::vector<int>& group : backward_levels_) {
#pragma omp for schedule(dynamic, 1)
            for (std::size_t g = 0; g < group.size(); ++g) {
                const int i = group[g];
                const Row& row = rows_[i];
                const int mi = offset_[i + 1] - offset_[i];
                subtract_blocks(i, row.diagonal + 1, row.cols.size());
                for (int c = 0; c < nrhs; ++c) {
                    cplx* wi = w.data() + c * ns + offset_[i];
                    t.assign(wi, wi + mi);
                    std::fill(wi, wi + mi, cplx(0.0));
                    subtract_product(mi, mi, row.blocks[row.diagonal].data(), t.data(), wi);
                    for (int e = 0; e < mi; ++e) wi[e] = -wi[e];
                }
            }
        }
    }
    for (int c = 0; c < nrhs; ++c)
        for (int b = 0; b < nb; ++b)
            for (std::size_t e = 0; e < unknowns_[b].size(); ++e)
                z[c * ns + unknowns_[b][e]] = w[c * ns + offset_[b] + e];
}

double NearFieldIlu::bytes() const { return bytes_; }

}  // namespace sie::solver::hmatrix
