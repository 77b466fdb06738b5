// The tools' shared command line: CLI11's outcomes and the run's
// exceptions mapped onto the exit codes 0, 1 and 2, and help text wrapped
// at 80 columns.
#include "solver/run/tool_main.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "solver/mesh/surface.h"
#include "solver/run/finite_checks.h"

namespace {

using namespace sie::solver;

int parse(const std::vector<std::string>& words) {
    CLI::App app{"a tool whose description is long enough to be wrapped somewhere before the eightieth column", "tool"};
    setup_command_line(app, "tool", 30);
    int count = 0;
    app.add_option("--count", count, "a whole number")->check(CLI::Range(1, 9));
    app.add_option("--name", count, "a required value")->expected(1);
    std::vector<const char*> argv{"tool"};
    for (const auto& w : words) argv.push_back(w.c_str());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int code = parse_command_line(app, static_cast<int>(argv.size()), argv.data());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return code;
}

TEST(ToolMain, CommandLineOutcomesMapOntoTheExitCodes) {
    struct Case {
        std::vector<std::string> words;
        int code;
    } cases[] = {{{}, -1},
                 {{"--count", "3"}, -1},
                 {{"--help"}, kExitSuccess},
                 {{"--version"}, kExitSuccess},
                 {{"--count", "12"}, kExitBadInput},     // validator (CLI11: 105)
                 {{"--unknown"}, kExitBadInput},         // extras (CLI11: 109)
                 {{"--count"}, kExitBadInput},           // missing value
                 {{"--count", "two"}, kExitBadInput},    // conversion (CLI11: 108 family)
                 {{"positional"}, kExitBadInput}};
    for (const Case& c : cases) {
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        EXPECT_EQ(parse(c.words), c.code) << line;
    }
}

TEST(ToolMain, ExceptionsOfARunMapOntoTheExitCodes) {
    EXPECT_EQ(exit_code_of(std::invalid_argument("--radius: expected a positive radius")), kExitBadInput);
    EXPECT_EQ(exit_code_of(MeshError("body.msh:12: expected a triangle")), kExitBadInput);
    EXPECT_EQ(exit_code_of(NonFiniteError("the solution")), kExitRunFailed);
    EXPECT_EQ(exit_code_of(std::runtime_error("zgetrf: singular")), kExitRunFailed);
    EXPECT_EQ(exit_code_of(std::bad_alloc()), kExitRunFailed);
}

TEST(ToolMain, VersionNamesTheProjectVersion) {
    const std::string v = tool_version();
    EXPECT_EQ(v.rfind("1.", 0), 0u) << v;
    EXPECT_EQ(v.find('\n'), std::string::npos) << v;
}

TEST(ToolMain, HelpIsWrappedAt80Columns) {
    CLI::App app{"a tool whose description is long enough to be wrapped somewhere before the eightieth column, "
                 "twice over so that it takes three lines of help at the very least",
                 "tool"};
    setup_command_line(app, "tool", 30);
    std::string value;
    app.add_option("--a-long-option-name", value,
                   "a description of many words that runs on and on, past the end of any terminal line, to see "
                   "that every line of it is wrapped with the option names' column left free");
    const std::string help = app.help();
    std::istringstream lines(help);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_GT(count, 8);
    EXPECT_NE(help.find("--version"), std::string::npos);
    EXPECT_NE(help.find("\n" + std::string(30, ' ') + "past"), std::string::npos) << help;  // continued in its column
    EXPECT_EQ(wrap_text("one two three", 7), "one two\nthree");
    EXPECT_EQ(wrap_text("keep\nbreaks", 80), "keep\nbreaks");
}

}  // namespace
