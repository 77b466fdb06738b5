// sie-scatter when things go wrong: every failure is a non-zero exit with
// one error line, nothing on standard output, and the output folder still
// holding the previous run's files, whole; absurd numbers on the command
// line are refused with the option's name and its range.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <csignal>

#include "scatter_support.h"

namespace {

using namespace sie::solver::test;
namespace fs = std::filesystem;

const std::string kTool = SIE_SCATTER_EXECUTABLE;

std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = read_text(e.path().string());
    return out;
}

void expect_one_error_line(const CommandResult& r, const std::string& fragment) {
    EXPECT_NE(r.exit_code, 0);
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(r.err.rfind("sie-scatter: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(fragment), std::string::npos) << r.err;
}

struct FailureCase {
    const char* name;
    std::string prefix;  // shell commands before the tool
    std::string args;
    std::string fragment;
    bool under_limits = false;  // run under a resource limit (not with a sanitizer's runtime)
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class FailedRun : public ::testing::TestWithParam<FailureCase> {};

TEST_P(FailedRun, LeavesThePreviousRunWhole) {
    const FailureCase& c = GetParam();
#ifdef SIE_SANITIZED_BUILD
    if (c.under_limits) GTEST_SKIP() << "resource limits break the sanitizer's runtime";
#endif
    ScratchDir dir;
    const std::string out = dir.file("out");
    ASSERT_EQ(run(dir, "'" + kTool + "' --level 0 --no-checks --threads 2 -o '" + out + "'").exit_code, 0);
    const auto before = contents(out);
    ASSERT_EQ(before.size(), 7u);  // rcs.csv, summary.json, two current maps, three plots
    const CommandResult r = run(dir, c.prefix + " '" + kTool + "' " + c.args + " --threads 2 -o '" + out + "'");
    expect_one_error_line(r, c.fragment);
    EXPECT_TRUE(contents(out) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedRun,
    ::testing::Values(
        // The Mie series overflows for this large, dense sphere.
        FailureCase{"non_finite_reference", "", "--level 0 --material dielectric --eps-r 10000 --ka 100",
                    "the E-plane RCS of the Mie series: the value at theta = 0 deg is -nan; expected finite values"},
        // A file-size limit makes the writes fail as a full disk would.
        FailureCase{"write_error", "ulimit -f 16; trap '' XFSZ;", "--level 0 --no-checks", "rcs.csv: File too large",
                    true},
        FailureCase{"out_of_memory", "ulimit -v 700000; OPENBLAS_NUM_THREADS=1", "--level 4",
                    "the dense matrix of 7680 unknowns needs 0.9 GiB", true}),
    [](const auto& info) { return std::string(info.param.name); });

class InterruptedRun : public ::testing::TestWithParam<int> {};

// A run interrupted in the fill ends by the signal and leaves the folder as
// it was. (A shell starts background commands with SIGINT ignored, as
// under nohup, where the tool keeps running; env restores the default.)
TEST_P(InterruptedRun, LeavesThePreviousRunWhole) {
    const int signal_number = GetParam();
    ScratchDir dir;
    const std::string out = dir.file("out");
    ASSERT_EQ(run(dir, "'" + kTool + "' --level 0 --no-checks --threads 2 -o '" + out + "'").exit_code, 0);
    const auto before = contents(out);
    const std::string name = signal_number == SIGINT ? "INT" : "TERM";
    const CommandResult r = run(
        dir, "env --default-signal=" + name + " '" + kTool + "' --level 4 --threads 1 -o '" + out +
                 "' & pid=$!; sleep 0.5; kill -" + name +
                 " $pid; (sleep 20; kill -KILL $pid 2>/dev/null) & guard=$!; wait $pid; rc=$?; kill $guard; exit $rc");
    EXPECT_EQ(r.exit_code, 128 + signal_number) << r.err;
    EXPECT_TRUE(contents(out) == before);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedRun, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "sigint" : "sigterm"); });

// Refused before the fill: within a CPU-time limit (ulimit -t) far below
// what the fill of level 4 takes.
TEST(FailedRun, UnwritableFolderIsRefusedBeforeAnyWork) {
    ScratchDir dir;
    write_text(dir.file("plain"), "x");
    const CommandResult r =
        run(dir, "ulimit -t 5; '" + kTool + "' --level 4 --threads 2 -o '" + dir.file("plain") + "/out'");
    expect_one_error_line(r, "cannot create the output folder " + dir.file("plain") + "/out: Not a directory");
}

std::size_t longest_digit_run(const std::string& text) {
    std::size_t longest = 0, run = 0;
    for (char c : text) {
        run = std::isdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

struct OptionCase {
    std::string args, range;
    friend void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.args; }
};

class AbsurdNumber : public ::testing::TestWithParam<OptionCase> {};

// Refused at once with the option's name and its range in a readable form.
TEST_P(AbsurdNumber, IsRefusedWithTheOptionAndItsRange) {
    const OptionCase& c = GetParam();
    ScratchDir dir;
    const CommandResult r = run(dir, "'" + kTool + "' " + c.args + " -o '" + dir.file("out") + "'");
    const std::string option = c.args.substr(0, c.args.find(' '));
    expect_one_error_line(r, option + ": ");
    EXPECT_NE(r.err.find(c.range), std::string::npos) << r.err;
    EXPECT_LT(longest_digit_run(r.err), 20u) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out")));
}

std::vector<OptionCase> absurd_numbers() {
    const std::pair<std::string, std::string> options[] = {
        {"--radius", "from 1e-06 to 1e+06"},
        {"--ka", "from 0.001 to 1000"},
        {"--frequency", "from 1 to 1e+15"},
        {"--eps-r", "from 0.001 to 10000"},
        {"--mu-r", "from 0.001 to 10000"},
        {"--near-distance", "from -1e+06 to 1e+06"},
        {"--level", "from 0 to 6"},
        {"--far-test", "from 1 to 1024"},
        {"--near-test", "from 1 to 1024"},
        {"--far-source", "from 1 to 1024"},
        {"--near-source", "from 1 to 1024"},
        {"--segment", "from 1 to 64"},
        {"--farfield-points", "from 1 to 1024"},
        {"--threads", "from 0 to 4096"},
    };
    std::vector<OptionCase> cases;
    for (const auto& [option, range] : options)
        for (const char* value : {"1e308", "-1e308", "inf", "nan", "1e999"})
            cases.push_back({option + " " + value + (option == "--frequency" ? "" : " --level 0"), range});
    for (const char* value : {"1e-308", "0"}) cases.push_back({std::string("--radius ") + value, "from 1e-06"});
    cases.push_back({"--radius -2 --mesh /dev/null", "from 1e-06"});
    // A step so fine that the cuts alone would run for minutes.
    cases.push_back({"--step 0.001 --level 0", "0.01 <= step <= 90"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Options, AbsurdNumber, ::testing::ValuesIn(absurd_numbers()), [](const auto& info) {
    std::string name = info.param.args.substr(2, info.param.args.find(" --level") - 2);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name + "_" + std::to_string(info.index);
});

}  // namespace
