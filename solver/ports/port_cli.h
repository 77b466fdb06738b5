// The options of sie-ports that govern its checks and limits, registered
// in one place: --tolerance, --no-checks and --cells-per-wavelength.
#pragma once

#include <CLI/CLI.hpp>

#include "solver/ports/port_case.h"

namespace sie::solver {

void add_port_check_options(CLI::App& app, PortCaseOptions& o);

}  // namespace sie::solver
