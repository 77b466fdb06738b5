/*
 * Renders line plots as SVG text, either on cartesian axes (one plot or several stacked) or as a
 * polar diagram. A cartesian plot first gets its y axis, which also settles which series are
 * drawn; the heading, grid, curves and legend follow from top to bottom, each placed by where the
 * one before it ended. The polar plot follows the same path with a fixed dB range. Both write a
 * placeholder for the height, since it is known only once the legend has been wrapped, and replace
 * it at the end. Nothing is kept between calls.
 */
#include "solver/run/plot.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <sstream>

namespace sie::solver {
namespace {

constexpr double kWidth = 960;
// The plot area spans x from 80 to 660; the legend takes the rest of the figure's width, starting
// 24 to the right of it.
constexpr double kLeft = 80, kRight = 660, kPlotHeight = 420;
// The mean advance of a character of DejaVu Sans, in font sizes (measured
// about 0.5 on the tools' titles and notes; a little more for a margin).
constexpr double kCharWidth = 0.53;

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string tick_label(double v, double step) {
    char buf[32];
    // Just enough decimals to tell neighbouring ticks apart: a step of 0.2 gives 1, a step of 0.05
    // gives 2. The 1e-9 keeps a step of 0.01 at 2 decimals when its logarithm comes out slightly
    // off.
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    // A tick that should be zero may carry rounding from repeated addition; it is printed as a
    // plain 0, not as "-0".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::abs(v) < 1e-9 * step ? 0.0 : v);
    return buf;
}

// A step of 1, 2, 5 or 10 times a power of ten giving about `ticks` ticks.
double nice_step(double span, int ticks) {
    // The span must be positive, as the logarithm needs it; y_axis widens flat data before
    // calling. A span of 40 with 6 ticks gives raw 6.67 and p 1, so the step is 10.
    const double raw = span / ticks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    // The first factor that reaches the raw step wins. The small tolerance stops a raw step of 2
    // that was rounded up a hair from jumping to 5.
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (f * p >= raw * (1.0 - 1e-12)) return f * p;
    return 10.0 * p;
}

std::size_t columns_for(double width_px, double font_px) {
    // At least 8 columns, however narrow the space. A legend label 224 wide at font size 13 gets
    // 224 / 6.89, rounded down to 32 columns.
    return static_cast<std::size_t>(std::max(8.0, std::floor(width_px / (kCharWidth * font_px))));
}

// The stroke-dasharray of a series, with its leading space, or nothing.
std::string dash_attribute(const PlotSeries& s) {
    // An explicit dash pattern takes precedence over the plain dashed flag.
    if (!s.dash.empty()) return " stroke-dasharray=\"" + s.dash + "\"";
    return s.dashed ? " stroke-dasharray=\"6 4\"" : "";
}

// How a series is shown on a dB plot.
enum class Shown { drawn, below_floor, roundoff };

// The y axis of a plot and what becomes of each series on it.
struct Axis {
    double lo = 0.0, hi = 1.0, step = 0.2;
    bool db = false;
    bool clipped = false;  // a drawn value lies below lo (drawn on it)
    // One entry per series, in the order of plot.series; the curves and the legend index it by
    // series number.
    std::vector<Shown> shown;
};

// Infinities and NaN are skipped, so a series without a finite value yields minus infinity, which
// classify recognises.
double largest(const std::vector<double>& v) {
    double m = -std::numeric_limits<double>::infinity();
    for (double y : v)
        if (std::isfinite(y)) m = std::max(m, y);
    return m;
}

// Marks round-off series (relative to `top`, the plot's largest value) and
// those entirely below `floor`; returns whether a drawn one is clipped.
bool classify(const LinePlot& plot, double top, double floor, std::vector<Shown>& shown) {
    bool clipped = false;
    shown.assign(plot.series.size(), Shown::drawn);
    for (std::size_t i = 0; i < plot.series.size(); ++i) {
        const double m = largest(plot.series[i].y);
        // Round-off is tested before the floor, so a series failing both is labelled round-off.
        // With top 0 and roundoff_db 120, a series peaking at -130 is left out. A roundoff_db of 0
        // turns that comparison off, but a series with no finite value still lands here.
        if (!std::isfinite(m) || (plot.roundoff_db > 0.0 && m < top - plot.roundoff_db)) {
            shown[i] = Shown::roundoff;
        } else if (m < floor) {
            shown[i] = Shown::below_floor;
        } else {
            // The series reaches the floor somewhere, yet single points may lie below it. Minus
            // infinity counts as clipped; NaN does not, as it is a gap rather than a low value.
            for (double y : plot.series[i].y)
                if (!std::isnan(y) && !(y >= floor)) clipped = true;
        }
    }
    return clipped;
}

Axis y_axis(const LinePlot& plot) {
    Axis a;
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& s : plot.series)
        for (double v : s.y)
            if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    // Without a finite value there is no top to hang the dB range from, so such a plot falls
    // through to the linear axis below.
    a.db = plot.db_range > 0.0 && std::isfinite(hi);
    if (a.db) {
        // Zeros (-inf dB) count as lower than anything.
        for (const auto& s : plot.series)
            for (double v : s.y)
                if (v == -std::numeric_limits<double>::infinity()) lo = v;
        // First pass, with no floor yet: it only separates round-off series, so that they cannot
        // stretch the axis chosen next.
        classify(plot, hi, -std::numeric_limits<double>::infinity(), a.shown);
        // The range of the series that are not round-off.
        double kept_lo = std::numeric_limits<double>::infinity();
        // Minus infinity is let through on purpose: it makes kept_lo infinite, fails the test
        // below and so selects the full dB range.
        for (std::size_t i = 0; i < plot.series.size(); ++i)
            if (a.shown[i] == Shown::drawn)
                for (double v : plot.series[i].y)
                    if (!std::isnan(v)) kept_lo = std::min(kept_lo, v);
        const double step = nice_step(plot.db_range, 6);
        // The top is the next multiple of the step at or above the data. With hi -3.2 and a range
        // of 40 the step is 10, the top 0 and the floor -40. The 1e-9 keeps a maximum lying on a
        // grid line from adding an empty step.
        const double top = std::ceil(hi / step - 1e-9) * step, floor = top - plot.db_range;
        if (std::isfinite(kept_lo) && kept_lo >= floor) {
            // Everything kept fits: the axis of the data alone.
            const double span = std::max(hi - kept_lo, 1e-9 * std::max(1.0, std::abs(hi)));
            // The range shrinks to the data: values from -18 to -3.2 span 14.8, giving a step of 5
            // and an axis from -20 to 0. A flat curve gets a step of 1.
            a.step = span < 1e-9 ? 1.0 : nice_step(span, 6);
            // Rounding down to a step must not take the axis below the floor that db_range allows.
            a.lo = std::max(std::floor(kept_lo / a.step + 1e-9) * a.step, floor);
            a.hi = std::ceil(hi / a.step - 1e-9) * a.step;
            // Flat data on a grid line gives equal ends, and the drawing divides by their
            // difference. A constant -3 becomes -4 to -2.
            if (a.hi - a.lo < 1e-9) a.lo -= a.step, a.hi += a.step;
        } else {
            a.lo = floor, a.hi = top, a.step = step;
        }
        // Second pass, now with the final floor: it rewrites the marks, adds the series lying
        // wholly below the axis and reports clipping.
        a.clipped = classify(plot, hi, a.lo, a.shown);
        return a;
    }
    // On a linear axis no series is left out; points that are not finite are skipped when the
    // curve is written.
    a.shown.assign(plot.series.size(), Shown::drawn);
    // With no finite value lo is still plus infinity and hi minus infinity, so an axis from 0 to 1
    // stands in. The next line widens flat data, so that the step and the scale stay finite.
    if (!(lo <= hi)) lo = 0.0, hi = 1.0;
    if (hi - lo < 1e-9) lo -= 1.0, hi += 1.0;
    a.step = nice_step(hi - lo, 6);
    a.lo = std::floor(lo / a.step + 1e-9) * a.step;
    a.hi = std::ceil(hi / a.step - 1e-9) * a.step;
    return a;
}

// Lines of text, one below the other, from baseline y.
double write_lines(std::ostream& o, const std::vector<std::string>& lines, double x, double y, double dy,
                   const std::string& attributes) {
    for (const auto& line : lines) {
        o << "<text x=\"" << num(x) << "\" y=\"" << num(y) << "\" " << attributes << ">" << xml_escape(line)
          << "</text>\n";
        y += dy;
    }
    // The baseline where a further line would go, so that callers can stack blocks of text.
    return y;
}

// The title and subtitle centred on x within `width`; returns the top of
// what follows.
double write_heading(std::ostream& o, const LinePlot& plot, double x, double width) {
    double y = write_lines(o, wrap_words(plot.title, columns_for(width, 18)), x, 32, 22,
                           "text-anchor=\"middle\" font-size=\"18\"");
    if (!plot.subtitle.empty())
        y = write_lines(o, wrap_words(plot.subtitle, columns_for(width, 13)), x, y, 17,
                        "text-anchor=\"middle\" font-size=\"13\" fill=\"#444\"");
    // A one-line title and subtitle end at 69, so the plot starts at 70. A second title line moves
    // it down to 91.
    return std::max(70.0, y - 2.0);
}

// A series that is not drawn keeps its legend entry, with the reason after its label.
std::string legend_label(const PlotSeries& s, Shown shown) {
    switch (shown) {
        case Shown::drawn: return s.label;
        case Shown::below_floor: return s.label + ": below the floor, not drawn";
        case Shown::roundoff: return s.label + ": round-off, not drawn";
    }
    return s.label;
}

// The legend and the notes from (lx, ly), wrapped to the figure's width;
// returns the baseline below the last line.
double write_legend(std::ostream& o, const LinePlot& plot, const std::vector<Shown>& shown,
                    const std::vector<std::string>& extra_notes, double lx, double ly, double marker_radius) {
    o << "<g font-size=\"13\" fill=\"#222\">\n";
    for (std::size_t i = 0; i < plot.series.size(); ++i) {
        const PlotSeries& s = plot.series[i];
        const bool drawn = shown[i] == Shown::drawn;
        const std::string opacity = drawn ? "" : " opacity=\"0.45\"";
        if (s.line) {
            o << "<line x1=\"" << lx << "\" y1=\"" << num(ly) << "\" x2=\"" << lx + 36 << "\" y2=\"" << num(ly)
              << "\" stroke=\"" << s.color << "\" stroke-width=\"1.8\"" << opacity;
            o << dash_attribute(s);
            o << "/>\n";
        }
        if (s.marker_every > 0)
            o << "<circle cx=\"" << lx + 18 << "\" cy=\"" << num(ly) << "\" r=\"" << marker_radius
              << "\" fill=\"white\" stroke=\"" << s.color << "\" stroke-width=\"1.5\"" << opacity << "/>\n";
        // The sample line takes 36 and a gap 10, hence the indent of 46; another 6 stays free at
        // the right edge.
        const auto lines = wrap_words(legend_label(s, shown[i]), columns_for(kWidth - lx - 46 - 6, 13));
        // The 4 lowers the text baseline to look centred on the sample and is taken off again; 8
        // separates entries. A one-line entry therefore advances by 24.
        ly = write_lines(o, lines, lx + 46, ly + 4, 16, drawn ? "" : "fill=\"#777\"") - 4 + 8;
    }
    ly += 8;
    std::vector<std::string> notes = plot.notes;
    notes.insert(notes.end(), extra_notes.begin(), extra_notes.end());
    for (const auto& note : notes) {
        // An empty note is kept as a blank line, which lets a caller space groups of notes apart.
        const auto lines = note.empty() ? std::vector<std::string>{""} : wrap_words(note, columns_for(kWidth - lx - 8, 13));
        ly = write_lines(o, lines, lx, ly + 4, 18, "fill=\"#444\"") - 4 + 2;
    }
    o << "</g>\n";
    return ly;
}

std::string clip_note(double floor, double step) {
    return "values below the floor (" + tick_label(floor, step) + ") are clipped to it";
}

// One series: a polyline through its points (when s.line) and a circle
// of radius marker_r on every s.marker_every-th point; position(i) is
// point i in the drawing, or nothing where the point is not drawn.
template <class Position>
void write_series(std::ostringstream& o, const PlotSeries& s, const char* marker_r, const char* marker_stroke,
                  Position position) {
    if (s.line) {
        o << "<polyline fill=\"none\" stroke=\"" << s.color << "\" stroke-width=\"1.8\"";
        o << dash_attribute(s);
        o << " points=\"";
        // Position reads x and y by index, so the loop stops at the shorter of the two. A point
        // without a position is left out, and the line joins its neighbours straight across the
        // gap.
        for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i)
            if (const auto p = position(i)) o << num((*p)[0]) << ',' << num((*p)[1]) << ' ';
        o << "\"/>\n";
    }
    // This test also guards the loop: a marker_every of zero would never advance.
    if (s.marker_every > 0)
        for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); i += s.marker_every)
            if (const auto p = position(i))
                o << "<circle cx=\"" << num((*p)[0]) << "\" cy=\"" << num((*p)[1]) << "\" r=\"" << marker_r
                  << "\" fill=\"white\" stroke=\"" << s.color << "\" stroke-width=\"" << marker_stroke << "\"/>\n";
}

// The plot's elements without the <svg> element; its height in `height`.
std::string render_body(const LinePlot& plot, const std::string& clip_id, double& height) {
    const Axis a = y_axis(plot);
    std::ostringstream o;
    // The placeholder is written before any caller's text, so the search at the end finds this one
    // first even if a title contains the same characters.
    o << "<rect width=\"" << kWidth << "\" height=\"@HEIGHT@\" fill=\"white\"/>\n";
    // Centred on x 370 and 716 wide, the heading keeps 12 clear of the figure's left edge.
    const double top = write_heading(o, plot, (kLeft + kRight) / 2, 2 * ((kLeft + kRight) / 2 - 12));
    const double bottom = top + kPlotHeight;

    const double x_tick = plot.x_tick > 0.0 ? plot.x_tick : nice_step(plot.x_max - plot.x_min, 8);
    // The scale divides by x_max - x_min, so the two must differ.
    auto px = [&](double x) { return kLeft + (x - plot.x_min) / (plot.x_max - plot.x_min) * (kRight - kLeft); };
    // SVG's y grows downwards, so a.lo maps to the bottom edge and a.hi to the top.
    auto py = [&](double y) { return bottom - (y - a.lo) / (a.hi - a.lo) * kPlotHeight; };
    // A value as drawn: dB values below the floor, and zeros, on the floor.
    auto shown_y = [&](double y) { return a.db && !(y >= a.lo) && !std::isnan(y) ? a.lo : y; };
    std::vector<double> xs, ys;
    // The tolerance keeps the last tick when repeated addition lands slightly beyond the end.
    for (double x = first_tick(plot.x_min, x_tick); x <= plot.x_max + 1e-9 * x_tick; x += x_tick) xs.push_back(x);
    for (double y = first_tick(a.lo, a.step); y <= a.hi + 1e-9 * a.step; y += a.step) ys.push_back(y);

    // Grid, ticks and tick labels.
    o << "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
    for (double x : xs)
        o << "<line x1=\"" << num(px(x)) << "\" y1=\"" << num(top) << "\" x2=\"" << num(px(x)) << "\" y2=\""
          << num(bottom) << "\"/>\n";
    for (double y : ys)
        o << "<line x1=\"" << kLeft << "\" y1=\"" << num(py(y)) << "\" x2=\"" << kRight << "\" y2=\"" << num(py(y))
          << "\"/>\n";
    o << "</g>\n<g font-size=\"13\" fill=\"#222\">\n";
    for (double x : xs)
        o << "<text x=\"" << num(px(x)) << "\" y=\"" << num(bottom + 20) << "\" text-anchor=\"middle\">"
          << tick_label(x, x_tick) << "</text>\n";
    for (double y : ys)
        o << "<text x=\"" << kLeft - 8 << "\" y=\"" << num(py(y) + 4) << "\" text-anchor=\"end\">"
          << tick_label(y, a.step) << "</text>\n";
    o << "</g>\n";
    o << "<rect x=\"" << kLeft << "\" y=\"" << num(top) << "\" width=\"" << kRight - kLeft << "\" height=\""
      << kPlotHeight << "\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.2\"/>\n";
    write_lines(o, wrap_words(plot.x_label, columns_for(kRight - kLeft, 14)), (kLeft + kRight) / 2, bottom + 44, 17,
                "text-anchor=\"middle\" font-size=\"14\"");
    // The y label is turned a quarter to read upwards and, unlike the x label, is not wrapped.
    o << "<text transform=\"translate(24 " << num(top + kPlotHeight / 2)
      << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"14\">" << xml_escape(plot.y_label) << "</text>\n";

    // The curves, clipped to the plot area.
    o << "<clipPath id=\"" << clip_id << "\"><rect x=\"" << kLeft << "\" y=\"" << num(top) << "\" width=\""
      << kRight - kLeft << "\" height=\"" << kPlotHeight << "\"/></clipPath>\n<g clip-path=\"url(#" << clip_id
      << ")\">\n";
    for (std::size_t k = 0; k < plot.series.size(); ++k) {
        if (a.shown[k] != Shown::drawn) continue;
        const PlotSeries& s = plot.series[k];
        write_series(o, s, "3.5", "1.5", [&](std::size_t i) -> std::optional<std::array<double, 2>> {
            // NaN and plus infinity have no place in the drawing. Minus infinity has already been
            // lifted to the floor on a dB plot, and is skipped on a linear one.
            if (!std::isfinite(shown_y(s.y[i]))) return std::nullopt;
            return std::array<double, 2>{px(s.x[i]), py(shown_y(s.y[i]))};
        });
    }
    o << "</g>\n";

    // Legend to the right of the plot area.
    std::vector<std::string> extra;
    if (a.clipped) extra.push_back(clip_note(a.lo, a.step));
    const double end = write_legend(o, plot, a.shown, extra, kRight + 24, top + 10, 3.5);
    // Each x label line beyond the first adds 17. wrap_words returns at least one line, so the
    // subtraction cannot wrap around. With top 70 and a one-line label the height is at least 560.
    height = std::max(bottom + 70 + 17.0 * (wrap_words(plot.x_label, columns_for(kRight - kLeft, 14)).size() - 1),
                      end + 12);
    std::string text = o.str();
    const std::string h = num(height);
    text.replace(text.find("@HEIGHT@"), 8, h);
    return text;
}

std::string svg_open(double height) {
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << num(height)
      << "\" viewBox=\"0 0 " << kWidth << ' ' << num(height) << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n";
    return o.str();
}

}  // namespace

std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The four characters are ASCII, so the bytes of a multibyte UTF-8 character pass through
        // untouched.
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::vector<std::string> wrap_words(const std::string& text, std::size_t columns) {
    auto length = [](const std::string& s) {
        std::size_t n = 0;
        // Counts characters, not bytes: UTF-8 continuation bytes have 10 as their top bits and are
        // skipped.
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    std::vector<std::string> lines;
    std::string line, word;
    std::istringstream in(text);
    while (in >> word) {
        // A word longer than the columns is never split; it gets a line of its own. With 8
        // columns, "ab cde fghi" becomes "ab cde" and "fghi".
        if (!line.empty() && length(line) + 1 + length(word) > columns) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    // Empty text still gives one empty line, which callers rely on when they count lines.
    if (!line.empty() || lines.empty()) lines.push_back(line);
    return lines;
}

// The first multiple of the step at or above `from`: -37 with a step of 10 gives -30. The 1e-9
// keeps a start that is itself a multiple.
double first_tick(double from, double step) { return std::ceil(from / step - 1e-9) * step; }

std::string render_svg(const LinePlot& plot) {
    double height = 0.0;
    const std::string body = render_body(plot, "area", height);
    return svg_open(height) + body + "</svg>\n";
}

std::string render_svg_column(const std::vector<LinePlot>& plots) {
    std::string inner;
    double y = 0.0;
    for (std::size_t i = 0; i < plots.size(); ++i) {
        double height = 0.0;
        // All plots share one document, so each needs its own clip path id; a repeated one could
        // clip a plot to another's area.
        const std::string body = render_body(plots[i], "area" + std::to_string(i), height);
        inner += "<g transform=\"translate(0," + num(y) + ")\">\n" + body + "</g>\n";
        // The next plot starts where this one ends, and the final sum is the height of the whole
        // figure.
        y += height;
    }
    return svg_open(y) + inner + "</svg>\n";
}

std::string render_polar_svg(const LinePlot& plot) {
    constexpr double kCentreX = 330, kRadius = 220;
    const double range = plot.db_range > 0.0 ? plot.db_range : 40.0;
    const double ring_step = range > 60.0 ? 20.0 : 10.0;
    double y_hi = -std::numeric_limits<double>::infinity();
    for (const auto& s : plot.series) y_hi = std::max(y_hi, largest(s.y));
    if (!std::isfinite(y_hi)) y_hi = 0.0;
    // With a maximum of 7.3, a ring step of 10 and a range of 40, the rim is 10 and the centre
    // -30. Unlike the cartesian axis, the range does not shrink to the data.
    const double top = std::ceil(y_hi / ring_step - 1e-9) * ring_step, floor = top - range;
    std::vector<Shown> shown;
    const bool clipped = classify(plot, y_hi, floor, shown);

    std::ostringstream o;
    o << "<rect width=\"" << kWidth << "\" height=\"@HEIGHT@\" fill=\"white\"/>\n";
    const double heading_end = write_heading(o, plot, kCentreX, 2 * (kCentreX - 12));
    const double centre_y = heading_end + 230;
    // The clamp keeps curves inside the circle without a clip path. In the example above, 0 lies
    // at radius 165 of 220.
    auto radius = [&](double y) { return kRadius * (std::clamp(y, floor, top) - floor) / range; };
    // Angle 0 points up and angles grow clockwise, so 90 is to the right.
    auto at = [&](double angle_deg, double r) {
        const double a = angle_deg * std::numbers::pi / 180.0;
        return std::array<double, 2>{kCentreX + r * std::sin(a), centre_y - r * std::cos(a)};
    };
    o << "<g stroke=\"#ddd\" stroke-width=\"1\" fill=\"none\">\n";
    // A ring at the floor would have radius zero, so the first one is a step further out. The ring
    // labels below start the same way.
    for (double ring = first_tick(floor, ring_step) + (first_tick(floor, ring_step) <= floor ? ring_step : 0.0);
         ring <= top + 1e-9; ring += ring_step)
        o << "<circle cx=\"" << kCentreX << "\" cy=\"" << num(centre_y) << "\" r=\"" << num(radius(ring)) << "\"/>\n";
    for (int a = 0; a < 360; a += 30) {
        const auto end = at(a, kRadius);
        o << "<line x1=\"" << kCentreX << "\" y1=\"" << num(centre_y) << "\" x2=\"" << num(end[0]) << "\" y2=\""
          << num(end[1]) << "\"/>\n";
    }
    o << "</g>\n<g font-size=\"12\" fill=\"#222\">\n";
    for (int a = 0; a < 360; a += 30) {
        const auto p = at(a, kRadius + 16);
        o << "<text x=\"" << num(p[0]) << "\" y=\"" << num(p[1] + 4) << "\" text-anchor=\"middle\">" << a
          << "</text>\n";
    }
    o << "</g>\n";
    write_lines(o, wrap_words(plot.x_label + "; radius: " + plot.y_label, columns_for(2 * (kCentreX - 12), 14)),
                kCentreX, centre_y + kRadius + 48, 17, "text-anchor=\"middle\" font-size=\"14\"");
    for (std::size_t k = 0; k < plot.series.size(); ++k) {
        if (shown[k] != Shown::drawn) continue;
        const PlotSeries& s = plot.series[k];
        write_series(o, s, "3", "1.4", [&](std::size_t i) -> std::optional<std::array<double, 2>> {
            // Only NaN is dropped; values below the floor, minus infinity included, are drawn at
            // the centre.
            if (std::isnan(s.y[i])) return std::nullopt;
            return at(s.x[i], radius(std::max(s.y[i], floor)));
        });
    }
    // Ring values along the 15-degree ray, between the spokes and clear of
    // the angle labels, over the curves with a white halo.
    o << "<g font-size=\"12\" fill=\"#555\" stroke=\"white\" stroke-width=\"3\" paint-order=\"stroke\">\n";
    for (double ring = first_tick(floor, ring_step) + (first_tick(floor, ring_step) <= floor ? ring_step : 0.0);
         ring <= top + 1e-9; ring += ring_step) {
        const auto p = at(15.0, radius(ring));
        o << "<text x=\"" << num(p[0] + 3) << "\" y=\"" << num(p[1] + 4) << "\">" << tick_label(ring, ring_step)
          << "</text>\n";
    }
    o << "</g>\n";
    std::vector<std::string> extra;
    if (clipped) extra.push_back(clip_note(floor, ring_step));
    // The legend starts at x 620, further left than on a cartesian plot, leaving room for the
    // angle labels around the rim.
    const double end = write_legend(o, plot, shown, extra, kCentreX + kRadius + 70, heading_end + 20, 3.0);
    const double height = std::max(centre_y + kRadius + 70, end + 12);
    std::string text = o.str();
    text.replace(text.find("@HEIGHT@"), 8, num(height));
    return svg_open(height) + text + "</svg>\n";
}

}  // namespace sie::solver
