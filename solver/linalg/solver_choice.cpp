#include "solver/linalg/solver_choice.h"

#include <stdexcept>

#include "solver/linalg/dense_solver.h"

namespace sie::solver {

SolverChoice::SolverChoice(std::string tool) : tool_(std::move(tool)) {
    add("dense", "LAPACK LU of the whole matrix on this process",
        [](SolverSetup&) { return std::make_unique<DenseSolver>(); });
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
    std::string text = "linear algebra:";
    for (std::size_t i = 0; i < backends_.size(); ++i)
        text += std::string(i == 0 ? " " : i + 1 == backends_.size() ? " or " : ", ") + backends_[i].name + " (" +
                backends_[i].description + ")";
    option_ = app.add_option("--solver", value_, text)->check(CLI::IsMember(names()));
}

LinearSolver& SolverChoice::choose(SolverSetup& setup) {
    const bool given = option_ && option_->count() > 0;
    const std::string name = given ? value_ : default_ ? default_() : backends_.front().name;
    for (const Check& check : checks_) check(name, given);
    for (const Backend& b : backends_)
        if (b.name == name) {
            chosen_ = b.make(setup);
            return *chosen_;
        }
    throw std::invalid_argument("--solver " + name + ": expected one of the backends of " + tool_);
}

}  // namespace sie::solver
