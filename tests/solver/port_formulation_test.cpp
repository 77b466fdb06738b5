// The port formulation on small meshes against independent truths: the
// analytic sections (e^{-j beta L} through a straight guide, pi - 2 beta L
// off a short), the mode-matching iris, reciprocity and losslessness, the
// two revisions of the port set-up, and the conditioning at the resonance
// of the cavity that shorting the ports would make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "mode_matching.h"
#include "solver/ports/port_case.h"
#include "solver/mesh/surface.h"

namespace {

using namespace sie;
using namespace sie::solver;
using cplx = std::complex<double>;

constexpr double a = 22.86e-3;
constexpr double kC0 = 299792458.0;
// Coarse test meshes: a / 5 cells, about lambda / 6 at 10 GHz.
constexpr double kTestCell = a / 5.0;

double k_of(double f) { return 2.0 * M_PI * f / kC0; }
double beta10(double k, double width = a) { return std::sqrt(k * k - std::pow(M_PI / width, 2)); }
double degrees_between(cplx x, cplx y) { return std::abs(std::arg(x / y)) * 180.0 / M_PI; }

struct Solved {
    std::vector<PortModeEntry> modes;
    std::vector<PortSolution> s;
};

Solved solve(PortCaseOptions o, const std::vector<double>& freqs) {
    o.cell = o.cell.value_or(kTestCell);
    o.f_start = freqs.front();
    o.f_stop = freqs.back();
    o.f_count = static_cast<int>(freqs.size());
    const host::GuideMesh g = build_device(o);
    const PortSystem system(g, choose_modes(g, o), o.setup, o.counts, o.port_counts,
                            kPortNearFactor * mean_edge_length(g.mesh));
    Progress quiet("", 0, false);
    Solved out{system.modes(), {}};
    for (double f : freqs) out.s.push_back(system.solve(k_of(f), 2, quiet));
    return out;
}

PortCaseOptions device(const char* name) {
    PortCaseOptions o;
    o.device = name;
    return o;
}

// Worst reciprocity and losslessness of a run.
std::pair<double, double> checks(const Solved& r) {
    double rec = 0.0, loss = 0.0;
    for (const PortSolution& s : r.s) {
        std::vector<bool> prop;
        for (const PortModeEntry& e : r.modes) prop.push_back(e.mode.kc < s.k);
        double x = 0.0, y = 0.0;
        check_solution(s, prop, x, y);
        rec = std::max(rec, x);
        loss = std::max(loss, y);
    }
    return {rec, loss};
}

// Through a straight guide of length L the TE10 wave is delayed by
// e^{-j beta L} and nothing is reflected.
TEST(PortFormulation, RectangularSectionTransmitsWithTheGuidePhase) {
    const Solved r = solve(device("rect-section"), {8.5e9, 11.5e9});
    ASSERT_EQ(r.modes.size(), 2u);
    for (const PortSolution& s : r.s) {
        EXPECT_LT(std::abs(s.at(0, 0)), 0.03);
        EXPECT_NEAR(std::abs(s.at(1, 0)), 1.0, 0.01);
        EXPECT_LT(degrees_between(s.at(1, 0), std::polar(1.0, -beta10(s.k) * 30e-3)), 1.5);
    }
    const auto [rec, loss] = checks(r);
    EXPECT_LT(rec, 1e-3);
    EXPECT_LT(loss, 3e-2);
}

// A short at distance L reflects everything with the phase pi - 2 beta L.
TEST(PortFormulation, ShortReflectsTotallyWithTwiceTheGuidePhase) {
    const Solved r = solve(device("rect-short"), {9e9, 11e9});
    ASSERT_EQ(r.modes.size(), 1u);
    for (const PortSolution& s : r.s) {
        EXPECT_NEAR(std::abs(s.at(0, 0)), 1.0, 0.01);
        EXPECT_LT(degrees_between(s.at(0, 0), std::polar(1.0, M_PI - 2.0 * beta10(s.k) * 30e-3)), 2.0);
    }
}

// The TEM wave of a coaxial line travels at the speed of light.
TEST(PortFormulation, CoaxialSectionDelaysTheTemWaveByKL) {
    PortCaseOptions o = device("coax-section");
    o.cell = 2e-3;
    const Solved r = solve(o, {10e9});
    const PortSolution& s = r.s[0];
    EXPECT_LT(std::abs(s.at(0, 0)), 0.05);
    EXPECT_NEAR(std::abs(s.at(1, 0)), 1.0, 0.02);
    EXPECT_LT(degrees_between(s.at(1, 0), std::polar(1.0, -s.k * 20e-3)), 2.0);
}

// Above the second cut-off, with two modes per port, a straight guide
// couples neither mode into the other: TE10 and TE20 pass apart.
TEST(PortFormulation, StraightSectionDoesNotCoupleItsModes) {
    PortCaseOptions o = device("rect-section");
    o.cell = a / 6.0;
    const Solved r = solve(o, {14e9});
    ASSERT_EQ(r.modes.size(), 4u);
    const PortSolution& s = r.s[0];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (r.modes[i].mode.name != r.modes[j].mode.name) {
                EXPECT_LT(std::abs(s.at(j, i)), 0.05);
            }
    EXPECT_NEAR(std::abs(s.at(2, 0)), 1.0, 0.02);  // TE10 through
    EXPECT_NEAR(std::abs(s.at(3, 1)), 1.0, 0.03);  // TE20 through
}

// The inductive iris against mode matching, reference planes moved to its
// faces; the coarse mesh meets a few per cent.
TEST(PortFormulation, IrisAgreesWithModeMatching) {
    const Solved r = solve(device("rect-iris"), {10e9});
    const PortSolution& s = r.s[0];
    const test::Te10TwoPort mm = test::iris_mode_matching(a, 12e-3, 2e-3, s.k, 100);
    const double shift = beta10(s.k) * kDefaultPortDistance;
    const cplx s11 = s.at(0, 0) * std::polar(1.0, 2.0 * shift), s21 = s.at(1, 0) * std::polar(1.0, 2.0 * shift);
    EXPECT_NEAR(std::abs(s11), std::abs(mm.s11), 0.03);
    EXPECT_NEAR(std::abs(s21), std::abs(mm.s21), 0.03);
    EXPECT_LT(degrees_between(s11, mm.s11), 3.0);
    EXPECT_LT(degrees_between(s21, mm.s21), 3.0);
    const auto [rec, loss] = checks(r);
    EXPECT_LT(rec, 1e-3);
}

// The port rows test with the transpose of the port columns' expansion and
// the port-port block adds the port functions' own L operator, so the
// system matrix is symmetric (its balancing D A D keeps that) on any mesh,
// and S is reciprocal and lossless to the discretisation's accuracy, also
// where the mesh lacks the device's symmetry (the disc of circ-section,
// the step between two guides). Per case: band, reciprocity and
// losslessness bounds.
struct EnergyCase {
    const char* device;
    double f0, f1;
};

TEST(PortFormulation, SystemIsSymmetricAndSIsReciprocalAndLossless) {
    for (const EnergyCase& c : {EnergyCase{"rect-section", 8e9, 12e9}, EnergyCase{"h-step", 10e9, 12e9},
                                EnergyCase{"circ-section", 8e9, 9.5e9}, EnergyCase{"rect-iris", 8e9, 12e9}}) {
        PortCaseOptions o = device(c.device);
        o.cell = kTestCell;
        o.f_start = c.f0;
        o.f_stop = c.f1;
        const host::GuideMesh g = build_device(o);
        const PortSystem system(g, choose_modes(g, o), o.setup, o.counts, o.port_counts,
                                kPortNearFactor * mean_edge_length(g.mesh));
        Progress quiet("", 0, false);
        const std::vector<cplx> a = system.fill(k_of(c.f1), 2, quiet);
        const int n = system.unknowns();
        double largest = 0.0, asymmetry = 0.0;
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const cplx aij = a[i + static_cast<std::size_t>(j) * n], aji = a[j + static_cast<std::size_t>(i) * n];
                largest = std::max(largest, std::abs(aij));
                asymmetry = std::max(asymmetry, std::abs(aij - aji));
            }
        EXPECT_LE(asymmetry, 1e-12 * largest) << c.device;
        const Solved r = solve(o, {c.f0, 0.5 * (c.f0 + c.f1), c.f1});
        const auto [rec, loss] = checks(r);
        std::printf("%-13s |S_ij - S_ji| %.2e  ||S^H S - I|| %.2e\n", c.device, rec, loss);
        EXPECT_LE(rec, 1e-5) << c.device;
        EXPECT_LE(loss, 2e-3) << c.device;  // on these coarse a / 5 meshes; 4e-4 at the default cells
        for (const PortSolution& s : r.s)
            for (const cplx& v : s.s) EXPECT_LE(std::abs(v), 1.0 + 5e-4) << c.device;
    }
}

// Either revision of the port set-up may supply the modal samples: they
// sample the same points, and the scattering matrices agree to rounding.
TEST(PortFormulation, BothSetUpRevisionsGiveTheSameScatteringMatrix) {
    for (const char* name : {"rect-iris", "circ-section"}) {
        PortCaseOptions o = device(name);
        o.cell = std::string(name) == "circ-section" ? 6e-3 : kTestCell;
        const std::vector<double> f = {std::string(name) == "circ-section" ? 9e9 : 10e9};
        o.setup = SetupRevision::v3_0;
        const Solved r0 = solve(o, f);
        o.setup = SetupRevision::v3_1;
        const Solved r1 = solve(o, f);
        for (std::size_t i = 0; i < r0.s[0].s.size(); ++i) EXPECT_LT(std::abs(r0.s[0].s[i] - r1.s[0].s[i]), 1e-10) << name;
    }
}

// At the TE101 resonance of the cavity closed at both apertures
// (c / 2 sqrt(1/a^2 + 1/L^2) = 8.245 GHz) the EFIE block of that cavity
// is nearly singular, the full system is not: its condition stays that of
// the frequencies around.
TEST(PortFormulation, StaysWellConditionedAtTheShortedCavityResonance) {
    PortCaseOptions o = device("rect-section");
    o.cell = kTestCell;
    const host::GuideMesh g = build_device(o);
    o.f_start = o.f_stop = 8.0e9;
    o.f_count = 1;
    const PortSystem system(g, choose_modes(g, o), o.setup, o.counts, o.port_counts,
                            kPortNearFactor * mean_edge_length(g.mesh));
    Progress quiet("", 0, false);
    set_blas_threads(2);
    const int nr = system.rwg_count(), n = system.unknowns();
    auto conditions = [&](double f) {
        std::vector<cplx> full = system.fill(k_of(f), 2, quiet);
        std::vector<cplx> block(static_cast<std::size_t>(nr) * nr);
        for (int c = 0; c < nr; ++c)
            for (int r = 0; r < nr; ++r) block[r + static_cast<std::size_t>(c) * nr] = full[r + static_cast<std::size_t>(c) * n];
        return std::pair(LuFactors(n, std::move(full)).reciprocal_condition(),
                         LuFactors(nr, std::move(block)).reciprocal_condition());
    };
    // The meshed cavity resonates slightly off the analytic frequency:
    // take the worst EFIE condition near it.
    double worst_block = 1.0, worst_full = 1.0;
    for (double f = 8.17e9; f <= 8.33e9; f += 0.04e9) {
        const auto [full, block] = conditions(f);
        worst_block = std::min(worst_block, block);
        worst_full = std::min(worst_full, full);
    }
    const auto [full_away, block_away] = conditions(7.5e9);
    EXPECT_LT(worst_block, 0.1 * block_away);
    EXPECT_GT(worst_full, 0.5 * full_away);
}

}  // namespace
