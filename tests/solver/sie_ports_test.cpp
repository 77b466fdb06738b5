// sie-ports from the command line: the files of a small run (Touchstone
// 1.1 read back, CSV, JSON, SVG) and one clear line with a non-zero exit
// for bad input.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "mode_matching.h"
#include "scatter_support.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;

const std::string kTool = SIE_PORTS_EXECUTABLE;

// Two threads are fixed here, which is why a test can expect 2 under "threads" in summary.json.
// The arguments go to the shell as they are, so a caller must quote a path itself. A second call
// with the same ScratchDir writes to the same out folder.
CommandResult ports(const ScratchDir& dir, const std::string& args) {
    return run(dir, "'" + kTool + "' " + args + " --threads 2 -o '" + dir.file("out") + "'");
}

// The Touchstone file of a two-port: option line, comments on the
// normalisation and reference planes, one line of nine numbers per
// frequency that reproduce S21 of the CSV; summary.json and the plot.
TEST(SiePorts, WritesTouchstoneCsvJsonAndPlot) {
    ScratchDir dir;
    const CommandResult r = ports(dir, "rect-section --cell 0.0057 --cells-per-wavelength 4 --freq 9e9:11e9:3");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = read_lines(dir.file("out/s-parameters.s2p"));
    std::vector<std::vector<double>> data;
    bool option = false, power = false, planes = false;
    // The two comment phrases may stand on different lines, so their flags accumulate with "or".
    // The option flag is overwritten by each # line, so the last such line decides.
    for (const std::string& l : lines) {
        if (l.rfind("!", 0) == 0) {
            power = power || l.find("normalised to modal power") != std::string::npos;
            planes = planes || l.find("reference planes are the port apertures") != std::string::npos;
        } else if (l.rfind("#", 0) == 0) {
            option = l == "# HZ S RI R 50";
        } else if (!l.empty()) {
            std::istringstream in(l);
            std::vector<double> v;
            // Reading stops at the first token that is not a number, so a damaged row comes out
            // shorter than nine values and fails the size check below.
            for (double x; in >> x;) v.push_back(x);
            data.push_back(v);
        }
    }
    EXPECT_TRUE(option && power && planes);
    // These are ASSERT and not EXPECT because the checks below index data[1][5]; too few rows or
    // columns must end the test first. Nine values are the frequency and four complex parameters
    // as real and imaginary parts.
    ASSERT_EQ(data.size(), 3u);
    for (const auto& v : data) ASSERT_EQ(v.size(), 9u);
    // 9e9:11e9:3 gives 9, 10 and 11 GHz, so row 1 is the middle of the band.
    EXPECT_DOUBLE_EQ(data[1][0], 10e9);
    // S21 = S12 (reciprocal) and |S21| near 1.
    EXPECT_NEAR(data[1][3], data[1][5], 1e-3);
    // A Touchstone two-port row runs S11, S21, S12, S22, so S21 is in columns 3 and 4 and S12 in 5
    // and 6.
    EXPECT_NEAR(std::hypot(data[1][3], data[1][4]), 1.0, 0.02);
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_EQ(s["case"], "rect-section");
    EXPECT_EQ(s["modes"].size(), 2u);
    EXPECT_EQ(s["threads"], 2);
    EXPECT_LT(s["checks"]["reciprocity_max_abs"].get<double>(), 1e-3);
    // A header and one row for each of the three frequencies.
    EXPECT_EQ(read_lines(dir.file("out/s-parameters.csv")).size(), 4u);
    const std::string svg = read_text(dir.file("out/s-parameters.svg"));
    EXPECT_NE(svg.find("|S_ij| (dB)"), std::string::npos);
    // The plot is XML, so the "<" of the arrow has to appear escaped in the file.
    EXPECT_NE(svg.find("S21: port 2 TE10 &lt;- port 1 TE10"), std::string::npos);
}

// One frequency, given as sie-scatter takes it, under either name; the
// case as an option or as the first word.
TEST(SiePorts, TakesASingleFrequency) {
    for (const char* option : {"--freq", "-f", "--frequency"}) {
        // A new folder for each spelling, so that files left by an earlier run cannot satisfy the
        // checks.
        ScratchDir dir;
        // Only the -f run names the device with --case and the other two put it first, so three
        // runs cover both forms of the device and all three names of the option.
        const std::string device = std::string(option) == "-f" ? "--case rect-section" : "rect-section";
        const CommandResult r = ports(dir, device + " --cell 0.0057 --cells-per-wavelength 4 " + option + " 10e9");
        ASSERT_EQ(r.exit_code, 0) << option << ": " << r.err;
        const json s = json::parse(read_text(dir.file("out/summary.json")));
        EXPECT_EQ(s["case"], "rect-section") << device;
        // A single frequency is still written as a list, here with one element.
        EXPECT_EQ(s["frequencies_hz"], json::array({10e9})) << option;
        EXPECT_FALSE(s["version"].get<std::string>().empty());
        EXPECT_EQ(read_lines(dir.file("out/s-parameters.csv")).size(), 2u) << option;
    }
}

TEST(SiePorts, VersionAndHelpAt80Columns) {
    ScratchDir dir;
    // Called without the ports helper, so the tool sees --version alone, with no output folder or
    // thread count.
    const CommandResult v = run(dir, "'" + kTool + "' --version");
    EXPECT_EQ(v.exit_code, 0);
    // rfind with position 0 can match only at the start of the text, so 0 means that the output
    // begins with this prefix.
    EXPECT_EQ(v.out.rfind("sie-ports 1.", 0), 0u) << v.out;
    const CommandResult h = run(dir, "'" + kTool + "' --help");
    EXPECT_EQ(h.exit_code, 0);
    EXPECT_NE(h.out.find("--frequency"), std::string::npos);
    std::istringstream lines(h.out);
    for (std::string line; std::getline(lines, line);) {
        // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx, which the
        // mask turns into 0x80. A two-byte character such as C2 B5 therefore counts once.
        const auto columns = std::count_if(line.begin(), line.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 80) << line;
    }
}

struct BadInput {
    const char* name;
    std::string args;
    std::string says;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
    // otherwise dump the struct's bytes.
    friend void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }
};

class Refuses : public ::testing::TestWithParam<BadInput> {};

TEST_P(Refuses, WithOneLineAndNonZeroExit) {
    ScratchDir dir;
    const CommandResult r = ports(dir, GetParam().args);
    EXPECT_EQ(r.exit_code, 2);  // bad command line or case
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    // Exactly one newline: a usage text or a second message after the error would fail here, as
    // would a line without its end.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The two band cases follow from the 22.86 mm guide, where TE10 starts at c / 2a = 6.56 GHz and
// TE20 at 13.11 GHz. 8e9:14e9:3 samples 8, 11 and 14 GHz, and the last is above TE20; 5e9:8e9:3
// starts below TE10. The names become part of the test names, so they must be unique and without
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refuses,
    ::testing::Values(
        BadInput{"UnknownCase", "rect-banana", "unknown case 'rect-banana'"},
        BadInput{"BandAboveSingleMode", "rect-section --modes 1 --freq 8e9:14e9:3", "outside the single-mode band"},
        BadInput{"BandBelowCutOff", "rect-section --freq 5e9:8e9:3", "no mode propagates at port 1"},
        BadInput{"CoaxHigherModes", "coax-section --modes 2", "TEM mode only"},
        BadInput{"BadBand", "rect-section --freq 8e9-12e9", "expected a frequency or START:STOP:COUNT"},
        BadInput{"UnknownOption", "--no-such-option", "--no-such-option"},
        BadInput{"TwoCases", "rect-section --case rect-short", "excludes"},
        BadInput{"NoPlotRange", "--plot-range 0", "--plot-range: '0' is out of range"},
        BadInput{"InfiniteWidth", "--width inf", "--width: 'inf' is out of range; expected a number from 1e-06 to 10"},
        BadInput{"AbsurdCell", "--cell 1e308", "--cell: '1e308' is out of range"},
        BadInput{"FractionalModes", "--modes 1.5", "--modes: '1.5' is not a whole number"},
        BadInput{"NoRulePoints", "--far-test 0", "--far-test: '0' is out of range"},
        BadInput{"UnknownSweep", "--sweep fast", "--sweep: fast not in {adaptive,direct}"},
        BadInput{"NoSweepTolerance", "--sweep-tol 0", "--sweep-tol: '0' is out of range"},
        BadInput{"GradingBelowOne", "--grading 0.5", "--grading: '0.5' is out of range"},
        BadInput{"GradingWithoutEdges", "rect-section --grading 2", "case 'rect-section' has none"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A WR-90 box of length 30 mm meshed by Gmsh, with the physical groups
// given as Gmsh lines (faces 1-4: x = 0, x = a, y = 0, y = b; 5, 6: z = 0, L).
std::string gmsh_box(const ScratchDir& dir, const std::string& groups) {
    const std::string geo = dir.file("box.geo"), msh = dir.file("box.msh");
    // The groups come after the box because they refer to its faces by number. Lengths are in
    // metres.
    write_text(geo, "SetFactory(\"OpenCASCADE\");\nBox(1) = {0, 0, 0, 0.02286, 0.01016, 0.03};\n" + groups +
                        "Mesh.MeshSizeMax = 0.005;\n");
    const CommandResult r = run(dir, "gmsh -2 -format msh22 '" + geo + "' -o '" + msh + "'");
    // Throws because GoogleTest's ASSERT macros need a function returning void. The exception
    // fails the calling test with Gmsh's own message, so a meshing failure is not taken for a
    // refusal by sie-ports.
    if (r.exit_code != 0) throw std::runtime_error("gmsh failed: " + r.err);
    return msh;
}

// Each of the six faces is in exactly one group, which closes the surface. The cases of
// RefusesMesh break this arrangement in one way each.
const std::string kStraightGroups =
    "Physical Surface(\"port1\") = {5};\nPhysical Surface(\"port2\") = {6};\n"
    "Physical Surface(\"walls\") = {1, 2, 3, 4};\n";

// The Gmsh box is the built-in rect-section: its fitted ports carry TE10
// through with the guide's phase.
TEST(SiePortsGmsh, FitsTheBoxPortsAndTransmitsWithTheGuidePhase) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    const std::string msh = gmsh_box(dir, kStraightGroups);
    // A band of one frequency leaves one data row, which lines.back() picks out below.
    const CommandResult r = ports(dir, "--mesh '" + msh + "' --freq 10e9:10e9:1");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    ASSERT_EQ(s["modes"].size(), 2u);
    EXPECT_EQ(s["geometry"]["ports"][0]["kind"], "rectangular");
    EXPECT_NEAR(s["geometry"]["ports"][0]["dim_a_m"].get<double>(), 0.02286, 1e-9);
    // Port 2 lies at z = 0.03, so a normal along -z points into the box.
    EXPECT_NEAR(s["geometry"]["ports"][1]["unit_normal"][2].get<double>(), -1.0, 1e-12);
    const std::vector<std::string> lines = read_lines(dir.file("out/s-parameters.s2p"));
    std::istringstream in(lines.back());
    double f, s11r, s11i, s21r, s21i;
    in >> f >> s11r >> s11i >> s21r >> s21i;
    // At 10 GHz k is 209.6 rad/m and pi / a is 137.4 rad/m, which gives beta = 158.2 rad/m.
    const double k = 2.0 * M_PI * f / 299792458.0, beta = std::sqrt(k * k - std::pow(M_PI / 0.02286, 2));
    EXPECT_NEAR(std::hypot(s21r, s21i), 1.0, 0.02);
    // A line of length L has S21 = exp(-j beta L), so the measured phase plus beta L should be a
    // whole number of turns. Here beta L is 4.747 rad, which atan2 reports as about 1.536; the sum
    // is 2 pi and the remainder 0. The tolerance is two degrees.
    EXPECT_NEAR(std::remainder(std::atan2(s21i, s21r) + beta * 0.03, 2.0 * M_PI), 0.0, 2.0 * M_PI / 180.0);
}

// The inductive iris (window 12 mm, 2 mm thick, ports 9 mm from its faces)
// meshed by Gmsh with the size field of docs/ports.md ("Graded meshes of
// your own": Distance from the window's edges, Threshold from h / G^3 to h,
// h = 2.86 mm, G = 2; the curves' sampling left at its default, whose
// option name differs between Gmsh releases) against mode matching at
// 10 GHz, reference planes
// moved to the iris's faces; the unstructured graded mesh keeps the system
// symmetric, so S is reciprocal to rounding.
TEST(SiePortsGmsh, IrisGradedByTheDocumentedSizeFieldAgreesWithModeMatching) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    // The geometry below starts from a 20 mm guide and cuts out two blocks, each 5.43 mm wide,
    // from z = 9 to 11 mm. That leaves a window of 22.86 - 2 * 5.43 = 12 mm. The cut can renumber
    // surfaces, so the ports are found by position with a margin of 1e-7 m, and the walls are
    // whatever remains.
    const std::string geo = dir.file("iris.geo"), msh = dir.file("iris.msh");
    // The element size starts at 2.86 / 8 = 0.3575 mm on the window's edges and grows linearly to
    // 2.86 mm at a distance of (2.86 - 0.3575) / ln 2 = 3.61 mm. The three Mesh options set to 0
    // switch off Gmsh's other sources of element size, so that the field alone grades the mesh.
    write_text(geo,
               "SetFactory(\"OpenCASCADE\");\na = 22.86e-3; b = 10.16e-3; L = 20e-3; gap = 5.43e-3;\n"
               "Box(1) = {0, 0, 0, a, b, L};\nBox(2) = {0, 0, 9e-3, gap, b, 2e-3};\n"
               "Box(3) = {a - gap, 0, 9e-3, gap, b, 2e-3};\n"
               "BooleanDifference{ Volume{1}; Delete; }{ Volume{2, 3}; Delete; }\n"
               "e = 1e-7;\np1() = Surface In BoundingBox{-e, -e, -e, a + e, b + e, e};\n"
               "p2() = Surface In BoundingBox{-e, -e, L - e, a + e, b + e, L + e};\n"
               "w() = Surface{:};\nw() -= p1();\nw() -= p2();\n"
               "Physical Surface(\"port1\") = {p1()};\nPhysical Surface(\"port2\") = {p2()};\n"
               "Physical Surface(\"walls\") = {w()};\n"
               "h = 2.86e-3; G = 2;\n"
               "edges() = Curve In BoundingBox{5.43e-3 - e, -e, 9e-3 - e, 17.43e-3 + e, 10.16e-3 + e, 11e-3 + e};\n"
               "Field[1] = Distance;\nField[1].CurvesList = {edges()};\n"
               "Field[2] = Threshold;\nField[2].InField = 1;\nField[2].SizeMin = h / G^3;\n"
               "Field[2].SizeMax = h;\nField[2].DistMin = 0;\nField[2].DistMax = (h - h / G^3) / Log(G);\n"
               "Background Field = 2;\nMesh.MeshSizeExtendFromBoundary = 0;\nMesh.MeshSizeFromPoints = 0;\n"
               "Mesh.MeshSizeFromCurvature = 0;\n");
    ASSERT_EQ(run(dir, "gmsh -2 -format msh22 '" + geo + "' -o '" + msh + "'").exit_code, 0);
    const CommandResult r = ports(dir, "--mesh '" + msh + "' --freq 10e9:10e9:1 --no-maps");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<std::string> lines = read_lines(dir.file("out/s-parameters.s2p"));
    std::istringstream in(lines.back());
    double f, s11r, s11i, s21r, s21i, s12r, s12i;
    in >> f >> s11r >> s11i >> s21r >> s21i >> s12r >> s12i;
    const double a = 22.86e-3, k = 2.0 * M_PI * f / 299792458.0, beta = std::sqrt(k * k - std::pow(M_PI / a, 2));
    // S11 crosses the 9 mm in front of the iris twice and S21 crosses 9 mm on either side, so both
    // carry the same exp(-2j beta d). Multiplying by the opposite phase, 2.85 rad or about 163
    // degrees here, moves the planes to the iris.
    const std::complex<double> shift = std::polar(1.0, 2.0 * beta * 9e-3);
    const std::complex<double> s11 = std::complex<double>(s11r, s11i) * shift;
    const std::complex<double> s21 = std::complex<double>(s21r, s21i) * shift;
    const sie::test::Te10TwoPort mm = sie::test::iris_mode_matching(a, 12e-3, 2e-3, k, 200);
    // Printed before the checks, so the log shows the size of the errors in a passing run too.
    std::printf("graded Gmsh iris at 10 GHz: |dS11| %.4f, |dS21| %.4f, %.2f and %.2f degrees\n",
                std::abs(std::abs(s11) - std::abs(mm.s11)), std::abs(std::abs(s21) - std::abs(mm.s21)),
                std::abs(std::arg(s11 / mm.s11)) * 180.0 / M_PI, std::abs(std::arg(s21 / mm.s21)) * 180.0 / M_PI);
    EXPECT_NEAR(std::abs(s11), std::abs(mm.s11), 0.01);
    EXPECT_NEAR(std::abs(s21), std::abs(mm.s21), 0.01);
    // The argument of the ratio does not suffer from the jump at 180 degrees: phases of 179 and
    // -179 degrees differ by 2 here, where subtracting the two arguments would give 358.
    EXPECT_LT(std::abs(std::arg(s11 / mm.s11)), 1.0 * M_PI / 180.0);
    EXPECT_LT(std::abs(std::arg(s21 / mm.s21)), 1.0 * M_PI / 180.0);
    // The unshifted values serve as well, since the shift would multiply S21 and S12 by the same
    // factor of modulus one.
    EXPECT_LT(std::hypot(s21r - s12r, s21i - s12i), 1e-6);
}

struct BadMesh {
    const char* name;
    // Gmsh lines that take the place of kStraightGroups on the same box, so only the grouping of
    // the faces differs from the mesh that is accepted.
    std::string groups;
    std::string says;
    friend void PrintTo(const BadMesh& c, std::ostream* os) { *os << c.name; }
};

class RefusesMesh : public ::testing::TestWithParam<BadMesh> {};

TEST_P(RefusesMesh, WithOneLineNamingTheFault) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    const std::string msh = gmsh_box(dir, GetParam().groups);
    const CommandResult r = ports(dir, "--mesh '" + msh + "' --freq 10e9:10e9:1");
    // Any failure code will do here, whereas the command-line cases in Refuses insist on 2.
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A triangular opening (an end face of a wedge) is no guide the library
// has modes for.
TEST(SiePortsGmsh, RefusesATriangularAperture) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    const std::string geo = dir.file("wedge.geo"), msh = dir.file("wedge.msh");
    // The other four faces are all walls, so no face is left out and the shape of the port is the
    // only thing to refuse.
    write_text(geo, "SetFactory(\"OpenCASCADE\");\nWedge(1) = {0, 0, 0, 0.02, 0.01, 0.03};\ns() = Surface{:};\n"
                    "Physical Surface(\"port1\") = {s(3)};\n"
                    "Physical Surface(\"walls\") = {s(0), s(1), s(2), s(4)};\nMesh.MeshSizeMax = 0.004;\n");
    ASSERT_EQ(run(dir, "gmsh -2 -format msh22 '" + geo + "' -o '" + msh + "'").exit_code, 0);
    const CommandResult r = ports(dir, "--mesh '" + msh + "' --freq 10e9:10e9:1");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("group port1: the aperture is not a rectangle, disc or annulus"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Gmsh saves only elements in a physical group once any group is defined, so leaving out face 6 in
// OpenAtTheEnd makes a real hole in the mesh. MissingPortGroup keeps the surface closed and only
// skips a number, from port1 to port3. BentAperture joins the end face z = 0 to the side x = 0,
// two planes at right angles, in one port.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesMesh,
    ::testing::Values(
        BadMesh{"OpenAtTheEnd",
                "Physical Surface(\"port1\") = {5};\nPhysical Surface(\"walls\") = {1, 2, 3, 4};\n", "open"},
        BadMesh{"MissingPortGroup",
                "Physical Surface(\"port1\") = {5};\nPhysical Surface(\"port3\") = {6};\n"
                "Physical Surface(\"walls\") = {1, 2, 3, 4};\n",
                "port2 is missing"},
        BadMesh{"NoPortGroup", "Physical Surface(\"walls\") = {1, 2, 3, 4, 5, 6};\n", "no port group"},
        BadMesh{"BentAperture",
                "Physical Surface(\"port1\") = {5, 1};\nPhysical Surface(\"port2\") = {6};\n"
                "Physical Surface(\"walls\") = {2, 3, 4};\n",
                "group port1: the aperture is not flat"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
