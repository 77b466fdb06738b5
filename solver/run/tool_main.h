// What the tools share around their command line: one scheme of exit
// codes, --version, --help wrapped at 80 columns, CLI11's outcomes mapped
// onto the exit codes, and the body of their mains (run_tool).
//
//   0  the run completed (also after --help and --version)
//   1  the run failed: the solve, a check that fails the run, memory, the
//      output folder
//   2  bad command line or input file: an unknown or malformed option, a
//      value out of range, a mesh that cannot be used
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <exception>
#include <iostream>
#include <new>
#include <string>

#include "solver/run/progress.h"
#include "solver/run/summary.h"

namespace sie::solver {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitBadInput = 2;

// The build's version: the project version with the git description at
// build time, "1.0.0 (git 3543fa9-dirty)", or the project version alone
// outside a git checkout.
const char* tool_version();

// --version ("<tool> <version>"), faults printed as one line, and --help
// wrapped at 80 columns with the option names in `name_column` columns.
void setup_command_line(CLI::App& app, const std::string& tool, std::size_t name_column);

// Parses the command line. Returns -1 when the run goes on, else the exit
// code: 0 after --help or --version, kExitBadInput after a fault (its line
// printed on stderr).
int parse_command_line(CLI::App& app, int argc, const char* const* argv);

// The exit code of a run ended by `e`: kExitBadInput for a value refused
// (std::invalid_argument) or an unusable mesh (MeshError), kExitRunFailed
// otherwise.
int exit_code_of(const std::exception& e);

// Prints "<tool>: error: <what>" on stderr as one line; returns code.
int tool_error(const std::string& tool, const std::string& what, int code);

// The options of a tool's case from its parsed command line
// (command_line.case_options(), which throws std::invalid_argument for a
// value that cannot be used), with a progress bar when stderr is a
// terminal. Returns -1 when the run goes on, else kExitBadInput (the
// fault's line printed).
template <class CommandLine, class Options>
int plan_case(const std::string& tool, const CommandLine& command_line, Options& o) {
    try {
        o = command_line.case_options();
    } catch (const std::exception& e) {
        return tool_error(tool, e.what(), kExitBadInput);
    }
    o.progress = Progress::stderr_is_terminal();
    return -1;
}

// The line of a std::bad_alloc that ended a run: "out of memory (X GiB
// available of Y GiB)", the machine's memory when the fault is reported.
std::string out_of_memory_line();

// The body of every tool's main once its command line is declared: parses
// it (parse_command_line), makes the case's options (plan_case), runs the
// case and prints its summary on standard output. `run(o)` chooses the
// backend, runs the case of the options `o` (its checks and its files) and
// returns its RunSummary; whatever it throws ends the tool with one line
// on stderr and the exit code of exit_code_of (out of memory: its own
// line, kExitRunFailed), with nothing printed on standard output. Returns
// the tool's exit code.
template <class CommandLine, class Run>
int run_tool(const std::string& tool, CommandLine& command_line, int argc, const char* const* argv, Run&& run) {
    if (const int code = parse_command_line(command_line.app, argc, argv); code >= 0) return code;
    decltype(command_line.case_options()) o;
    if (const int code = plan_case(tool, command_line, o); code >= 0) return code;
    std::string summary;
    try {
        summary = run(o).text();
    } catch (const std::bad_alloc&) {
        return tool_error(tool, out_of_memory_line(), kExitRunFailed);
    } catch (const std::exception& e) {
        return tool_error(tool, e.what(), exit_code_of(e));
    }
    std::cout << summary << std::flush;
    return kExitSuccess;
}

// Text broken at spaces into lines of at most `columns` characters
// (UTF-8 code points), joined by '\n'; existing line breaks are kept.
std::string wrap_text(const std::string& text, std::size_t columns);

}  // namespace sie::solver
