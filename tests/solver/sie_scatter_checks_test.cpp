// sie-scatter under the rule both tools share: a check that measures
// physics (here the energy balance of a far too coarse sphere) fails the
// run beyond its limit with one line, exit code 1 and no files; with
// --no-checks the files are written and the summary says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "scatter_support.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;

const std::string kTool = SIE_SCATTER_EXECUTABLE;

TEST(SieScatterChecks, AFailedCheckFailsTheRunUnlessTurnedOff) {
    ScratchDir dir;
    const std::string command = "'" + kTool + "' --level 0 --step 10 --threads 2 -o '" + dir.file("out") + "'";
    const CommandResult failed = run(dir, command);
    EXPECT_EQ(failed.exit_code, 1) << failed.out;
    EXPECT_EQ(failed.err.rfind("sie-scatter: error: the energy balance fails: ", 0), 0u) << failed.err;
    EXPECT_NE(failed.err.find("% apart, above 1%"), std::string::npos) << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/summary.json")));

    const CommandResult kept = run(dir, command + " --no-checks");
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_NE(kept.out.find("checks not enforced (--no-checks)"), std::string::npos) << kept.out;
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_EQ(s["checks"]["enforced"], false);
    EXPECT_EQ(s["checks"]["energy_balance"]["passed"], false);
}

// A sphere beyond the range of the Mie series' Bessel functions: one line
// that names the options, not the standard library's message.
TEST(SieScatterChecks, AMieSeriesBeyondItsRangeIsNamed) {
    ScratchDir dir;
    const CommandResult r = run(dir, "'" + kTool + "' --material dielectric --mu-r 1e4 --eps-r 1e4 --level 0 "
                                     "--threads 2 -o '" + dir.file("out") + "'");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("the Mie series of this sphere needs Bessel functions"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("expected a smaller --eps-r, --mu-r or ka"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
