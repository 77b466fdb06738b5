/*
 * Draws a single status line on a terminal stream and erases it again. The constructor fixes the
 * start time; update() measures elapsed time against it, lets render() build the text and writes
 * that over the previous line. drawn_ ties the calls together: it exempts the first update() from
 * the time limit and turns finish() into a no-op when nothing is on screen, so the destructor can
 * call it again.
 */
#include "solver/run/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace sie::solver {
namespace {

std::string clock_text(double seconds) {
    // render() passes -1 while the rate is still zero, which ends up here as an unknown time.
    if (!std::isfinite(seconds) || seconds < 0.0) return "--:--";
    const long s = std::lround(seconds);
    char buf[32];
    // 3725 s gives 1:02:05, 65 s gives 1:05.
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

Progress::Progress(std::string label, long total, bool enabled, std::FILE* out)
    : label_(std::move(label)), total_(total), enabled_(enabled), out_(out),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::Progress(std::string label, long total, std::string unit, bool enabled, std::FILE* out)
    : Progress(std::move(label), total, enabled, out) {
    unit_ = std::move(unit);
}

Progress::~Progress() { finish(); }

bool Progress::stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

// "stage        [#####.....] done/total unit  rate unit/s  m:ss elapsed  m:ss left":
// the stage padded to one column for every tool, so that the bars of a run
// line up under each other and under the summary's names.
std::string Progress::render(const std::string& label, long done, long total, double seconds, int width,
                             const std::string& unit) {
    // The clamp keeps filled within 0..width even if done passes total; otherwise width - filled
    // would turn negative. 13 of 26 at width 30 fills 15 cells.
    const double fraction = total > 0 ? std::clamp(static_cast<double>(done) / total, 0.0, 1.0) : 1.0;
    const int filled = static_cast<int>(fraction * width);
    std::string bar(filled, '#');
    bar.append(width - filled, '.');
    const double rate = seconds > 0.0 ? done / seconds : 0.0;
    const double remaining = rate > 0.0 ? (total - done) / rate : -1.0;
    char rate_text[32], buf[512];
    std::snprintf(rate_text, sizeof rate_text, rate > 0.0 && rate < 10.0 ? "%.2f" : "%.0f", rate);
    std::snprintf(buf, sizeof buf, "%-*s [%s] %ld/%ld %s  %s %s/s  %s elapsed  %s left", kLabelColumn, label.c_str(),
                  bar.c_str(), done, total, unit.c_str(), rate_text, unit.c_str(), clock_text(seconds).c_str(),
                  clock_text(remaining).c_str());
    return buf;
}

void Progress::update(long done) {
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    // The call that reaches total_ skips the limit, so the full bar is drawn.
    if (drawn_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = render(label_, done, total_, seconds, 30, unit_);
    // Cut to the terminal's width: a line that wrapped could not be
    // redrawn in place.
    winsize size{};
    // One column stays free: on 80 columns a line of 80 or more bytes is cut to 79. If ioctl
    // fails, as on a file, the line stays whole.
    if (ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && line.size() >= size.ws_col)
        line.resize(size.ws_col - 1);
    // \033[K wipes what a longer previous line left to the right.
    std::fprintf(out_, "\r%s\033[K", line.c_str());
    std::fflush(out_);
    drawn_ = true;
}

void Progress::finish() {
    if (!enabled_ || !drawn_) return;
    std::fprintf(out_, "\r\033[K");
    std::fflush(out_);
    drawn_ = false;
}

}  // namespace sie::solver
