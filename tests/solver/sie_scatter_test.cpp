// sie-scatter from the command line: small spheres against the Mie series
// with their accuracy targets and the fall of the error with the mesh
// size, the files it writes, Gmsh meshes, and clear refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>

#include "refusal_support.h"
#include "scatter_support.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;

const std::string kTool = SIE_SCATTER_EXECUTABLE;

struct ToolRun {
    CommandResult result;
    json summary;
};

ToolRun scatter(const ScratchDir& dir, const std::string& args, const std::string& out = "out") {
    ToolRun r;
    r.result = run(dir, "'" + kTool + "' " + args + " --threads 2 -o '" + dir.file(out) + "'");
    if (r.result.exit_code == 0) r.summary = json::parse(read_text(dir.file(out + "/summary.json")));
    return r;
}

double rms(const json& s, const char* plane) { return s["rms_db_error"][plane].get<double>(); }

struct ConvergenceCase {
    const char* name;
    std::string args;
    int unknowns_level_1;
    friend void PrintTo(const ConvergenceCase& c, std::ostream* os) { *os << c.name; }
};

class Convergence : public ::testing::TestWithParam<ConvergenceCase> {};

// Levels 1 and 2 of the two reference cases meet their targets (0.1 dB
// for PEC and 0.2 dB for the dielectric at level 3, times 4 per coarser
// level), and the error falls about as the square of the mesh size.
TEST_P(Convergence, MeetsTargetsAndFallsWithTheMeshSizeSquared) {
    const ConvergenceCase& c = GetParam();
    ScratchDir dir;
    const ToolRun coarse = scatter(dir, c.args + " --level 1", "l1");
    const ToolRun fine = scatter(dir, c.args + " --level 2", "l2");
    ASSERT_EQ(coarse.result.exit_code, 0) << coarse.result.err;
    ASSERT_EQ(fine.result.exit_code, 0) << fine.result.err;
    EXPECT_EQ(coarse.summary["unknowns"], c.unknowns_level_1);
    EXPECT_EQ(fine.summary["unknowns"], 4 * c.unknowns_level_1);
    for (const ToolRun* r : {&coarse, &fine}) {
        const json& s = r->summary;
        ASSERT_TRUE(s["target_db"].is_number());
        EXPECT_TRUE(s["target_met"].get<bool>()) << s.dump(2);
        EXPECT_LE(rms(s, "e_plane"), s["target_db"].get<double>());
        EXPECT_LE(rms(s, "h_plane"), s["target_db"].get<double>());
        EXPECT_EQ(s["threads"], 2);
        EXPECT_GE(s["fill_seconds"].get<double>(), 0.0);
        EXPECT_GE(s["solve_seconds"].get<double>(), 0.0);
        // The condition estimate's times beside the factorisation's, not in it.
        for (const char* key : {"factorization_seconds", "norm_seconds", "condition_seconds"})
            ASSERT_TRUE(s.contains(key) && s[key].is_number()) << key;
        EXPECT_GE(s["condition_seconds"].get<double>(), s["norm_seconds"].get<double>());
        EXPECT_GE(s["norm_seconds"].get<double>(), 0.0);
    }
    for (const char* plane : {"e_plane", "h_plane"}) {
        const double ratio = rms(coarse.summary, plane) / rms(fine.summary, plane);
        EXPECT_GT(ratio, 2.8) << plane;  // 4 for an error proportional to h^2
        EXPECT_LT(ratio, 5.6) << plane;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ReferenceCases, Convergence,
    ::testing::Values(ConvergenceCase{"pec", "--ka 2", 120},
                      ConvergenceCase{"dielectric", "--material dielectric --eps-r 4 --ka 1", 240}),
    [](const auto& info) { return std::string(info.param.name); });

// What it prints and writes: the summary lines on standard output, nothing
// on standard error when that is not a terminal, the RCS table, the JSON
// summary with the case's parameters, and the plot.
TEST(Outputs, SummaryTableJsonAndPlot) {
    ScratchDir dir;
    const ToolRun r = scatter(dir, "--level 1 --radius 0.5 --ka 1.5");
    ASSERT_EQ(r.result.exit_code, 0) << r.result.err;
    EXPECT_TRUE(r.result.err.empty()) << r.result.err;
    for (const char* line : {"unknowns     120", "threads      2", "fill ", "solve ", "RMS error    E-plane ",
                             "H-plane", "target       none"})
        EXPECT_NE(r.result.out.find(line), std::string::npos) << line << "\n" << r.result.out;

    const json& s = r.summary;
    EXPECT_EQ(s["case"]["radius_m"], 0.5);
    EXPECT_EQ(s["case"]["ka"], 1.5);
    EXPECT_DOUBLE_EQ(s["case"]["k_per_m"].get<double>(), 3.0);
    EXPECT_EQ(s["case"]["formulation"], "CFIE");
    EXPECT_EQ(s["case"]["mesh"]["kind"], "icosphere");
    EXPECT_EQ(s["case"]["mesh"]["level"], 1);
    EXPECT_EQ(s["case"]["quadrature"]["near_test"], 7);
    EXPECT_TRUE(s["target_db"].is_null());

    // Long form: the phi = 0 and phi = 90 deg cuts, 181 angles each.
    const auto csv = read_lines(dir.file("out/rcs.csv"));
    ASSERT_EQ(csv.size(), 363u);
    EXPECT_EQ(csv[0], "frequency_hz,incidence_theta_deg,incidence_phi_deg,polarization,theta_deg,phi_deg,"
                      "rcs_theta_m2,rcs_phi_m2,mie_theta_m2,mie_phi_m2");
    EXPECT_NE(csv[1].find(",180,0,theta,0,0,"), std::string::npos) << csv[1];
    EXPECT_NE(csv[181].find(",180,0,theta,180,0,"), std::string::npos) << csv[181];
    EXPECT_NE(csv[362].find(",180,0,theta,180,90,"), std::string::npos) << csv[362];

    const std::string svg = read_text(dir.file("out/rcs.svg"));
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    for (const char* text : {"E-plane, Mie series", "E-plane, sie-scatter", "H-plane, Mie series",
                             "H-plane, sie-scatter", "RCS (dBsm)", "scattering angle"})
        EXPECT_NE(svg.find(text), std::string::npos) << text;
    int curves = 0;
    for (std::size_t at = svg.find("<polyline"); at != std::string::npos; at = svg.find("<polyline", at + 1)) ++curves;
    EXPECT_EQ(curves, 2);
}

TEST(Outputs, HelpListsTheOptions) {
    ScratchDir dir;
    const CommandResult r = run(dir, "'" + kTool + "' --help");
    EXPECT_EQ(r.exit_code, 0);
    for (const char* option : {"--radius", "--ka", "--frequency", "--level", "--mesh", "--material", "--eps-r",
                               "--mu-r", "--formulation", "--far-test", "--near-test", "--far-source",
                               "--near-source", "--segment", "--farfield-points", "--near-distance", "--threads",
                               "--output", "--body", "--size", "--incidence", "--polarization", "--cut",
                               "--monostatic", "--alpha", "--polar", "--freq", "--plot-range", "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // Wrapped at 80 columns.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto columns = std::count_if(line.begin(), line.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 80) << line;
    }
}

// summary.json keys its RMS errors by cut name at the top (the worst
// frequency) and per frequency; the default view keeps e_plane and h_plane.
TEST(Outputs, RmsErrorsKeyedByCutEverywhere) {
    ScratchDir dir;
    const ToolRun single = scatter(dir, "--level 0 --no-cross-check --no-checks", "single");
    const ToolRun sweep = scatter(dir, "--level 0 --no-cross-check --no-checks --ka 1:2:2", "sweep");
    ASSERT_EQ(single.result.exit_code, 0) << single.result.err;
    ASSERT_EQ(sweep.result.exit_code, 0) << sweep.result.err;
    const json& s = single.summary;
    for (const auto& [cut, plane] : {std::pair{"phi=0", "e_plane"}, std::pair{"phi=90", "h_plane"}}) {
        EXPECT_EQ(rms(s, cut), rms(s, plane)) << cut;
        EXPECT_EQ(s["frequencies"][0]["rms_db_error"][cut], s["rms_db_error"][cut]) << cut;
        const json& w = sweep.summary;
        EXPECT_FALSE(w["rms_db_error"].contains(plane));
        const double worst = std::max(w["frequencies"][0]["rms_db_error"][cut].get<double>(),
                                      w["frequencies"][1]["rms_db_error"][cut].get<double>());
        EXPECT_EQ(rms(w, cut), worst) << cut;
    }
}

// --version prints the build's version, and summary.json records the same.
TEST(Outputs, VersionOnTheCommandLineAndInTheSummary) {
    ScratchDir dir;
    const CommandResult v = run(dir, "'" + kTool + "' --version");
    EXPECT_EQ(v.exit_code, 0);
    ASSERT_EQ(v.out.rfind("sie-scatter 1.", 0), 0u) << v.out;
    EXPECT_EQ(std::count(v.out.begin(), v.out.end(), '\n'), 1) << v.out;
    const ToolRun r = scatter(dir, "--level 0 --no-cross-check --no-checks");
    ASSERT_EQ(r.result.exit_code, 0) << r.result.err;
    EXPECT_EQ("sie-scatter " + r.summary["version"].get<std::string>() + "\n", v.out);
}

// The fill shows a progress bar when standard error is a terminal (here a
// pseudo-terminal made by script(1)).
TEST(Outputs, ProgressBarOnATerminal) {
    ScratchDir dir;
    if (run(dir, "command -v script").exit_code != 0) GTEST_SKIP() << "script(1) is not installed";
    const CommandResult r =
        run(dir, "script -qec \"'" + kTool + "' --level 2 --threads 1 -o '" + dir.file("out") + "'\" /dev/null");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("rows/s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("/480 rows"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("left"), std::string::npos) << r.out;
}

// A sphere meshed by Gmsh, in both formats, solved against Mie with the
// radius fitted to its nodes.
TEST(GmshMeshes, SolvesAGmshSphere) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    std::vector<double> errors;
    for (const char* format : {"msh22", "msh41"}) {
        const std::string mesh = gmsh_sphere(dir, format, 0.4);
        const ToolRun r = scatter(dir, "--mesh '" + mesh + "' --ka 1", format);
        ASSERT_EQ(r.result.exit_code, 0) << r.result.err;
        EXPECT_EQ(r.summary["case"]["mesh"]["kind"], "gmsh");
        EXPECT_NEAR(r.summary["case"]["radius_m"].get<double>(), 1.0, 0.01);
        // 198 triangles of 0.38 m (lambda/16): coarser than icosphere level 2.
        EXPECT_LT(rms(r.summary, "e_plane"), 0.6) << format;
        EXPECT_LT(rms(r.summary, "h_plane"), 0.6) << format;
        errors.push_back(rms(r.summary, "e_plane"));
    }
    EXPECT_DOUBLE_EQ(errors[0], errors[1]);  // the same mesh in both formats
}

// Faulty input: one error line naming the file and line, nothing else,
// and a non-zero exit.
TEST(Refusals, FaultyMeshFilesGiveOneClearLine) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    const auto lines = read_lines(gmsh_sphere(dir, "msh41", 0.5));
    const std::string truncated = dir.file("truncated.msh");
    write_lines(truncated, lines, lines.size() / 2);
    const std::string nonmanifold = dir.file("fin.msh");
    write_lines(nonmanifold,
                {"$MeshFormat", "2.2 0 8", "$EndMeshFormat", "$Nodes", "5", "1 0 0 0", "2 1 0 0", "3 0 1 0",
                 "4 0 0 1", "5 1 1 1", "$EndNodes", "$Elements", "5", "1 2 2 1 1 1 3 2", "2 2 2 1 1 1 2 4",
                 "3 2 2 1 1 1 4 3", "4 2 2 1 1 2 3 4", "5 2 2 1 1 2 3 5", "$EndElements"},
                100);
    struct Case {
        std::string path;
        int line;
        const char* fragment;
    };
    for (const Case& c : {Case{truncated, static_cast<int>(lines.size() / 2) + 1, "the file ends here"},
                          Case{nonmanifold, 18, "manifold"}}) {
        const ToolRun r = scatter(dir, "--mesh '" + c.path + "'");
        EXPECT_EQ(r.result.exit_code, 2);
        EXPECT_TRUE(r.result.out.empty()) << r.result.out;
        const std::string prefix = "sie-scatter: error: " + c.path + ":" + std::to_string(c.line) + ": ";
        EXPECT_EQ(r.result.err.rfind(prefix, 0), 0u) << r.result.err;
        EXPECT_NE(r.result.err.find(c.fragment), std::string::npos) << r.result.err;
        EXPECT_NE(r.result.err.find("expected"), std::string::npos) << r.result.err;
        EXPECT_EQ(std::count(r.result.err.begin(), r.result.err.end(), '\n'), 1) << r.result.err;
    }
}

// Exit 2 for a bad command line or input file (CLI11's own faults among
// them), 1 for a run that cannot be done (here: memory).
TEST(Refusals, InconsistentOptionsAreRefused) {
    ScratchDir dir;
    struct Case {
        const char* args;
        int exit_code;
    };
    for (const Case& c : {Case{"--near-test 5", 2}, {"--formulation pmchwt", 2},
                          {"--material dielectric --formulation efie", 2}, {"--eps-r 2 --material pec", 2},
                          {"--ka 2 --frequency 1e8", 2}, {"--ka -1", 2}, {"--level 9", 2}, {"--no-such-option", 2},
                          {"--level", 2}, {"--size 2", 2}, {"--body plate --height 2", 2}, {"--cut phi=400", 2},
                          {"--plot-range 0", 2}, {"--mesh /nonexistent.msh", 2}, {"--level 6", 1}}) {
        const ToolRun r = scatter(dir, c.args);
        EXPECT_EQ(r.result.exit_code, c.exit_code) << c.args;
        EXPECT_EQ(std::count(r.result.err.begin(), r.result.err.end(), '\n'), 1) << c.args << ": " << r.result.err;
    }
}

// What a first run gets wrong: a mesh file that is missing, a folder, empty,
// of another format version, without triangles, drawn in millimetres or too
// coarse for the frequency; a frequency or ka of 0, negative or not a
// number; an unknown option; options the chosen body or mode ignores; an
// output path that cannot be a folder. Each is one line on standard error
// and a non-zero exit (2 for bad input, 1 for the output folder), with
// nothing on standard output and nothing written.
TEST(Refusals, FirstRunMistakesGetOneLineAndNothingWritten) {
    ScratchDir dir;
    // A tetrahedron of unit legs, its faces turned outwards (region 1), and the same in millimetres.
    auto tetrahedron = [&](const std::string& name, double scale) {
        std::ostringstream t;
        t << "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n4\n1 0 0 0\n2 " << scale << " 0 0\n3 0 " << scale
          << " 0\n4 0 0 " << scale << "\n$EndNodes\n$Elements\n4\n1 2 2 1 1 1 3 2\n2 2 2 1 1 1 2 4\n"
          << "3 2 2 1 1 1 4 3\n4 2 2 1 1 2 3 4\n$EndElements\n";
        write_text(dir.file(name), t.str());
        return " --mesh '" + dir.file(name) + "'";
    };
    const std::string metres = tetrahedron("tetra.msh", 1.0), millimetres = tetrahedron("tetra-mm.msh", 1000.0);
    write_malformed_inputs(dir);
    const std::string out = " -o '" + dir.file("out") + "'";
    const std::vector<Refusal> cases = {
        {"--mesh '" + dir.file("missing.msh") + "'" + out, 2, "File does not exist"},
        {"--mesh '" + dir.file("folder.msh") + "'" + out, 2, "directory"},
        {"--mesh '" + dir.file("empty.msh") + "'" + out, 2, "expected $MeshFormat"},
        {"--mesh '" + dir.file("v3.msh") + "'" + out, 2, "MSH version '3.0'"},
        {"--mesh '" + dir.file("lines.msh") + "'" + out, 2, "no triangles"},
        {millimetres + " --frequency 300e6" + out, 2, "is it in millimetres?"},
        {metres + " --frequency 3e8" + out, 2, "longer than half the shortest wavelength"},
        {metres + " --level 2" + out, 2, "--level"},
        {"--frequency 0" + out, 2, "--frequency: '0' is out of range"},
        {"--frequency -1e8" + out, 2, "--frequency: '-1e8' is out of range"},
        {"--frequency nan" + out, 2, "is not a number"},
        {"--ka 0" + out, 2, "--ka: '0' is out of range"},
        {"--no-such-option" + out, 2, "--no-such-option"},
        {"--body plate --alpha 0.3" + out, 2, "--alpha: weighs the CFIE"},
        {"--level 0 --formulation efie --no-cross-check --alpha 0.3" + out, 2, "without its cross-check"},
        {"--level 0 --monostatic theta=0:180:10,phi=0 --cut phi=0" + out, 2, "--cut: applies to a bistatic run"},
        {"--level 0 --monostatic theta=0:180:10,phi=0 --incidence 90,0" + out, 2, "--incidence: applies to a bistatic"},
        {"--level 0 --monostatic theta=0:180:10,phi=0 --step 2" + out, 2, "--step: applies to the cuts"},
        {"--body box --level 1" + out, 2, "--level: applies only to"},
        {"--level 0 -o '" + dir.file("plain") + "'", 1, "is a file"},
        {"--level 0 -o '" + dir.file("plain") + "/out'", 1, "cannot create the output folder"},
    };
    expect_refusals(dir, kTool, "sie-scatter", cases);
    // The tetrahedron in metres is read at a frequency its edges resolve (its
    // six unknowns are too few for the checks).
    EXPECT_EQ(run(dir, "'" + kTool + "'" + metres + " --frequency 3e7 --no-checks --threads 2" + out).exit_code, 0);
}

}  // namespace
