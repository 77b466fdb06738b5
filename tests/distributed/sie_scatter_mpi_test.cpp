// sie-scatter under mpirun: four processes give the one-process results
// on every grid, print and write once, and refuse bad grids, block sizes
// and runs too large for their memory with one line and a non-zero exit.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../solver/scatter_support.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;

const std::string kTool = SIE_SCATTER_EXECUTABLE;
// A hang would be a failure: every run ends within this many seconds.
const std::string kMpirun = std::string("timeout 280 ") + SIE_MPIRUN + " -q --allow-run-as-root --oversubscribe -np 4 ";

CommandResult scatter(const ScratchDir& dir, const std::string& launcher, const std::string& args,
                      const std::string& out) {
    return run(dir, launcher + "'" + kTool + "' " + args + " --threads 1 -o '" + dir.file(out) + "'");
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct GridCase {
    const char* name;
    std::string args;
    friend void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }
};

class Grids : public ::testing::TestWithParam<GridCase> {};

// The RMS errors against Mie equal those of the run on one process to
// 0.001 dB; one summary on standard output, nothing on standard error, one
// set of files, and the summary tells the grid and block size.
TEST_P(Grids, EqualTheOneProcessRun) {
    const GridCase& c = GetParam();
    ScratchDir dir;
    const std::string body = "--level 1 --material dielectric --eps-r 4 --ka 1";
    const CommandResult single = scatter(dir, "", body, "single");
    const CommandResult spread = scatter(dir, kMpirun, body + " " + c.args, "spread");
    ASSERT_EQ(single.exit_code, 0) << single.err;
    ASSERT_EQ(spread.exit_code, 0) << spread.err;
    EXPECT_EQ(spread.err, "");
    EXPECT_EQ(count(spread.out, "RMS error"), 1) << spread.out;
    EXPECT_EQ(count(spread.out, "per process at most"), 1) << spread.out;
    const json a = json::parse(read_text(dir.file("single/summary.json")));
    const json b = json::parse(read_text(dir.file("spread/summary.json")));
    for (const char* plane : {"e_plane", "h_plane"})
        EXPECT_NEAR(b["rms_db_error"][plane].get<double>(), a["rms_db_error"][plane].get<double>(), 1e-3) << plane;
    EXPECT_EQ(b["unknowns"], a["unknowns"]);
    EXPECT_FALSE(a.contains("distributed"));
    EXPECT_EQ(b["distributed"]["processes"], 4);
    EXPECT_EQ(read_lines(dir.file("spread/rcs.csv")).size(), read_lines(dir.file("single/rcs.csv")).size());
}

INSTANTIATE_TEST_SUITE_P(
    FourProcesses, Grids,
    ::testing::Values(GridCase{"default_near_square", ""}, GridCase{"grid_1x4_block_7", "--grid 1x4 --block 7"},
                      GridCase{"grid_2x2_block_50", "--grid 2x2 --block 50"},
                      GridCase{"grid_4x1_block_9", "--grid 4x1 --block 9"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string args;
    std::string message;  // expected in the one line on standard error
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// One line on standard error, from rank 0 alone, and a non-zero exit of
// the whole job (the timeout turns a hang into a failure).
TEST_P(Refusals, OneLineAndNonZeroExit) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    const CommandResult r = scatter(dir, kMpirun, c.args, "out");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.exit_code, 124) << "timed out";
    EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    EXPECT_EQ(r.err.rfind("sie-scatter: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/summary.json")));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, Refusals,
    ::testing::Values(
        RefusalCase{"grid_of_three", "--level 1 --grid 3x1", "--grid 3x1: expected a grid of 4 processes"},
        RefusalCase{"grid_of_eight", "--level 1 --grid 2x4", "expected a grid of 4 processes"},
        RefusalCase{"grid_not_a_grid", "--level 1 --grid four", "--grid four: expected PRxPC"},
        RefusalCase{"block_zero", "--level 1 --block 0", "--block 0: expected a positive block size"},
        RefusalCase{"block_negative", "--level 1 --block -5", "--block -5: expected a positive block size"},
        RefusalCase{"memory_limit", "--level 2 --memory-per-process 0.05",
                    "needs up to 0.07 GiB (its share 256 x 256 of the 480 x 480 matrix, 0.00 GiB"},
        RefusalCase{"larger_than_this_node", "--level 6", "expected at most"}),
    [](const auto& info) { return std::string(info.param.name); });

// An output folder rank 0 cannot make ends every process before any work.
TEST(DistributedOutput, UnusableFolderEndsTheWholeJob) {
    ScratchDir dir;
    write_text(dir.file("plain-file"), "not a folder\n");
    const CommandResult r = run(dir, kMpirun + "'" + kTool + "' --level 1 --threads 1 -o '" +
                                         dir.file("plain-file/out") + "'");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    EXPECT_NE(r.err.find("plain-file"), std::string::npos) << r.err;
}

// One process under mpirun runs as without it: the LAPACK solve, no
// distributed figures.
TEST(OneProcess, RunsAsWithoutMpirun) {
    ScratchDir dir;
    const std::string one = std::string("timeout 280 ") + SIE_MPIRUN + " -q --allow-run-as-root -np 1 ";
    const CommandResult r = scatter(dir, one, "--level 1", "out");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("LAPACK zgetrf/zgetrs"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("per process"), std::string::npos) << r.out;
    EXPECT_FALSE(json::parse(read_text(dir.file("out/summary.json"))).contains("distributed"));
}

// Without mpirun the tool runs on its own; the distributed options then
// ask for mpirun.
TEST(WithoutMpirun, DistributedOptionsAskForIt) {
    ScratchDir dir;
    const CommandResult r = scatter(dir, "", "--level 1 --grid 2x2", "out");
    EXPECT_EQ(r.exit_code, 2);  // a bad command line
    EXPECT_EQ(r.err, "sie-scatter: error: --grid, --block, --memory-per-process: expected a run under mpirun\n");
}

}  // namespace
