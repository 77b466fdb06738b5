// Reference-plane shifts and renormalisation of a generalised scattering
// matrix, against closed forms: the straight guide, a round trip of the
// planes, renormalising to a mode's own impedance, a matched line between
// other terminations (Pozar 2012, sec. 4.3, 4.4), and on a solved device.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>

#include "solver/mesh/surface.h"
#include "solver/ports/deembedding.h"
#include "solver/ports/port_case.h"
#include "solver/scatter/formulation.h"

namespace {

using namespace sie::solver;
namespace host = sie::host;
using cplx = std::complex<double>;

constexpr double a = 22.86e-3, b = 10.16e-3;
constexpr double kC0 = 299792458.0;
const cplx j(0.0, 1.0);

double k_of(double f) { return 2.0 * M_PI * f / kC0; }

GuideMode te(int m, int n, double width = a, double height = b) {
    GuideMode g;
    g.kind = MODE_KIND_TE;
    g.m = m;
    g.n = n;
    g.kc = std::hypot(m * M_PI / width, n * M_PI / height);
    g.name = "TE" + std::to_string(m) + std::to_string(n);
    return g;
}

// Two ports of one guide, the modes listed per port.
std::vector<PortModeEntry> two_ports(const std::vector<GuideMode>& modes) {
    std::vector<PortModeEntry> e;
    for (int p = 0; p < 2; ++p)
        for (const GuideMode& m : modes) e.push_back({p, p, 0, m});
    return e;
}

// The S of a straight empty guide of length L: each mode through with
// e^{-j beta L}, nothing reflected, nothing converted.
PortSolution straight(double k, const std::vector<PortModeEntry>& e, double length) {
    PortSolution s;
    s.k = k;
    s.modes = static_cast<int>(e.size());
    s.s.assign(e.size() * e.size(), 0.0);
    const int half = s.modes / 2;
    for (int i = 0; i < half; ++i) {
        const cplx t = std::exp(-j * propagation_constant(k, e[i].mode.kc) * length);
        s.s[(i + half) + static_cast<std::size_t>(i) * s.modes] = t;
        s.s[i + static_cast<std::size_t>(i + half) * s.modes] = t;
    }
    return s;
}

host::GuideAperture rectangle() {
    host::GuideAperture ap;
    ap.kind = SIE_PORT_RECTANGULAR;
    ap.dim_a = a;
    ap.dim_b = b;
    return ap;
}

// Moving both planes of a straight section of length L into it by L / 2
// (d = -L/2 each) leaves a section of length zero: S21 = 1 for every mode,
// the evanescent ones (factor e^{alpha L}) included.
TEST(Deembedding, StraightGuideOfLengthLBecomesAThrough) {
    const std::vector<PortModeEntry> e = two_ports({te(1, 0), te(2, 0), te(0, 1)});
    for (double f : {8e9, 10e9, 12e9})
        for (double length : {0.01, 0.03, 0.05}) {
            PortSolution s = straight(k_of(f), e, length);
            shift_planes(s, e, {{0, -length / 2}, {1, -length / 2}}, 2);
            for (int i = 0; i < 3; ++i) {
                EXPECT_NEAR(std::abs(s.at(i + 3, i) - 1.0), 0.0, 1e-12) << f << " " << length << " " << i;
                EXPECT_NEAR(std::abs(s.at(i, i + 3) - 1.0), 0.0, 1e-12);
                EXPECT_EQ(s.at(i, i), cplx(0.0));
            }
        }
}

// A shift of +d then -d returns S; the reflection of a port moved by d
// gains e^{-2 j beta d} (Pozar eq. 4.71), e^{-2 alpha d} below cut-off.
TEST(Deembedding, ShiftThereAndBackReturnsSAndReflectionsGainTwiceThePath) {
    const std::vector<PortModeEntry> e = two_ports({te(1, 0), te(2, 0)});
    struct Case { double f, d1, d2; };
    for (const Case c : {Case{9e9, 0.02, 0.02}, Case{11e9, -0.013, 0.004}, Case{10e9, 0.05, -0.03}}) {
        PortSolution s;
        s.k = k_of(c.f);
        s.modes = 4;
        for (int q = 0; q < 16; ++q) s.s.push_back(cplx(0.1 * q - 0.7, 0.05 * q * q - 0.3));
        PortSolution moved = s;
        shift_planes(moved, e, {{0, c.d1}, {1, c.d2}}, 2);
        const cplx beta_te20 = propagation_constant(s.k, e[1].mode.kc);
        EXPECT_NEAR(std::abs(moved.at(1, 1) - s.at(1, 1) * std::exp(-2.0 * j * beta_te20 * c.d1)), 0.0, 1e-12);
        EXPECT_LT(beta_te20.imag(), 0.0);  // TE20 is cut off: the factor is e^{-2 alpha d}
        shift_planes(moved, e, {{0, -c.d1}, {1, -c.d2}}, 2);
        for (int q = 0; q < 16; ++q) EXPECT_NEAR(std::abs(moved.s[q] - s.s[q]), 0.0, 1e-12) << q;
    }
}

// A plane moved far towards the device grows an evanescent mode without
// bound: refused, S unchanged by the refusal's message; a port the device
// does not have is refused too.
TEST(Deembedding, RefusesAShiftThatWouldOverflowAndAMissingPort) {
    const std::vector<PortModeEntry> e = two_ports({te(1, 0), te(3, 0)});
    PortSolution s = straight(k_of(9e9), e, 0.03);
    s.s[1] = 0.5;  // TE30 reflected at port 1
    EXPECT_THROW(shift_planes(s, e, {{0, -2.0}}, 2), std::invalid_argument);
    EXPECT_THROW(shift_planes(s, e, {{2, 0.01}}, 2), std::invalid_argument);
    EXPECT_NO_THROW(shift_planes(s, e, {{0, 2.0}}, 2));  // away from the device: decays
    for (const cplx& v : s.s) EXPECT_TRUE(std::isfinite(v.real()) && std::isfinite(v.imag()));
}

struct BadShift {
    const char* text;
    const char* says;
};

TEST(Deembedding, ParsesShiftsAndRefusesMalformedOnes) {
    const PlaneShifts p = parse_plane_shifts("port1=0.02,port2=-1.5e-3");
    ASSERT_EQ(p.size(), 2u);
    EXPECT_DOUBLE_EQ(p.at(0), 0.02);
    EXPECT_DOUBLE_EQ(p.at(1), -1.5e-3);
    for (const BadShift c : {BadShift{"", "empty"}, BadShift{"port1", "not portN=METRES"},
                             BadShift{"port0=0.1", "start at 1"}, BadShift{"port1=0.1,port1=0.2", "twice"},
                             BadShift{"port1=nan", "not a length"}, BadShift{"port1=0.1m", "not portN=METRES"},
                             BadShift{"p1=0.1", "not portN=METRES"}, BadShift{"port1=1e9", "not a length"}}) {
        try {
            parse_plane_shifts(c.text);
            ADD_FAILURE() << c.text;
        } catch (const std::invalid_argument& err) {
            EXPECT_NE(std::string(err.what()).find(c.says), std::string::npos) << err.what();
            EXPECT_NE(std::string(err.what()).find("--deembed"), std::string::npos);
        }
    }
}

// The power-voltage impedance of TE10 is 2 (b / a) eta0 k / beta, of the
// coaxial TEM eta0 ln(b/a) / 2 pi; modes without a voltage are refused.
TEST(Renormalization, PowerVoltageImpedancesOfTheStandardModes) {
    const double k = k_of(10e9);
    const double beta = std::sqrt(k * k - std::pow(M_PI / a, 2));
    EXPECT_NEAR(std::abs(power_voltage_impedance(rectangle(), te(1, 0), k) -
                         2.0 * b / a * kFreeSpaceImpedance * k / beta),
                0.0, 1e-9);
    host::GuideAperture coax;
    coax.kind = SIE_PORT_COAXIAL;
    coax.dim_a = 1.5e-3;
    coax.dim_b = 3.5e-3;
    GuideMode tem;
    tem.kind = MODE_KIND_TEM;
    tem.name = "TEM";
    EXPECT_NEAR(power_voltage_impedance(coax, tem, k).real(), kFreeSpaceImpedance * std::log(3.5 / 1.5) / (2 * M_PI),
                1e-9);
    // Below cut-off the impedance of a TE mode is inductive.
    EXPECT_GT(power_voltage_impedance(rectangle(), te(2, 0), k).imag(), 0.0);
    GuideMode tm = te(1, 1);
    tm.kind = MODE_KIND_TM;
    EXPECT_THROW(voltage_factor(rectangle(), tm), std::invalid_argument);
    EXPECT_THROW(voltage_factor(rectangle(), te(1, 1)), std::invalid_argument);
}

// Circular TE11, both polarisations: K^2 of the closed form against the
// line integral of the library's own pattern e = n x w (the port function
// of the aperture) along the diameter parallel to the field at the axis,
// by the midpoint rule; K^2 does not depend on the radius. TM01 is
// refused: its field is a gradient, zero from wall to wall.
TEST(Renormalization, CircularTe11VoltageIsTheLineIntegralOfItsPattern) {
    for (double radius : {12e-3, 20e-3}) {
        PortCaseOptions o;
        o.device = "circ-section";
        o.radius = radius;
        o.cell = radius / 4.0;
        o.f_start = o.f_stop = 1.2 * 1.8412 * kC0 / (2.0 * M_PI * radius);
        o.f_count = 1;
        o.cells_per_wavelength = 1.0;
        const host::GuideMesh g = build_device(o);
        const PortSystem system(g, choose_modes(g, o), o.setup, o.counts, o.port_counts, 1e-3);
        const host::GuideAperture& ap = g.apertures[0];
        int checked = 0;
        for (const PortModeEntry& m : system.modes()) {
            if (m.port != 0) continue;
            const WAVE_PORT& port = system.ports().port(m.record);
            const WAV_RECORD rec = system.ports().wav_record(m.record, m.mode0);
            auto field = [&](const std::array<double, 3>& r) {
                double w[3], p[3] = {r[0], r[1], r[2]};
                WAV_BF_VEC_S(&port, &rec.mode_no, &rec.mode_kind, &rec.m, &rec.n, p, w);
                const double* n = port.unit_normal;
                return std::array<double, 3>{n[1] * w[2] - n[2] * w[1], n[2] * w[0] - n[0] * w[2],
                                             n[0] * w[1] - n[1] * w[0]};
            };
            const double* c = port.origin;
            const std::array<double, 3> centre = {c[0], c[1], c[2]};
            std::array<double, 3> t = field(centre);
            const double norm = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
            ASSERT_GT(norm, 0.0) << m.mode.name;
            for (double& v : t) v /= norm;
            const int steps = 4000;
            double line = 0.0;
            for (int q = 0; q < steps; ++q) {
                const double u = -radius + 2.0 * radius * (q + 0.5) / steps;
                const std::array<double, 3> f = field({c[0] + u * t[0], c[1] + u * t[1], c[2] + u * t[2]});
                line += (f[0] * t[0] + f[1] * t[1] + f[2] * t[2]) * 2.0 * radius / steps;
            }
            EXPECT_NEAR(voltage_factor(ap, m.mode), line * line, 1e-5 * line * line) << m.mode.name;
            EXPECT_NEAR(voltage_factor(ap, m.mode), 2.019, 1e-3) << m.mode.name;
            ++checked;
        }
        EXPECT_EQ(checked, 2);  // TE11 and TE11'
    }
    host::GuideAperture disc;
    disc.kind = SIE_PORT_CIRCULAR;
    disc.dim_a = 12e-3;
    GuideMode tm01;
    tm01.kind = MODE_KIND_TM;
    tm01.m = 0;
    tm01.n = 1;
    tm01.name = "TM01";
    EXPECT_THROW(voltage_factor(disc, tm01), std::invalid_argument);
}

// Renormalising to each mode's own impedance is the identity.
TEST(Renormalization, ToTheModesOwnImpedanceIsTheIdentity) {
    std::vector<cplx> s;
    for (int q = 0; q < 9; ++q) s.push_back(cplx(0.3 * std::cos(q), 0.2 * std::sin(2.0 * q)));
    for (double r : {50.0, 377.0, 499.5}) {
        const std::vector<cplx> z{r, r, r}, sqrt_z{std::sqrt(r), std::sqrt(r), std::sqrt(r)};
        const std::vector<cplx> out = renormalize(s, z, sqrt_z, r);
        for (int q = 0; q < 9; ++q) EXPECT_NEAR(std::abs(out[q] - s[q]), 0.0, 1e-14);
    }
}

// A matched line of impedance Z and electrical length theta between
// terminations R: S11 = j (z - 1/z) sin(theta) / D, S21 = 2 / D with
// D = 2 cos(theta) + j (z + 1/z) sin(theta), z = Z / R (from its ABCD
// matrix); a load Z_L of reflection G about Z gives (Z_L - R)/(Z_L + R).
TEST(Renormalization, MatchedLineBetweenOtherTerminationsHasItsClosedForm) {
    struct Case { double z, r, theta; };
    for (const Case c : {Case{100.0, 50.0, 0.3}, Case{50.0, 75.0, 2.0}, Case{500.0, 50.0, M_PI}, Case{30.0, 50.0, 0.0}}) {
        const cplx t = std::exp(-j * c.theta);
        const std::vector<cplx> s{0.0, t, t, 0.0};
        const std::vector<cplx> z{c.z, c.z}, sqrt_z{std::sqrt(c.z), std::sqrt(c.z)};
        const std::vector<cplx> out = renormalize(s, z, sqrt_z, c.r);
        const double zn = c.z / c.r;
        const cplx d = 2.0 * std::cos(c.theta) + j * (zn + 1.0 / zn) * std::sin(c.theta);
        EXPECT_NEAR(std::abs(out[0] - j * (zn - 1.0 / zn) * std::sin(c.theta) / d), 0.0, 1e-13);
        EXPECT_NEAR(std::abs(out[1] - 2.0 / d), 0.0, 1e-13);
        EXPECT_NEAR(std::abs(out[2] - 2.0 / d), 0.0, 1e-13);
        EXPECT_NEAR(std::abs(out[3] - out[0]), 0.0, 1e-13);
    }
    const cplx zl(20.0, -35.0);
    const double z0 = 120.0, r = 50.0;
    const std::vector<cplx> g{(zl - z0) / (zl + z0)};
    const std::vector<cplx> out = renormalize(g, {z0}, {std::sqrt(z0)}, r);
    EXPECT_NEAR(std::abs(out[0] - (zl - r) / (zl + r)), 0.0, 1e-14);
}

// On a solved straight section: de-embedding its length leaves a through
// within the mesh's error; renormalised to 50 ohm, the 30 mm section is the
// matched line of Z_PV(TE10) of the closed form above, and back to Z_PV it
// returns the modal S.
TEST(Renormalization, OnASolvedSectionMatchesTheLineAndRoundTrips) {
    PortCaseOptions o;
    o.device = "rect-section";
    o.cell = a / 5.0;
    o.f_start = o.f_stop = 10e9;
    o.f_count = 1;
    const host::GuideMesh g = build_device(o);
    const PortSystem system(g, choose_modes(g, o), o.setup, o.counts, o.port_counts,
                            kPortNearFactor * mean_edge_length(g.mesh));
    Progress quiet("", 0, false);
    const PortSolution modal = system.solve(k_of(10e9), 2, quiet);
    PortSolution through = modal;
    shift_planes(through, system.modes(), {{0, -0.015}, {1, -0.015}}, 2);
    EXPECT_NEAR(std::abs(through.at(1, 0)), 1.0, 0.01);
    EXPECT_LT(std::abs(std::arg(through.at(1, 0))), 1.5 * M_PI / 180.0);

    PortSolution s = modal;
    renormalize_solution(s, g, system.modes(), 50.0);
    const cplx zte = power_voltage_impedance(g.apertures[0], system.modes()[0].mode, s.k);
    const double zn = zte.real() / 50.0, theta = std::sqrt(s.k * s.k - std::pow(M_PI / a, 2)) * 0.03;
    const cplx d = 2.0 * std::cos(theta) + j * (zn + 1.0 / zn) * std::sin(theta);
    EXPECT_NEAR(std::abs(s.at(0, 0) - j * (zn - 1.0 / zn) * std::sin(theta) / d), 0.0, 0.03);
    EXPECT_NEAR(std::abs(s.at(1, 0) - 2.0 / d), 0.0, 0.03);
    EXPECT_GT(std::abs(s.at(0, 0)), 0.5);  // 50 ohm is far from TE10's ~450 ohm
    const std::vector<cplx> back = renormalize(s.s, {50.0, 50.0}, {std::sqrt(50.0), std::sqrt(50.0)}, zte.real());
    for (int q = 0; q < 4; ++q) EXPECT_NEAR(std::abs(back[q] - modal.s[q]), 0.0, 1e-12) << q;
}

}  // namespace
