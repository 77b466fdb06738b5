// The S-parameter plot of sie-ports: every S_ij, curves that coincide
// dashed over each other, the phase unwrapped (a delay line's phase falls
// through -180 degrees without a jump), the notes inside the figure.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "solver/ports/port_outputs.h"

namespace {

using namespace sie::solver;
using cplx = std::complex<double>;

// A symmetric two-port over 8-12 GHz: S11 = S22, S21 = S12, the phase of
// S21 falling by 700 degrees over the band.
PortCaseResult symmetric_line() {
    PortCaseResult r;
    r.title = "test line";
    for (int p = 0; p < 2; ++p) {
        PortModeEntry e;
        e.port = p;
        e.mode.name = "TE10";
        r.modes.push_back(e);
    }
    for (int f = 0; f < 21; ++f) {
        r.frequencies.push_back(8e9 + 2e8 * f);
        PortSolution s;
        s.modes = 2;
        const cplx t = std::polar(0.9, -M_PI * 700.0 / 180.0 * f / 20.0);
        const cplx g = std::polar(0.3, 0.5 - 0.1 * f);
        s.s = {g, t, t, g};
        r.solutions.push_back(s);
    }
    return r;
}

TEST(PortPlot, DrawsEverySijDashesCoincidingCurvesAndUnwrapsThePhase) {
    const std::string svg = port_svg_text(symmetric_line(), 60.0);
    for (const char* name : {"S11: port 1 TE10", "S12: port 1 TE10", "S21: port 2 TE10", "S22: port 2 TE10"})
        EXPECT_NE(svg.find(name), std::string::npos) << name;
    // S21 on S12 and S22 on S11, on both plots.
    EXPECT_NE(svg.find("(dashed: on S12)"), std::string::npos);
    EXPECT_NE(svg.find("(dashed: on S11)"), std::string::npos);
    const std::regex dashed_line("<polyline[^>]*stroke-dasharray");
    const std::ptrdiff_t dashed =
        std::distance(std::sregex_iterator(svg.begin(), svg.end(), dashed_line), std::sregex_iterator());
    EXPECT_EQ(dashed, 4);  // two curves on each of the two plots
    // Unwrapped: the phase axis reaches below -600 degrees.
    EXPECT_NE(svg.find(">-600<"), std::string::npos);
    EXPECT_NE(svg.find("S normalised to modal power"), std::string::npos);
}

// Curves that differ are all solid.
TEST(PortPlot, DistinctCurvesAreSolid) {
    PortCaseResult r = symmetric_line();
    for (std::size_t f = 0; f < r.solutions.size(); ++f) {
        r.solutions[f].s[3] *= std::polar(0.5, 0.5);  // S22 != S11
        r.solutions[f].s[2] *= std::polar(0.7, 0.3);  // S12 != S21
    }
    const std::string svg = port_svg_text(r, 60.0);
    EXPECT_EQ(svg.find("stroke-dasharray"), std::string::npos);
}

}  // namespace
