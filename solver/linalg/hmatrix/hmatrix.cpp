/*
 * Compresses a BlockOperator into an H-matrix, solves with it by preconditioned GMRES, and can
 * predict the memory of such a run. factorise_hmatrix validates its input, then the HmatrixSystem
 * constructor builds the matrix and, from its tree and near blocks, the preconditioner. Each solve
 * cuts the right-hand sides into batches, passes both operators to gmres_many as callbacks and
 * appends to a log shared with the report. estimate_hmatrix_bytes goes through the same checks,
 * clustering and symmetry test, but compresses only a sample of the admissible blocks. A change to
 * the storage rules of one path must be carried over to the other.
 */
#include "solver/linalg/hmatrix/hmatrix.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>

#include "solver/linalg/dense_lu.h"
#include "solver/linalg/hmatrix/hmatrix_operator.h"
#include "solver/linalg/hmatrix/near_field_ilu.h"
#include "solver/run/progress.h"

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Three significant digits for messages: 0.0001234 gives 0.000123 and 1e-6 gives 1e-06.
std::string general(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

// Zero or a negative setting takes OpenMP's own limit.
int thread_count(const HmatrixSettings& s) { return s.threads > 0 ? s.threads : omp_get_max_threads(); }

// The compressed system: the H-matrix, its preconditioner and GMRES.
class HmatrixSystem : public FactoredSystem {
  public:
    // The matrix must come before the preconditioner, which reads its cluster tree, index lists
    // and near blocks. An exception from the compression or from block Jacobi leaves the
    // constructor.
    HmatrixSystem(const BlockOperator& op, const HmatrixSettings& s, HmatrixReport& report)
        : settings_(s), threads_(thread_count(s)), log_(report.solves) {
        report.threads = threads_;
        const auto start = Clock::now();
        matrix_ = std::make_unique<hmatrix::HMatrix>(op, s, threads_, report);
        report.compression_seconds = seconds_since(start);
        const auto start_pre = Clock::now();
        if (s.preconditioner == HmatrixPreconditioner::near_field_ilu) {
            try {
                preconditioner_ =
                    std::make_unique<hmatrix::NearFieldIlu>(op, *matrix_, threads_, report.entries_filled);
                report.preconditioner = "near-field block ILU(0)";
            } catch (const std::runtime_error& e) {
                // A singular pivot block of the incomplete factorisation:
                // the exact diagonal blocks of block Jacobi instead.
                report.preconditioner_note = e.what();
            }
        }
        // Reached when block Jacobi was asked for and also when the ILU threw, since
        // preconditioner_ is then still empty. The note tells the two apart in the report.
        if (!preconditioner_) {
            // This preconditioner keeps a pointer to the matrix's index lists, so matrix_ must
            // outlive it and must not be replaced.
            preconditioner_ = std::make_unique<hmatrix::BlockDiagonalPreconditioner>(
                op, matrix_->tree(), matrix_->indices(), s.preconditioner_block, threads_, report.entries_filled);
            report.preconditioner = "block Jacobi, " + std::to_string(s.preconditioner_block) + "-unknown clusters";
            if (!report.preconditioner_note.empty()) report.preconditioner += " (" + report.preconditioner_note + ")";
        }
        // Includes the time of an ILU attempt that failed.
        report.preconditioner_seconds = seconds_since(start_pre);
        report.preconditioner_bytes = preconditioner_->bytes();
    }

    // Overwrites b with the solutions, one batch at a time. When a batch fails, the earlier
    // batches already hold solutions while the failing one and those after it still hold
    // right-hand sides.
    void solve(std::vector<cplx>& b, int nrhs) const override {
        const int n = matrix_->size();
        auto start = Clock::now();
        if (b.size() != static_cast<std::size_t>(n) * nrhs)
            throw std::invalid_argument("solve: expected " + std::to_string(nrhs) + " right-hand sides of " +
                                        std::to_string(n) + " values");
        // Gathered locally by the two callbacks and added to the log once a batch, so the mutex is
        // not taken for each product.
        double product = 0.0, precondition = 0.0;
        const hmatrix::ApplyMany a = [&](const cplx* in, cplx* out, int k) {
            const auto t = Clock::now();
            matrix_->multiply(in, out, k);
            product += seconds_since(t);
        };
        const hmatrix::ApplyMany m = [&](const cplx* in, cplx* out, int k) {
            const auto t = Clock::now();
            preconditioner_->apply_many(in, out, k);
            precondition += seconds_since(t);
        };
        // The right-hand sides in batches of settings_.batch, each batch's
        // GMRES in step (one product and one preconditioner application for
        // all its columns per iteration).
        const int batch = std::max(1, settings_.batch);
        // Kept outside the loop so that batches reuse its storage.
        std::vector<cplx> x;
        for (int first = 0; first < nrhs; first += batch) {
            // The last batch may be smaller: 10 right-hand sides in batches of 4 run as 4, 4 and
            // 2, with first at 0, 4 and 8.
            const int k = std::min(batch, nrhs - first);
            cplx* columns = b.data() + static_cast<std::size_t>(first) * n;
            // Every batch starts from a zero guess; without the reset it would start from the
            // solutions of the previous one.
            x.assign(static_cast<std::size_t>(n) * k, cplx(0.0));
            Progress bar(nrhs > 1 ? "gmres " + std::to_string(first + 1) + "-" + std::to_string(first + k) + "/" +
                                        std::to_string(nrhs)
                                  : "gmres",
                         settings_.max_iterations, settings_.progress);
            bar.set_unit("iterations");
            // GMRES writes to x and only reads the columns of b, so b stays intact until the whole
            // batch has converged.
            const std::vector<hmatrix::GmresResult> g = hmatrix::gmres_many(
                n, k, a, m, columns, x.data(), settings_.gmres_tolerance, settings_.max_iterations, settings_.restart,
                threads_, [&](int most, double) { bar.update(most); });
            bar.finish();
            const hmatrix::GmresResult* failed = nullptr;
            {
                // Solves running at the same time append to the same log. The lock ends with this
                // scope, before a possible throw.
                std::lock_guard<std::mutex> lock(log_->mutex);
                for (const hmatrix::GmresResult& r : g) {
                    log_->iterations.push_back(r.iterations);
                    log_->residuals.push_back(r.residual);
                    // Every column is logged, converged or not, but the error message describes
                    // only the first that failed.
                    if (!r.converged && !failed) failed = &r;
                }
                log_->seconds += seconds_since(start);
                log_->product_seconds += product;
                log_->preconditioner_seconds += precondition;
                // Cleared because the callbacks go on adding to them in the next batch, which
                // would otherwise log this time twice.
                product = precondition = 0.0;
            }
            if (failed)
                throw std::runtime_error("GMRES did not converge: relative residual " + general(failed->residual) +
                                         " after " + std::to_string(failed->iterations) + " iterations (limit " +
                                         std::to_string(settings_.max_iterations) + ", --gmres-tol " +
                                         general(settings_.gmres_tolerance) + ")");
            std::copy(x.begin(), x.end(), columns);
            // The log receives the time since start after each batch, so the clock is set anew to
            // count each batch once.
            start = Clock::now();
        }
    }

    // y = A x with the compressed matrix (for checks).
    void multiply(const cplx* x, cplx* y, int nrhs) const { matrix_->multiply(x, y, nrhs); }

  private:
    // A copy, so the caller's settings need not outlive the system.
    HmatrixSettings settings_;
    int threads_;
    // Shared with the report: the log survives whichever of the two goes first, and the const
    // solve can still append to it.
    std::shared_ptr<HmatrixSolveLog> log_;
    // Declared before the preconditioner, so it is destroyed after it and the index lists stay
    // valid to the end.
    std::unique_ptr<hmatrix::HMatrix> matrix_;
    std::unique_ptr<hmatrix::Preconditioner> preconditioner_;
};

// Run before any clustering, since the tree is built from the positions and every later phase
// calls the block fill.
void check_operator(const BlockOperator& op) {
    if (op.size <= 0) throw std::invalid_argument("hmatrix: the system has no unknowns");
    if (static_cast<int>(op.positions.size()) != op.size)
        throw std::invalid_argument("hmatrix: the system gives no positions of its unknowns to cluster them");
    if (!op.fill) throw std::invalid_argument("hmatrix: the system gives no block fill");
}

}  // namespace

// Throws at the first setting out of range, in the order below.
void check_hmatrix_settings(const HmatrixSettings& s, int unknowns) {
    (void)unknowns;
    // The negated form also rejects NaN, for which both comparisons are false; the two
    // floating-point checks below do the same.
    if (!(s.tolerance >= 1e-12 && s.tolerance <= 0.1))
        throw std::invalid_argument("--hmatrix-tol: expected 1e-12 to 0.1, got " + general(s.tolerance));
    if (!(s.gmres_tolerance >= 1e-14 && s.gmres_tolerance < 1.0))
        throw std::invalid_argument("--gmres-tol: expected 1e-14 to below 1, got " + general(s.gmres_tolerance));
    if (!(s.eta > 0.0 && s.eta <= 100.0))
        throw std::invalid_argument("hmatrix eta: expected above 0 and at most 100, got " + general(s.eta));
    if (s.leaf_size < 4 || s.leaf_size > 4096)
        throw std::invalid_argument("hmatrix leaf size: expected 4 to 4096, got " + std::to_string(s.leaf_size));
    if (s.max_iterations < 1)
        throw std::invalid_argument("GMRES iteration limit: expected at least 1, got " +
                                    std::to_string(s.max_iterations));
    if (s.restart < 1) throw std::invalid_argument("GMRES restart: expected at least 1");
    if (s.batch < 1) throw std::invalid_argument("GMRES batch: expected at least 1 right-hand side");
    if (s.preconditioner_block < 1) throw std::invalid_argument("preconditioner block: expected at least 1");
    if (s.solve == HmatrixSolve::direct)
        throw std::invalid_argument("hmatrix: the direct H-LU solve is not built in this backend; use the "
                                    "iterative solve");
}

// Both checks come before the costly compression, so bad input leaves the report untouched.
std::unique_ptr<FactoredSystem> factorise_hmatrix(const BlockOperator& op, const HmatrixSettings& settings,
                                                  HmatrixReport& report) {
    check_operator(op);
    check_hmatrix_settings(settings, op.size);
    return std::make_unique<HmatrixSystem>(op, settings, report);
}

namespace {

// The bytes of the low-rank leaves: per pair of cluster levels, the mean
// over a sample of up to six leaves of stored bytes / (m + n) (ACA with
// recompression, 16 k; the dense block's 16 m n / (m + n) where that is
// less or ACA does not converge), times each leaf's m + n. Adds the dense
// leaves' bytes to e.dense_bytes and the sample's size to
// e.sampled_blocks.
double low_rank_bytes(const BlockOperator& op, const HmatrixSettings& s, const hmatrix::ClusterTree& tree,
                      const std::vector<hmatrix::BlockLeaf>& leaves, int threads, HmatrixEstimate& e) {
    // An ordered map, because the samples are laid out in its order and read back in the same
    // order further down.
    std::map<std::pair<int, int>, std::vector<int>> by_level;  // (row level, col level) -> leaves
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        const auto& l = leaves[i];
        if (l.low_rank)
            by_level[{tree[l.row].level, tree[l.col].level}].push_back(static_cast<int>(i));
        else
            e.dense_bytes += 16.0 * tree[l.row].size() * tree[l.col].size();
    }
    constexpr int kSamplesPerLevel = 6;
    std::vector<std::pair<int, std::vector<int>>> samples;  // (leaf, members it stands for)
    for (const auto& [key, members] : by_level) {
        const int count = std::min<int>(kSamplesPerLevel, static_cast<int>(members.size()));
        // Spreads the picks evenly over the group: of 20 leaves it takes numbers 0, 3, 6, 10, 13
        // and 16. A group of six or fewer is taken whole.
        for (int c = 0; c < count; ++c) samples.push_back({members[(members.size() * c) / count], {}});
        (void)key;
    }
    // Each sample has its own slot, so the threads write without a lock.
    std::vector<double> sample_ratio(samples.size());  // stored bytes / (m + n)
    // The samples already run in parallel, so BLAS inside each keeps to one thread.
    set_blas_threads(1);
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads)
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& l = leaves[samples[i].first];
        const std::vector<int> rows = tree.indices(l.row), cols = tree.indices(l.col);
        const int m = static_cast<int>(rows.size()), n = static_cast<int>(cols.size());
        hmatrix::LowRank b;
        long long entries = 0;
        // The rank at which factors cost as much as the dense block: for 64 x 64 it is 4096 / 128
        // = 32. At least 1, since a block with a single row or column would otherwise get 0.
        const int max_rank = std::max(1, static_cast<int>(static_cast<long long>(m) * n / (m + n)));
        // The fallback where ACA gives up at max_rank. For 64 x 64 it is 512 bytes per index; a
        // recompressed rank of 10 lowers it to 160, or 20480 bytes for the block instead of 65536.
        double per_index = 16.0 * m * n / double(m + n);  // stored dense
        if (hmatrix::aca_partial(op.fill, rows, cols, s.tolerance, max_rank, b, entries)) {
            hmatrix::recompress(b, s.tolerance);
            per_index = std::min(per_index, 16.0 * b.rank);
        }
        sample_ratio[i] = per_index;
    }
    double bytes = 0.0;
    // Where the current group's samples begin; count must follow the same formula as when they
    // were picked, or the groups would read each other's ratios.
    std::size_t next = 0;
    for (const auto& [key, members] : by_level) {
        const int count = std::min<int>(kSamplesPerLevel, static_cast<int>(members.size()));
        double mean = 0.0;
        for (int c = 0; c < count; ++c) mean += sample_ratio[next + c];
        mean /= count;
        next += count;
        // Scaling by each leaf's own m + n lets one mean serve leaves of unequal size: a mean of
        // 160 gives a 64 x 60 leaf 19840 bytes.
        for (int i : members) bytes += mean * (tree[leaves[i].row].size() + tree[leaves[i].col].size());
        (void)key;
    }
    e.sampled_blocks = static_cast<int>(samples.size());
    return bytes;
}

// Preconditioner blocks: the near field (near_bytes) for the ILU, or the
// diagonal blocks 16 m^2 of the clusters of at most preconditioner_block
// unknowns (or leaves) for block Jacobi.
double preconditioner_bytes(const hmatrix::ClusterTree& tree, const HmatrixSettings& s, double near_bytes) {
    double bytes = 0.0;
    // Starts from the root, which is cluster 0.
    std::vector<int> stack{0};
    if (s.preconditioner == HmatrixPreconditioner::near_field_ilu) {
        bytes = near_bytes;
        // An empty stack skips the walk below, as the ILU's size is already known.
        stack.clear();
    }
    while (!stack.empty()) {
        const int c = stack.back();
        stack.pop_back();
        // The same stopping rule as in BlockDiagonalPreconditioner, so the same clusters are
        // counted. With a limit of 512, a cluster of 1000 split into halves of 500 counts 2 x 4 MB
        // rather than 16 MB.
        if (tree[c].size() <= s.preconditioner_block || tree[c].leaf())
            bytes += 16.0 * tree[c].size() * tree[c].size();
        else
            stack.push_back(tree[c].child[0]), stack.push_back(tree[c].child[1]);
    }
    return bytes;
}

}  // namespace

// The estimate: the block structure exactly, the ranks of the low-rank
// blocks from a sample per pair of cluster levels.
HmatrixEstimate estimate_hmatrix_bytes(const BlockOperator& op, const HmatrixSettings& s, int nrhs) {
    check_operator(op);
    check_hmatrix_settings(s, op.size);
    HmatrixEstimate e;
    // Built with the same leaf size and eta as the real matrix, so the blocks are the ones a run
    // would use.
    const hmatrix::ClusterTree tree(op.positions, s.leaf_size);
    std::vector<hmatrix::BlockLeaf> leaves = hmatrix::block_leaves(tree, s.eta);
    // The near-field ILU holds every near block, both triangles.
    double near_bytes = 0.0;
    // Must be summed before the upper triangle is dropped below, as the leaves left afterwards
    // would give too little for the ILU.
    for (const auto& l : leaves)
        if (!l.low_rank) near_bytes += 16.0 * tree[l.row].size() * tree[l.col].size();
    const int threads = thread_count(s);
    // The same test as when the matrix is built. It fills sampled near blocks, so even the
    // estimate evaluates entries of the operator.
    if (op.symmetric && s.use_symmetry && hmatrix::sampled_asymmetry(op, tree, leaves, threads) <= s.tolerance)
        hmatrix::keep_lower_block_triangle(tree, leaves);
    // Also sets the dense bytes and the sample count in e. Here the leaves are those actually
    // stored, so a symmetric operator counts one triangle.
    e.low_rank_bytes = low_rank_bytes(op, s, tree, leaves, threads, e);
    e.preconditioner_bytes = preconditioner_bytes(tree, s, near_bytes);
    // GMRES basis and vectors, one partial product per thread, the right-hand sides.
    // A batch of right-hand sides holds a basis each.
    const int batch = std::max(1, std::min(s.batch, nrhs));
    // Counted in vectors of 16 N bytes. With restart 500, a batch of 4, 8 threads and 10
    // right-hand sides this is 4 x 504 + 2 + 32 + 20 = 2070 vectors, or about 331 MB for 10000
    // unknowns. The basis usually dominates, and an iteration limit below the restart length caps
    // it.
    e.workspace_bytes = 16.0 * op.size *
                        (batch * (std::min(s.restart, s.max_iterations) + 4.0) + 2.0 + threads * batch + 2.0 * nrhs);
    return e;
}

}  // namespace sie::solver
