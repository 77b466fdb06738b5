// The summary layout every tool prints: one order of sections whatever the
// order of the calls, names in one column, checks as PASS/FAIL with their
// tolerance, the files wrapped at 80 columns; and the progress bar's stage
// column and unit.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "solver/run/progress.h"
#include "solver/run/summary.h"

namespace {

using namespace sie::solver;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(RunSummary, SectionsInOneOrderWhateverTheCalls) {
    RunSummary s("tool", "a case");
    s.outputs({"out/a.csv"});
    s.check("energy", true, "0.005% apart", "1%", "over 392 directions");
    s.result("RMS error", "0.06 dB");
    s.time("fill", 1.639);
    s.setup("unknowns", "1920");
    s.time("solve", 0.391, "LAPACK");
    s.setup("solver", "dense");
    EXPECT_EQ(s.text(),
              "tool: a case\n"
              "  unknowns     1920\n"
              "  solver       dense\n"
              "  fill         1.64 s\n"
              "  solve        0.39 s (LAPACK)\n"
              "  RMS error    0.06 dB\n"
              "  energy       PASS 0.005% apart (tolerance 1%): over 392 directions\n"
              "  wrote        out/a.csv\n");
}

TEST(RunSummary, ChecksSayPassOrFailAndWhenTheyWereNotEnforced) {
    RunSummary s("tool", "x");
    s.check("reciprocity", false, "0.063 dB", "0.05 dB");
    s.checks_off("checks not enforced (--no-checks)");
    const auto lines = lines_of(s.text());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "  reciprocity  FAIL 0.063 dB (tolerance 0.05 dB)");
    EXPECT_EQ(lines[2], "  checks       checks not enforced (--no-checks)");
}

// A name that fills the column is still followed by a space; values start
// in one column otherwise; lines written elsewhere are kept as they are.
TEST(RunSummary, NamesInOneColumnAndForeignLinesKept) {
    EXPECT_EQ(summary_line("a-very-long-name", "v"), "  a-very-long-name v\n");
    EXPECT_EQ(summary_line("λ", "v"), "  λ            v\n");  // columns, not bytes
    RunSummary s("tool", "x");
    s.lines(SummarySection::results, "  f (GHz)   |S11| dB\n    8.000     -0.889");
    s.setup("mesh", "m");
    EXPECT_EQ(s.text(), "tool: x\n  mesh         m\n  f (GHz)   |S11| dB\n    8.000     -0.889\n");
}

// Every file is named once, in order, and no line passes 80 columns.
TEST(RunSummary, FilesWrappedAtEightyColumns) {
    std::vector<std::string> files;
    for (const char* f : {"rcs.csv", "summary.json", "currents.vtu", "currents.pos", "rcs.svg", "rcs-phi-0.svg",
                          "rcs-phi-90.svg", "rcs-phi-0-polar.svg"})
        files.push_back(std::string("out-folder/") + f);
    RunSummary s("tool", "x");
    s.outputs(files);
    const auto lines = lines_of(s.text());
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1].rfind("  wrote        out-folder/rcs.csv, ", 0), 0u) << lines[1];
    std::string joined;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(lines[i].size(), 80u) << lines[i];
        if (i > 1) {
            EXPECT_EQ(lines[i].rfind(std::string(15, ' '), 0), 0u) << lines[i];
        }
        joined += lines[i].substr(15) + (i + 1 < lines.size() ? " " : "");
    }
    std::string expected;
    for (std::size_t i = 0; i < files.size(); ++i) expected += (i ? ", " : "") + files[i];
    EXPECT_EQ(joined, expected);
}

// The bars of every stage start in one column, and a unit given at
// construction is the one drawn.
TEST(ProgressBar, StagesLineUpAndCountTheirOwnUnit) {
    for (const char* stage : {"fill", "check fill", "sweep", "compress"})
        EXPECT_EQ(Progress::render(stage, 1, 2, 1.0, 4).find('['), std::size_t{Progress::kLabelColumn + 1}) << stage;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        Progress p("sweep", 6, "frequencies", true, f);
        p.update(6);
    }
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    std::fclose(f);
    EXPECT_NE(text.find("6/6 frequencies"), std::string::npos) << text;
    EXPECT_EQ(text.find("rows"), std::string::npos) << text;
}

}  // namespace
