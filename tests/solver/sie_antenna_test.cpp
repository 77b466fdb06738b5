// sie-antenna from the command line: the files of a small run, a Gmsh
// device that reproduces the built-in one, and one clear line with exit
// code 2 (nothing written) for bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "refusal_support.h"
#include "scatter_support.h"
#include "host/waveguides.h"
#include "solver/antenna/antenna_devices.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;
using cplx = std::complex<double>;

const std::string kTool = SIE_ANTENNA_EXECUTABLE;

CommandResult antenna(const ScratchDir& dir, const std::string& args) {
    return run(dir, "'" + kTool + "' " + args + " --threads 2 -o '" + dir.file("out") + "'");
}

// A device as a Gmsh 2.2 file: the aperture's triangles in group port1,
// the rest in walls.
void write_msh(const std::string& path, const sie::host::GuideMesh& d) {
    std::ostringstream s;
    s << "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$PhysicalNames\n2\n2 1 \"walls\"\n2 2 \"port1\"\n$EndPhysicalNames\n";
    s << "$Nodes\n" << d.mesh.nodes.size() << "\n";
    s.precision(17);
    for (std::size_t i = 0; i < d.mesh.nodes.size(); ++i)
        s << i + 1 << " " << d.mesh.nodes[i][0] << " " << d.mesh.nodes[i][1] << " " << d.mesh.nodes[i][2] << "\n";
    s << "$EndNodes\n$Elements\n" << d.mesh.triangles.size() << "\n";
    for (std::size_t t = 0; t < d.mesh.triangles.size(); ++t) {
        const bool port = static_cast<int>(t) >= d.apertures[0].triangles.first &&
                          static_cast<int>(t) <= d.apertures[0].triangles.last;
        s << t + 1 << " 2 2 " << (port ? 2 : 1) << " " << (port ? 2 : 1);
        for (int v : d.mesh.triangles[t]) s << " " << v + 1;
        s << "\n";
    }
    s << "$EndElements\n";
    write_text(path, s.str());
}

sie::host::GuideMesh coarse_guide(double length) {
    sie::solver::OpenGuideGeometry g;
    g.length = length;
    g.cell = 0.008;
    g.port_cells = 6;
    return sie::solver::open_guide_mesh(g);
}

const char* kCoarse = " --cell 0.008 --port-cells 6 --pattern-grid 15 --cut-step 2";

TEST(SieAntenna, WritesTouchstoneCsvJsonAndPlots) {
    ScratchDir dir;
    const CommandResult r = antenna(dir, std::string("open-guide --length 0.02 --freq 9e9:11e9:3") + kCoarse);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("power balance"), std::string::npos);
    std::vector<std::vector<double>> rows;
    bool option = false;
    for (const std::string& l : read_lines(dir.file("out/s-parameters.s1p"))) {
        if (l.rfind("#", 0) == 0) option = l == "# HZ S RI R 50";
        if (l.empty() || l[0] == '!' || l[0] == '#') continue;
        std::istringstream in(l);
        std::vector<double> v;
        for (double x; in >> x;) v.push_back(x);
        rows.push_back(v);
    }
    EXPECT_TRUE(option);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(rows[1][0], 10e9);
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_TRUE(s["checks"]["passed"].get<bool>());
    ASSERT_EQ(s["sweep"].size(), 3u);
    // The Touchstone S11 is the summary's.
    EXPECT_NEAR(rows[1][1], s["sweep"][1]["s11_re"].get<double>(), 1e-9);
    const double eff = s["sweep"][1]["radiation_efficiency"].get<double>();
    EXPECT_NEAR(eff, 1.0, 2e-3);
    // An open-ended guide radiates 5-8 dBi with half-power widths of tens of degrees.
    EXPECT_GT(s["sweep"][1]["gain_dbi"].get<double>(), 5.0);
    EXPECT_LT(s["sweep"][1]["gain_dbi"].get<double>(), 8.0);
    // Long-form CSV: 2 planes x 2 components x (360 / 2 + 1) angles; the grid 13 x 24.
    EXPECT_EQ(read_lines(dir.file("out/pattern-cuts.csv")).size(), 1u + 4u * 181u);
    EXPECT_EQ(read_lines(dir.file("out/pattern-grid.csv")).size(), 1u + 13u * 24u);
    EXPECT_NE(read_text(dir.file("out/pattern-cuts.svg")).find("E-plane co"), std::string::npos);
    EXPECT_NE(read_text(dir.file("out/pattern-polar.svg")).find("<svg"), std::string::npos);
    EXPECT_NE(read_text(dir.file("out/gain-s11.svg")).find("<svg"), std::string::npos);
    EXPECT_NE(read_text(dir.file("out/currents.vtu")).find("UnstructuredGrid"), std::string::npos);
}

// The built-in open guide written as a Gmsh file gives the same S11.
TEST(SieAntenna, GmshDeviceReproducesTheBuiltInGuide) {
    ScratchDir dir;
    write_msh(dir.file("guide.msh"), coarse_guide(0.02));
    const CommandResult a = antenna(dir, "--mesh '" + dir.file("guide.msh") + "' --pattern-grid 15 --cut-step 2");
    ASSERT_EQ(a.exit_code, 0) << a.err;
    const json ja = json::parse(read_text(dir.file("out/summary.json")));
    const CommandResult b = antenna(dir, std::string("open-guide --length 0.02") + kCoarse);
    ASSERT_EQ(b.exit_code, 0) << b.err;
    const json jb = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_NEAR(ja["sweep"][0]["s11_re"].get<double>(), jb["sweep"][0]["s11_re"].get<double>(), 1e-6);
    EXPECT_NEAR(ja["sweep"][0]["s11_im"].get<double>(), jb["sweep"][0]["s11_im"].get<double>(), 1e-6);
}

// Bad input: one line naming the option or group, exit code 2, no output folder.
TEST(SieAntenna, BadInputGetsOneLineAndExitTwo) {
    ScratchDir dir;
    // A port standing apart from its walls, and a port across a guide.
    sie::host::GuideMesh apart = coarse_guide(0.02);
    {
        // Shift the aperture's own nodes off the rim by duplicating them 1 mm behind.
        const int base = static_cast<int>(apart.mesh.nodes.size());
        std::map<int, int> copy;
        for (int t = apart.apertures[0].triangles.first; t <= apart.apertures[0].triangles.last; ++t)
            for (int& v : apart.mesh.triangles[t]) {
                if (!copy.count(v)) {
                    copy[v] = base + static_cast<int>(copy.size());
                    auto p = apart.mesh.nodes[v];
                    p[2] -= 0.001;
                    apart.mesh.nodes.push_back(p);
                }
                v = copy[v];
            }
    }
    write_msh(dir.file("apart.msh"), apart);
    sie::host::GuideMesh across = coarse_guide(0.02);
    {
        // Walls continued 10 mm behind the aperture.
        const sie::host::GuideMesh back = coarse_guide(0.01);
        const int base = static_cast<int>(across.mesh.nodes.size());
        for (auto p : back.mesh.nodes) {
            p[2] -= 0.01;
            across.mesh.nodes.push_back(p);
        }
        for (std::size_t t = back.apertures[0].triangles.last + 1; t < back.mesh.triangles.size(); ++t) {
            auto tri = back.mesh.triangles[t];
            for (int& v : tri) v += base;
            across.mesh.triangles.push_back(tri);
            across.mesh.region.push_back(1);
        }
        sie::host::weld_nodes(across.mesh, 1e-9);
    }
    write_msh(dir.file("across.msh"), across);
    const struct {
        std::string args, expect;
    } cases[] = {
        {"open-guide --freq 5e9", "no propagating mode"},
        {"horn --freq 5e9:12e9:3", "no propagating mode"},
        {"--pattern-grid 7", "--pattern-grid"},
        {"--pattern-grid 0", "--pattern-grid"},
        {"--cut-step 50", "--cut-step"},
        {"open-guide --flange 0.01,0.1", "--flange"},
        {"open-guide --flange 0.1", "--flange"},
        {"horn --aperture 0.01,0.05", "--aperture"},
        {"--freq 12e9:8e9:3", "--freq"},
        {"--pattern-freq 11e9", "--pattern-freq 11 GHz"},
        {"dipole", "device 'dipole'"},
        {"horn --ground 0.1", "--ground"},
        {"monopole --ground 0.002", "--ground"},
        {"--mesh '" + dir.file("missing.msh") + "'", "missing.msh"},
        {"--mesh '" + dir.file("apart.msh") + "'", "no wall meets the aperture's rim"},
        {"--mesh '" + dir.file("across.msh") + "'", "walls meet the aperture on both sides of its plane"},
    };
    for (const auto& c : cases) {
        std::filesystem::remove_all(dir.file("out"));
        const CommandResult r = antenna(dir, c.args);
        EXPECT_EQ(r.exit_code, 2) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << c.args;
    }
}

// What a first run gets wrong: a mesh file that is missing, a folder, empty,
// of another format version, without triangles or drawn in millimetres; a
// frequency of 0, negative, not a number, beyond the range or too high for
// a dense solve of the device; too many points; an unknown option; options
// the chosen device or mode ignores; an output path that cannot be a
// folder. Each is one line on standard error and a non-zero exit (2 for bad
// input, 1 for the output folder), fast, with nothing written.
TEST(SieAntenna, FirstRunMistakesGetOneLineAndNothingWritten) {
    ScratchDir dir;
    write_msh(dir.file("guide.msh"), coarse_guide(0.02));
    sie::host::GuideMesh mm = coarse_guide(0.02);
    for (auto& p : mm.mesh.nodes)
        for (double& x : p) x *= 1e3;
    write_msh(dir.file("millimetres.msh"), mm);
    write_malformed_inputs(dir);
    const std::string out = " -o '" + dir.file("out") + "'";
    const std::vector<Refusal> cases = {
        {"--mesh '" + dir.file("missing.msh") + "'" + out, 2, "cannot open the file"},
        {"--mesh '" + dir.file("folder.msh") + "'" + out, 2, "is a folder"},
        {"--mesh '" + dir.file("empty.msh") + "'" + out, 2, "expected $MeshFormat"},
        {"--mesh '" + dir.file("v3.msh") + "'" + out, 2, "MSH version '3.0'"},
        {"--mesh '" + dir.file("lines.msh") + "'" + out, 2, "no triangles"},
        {"--mesh '" + dir.file("millimetres.msh") + "'" + out, 2, "is it in millimetres?"},
        {"--mesh '" + dir.file("guide.msh") + "' -f 40e9" + out, 2, "longer than lambda/3"},
        {"-f 0" + out, 2, "--freq"},
        {"-f -10e9" + out, 2, "--freq"},
        {"-f nan" + out, 2, "--frequency 'nan'"},
        {"-f 8e9:nan:3" + out, 2, "--frequency '8e9:nan:3'"},
        {"-f 1e15" + out, 2, "outside the range"},
        {"-f 200e9" + out, 2, "triangles on this device"},
        {"-f 8e9:12e9:100000" + out, 2, "expected at most 10001"},
        {"open-guide -f 6.56e9" + out, 2, "TE10 cut-off"},
        {"--no-such-option" + out, 2, "--no-such-option"},
        {"open-guide --feed-length 0.01" + out, 2, "--feed-length: only for horn"},
        {"monopole --length 0.02" + out, 2, "--length: only for horn and open-guide"},
        {"--mesh '" + dir.file("guide.msh") + "' --cell 0.004" + out, 2, "--cell: describes a built-in device"},
        {"--mesh '" + dir.file("guide.msh") + "' --aperture 0.1,0.1" + out, 2, "--aperture: describes a built-in"},
        {"monopole --mesh '" + dir.file("guide.msh") + "'" + out, 2, "a built-in case or --mesh, not both"},
        {"open-guide --sweep-tol 1e-3" + out, 2, "expected no --sweep-tol with 1 point"},
        {"open-guide -f 8e9:12e9:12 --sweep direct --sweep-tol 1e-3" + out, 2, "with --sweep direct"},
        {"open-guide --phase-centre-angle 20" + out, 2, "applies with --phase-centre"},
        {"open-guide" + std::string(kCoarse) + " -o '" + dir.file("plain") + "'", 1, "is a file"},
        {"open-guide" + std::string(kCoarse) + " -o '" + dir.file("plain") + "/out'", 1,
         "cannot create the output folder"},
    };
    expect_refusals(dir, kTool, "sie-antenna", cases);
}

// A tolerance the run cannot meet fails it with exit code 1, one line
// naming the check and nothing written; --no-checks writes the result and
// the summary says that the checks were not enforced.
TEST(SieAntenna, APowerBalanceBeyondItsToleranceFailsTheRun) {
    ScratchDir dir;
    const CommandResult r = antenna(dir, std::string("open-guide --length 0.02 --balance-tol 1e-12") + kCoarse);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("power balance"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/summary.json")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/s-parameters.s1p")));

    const CommandResult off =
        antenna(dir, std::string("open-guide --length 0.02 --balance-tol 1e-12 --no-checks") + kCoarse);
    ASSERT_EQ(off.exit_code, 0) << off.err;
    EXPECT_NE(off.out.find("checks not enforced (--no-checks)"), std::string::npos) << off.out;
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_FALSE(s["checks"]["passed"].get<bool>());
    EXPECT_FALSE(s["checks"]["enforced"].get<bool>());
    EXPECT_GT(s["checks"]["power_balance"]["max_error"].get<double>(), 1e-12);
}

// One frequency under each of the shared option names, the case as an
// option or as the first word; the summary records the tool's version.
TEST(SieAntenna, TakesAFrequencyUnderEachNameAndTheCaseEitherWay) {
    for (const char* option : {"-f", "--frequency"}) {
        ScratchDir dir;
        const std::string device = std::string(option) == "-f" ? "--case open-guide" : "open-guide";
        const CommandResult r = antenna(dir, device + " --length 0.02 " + option + " 10e9" + kCoarse);
        ASSERT_EQ(r.exit_code, 0) << option << ": " << r.err;
        const json s = json::parse(read_text(dir.file("out/summary.json")));
        ASSERT_EQ(s["sweep"].size(), 1u) << option;
        EXPECT_DOUBLE_EQ(s["sweep"][0]["frequency_hz"].get<double>(), 10e9);
        EXPECT_NE(s["device"].get<std::string>().find("open-ended WR-90"), std::string::npos);
        EXPECT_EQ(s["version"].get<std::string>().rfind("1.", 0), 0u) << s["version"];
        EXPECT_TRUE(s["checks"]["enforced"].get<bool>());
    }
}

TEST(SieAntenna, VersionHelpAt80ColumnsAndCommandLineFaultsExitTwo) {
    ScratchDir dir;
    const CommandResult v = run(dir, "'" + kTool + "' --version");
    EXPECT_EQ(v.exit_code, 0);
    EXPECT_EQ(v.out.rfind("sie-antenna 1.", 0), 0u) << v.out;
    const CommandResult h = run(dir, "'" + kTool + "' --help");
    EXPECT_EQ(h.exit_code, 0);
    for (const char* name : {"--frequency", "--no-checks", "--plot-range", "--version"})
        EXPECT_NE(h.out.find(name), std::string::npos) << name;
    std::istringstream lines(h.out);
    for (std::string line; std::getline(lines, line);) {
        const auto columns = std::count_if(line.begin(), line.end(), [](unsigned char c) { return (c & 0xC0) != 0x80; });
        EXPECT_LE(columns, 80) << line;
    }
    // CLI11's own faults (an unknown option, a value out of range, a
    // missing value, two cases) are mapped onto exit code 2, one line.
    for (const std::string args : {"--no-such-option", "--plot-range 0.5", "--threads", "horn --case monopole",
                                   "--frequency 10e9:12e9", "-f ten"}) {
        std::filesystem::remove_all(dir.file("out"));
        const CommandResult r = antenna(dir, args);
        EXPECT_EQ(r.exit_code, 2) << args << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.file("out"))) << args;
    }
}

// The cut plot spans --plot-range below its peak; the cross-polar cuts of
// the symmetric guide in its principal planes are round-off and named so.
TEST(SieAntenna, PatternPlotSpansThePlotRange) {
    ScratchDir dir;
    const CommandResult r = antenna(dir, std::string("open-guide --length 0.02 --plot-range 30") + kCoarse);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string svg = read_text(dir.file("out/pattern-cuts.svg"));
    EXPECT_NE(svg.find("E-plane co"), std::string::npos);
    // The y ticks (labels anchored at their end): the peak lies at 5-8 dBi,
    // so an axis from 10 dBi spans 30 dB down to -20 dBi.
    const std::string tick = "text-anchor=\"end\">";
    double lowest = 1e300, highest = -1e300;
    for (std::size_t at = svg.find(tick); at != std::string::npos; at = svg.find(tick, at + 1)) {
        const double v = std::stod(svg.substr(at + tick.size()));
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    EXPECT_DOUBLE_EQ(highest, 10.0);
    EXPECT_DOUBLE_EQ(lowest, -20.0);
    EXPECT_NE(svg.find("values below the floor (-20)"), std::string::npos);
    EXPECT_NE(svg.find("E-plane cross: round-off"), std::string::npos);
}

// The adaptive sweep writes S at every point of the band from fewer
// solves than points, within ten times its tolerance of the direct sweep
// at every point; the far-field figures are those of the solved
// frequencies only, and the patterns those of the frequencies asked for.
TEST(SieAntenna, AdaptiveSweepMatchesTheDirectOne) {
    ScratchDir dir;
    const std::string band = std::string("open-guide --length 0.02 --freq 8.5e9:11.5e9:21 --pattern-freq 9.2e9") + kCoarse;
    const CommandResult d = antenna(dir, band + " --sweep direct");
    ASSERT_EQ(d.exit_code, 0) << d.err;
    const json direct = json::parse(read_text(dir.file("out/summary.json")));
    const CommandResult a = antenna(dir, band + " --sweep-tol 1e-4");
    ASSERT_EQ(a.exit_code, 0) << a.err;
    const json adaptive = json::parse(read_text(dir.file("out/summary.json")));
    ASSERT_EQ(adaptive["sweep"].size(), 21u);
    ASSERT_EQ(direct["sweep"].size(), 21u);
    EXPECT_EQ(adaptive["frequency_sweep"]["method"], "adaptive");
    EXPECT_LT(adaptive["frequency_sweep"]["solved_hz"].size(), 20u);
    // The model is fitted with the phase of the 20 mm guide taken out.
    EXPECT_EQ(adaptive["frequency_sweep"]["feed_lengths_m"], json::array({0.02}));
    int model = 0;
    for (std::size_t i = 0; i < 21; ++i) {
        const json &x = adaptive["sweep"][i], &y = direct["sweep"][i];
        const cplx sa(x["s11_re"].get<double>(), x["s11_im"].get<double>());
        const cplx sd(y["s11_re"].get<double>(), y["s11_im"].get<double>());
        EXPECT_LT(std::abs(sa - sd), 1e-3) << x["frequency_hz"];
        if (!x["solved"].get<bool>()) {
            ++model;
            EXPECT_TRUE(x["gain_dbi"].is_null());
        } else {
            EXPECT_NEAR(x["gain_dbi"].get<double>(), y["gain_dbi"].get<double>(), 1e-9);
        }
    }
    EXPECT_GT(model, 0);
    // The pattern frequency lies off the grid: solved directly for it.
    for (const json* j : {&adaptive, &direct}) {
        ASSERT_EQ((*j)["patterns"].size(), 1u);
        EXPECT_DOUBLE_EQ((*j)["patterns"][0]["frequency_hz"].get<double>(), 9.2e9);
        EXPECT_DOUBLE_EQ((*j)["checks"]["reciprocity"][0]["frequency_hz"].get<double>(), 9.2e9);
    }
    EXPECT_EQ(direct["solves"].get<int>(), 22);
    const auto cuts = read_lines(dir.file("out/pattern-cuts.csv"));
    EXPECT_EQ(cuts.at(1).rfind("9200000000,", 0), 0u) << cuts.at(1);
}

// --phase-centre: per plane in summary.json and the console; the open
// guide's centre lies near its open end (z = 20 mm), and a longer guide's
// moves out with its end.
TEST(SieAntenna, PhaseCentreFollowsTheOpenEnd) {
    ScratchDir dir;
    double z[2][2];
    for (int i = 0; i < 2; ++i) {
        const double length = i ? 0.03 : 0.02;
        const CommandResult r =
            antenna(dir, "open-guide --length " + std::to_string(length) + " --phase-centre" + kCoarse);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("phase centre E-plane, 10 GHz: z ="), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("phase centre H-plane, 10 GHz: z ="), std::string::npos) << r.out;
        const json s = json::parse(read_text(dir.file("out/summary.json")));
        for (int plane = 0; plane < 2; ++plane) {
            const json& c = s["patterns"][0]["phase_centre"][plane ? "e_plane" : "h_plane"];
            ASSERT_TRUE(c["found"].get<bool>()) << c;
            z[i][plane] = c["z_m"].get<double>();
            EXPECT_NEAR(z[i][plane], length, 0.01) << c;
        }
    }
    for (int plane = 0; plane < 2; ++plane) EXPECT_NEAR(z[1][plane] - z[0][plane], 0.01, 0.003) << plane;
    const CommandResult bad = antenna(dir, std::string("open-guide --phase-centre-angle 30") + kCoarse);
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("--phase-centre-angle"), std::string::npos) << bad.err;
}

// A system that cannot fit is refused before the fill: exit code 1, one
// line with the numbers, nothing written (the address-space limit of
// ulimit -v counts as the machine's memory; the fill of this mesh would
// take far longer than the CPU-time limit).
TEST(SieAntenna, ASystemBeyondTheMemoryIsRefusedBeforeTheFill) {
#ifdef SIE_SANITIZED_BUILD
    GTEST_SKIP() << "address-space limits break the sanitizer's runtime";
#endif
    ScratchDir dir;
    const CommandResult r = run(dir, "ulimit -v 900000; ulimit -t 20; OPENBLAS_NUM_THREADS=1 '" + kTool +
                                         "' open-guide --flange 0.1,0.1 --cell 0.0025 --threads 2 -o '" +
                                         dir.file("out") + "'");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("the dense matrix of "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GiB"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/summary.json")));
}

// The compressed backend through --solver (its default tolerances): S11
// within 1e-4 of the dense run's, and the summary names the backend.
TEST(SieAntenna, HmatrixBackendAgreesWithDense) {
    ScratchDir dir;
    const std::string args = std::string("open-guide --flange 0.06,0.06") + kCoarse;
    ASSERT_EQ(antenna(dir, args).exit_code, 0);
    const json d = json::parse(read_text(dir.file("out/summary.json")));
    const CommandResult h = antenna(dir, args + " --solver hmatrix");
    ASSERT_EQ(h.exit_code, 0) << h.err;
    const json c = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_EQ(c["solver"], "hmatrix");
    const cplx sd(d["sweep"][0]["s11_re"].get<double>(), d["sweep"][0]["s11_im"].get<double>());
    const cplx sc(c["sweep"][0]["s11_re"].get<double>(), c["sweep"][0]["s11_im"].get<double>());
    EXPECT_LT(std::abs(sd - sc), 1e-4) << sd << " " << sc;
}

// A band run's gain plot is the tool's own file: a later single-frequency
// run into the same folder leaves none of it behind.
TEST(SieAntenna, ALaterRunLeavesNoStaleFiles) {
    ScratchDir dir;
    ASSERT_EQ(antenna(dir, std::string("open-guide --length 0.02 --freq 9e9:11e9:3") + kCoarse).exit_code, 0);
    ASSERT_TRUE(std::filesystem::exists(dir.file("out/gain-s11.svg")));
    ASSERT_EQ(antenna(dir, std::string("open-guide --length 0.02") + kCoarse).exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out/gain-s11.svg")));
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/sweep.csv")));
}

// Two pattern frequencies, one on the band's grid and one between its
// points: the patterns and checks of both, one extra solve.
TEST(SieAntenna, PatternsAtEachPatternFrequency) {
    ScratchDir dir;
    const CommandResult r =
        antenna(dir, std::string("open-guide --length 0.02 --freq 9e9:11e9:3 --pattern-freq 10.5e9,9e9") + kCoarse);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    ASSERT_EQ(s["patterns"].size(), 2u);
    EXPECT_DOUBLE_EQ(s["patterns"][0]["frequency_hz"].get<double>(), 9e9);
    EXPECT_DOUBLE_EQ(s["patterns"][1]["frequency_hz"].get<double>(), 10.5e9);
    EXPECT_EQ(s["solves"].get<int>(), 4);
    EXPECT_EQ(s["checks"]["reciprocity"].size(), 4u);
    int at_9 = 0, at_10_5 = 0;
    const auto lines = read_lines(dir.file("out/pattern-cuts.csv"));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const double f = std::stod(lines[i].substr(0, lines[i].find(',')));
        at_9 += f == 9e9;
        at_10_5 += f == 10.5e9;
    }
    EXPECT_EQ(at_9, at_10_5);
    EXPECT_GT(at_9, 0);
}

}  // namespace
