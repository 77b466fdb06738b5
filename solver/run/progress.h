// Progress bar of a stage on standard error, one form for every tool:
//
//   fill         [##########....................] 640/1920 rows  410 rows/s  0:01 elapsed  0:03 left
//   sweep        [###############...............] 13/26 frequencies  0.52 frequencies/s  0:25 elapsed  0:25 left
//
// the stage's name (fill, check fill, sweep, compress, gmres), done/total
// of what is counted, the rate, the elapsed and the remaining time, redrawn
// in place at most ten times a second. Drawn only when standard error is a
// terminal (or when forced, for tests).
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace sie::solver {

class Progress {
  public:
    // `enabled`: draw at all. `out`: where to draw (standard error).
    Progress(std::string label, long total, bool enabled, std::FILE* out = stderr);
    // The same counting `unit` ("frequencies", "solves") instead of rows.
    Progress(std::string label, long total, std::string unit, bool enabled, std::FILE* out = stderr);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Reports `done` of `total` finished; redraws when a tenth of a second
    // has passed since the last drawing. Call from one thread only.
    void update(long done);
    // Clears the bar.
    void finish();
    long total() const { return total_; }
    // What is counted ("rows" unless set, e.g. "frequencies").
    void set_unit(std::string unit) { unit_ = std::move(unit); }

    // True when standard error is a terminal.
    static bool stderr_is_terminal();
    // The text of the bar for a state (exposed for tests).
    static std::string render(const std::string& label, long done, long total, double seconds, int width,
                              const std::string& unit = "rows");

    // Width of the stage's name in the bar.
    static constexpr int kLabelColumn = 12;

  private:
    std::string label_, unit_ = "rows";
    long total_;
    bool enabled_;
    std::FILE* out_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace sie::solver
