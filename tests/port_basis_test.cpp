// Port basis functions f = -(n x e_t) and their closed-form divergence,
// against the mode patterns written independently from their scalar
// potentials and against numerical surface divergences of f.
#include "modes/port_basis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "host/ports.h"
#include "modes/stop.h"
#include "support.h"

namespace {

using namespace sie::test;
using sie::host::PortDescription;
using sie::host::PortFrame;
using sie::host::PortMode;
using sie::host::PortRecords;
using std::numbers::pi;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// An oblique right-handed frame, so that no component is trivially zero.
PortFrame oblique_frame(const Vec& origin) {
    return sie::host::make_port_frame(origin, {1.0, 2.0, 2.0}, {0.3, 1.0, -1.0});
}

Vec point(const PortFrame& f, double u, double v) { return sie::host::port_point(f, u, v); }

Vec value(const WAVE_PORT& port, int mode_no, const PortMode& mode, const Vec& r) {
    Vec f{kNaN, kNaN, kNaN};
    const int32_t no = mode_no, kind = mode.kind, m = mode.m, n = mode.n;
    WAV_BF_VEC_S(&port, &no, &kind, &m, &n, r.data(), f.data());
    return f;
}

double divergence(const WAVE_PORT& port, int mode_no, const PortMode& mode, const Vec& r, double start = kNaN) {
    double div = start;
    const int32_t no = mode_no, kind = mode.kind, m = mode.m, n = mode.n;
    WAV_BF_DIV_S(&port, &no, &kind, &m, &n, r.data(), &div);
    return div;
}

// The transverse field in local Cartesian components (e_u, e_v), written
// from the mode's potential: rectangular TE e = (C/pi) z x grad psi with
// psi = cos X cos Y, TM e = (C/pi) grad(sin X sin Y); circular TE
// e = (C/k) z x grad psi, TM e = -(C/k) grad psi with psi = J_m(k rho) cos m phi;
// coaxial TEM e = C rhô / rho.
std::array<double, 2> local_field(int port_kind, const PortMode& md, double a, double b, double u, double v) {
    const double c = md.amplitude;
    if (port_kind == SIE_PORT_RECTANGULAR) {
        const double kx = md.m * pi / a, ky = md.n * pi / b;
        if (md.kind == MODE_KIND_TE) {
            const double psi_u = -kx * std::sin(kx * u) * std::cos(ky * v);
            const double psi_v = -ky * std::cos(kx * u) * std::sin(ky * v);
            return {-(c / pi) * psi_v, (c / pi) * psi_u};
        }
        const double psi_u = kx * std::cos(kx * u) * std::sin(ky * v);
        const double psi_v = ky * std::sin(kx * u) * std::cos(ky * v);
        return {(c / pi) * psi_u, (c / pi) * psi_v};
    }
    const double rho = std::hypot(u, v), phi = std::atan2(v, u);
    if (port_kind == SIE_PORT_COAXIAL) return {c * u / (rho * rho), c * v / (rho * rho)};
    const double k = md.kc, x = k * rho;
    const double jm = std::cyl_bessel_j(md.m, x);
    const double djm =
        md.m == 0 ? -std::cyl_bessel_j(1, x) : 0.5 * (std::cyl_bessel_j(md.m - 1, x) - std::cyl_bessel_j(md.m + 1, x));
    const double psi_rho = k * djm * std::cos(md.m * phi);
    const double psi_phi_over_rho = -(md.m / rho) * jm * std::sin(md.m * phi);
    const double psi_x = psi_rho * std::cos(phi) - psi_phi_over_rho * std::sin(phi);
    const double psi_y = psi_rho * std::sin(phi) + psi_phi_over_rho * std::cos(phi);
    if (md.kind == MODE_KIND_TE) return {-(c / k) * psi_y, (c / k) * psi_x};
    return {-(c / k) * psi_x, -(c / k) * psi_y};
}

// Central-difference surface divergence of f in the port plane.
double numerical_divergence(const WAVE_PORT& port, int mode_no, const PortMode& mode, const PortFrame& fr, double u,
                            double v, double h) {
    const Vec fxp = value(port, mode_no, mode, point(fr, u + h, v));
    const Vec fxm = value(port, mode_no, mode, point(fr, u - h, v));
    const Vec fyp = value(port, mode_no, mode, point(fr, u, v + h));
    const Vec fym = value(port, mode_no, mode, point(fr, u, v - h));
    return (dot(fxp - fxm, fr.axis_x) + dot(fyp - fym, fr.axis_y)) / (2.0 * h);
}

// One port of each kind on the oblique frame, with the modes to test.
struct Guides {
    static constexpr double a = 2.3, b = 1.1, radius = 0.9, inner = 0.25, outer = 1.2;
    PortFrame frame = oblique_frame({0.3, -0.2, 0.5});
    std::vector<PortMode> rect_modes, circ_modes, coax_modes;
    PortRecords records;

    static std::vector<PortMode> rect() {
        using sie::host::rectangular_mode;
        return {rectangular_mode(MODE_KIND_TE, 1, 0, a, b), rectangular_mode(MODE_KIND_TE, 0, 1, a, b),
                rectangular_mode(MODE_KIND_TE, 1, 1, a, b), rectangular_mode(MODE_KIND_TE, 2, 3, a, b),
                rectangular_mode(MODE_KIND_TM, 1, 1, a, b), rectangular_mode(MODE_KIND_TM, 3, 2, a, b)};
    }
    static std::vector<PortMode> circ() {
        using sie::host::circular_mode;
        return {circular_mode(MODE_KIND_TE, 1, 1, radius), circular_mode(MODE_KIND_TE, 0, 1, radius),
                circular_mode(MODE_KIND_TE, 2, 1, radius), circular_mode(MODE_KIND_TE, 3, 2, radius),
                circular_mode(MODE_KIND_TM, 0, 1, radius), circular_mode(MODE_KIND_TM, 1, 1, radius)};
    }
    Guides()
        : rect_modes(rect()),
          circ_modes(circ()),
          coax_modes({sie::host::coaxial_tem_mode(inner, outer)}),
          records({sie::host::rectangular_port(frame, a, b, {}, rect_modes),
                   sie::host::circular_port(frame, radius, {}, circ_modes),
                   sie::host::coaxial_port(frame, inner, outer, {}, coax_modes)}) {}

    const WAVE_PORT& rect_port() const { return records.port(0); }
    const WAVE_PORT& circ_port() const { return records.port(1); }
    const WAVE_PORT& coax_port() const { return records.port(2); }
};

// Sample points of each aperture in local coordinates (u, v): the
// rectangle [0, a] x [0, b] with the corner at the origin, the disc and the
// annulus about the centre, all four quadrants, walls included.
std::vector<std::array<double, 2>> rect_points() {
    std::vector<std::array<double, 2>> p;
    for (double fu : {0.0, 0.11, 0.37, 0.5, 0.83, 1.0})
        for (double fv : {0.0, 0.23, 0.5, 0.64, 1.0}) p.push_back({fu * Guides::a, fv * Guides::b});
    return p;
}
// The polar angle is acos(rhô.x̂), which near the local x axis (phi = 0, pi)
// keeps only about half the digits of phi (an error of up to 1.5e-8 rad):
// fine for values, but a difference stencil straddling the axis would
// divide that by its step. Stencils therefore stay off the axis.
std::vector<std::array<double, 2>> polar_points(double r_min, double r_max, bool on_x_axis = true) {
    std::vector<std::array<double, 2>> p;
    for (double fr : {0.0, 0.3, 0.62, 1.0})
        for (double phi : {0.1, 1.3, 2.2, on_x_axis ? pi : 3.0, 3.9, 1.5 * pi, 5.6}) {
            const double r = r_min + fr * (r_max - r_min);
            p.push_back({r * std::cos(phi), r * std::sin(phi)});
        }
    return p;
}

TEST(PortBasis, ValueIsMinusNormalCrossTheModePattern) {
    const Guides g;
    struct Set {
        int index;  // port index in g.records
        const WAVE_PORT& port;
        int kind;
        const std::vector<PortMode>& modes;
        std::vector<std::array<double, 2>> points;
    } sets[] = {{0, g.rect_port(), SIE_PORT_RECTANGULAR, g.rect_modes, rect_points()},
                {1, g.circ_port(), SIE_PORT_CIRCULAR, g.circ_modes, polar_points(0.05, Guides::radius)},
                {2, g.coax_port(), SIE_PORT_COAXIAL, g.coax_modes, polar_points(Guides::inner, Guides::outer)}};
    const Vec n = g.frame.unit_normal;
    for (const Set& s : sets) {
        for (std::size_t i = 0; i < s.modes.size(); ++i) {
            const int mode_no = g.records.mode_number(s.index, static_cast<int>(i));
            double peak = 0.0;
            for (const auto& [u, v] : s.points) {
                const auto e_local = local_field(s.kind, s.modes[i], Guides::a, Guides::b, u, v);
                const Vec e = e_local[0] * g.frame.axis_x + e_local[1] * g.frame.axis_y;
                peak = std::max(peak, norm(e));
            }
            for (const auto& [u, v] : s.points) {
                const auto e_local = local_field(s.kind, s.modes[i], Guides::a, Guides::b, u, v);
                const Vec e = e_local[0] * g.frame.axis_x + e_local[1] * g.frame.axis_y;
                const Vec expected = cross(e, n);  // -(n x e)
                const Vec f = value(s.port, mode_no, s.modes[i], point(g.frame, u, v));
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(f[c], expected[c], 3e-8 * peak)
                        << "port kind " << s.kind << " mode " << i << " at (" << u << ", " << v << ")";
                EXPECT_NEAR(dot(f, n), 0.0, 1e-14 * peak);
            }
        }
    }
}

TEST(PortBasis, ListedPoints) {
    // Rectangular TE_10, a = 2, C = 1: at u = 1 e = -0.5 ŷ, f = -0.5 x̂;
    // div = -k_c^2/pi at u = 0 and about 0 at u = 1.
    const PortFrame frame = oblique_frame({1.0, 2.0, 3.0});
    const PortMode te10{MODE_KIND_TE, 1, 0, pi / 2.0, 1.0};
    const PortMode te11{MODE_KIND_TE, 1, 1, 1.8411837813406593, 1.3};
    PortRecords rec(
        {sie::host::rectangular_port(frame, 2.0, 1.0, {}, {te10}), sie::host::circular_port(frame, 1.0, {}, {te11})});
    const Vec f = value(rec.port(0), 1, te10, point(frame, 1.0, 0.4));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(f[c], -0.5 * frame.axis_x[c], 1e-15);
    EXPECT_NEAR(divergence(rec.port(0), 1, te10, point(frame, 1.0, 0.4)), 0.0, 1e-14);
    EXPECT_NEAR(divergence(rec.port(0), 1, te10, point(frame, 0.0, 0.4)), -(pi * pi / 4.0) / pi, 1e-14);

    // Circular TE_11 on the axis: rhô = x̂, phî = ŷ, phi = 0, e = 0.5 C ŷ,
    // f = 0.5 C x̂; div = -k_c C J_1(0) = 0.
    const Vec axis = value(rec.port(1), 1, te11, frame.origin);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(axis[c], 0.65 * frame.axis_x[c], 1e-8);
    EXPECT_EQ(divergence(rec.port(1), 1, te11, frame.origin), 0.0);
}

TEST(PortBasis, CircularTe01DivergenceIsMinusKcCJ0) {
    const PortFrame frame = oblique_frame({0.0, 0.0, 0.0});
    const double radius = 1.4;
    const PortMode te01 = sie::host::circular_mode(MODE_KIND_TE, 0, 1, radius);
    PortRecords rec({sie::host::circular_port(frame, radius, {}, {te01})});
    EXPECT_NEAR(divergence(rec.port(0), 1, te01, frame.origin), -te01.kc * te01.amplitude, 1e-14);
    for (double r : {0.2, 0.7, 1.4}) {
        const double expected = -te01.kc * te01.amplitude * std::cyl_bessel_j(0, te01.kc * r);
        EXPECT_NEAR(divergence(rec.port(0), 1, te01, point(frame, 0.0, -r)), expected, 1e-8);
    }
}

struct DivCase {
    const char* name;
    int port;  // 0 rectangular, 1 circular, 2 coaxial in Guides
    int mode;  // 0-based mode of that port
};

class PortDivergence : public ::testing::TestWithParam<DivCase> {};

TEST_P(PortDivergence, MatchesTheNumericalSurfaceDivergence) {
    const Guides g;
    const DivCase c = GetParam();
    const WAVE_PORT& port = g.records.port(c.port);
    const std::vector<PortMode>& modes = c.port == 0 ? g.rect_modes : c.port == 1 ? g.circ_modes : g.coax_modes;
    const PortMode& mode = modes[c.mode];
    const int mode_no = g.records.mode_number(c.port, c.mode);
    // Points away from the circular axis, where the difference stencil
    // would straddle the coordinate singularity of phi.
    const auto points = c.port == 0   ? rect_points()
                        : c.port == 1 ? polar_points(0.1, Guides::radius, false)
                                      : polar_points(Guides::inner + 0.01, Guides::outer, false);
    const double h = 1e-5;
    double peak = 0.0;
    std::vector<double> closed, numeric;
    for (const auto& [u, v] : points) {
        closed.push_back(divergence(port, mode_no, mode, point(g.frame, u, v)));
        numeric.push_back(numerical_divergence(port, mode_no, mode, g.frame, u, v, h));
        peak = std::max(peak, std::fabs(numeric.back()));
    }
    const bool divergence_free = mode.kind != MODE_KIND_TE;
    if (divergence_free) {
        // f itself has no divergence: the numerical value is zero to the
        // stencil's accuracy, relative to the function's own scale.
        const double scale = mode.amplitude * std::max({1.0 / Guides::b, mode.kc, 1.0 / Guides::inner});
        EXPECT_LT(peak, 1e-6 * scale) << c.name;
    } else {
        EXPECT_GT(peak, 0.1 * mode.kc * mode.kc * mode.amplitude / pi) << c.name;
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < points.size(); ++i) worst = std::max(worst, std::fabs(closed[i] - numeric[i]));
    std::printf("%-18s closed form vs difference: max |delta| %.2e, peak |div| %.3e\n", c.name, worst, peak);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (divergence_free) {
            EXPECT_EQ(closed[i], 0.0) << c.name;
        } else {
            EXPECT_NEAR(closed[i], numeric[i], 1e-6 * peak)
                << c.name << " at (" << points[i][0] << ", " << points[i][1] << ")";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PortDivergence,
                         ::testing::Values(DivCase{"rectangular TE10", 0, 0}, DivCase{"rectangular TE01", 0, 1},
                                           DivCase{"rectangular TE11", 0, 2}, DivCase{"rectangular TE23", 0, 3},
                                           DivCase{"rectangular TM11", 0, 4}, DivCase{"rectangular TM32", 0, 5},
                                           DivCase{"circular TE11", 1, 0}, DivCase{"circular TE01", 1, 1},
                                           DivCase{"circular TE21", 1, 2}, DivCase{"circular TE32", 1, 3},
                                           DivCase{"circular TM01", 1, 4}, DivCase{"circular TM11", 1, 5},
                                           DivCase{"coaxial TEM", 2, 0}),
                         [](const auto& info) {
                             std::string s = info.param.name;
                             for (char& ch : s)
                                 if (ch == ' ') ch = '_';
                             return s;
                         });

TEST(PortBasis, ModeKindsThatDoNotBelongToThePortKind) {
    const Guides g;
    const Vec r_rect = point(g.frame, 0.7, 0.4), r_round = point(g.frame, 0.3, 0.45);
    const PortMode tem{MODE_KIND_TEM, 0, 0, 0.0, 1.0};
    const PortMode te{MODE_KIND_TE, 1, 1, 2.0, 1.0}, tm{MODE_KIND_TM, 1, 1, 2.0, 1.0};
    const PortMode te00{MODE_KIND_TE, 0, 0, 2.0, 1.0}, te10_circ{MODE_KIND_TE, 1, 0, 2.0, 1.0};
    const PortMode other{7, 1, 1, 2.0, 1.0};
    struct Case {
        const WAVE_PORT& port;
        PortMode mode;
        Vec r;
    } cases[] = {{g.rect_port(), tem, r_rect},  {g.rect_port(), other, r_rect},  {g.rect_port(), te00, r_rect},
                 {g.circ_port(), tem, r_round}, {g.circ_port(), other, r_round}, {g.circ_port(), te10_circ, r_round},
                 {g.coax_port(), te, r_round},  {g.coax_port(), tm, r_round},    {g.coax_port(), other, r_round}};
    for (const Case& c : cases) {
        const Vec f = value(c.port, 1, c.mode, c.r);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f[i], 0.0) << c.port.port_kind << " kind " << c.mode.kind;
        EXPECT_EQ(divergence(c.port, 1, c.mode, c.r, 42.0), 42.0) << c.port.port_kind << " kind " << c.mode.kind;
    }
    // A TEM mode with non-zero indices on a coaxial port has divergence 0
    // (the closed form needs no field).
    EXPECT_EQ(divergence(g.coax_port(), 1, PortMode{MODE_KIND_TEM, 1, 0, 0.0, 1.0}, r_round, 42.0), 0.0);
}

TEST(PortBasis, UnknownPortKindLeavesBothOutputsAlone) {
    Guides g;
    WAVE_PORT& port = g.records.port(0);
    port.port_kind = 4;
    const PortMode te10 = g.rect_modes[0];
    Vec f{1.0, 2.0, 3.0};
    const int32_t no = 1, kind = te10.kind, m = te10.m, n = te10.n;
    const Vec r = point(g.frame, 0.5, 0.5);
    WAV_BF_VEC_S(&port, &no, &kind, &m, &n, r.data(), f.data());
    EXPECT_EQ(f, (Vec{1.0, 2.0, 3.0}));
    EXPECT_EQ(divergence(port, 1, te10, r, -5.0), -5.0);
}

TEST(PortBasis, FieldsAreReadUnderTheModeNumberAgainstTheLowerBound) {
    // Mode numbers 5 and 6; the second mode's k_c and C are different, and
    // dim_a/dim_b of a circular port are not read.
    const PortFrame frame = oblique_frame({0.1, 0.2, 0.3});
    PortDescription port = sie::host::circular_port(
        frame, 1.0, {},
        {sie::host::circular_mode(MODE_KIND_TE, 1, 1, 1.0), sie::host::circular_mode(MODE_KIND_TE, 1, 1, 2.0)});
    port.first_mode = 5;
    port.modes[1].amplitude = 3.0;
    port.dim_a = kNaN;
    port.dim_b = kNaN;
    PortRecords rec({port});
    ASSERT_EQ(rec.mode_number(0, 1), 6);
    const Vec r = point(frame, 0.2, -0.3);
    const Vec f6 = value(rec.port(0), 6, port.modes[1], r);
    PortRecords single({sie::host::circular_port(frame, 2.0, {}, {port.modes[1]})});
    const Vec expected = value(single.port(0), 1, port.modes[1], r);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(f6[c], expected[c]);
    EXPECT_EQ(divergence(rec.port(0), 6, port.modes[1], r), divergence(single.port(0), 1, port.modes[1], r));
}

TEST(PortBasis, PointsOnTheLocalXAxisGiveFiniteValues) {
    // The cosine (d/rho).x̂ of a point on the x axis can round past 1.
    const PortFrame frame = sie::host::make_port_frame({0.1, 0.7, -0.4}, {0.3, -0.5, 0.8}, {1.0, 0.9, 0.2});
    const PortMode te21 = sie::host::circular_mode(MODE_KIND_TE, 2, 1, 1.0);
    PortRecords rec({sie::host::circular_port(frame, 1.0, {}, {te21})});
    int past_one = 0;
    for (int i = 1; i <= 400; ++i) {
        const double u = (i % 2 ? 1.0 : -1.0) * i / 400.0;
        const Vec r = point(frame, u, 0.0);
        const Vec d = r - frame.origin;
        const double rho = norm(d);
        const double cosine =
            (d[0] / rho) * frame.axis_x[0] + (d[1] / rho) * frame.axis_x[1] + (d[2] / rho) * frame.axis_x[2];
        if (std::fabs(cosine) > 1.0) ++past_one;
        const Vec f = value(rec.port(0), 1, te21, r);
        const double div = divergence(rec.port(0), 1, te21, r);
        ASSERT_TRUE(std::isfinite(f[0]) && std::isfinite(f[1]) && std::isfinite(f[2]) && std::isfinite(div)) << u;
    }
    EXPECT_GT(past_one, 0);  // the case really occurred
}

TEST(PortBasis, CoaxialHigherOrderModeStopsTheProcess) {
    const Guides g;
    const auto child = run_in_child([&] {
        const Vec r = point(g.frame, 0.5, 0.2);
        value(g.coax_port(), 1, PortMode{MODE_KIND_TEM, 0, 1, 0.0, 1.0}, r);
    });
    EXPECT_EQ(child.stdout_bytes, std::string(sie::kCoaxHigherOrderUnsupported) + "\n");
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.exit_status, EXIT_FAILURE);
}

TEST(PortBasis, FunctionNamedByAWavRecord) {
    // Port table with lower bound 0 and records longer than the library's
    // fields: the second port is reached through the descriptor.
    const PortFrame frame = oblique_frame({0.0, 1.0, 0.0});
    const std::vector<PortMode> modes = {sie::host::circular_mode(MODE_KIND_TE, 2, 1, 0.8),
                                         sie::host::circular_mode(MODE_KIND_TM, 1, 1, 0.8)};
    PortRecords rec(
        {sie::host::rectangular_port(frame, 1.0, 0.5, {}, {sie::host::rectangular_mode(MODE_KIND_TE, 1, 0, 1.0, 0.5)}),
         sie::host::circular_port(frame, 0.8, {}, modes)},
        {}, {0, 1024});
    const WAV_RECORD wav = rec.wav_record(1, 1);
    EXPECT_EQ(&sie::port_record(rec.set(), wav.port_index), &rec.port(1));
    const sie::PortModeFunction fn = sie::port_mode_function(rec.set(), wav);
    const Vec r = point(frame, -0.3, 0.5);
    Vec f{};
    fn.value(r.data(), f.data());
    EXPECT_EQ(f, value(rec.port(1), wav.mode_no, modes[1], r));
    double div = 5.0;
    fn.divergence(r.data(), div);
    EXPECT_EQ(div, 0.0);
}

TEST(PortBasis, EvaluatesConcurrently) {
    // No shared scratch: threads evaluating circular modes at once get the
    // values of a lone caller.
    const Guides g;
    const auto points = polar_points(0.05, Guides::radius);
    std::vector<Vec> serial;
    for (const auto& [u, v] : points)
        for (std::size_t i = 0; i < g.circ_modes.size(); ++i)
            serial.push_back(value(g.circ_port(), g.records.mode_number(1, static_cast<int>(i)), g.circ_modes[i],
                                   point(g.frame, u, v)));
    std::vector<std::vector<Vec>> results(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int repeat = 0; repeat < 20; ++repeat) {
                results[t].clear();
                for (const auto& [u, v] : points)
                    for (std::size_t i = 0; i < g.circ_modes.size(); ++i)
                        results[t].push_back(value(g.circ_port(), g.records.mode_number(1, static_cast<int>(i)),
                                                   g.circ_modes[i], point(g.frame, u, v)));
            }
        });
    for (auto& th : threads) th.join();
    for (const auto& r : results) EXPECT_EQ(r, serial);
}

}  // namespace
