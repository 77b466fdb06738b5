// What the three tools share on their command line, run as binaries: the
// threads of a run that names none (OMP_NUM_THREADS where it is set, as
// the summary's threads line shows), and the adaptive sweep's options of
// sie-ports and sie-antenna (the same values taken, the same faults
// refused with exit code 2).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "scatter_support.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;

struct Tool {
    const char* name;
    std::string path;
    std::string small_case;  // a case of about 300 unknowns or fewer, one frequency
};

const Tool kScatter{"sie-scatter", SIE_SCATTER_EXECUTABLE, "--level 1"};
const Tool kPorts{"sie-ports", SIE_PORTS_EXECUTABLE, "rect-section --cell 0.0057 --cells-per-wavelength 4 -f 10e9"};
const Tool kAntenna{"sie-antenna", SIE_ANTENNA_EXECUTABLE,
                    "open-guide --cell 0.008 --port-cells 6 --pattern-grid 15 --cut-step 2 -f 10e9"};

CommandResult run_tool(const ScratchDir& dir, const Tool& tool, const std::string& environment,
                       const std::string& args) {
    return run(dir, environment + " '" + tool.path + "' " + args + " -o '" + dir.file("out") + "'");
}

// The number of the summary's "threads" line, -1 when there is none.
int summary_threads(const std::string& summary) {
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string word;
        int threads = -1;
        if (words >> word && word == "threads" && words >> threads) return threads;
    }
    return -1;
}

// Without --threads every tool runs on OMP_NUM_THREADS threads (3: neither
// a machine's usual core count nor the 2 the other tests pass); --threads
// overrides it.
TEST(ToolOptions, ThreadsComeFromOmpNumThreadsUnlessGiven) {
    for (const Tool& tool : {kScatter, kPorts, kAntenna}) {
        ScratchDir dir;
        const CommandResult unset = run_tool(dir, tool, "OMP_NUM_THREADS=3", tool.small_case);
        ASSERT_EQ(unset.exit_code, 0) << tool.name << ": " << unset.err;
        EXPECT_EQ(summary_threads(unset.out), 3) << tool.name << ":\n" << unset.out;
        const CommandResult given = run_tool(dir, tool, "OMP_NUM_THREADS=3", tool.small_case + " --threads 2");
        ASSERT_EQ(given.exit_code, 0) << tool.name << ": " << given.err;
        EXPECT_EQ(summary_threads(given.out), 2) << tool.name << ":\n" << given.out;
    }
}

// The method and tolerance of the frequency sweep as each tool's
// summary.json records them.
struct SweepSeen {
    std::string method;
    double tolerance = 0.0;
};

SweepSeen sweep_seen(const Tool& tool, const json& s) {
    const char* key = &tool == &kPorts ? "sweep" : "frequency_sweep";
    if (!s.contains(key)) return {"direct", 0.0};  // sie-ports records an adaptive sweep only
    const json& w = s[key];
    return {w["method"].get<std::string>(), w.value("tolerance", 0.0)};
}

// --sweep and --sweep-tol reach the case of either tool alike (a band of
// 12 points, the fewest a model is fitted to), and each tool refuses the
// same faults with the same line and exit code 2.
TEST(ToolOptions, SweepOptionsAreTheSameInSiePortsAndSieAntenna) {
    const std::string band = " --freq 9e9:11e9:12 --threads 2";
    for (const Tool* tool : {&kPorts, &kAntenna}) {
        const std::string device = tool->small_case.substr(0, tool->small_case.find(" -f "));
        struct Case {
            std::string args;
            SweepSeen seen;
        } cases[] = {{"--sweep-tol 3e-5", {"adaptive", 3e-5}}, {"--sweep direct", {"direct", 0.0}}};
        for (const Case& c : cases) {
            ScratchDir dir;
            const CommandResult r = run_tool(dir, *tool, "", device + band + " " + c.args);
            ASSERT_EQ(r.exit_code, 0) << tool->name << " " << c.args << ": " << r.err;
            const SweepSeen seen = sweep_seen(*tool, json::parse(read_text(dir.file("out/summary.json"))));
            EXPECT_EQ(seen.method, c.seen.method) << tool->name << " " << c.args;
            EXPECT_EQ(seen.tolerance, c.seen.tolerance) << tool->name << " " << c.args;
        }
    }
    struct Fault {
        std::string args, says;
    } faults[] = {{"--sweep-tol 0", "--sweep-tol: '0' is out of range; expected a number from 1e-12 to 0.1"},
                  {"--sweep-tol nan", "--sweep-tol: 'nan' is not a number"},
                  {"--sweep fast", "--sweep: fast not in {adaptive,direct}"}};
    for (const Fault& f : faults)
        for (const Tool* tool : {&kPorts, &kAntenna}) {
            ScratchDir dir;
            const CommandResult r = run_tool(dir, *tool, "", f.args);
            EXPECT_EQ(r.exit_code, 2) << tool->name << " " << f.args;
            EXPECT_EQ(r.err.rfind(std::string(tool->name) + ": error: " + f.says, 0), 0u) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
}

}  // namespace
