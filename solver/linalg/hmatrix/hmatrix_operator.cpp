#include "solver/linalg/hmatrix/hmatrix_operator.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>

#include "solver/linalg/dense_lu.h"
#include "solver/linalg/hmatrix/complex_loops.h"
#include "solver/linalg/hmatrix/lapack.h"
#include "solver/run/progress.h"

namespace sie::solver::hmatrix {

std::vector<std::vector<int>> cluster_indices(const ClusterTree& tree) {
    std::vector<std::vector<int>> v(tree.clusters().size());
    for (std::size_t c = 0; c < v.size(); ++c) v[c] = tree.indices(static_cast<int>(c));
    return v;
}

// The sampled asymmetry: near blocks, where the singular integrals are and
// an asymmetry of the quadrature shows most.
double sampled_asymmetry(const BlockOperator& op, const ClusterTree& tree, const std::vector<BlockLeaf>& blocks,
                         int threads) {
    std::vector<int> near;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        if (!blocks[i].low_rank && tree[blocks[i].row].begin >= tree[blocks[i].col].begin)
            near.push_back(static_cast<int>(i));
    constexpr int kSamples = 24;
    const int count = std::min<int>(kSamples, static_cast<int>(near.size()));
    double difference = 0.0, reference = 0.0;
    set_blas_threads(1);
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : difference, reference) num_threads(threads)
    for (int c = 0; c < count; ++c) {
        const BlockLeaf& l = blocks[near[(static_cast<std::size_t>(near.size()) * c) / count]];
        const std::vector<int> rows = tree.indices(l.row), cols = tree.indices(l.col);
        const int m = static_cast<int>(rows.size()), n = static_cast<int>(cols.size());
        std::vector<cplx> a(static_cast<std::size_t>(m) * n), b(static_cast<std::size_t>(n) * m);
        op.fill(rows, cols, a.data(), m, 1);
        op.fill(cols, rows, b.data(), n, 1);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < m; ++i) {
                difference += std::norm(a[i + static_cast<std::size_t>(j) * m] - b[j + static_cast<std::size_t>(i) * n]);
                reference += std::norm(a[i + static_cast<std::size_t>(j) * m]);
            }
    }
    return reference > 0.0 ? std::sqrt(difference / reference) : 0.0;
}

namespace {

// One leaf filled: an admissible block by ACA with partial pivoting and
// recompression, kept low-rank only while its rank k stays below
// m n / (m + n) (k (m + n) < m n: fewer values than the dense block);
// otherwise, and for a near block, the dense block. Returns the entries
// the fill computed.
long long fill_leaf(const BlockOperator& op, const HmatrixSettings& s, const std::vector<int>& rows,
                    const std::vector<int>& cols, Leaf& leaf) {
    const int m = static_cast<int>(rows.size()), n = static_cast<int>(cols.size());
    long long filled = 0;
    if (leaf.low_rank) {
        const int max_rank = std::max(1, static_cast<int>(static_cast<long long>(m) * n / (m + n)));
        if (!aca_partial(op.fill, rows, cols, s.tolerance, max_rank, leaf.factors, filled) ||
            (recompress(leaf.factors, s.tolerance),
             static_cast<long long>(leaf.factors.rank) * (m + n) >= static_cast<long long>(m) * n)) {
            leaf.low_rank = false;
            leaf.factors = LowRank{};
        }
    }
    if (!leaf.low_rank) {
        leaf.dense.assign(static_cast<std::size_t>(m) * n, 0.0);
        op.fill(rows, cols, leaf.dense.data(), m, 1);
        filled += static_cast<long long>(m) * n;
    }
    return filled;
}

}  // namespace

// The lower block triangle: (s, t) with s at or after t. The block
// cluster tree is symmetric, so (t, s) is the leaf left out.
void keep_lower_block_triangle(const ClusterTree& tree, std::vector<BlockLeaf>& blocks) {
    blocks.erase(std::remove_if(blocks.begin(), blocks.end(),
                                [&](const BlockLeaf& l) { return tree[l.row].begin < tree[l.col].begin; }),
                 blocks.end());
}

// Assembly of the leaves: near blocks filled whole, a column cluster's at
// once, admissible blocks by ACA with partial pivoting and recompression
// (Bebendorf 2000; Börm, Grasedyck & Hackbusch 2003), the costliest tasks
// first for the balance of the threads.
HMatrix::HMatrix(const BlockOperator& op, const HmatrixSettings& s, int threads, HmatrixReport& report)
    : n_(op.size), threads_(threads) {
    choose_leaves(op, s, threads, report);
    const long long entries = fill_leaves(op, s, threads);
    report_leaves(report);
    report.entries_filled += entries;
}

// The cluster tree, its block leaves (admissible by s.eta) and, for a
// symmetric operator whose sampled asymmetry is within s.tolerance, only
// those of the lower block triangle.
void HMatrix::choose_leaves(const BlockOperator& op, const HmatrixSettings& s, int threads, HmatrixReport& report) {
    tree_ = std::make_unique<ClusterTree>(op.positions, s.leaf_size);
    indices_ = cluster_indices(*tree_);
    std::vector<BlockLeaf> blocks = block_leaves(*tree_, s.eta);
    report.asymmetry = -1.0;
    if (op.symmetric && s.use_symmetry) {
        report.asymmetry = sampled_asymmetry(op, *tree_, blocks, threads);
        symmetric_ = report.asymmetry <= s.tolerance;
    }
    if (symmetric_) keep_lower_block_triangle(*tree_, blocks);
    leaves_.resize(blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        leaves_[i].row = blocks[i].row, leaves_[i].col = blocks[i].col, leaves_[i].low_rank = blocks[i].low_rank;
        leaves_[i].near = !blocks[i].low_rank;
    }
}

namespace {

// One task of the assembly: an admissible leaf (ACA), or every near leaf
// of one column cluster, filled in one call of all their rows at once.
struct AssemblyTask {
    std::vector<int> leaves;
    double cost = 0.0;
};

// A-priori cost in entries of a block fill: rows x columns for a block
// filled whole; for ACA of an m x n block, k rows and k columns of one
// function each, every entry of which sweeps its function's triangles
// against the other side's (about four times an entry of a block fill),
// with the rank guessed as k = min(kAcaRankGuess, m n / (m + n)).
constexpr double kAcaRankGuess = 20.0, kSingleLineFactor = 4.0;
double aca_cost(double m, double n) {
    return kSingleLineFactor * (m + n) * std::min(kAcaRankGuess, m * n / (m + n));
}

// The near block rows x cols filled in one call into `scratch` (rows
// sorted, the union of the leaves' rows) and copied into each leaf's
// dense block. Returns the entries filled.
long long fill_near_column(const BlockOperator& op, const std::vector<std::vector<int>>& indices,
                           std::vector<Leaf>& leaves, const std::vector<int>& group, std::vector<cplx>& scratch) {
    const std::vector<int>& cols = indices[leaves[group.front()].col];
    std::vector<int> rows;
    for (int i : group) rows.insert(rows.end(), indices[leaves[i].row].begin(), indices[leaves[i].row].end());
    std::sort(rows.begin(), rows.end());
    const std::size_t r = rows.size(), n = cols.size();
    scratch.resize(r * n);
    op.fill(rows, cols, scratch.data(), static_cast<long>(r), 1);
    for (int i : group) {
        const std::vector<int>& own = indices[leaves[i].row];
        const std::size_t m = own.size();
        std::vector<std::size_t> at(m);
        for (std::size_t k = 0; k < m; ++k)
            at[k] = static_cast<std::size_t>(std::lower_bound(rows.begin(), rows.end(), own[k]) - rows.begin());
        Leaf& leaf = leaves[i];
        leaf.dense.resize(m * n);
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < m; ++k) leaf.dense[k + j * m] = scratch[at[k] + j * r];
    }
    return static_cast<long long>(r) * static_cast<long long>(n);
}

}  // namespace

// Every leaf filled on `threads` threads in tasks of balanced cost, the
// costliest first (dynamic schedule): an admissible leaf by fill_leaf
// (ACA), the near leaves of one column cluster together, all their rows
// against the cluster's columns in one fill call, so that the column
// cluster's triangles are swept once for all of them. Under a progress
// bar in thousandths of the estimated cost. Returns the entries the fills
// computed.
long long HMatrix::fill_leaves(const BlockOperator& op, const HmatrixSettings& s, int threads) {
    std::vector<AssemblyTask> tasks;
    std::map<int, std::size_t> near_task;  // column cluster -> its task
    for (std::size_t i = 0; i < leaves_.size(); ++i) {
        const Leaf& leaf = leaves_[i];
        const double m = static_cast<double>(indices_[leaf.row].size()),
                     n = static_cast<double>(indices_[leaf.col].size());
        if (leaf.low_rank) {
            tasks.push_back({{static_cast<int>(i)}, aca_cost(m, n)});
            continue;
        }
        auto [it, added] = near_task.try_emplace(leaf.col, tasks.size());
        if (added) tasks.push_back({});
        tasks[it->second].leaves.push_back(static_cast<int>(i));
        tasks[it->second].cost += m * n;
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const AssemblyTask& a, const AssemblyTask& b) { return a.cost > b.cost; });
    double total_cost = 0.0;
    for (const AssemblyTask& t : tasks) total_cost += t.cost;

    Progress bar("compress", 1000, s.progress);
    bar.set_unit("permille");
    std::atomic<long long> entries{0};
    std::atomic<double> done_cost{0.0};
    set_blas_threads(1);
    bar.update(0);
#pragma omp parallel num_threads(threads)
    {
        std::vector<cplx> scratch;
#pragma omp for schedule(dynamic, 1)
        for (std::size_t o = 0; o < tasks.size(); ++o) {
            const AssemblyTask& task = tasks[o];
            Leaf& first = leaves_[task.leaves.front()];
            if (first.low_rank)
                entries += fill_leaf(op, s, indices_[first.row], indices_[first.col], first);
            else
                entries += fill_near_column(op, indices_, leaves_, task.leaves, scratch);
            double now = done_cost.load();
            while (!done_cost.compare_exchange_weak(now, now + task.cost)) {
            }
            if (omp_get_thread_num() == 0)
                bar.update(static_cast<long>(1000.0 * done_cost.load() / std::max(total_cost, 1.0)));
        }
    }
    bar.update(1000);
    bar.finish();
    return entries.load();
}

// The compression part of the report (blocks, bytes, ranks), the values
// stored, and the index of the near leaves.
void HMatrix::report_leaves(HmatrixReport& report) {
    report.unknowns = n_;
    report.symmetric_storage = symmetric_;
    report.clusters = static_cast<int>(tree_->clusters().size());
    report.dense_blocks = report.low_rank_blocks = 0;
    report.dense_bytes = report.low_rank_bytes = 0.0;
    report.largest_rank = 0;
    double rank_sum = 0.0;
    for (const Leaf& leaf : leaves_) {
        if (leaf.low_rank) {
            ++report.low_rank_blocks;
            report.low_rank_bytes += leaf.factors.bytes();
            report.largest_rank = std::max(report.largest_rank, leaf.factors.rank);
            rank_sum += leaf.factors.rank;
        } else {
            ++report.dense_blocks;
            report.dense_bytes += 16.0 * leaf.dense.size();
        }
    }
    stored_ = static_cast<long long>((report.dense_bytes + report.low_rank_bytes) / 16.0);
    for (std::size_t i = 0; i < leaves_.size(); ++i)
        if (leaves_[i].near) near_index_[{leaves_[i].row, leaves_[i].col}] = static_cast<int>(i);
    report.mean_rank = report.low_rank_blocks ? rank_sum / report.low_rank_blocks : 0.0;
    report.full_bytes = 16.0 * static_cast<double>(n_) * n_;
}

// The H-matrix-vector product (Hackbusch 1999): every leaf adds its share
// to a per-thread copy of y, which are then summed.
void HMatrix::multiply(const cplx* x, cplx* y, int nrhs) const {
    const std::size_t total = static_cast<std::size_t>(n_) * nrhs;
    // One thread per 10^5 stored entries at least: a small product is
    // faster on fewer threads than its parallel region costs.
    const int threads = std::max(1, std::min<int>(threads_, static_cast<int>(stored_ * nrhs / 100000)));
    std::vector<std::vector<cplx>> partial(threads);
    set_blas_threads(1);
#pragma omp parallel num_threads(threads)
    {
        const int t = omp_get_thread_num();
        std::vector<cplx>& yt = partial[t];
        yt.assign(total, 0.0);
        std::vector<cplx> xs, ys, xt, yst, work;
#pragma omp for schedule(dynamic, 16)
        for (std::size_t i = 0; i < leaves_.size(); ++i) {
            const Leaf& leaf = leaves_[i];
            const std::vector<int>& rows = indices_[leaf.row];
            const std::vector<int>& cols = indices_[leaf.col];
            const int m = static_cast<int>(rows.size()), n = static_cast<int>(cols.size());
            xs.resize(static_cast<std::size_t>(n) * nrhs);
            ys.assign(static_cast<std::size_t>(m) * nrhs, 0.0);
            for (int r = 0; r < nrhs; ++r)
                for (int j = 0; j < n; ++j) xs[j + static_cast<std::size_t>(r) * n] = x[cols[j] + r * static_cast<std::size_t>(n_)];
            if (leaf.low_rank) {
                apply(leaf.factors, xs.data(), n, ys.data(), m, nrhs, work);
            } else {
                for (int r = 0; r < nrhs; ++r)
                    for (int j = 0; j < n; ++j)
                        add_scaled(m, xs[j + static_cast<std::size_t>(r) * n],
                                   leaf.dense.data() + static_cast<std::size_t>(j) * m,
                                   ys.data() + static_cast<std::size_t>(r) * m);
            }
            for (int r = 0; r < nrhs; ++r)
                for (int i2 = 0; i2 < m; ++i2)
                    yt[rows[i2] + r * static_cast<std::size_t>(n_)] += ys[i2 + static_cast<std::size_t>(r) * m];
            if (!symmetric_ || leaf.row == leaf.col) continue;
            // The leaf left out, A(t, s) = A(s, t)^T: y_t += A(s, t)^T x_s.
            xt.resize(static_cast<std::size_t>(m) * nrhs);
            yst.assign(static_cast<std::size_t>(n) * nrhs, 0.0);
            for (int r = 0; r < nrhs; ++r)
                for (int i2 = 0; i2 < m; ++i2)
                    xt[i2 + static_cast<std::size_t>(r) * m] = x[rows[i2] + r * static_cast<std::size_t>(n_)];
            if (leaf.low_rank) {
                apply_transpose(leaf.factors, xt.data(), m, yst.data(), n, nrhs, work);
            } else {
                for (int r = 0; r < nrhs; ++r)
                    for (int j = 0; j < n; ++j)
                        yst[j + static_cast<std::size_t>(r) * n] +=
                            dot_plain(m, leaf.dense.data() + static_cast<std::size_t>(j) * m,
                                      xt.data() + static_cast<std::size_t>(r) * m);
            }
            for (int r = 0; r < nrhs; ++r)
                for (int j = 0; j < n; ++j)
                    yt[cols[j] + r * static_cast<std::size_t>(n_)] += yst[j + static_cast<std::size_t>(r) * n];
        }
#pragma omp for schedule(static)
        for (std::size_t e = 0; e < total; ++e) {
            cplx s = 0.0;
            for (int u = 0; u < threads; ++u) s += partial[u][e];
            y[e] = s;
        }
    }
}

std::vector<std::pair<int, int>> HMatrix::near_pairs() const {
    std::vector<std::pair<int, int>> pairs;
    for (const Leaf& leaf : leaves_)
        if (leaf.near) pairs.push_back({leaf.row, leaf.col});
    return pairs;
}

bool HMatrix::near_block(int s, int t, std::vector<cplx>& out) const {
    const int m = static_cast<int>(indices_[s].size()), n = static_cast<int>(indices_[t].size());
    auto direct = near_index_.find({s, t});
    if (direct != near_index_.end()) {
        out = leaves_[direct->second].dense;
        return true;
    }
    if (!symmetric_) return false;
    auto mirrored = near_index_.find({t, s});
    if (mirrored == near_index_.end()) return false;
    const std::vector<cplx>& b = leaves_[mirrored->second].dense;  // n x m
    out.resize(static_cast<std::size_t>(m) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) out[i + static_cast<std::size_t>(j) * m] = b[j + static_cast<std::size_t>(i) * n];
    return true;
}

// Block Jacobi on the clusters of at most `block` unknowns: their diagonal
// blocks filled exactly and LU-factorised (LAPACK zgetrf).
BlockDiagonalPreconditioner::BlockDiagonalPreconditioner(const BlockOperator& op, const ClusterTree& tree,
                                                         const std::vector<std::vector<int>>& indices, int block,
                                                         int threads, long long& entries)
    : n_(op.size), threads_(threads), indices_(&indices) {
    std::vector<int> stack{0};
    while (!stack.empty()) {
        const int c = stack.back();
        stack.pop_back();
        if (tree[c].size() <= block || tree[c].leaf())
            clusters_.push_back(c);
        else
            stack.push_back(tree[c].child[1]), stack.push_back(tree[c].child[0]);
    }
    lu_.resize(clusters_.size());
    pivots_.resize(clusters_.size());
    std::atomic<int> failed{-1};
    std::atomic<long long> filled{0};
    set_blas_threads(1);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t b = 0; b < clusters_.size(); ++b) {
        const std::vector<int>& idx = indices[clusters_[b]];
        const int m = static_cast<int>(idx.size());
        // Slack after the factors for the BLAS kernels' reads past the end
        // (see recompress in aca.cpp).
        lu_[b].assign(static_cast<std::size_t>(m) * m + 4096, 0.0);
        op.fill(idx, idx, lu_[b].data(), m, 1);
        filled += static_cast<long long>(m) * m;
        pivots_[b].resize(m);
        int info = 0;
        zgetrf_(&m, &m, lu_[b].data(), &m, pivots_[b].data(), &info);
        if (info != 0) failed = static_cast<int>(b);
    }
    entries += filled.load();
    if (failed.load() >= 0)
        throw std::runtime_error("the near-field preconditioner has a singular diagonal block (cluster of " +
                                 std::to_string(indices[clusters_[failed.load()]].size()) + " unknowns)");
}

void BlockDiagonalPreconditioner::apply(const cplx* r, cplx* z) const {
    set_blas_threads(1);
#pragma omp parallel num_threads(threads_)
    {
        std::vector<cplx> w;
#pragma omp for schedule(dynamic, 1)
        for (std::size_t b = 0; b < clusters_.size(); ++b) {
            const std::vector<int>& idx = (*indices_)[clusters_[b]];
            const int m = static_cast<int>(idx.size()), one = 1;
            w.resize(m);
            for (int i = 0; i < m; ++i) w[i] = r[idx[i]];
            int info = 0;
            zgetrs_("N", &m, &one, lu_[b].data(), &m, pivots_[b].data(), w.data(), &m, &info, 1);
            for (int i = 0; i < m; ++i) z[idx[i]] = w[i];
        }
    }
}

void Preconditioner::apply_many(const cplx* r, cplx* z, int nrhs) const {
    for (int c = 0; c < nrhs; ++c)
        apply(r + static_cast<std::size_t>(c) * size(), z + static_cast<std::size_t>(c) * size());
}

double BlockDiagonalPreconditioner::bytes() const {
    double b = 0.0;
    for (std::size_t i = 0; i < lu_.size(); ++i) b += 16.0 * pivots_[i].size() * pivots_[i].size();
    return b;
}

}  // namespace sie::solver::hmatrix
