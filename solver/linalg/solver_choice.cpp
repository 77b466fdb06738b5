/*
 * Keeps a list of named solver makers and turns the command line's choice into one live backend.
 * The constructor registers the built-in backends and a first check, add_option() binds the flags
 * to members, and choose(), called after parsing, runs the checks and then the matching maker.
 * Makers and checks read those members only when choose() calls them, so they see the parsed
 * values. They capture `this`, so the object must stay at its address from construction on.
 */
#include "solver/linalg/solver_choice.h"

#include <omp.h>

#include <stdexcept>

#include "solver/linalg/dense_solver.h"
#include "solver/linalg/hmatrix/hmatrix_solver.h"
#include "solver/run/cli_checks.h"

namespace sie::solver {
namespace {

// Any name other than "full" or "packed" gives automatic, which is how "auto" gets there;
// misspellings are stopped earlier, by the IsMember check in add_option().
SymmetricStorage storage_of(const std::string& name) {
    return name == "full" ? SymmetricStorage::full : name == "packed" ? SymmetricStorage::packed
                                                                      : SymmetricStorage::automatic;
}

}  // namespace

SolverChoice::SolverChoice(std::string tool) : tool_(std::move(tool)) {
    // Registered first because choose() falls back to the front of the list when no default is
    // set.
    add("dense", "LAPACK LU of the whole matrix on this process",
        [this](SolverSetup&) { return std::make_unique<DenseSolver>(storage_of(symmetric_storage_)); });
    add("hmatrix", "hierarchical matrix compressed by ACA to --hmatrix-tol, solved by GMRES to --gmres-tol",
        [this](SolverSetup&) {
            hmatrix_.progress = Progress::stderr_is_terminal();
            return std::make_unique<HmatrixSolver>(hmatrix_);
        });
    add("auto",
        "dense below " + std::to_string(kAutoHmatrixFrom) + " unknowns (EFIE, PMCHWT: " +
            std::to_string(kAutoHmatrixFromSymmetric) + "), hmatrix from there on",
        [this](SolverSetup&) {
            // SolverSetup carries no number of unknowns, so both backends are constructed here and
            // handed over together.
            hmatrix_.progress = Progress::stderr_is_terminal();
            // A size whose full matrix does not fit goes to the hmatrix backend.
            return std::make_unique<AutoSolver>(std::make_unique<DenseSolver>(storage_of(symmetric_storage_), false),
                                                std::make_unique<HmatrixSolver>(hmatrix_));
        });
    add_check([this](const std::string& chosen, bool) {
        // Tested before the backend's name is looked at, so "direct" is refused with any --solver.
        if (hmatrix_solve_ == "direct")
            throw std::invalid_argument("--hmatrix-solve direct: the direct H-LU solve is hmat-oss's and this " +
                                        tool_ + " was built without it; build with -DSIE_HMAT_OSS=ON (Debian "
                                        "libhmat-oss-dev, GPL-2-or-later), or use --hmatrix-solve iterative");
        // count() tells a typed option from its default, so the initial "auto" passes with every
        // backend while an explicit one does not. The pointer is null until add_option() has run.
        if (storage_option_ && storage_option_->count() && chosen != "dense" && chosen != "auto")
            throw std::invalid_argument("--symmetric-storage: applies to --solver dense or auto; expected no "
                                        "--symmetric-storage with --solver " + chosen);
        if (chosen == "hmatrix" || chosen == "auto") return;
        for (const CLI::Option* o : hmatrix_options_)
            if (o->count())
                throw std::invalid_argument(o->get_name() + ": applies to --solver hmatrix or auto; expected no " +
                                            o->get_name() + " with --solver " + chosen);
    });
}

void SolverChoice::add(const std::string& name, const std::string& description, Maker make) {
    backends_.push_back({name, description, std::move(make)});
}

void SolverChoice::add_check(Check check) { checks_.push_back(std::move(check)); }

std::vector<std::string> SolverChoice::names() const {
    std::vector<std::string> v;
    for (const Backend& b : backends_) v.push_back(b.name);
    return v;
}

void SolverChoice::add_option(CLI::App& app) {
    // The separators give "a", "a or b" or "a, b or c" for one, two or three backends.
    std::string text = "linear algebra:";
    for (std::size_t i = 0; i < backends_.size(); ++i)
        text += std::string(i == 0 ? " " : i + 1 == backends_.size() ? " or " : ", ") + backends_[i].name + " (" +
                backends_[i].description + ")";
    // The help text and the accepted names are both taken from the list as it stands here; a
    // backend added later would be in neither.
    option_ = app.add_option("--solver", value_, text)->check(CLI::IsMember(names()));
    // The pointers are kept so that the constructor's check can refuse a typed one with other
    // backends; an option added to this list is covered by that check too.
    hmatrix_options_ = {
        app.add_option("--hmatrix-tol", hmatrix_.tolerance,
                       "hmatrix: relative accuracy of every compressed block (ACA and its recompression)")
            ->capture_default_str()
            ->check(number_in(1e-12, 0.1)),
        app.add_option("--gmres-tol", hmatrix_.gmres_tolerance,
                       "hmatrix: relative residual |b - A x| / |b| GMRES must reach; a solve that does not is a "
                       "failure")
            ->capture_default_str()
            ->check(number_in(1e-14, 0.5)),
        app.add_option("--gmres-max-iter", hmatrix_.max_iterations, "hmatrix: GMRES iteration limit per right-hand side")
            ->capture_default_str()
            ->check(integer_in(1, 100000)),
        app.add_option("--hmatrix-solve", hmatrix_solve_,
                       "hmatrix: iterative (GMRES preconditioned by the near field's incomplete block LU) or direct "
                       "(H-LU, builds with -DSIE_HMAT_OSS=ON)")
            ->capture_default_str()
            ->check(CLI::IsMember({"iterative", "direct"})),
    };
    storage_option_ =
        app.add_option("--symmetric-storage", symmetric_storage_,
                       "dense: a symmetric system (EFIE) as its n x n matrix (full: LAPACK zsytrf or zgetrf) or as "
                       "the lower triangle alone in column panels, half the memory (packed: a blocked LDL^T); auto: "
                       "packed where the full matrix would not fit in memory, and for the EFIE on up to 4 BLAS "
                       "threads, where it is as fast as zsytrf; packed refuses a run whose system is not symmetric")
            ->capture_default_str()
            ->check(CLI::IsMember({"auto", "full", "packed"}));
}

int default_threads() { return omp_get_max_threads(); }

LinearSolver& SolverChoice::choose(SolverSetup& setup) {
    const bool given = option_ && option_->count() > 0;
    // A default_ name has not passed IsMember, so it can still reach the throw at the end.
    const std::string name = given ? value_ : default_ ? default_() : backends_.front().name;
    // Checks run in the order they were added, and the first to throw leaves any earlier backend
    // in place.
    for (const Check& check : checks_) check(name, given);
    for (const Backend& b : backends_)
        if (b.name == name) {
            // The maker may change setup.threads, which choose_backend() reads afterwards. The
            // assignment destroys the backend of an earlier call, so a reference returned by that
            // call ends here.
            chosen_ = b.make(setup);
            return *chosen_;
        }
    throw std::invalid_argument("--solver " + name + ": expected one of the backends of " + tool_);
}

}  // namespace sie::solver
