#include "solver/run/plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace sie::solver {
namespace {

constexpr double kWidth = 960, kHeight = 560;
constexpr double kLeft = 80, kRight = 660, kTop = 70, kBottom = 490;

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string tick_label(double v, double step) {
    char buf[32];
    const int decimals = step >= 1.0 ? 0 : static_cast<int>(std::ceil(-std::log10(step)));
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::abs(v) < 1e-12 * step ? 0.0 : v);
    return buf;
}

// A step of 1, 2, 5 or 10 times a power of ten giving about `ticks` ticks.
double nice_step(double span, int ticks) {
    const double raw = span / ticks;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double f : {1.0, 2.0, 5.0, 10.0})
        if (f * p >= raw) return f * p;
    return 10.0 * p;
}

}  // namespace

std::string xml_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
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

std::string render_svg(const LinePlot& plot) {
    double y_lo = std::numeric_limits<double>::infinity(), y_hi = -y_lo;
    for (const auto& s : plot.series)
        for (double v : s.y)
            if (std::isfinite(v)) y_lo = std::min(y_lo, v), y_hi = std::max(y_hi, v);
    if (!(y_lo <= y_hi)) y_lo = 0.0, y_hi = 1.0;
    if (y_hi - y_lo < 1e-9) y_lo -= 1.0, y_hi += 1.0;
    const double y_step = nice_step(y_hi - y_lo, 6);
    const double y_min = std::floor(y_lo / y_step) * y_step, y_max = std::ceil(y_hi / y_step) * y_step;

    auto px = [&](double x) { return kLeft + (x - plot.x_min) / (plot.x_max - plot.x_min) * (kRight - kLeft); };
    auto py = [&](double y) { return kBottom - (y - y_min) / (y_max - y_min) * (kBottom - kTop); };

    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight
      << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    o << "<text x=\"" << num((kLeft + kRight) / 2) << "\" y=\"32\" text-anchor=\"middle\" font-size=\"18\">"
      << xml_escape(plot.title) << "</text>\n";
    if (!plot.subtitle.empty())
        o << "<text x=\"" << num((kLeft + kRight) / 2) << "\" y=\"54\" text-anchor=\"middle\" font-size=\"13\" "
          << "fill=\"#444\">" << xml_escape(plot.subtitle) << "</text>\n";

    // Grid, ticks and tick labels.
    o << "<g stroke=\"#ddd\" stroke-width=\"1\">\n";
    for (double x = plot.x_min; x <= plot.x_max + 1e-9; x += plot.x_tick)
        o << "<line x1=\"" << num(px(x)) << "\" y1=\"" << kTop << "\" x2=\"" << num(px(x)) << "\" y2=\"" << kBottom
          << "\"/>\n";
    for (double y = y_min; y <= y_max + 1e-9 * y_step; y += y_step)
        o << "<line x1=\"" << kLeft << "\" y1=\"" << num(py(y)) << "\" x2=\"" << kRight << "\" y2=\"" << num(py(y))
          << "\"/>\n";
    o << "</g>\n<g font-size=\"13\" fill=\"#222\">\n";
    for (double x = plot.x_min; x <= plot.x_max + 1e-9; x += plot.x_tick)
        o << "<text x=\"" << num(px(x)) << "\" y=\"" << kBottom + 20 << "\" text-anchor=\"middle\">"
          << tick_label(x, plot.x_tick) << "</text>\n";
    for (double y = y_min; y <= y_max + 1e-9 * y_step; y += y_step)
        o << "<text x=\"" << kLeft - 8 << "\" y=\"" << num(py(y) + 4) << "\" text-anchor=\"end\">"
          << tick_label(y, y_step) << "</text>\n";
    o << "</g>\n";
    o << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kRight - kLeft << "\" height=\""
      << kBottom - kTop << "\" fill=\"none\" stroke=\"#222\" stroke-width=\"1.2\"/>\n";
    o << "<text x=\"" << num((kLeft + kRight) / 2) << "\" y=\"" << kBottom + 44
      << "\" text-anchor=\"middle\" font-size=\"14\">" << xml_escape(plot.x_label) << "</text>\n";
    o << "<text transform=\"translate(24 " << num((kTop + kBottom) / 2)
      << ") rotate(-90)\" text-anchor=\"middle\" font-size=\"14\">" << xml_escape(plot.y_label) << "</text>\n";

    // The curves, clipped to the plot area.
    o << "<clipPath id=\"area\"><rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kRight - kLeft
      << "\" height=\"" << kBottom - kTop << "\"/></clipPath>\n<g clip-path=\"url(#area)\">\n";
    for (const auto& s : plot.series) {
        if (s.line) {
            o << "<polyline fill=\"none\" stroke=\"" << s.color << "\" stroke-width=\"1.8\"";
            if (s.dashed) o << " stroke-dasharray=\"6 4\"";
            o << " points=\"";
            for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i)
                if (std::isfinite(s.y[i])) o << num(px(s.x[i])) << ',' << num(py(s.y[i])) << ' ';
            o << "\"/>\n";
        }
        if (s.marker_every > 0)
            for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); i += s.marker_every)
                if (std::isfinite(s.y[i]))
                    o << "<circle cx=\"" << num(px(s.x[i])) << "\" cy=\"" << num(py(s.y[i]))
                      << "\" r=\"3.5\" fill=\"white\" stroke=\"" << s.color << "\" stroke-width=\"1.5\"/>\n";
    }
    o << "</g>\n";

    // Legend to the right of the plot area.
    const double lx = kRight + 24;
    double ly = kTop + 10;
    o << "<g font-size=\"13\" fill=\"#222\">\n";
    for (const auto& s : plot.series) {
        if (s.line) {
            o << "<line x1=\"" << lx << "\" y1=\"" << num(ly) << "\" x2=\"" << lx + 36 << "\" y2=\"" << num(ly)
              << "\" stroke=\"" << s.color << "\" stroke-width=\"1.8\"";
            if (s.dashed) o << " stroke-dasharray=\"6 4\"";
            o << "/>\n";
        }
        if (s.marker_every > 0)
            o << "<circle cx=\"" << lx + 18 << "\" cy=\"" << num(ly) << "\" r=\"3.5\" fill=\"white\" stroke=\""
              << s.color << "\" stroke-width=\"1.5\"/>\n";
        o << "<text x=\"" << lx + 46 << "\" y=\"" << num(ly + 4) << "\">" << xml_escape(s.label) << "</text>\n";
        ly += 24;
    }
    ly += 8;
    for (const auto& note : plot.notes) {
        o << "<text x=\"" << lx << "\" y=\"" << num(ly + 4) << "\" fill=\"#444\">" << xml_escape(note) << "</text>\n";
        ly += 20;
    }
    o << "</g>\n</svg>\n";
    return o.str();
}

std::string render_polar_svg(const LinePlot& plot) {
    constexpr double kCentreX = 330, kCentreY = 300, kRadius = 220, kRange = 40, kRing = 10;
    double y_hi = -std::numeric_limits<double>::infinity();
    for (const auto& s : plot.series)
        for (double v : s.y)
            if (std::isfinite(v)) y_hi = std::max(y_hi, v);
    if (!std::isfinite(y_hi)) y_hi = 0.0;
    const double top = std::ceil(y_hi / kRing) * kRing, floor = top - kRange;
    auto radius = [&](double y) { return kRadius * (std::clamp(y, floor, top) - floor) / kRange; };
    auto point = [&](double angle_deg, double y) {
        const double a = angle_deg * 3.14159265358979323846 / 180.0, rr = radius(y);
        return num(kCentreX + rr * std::sin(a)) + "," + num(kCentreY - rr * std::cos(a));
    };
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kWidth << "\" height=\"" << kHeight + 40
      << "\" viewBox=\"0 0 " << kWidth << ' ' << kHeight + 40 << "\" font-family=\"DejaVu Sans, Arial, sans-serif\">\n"
      << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    o << "<text x=\"" << kCentreX << "\" y=\"32\" text-anchor=\"middle\" font-size=\"18\">" << xml_escape(plot.title)
      << "</text>\n";
    if (!plot.subtitle.empty())
        o << "<text x=\"" << kCentreX << "\" y=\"54\" text-anchor=\"middle\" font-size=\"13\" fill=\"#444\">"
          << xml_escape(plot.subtitle) << "</text>\n";
    o << "<g stroke=\"#ddd\" stroke-width=\"1\" fill=\"none\">\n";
    for (double ring = floor + kRing; ring <= top + 1e-9; ring += kRing)
        o << "<circle cx=\"" << kCentreX << "\" cy=\"" << kCentreY << "\" r=\"" << num(radius(ring)) << "\"/>\n";
    for (int a = 0; a < 360; a += 30)
        o << "<line x1=\"" << kCentreX << "\" y1=\"" << kCentreY << "\" x2=\"" << point(a, top).substr(0, point(a, top).find(','))
          << "\" y2=\"" << point(a, top).substr(point(a, top).find(',') + 1) << "\"/>\n";
    o << "</g>\n<g font-size=\"12\" fill=\"#222\">\n";
    for (double ring = floor + kRing; ring <= top + 1e-9; ring += kRing)
        o << "<text x=\"" << num(kCentreX + 4) << "\" y=\"" << num(kCentreY - radius(ring) - 3) << "\">"
          << tick_label(ring, kRing) << "</text>\n";
    for (int a = 0; a < 360; a += 30) {
        const double rad = a * 3.14159265358979323846 / 180.0;
        o << "<text x=\"" << num(kCentreX + (kRadius + 16) * std::sin(rad)) << "\" y=\""
          << num(kCentreY - (kRadius + 16) * std::cos(rad) + 4) << "\" text-anchor=\"middle\">" << a << "</text>\n";
    }
    o << "</g>\n";
    o << "<text x=\"" << kCentreX << "\" y=\"" << num(kCentreY + kRadius + 48) << "\" text-anchor=\"middle\" "
      << "font-size=\"14\">" << xml_escape(plot.x_label + "; radius: " + plot.y_label) << "</text>\n";
    for (const auto& s : plot.series) {
        if (s.line) {
            o << "<polyline fill=\"none\" stroke=\"" << s.color << "\" stroke-width=\"1.8\"";
            if (s.dashed) o << " stroke-dasharray=\"6 4\"";
            o << " points=\"";
            for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i)
                if (std::isfinite(s.y[i])) o << point(s.x[i], s.y[i]) << ' ';
            o << "\"/>\n";
        }
        if (s.marker_every > 0)
            for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); i += s.marker_every)
                if (std::isfinite(s.y[i])) {
                    const std::string p = point(s.x[i], s.y[i]);
                    o << "<circle cx=\"" << p.substr(0, p.find(',')) << "\" cy=\"" << p.substr(p.find(',') + 1)
                      << "\" r=\"3\" fill=\"white\" stroke=\"" << s.color << "\" stroke-width=\"1.4\"/>\n";
                }
    }
    const double lx = kCentreX + kRadius + 70;
    double ly = 90;
    o << "<g font-size=\"13\" fill=\"#222\">\n";
    for (const auto& s : plot.series) {
        o << "<line x1=\"" << lx << "\" y1=\"" << num(ly) << "\" x2=\"" << lx + 36 << "\" y2=\"" << num(ly)
          << "\" stroke=\"" << s.color << "\" stroke-width=\"1.8\"" << (s.dashed ? " stroke-dasharray=\"6 4\"" : "")
          << (s.line ? "" : " stroke-opacity=\"0\"") << "/>\n";
        if (s.marker_every > 0)
            o << "<circle cx=\"" << lx + 18 << "\" cy=\"" << num(ly) << "\" r=\"3\" fill=\"white\" stroke=\""
              << s.color << "\" stroke-width=\"1.4\"/>\n";
        o << "<text x=\"" << lx + 46 << "\" y=\"" << num(ly + 4) << "\">" << xml_escape(s.label) << "</text>\n";
        ly += 24;
    }
    ly += 8;
    for (const auto& note : plot.notes) {
        o << "<text x=\"" << lx << "\" y=\"" << num(ly + 4) << "\" fill=\"#444\">" << xml_escape(note) << "</text>\n";
        ly += 20;
    }
    o << "</g>\n</svg>\n";
    return o.str();
}

}  // namespace sie::solver
