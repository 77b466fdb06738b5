// The tools through the compressed backend (--solver hmatrix): every
// formulation against the dense backend on the same case, the records it
// leaves in summary.json, a GMRES that cannot converge failing the run,
// and the options refused.
#include <cstdlib>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "scatter_support.h"

namespace {

using namespace sie::solver::test;
namespace fs = std::filesystem;

const std::string kScatter = SIE_SCATTER_EXECUTABLE;
const std::string kPorts = SIE_PORTS_EXECUTABLE;

CommandResult tool(const ScratchDir& dir, const std::string& exe, const std::string& args, const std::string& out) {
    return run(dir, "OMP_WAIT_POLICY=passive '" + exe + "' " + args + " --threads 3 -o '" + dir.file(out) + "'");
}

std::vector<std::vector<double>> csv_numbers(const std::string& path, std::vector<int> columns) {
    std::vector<std::vector<double>> rows;
    const auto lines = read_lines(path);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> cells;
        std::stringstream in(lines[i]);
        for (std::string c; std::getline(in, c, ',');) cells.push_back(c);
        std::vector<double> row;
        for (int c : columns) row.push_back(std::stod(cells.at(c)));
        rows.push_back(row);
    }
    return rows;
}

nlohmann::json summary(const ScratchDir& dir, const std::string& out) {
    return nlohmann::json::parse(read_text(dir.file(out + "/summary.json")));
}

struct ScatterCase {
    const char* name;
    std::string args;
    bool compresses;  // some blocks stored in low-rank form
};

class HmatrixScatter : public ::testing::TestWithParam<ScatterCase> {};

// The total RCS of every row of rcs.csv agrees with dense's to the
// compression's accuracy: 1e-4 in the blocks, 1e-6 in the residual, so a
// few 1e-4 of the largest RCS at most.
TEST_P(HmatrixScatter, AgreesWithDense) {
    const ScatterCase& c = GetParam();
    ScratchDir dir;
    const CommandResult h = tool(dir, kScatter, c.args + " --no-cross-check --solver hmatrix", "h");
    ASSERT_EQ(h.exit_code, 0) << h.err;
    const CommandResult d = tool(dir, kScatter, c.args + " --no-cross-check --solver dense", "d");
    ASSERT_EQ(d.exit_code, 0) << d.err;
    const auto hr = csv_numbers(dir.file("h/rcs.csv"), {4, 5, 6, 7}), dr = csv_numbers(dir.file("d/rcs.csv"), {4, 5, 6, 7});
    ASSERT_EQ(hr.size(), dr.size());
    ASSERT_GT(hr.size(), 100u);
    double largest = 0.0, worst = 0.0;
    for (const auto& row : dr) largest = std::max(largest, row[2] + row[3]);
    for (std::size_t i = 0; i < hr.size(); ++i) {
        ASSERT_EQ(hr[i][0], dr[i][0]);
        ASSERT_EQ(hr[i][1], dr[i][1]);
        worst = std::max(worst, std::abs((hr[i][2] + hr[i][3]) - (dr[i][2] + dr[i][3])) / largest);
    }
    EXPECT_LT(worst, 1e-3) << c.name;

    const nlohmann::json s = summary(dir, "h");
    ASSERT_TRUE(s.contains("hmatrix")) << s.dump();
    const nlohmann::json& hm = s["hmatrix"];
    EXPECT_EQ(hm["tolerance"], 1e-4);
    EXPECT_EQ(hm["gmres_tolerance"], 1e-6);
    ASSERT_GE(hm["systems"].size(), 1u);
    const nlohmann::json& sys = hm["systems"][0];
    const double unknowns = s["unknowns"];
    EXPECT_DOUBLE_EQ(sys["dense_bytes"].get<double>(), 16.0 * unknowns * unknowns);
    EXPECT_GT(sys["compressed_bytes"].get<double>(), 0.0);
    EXPECT_GE(sys["estimated_bytes"].get<double>(), sys["compressed_bytes"].get<double>());
    if (c.compresses) {
        EXPECT_LT(sys["ratio"].get<double>(), 0.9);
        EXPECT_GT(sys["largest_rank"].get<int>(), 0);
    }
    EXPECT_GE(sys["iterations"].size(), 1u);
    for (double r : sys["residuals"]) EXPECT_LE(r, 1e-6);
    EXPECT_GE(sys["iterations_max"].get<int>(), 1);
    EXPECT_GT(sys["compression_seconds"].get<double>(), 0.0);
    EXPECT_NE(h.out.find("  gmres        "), std::string::npos) << h.out;
    EXPECT_FALSE(summary(dir, "d").contains("hmatrix"));
}

INSTANTIATE_TEST_SUITE_P(
    Formulations, HmatrixScatter,
    ::testing::Values(ScatterCase{"efie_level3", "--level 3 --ka 2 --formulation efie", true},
                      ScatterCase{"cfie_level2", "--level 2 --ka 2 --formulation cfie", false},
                      ScatterCase{"mfie_level2", "--level 2 --ka 2 --formulation mfie", false},
                      ScatterCase{"pmchwt_level2", "--level 2 --ka 1 --material dielectric", false}),
    [](const ::testing::TestParamInfo<ScatterCase>& i) { return std::string(i.param.name); });

// The port system (RWG unknowns and port modes, balanced) through the
// compressed backend: S within 1e-4 of dense's at two frequencies.
TEST(HmatrixPorts, IrisAgreesWithDense) {
    ScratchDir dir;
    const CommandResult h = tool(dir, kPorts, "--freq 9e9:11e9:2 --solver hmatrix", "h");
    ASSERT_EQ(h.exit_code, 0) << h.err;
    const CommandResult d = tool(dir, kPorts, "--freq 9e9:11e9:2", "d");
    ASSERT_EQ(d.exit_code, 0) << d.err;
    const std::vector<int> columns{1, 2, 5, 6, 9, 10, 13, 14};
    const auto hs = csv_numbers(dir.file("h/s-parameters.csv"), columns);
    const auto ds = csv_numbers(dir.file("d/s-parameters.csv"), columns);
    ASSERT_EQ(hs.size(), 2u);
    ASSERT_EQ(ds.size(), 2u);
    for (std::size_t f = 0; f < hs.size(); ++f)
        for (std::size_t e = 0; e < columns.size(); e += 2)
            EXPECT_LT(std::abs(std::complex<double>(hs[f][e], hs[f][e + 1]) -
                               std::complex<double>(ds[f][e], ds[f][e + 1])),
                      1e-4)
                << "frequency " << f << ", entry " << e / 2;
    const nlohmann::json s = summary(dir, "h");
    ASSERT_TRUE(s.contains("hmatrix"));
    EXPECT_EQ(s["hmatrix"]["systems"].size(), 2u);  // one per frequency
    EXPECT_NE(h.out.find("  gmres        "), std::string::npos) << h.out;
}

// A GMRES that stops at its iteration limit fails the run: one line, exit
// code 1, nothing on standard output, no file written.
TEST(HmatrixTools, UnconvergedGmresFailsAndWritesNothing) {
    struct Case {
        std::string exe, args, tool_name;
    };
    for (const Case& c : {Case{kScatter, "--level 3 --formulation efie --solver hmatrix --gmres-max-iter 3", "sie-scatter"},
                          Case{kPorts, "--freq 10e9 --solver hmatrix --gmres-max-iter 2", "sie-ports"}}) {
        ScratchDir dir;
        const CommandResult r = tool(dir, c.exe, c.args, "out");
        EXPECT_EQ(r.exit_code, 1) << c.args << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind(c.tool_name + ": error: GMRES did not converge", 0), 0u) << r.err;
        std::size_t files = 0;
        if (fs::exists(dir.file("out")))
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.file("out"))) ++files;
        EXPECT_EQ(files, 0u) << c.args;
    }
}

// A system whose estimated compressed size does not fit is refused before
// any block is compressed, with the numbers, and nothing is written.
TEST(HmatrixTools, RefusesASystemThatCannotFit) {
#ifdef SIE_SANITIZED_BUILD
    GTEST_SKIP() << "address-space limits break the sanitizer's runtime";
#endif
    // What the plans count as available is the address-space limit less what
    // the runtimes have mapped already, which differs from machine to
    // machine: where the plans let this run through, it compresses a level-5
    // system for minutes. Run it on purpose with SIE_MEMORY_REFUSAL_TEST=1.
    if (std::getenv("SIE_MEMORY_REFUSAL_TEST") == nullptr)
        GTEST_SKIP() << "depends on the address space the runtimes map (SIE_MEMORY_REFUSAL_TEST=1 runs it)";
    ScratchDir dir;
    const CommandResult r =
        run(dir, "ulimit -v 2500000; OMP_WAIT_POLICY=passive '" + kScatter +
                     "' --level 5 --ka 16 --formulation efie --solver hmatrix --gmres-max-iter 1 --no-cross-check --threads 3 -o '" +
                     dir.file("out") + "'");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Which plan refuses it first, the vectors' or the compressed matrix's,
    // depends on how much of the address space the runtimes hold already.
    EXPECT_NE(r.err.find("of 30720 unknowns need"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GiB available of"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("out/summary.json")));
    EXPECT_FALSE(fs::exists(dir.file("out/rcs.csv")));
}

// Values out of range, options of the compressed backend with another, and
// the direct solve of a build without hmat-oss: one line, exit code 2.
TEST(HmatrixTools, RefusesBadValues) {
    struct Case {
        std::string args, fragment;
    };
    const std::vector<Case> cases{
        {"--solver hmatrix --hmatrix-tol 0", "--hmatrix-tol"},
        {"--solver hmatrix --hmatrix-tol 0.5", "--hmatrix-tol"},
        {"--solver hmatrix --hmatrix-tol nan", "--hmatrix-tol"},
        {"--solver hmatrix --gmres-tol 1", "--gmres-tol"},
        {"--solver hmatrix --gmres-tol -1e-6", "--gmres-tol"},
        {"--solver hmatrix --gmres-max-iter 0", "--gmres-max-iter"},
        {"--solver hmatrix --gmres-max-iter 2.5", "--gmres-max-iter"},
        {"--hmatrix-tol 1e-3", "--solver hmatrix or auto"},
        {"--solver dense --gmres-tol 1e-8", "--solver hmatrix or auto"},
        {"--solver hmatrix --hmatrix-solve direct", "-DSIE_HMAT_OSS=ON"},
        {"--solver fast", "--solver"},
    };
    for (const std::string& exe : {kScatter, kPorts})
        for (const Case& c : cases) {
            ScratchDir dir;
            const std::string first = exe == kPorts ? "--freq 10e9 " : "--level 1 ";
            const CommandResult shown = tool(dir, exe, first + c.args, "out");
            EXPECT_EQ(shown.exit_code, 2) << exe << " " << c.args << "\n" << shown.err;
            EXPECT_TRUE(shown.out.empty()) << shown.out;
            EXPECT_EQ(std::count(shown.err.begin(), shown.err.end(), '\n'), 1) << shown.err;
            EXPECT_NE(shown.err.find(c.fragment), std::string::npos) << c.args << "\n" << shown.err;
            EXPECT_FALSE(fs::exists(dir.file("out/summary.json")));
        }
}

// --solver auto takes the dense backend below its threshold.
TEST(HmatrixTools, AutoIsDenseForSmallSystems) {
    ScratchDir dir;
    const CommandResult r = tool(dir, kScatter, "--level 2 --no-cross-check --solver auto", "out");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(summary(dir, "out").contains("hmatrix"));
    EXPECT_NE(r.out.find("LAPACK zgetrf"), std::string::npos) << r.out;
}

}  // namespace
