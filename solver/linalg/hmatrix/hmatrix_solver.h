// The compressed backend as a LinearSolver (--solver hmatrix), and the
// choice between it and the dense one by size (--solver auto).
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "solver/linalg/hmatrix/hmatrix.h"
#include "solver/linalg/linear_solver.h"

namespace sie::solver {

// --solver auto: dense below these sizes, hmatrix from them on. Measured
// (docs/hmatrix.md): at 1,920 unknowns the compressed path took 2.6-4.8
// times dense's time; at 7,680 the CFIE took 0.39-0.42 of dense's time
// (26-37 GMRES iterations), the EFIE 0.43 for one wave (109 iterations with
// the near-field ILU) and even with dense through sie-scatter's five waves.
// Symmetric systems (the EFIE: dense fills one triangle and may factorise
// it by LDL^T) therefore change over later.
inline constexpr int kAutoHmatrixFrom = 5000;
inline constexpr int kAutoHmatrixFromSymmetric = 10000;
// The backend auto picks for a system.
bool auto_prefers_hmatrix(int unknowns, bool symmetric);

class HmatrixSolver final : public LinearSolver {
  public:
    explicit HmatrixSolver(HmatrixSettings settings);
    std::string name() const override { return "hmatrix"; }
    // The settings against the size, and the room of the vectors the solve
    // holds whatever the compression (16 N bytes per GMRES basis vector);
    // the compressed size itself is estimated by factorise() from the
    // operator, before any block is compressed.
    void check_memory(int unknowns, int threads) override;
    // Estimates the compressed size (estimate_hmatrix_bytes) and refuses
    // with the numbers (MemoryError) a system that cannot fit; then
    // compresses, builds the preconditioner and returns the GMRES solver.
    // A balanced operator (balanced_from) is balanced here, its diagonal
    // filled first. No condition estimate: reciprocal_condition() < 0.
    std::unique_ptr<FactoredSystem> factorise(const BlockOperator& op, int threads, Progress& progress,
                                              FactorTimes& times, bool estimate_condition = false) override;
    int blas_threads(int threads, int unknowns) const override;
    void describe(SolveReport& report) const override;

    const HmatrixSettings& settings() const { return settings_; }

  private:
    struct Record {
        CompressedSystemReport figures;
        std::shared_ptr<HmatrixSolveLog> solves;
    };
    HmatrixSettings settings_;
    std::vector<Record> records_;
};

// --solver auto: the dense backend or HmatrixSolver for each system by its
// size and symmetry; the memory check takes the compressed path where the
// dense one cannot fit.
class AutoSolver final : public LinearSolver {
  public:
    AutoSolver(std::unique_ptr<LinearSolver> dense, std::unique_ptr<HmatrixSolver> hmatrix);
    std::string name() const override { return "auto"; }
    void check_memory(int unknowns, int threads) override;
    std::unique_ptr<FactoredSystem> factorise(const BlockOperator& op, int threads, Progress& progress,
                                              FactorTimes& times, bool estimate_condition = false) override;
    int blas_threads(int threads, int unknowns) const override;
    void describe(SolveReport& report) const override;

  private:
    LinearSolver& pick(int unknowns, bool symmetric) const;
    std::unique_ptr<LinearSolver> dense_;
    std::unique_ptr<HmatrixSolver> hmatrix_;
    bool dense_fits_ = true;
    const LinearSolver* last_ = nullptr;
};

// The hmatrix figures of summary.json: the settings, then per system the
// compressed and estimated memory, ratio, ranks, phase times, GMRES
// iterations and residuals.
nlohmann::ordered_json compressed_json(const CompressedReport& c);
// The same as lines of the printed summary ("  hmatrix      ...").
std::string compressed_text(const CompressedReport& c);

}  // namespace sie::solver
