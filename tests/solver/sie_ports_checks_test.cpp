// sie-ports never reports a physically impossible S as a success: beyond
// the tolerance of reciprocity, losslessness or passivity over the
// propagating modes the run fails with one line naming the frequency and
// the worst entry, exit code 1 and no files (--no-checks writes them and
// says so); bands and meshes it cannot resolve are refused before the work.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "scatter_support.h"
#include "solver/ports/port_checks.h"
#include "solver/ports/port_case.h"

namespace {

using namespace sie::solver;
using namespace sie::solver::test;
using nlohmann::json;

const std::string kTool = SIE_PORTS_EXECUTABLE;

CommandResult ports(const ScratchDir& dir, const std::string& args) {
    return run(dir, "'" + kTool + "' " + args + " --threads 2 -o '" + dir.file("out") + "'");
}

// A two-port result at 10 GHz with both modes propagating and S given.
PortCaseResult two_port(std::complex<double> s11, std::complex<double> s21, std::complex<double> s12,
                        std::complex<double> s22) {
    PortCaseResult r;
    r.modes.resize(2);
    r.frequencies = {9e9, 10e9};
    for (int f = 0; f < 2; ++f) {
        PortSolution s;
        s.modes = 2;
        s.reciprocal_condition = 1e-3;
        s.s = f == 0 ? std::vector<std::complex<double>>{0.0, 1.0, 1.0, 0.0}
                     : std::vector<std::complex<double>>{s11, s21, s12, s22};
        r.solutions.push_back(s);
    }
    r.propagating = {1, 1, 1, 1};
    return r;
}

// Matrices that break one law each are caught by that law, at the
// frequency and entry where they break it; a lossless reciprocal one
// passes all three.
TEST(PortChecks, EachLawCatchesItsBreakAtItsFrequencyAndEntry) {
    using c = std::complex<double>;
    const double t = 1.0 / std::sqrt(2.0);
    struct Case {
        const char* name;
        PortCaseResult r;
        const char* failed;  // nullptr: all pass
        const char* says;
    };
    const Case cases[] = {
        {"lossless reciprocal", two_port(c(0, t), t, t, c(0, t)), nullptr, ""},
        {"non-reciprocal", two_port(0.0, 1.0, c(0, 1), 0.0), "reciprocity", "S is not reciprocal at 10 GHz: |S21 - S12| = 1.41"},
        {"lossy", two_port(0.0, 0.9, 0.9, 0.0), "losslessness", "S is not lossless at 10 GHz: ||S^H S - I||_F = 0.269"},
        {"active", two_port(0.0, 1.2, 1.2, 0.0), "passivity", "S is not passive at 10 GHz: |S21| = 1.2"},
    };
    for (const Case& k : cases) {
        const std::vector<CheckOutcome> o = judge_port_checks(measure_port_checks(k.r), kDefaultPortTolerance);
        for (const CheckOutcome& x : o) {
            const bool should_fail = k.failed && x.name == k.failed;
            if (should_fail) {
                EXPECT_FALSE(x.passed) << k.name;
                EXPECT_NE(x.failure.find(k.says), std::string::npos) << k.name << ": " << x.failure;
            } else if (!k.failed || x.name != "losslessness") {  // a non-reciprocal or active S is lossy too
                EXPECT_TRUE(x.passed) << k.name << ": " << x.failure;
            }
        }
    }
    // A NaN never passes.
    const std::vector<CheckOutcome> nan =
        judge_port_checks(measure_port_checks(two_port(NAN, 1.0, 1.0, 0.0)), kDefaultPortTolerance);
    EXPECT_FALSE(nan.front().passed);
}

// The iris on a coarse mesh (a / 6, energy error 2e-4) against a tolerance
// it does not meet: exit 1, one line with the frequency, nothing written;
// with --no-checks the files are written and summary.json says the checks
// were off.
TEST(SiePortsChecks, FailTheRunBeyondTheToleranceUnlessTurnedOff) {
    ScratchDir dir;
    const std::string args = "rect-iris --cell 3.81e-3 --freq 9e9:11e9:2 --tolerance 1e-4";
    const CommandResult failed = ports(dir, args);
    EXPECT_EQ(failed.exit_code, 1) << failed.err;
    EXPECT_NE(failed.err.find("sie-ports: error: S is not lossless at "), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("above the tolerance 0.0001"), std::string::npos) << failed.err;
    EXPECT_EQ(std::count(failed.err.begin(), failed.err.end(), '\n'), 1) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/summary.json")));

    const CommandResult kept = ports(dir, args + " --no-checks");
    ASSERT_EQ(kept.exit_code, 0) << kept.err;
    EXPECT_NE(kept.out.find("checks not enforced (--no-checks)"), std::string::npos) << kept.out;
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_EQ(s["checks"]["enforced"], false);
    EXPECT_GT(s["checks"]["losslessness_max_frobenius"].get<double>(), 1e-4);
}

// An H-plane U-bend meshed by Gmsh, legs of 100 and 15 mm, both ports
// facing the same way: a lossless reciprocal two-port (the old normals,
// aimed at the nodes' mean, gave |S22| > 1 and |S12 - S21| of 1.1).
TEST(SiePortsChecks, AUBendFromGmshIsReciprocalAndLossless) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    const std::string geo = dir.file("ubend.geo"), msh = dir.file("ubend.msh");
    write_text(geo,
               "SetFactory(\"OpenCASCADE\");\na = 0.02286; b = 0.01016; g = 0.01;\n"
               "Box(1) = {0, 0, 0, a, b, 0.1};\nBox(2) = {a + g, 0, 0.085, a, b, 0.015};\n"
               "Box(3) = {0, 0, 0.1, 2 * a + g, b, a};\n"
               "BooleanUnion{ Volume{1}; Delete; }{ Volume{2, 3}; Delete; }\ne = 1e-6;\n"
               "p1() = Surface In BoundingBox{-e, -e, -e, a + e, b + e, e};\n"
               "p2() = Surface In BoundingBox{a + g - e, -e, 0.085 - e, 2 * a + g + e, b + e, 0.085 + e};\n"
               "w() = Surface{:};\nw() -= p1();\nw() -= p2();\n"
               "Physical Surface(\"port1\") = p1();\nPhysical Surface(\"port2\") = p2();\n"
               "Physical Surface(\"walls\") = w();\nMesh.MeshSizeMax = 0.005;\n");
    ASSERT_EQ(run(dir, "gmsh -2 -format msh22 '" + geo + "' -o '" + msh + "'").exit_code, 0);
    // An unstructured mesh of lambda/6 loses 1.3e-2 of the power to
    // discretisation: held to 3e-2.
    const CommandResult r = ports(dir, "--mesh '" + msh + "' --freq 10e9:10e9:1 --tolerance 3e-2");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_LT(s["checks"]["reciprocity_max_abs"].get<double>(), 1e-2);
    EXPECT_LT(s["checks"]["losslessness_max_frobenius"].get<double>(), 3e-2);
}

struct Unresolvable {
    const char* name;
    std::string args;
    std::string says;
    friend void PrintTo(const Unresolvable& c, std::ostream* os) { *os << c.name; }
};

class RefusesUnresolvable : public ::testing::TestWithParam<Unresolvable> {};

TEST_P(RefusesUnresolvable, WithTheNumbersAndTheLimit) {
    ScratchDir dir;
    const CommandResult r = ports(dir, GetParam().args);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/summary.json")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesUnresolvable,
    ::testing::Values(
        Unresolvable{"CoarseCell", "rect-section --cell 0.01 --freq 8e9:12e9:3",
                     "the mesh cell is 10 mm, longer than lambda/6 = 4.164 mm at 12 GHz"},
        Unresolvable{"MetreWideGuide", "rect-section --width 10 --height 10 --freq 8e9:12e9:3",
                     "longer than lambda/6"},
        Unresolvable{"TooManyModes", "rect-section --width 0.2 --height 0.1 --cell 0.004 --freq 10e9:10e9:1",
                     "propagating modes at 10 GHz; expected at most 64 per port"},
        Unresolvable{"FrequencyOutOfRange", "rect-section --freq 1e15:1e15:1",
                     "--freq: 1e+15 Hz is outside the range; expected frequencies from 1e+06 to 1e+13 Hz"},
        Unresolvable{"OnACutOff", "rect-section --freq 6.5571404e9:6.5571404e9:1",
                     "of the TE10 cut-off of port 1 (6.557 GHz)"},
        Unresolvable{"TooManyFrequencies", "rect-section --freq 8e9:12e9:100000000",
                     "--freq: 100000000 frequencies; expected at most 10001"},
        Unresolvable{"CellTooSmall", "rect-section --cell 1e-6 --freq 8e9:12e9:3",
                     "--cell 1e-06 m: about"},
        Unresolvable{"CaseWithMesh", "rect-section --mesh none.msh", "case describes a built-in device"},
        Unresolvable{"WidthWithMesh", "--width 0.02 --mesh none.msh", "--width describes a built-in device"},
        Unresolvable{"MeshIsAFolder", "--mesh /", "/: is a folder; expected a Gmsh .msh file"},
        Unresolvable{"EmptyBand", "--freq ''", "--freq: empty; expected START:STOP:COUNT"}),
    [](const auto& info) { return std::string(info.param.name); });

// A Gmsh device drawn in millimetres but read as metres.
TEST(SiePortsChecks, RefusesAMeshInMillimetres) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    const std::string geo = dir.file("mm.geo"), msh = dir.file("mm.msh");
    write_text(geo, "SetFactory(\"OpenCASCADE\");\nBox(1) = {0, 0, 0, 22.86, 10.16, 30};\n"
                    "Physical Surface(\"port1\") = {5};\nPhysical Surface(\"port2\") = {6};\n"
                    "Physical Surface(\"walls\") = {1, 2, 3, 4};\nMesh.MeshSizeMax = 5;\n");
    ASSERT_EQ(run(dir, "gmsh -2 -format msh22 '" + geo + "' -o '" + msh + "'").exit_code, 0);
    const CommandResult r = ports(dir, "--mesh '" + msh + "' --freq 10e9:10e9:1");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(msh + ": the mean edge is"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("is it in millimetres?"), std::string::npos) << r.err;
}

}  // namespace
