// Line plots written as SVG: axes with ticks and grid, axis labels, a
// title and a legend. Enough for the RCS comparison, with no plotting
// library behind it.
#pragma once

#include <string>
#include <vector>

namespace sie::solver {

struct PlotSeries {
    std::string label;
    std::vector<double> x, y;
    std::string color = "#1f77b4";
    bool line = true;          // draw the polyline
    bool dashed = false;       // dashed polyline
    int marker_every = 0;      // a circle on every n-th point (0: none)
    std::string dash = "";     // an SVG stroke-dasharray ("6 4"), over `dashed`; empty: none
};

// The dynamic range of a dB plot unless a tool's --plot-range says
// otherwise.
inline constexpr double kDefaultPlotRangeDb = 60.0;

struct LinePlot {
    std::string title, subtitle, x_label, y_label;
    // The x axis; ticks at the multiples of x_tick inside it (x_tick <= 0:
    // a step of 1, 2 or 5 times a power of ten chosen from the span).
    double x_min = 0.0, x_max = 180.0, x_tick = 30.0;
    std::vector<PlotSeries> series;
    std::vector<std::string> notes;  // extra legend lines below the entries
    // A dB plot when > 0: the y axis reaches at most db_range below the
    // largest value (rounded up to a tick); lower values, and zeros (-inf
    // dB), are drawn on that floor, and a note says so.
    double db_range = 0.0;
    // With a dB plot: a series whose largest value lies more than this
    // below the plot's largest is numerical round-off. It is not drawn; its
    // legend entry says so. 0: off.
    double roundoff_db = 0.0;
};

// The SVG document of the plot. The y range is chosen from the data (and
// db_range) with steps of 1, 2, 5 or 10 times a power of ten; non-finite
// values are left out of a linear plot. Text longer than its room wraps;
// the figure grows to hold a long legend.
std::string render_svg(const LinePlot& plot);

// The plots one above the other in one SVG document (one width, heights
// added).
std::string render_svg_column(const std::vector<LinePlot>& plots);

// The same series on a polar chart: the angle x (deg) measured clockwise
// from the top (0) and the value y as the radius, from a floor db_range
// (40 when unset) below the largest value to that value rounded up; lower
// values sit on the floor. Rings every 10 units (20 beyond a range of 60).
std::string render_polar_svg(const LinePlot& plot);

// Escapes the XML special characters of a text.
std::string xml_escape(const std::string& text);

// The text broken at spaces into lines of at most `columns` characters
// (UTF-8 code points); a longer word is a line of its own.
std::vector<std::string> wrap_words(const std::string& text, std::size_t columns);

// The first tick at or above `from`: the smallest multiple of `step` not
// below it (within rounding).
double first_tick(double from, double step);

}  // namespace sie::solver
