// Options registered in one place: those of sie-ports that govern its
// checks and limits (--tolerance, --no-checks, --cells-per-wavelength),
// and those of the adaptive frequency sweep that sie-ports and
// sie-antenna share (--sweep, --sweep-tol).
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "solver/ports/port_case.h"

namespace sie::solver {

void add_port_check_options(CLI::App& app, PortCaseOptions& o);

// --sweep adaptive|direct into `adaptive` and --sweep-tol into `tolerance`
// (frequency_sweep.h: the model of S(f), checked against direct solves,
// for bands of kMinModelPoints or more), each defaulting to the value it
// holds. `note` ends the help of --sweep with what the tool adds.
void add_sweep_options(CLI::App& app, bool& adaptive, double& tolerance, const std::string& note = "");

}  // namespace sie::solver
