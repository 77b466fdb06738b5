// sie-scatter's command line: every option, and the case options made of
// them once parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "solver/linalg/solver_choice.h"
#include "solver/scatter/scatter_case.h"

namespace sie::solver {

class ScatterCommandLine {
  public:
    // Declares every option but the backend's (`solvers.add_option`, after
    // the distributed mode's options).
    ScatterCommandLine();
    ScatterCommandLine(const ScatterCommandLine&) = delete;
    ScatterCommandLine& operator=(const ScatterCommandLine&) = delete;

    // After parsing: the options of the case. Throws std::invalid_argument
    // for a value that cannot be read or that does not fit the body, the
    // material or the other options.
    CaseOptions case_options() const;

    CLI::App app;
    SolverChoice solvers{"sie-scatter"};

  private:
    // The options, declared in the order --help lists them: the body, its
    // mesh and the wavenumber (ka or frequency); the material and the
    // formulation; the incident waves, the cuts and their plots; the
    // quadrature rules and the near-pair distance; threads, assembly,
    // output folder and checks.
    void declare_body_options();
    void declare_material_options();
    void declare_wave_options();
    void declare_rule_options();
    void declare_run_options();

    // The body and the options that describe it (refused for another body).
    void body_options(CaseOptions& o) const;
    // Frequencies or ka, the incidence, its polarisations, cuts and the
    // monostatic sweep.
    void wave_options(CaseOptions& o) const;
    // PEC or dielectric, its permittivity and permeability, the formulation.
    void material_options(CaseOptions& o) const;

    CaseOptions o_;
    double radius_ = 1.0, near_ = 0.0, mesh_size_ = 0.0;
    std::string material_ = "pec", formulation_, body_ = "sphere", ka_ = "2", frequency_, incidence_ = "180,0",
                polarization_ = "theta", size_, monostatic_, assembly_ = "block";
    std::vector<std::string> cuts_;
    bool no_cross_check_ = false;
    CLI::Option *body_opt_ = nullptr, *radius_opt_ = nullptr, *size_opt_ = nullptr, *height_opt_ = nullptr,
                *mesh_size_opt_ = nullptr, *ka_opt_ = nullptr, *frequency_opt_ = nullptr, *level_opt_ = nullptr,
                *mesh_opt_ = nullptr, *material_opt_ = nullptr, *eps_opt_ = nullptr, *mu_opt_ = nullptr,
                *near_opt_ = nullptr;
};

}  // namespace sie::solver
