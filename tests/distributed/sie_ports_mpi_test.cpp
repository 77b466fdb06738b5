// sie-ports under mpirun: four processes give the one-process scattering
// matrix on every grid and block size, print and write once, and refuse
// bad grids and block sizes with one line and a non-zero exit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "../solver/scatter_support.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;

const std::string kTool = SIE_PORTS_EXECUTABLE;
// A hang would be a failure: every run ends within this many seconds.
const std::string kMpirun = std::string("timeout 280 ") + SIE_MPIRUN + " -q --allow-run-as-root --oversubscribe -np 4 ";
// The factorisations pivot differently over the grid; S agrees to rounding.
constexpr double kSameS = 1e-10;

CommandResult ports(const ScratchDir& dir, const std::string& launcher, const std::string& args,
                    const std::string& out) {
    return run(dir, launcher + "'" + kTool + "' " + args + " --threads 1 -o '" + dir.file(out) + "'");
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The real and imaginary parts of every S_ij at every frequency, in the
// order of the CSV's columns.
std::vector<double> s_values(const std::string& csv) {
    const std::vector<std::string> lines = read_lines(csv);
    std::vector<std::string> header;
    std::stringstream names(lines.at(0));
    for (std::string h; std::getline(names, h, ',');) header.push_back(h);
    std::vector<double> values;
    for (std::size_t l = 1; l < lines.size(); ++l) {
        std::stringstream row(lines[l]);
        std::size_t column = 0;
        for (std::string v; std::getline(row, v, ','); ++column) {
            const std::string& h = header.at(column);
            if (h.ends_with("_re") || h.ends_with("_im")) values.push_back(std::stod(v));
        }
    }
    return values;
}

struct GridCase {
    const char* name;
    std::string device;  // the case and its options
    std::string grid;    // the distributed options
    friend void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }
};

class PortGrids : public ::testing::TestWithParam<GridCase> {};

// The iris (782 unknowns) and the straight section (314) on every grid,
// with blocks that do not divide N: S equals the run on one process to
// rounding; one summary and one memory plan on standard output, nothing on
// standard error, one set of files that tells the grid.
TEST_P(PortGrids, EqualTheOneProcessScatteringMatrix) {
    const GridCase& c = GetParam();
    ScratchDir dir;
    const CommandResult single = ports(dir, "", c.device, "single");
    const CommandResult spread = ports(dir, kMpirun, c.device + " " + c.grid, "spread");
    ASSERT_EQ(single.exit_code, 0) << single.err;
    ASSERT_EQ(spread.exit_code, 0) << spread.err;
    EXPECT_EQ(spread.err, "");
    EXPECT_EQ(count(spread.out, "\n  losslessness "), 1) << spread.out;  // one summary
    EXPECT_EQ(count(spread.out, "per process at most"), 1) << spread.out;
    const std::vector<double> a = s_values(dir.file("single/s-parameters.csv"));
    const std::vector<double> b = s_values(dir.file("spread/s-parameters.csv"));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(b[i], a[i], kSameS) << "value " << i;
    const json one = json::parse(read_text(dir.file("single/summary.json")));
    const json four = json::parse(read_text(dir.file("spread/summary.json")));
    EXPECT_FALSE(one.contains("distributed"));
    EXPECT_EQ(four["distributed"]["processes"], 4);
    EXPECT_EQ(four["unknowns"], one["unknowns"]);
    // The condition estimates come from different factorisations and
    // estimators; they agree in magnitude.
    const double r1 = one["checks"]["reciprocal_condition_min"], r4 = four["checks"]["reciprocal_condition_min"];
    EXPECT_GT(r4, 0.0);
    EXPECT_LT(std::abs(std::log10(r4 / r1)), 1.0) << r1 << " " << r4;
}

// Cells of lambda/4.8 at the top of the band (fast; the grids are compared
// with each other, not with the guide).
const std::string kIris = "rect-iris --cell 0.0057 --grading 1 --cells-per-wavelength 4 --freq 9e9:11e9:2";
const std::string kSection = "rect-section --cell 0.0057 --cells-per-wavelength 4 --freq 9e9:11e9:2 --setup 3.1";

INSTANTIATE_TEST_SUITE_P(
    FourProcesses, PortGrids,
    ::testing::Values(GridCase{"iris_default_near_square", kIris, ""},
                      GridCase{"iris_grid_1x4_block_7", kIris, "--grid 1x4 --block 7"},
                      GridCase{"iris_grid_2x2_block_50", kIris, "--grid 2x2 --block 50"},
                      GridCase{"iris_grid_4x1_block_9", kIris, "--grid 4x1 --block 9"},
                      GridCase{"section_grid_2x2_block_33", kSection, "--grid 2x2 --block 33"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
    const char* name;
    std::string args;
    std::string message;  // expected in the one line on standard error
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class PortRefusals : public ::testing::TestWithParam<RefusalCase> {};

// One line on standard error, from rank 0 alone, and a non-zero exit of
// the whole job (the timeout turns a hang into a failure); no files.
TEST_P(PortRefusals, OneLineAndNonZeroExit) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    const CommandResult r = ports(dir, kMpirun, "--cell 0.0057 --cells-per-wavelength 4 --freq 10e9:10e9:1 " + c.args, "out");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.exit_code, 124) << "timed out";
    EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    EXPECT_EQ(r.err.rfind("sie-ports: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/summary.json")));
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, PortRefusals,
    ::testing::Values(
        RefusalCase{"grid_of_three", "--grid 3x1", "--grid 3x1: expected a grid of 4 processes"},
        RefusalCase{"grid_not_a_grid", "--grid four", "--grid four: expected PRxPC"},
        RefusalCase{"block_zero", "--block 0", "--block 0: expected a positive block size"},
        RefusalCase{"memory_limit", "--memory-per-process 0.01", "expected at most 0.01 GiB per process"},
        RefusalCase{"unknown_case", "rect-wedge", "unknown case 'rect-wedge'"},
        RefusalCase{"block_above_the_matrix", "--grading 1 --block 2147483647",
                    "--block 2147483647: larger than the matrix of 542 unknowns; expected at most 542"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without mpirun the tool runs on its own; the distributed options then
// ask for mpirun.
TEST(PortsWithoutMpirun, DistributedOptionsAskForIt) {
    ScratchDir dir;
    const CommandResult r =
        ports(dir, "", "rect-section --cell 0.0057 --cells-per-wavelength 4 --freq 10e9:10e9:1 --grid 2x2", "out");
    EXPECT_EQ(r.exit_code, 2);  // a bad command line
    EXPECT_EQ(r.err, "sie-ports: error: --grid, --block, --memory-per-process: expected a run under mpirun\n");
}

// Two processes that read different files of the same name (each runs in
// its own folder, as on two nodes) are stopped before any work, in one line.
TEST(PortsUnderMpirun, DifferentMeshFilesOfOneNameAreRefused) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    for (const char* side : {"a", "b"}) {
        std::filesystem::create_directories(dir.file(side));
        const std::string geo = dir.file(std::string(side) + "/box.geo");
        write_text(geo, std::string("SetFactory(\"OpenCASCADE\");\nBox(1) = {0, 0, 0, 0.02286, 0.01016, ") +
                            (side[0] == 'a' ? "0.03" : "0.04") +
                            "};\nPhysical Surface(\"port1\") = {5};\nPhysical Surface(\"port2\") = {6};\n"
                            "Physical Surface(\"walls\") = {1, 2, 3, 4};\nMesh.MeshSizeMax = 0.006;\n");
        ASSERT_EQ(run(dir, "gmsh -2 -format msh22 '" + geo + "' -o '" + dir.file(std::string(side) + "/box.msh") + "'")
                      .exit_code,
                  0);
    }
    const std::string tool = " '" + kTool + "' --mesh box.msh --freq 10e9:10e9:1 --cells-per-wavelength 4 --threads 1 -o '" +
                             dir.file("out") + "'";
    const CommandResult r = run(dir, std::string("timeout 280 ") + SIE_MPIRUN + " -q --allow-run-as-root --oversubscribe " +
                                         "-np 1 --wdir '" + dir.file("a") + "'" + tool + " : -np 1 --wdir '" +
                                         dir.file("b") + "'" + tool);
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.exit_code, 124) << "timed out";
    EXPECT_EQ(count(r.err, "\n"), 1) << r.err;
    EXPECT_NE(r.err.find("the mesh file box.msh that process 1 read differs from process 0's"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/summary.json")));
}

}  // namespace
