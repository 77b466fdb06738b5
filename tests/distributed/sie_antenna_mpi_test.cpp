// sie-antenna under mpirun: four processes give the one-process S11 and
// radiated power on a grid with blocks that do not divide N, print and
// write once.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "../solver/scatter_support.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;

const std::string kTool = SIE_ANTENNA_EXECUTABLE;
// A hang would be a failure: every run ends within this many seconds.
const std::string kMpirun = std::string("timeout 280 ") + SIE_MPIRUN + " -q --allow-run-as-root --oversubscribe -np 4 ";
const std::string kGuide = "open-guide --length 0.02 --cell 0.008 --port-cells 6 --pattern-grid 15 --cut-step 2 "
                           "--freq 9e9:11e9:3 --threads 1";

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(SieAntennaMpi, FourProcessesGiveTheOneProcessResult) {
    ScratchDir dir;
    const CommandResult single = run(dir, "'" + kTool + "' " + kGuide + " -o '" + dir.file("single") + "'");
    const CommandResult spread =
        run(dir, kMpirun + "'" + kTool + "' " + kGuide + " --grid 2x2 --block 16 -o '" + dir.file("spread") + "'");
    ASSERT_EQ(single.exit_code, 0) << single.err;
    ASSERT_EQ(spread.exit_code, 0) << spread.err;
    EXPECT_EQ(spread.err, "");
    EXPECT_EQ(count(spread.out, "power balance"), 1) << spread.out;
    EXPECT_EQ(count(spread.out, "processes    4 (grid 2x2, blocks of 16)"), 1) << spread.out;
    const json a = json::parse(read_text(dir.file("single/summary.json")));
    const json b = json::parse(read_text(dir.file("spread/summary.json")));
    EXPECT_EQ(b["solver"], "distributed");
    ASSERT_EQ(a["sweep"].size(), b["sweep"].size());
    for (std::size_t i = 0; i < a["sweep"].size(); ++i)
        for (const char* key : {"s11_re", "s11_im", "radiated_power"})
            EXPECT_NEAR(a["sweep"][i][key].get<double>(), b["sweep"][i][key].get<double>(), 1e-10) << key << " " << i;
}

}  // namespace
