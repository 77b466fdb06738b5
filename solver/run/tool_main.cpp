/*
 * Holds the parts of a tool's main that need no template: help layout, parsing, error lines and
 * exit codes. setup_command_line() has to run before parse_command_line(), since the formatter and
 * the version flag it installs take effect during parsing. The help formatter and wrap_text()
 * measure width with code_points(), the same count the summary uses.
 */
#include "solver/run/tool_main.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "solver/mesh/surface.h"
#include "solver/run/cli_checks.h"
#include "solver/run/memory_check.h"
#include "solver/run/summary.h"

namespace sie::solver {

const char* build_version();  // written at build time (cmake/write_version.cmake)

namespace {

constexpr std::size_t kHelpColumns = 80;

// CLI11's help with every description wrapped to what is left of 80
// columns after the option names.
class WrappingFormatter : public CLI::Formatter {
  public:
    std::string make_option_desc(const CLI::Option* opt) const override {
        // A name column of 30 leaves 50 for the description; from 70 upwards the room stays at 10,
        // which also keeps the unsigned difference from wrapping.
        const std::size_t room = kHelpColumns > get_column_width() + 10 ? kHelpColumns - get_column_width() : 10;
        return wrap_text(CLI::Formatter::make_option_desc(opt), room);
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string text = CLI::Formatter::make_description(app);
        return text.empty() ? text : wrap_text(text, kHelpColumns) + "\n";
    }
};

}  // namespace

const char* tool_version() { return build_version(); }

std::string wrap_text(const std::string& text, std::size_t columns) {
    std::string out, paragraph;
    std::istringstream lines(text);
    bool first = true;
    // Empty lines inside the text are kept, but a line break at its very end is lost, because
    // getline returns nothing after it.
    while (std::getline(lines, paragraph)) {
        if (!first) out += '\n';
        first = false;
        std::istringstream words(paragraph);
        std::string word, line;
        // Reading word by word collapses repeated blanks and drops indentation.
        while (words >> word) {
            // The empty-line test lets an overlong word stand alone without an empty line before
            // it.
            if (!line.empty() && code_points(line) + 1 + code_points(word) > columns) {
                out += line + '\n';
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        out += line;
    }
    return out;
}

void setup_command_line(CLI::App& app, const std::string& tool, std::size_t name_column) {
    auto formatter = std::make_shared<WrappingFormatter>();
    formatter->column_width(name_column);
    app.formatter(formatter);
    app.set_version_flag("--version", tool + " " + tool_version(), "print the version and exit");
    use_one_line_errors(app, tool);
}

int parse_command_line(CLI::App& app, int argc, const char* const* argv) {
    // CLI11 reports --help and --version by throwing too; app.exit() prints the matching text and
    // returns 0 for them.
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11's own codes (105, 106, 108, 109, ...) become one: the
        // command line is at fault. --help and --version end with 0.
        return app.exit(e) == 0 ? kExitSuccess : kExitBadInput;
    }
    // Lies outside the exit codes, so callers can test for code >= 0 to stop.
    return -1;
}

int tool_error(const std::string& tool, const std::string& what, int code) {
    std::fprintf(stderr, "%s: error: %s\n", tool.c_str(), what.c_str());
    return code;
}

std::string out_of_memory_line() {
    // run_tool calls this after the failed run has unwound, so the available figure can be higher
    // than at the moment of failure.
    const MachineMemory m = machine_memory();
    return "out of memory (" + gib_text(m.available_bytes) + " available of " + gib_text(m.total_bytes) + ")";
}

int exit_code_of(const std::exception& e) {
    // The pointer casts yield null on a mismatch instead of throwing, and they accept derived
    // classes as well.
    if (dynamic_cast<const std::invalid_argument*>(&e) || dynamic_cast<const MeshError*>(&e)) return kExitBadInput;
    return kExitRunFailed;
}

}  // namespace sie::solver
