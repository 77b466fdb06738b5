// sie-ports from the command line: the files of a small run (Touchstone
// 1.1 read back, CSV, JSON, SVG) and one clear line with a non-zero exit
// for bad input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "scatter_support.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;

const std::string kTool = SIE_PORTS_EXECUTABLE;

CommandResult ports(const ScratchDir& dir, const std::string& args) {
    return run(dir, "'" + kTool + "' " + args + " --threads 2 -o '" + dir.file("out") + "'");
}

// The Touchstone file of a two-port: option line, comments on the
// normalisation and reference planes, one line of nine numbers per
// frequency that reproduce S21 of the CSV; summary.json and the plot.
TEST(SiePorts, WritesTouchstoneCsvJsonAndPlot) {
    ScratchDir dir;
    const CommandResult r = ports(dir, "rect-section --cell 0.0057 --freq 9e9:11e9:3");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = read_lines(dir.file("out/s-parameters.s2p"));
    std::vector<std::vector<double>> data;
    bool option = false, power = false, planes = false;
    for (const std::string& l : lines) {
        if (l.rfind("!", 0) == 0) {
            power = power || l.find("normalised to modal power") != std::string::npos;
            planes = planes || l.find("reference planes are the port apertures") != std::string::npos;
        } else if (l.rfind("#", 0) == 0) {
            option = l == "# HZ S RI R 50";
        } else if (!l.empty()) {
            std::istringstream in(l);
            std::vector<double> v;
            for (double x; in >> x;) v.push_back(x);
            data.push_back(v);
        }
    }
    EXPECT_TRUE(option && power && planes);
    ASSERT_EQ(data.size(), 3u);
    for (const auto& v : data) ASSERT_EQ(v.size(), 9u);
    EXPECT_DOUBLE_EQ(data[1][0], 10e9);
    // S21 = S12 (reciprocal) and |S21| near 1.
    EXPECT_NEAR(data[1][3], data[1][5], 1e-3);
    EXPECT_NEAR(std::hypot(data[1][3], data[1][4]), 1.0, 0.02);
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_EQ(s["case"], "rect-section");
    EXPECT_EQ(s["modes"].size(), 2u);
    EXPECT_EQ(s["threads"], 2);
    EXPECT_LT(s["checks"]["reciprocity_max_abs"].get<double>(), 1e-3);
    EXPECT_EQ(read_lines(dir.file("out/s-parameters.csv")).size(), 4u);
    const std::string svg = read_text(dir.file("out/s-parameters.svg"));
    EXPECT_NE(svg.find("|S_ij| (dB)"), std::string::npos);
    EXPECT_NE(svg.find("S21: port 2 TE10 &lt;- port 1 TE10"), std::string::npos);
}

struct BadInput {
    const char* name;
    std::string args;
    std::string says;
    friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

class Refuses : public ::testing::TestWithParam<BadInput> {};

TEST_P(Refuses, WithOneLineAndNonZeroExit) {
    ScratchDir dir;
    const CommandResult r = ports(dir, GetParam().args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refuses,
    ::testing::Values(
        BadInput{"UnknownCase", "rect-banana", "unknown case 'rect-banana'"},
        BadInput{"BandAboveSingleMode", "rect-section --modes 1 --freq 8e9:14e9:3", "outside the single-mode band"},
        BadInput{"BandBelowCutOff", "rect-section --freq 5e9:8e9:3", "no mode propagates at port 1"},
        BadInput{"CoaxHigherModes", "coax-section --modes 2", "TEM mode only"},
        BadInput{"BadBand", "rect-section --freq 8e9-12e9", "expected START:STOP:COUNT"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
