/*
 * Collects the lines of a run's report and joins them in section order. add() formats a name and
 * value through summary_line(), and time(), check() and checks_off() build on it, while lines()
 * and outputs() store text that is already laid out. Nothing is sorted on entry: text() passes
 * over all entries once per section, which keeps the order of calls within each.
 */
#include "solver/run/summary.h"

#include <cstdio>

namespace sie::solver {
namespace {

constexpr std::size_t kColumns = 80;

}  // namespace

// The bytes that do not continue a UTF-8 sequence (10xxxxxx).
std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string summary_line(const std::string& name, const std::string& value) {
    std::string line = "  " + name;
    const std::size_t width = code_points(name);
    // "mesh" gets 13 - 4 = 9 spaces. Comparing first keeps the unsigned subtraction from wrapping
    // for a long name.
    line.append(width < kSummaryNameColumn ? kSummaryNameColumn - width : 1, ' ');
    return line + value + "\n";
}

std::string seconds_text(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f s", seconds);
    return buf;
}

RunSummary::RunSummary(std::string tool, std::string title) : tool_(std::move(tool)), title_(std::move(title)) {}

void RunSummary::add(SummarySection section, const std::string& name, const std::string& value) {
    entries_.push_back({section, summary_line(name, value)});
}

void RunSummary::time(const std::string& name, double seconds, const std::string& detail) {
    add(SummarySection::times, name, seconds_text(seconds) + (detail.empty() ? "" : " (" + detail + ")"));
}

void RunSummary::lines(SummarySection section, const std::string& text) {
    // Besides adding no entry, this keeps back() off an empty string.
    if (text.empty()) return;
    entries_.push_back({section, text.back() == '\n' ? text : text + "\n"});
}

void RunSummary::check(const std::string& name, bool passed, const std::string& figure, const std::string& tolerance,
                       const std::string& detail) {
    add(SummarySection::checks, name,
        std::string(passed ? "PASS " : "FAIL ") + figure + " (tolerance " + tolerance + ")" +
            (detail.empty() ? "" : ": " + detail));
}

void RunSummary::checks_off(const std::string& note) { add(SummarySection::checks, "checks", note); }

void RunSummary::outputs(const std::vector<std::string>& files) {
    // Two leading spaces plus the name field, so continued lines start under the first file name.
    const std::string indent(2 + kSummaryNameColumn, ' ');
    std::string text, line;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The comma joins the item before the width test, so it is counted.
        const std::string item = files[i] + (i + 1 < files.size() ? "," : "");
        // The extra 1 is the joining space; a line of exactly 80 still fits.
        if (!line.empty() && code_points(line) + 1 + code_points(item) > kColumns) {
            text += line + "\n";
            line = indent + item;
        } else if (line.empty()) {
            line = summary_line("wrote", item);
            // summary_line() ends with a line break, removed here so that further names can
            // follow.
            line.pop_back();
        } else {
            line += " " + item;
        }
    }
    // An empty list adds no entry; otherwise the whole wrapped block is one entry.
    if (!line.empty()) entries_.push_back({SummarySection::outputs, text + line + "\n"});
}

std::string RunSummary::text() const {
    std::string out = tool_ + ": " + title_ + "\n";
    for (SummarySection section : {SummarySection::setup, SummarySection::times, SummarySection::results,
                                   SummarySection::checks, SummarySection::outputs})
        for (const Entry& e : entries_)
            if (e.section == section) out += e.line;
    return out;
}

}  // namespace sie::solver
