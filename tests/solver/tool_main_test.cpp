// The tools' shared command line: CLI11's outcomes and the run's
// exceptions mapped onto the exit codes 0, 1 and 2, and help text wrapped
// at 80 columns.
#include "solver/run/tool_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "solver/mesh/surface.h"
#include "solver/run/finite_checks.h"
#include "solver/run/physics_checks.h"

namespace {

using namespace sie::solver;

// Drives the tools' shared command-line code in process and checks what a shell would see: exit
// codes, text on stdout and stderr, the version string and the layout of the help. The tests go
// from the parts to the whole: first the parser alone through parse, then exit_code_of on bare
// exception objects, then run_tool with a small command line and a body that throws on request.
// Output is captured around the calls that may print, and each capture is fetched before the next
// one starts, since GoogleTest allows one capture per stream at a time.
int parse(const std::vector<std::string>& words) {
    CLI::App app{"a tool whose description is long enough to be wrapped somewhere before the eightieth column", "tool"};
    setup_command_line(app, "tool", 30);
    int count = 0;
    // The range is inclusive, so 3 is accepted while 12 converts to an integer and is then refused
    // by the validator.
    app.add_option("--count", count, "a whole number")->check(CLI::Range(1, 9));
    // Both options store into count, which is not read afterwards; the callers look only at the
    // outcome of the parse.
    app.add_option("--name", count, "a required value")->expected(1);
    // The pointers are borrowed from the strings in words, which must outlive the parse.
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
        // -1 is no exit code: it means the line was accepted and the tool should go on to its run.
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

// A tool with one option, --radius, whose case options refuse a radius
// that is not positive, as a tool's command line does.
struct RadiusOptions {
    double radius = 1.0;
    bool progress = false;
};

struct RadiusCommandLine {
    RadiusCommandLine() {
        setup_command_line(app, "tool", 30);
        // The option keeps a reference to the member radius, so the parse writes straight into
        // this object and case_options must be called after it.
        app.add_option("--radius", radius, "a radius");
    }
    RadiusOptions case_options() const {
        if (radius <= 0.0) throw std::invalid_argument("--radius: expected a positive radius");
        // progress keeps its default, false.
        return {radius};
    }
    CLI::App app{"tool", "tool"};
    double radius = 1.0;
};

// The shared body of the tools' mains: each way a run can end, as the exit
// code and the one line on stderr, with the summary on stdout only when
// the run completed.
TEST(ToolMain, RunEndsMapOntoExitCodesAndOneLine) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int fault;  // what the run throws: 0 nothing, 1 invalid_argument, 2 MeshError, 3 CheckFailure, 4 bad_alloc
        int code;
        std::string err;
    } cases[] = {
        {"completed", {}, 0, kExitSuccess, ""},
        {"bad option", {"--radius", "x"}, 0, kExitBadInput, "tool: error: Could not convert: --radius = x"},
        {"refused by the plan", {"--radius", "-1"}, 0, kExitBadInput, "tool: error: --radius: expected a positive"},
        {"value refused in the run", {}, 1, kExitBadInput, "tool: error: the band"},
        {"unusable mesh", {}, 2, kExitBadInput, "tool: error: body.msh:3"},
        {"failed physics check", {}, 3, kExitRunFailed, "tool: error: energy"},
        {"out of memory", {}, 4, kExitRunFailed, "tool: error: out of memory ("},
    };
    for (const Case& c : cases) {
        // A fresh object for each case, so that a radius of -1 parsed in one case cannot reach the
        // next.
        RadiusCommandLine command_line;
        std::vector<const char*> argv{"tool"};
        for (const auto& w : c.words) argv.push_back(w.c_str());
        // Starts at a value no case passes, so reading 1.0 later proves that the body ran and
        // received the default radius.
        double radius_seen = 0.0;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int code = run_tool("tool", command_line, static_cast<int>(argv.size()), argv.data(),
                                  [&](RadiusOptions& o) {
                                      // Recorded before any throw; a line refused by the parser or
                                      // by case_options never gets this far.
                                      radius_seen = o.radius;
                                      if (c.fault == 1) throw std::invalid_argument("the band is empty");
                                      if (c.fault == 2) throw MeshError("body.msh:3: expected a triangle");
                                      if (c.fault == 3) throw CheckFailure("energy balance beyond its tolerance");
                                      if (c.fault == 4) throw std::bad_alloc();
                                      RunSummary s("tool", "a sphere");
                                      s.setup("threads", "3");
                                      return s;
                                  });
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << c.name;
        if (c.code == kExitSuccess) {
            EXPECT_EQ(radius_seen, 1.0);
            EXPECT_NE(out.find("threads      3"), std::string::npos) << out;
            EXPECT_EQ(err, "") << c.name;
        } else {
            EXPECT_EQ(out, "") << c.name;
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; the rest of the message is left free.
            EXPECT_EQ(err.rfind(c.err, 0), 0u) << c.name << ": " << err;
            // Exactly one newline, so the message is a single, terminated line.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        }
    }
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
    // count ends as the number of help lines, and a line that is too long is reported without
    // stopping the loop.
    for (std::string line; std::getline(lines, line); ++count) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_GT(count, 8);
    EXPECT_NE(help.find("--version"), std::string::npos);
    // Descriptions start at column 30, leaving 50 of the 80 columns. The text up to "on and on,"
    // takes 48, and " past" would make it 53, so "past" opens the next line behind 30 spaces.
    EXPECT_NE(help.find("\n" + std::string(30, ' ') + "past"), std::string::npos) << help;  // continued in its column
    // The width is inclusive: "one two" fills all 7 columns, and "three" moves down.
    EXPECT_EQ(wrap_text("one two three", 7), "one two\nthree");
    // A line break already in the text survives even though both words would fit on one line.
    EXPECT_EQ(wrap_text("keep\nbreaks", 80), "keep\nbreaks");
}

}  // namespace
