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
};

struct LinePlot {
    std::string title, subtitle, x_label, y_label;
    double x_min = 0.0, x_max = 180.0, x_tick = 30.0;
    std::vector<PlotSeries> series;
    std::vector<std::string> notes;  // extra legend lines below the entries
};

// The SVG document of the plot. The y range is chosen from the data with
// steps of 1, 2, 5 or 10 times a power of ten; non-finite values are left
// out.
std::string render_svg(const LinePlot& plot);

// The same series on a polar chart: the angle x (deg) measured clockwise
// from the top (0) and the value y as the radius, from a floor 40 units
// below the largest value (lower values sit on the floor) to that value
// rounded up; rings every 10 units.
std::string render_polar_svg(const LinePlot& plot);

// Escapes the XML special characters of a text.
std::string xml_escape(const std::string& text);

}  // namespace sie::solver
