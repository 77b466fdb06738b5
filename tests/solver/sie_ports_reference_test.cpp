// sie-ports with moved reference planes, renormalisation and the Touchstone
// 2.0 file read back; the current and port-mode maps; one line and exit
// code 2, nothing written, for bad options of these.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "scatter_support.h"

namespace {

using namespace sie::solver::test;

const std::string kTool = SIE_PORTS_EXECUTABLE;
const std::string kSmall = "rect-section --cell 0.0057 --cells-per-wavelength 4 --freq 9e9:11e9:3";

CommandResult ports(const ScratchDir& dir, const std::string& args) {
    return run(dir, "'" + kTool + "' " + args + " --threads 2 -o '" + dir.file("out") + "'");
}

// The keywords and the network data of a Touchstone 2.0 file.
struct Touchstone2 {
    std::vector<std::string> keywords;  // "[Version] 2.0", ...
    std::string option;
    std::vector<std::vector<double>> data;
};

Touchstone2 read_ts(const std::string& path) {
    Touchstone2 t;
    bool in_data = false;
    for (const std::string& l : read_lines(path)) {
        if (l.empty() || l[0] == '!') continue;
        if (l[0] == '#') {
            t.option = l;
        } else if (l[0] == '[') {
            t.keywords.push_back(l);
            in_data = l == "[Network Data]";
        } else if (in_data) {
            std::istringstream in(l);
            std::vector<double> v;
            for (double x; in >> x;) v.push_back(x);
            t.data.push_back(v);
        }
    }
    return t;
}

// The 30 mm section with both planes moved 15 mm into it is a through:
// S21 = 1 to the mesh's error, in the 2.0 file with [Reference] 50 50 once
// renormalised (a zero-length line is a through at any impedance).
TEST(SiePortsReference, DeembeddedSectionIsAThroughInBothFiles) {
    ScratchDir dir;
    const CommandResult r = ports(dir, kSmall + " --deembed port1=-0.015,port2=-0.015 --renormalize 50");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Touchstone2 t = read_ts(dir.file("out/s-parameters.ts"));
    const std::vector<std::string> expected{"[Version] 2.0",        "[Number of Ports] 2",
                                            "[Two-Port Data Order] 21_12", "[Number of Frequencies] 3",
                                            "[Reference] 50 50",    "[Network Data]",
                                            "[End]"};
    EXPECT_EQ(t.keywords, expected);
    EXPECT_EQ(t.option, "# HZ S RI R 50");
    ASSERT_EQ(t.data.size(), 3u);
    for (const auto& v : t.data) {
        ASSERT_EQ(v.size(), 9u);
        // |S21| = 1 and a phase within the coarse (a / 4) mesh's error of
        // about 3 degrees.
        EXPECT_NEAR(std::hypot(v[3], v[4]), 1.0, 0.015);
        EXPECT_LT(std::abs(std::atan2(v[4], v[3])) * 180.0 / M_PI, 4.0);
    }
    const std::string ts = read_text(dir.file("out/s-parameters.ts"));
    EXPECT_NE(ts.find("power-voltage impedance"), std::string::npos);
    EXPECT_NE(ts.find("Z_PV of port 1 (ohm):"), std::string::npos);
    // The 1.1 file beside it holds the same numbers.
    const std::vector<std::string> lines = read_lines(dir.file("out/s-parameters.s2p"));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "# HZ S RI R 50"), lines.end());
    const nlohmann::json s = nlohmann::json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_EQ(s["reference_impedance_ohm"], 50.0);
    EXPECT_EQ(s["reference_planes_m"]["port2"], -0.015);
}

// --touchstone chooses the files; the default writes both.
TEST(SiePortsReference, TouchstoneChoosesTheFiles) {
    struct Case { const char* option; bool v1, v2; };
    for (const Case c : {Case{"", true, true}, Case{"--touchstone 1.1", true, false},
                         Case{"--touchstone 2.0", false, true}}) {
        ScratchDir dir;
        const CommandResult r = ports(dir, kSmall + " --no-maps " + c.option);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(std::filesystem::exists(dir.file("out/s-parameters.s2p")), c.v1) << c.option;
        EXPECT_EQ(std::filesystem::exists(dir.file("out/s-parameters.ts")), c.v2) << c.option;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/currents.vtu")));
    }
}

// The maps: currents of walls and apertures with the fields sie-scatter
// writes, and each port's modes on its aperture.
TEST(SiePortsReference, WritesCurrentAndPortModeMaps) {
    ScratchDir dir;
    const CommandResult r = ports(dir, kSmall + " --modes 2");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string vtu = read_text(dir.file("out/currents.vtu"));
    for (const char* field : {"J_abs_A_per_m", "J_re_A_per_m", "M_abs_V_per_m", "M_im_V_per_m"})
        EXPECT_NE(vtu.find(field), std::string::npos) << field;
    EXPECT_NE(read_text(dir.file("out/currents.pos")).find("View \"J_abs_A_per_m\""), std::string::npos);
    for (const char* port : {"out/port1-modes.vtu", "out/port2-modes.vtu"}) {
        const std::string m = read_text(dir.file(port));
        EXPECT_NE(m.find("e_TE10_per_m"), std::string::npos) << port;
        EXPECT_NE(m.find("e_TE20_per_m"), std::string::npos) << port;
        EXPECT_EQ(m.find("nan"), std::string::npos) << port;
    }
}

struct BadOption {
    const char* name;
    std::string args, says;
    friend void PrintTo(const BadOption& c, std::ostream* os) { *os << c.name; }
};

class RefusesReference : public ::testing::TestWithParam<BadOption> {};

TEST_P(RefusesReference, WithOneLineExitTwoAndNothingWritten) {
    ScratchDir dir;
    const CommandResult r = ports(dir, kSmall + " " + GetParam().args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/summary.json")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/s-parameters.s2p")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesReference,
    ::testing::Values(
        BadOption{"MalformedShift", "--deembed port1:0.02", "--deembed 'port1:0.02'"},
        BadOption{"MissingPort", "--deembed port3=0.01", "--deembed: the device has 2 ports, not a port 3"},
        BadOption{"NanShift", "--deembed port1=nan", "not a length"},
        BadOption{"OverflowingShift", "--modes 1 --evanescent 2 --deembed port1=-1.5",
                  "grows the evanescent"},
        BadOption{"ZeroImpedance", "--renormalize 0", "--renormalize: '0' is out of range"},
        BadOption{"NoVoltage", "--evanescent 3 --renormalize 50", "has no power-voltage impedance"},
        BadOption{"UnknownVersion", "--touchstone 3.0", "--touchstone"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
