// sie-ports' command line: every option, and the case options made of
// them once parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "solver/linalg/solver_choice.h"
#include "solver/ports/port_case.h"

namespace sie::solver {

class PortsCommandLine {
  public:
    // Declares every option but the backend's (`solvers.add_option`, after
    // the distributed mode's options).
    PortsCommandLine();
    PortsCommandLine(const PortsCommandLine&) = delete;
    PortsCommandLine& operator=(const PortsCommandLine&) = delete;

    // After parsing: the options of the case, with the defaults of its
    // device (the band). Throws std::invalid_argument for a value that
    // cannot be read (--frequency, --deembed).
    PortCaseOptions case_options() const;

    CLI::App app;
    SolverChoice solvers{"sie-ports"};

  private:
    // The device: built in (its kind and sizes, the mesh cell and grading)
    // or a Gmsh file, and the band.
    void declare_device_options();
    // The modes of each port, the port set-up and the quadrature rules.
    void declare_rule_options();
    // Threads, plot, the frequency sweep and the output folder.
    void declare_run_options();
    // Reference planes, normalisation, the files and the checks.
    void declare_output_options();

    PortCaseOptions o_;
    std::string band_, setup_ = "3.0", deembed_;
    double length_ = 0.0, cell_ = 0.0, near_ = 0.0, grading_ = 1.0, reference_ = 0.0;
    int modes_ = 0;
    CLI::Option *length_opt_ = nullptr, *cell_opt_ = nullptr, *grading_opt_ = nullptr, *near_opt_ = nullptr,
                *modes_opt_ = nullptr, *renormalize_opt_ = nullptr, *deembed_opt_ = nullptr;
};

}  // namespace sie::solver
