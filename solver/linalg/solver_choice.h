// The choice of a tool's linear-algebra backend: --solver NAME among the
// backends registered for the run. The dense backend is always there; the
// distributed one registers itself where MPI is built
// (solver/linalg/distributed_tool.h); a further backend is one more add().
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "solver/linalg/hmatrix/hmatrix.h"
#include "solver/linalg/linear_solver.h"

namespace sie::solver {

// What a backend learns of the run before it starts: the output folder
// and mesh file (which every process must reach), and the threads (0:
// the backend's default, which it may set).
struct SolverSetup {
    std::string output, mesh_file;
    int threads = 0;
};

class SolverChoice {
  public:
    // Makes the backend once it is chosen; throws std::invalid_argument
    // for settings it cannot use.
    using Maker = std::function<std::unique_ptr<LinearSolver>(SolverSetup& setup)>;
    // Told the chosen name before the backend is made; throws
    // std::invalid_argument when the other options contradict it.
    using Check = std::function<void(const std::string& chosen, bool given)>;

    // The choice of `tool`, with "dense" registered and the default, and
    // "hmatrix" (the compressed backend) and "auto" (dense below the sizes
    // of solver/linalg/hmatrix/hmatrix_solver.h, hmatrix above).
    explicit SolverChoice(std::string tool);

    // Registers a backend under `name` with the text --help shows for it.
    void add(const std::string& name, const std::string& description, Maker make);
    void add_check(Check check);
    // The backend chosen when --solver is not given, asked after parsing
    // (first registered: "dense").
    void set_default(std::function<std::string()> name) { default_ = std::move(name); }

    // --solver NAME, accepting the registered names (call after every
    // add), the options of the compressed backend: --hmatrix-tol,
    // --gmres-tol, --gmres-max-iter, --hmatrix-solve, and the dense
    // backend's --symmetric-storage auto|full|packed.
    void add_option(CLI::App& app);

    // After parsing: the backend named by --solver (or the default), made
    // for `setup`. Throws std::invalid_argument from the checks and makers.
    LinearSolver& choose(SolverSetup& setup);

    std::vector<std::string> names() const;

  private:
    struct Backend {
        std::string name, description;
        Maker make;
    };
    std::string tool_, value_;
    std::function<std::string()> default_;
    std::vector<Backend> backends_;
    std::vector<Check> checks_;
    CLI::Option* option_ = nullptr;
    HmatrixSettings hmatrix_;
    std::string hmatrix_solve_ = "iterative";
    std::vector<CLI::Option*> hmatrix_options_;
    std::string symmetric_storage_ = "auto";
    CLI::Option* storage_option_ = nullptr;
    std::unique_ptr<LinearSolver> chosen_;
};

// The threads of a run that names none: OMP_NUM_THREADS where it is set,
// else every core the process may run on (OpenMP's default).
int default_threads();

// The backend of a tool's case, chosen for its options (o.output,
// o.mesh_file and o.threads, 0 when the command line names none): sets
// o.solver, and o.threads to those the backend set or, where it left
// them to the run, to default_threads().
template <class CaseOptions>
void choose_backend(SolverChoice& solvers, CaseOptions& o) {
    SolverSetup setup{o.output, o.mesh_file, o.threads};
    o.solver = &solvers.choose(setup);
    o.threads = setup.threads > 0 ? setup.threads : default_threads();
}

}  // namespace sie::solver
