/*
 * Turns text typed on a command line into an empty string when it is acceptable, or a one-line
 * reason when it is not. CLI11 reads the empty string as success, so the validators just wrap the
 * two problem functions. Both parse with std::from_chars, which ignores the locale, and require
 * the whole text to be consumed. A derived value has no option to hang a validator on, so its
 * check throws instead. Band parsing judges syntax alone and leaves the ranges to its caller.
 */
#include "solver/run/cli_checks.h"

#include <sstream>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "solver/run/case_limits.h"
#include "solver/run/excerpt.h"

namespace sie::solver {
namespace {

// Characters of a refused value quoted in the message.
constexpr std::size_t kQuotedLength = 24;

std::string quoted(const std::string& text) { return "'" + escaped_excerpt(text, kQuotedLength) + "'"; }

// The text without one leading '+', which std::from_chars does not take.
std::string_view unsigned_part(const std::string& text) {
    std::string_view v(text);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    return v;
}

}  // namespace

std::string readable_number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

std::string number_problem(const std::string& text, double low, double high) {
    const std::string range = "expected a number from " + readable_number(low) + " to " + readable_number(high);
    const std::string_view v = unsigned_part(text);
    double value = 0.0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    // Parsing must end exactly at the end of the text: "12abc" stops at the a and is refused. An
    // overflow such as 1e999 is let through here so that it is reported as out of range.
    if (v.empty() || end != v.data() + v.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return quoted(text) + " is not a number; " + range;
    if (ec == std::errc::result_out_of_range || std::isinf(value)) return quoted(text) + " is out of range; " + range;
    // std::from_chars accepts "nan", and NaN compares false with both limits, so the range test
    // below would let it pass.
    if (std::isnan(value)) return quoted(text) + " is not a number; " + range;
    if (value < low || value > high) return quoted(text) + " is out of range; " + range;
    return "";
}

std::string integer_problem(const std::string& text, long long low, long long high) {
    const std::string range = "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    const std::string_view v = unsigned_part(text);
    long long value = 0;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
    if (v.empty() || end != v.data() + v.size() || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return quoted(text) + " is not a whole number; " + range;
    // On overflow value keeps its initial 0, which may lie inside the range, so the error code has
    // to be tested too.
    if (ec == std::errc::result_out_of_range || value < low || value > high)
        return quoted(text) + " is out of range; " + range;
    return "";
}

CLI::Validator number_in(double low, double high) {
    // The limits are captured by value because the validator outlives this call.
    return CLI::Validator([low, high](std::string& text) { return number_problem(text, low, high); },
                          "[" + readable_number(low) + ", " + readable_number(high) + "]");
}

CLI::Validator integer_in(long long low, long long high) {
    return CLI::Validator([low, high](std::string& text) { return integer_problem(text, low, high); },
                          "[" + std::to_string(low) + ", " + std::to_string(high) + "]");
}

CLI::Option* add_threads_option(CLI::App& app, int& threads) {
    return app
        .add_option("--threads,-j", threads,
                    "threads of the fill and the solve (default: OMP_NUM_THREADS where set, else all cores; under "
                    "mpirun: per process, the node's cores over its processes); the solve's BLAS gets the same, "
                    "up to the cores, below 128 unknowns a thread fewer")
        ->check(integer_in(0, limits::kMaxThreads));
}

void check_derived_range(double value, double low, double high, const std::string& what, const std::string& advice) {
    if (std::isfinite(value) && value >= low && value <= high) return;
    throw std::invalid_argument(what + " = " + readable_number(value) + "; expected " + what + " from " +
                                readable_number(low) + " to " + readable_number(high) + advice);
}

void use_one_line_errors(CLI::App& app, const std::string& tool) {
    // CLI11 keeps this function until parsing fails, so it owns a copy of the name. Escaping turns
    // line breaks in the CLI11 text into \n and keeps the message on one line.
    app.failure_message([tool](const CLI::App*, const CLI::Error& e) {
        return tool + ": error: " + escaped_excerpt(e.what(), 300) + " (see " + tool + " --help)\n";
    });
}

std::optional<FrequencyBand> parse_frequency_band(const std::string& text) {
    std::istringstream in(text);
    FrequencyBand band;
    if (text.find(':') == std::string::npos) {
        // Trailing blanks are skipped before the end test: "1e9 " gives 1e9:1e9:1, while "1e9 x"
        // gives nothing.
        if (!(in >> band.start) || !(in >> std::ws).eof()) return std::nullopt;
        band.stop = band.start;
        band.count = 1;
        return band;
    }
    char c1 = 0, c2 = 0;
    // The count must run to the very end: in 1e9:2e9:2.5 it reads 2, leaves ".5" and the text is
    // refused.
    if (!(in >> band.start >> c1 >> band.stop >> c2 >> band.count) || c1 != ':' || c2 != ':' || !in.eof())
        return std::nullopt;
    return band;
}

}  // namespace sie::solver
