// sie-antenna's command line: every option, and the case options made of
// them once parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "solver/antenna/antenna_case.h"
#include "solver/linalg/solver_choice.h"

namespace sie::solver {

class AntennaCommandLine {
  public:
    // Declares every option but the backend's (`solvers.add_option`, after
    // the distributed mode's options).
    AntennaCommandLine();
    AntennaCommandLine(const AntennaCommandLine&) = delete;
    AntennaCommandLine& operator=(const AntennaCommandLine&) = delete;

    // After parsing: the options of the case, with the defaults of its
    // device (the band). Throws std::invalid_argument for a value that
    // cannot be read or that does not fit the device or the other options.
    AntennaCaseOptions case_options() const;

    CLI::App app;
    SolverChoice solvers{"sie-antenna"};

  private:
    // The device, its geometry and its mesh.
    void declare_device_options();
    // The pattern cuts and grid, the checks, threads and output folder.
    void declare_run_options();
    // The sweep of S and the pattern frequencies.
    void declare_sweep_options();
    // The device's geometry from its options (refused for another device).
    void device_values(AntennaCaseOptions& o) const;

    AntennaCaseOptions o_;
    std::string band_, flange_, aperture_;
    double length_ = 0.0, feed_ = 0.0, ground_ = 0.0, height_ = 0.0;
    CLI::Option *length_opt_ = nullptr, *feed_opt_ = nullptr, *ground_opt_ = nullptr, *height_opt_ = nullptr,
                *phase_centre_angle_opt_ = nullptr;
};

}  // namespace sie::solver
