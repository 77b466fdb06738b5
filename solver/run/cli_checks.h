// Checks of the numbers given on a tool's command line, as CLI11
// validators: a value is refused unless it is a finite number (or a whole
// number) inside the option's accepted range, and the message names the
// option, quotes a short excerpt of what was given and writes the range in
// a readable form ("expected a number from 0.001 to 1000"). Also the
// one-line error format the tools share.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace sie::solver {

// A number in a readable form: six significant digits, exponent when
// large or small (0.001, 1000, 1e+06).
std::string readable_number(double v);

// What is wrong with `text` as a number in [low, high] ("" when nothing).
std::string number_problem(const std::string& text, double low, double high);
// What is wrong with `text` as a whole number in [low, high] ("" when nothing).
std::string integer_problem(const std::string& text, long long low, long long high);

// The same as validators for CLI::Option::check.
CLI::Validator number_in(double low, double high);
CLI::Validator integer_in(long long low, long long high);

// --threads,-j T into `threads`, a whole number from 0 to
// limits::kMaxThreads (0, the default: OMP_NUM_THREADS where it is set,
// else every core; under mpirun the node's cores over its processes),
// with the help every tool gives it.
CLI::Option* add_threads_option(CLI::App& app, int& threads);

// A derived value (e.g. ka from a frequency and a radius) in [low, high];
// throws std::invalid_argument "<what> = <value>; expected <what> from
// <low> to <high><advice>" otherwise.
void check_derived_range(double value, double low, double high, const std::string& what,
                         const std::string& advice = "");

// Command-line faults printed as one line, "<tool>: error: <what> (see
// <tool> --help)", with CLI11's exit codes (--help still prints the help).
void use_one_line_errors(CLI::App& app, const std::string& tool);

// A band of frequencies (Hz): START:STOP:COUNT, or one frequency F as
// F:F:1. Nothing when the text is neither; the numbers are checked by the
// caller.
struct FrequencyBand {
    double start = 0.0, stop = 0.0;
    int count = 0;
};
std::optional<FrequencyBand> parse_frequency_band(const std::string& text);

}  // namespace sie::solver
