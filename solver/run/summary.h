// The summary every tool prints on standard output at the end of a run, in
// one layout and one order:
//
//   <tool>: <case>
//     mesh         ...                      what was solved
//     unknowns     1920
//     solver       LAPACK zgetrf/zgetrs
//     threads      15
//     fill         1.64 s                   the stages' times, then the total
//     ...
//     RMS error    ...                      the results (figures, tables)
//     energy       PASS 0.005% apart (tolerance 1%): ...   the checks
//     wrote        out/rcs.csv, out/summary.json, ...
//
// Each line is two spaces, a name padded to kSummaryNameColumn columns and
// its value; a longer name is followed by one space. The sections come in
// the order of SummarySection whatever the order of the calls; within a
// section the lines keep the order they were added in. A check is
// "PASS" or "FAIL" (FAIL is seen only with --no-checks: otherwise a failed
// check ends the run before its summary), its figure, its tolerance and
// where the figure was measured.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sie::solver {

// Width of the name field: the values start at column 2 + this.
inline constexpr std::size_t kSummaryNameColumn = 13;

enum class SummarySection { setup, times, results, checks, outputs };

class RunSummary {
  public:
    RunSummary(std::string tool, std::string title);

    // A line "name value" in a section.
    void add(SummarySection section, const std::string& name, const std::string& value);
    // What was solved: mesh, unknowns, solver, threads, band, modes.
    void setup(const std::string& name, const std::string& value) { add(SummarySection::setup, name, value); }
    // A stage's time, "name 1.64 s" or "name 1.64 s (detail)".
    void time(const std::string& name, double seconds, const std::string& detail = "");
    // A figure or a line of a result.
    void result(const std::string& name, const std::string& value) { add(SummarySection::results, name, value); }
    // Lines written elsewhere in this layout (a table, a backend's report),
    // each one kept as it is; a missing final line break is added.
    void lines(SummarySection section, const std::string& text);
    // A check: "name PASS figure (tolerance T)" or "... (tolerance T):
    // detail"; FAIL when not passed.
    void check(const std::string& name, bool passed, const std::string& figure, const std::string& tolerance,
               const std::string& detail = "");
    // The checks were not enforced (--no-checks): one line with the note.
    void checks_off(const std::string& note);
    // The files written, after "wrote", broken after a comma so that no
    // line passes 80 columns unless one name does.
    void outputs(const std::vector<std::string>& files);

    std::string text() const;

  private:
    struct Entry {
        SummarySection section;
        std::string line;  // complete, with its line break(s)
    };
    std::string tool_, title_;
    std::vector<Entry> entries_;
};

// "  name         value\n": the layout of one line (exposed for the lines
// other layers write).
std::string summary_line(const std::string& name, const std::string& value);

// Seconds as the summary prints them, to a hundredth: "1.64 s".
std::string seconds_text(double seconds);

// The characters of UTF-8 text (its code points), the columns a terminal
// gives it: the layout's widths and the help's line breaks count these.
std::size_t code_points(const std::string& s);

}  // namespace sie::solver
