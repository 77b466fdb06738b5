/*
 * Solves a linear system in compressed form with GMRES, or leaves the choice between that and a
 * dense solver to a size rule. A factorisation first scales the operator if it asks for balancing,
 * then estimates the compressed size and refuses if memory falls short, and only then compresses.
 * Each success adds a record whose figures are fixed, while its iteration counts are read when the
 * report is written. The automatic solver remembers the outcome of its memory check for the later
 * choice, and remembers the chosen backend so that thread counts and reports come from it. The
 * last two functions turn the collected report into JSON and console text.
 */
#include "solver/linalg/hmatrix/hmatrix_solver.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "solver/linalg/dense_lu.h"
#include "solver/run/memory_check.h"

namespace sie::solver {
namespace {

using Clock = std::chrono::steady_clock;
// The steady clock is monotonic, so a change of the system time cannot distort a measured
// duration.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Head-room for the process besides the compressed system: as the dense
// check counts it.
double reserve_bytes(const MachineMemory& m) { return std::max(kReserveBytes, kReserveFraction * m.total_bytes); }

// The operator A' = D A D of BlockOperator::balanced_from, the scale from
// its filled leading diagonal; fill keeps the operator's positions.
BlockOperator balanced(const BlockOperator& op, int threads, double& scale) {
    // The limit is clamped to the system: balanced_from = 500 with size = 300 scans the 300
    // diagonal entries that exist.
    const int p = std::min(op.balanced_from, op.size);
    double largest = 0.0;
#pragma omp parallel for schedule(dynamic, 16) reduction(max : largest) num_threads(threads)
    for (int m = 0; m < p; ++m) {
        cplx a(0.0);
        // A 1 x 1 fill of one diagonal entry, on one thread because the loop around it is already
        // parallel.
        op.fill({m}, {m}, &a, 1, 1);
        largest = std::max(largest, std::abs(a));
    }
    scale = balance_scale(largest);
    BlockOperator b = op;
    // The copy's fill already returns scaled entries, so it is marked as needing no balancing;
    // otherwise a later reader of this field could scale twice.
    b.balanced_from = 0;
    // Emptied because the copied callback belongs to the unscaled operator and knows nothing of
    // the factors applied below.
    b.fill_reporting = {};
    const BlockFill inner = op.fill;
    const int from = op.balanced_from;
    const double s = scale;
    // Everything is captured by value, so the new fill does not refer back to the local variables
    // of this function after it returns.
    b.fill = [inner, from, s](const std::vector<int>& rows, const std::vector<int>& cols, cplx* a, long ld,
                              int fill_threads) {
        inner(rows, cols, a, ld, fill_threads);
        for (std::size_t j = 0; j < cols.size(); ++j)
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const double f = balance_factor(rows[i], cols[j], from, s);
                // Column-major with leading dimension ld, which may exceed the number of rows:
                // with ld = 10, entry (2, 3) sits at a[32]. Factors depend on the global unknowns
                // rows[i] and cols[j], not on the place in the block.
                if (f != 1.0) a[i + j * ld] *= f;
            }
    };
    return b;
}

// The compressed system with the balancing scale it was built with.
class BalancedSystem final : public FactoredSystem {
  public:
    BalancedSystem(std::unique_ptr<FactoredSystem> inner, double scale) : inner_(std::move(inner)), scale_(scale) {}
    // Passes b through unscaled. The inner system is D A D, so A x = b reads (D A D)(D^-1 x) = D
    // b; the factors of D on either side are not applied here, and balance_scale() gives the scale
    // they are built from.
    void solve(std::vector<cplx>& b, int nrhs) const override { inner_->solve(b, nrhs); }
    double balance_scale() const override { return scale_; }

  private:
    std::unique_ptr<FactoredSystem> inner_;
    double scale_;
};

}  // namespace

// The threshold itself already counts as large enough, and symmetric systems have a threshold of
// their own.
bool auto_prefers_hmatrix(int unknowns, bool symmetric) {
    return unknowns >= (symmetric ? kAutoHmatrixFromSymmetric : kAutoHmatrixFrom);
}

// The number of unknowns is not known yet, so the settings are checked against 1 here and against
// the real count in check_memory().
HmatrixSolver::HmatrixSolver(HmatrixSettings settings) : settings_(settings) {
    check_hmatrix_settings(settings_, 1);
}

// Counts only the GMRES vectors, which follow from the settings alone; the size of the matrix
// needs the operator and is estimated in factorise().
void HmatrixSolver::check_memory(int unknowns, int threads) {
    check_hmatrix_settings(settings_, unknowns);
    const MachineMemory m = machine_memory();
    // Without a figure for available memory there is nothing to compare with, so the check passes.
    if (m.available_bytes <= 0.0) return;
    // 16 bytes per complex value. Restart cycles cannot outgrow the iteration limit, hence the
    // min. With batch 4, restart 50, 200 iterations at most and 8 threads this is 4 * 54 + 4 + 8 =
    // 228 vectors, or about 0.34 GiB for 100000 unknowns.
    const double vectors =
        16.0 * unknowns *
        (settings_.batch * (std::min(settings_.restart, settings_.max_iterations) + 4.0) + 4.0 + threads);
    if (vectors + reserve_bytes(m) > m.available_bytes)
        throw MemoryError("the GMRES vectors of " + std::to_string(unknowns) + " unknowns need " + gib_text(vectors) +
                          " (" + gib_text(vectors + reserve_bytes(m)) + " with head-room for the system); " +
                          gib_text(m.available_bytes) + " available of " + gib_text(m.total_bytes) +
                          "; expected a coarser mesh");
}

std::unique_ptr<FactoredSystem> HmatrixSolver::factorise(const BlockOperator& op, int threads, Progress& progress,
                                                         FactorTimes& times, bool estimate_condition) {
    (void)estimate_condition;  // no estimate: reciprocal_condition() stays negative
    progress.finish();         // the backend draws its own bars
    HmatrixSettings s = settings_;
    s.threads = threads > 0 ? threads : omp_get_max_threads();
    if (op.positions.size() != static_cast<std::size_t>(op.size))
        throw std::runtime_error("--solver hmatrix: this system gives no positions of its unknowns to cluster them; "
                                 "expected --solver dense");
    const auto start = Clock::now();
    // Stays 1 when the operator asks for no balancing, and is then what balance_scale() reports.
    double scale = 1.0;
    const BlockOperator system = op.balanced_from > 0 ? balanced(op, s.threads, scale) : op;

    // The memory check: the compressed size estimated from a sample of
    // blocks, before any block is compressed.
    Record record;
    // A reference into the record, so it must not be used once the record has been moved into
    // records_.
    CompressedSystemReport& f = record.figures;
    const auto estimate_start = Clock::now();
    // Estimated on the balanced operator, the same one that is compressed below.
    const HmatrixEstimate e = estimate_hmatrix_bytes(system, s, s.batch);
    f.estimate_seconds = seconds_since(estimate_start);
    f.estimated_bytes = e.total_bytes();
    const MachineMemory m = machine_memory();
    if (m.available_bytes > 0.0 && e.total_bytes() + reserve_bytes(m) > m.available_bytes)
        throw MemoryError("the compressed matrix of " + std::to_string(op.size) + " unknowns needs an estimated " +
                          gib_text(e.total_bytes()) + " (near blocks " + gib_text(e.dense_bytes) + ", low-rank " +
                          gib_text(e.low_rank_bytes) + ", preconditioner " + gib_text(e.preconditioner_bytes) +
                          ", GMRES " + gib_text(e.workspace_bytes) + "; " +
                          gib_text(e.total_bytes() + reserve_bytes(m)) + " with head-room); " +
                          gib_text(m.available_bytes) + " available of " + gib_text(m.total_bytes) +
                          "; expected a coarser mesh or a larger --hmatrix-tol");

    HmatrixReport report;
    std::unique_ptr<FactoredSystem> inner = factorise_hmatrix(system, s, report);
    // Covers everything since the start: balancing, estimate, compression and preconditioner.
    // There is no separate factorisation step to time, so that figure is zero.
    times.fill_seconds = seconds_since(start);
    times.factor_seconds = 0.0;
    f.compressed_bytes = report.compressed_bytes();
    f.dense_bytes = report.full_bytes;
    f.ratio = report.ratio();
    f.preconditioner_bytes = report.preconditioner_bytes;
    f.largest_rank = report.largest_rank;
    f.mean_rank = report.mean_rank;
    f.low_rank_blocks = report.low_rank_blocks;
    f.dense_blocks = report.dense_blocks;
    f.compression_seconds = report.compression_seconds;
    f.symmetric_storage = report.symmetric_storage;
    f.asymmetry = report.asymmetry;
    f.preconditioner = report.preconditioner;
    f.preconditioner_seconds = report.preconditioner_seconds;
    // Keeps the pointer rather than the numbers, so describe() sees the counts as they stand when
    // it is called.
    record.solves = report.solves;
    // Reached only after the compression succeeded; a call that throws earlier leaves no record.
    records_.push_back(std::move(record));
    return std::make_unique<BalancedSystem>(std::move(inner), scale);
}

int HmatrixSolver::blas_threads(int threads, int unknowns) const {
    (void)threads, (void)unknowns;
    return 1;  // every block on one thread, the blocks over OpenMP
}

void HmatrixSolver::describe(SolveReport& report) const {
    CompressedReport& c = report.compressed;
    c.used = true;
    c.tolerance = settings_.tolerance;
    c.gmres_tolerance = settings_.gmres_tolerance;
    c.eta = settings_.eta;
    c.max_iterations = settings_.max_iterations;
    c.leaf_size = settings_.leaf_size;
    // Rebuilt from the records on every call, so describing twice does not list a system twice.
    c.systems.clear();
    for (const Record& r : records_) {
        CompressedSystemReport f = r.figures;
        // Held while the three solve figures are copied, so they belong together even if another
        // thread is updating them under the same mutex.
        std::lock_guard<std::mutex> lock(r.solves->mutex);
        f.iterations = r.solves->iterations;
        f.residuals = r.solves->residuals;
        f.gmres_seconds = r.solves->seconds;
        c.systems.push_back(std::move(f));
    }
}

AutoSolver::AutoSolver(std::unique_ptr<LinearSolver> dense, std::unique_ptr<HmatrixSolver> hmatrix)
    : dense_(std::move(dense)), hmatrix_(std::move(hmatrix)) {}

// Below the symmetric threshold the dense solver is tried first. Only its MemoryError is caught,
// and the H-matrix check then decides; an error from that one reaches the caller.
void AutoSolver::check_memory(int unknowns, int threads) {
    if (unknowns < kAutoHmatrixFromSymmetric) {
        try {
            dense_->check_memory(unknowns, threads);
            dense_fits_ = true;
            return;
        } catch (const MemoryError&) {
            dense_fits_ = false;
        }
    }
    hmatrix_->check_memory(unknowns, threads);
}

// Uses the outcome stored by check_memory(), so that call comes first. A dense matrix that did not
// fit sends even a small system to the H-matrix.
LinearSolver& AutoSolver::pick(int unknowns, bool symmetric) const {
    if (!dense_fits_ || auto_prefers_hmatrix(unknowns, symmetric)) return *hmatrix_;
    return *dense_;
}

// An operator without one position per unknown goes to the dense solver whatever its size, since
// the H-matrix solver would throw for it.
std::unique_ptr<FactoredSystem> AutoSolver::factorise(const BlockOperator& op, int threads, Progress& progress,
                                                      FactorTimes& times, bool estimate_condition) {
    LinearSolver& chosen = op.positions.size() == static_cast<std::size_t>(op.size)
                               ? pick(op.size, op.symmetric)
                               : static_cast<LinearSolver&>(*dense_);
    last_ = &chosen;
    return chosen.factorise(op, threads, progress, times, estimate_condition);
}

int AutoSolver::blas_threads(int threads, int unknowns) const {
    // Before the first factorisation no backend has been chosen, and the dense one answers.
    return (last_ ? *last_ : static_cast<const LinearSolver&>(*dense_)).blas_threads(threads, unknowns);
}

void AutoSolver::describe(SolveReport& report) const {
    // Only the backend of the latest factorisation reports; before the first one the report stays
    // untouched.
    if (last_) last_->describe(report);
}

nlohmann::ordered_json compressed_json(const CompressedReport& c) {
    nlohmann::ordered_json systems = nlohmann::ordered_json::array();
    for (const CompressedSystemReport& f : c.systems) {
        // Both maxima start at zero, so a system that was never solved shows 0 iterations and
        // residual 0 beside empty lists.
        int most = 0;
        double worst = 0.0;
        for (int i : f.iterations) most = std::max(most, i);
        for (double r : f.residuals) worst = std::max(worst, r);
        systems.push_back({{"compressed_bytes", f.compressed_bytes},
                           {"dense_bytes", f.dense_bytes},
                           {"ratio", f.ratio},
                           {"estimated_bytes", f.estimated_bytes},
                           {"preconditioner_bytes", f.preconditioner_bytes},
                           {"preconditioner", f.preconditioner},
                           {"storage", f.symmetric_storage ? "symmetric, lower block triangle" : "full"},
                           {"asymmetry", f.asymmetry},
                           {"largest_rank", f.largest_rank},
                           {"mean_rank", f.mean_rank},
                           {"low_rank_blocks", f.low_rank_blocks},
                           {"dense_blocks", f.dense_blocks},
                           {"estimate_seconds", f.estimate_seconds},
                           {"compression_seconds", f.compression_seconds},
                           {"preconditioner_seconds", f.preconditioner_seconds},
                           {"gmres_seconds", f.gmres_seconds},
                           {"iterations", f.iterations},
                           {"iterations_max", most},
                           {"residuals", f.residuals},
                           {"residual_max", worst}});
    }
    return {{"tolerance", c.tolerance},
            {"gmres_tolerance", c.gmres_tolerance},
            {"gmres_max_iterations", c.max_iterations},
            {"eta", c.eta},
            {"leaf_size", c.leaf_size},
            {"solve", "GMRES, right preconditioned"},
            {"systems", systems}};
}

std::string compressed_text(const CompressedReport& c) {
    std::string out;
    char line[1024];
    for (std::size_t i = 0; i < c.systems.size(); ++i) {
        const CompressedSystemReport& f = c.systems[i];
        int most = 0, total = 0;
        double worst = 0.0;
        // The comma keeps both updates in the loop body: counts 12, 15 and 9 give most = 15 and
        // total = 36.
        for (int k : f.iterations) most = std::max(most, k), total += k;
        for (double r : f.residuals) worst = std::max(worst, r);
        char storage[96];
        // Three cases: symmetric storage, full storage with a measured asymmetry, and a negative
        // asymmetry, which prints nothing.
        if (f.symmetric_storage)
            std::snprintf(storage, sizeof storage, "; lower block triangle (symmetric)");
        else if (f.asymmetry >= 0.0)
            std::snprintf(storage, sizeof storage, "; full (asymmetry %.2g above the tolerance)", f.asymmetry);
        else
            storage[0] = '\0';
        // Bytes are divided by 2^30 for GiB, and a ratio of 0.125 prints as 12.5 %. The system
        // number, counted from 1, appears only when there are several; its temporary string lives
        // until the call ends.
        std::snprintf(line, sizeof line,
                      "  hmatrix      %s%.3f GiB (%.1f %% of dense %.2f GiB; estimated %.3f GiB), largest rank %d, "
                      "tolerance %.3g%s; compression %.2f s, preconditioner %.2f s (%s, %.3f GiB)\n"
                      "  gmres        %zu right-hand side%s, %d iterations (at most %d), residual <= %.2g "
                      "(--gmres-tol %.3g), %.2f s\n",
                      c.systems.size() > 1 ? ("system " + std::to_string(i + 1) + ": ").c_str() : "",
                      f.compressed_bytes / 1073741824.0, 100.0 * f.ratio, f.dense_bytes / 1073741824.0,
                      f.estimated_bytes / 1073741824.0, f.largest_rank, c.tolerance, storage, f.compression_seconds,
                      f.preconditioner_seconds, f.preconditioner.c_str(), f.preconditioner_bytes / 1073741824.0,
                      f.iterations.size(), f.iterations.size() == 1 ? "" : "s", total, most, worst, c.gmres_tolerance,
                      f.gmres_seconds);
        out += line;
    }
    return out;
}

}  // namespace sie::solver
