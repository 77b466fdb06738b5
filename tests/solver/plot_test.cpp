// The SVG plots: the dynamic range of dB plots, round-off components left
// out, a clipping note only where something is clipped, round ticks, and
// text that neither overlaps nor leaves the figure.
#include "solver/run/plot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace sie::solver;

// A text element of an SVG document: anchor, size (from its own or an
// enclosing group's font-size), translation of enclosing groups applied.
struct Text {
    // The y value is the SVG baseline with y growing downwards, so the glyphs reach from about y -
    // size to y.
    double x, y, size;
    std::string anchor, content;
};

// One regex pass over the opening and closing g and text tags, with two stacks standing in for the
// group nesting. Each opening g pushes and each closing one pops, so the groups must be balanced
// and written with a separate closing tag.
std::vector<Text> texts(const std::string& svg) {
    std::vector<Text> out;
    // The bottom entries serve text outside any group and keep back() valid there.
    std::vector<double> sizes{16.0}, shifts{0.0};
    const std::regex tag("<(/?)(g|text)([^>]*)>([^<]*)");
    // The leading space in the x and y patterns keeps them from matching inside longer attribute
    // names such as dx. Only translations of the form translate(0,dy) are read; other transforms
    // count as no shift.
    const std::regex size_attr("font-size=\"([0-9.]+)\""), x_attr(" x=\"([-0-9.]+)\""), y_attr(" y=\"([-0-9.]+)\""),
        anchor_attr("text-anchor=\"(\\w+)\""), shift_attr("translate\\(0,([-0-9.]+)\\)");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tag); it != std::sregex_iterator(); ++it) {
        const std::string closing = (*it)[1], name = (*it)[2], attributes = (*it)[3];
        std::smatch m;
        if (name == "g") {
            if (!closing.empty()) {
                sizes.pop_back(), shifts.pop_back();
                continue;
            }
            // A group without a font-size pushes the inherited one again, so that the closing tag
            // can pop unconditionally. Sizes replace each other, shifts add up: translate(0,50)
            // inside translate(0,100) gives 150.
            sizes.push_back(std::regex_search(attributes, m, size_attr) ? std::stod(m[1]) : sizes.back());
            shifts.push_back(shifts.back() + (std::regex_search(attributes, m, shift_attr) ? std::stod(m[1]) : 0.0));
        } else if (closing.empty() && std::regex_search(attributes, m, x_attr)) {
            Text t;
            t.x = std::stod(m[1]);
            t.y = std::regex_search(attributes, m, y_attr) ? std::stod(m[1]) + shifts.back() : 0.0;
            t.size = std::regex_search(attributes, m, size_attr) ? std::stod(m[1]) : sizes.back();
            t.anchor = std::regex_search(attributes, m, anchor_attr) ? std::string(m[1]) : "start";
            t.content = (*it)[4];
            out.push_back(t);
        }
    }
    return out;
}

// Width of a text in DejaVu Sans, about half its size per character.
double width(const Text& t) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so this counts characters,
    // not bytes. A minus sign U+2212 followed by "40" is five bytes but three characters, 18 units
    // wide at size 12.
    for (unsigned char c : t.content) n += (c & 0xC0) != 0x80;
    return 0.5 * t.size * static_cast<double>(n);
}

// For x = 100 and a width of 18 the left edge is 100 for "start", 91 for "middle" and 82 for
// "end".
double left_of(const Text& t) {
    return t.anchor == "middle" ? t.x - width(t) / 2 : t.anchor == "end" ? t.x - width(t) : t.x;
}

double svg_width(const std::string& svg) {
    std::smatch m;
    // A function that returns a value cannot use ASSERT_TRUE. If nothing matches, m[1] is empty
    // and std::stod throws, which fails the test too. The space before width keeps stroke-width
    // from matching.
    EXPECT_TRUE(std::regex_search(svg, m, std::regex("<svg[^>]* width=\"([0-9.]+)\"")));
    return std::stod(m[1]);
}

double svg_height(const std::string& svg) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(svg, m, std::regex("<svg[^>]* height=\"([0-9.]+)\"")));
    return std::stod(m[1]);
}

// Every text inside the figure, and no two overlapping.
void expect_readable(const std::string& svg) {
    const auto all = texts(svg);
    ASSERT_FALSE(all.empty());
    const double w = svg_width(svg), h = svg_height(svg);
    for (const Text& t : all) {
        EXPECT_GE(left_of(t), 0.0) << t.content;
        EXPECT_LE(left_of(t) + width(t), w) << t.content;
        EXPECT_GE(t.y - t.size, 0.0) << t.content;
        EXPECT_LE(t.y, h) << t.content;
    }
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const Text &a = all[i], &b = all[j];
            // An empty text has zero width, yet it would be reported as an overlap if its anchor
            // fell inside another text.
            if (a.content.empty() || b.content.empty()) continue;
            const bool apart_x = left_of(a) + width(a) <= left_of(b) || left_of(b) + width(b) <= left_of(a);
            // Baselines may be a little closer than a full text size: two texts of size 12 count
            // as apart from 9.6 units on.
            const bool apart_y = std::abs(a.y - b.y) >= 0.8 * std::min(a.size, b.size);
            EXPECT_TRUE(apart_x || apart_y) << "'" << a.content << "' overlaps '" << b.content << "'";
        }
}

// The y tick labels of a Cartesian plot (right-aligned at the axis).
std::vector<double> y_ticks(const std::string& svg) {
    // Relies on the tick labels being the only end-anchored texts. Each must start with a number
    // that std::stod reads, so with an ASCII minus, or it throws.
    std::vector<double> v;
    for (const Text& t : texts(svg))
        if (t.anchor == "end") v.push_back(std::stod(t.content));
    return v;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A co-polarised curve near 10 dBsm with a null, and a cross-polarised one
// at round-off (near -300 dBsm), as the sphere's principal cuts give.
LinePlot cut_like(double cross_db) {
    // Both curves have 37 samples, 5 degrees apart, so index 18 is the null at 90 degrees. The
    // cross curve ripples by up to 1 dB about cross_db.
    LinePlot p;
    p.title = "cut";
    p.y_label = "RCS (dBsm)";
    p.db_range = 60.0;
    p.roundoff_db = 100.0;
    PlotSeries co{"co", {}, {}, "#1f77b4"}, cross{"cross", {}, {}, "#d62728"};
    for (int i = 0; i <= 180; i += 5) {
        co.x.push_back(i), cross.x.push_back(i);
        co.y.push_back(i == 90 ? -400.0 : 10.0 * std::cos(i * M_PI / 180.0));
        cross.y.push_back(cross_db + std::sin(i * 1.0));
    }
    p.series = {co, cross};
    return p;
}

TEST(Plot, DbAxisSpansTheRangeBelowTheMaximumAndSaysWhatIsClipped) {
    struct Case {
        // With the maximum at 10, the floor is at -50 and the round-off limit at -90. So -300 is
        // round-off, -75 is only below the floor, and -20 is drawn.
        double cross_db;
        bool cross_drawn;
        // The "<" in the last case's text is the start of the closing tag: a drawn curve's legend
        // entry must end right after its name.
        const char* legend;
    } cases[] = {{-300.0, false, "cross: round-off, not drawn"},
                 {-75.0, false, "cross: below the floor,"},
                 {-20.0, true, "cross<"}};
    for (const Case& c : cases) {
        const std::string svg = render_svg(cut_like(c.cross_db));
        const auto ticks = y_ticks(svg);
        ASSERT_FALSE(ticks.empty());
        // 60 dB below the maximum (10 dBsm) and no further.
        EXPECT_EQ(*std::max_element(ticks.begin(), ticks.end()), 10.0) << c.cross_db;
        EXPECT_EQ(*std::min_element(ticks.begin(), ticks.end()), -50.0) << c.cross_db;
        // The co-polarised curve must stay although its null is far below the round-off limit: a
        // few low values do not make a whole curve round-off.
        EXPECT_EQ(count(svg, "<polyline"), c.cross_drawn ? 2u : 1u) << c.cross_db;
        EXPECT_NE(svg.find(c.legend), std::string::npos) << c.cross_db;
        // The co-polarised null at -400 is drawn on the floor, and said so.
        EXPECT_NE(svg.find("values below the floor (-50) are"), std::string::npos) << c.cross_db;
        expect_readable(svg);
    }
}

TEST(Plot, NoClippingNoteWhereNothingIsClipped) {
    LinePlot p = cut_like(-20.0);
    p.series[0].y[18] = 5.0;  // no null
    const std::string svg = render_svg(p);
    EXPECT_EQ(svg.find("clipped"), std::string::npos);
    // The data alone (-21 to 10 dBsm) set the axis.
    const auto ticks = y_ticks(svg);
    // The lowest value, near -21, is rounded outwards to -30; the axis does not stretch to the -50
    // that db_range would allow.
    EXPECT_EQ(*std::min_element(ticks.begin(), ticks.end()), -30.0);
    EXPECT_EQ(*std::max_element(ticks.begin(), ticks.end()), 10.0);
}

TEST(Plot, RoundTicksFromTheSpan) {
    // The first tick is the smallest multiple of the step not below the start: -45 with step 10
    // gives -40, and 8 with step 0.5 stays 8. The sum 0.1 + 0.2 lies just above 0.3 in floating
    // point and must still give 0.3, not 0.4.
    struct Case {
        double from, step, first;
    } cases[] = {{23.86, 20.0, 40.0}, {0.0, 30.0, 0.0}, {-45.0, 10.0, -40.0}, {0.1 + 0.2, 0.1, 0.3}, {8.0, 0.5, 8.0}};
    for (const Case& c : cases) EXPECT_NEAR(first_tick(c.from, c.step), c.first, 1e-12) << c.from;

    LinePlot p;
    // With x_tick at 0 the step comes from the span: 119.24 is expected to give 20, hence labels
    // from 40 to 140.
    p.x_min = 23.86, p.x_max = 143.1, p.x_tick = 0.0;
    p.series = {{"s", {23.86, 143.1}, {1.0, 2.0}}};
    std::vector<std::string> labels;
    // Picks out the x tick labels: centred, low in the figure and made of digits only, which
    // leaves out the title and axis names.
    for (const Text& t : texts(render_svg(p)))
        if (t.anchor == "middle" && t.y > 400 && !t.content.empty() &&
            t.content.find_first_not_of("0123456789") == std::string::npos)
            labels.push_back(t.content);
    EXPECT_EQ(labels, (std::vector<std::string>{"40", "60", "80", "100", "120", "140"}));
}

TEST(Plot, LongTextWrapsInsideTheFigure) {
    LinePlot p = cut_like(-20.0);
    p.title = "PEC sphere, a = 1 m, ka = 0.5 to 3: bistatic RCS at ka = 0.5, 23.8567 MHz (the first of 26 "
              "frequencies; all in rcs.csv)";
    p.subtitle = "CFIE, 900 unknowns, box.msh, not a sphere (nodes up to 42.8% off the fitted one), no Mie "
                 "comparison, 600 triangles, 2 bodies, open";
    p.notes = {"reference planes: the port apertures; S normalised to modal power"};
    // The new series is built with its own copies of x and y before push_back can reallocate the
    // vector they are read from.
    for (int i = 0; i < 12; ++i) p.series.push_back({"a long legend entry for the series number " + std::to_string(i),
                                                     p.series[0].x, p.series[0].y});
    const std::string svg = render_svg(p);
    expect_readable(svg);
    EXPECT_GT(svg_height(svg), 560.0);  // grown for the legend
    // The search runs over the raw SVG, so the wrapped title must keep this phrase unbroken on at
    // least one line.
    EXPECT_GE(count(svg, "the first of 26"), 1u);

    const std::string column = render_svg_column({p, cut_like(-300.0)});
    // The coordinates stay comparable across stacked plots because texts() adds the vertical shift
    // of the enclosing groups.
    expect_readable(column);
    EXPECT_NEAR(svg_height(column), svg_height(svg) + svg_height(render_svg(cut_like(-300.0))), 0.02);
    // An id must be unique within an SVG document, or one plot's curves could be clipped to the
    // other's area; hence an index per plot.
    EXPECT_EQ(count(column, "<clipPath id=\"area0\""), 1u);
    EXPECT_EQ(count(column, "<clipPath id=\"area1\""), 1u);
}

TEST(Plot, PolarLabelsStayClearOfEachOther) {
    for (double cross : {-300.0, -20.0}) {
        LinePlot p = cut_like(cross);
        p.x_max = 360.0;
        const std::string svg = render_polar_svg(p);
        expect_readable(svg);
        // The threshold of -100 merely separates the two loop values: round-off is left out of
        // polar plots as well.
        EXPECT_EQ(count(svg, "<polyline"), cross > -100.0 ? 2u : 1u);
    }
}

TEST(Plot, WrapWordsKeepsEveryWordWithinTheColumns) {
    const std::string text = "values below the floor (\u221240) are clipped to it, and a wordthatislongerthanthecolumns";
    const auto lines = wrap_words(text, 16);
    std::string joined;
    for (const auto& l : lines) {
        joined += (joined.empty() ? "" : " ") + l;
        // Only a line of several words must fit; a single word longer than the columns stays whole
        // on its own line.
        if (l.find(' ') != std::string::npos) {
            // size() counts bytes, and the minus sign takes three for one column, hence the
            // allowance of two.
            EXPECT_LE(l.size(), 16u + 2u) << l;  // one 3-byte character
        }
    }
    // Joining the lines with single spaces must restore the text, so no word is lost, split or
    // reordered.
    EXPECT_EQ(joined, text);
    // Empty text gives one empty line, not an empty list.
    EXPECT_EQ(wrap_words("", 10), std::vector<std::string>{""});
}

}  // namespace
