// The fast frequency sweep against independent truths: the set-valued AAA
// fit recovers known rational functions exactly at points it did not use,
// the adaptive sampling reproduces a known response on a fine grid from a
// few samples, the band is split at cut-offs, a model beyond its check
// fails the run, and on a small iris the model agrees with direct solves
// at every requested frequency.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <limits>

#include "scatter_support.h"
#include "solver/ports/frequency_sweep.h"
#include "solver/ports/port_case.h"
#include "solver/run/physics_checks.h"

namespace {

using namespace sie::solver;
using cplx = std::complex<double>;

// Functions sharing their poles, as the entries of one S matrix do.
struct RationalCase {
    const char* name;
    std::vector<cplx> poles;
    int functions;
};

std::vector<cplx> rational(const RationalCase& c, double x) {
    std::vector<cplx> v;
    for (int k = 0; k < c.functions; ++k) {
        cplx r = 0.1 * (k + 1);
        for (std::size_t p = 0; p < c.poles.size(); ++p)
            r += cplx(1.0 + 0.3 * k, 0.2 * static_cast<double>(p) - 0.1 * k) * 0.05 / (x - c.poles[p]);
        v.push_back(r);
    }
    return v;
}

class RecoversRational : public ::testing::TestWithParam<RationalCase> {};

TEST_P(RecoversRational, AtPointsItDidNotUse) {
    const RationalCase& c = GetParam();
    std::vector<double> x;
    std::vector<std::vector<cplx>> f;
    for (int i = 0; i < 40; ++i) {
        x.push_back(-1.0 + 2.0 * i / 39.0);
        f.push_back(rational(c, x.back()));
    }
    const BarycentricModel m = aaa_fit(x, f);
    // Type (n, n) needs n + 1 support points.
    EXPECT_LE(m.terms(), static_cast<int>(c.poles.size()) + 2);
    double worst = 0.0;
    for (int i = 0; i < 101; ++i) {
        const double t = -1.0 + 2.0 * (i + 0.37) / 101.0;
        const std::vector<cplx> r = m.evaluate(t), e = rational(c, t);
        for (int k = 0; k < c.functions; ++k) worst = std::max(worst, std::abs(r[k] - e[k]));
    }
    EXPECT_LT(worst, 1e-10) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoversRational,
    ::testing::Values(RationalCase{"OnePole", {cplx(0.2, 0.3)}, 1},
                      RationalCase{"TwoPolesFourEntries", {cplx(-0.4, 0.2), cplx(0.5, -0.15)}, 4},
                      RationalCase{"FivePolesNearTheBand",
                                   {cplx(-0.9, 0.05), cplx(-0.3, 0.1), cplx(0.1, -0.08), cplx(0.6, 0.12),
                                    cplx(1.2, 0.3)},
                                   9}),
    [](const auto& info) { return std::string(info.param.name); });

// A resonant response on 1001 points from a few samples: the written
// values agree with the truth everywhere, the check with its solves.
TEST(AdaptiveSweep, ReproducesAResonanceOnAFineGrid) {
    const RationalCase c{"Resonance", {cplx(0.3, 0.04), cplx(0.3, -0.04), cplx(-2.0, 0.5)}, 4};
    std::vector<double> grid;
    for (int i = 0; i < 1001; ++i) grid.push_back(8e9 + 4e9 * i / 1000.0);
    auto truth = [&](double f) { return rational(c, (f - 10e9) / 2e9); };
    int calls = 0;
    AdaptiveSweepSettings s;
    s.tolerance = 1e-6;
    const AdaptiveSweepOutcome o = adaptive_sweep(
        grid, [&](int i) { ++calls; return truth(grid[i]); }, s);
    EXPECT_TRUE(o.converged);
    EXPECT_LT(calls, 30);
    EXPECT_EQ(calls, static_cast<int>(o.solved.size() + o.checked.size()));
    ASSERT_EQ(o.checked.size(), 2u);
    double worst = 0.0;
    for (int i = 0; i < 1001; ++i)
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(o.values[i][k] - truth(grid[i])[k]));
    EXPECT_LT(worst, 1e-6);
    EXPECT_LT(o.check_error, 1e-6);
    EXPECT_LT(o.estimated_error, 1e-6);
}

PortModeEntry mode(int port, const char* name, double cutoff_hz) {
    PortModeEntry e;
    e.port = port;
    e.mode.name = name;
    e.mode.kc = 2.0 * M_PI * cutoff_hz / 299792458.0;
    return e;
}

// A mode whose cut-off lies in the band: one model on each side, a
// sub-band too short for a model solved directly.
struct SplitCase {
    const char* name;
    double cutoff_hz;
    int direct_points;  // expected points solved directly
};

class SplitsTheBand : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitsTheBand, AtTheCutOff) {
    const SplitCase& c = GetParam();
    std::vector<double> freqs;
    for (int i = 0; i < 101; ++i) freqs.push_back(8e9 + 8e9 * i / 100.0);
    const std::vector<PortModeEntry> modes{mode(0, "TE10", 6.56e9), mode(0, "TE20", c.cutoff_hz)};
    // Smooth on either side of the cut-off, different across it.
    auto solve = [&](double f) {
        PortSolution s;
        s.k = 2.0 * M_PI * f / 299792458.0;
        s.modes = 2;
        s.reciprocal_condition = 0.5;
        const double x = (f - 12e9) / 4e9, side = f > c.cutoff_hz ? 1.0 : 0.0;
        for (int k = 0; k < 4; ++k) s.s.push_back(cplx(0.3 + 0.1 * k, side) / (x - cplx(0.1 * k, 0.6)));
        return s;
    };
    SweepRecord record;
    const std::vector<PortSolution> out = adaptive_port_sweep(freqs, modes, solve, {}, record);
    ASSERT_EQ(out.size(), freqs.size());
    ASSERT_FALSE(record.notes.empty());
    EXPECT_NE(record.notes.front().find("split at the TE20 cut-off of port 1"), std::string::npos);
    EXPECT_EQ(static_cast<int>(record.direct_hz.size()), c.direct_points);
    double worst = 0.0;
    for (std::size_t f = 0; f < freqs.size(); ++f) {
        const PortSolution e = solve(freqs[f]);
        EXPECT_DOUBLE_EQ(out[f].k, e.k);
        for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(out[f].s[k] - e.s[k]));
    }
    EXPECT_LT(worst, 1e-4);
    EXPECT_LT(record.solves(), 60);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitsTheBand,
                         ::testing::Values(SplitCase{"MidBand", 13.1e9, 0}, SplitCase{"NearTheTop", 15.5e9, 7}),
                         [](const auto& info) { return std::string(info.param.name); });

// A matched step at the middle of a 0.2 m guide (TE10, a = 22.86 mm):
// S21 = t e^{-j beta L}, S11 = r e^{-j beta L} with smooth r, t. The phase
// of the guides, beta L from 9 to 42 rad over the band, is far from
// rational in f; moved by L / 2 at each port it leaves r and t. The model
// with the planes moved reproduces the exact S everywhere with fewer solves
// than the one that models the guides' phase as well.
TEST(AdaptivePortSweep, MovesTheGuidesPhaseOutOfTheModel) {
    const double length = 0.2, cutoff = 6.557e9;
    std::vector<double> freqs;
    for (int i = 0; i < 201; ++i) freqs.push_back(8e9 + 4e9 * i / 200.0);
    const std::vector<PortModeEntry> modes{mode(0, "TE10", cutoff), mode(1, "TE10", cutoff)};
    auto solve = [&](double f) {
        PortSolution s;
        s.k = 2.0 * M_PI * f / 299792458.0;
        s.modes = 2;
        s.reciprocal_condition = 0.5;
        const double kc = 2.0 * M_PI * cutoff / 299792458.0;
        const cplx line = std::polar(1.0, -std::sqrt(s.k * s.k - kc * kc) * length);
        const double x = (f - 10e9) / 2e9;
        const cplx r1 = 0.3 / cplx(1.0 + 0.4 * x, 0.8), r2 = cplx(0.1, 0.2) / cplx(1.0 - 0.3 * x, 0.7);
        const cplx t = 0.9 / cplx(1.0, 0.3 * x);
        s.s = {r1 * line, t * line, t * line, r2 * line};
        return s;
    };
    auto run = [&](const std::vector<double>& lengths, SweepRecord& record) {
        const std::vector<PortSolution> out = adaptive_port_sweep(freqs, modes, solve, {}, record, lengths);
        double worst = 0.0;
        for (std::size_t f = 0; f < freqs.size(); ++f) {
            const PortSolution e = solve(freqs[f]);
            for (int k = 0; k < 4; ++k) worst = std::max(worst, std::abs(out[f].s[k] - e.s[k]));
        }
        return worst;
    };
    SweepRecord moved, plain;
    EXPECT_LT(run({0.5 * length, 0.5 * length}, moved), 1e-4);
    EXPECT_LT(run({}, plain), 1e-4);
    EXPECT_LT(moved.solves(), plain.solves());
    EXPECT_LE(moved.solves(), 12);
}

// The model beyond its check fails the run with one line; a NaN too;
// --no-checks records it.
TEST(SweepCheck, FailsBeyondTheFactorAndOnNaN) {
    SweepRecord r;
    r.adaptive = true;
    r.tolerance = 1e-4;
    r.check_factor = kSweepCheckFactor;
    r.checked_hz = {10e9};
    for (double e : {5e-4, 9.9e-4}) {
        r.check_error = e;
        EXPECT_NO_THROW(enforce_sweep_check(r, true));
    }
    for (double e : {1.1e-3, 0.5, std::numeric_limits<double>::quiet_NaN()}) {
        r.check_error = e;
        EXPECT_THROW(enforce_sweep_check(r, true), CheckFailure) << e;
        EXPECT_NO_THROW(enforce_sweep_check(r, false));
    }
}

// A small iris: the written points of the adaptive sweep against the
// direct solve of every one of them.
TEST(AdaptivePortSweep, AgreesWithDirectSolvesOnASmallIris) {
    PortCaseOptions o;
    o.device = "rect-iris";
    o.cell = 22.86e-3 / 4.0;
    o.cells_per_wavelength = 4;
    o.f_count = 21;
    o.grading = 1.0;  // uniform: a small system for the 21 direct solves
    o.maps = false;
    o.threads = 2;
    const test::ScratchDir dir;  // of its own: suites of other checkouts may run at the same time
    o.output = dir.file("adaptive");
    const PortCaseResult a = run_port_case(o);
    o.adaptive_sweep = false;
    o.output = dir.file("direct");
    const PortCaseResult d = run_port_case(o);
    ASSERT_TRUE(a.sweep.adaptive);
    EXPECT_FALSE(d.sweep.adaptive);
    ASSERT_EQ(a.solutions.size(), d.solutions.size());
    EXPECT_LT(a.sweep.solves(), 20);
    double worst = 0.0;
    for (std::size_t f = 0; f < a.solutions.size(); ++f)
        for (std::size_t k = 0; k < a.solutions[f].s.size(); ++k)
            worst = std::max(worst, std::abs(a.solutions[f].s[k] - d.solutions[f].s[k]));
    EXPECT_LT(worst, 1e-4);
    EXPECT_LE(a.sweep.check_error, 1e-4);
}

}  // namespace
