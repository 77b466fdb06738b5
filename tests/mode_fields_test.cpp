// Waveguide mode patterns against their potentials: rectangular and
// circular TE fields are (C/k) z x grad(psi), TM fields (C/k) grad(psi) up to
// sign, with psi the mode's scalar potential evaluated independently
// (std::cyl_bessel_j) and differentiated numerically.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <string>

#include "child_process.h"
#include "modes/mode_fields.h"
#include "modes/stop.h"

namespace {

using std::numbers::pi;

// Central difference of psi along x and y.
struct Gradient {
    double x, y;
};
// The error of the difference quotient falls as h squared while the rounding error grows as 1/h.
// For a potential of order one and h = 1e-6 the rounding part is about 1e-10, well under the 1e-8
// tolerances used below. At a wall, psi is sampled h outside the guide, which is harmless because
// the potentials are defined everywhere.
Gradient gradient(const std::function<double(double, double)>& psi, double x, double y, double h) {
    return {(psi(x + h, y) - psi(x - h, y)) / (2.0 * h), (psi(x, y + h) - psi(x, y - h)) / (2.0 * h)};
}

// The system's message, converted to GBK by the C library's iconv.
std::string gbk(const std::string& utf8) {
    // iconv_open takes the target encoding first and the source second.
    iconv_t cd = iconv_open("GBK", "UTF-8");
    // The fallback text has 16 bytes, not the 22 of a converted message, so the size assertions in
    // the tests fail with a readable cause instead of converting through an invalid descriptor.
    if (cd == reinterpret_cast<iconv_t>(-1)) return "iconv has no GBK";
    // Each of these characters takes 3 bytes in UTF-8 and 2 in GBK: an 11-character message has 33
    // bytes in, 22 out, and 132 bytes of room.
    std::string in = utf8, out(4 * utf8.size(), '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t src_left = in.size(), dst_left = out.size();
    // iconv advances both pointers and lowers both counts, hence the separate variables.
    // Afterwards dst_left is the unused room, and the resize below keeps 132 - 110 = 22 bytes.
    iconv(cd, &src, &src_left, &dst, &dst_left);
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}

struct RectCase {
    int m, n;
};

class RectangularFields : public ::testing::TestWithParam<RectCase> {};

TEST_P(RectangularFields, FollowTheScalarPotentials) {
    const int m = GetParam().m, n = GetParam().n;  // plain variables: lambdas below capture them
    const double a = 2.3, b = 1.1, c = 1.7;
    // The cosine product has zero normal derivative on the walls and the sine product is zero
    // there. Either condition makes the tangential electric field of its mode vanish on all four
    // walls.
    auto te_psi = [&](double u, double v) { return std::cos(m * pi * u / a) * std::cos(n * pi * v / b); };
    auto tm_psi = [&](double u, double v) { return std::sin(m * pi * u / a) * std::sin(n * pi * v / b); };
    // The derivative brings down m pi / a or n pi / b and the prefactor C/pi cancels the pi, so C
    // max(m/a, n/b) is the size of the field. TE_10 here gives 1.7 / 2.3 = 0.74, and the
    // tolerances scale with it.
    const double scale = c * std::max(m / a, n / b);
    // The fractions 0 and 1 land exactly on the walls, so the equality tests on fu and fv below
    // are reliable.
    for (double fu : {0.0, 0.13, 0.5, 0.71, 1.0}) {
        for (double fv : {0.0, 0.27, 0.5, 0.9, 1.0}) {
            const double u = fu * a, v = fv * b;
            double eu = 0.0, ev = 0.0;
            sie::RECT_TE_FIELD(u, v, m, n, a, b, c, eu, ev);
            const Gradient g = gradient(te_psi, u, v, 1e-6);
            // z x (g.x, g.y) = (-g.y, g.x), which gives the minus sign for e_u and the swapped
            // components.
            EXPECT_NEAR(eu, -(c / pi) * g.y, 1e-8 * scale) << u << " " << v;
            EXPECT_NEAR(ev, (c / pi) * g.x, 1e-8 * scale) << u << " " << v;
            // Tangential field vanishes on the walls.
            if (fv == 0.0 || fv == 1.0) {
                // On the walls v = 0 and v = b the tangential component is e_u. No finite
                // difference enters here, so the bound covers just the rounding of sin(n pi) and
                // can be far tighter than 1e-8.
                EXPECT_NEAR(eu, 0.0, 1e-13 * scale);
            }
            if (fu == 0.0 || fu == 1.0) {
                EXPECT_NEAR(ev, 0.0, 1e-13 * scale);
            }
            // With a zero index the sine potential is identically zero and there is no TM mode to
            // compare.
            if (m == 0 || n == 0) continue;
            sie::RECT_TM_FIELD(u, v, m, n, a, b, c, eu, ev);
            const Gradient h = gradient(tm_psi, u, v, 1e-6);
            EXPECT_NEAR(eu, (c / pi) * h.x, 1e-8 * scale) << u << " " << v;
            EXPECT_NEAR(ev, (c / pi) * h.y, 1e-8 * scale) << u << " " << v;
            if (fv == 0.0 || fv == 1.0) {
                EXPECT_NEAR(eu, 0.0, 1e-13 * scale);
            }
            if (fu == 0.0 || fu == 1.0) {
                EXPECT_NEAR(ev, 0.0, 1e-13 * scale);
            }
        }
    }
}

// Pairs with a zero index exercise TE alone; (1,1), (2,3) and (4,2) run both the TE and the TM
// checks.
INSTANTIATE_TEST_SUITE_P(Modes, RectangularFields,
                         ::testing::Values(RectCase{1, 0}, RectCase{0, 1}, RectCase{1, 1}, RectCase{2, 3},
                                           RectCase{3, 0}, RectCase{4, 2}));

TEST(RectangularFieldsAt, TheListedPoints) {
    // The outputs start at 9 so that a component the call leaves unwritten cannot pass as zero.
    double eu = 9.0, ev = 9.0;
    // TE_10, a = 2, C = 1: e_v = -0.5 sin(pi u / 2), extreme at u = 1.
    sie::RECT_TE_FIELD(1.0, 0.3, 1, 0, 2.0, 1.0, 1.0, eu, ev);
    // Exact equality holds because e_u carries the factor n = 0, whatever the rounding of the sine
    // and cosine.
    EXPECT_EQ(eu, 0.0);
    EXPECT_NEAR(ev, -0.5, 1e-15);
    for (double u : {0.0, 2.0}) {
        sie::RECT_TE_FIELD(u, 0.3, 1, 0, 2.0, 1.0, 1.0, eu, ev);
        EXPECT_NEAR(ev, 0.0, 1e-14);  // pi is carried to 15 digits
    }
    // TE_01: e_u = (C/b) sin(pi v / b), e_v = 0.
    sie::RECT_TE_FIELD(0.4, 0.25, 0, 1, 2.0, 0.5, 3.0, eu, ev);
    // C/b = 3 / 0.5 = 6, and v = 0.25 is the middle of b = 0.5, where the sine is 1.
    EXPECT_NEAR(eu, 6.0, 1e-14);
    EXPECT_EQ(ev, 0.0);
    // TM_11 at the corner.
    sie::RECT_TM_FIELD(0.0, 0.0, 1, 1, 2.0, 1.0, 1.0, eu, ev);
    EXPECT_EQ(eu, 0.0);
    EXPECT_EQ(ev, 0.0);
}

TEST(ModeFields, IndexPairsThatNameNoModeGiveZero) {
    // Non-zero starting values of opposite sign prove that the call writes both zeros itself
    // rather than leaving its outputs alone.
    auto zero = [](auto call) {
        double e1 = 7.0, e2 = -7.0;
        call(e1, e2);
        return e1 == 0.0 && e2 == 0.0;
    };
    // A rectangular TE mode needs at least one non-zero index, a TM mode needs both.
    EXPECT_TRUE(zero([](double& x, double& y) { sie::RECT_TE_FIELD(0.3, 0.2, 0, 0, 1.0, 1.0, 1.0, x, y); }));
    EXPECT_TRUE(zero([](double& x, double& y) { sie::RECT_TM_FIELD(0.3, 0.2, 0, 2, 1.0, 1.0, 1.0, x, y); }));
    EXPECT_TRUE(zero([](double& x, double& y) { sie::RECT_TM_FIELD(0.3, 0.2, 2, 0, 1.0, 1.0, 1.0, x, y); }));
    // The second circular index counts Bessel roots from 1, so n = 0 names no mode for any m.
    for (int m : {0, 1, 3}) {
        EXPECT_TRUE(zero([m](double& x, double& y) { sie::CIRC_TE_FIELD(1.3, 0.2, m, 0, 1.0, x, y); }));
        EXPECT_TRUE(zero([m](double& x, double& y) { sie::CIRC_TM_FIELD(1.3, 0.2, m, 0, 1.0, x, y); }));
    }
}

struct CircCase {
    int m;
    double x_max;  // largest k_c rho sampled
};

class CircularFields : public ::testing::TestWithParam<CircCase> {};

TEST_P(CircularFields, FollowTheScalarPotential) {
    // psi = J_m(k rho) cos(m phi); TE: e = (C/k) z x grad psi,
    // TM: e = -(C/k) grad psi, in components along rhô and phî.
    const int m = GetParam().m;  // plain variables: lambdas below capture them
    const double x_max = GetParam().x_max;
    // k is a free choice of the test: the field functions receive the product k rho, and the
    // factor C/k cancels the k that the gradient brings in.
    const double k = 1.9, c = 0.8;
    auto psi = [&](double x, double y) {
        return std::cyl_bessel_j(m, k * std::hypot(x, y)) * std::cos(m * std::atan2(y, x));
    };
    // Sampling starts at 0.05 because phi is undefined on the axis; the axis has its own test
    // below.
    for (double fx : {0.05, 0.3, 0.55, 0.8, 1.0}) {
        for (double phi : {0.0, 0.4, 1.9, 3.3, 3.0 * pi / 2.0, 5.9}) {
            const double kc_rho = fx * x_max, rho = kc_rho / k;
            const double px = rho * std::cos(phi), py = rho * std::sin(phi);
            // The step grows with rho and has a floor of 1e-6 / k near the axis. At k rho = 300,
            // rho is 158 and the step 1.6e-4; a step of 5e-7 there would amplify the rounding of
            // psi about 300 times more.
            const Gradient g = gradient(psi, px, py, 1e-6 * std::max(rho, 1.0 / k));
            const double g_rho = g.x * std::cos(phi) + g.y * std::sin(phi);
            const double g_phi = -g.x * std::sin(phi) + g.y * std::cos(phi);
            double er = 0.0, ep = 0.0;
            // The radial index does not affect the expected values, since k_c rho is passed in
            // directly; it must just not be 0. TE uses 1 and TM uses 2.
            sie::CIRC_TE_FIELD(kc_rho, phi, m, 1, c, er, ep);
            // z x (g_rho rhô + g_phi phî) = g_rho phî - g_phi rhô
            EXPECT_NEAR(er, -(c / k) * g_phi, 5e-8 * c) << kc_rho << " " << phi;
            EXPECT_NEAR(ep, (c / k) * g_rho, 5e-8 * c) << kc_rho << " " << phi;
            sie::CIRC_TM_FIELD(kc_rho, phi, m, 2, c, er, ep);
            EXPECT_NEAR(er, -(c / k) * g_rho, 5e-8 * c) << kc_rho << " " << phi;
            EXPECT_NEAR(ep, -(c / k) * g_phi, 5e-8 * c) << kc_rho << " " << phi;
        }
    }
}

// Order 0 has no angular variation. For order 250 the arguments are 15, 90, 165, 240 and 300, so
// the samples cover both the tiny values below the order and the oscillating range above it.
INSTANTIATE_TEST_SUITE_P(Modes, CircularFields,
                         ::testing::Values(CircCase{0, 8.0}, CircCase{1, 6.0}, CircCase{2, 9.0},
                                           CircCase{3, 12.0}, CircCase{7, 15.0}, CircCase{40, 60.0},
                                           CircCase{250, 300.0}));

TEST(CircularFieldsAt, TheAxisAndTheWall) {
    const double c = 1.5;
    for (double phi : {0.0, 0.7, 4.0}) {
        double er = 9.0, ep = 9.0;
        // On the axis J_0 = 1, J_2 = 0: finite, e = (C/2)(sin phi rhô + cos phi phî) = (C/2) ŷ.
        sie::CIRC_TE_FIELD(0.0, phi, 1, 1, c, er, ep);
        // The radial part is C (m/x) J_m(x), a 0/0 at x = 0 whose limit for m = 1 is C/2 = 0.75.
        EXPECT_DOUBLE_EQ(er, 0.5 * c * std::sin(phi));
        EXPECT_DOUBLE_EQ(ep, 0.5 * c * std::cos(phi));
        sie::CIRC_TM_FIELD(0.0, phi, 1, 1, c, er, ep);
        EXPECT_DOUBLE_EQ(er, -0.5 * c * std::cos(phi));
        EXPECT_DOUBLE_EQ(ep, 0.5 * c * std::sin(phi));
        sie::CIRC_TE_FIELD(0.0, phi, 2, 1, c, er, ep);
        // For m = 2 both J_2(x)/x and J_2'(x) tend to 0, so the field on the axis is exactly zero.
        EXPECT_EQ(er, 0.0);
        EXPECT_EQ(ep, 0.0);
    }
    // Tangential field on the wall: TE at k_c R = j'_{m,1}, TM at j_{m,1}.
    const struct {
        int m;
        // J_0' = -J_1, which is why the TE zero of order 0 equals the TM zero of order 1.
        double te_zero, tm_zero;
    } walls[] = {{0, 3.8317059702075123, 2.4048255576957728},
                 {1, 1.8411837813406593, 3.8317059702075123},
                 {2, 3.0542369282271403, 5.1356223018406826}};
    for (const auto& w : walls) {
        for (double phi : {0.2, 2.5, 5.0}) {
            double er = 9.0, ep = 9.0;
            sie::CIRC_TE_FIELD(w.te_zero, phi, w.m, 1, c, er, ep);
            EXPECT_NEAR(ep, 0.0, 2e-8) << w.m;
            sie::CIRC_TM_FIELD(w.tm_zero, phi, w.m, 1, c, er, ep);
            EXPECT_NEAR(ep, 0.0, 2e-8) << w.m;
        }
    }
    // TE_01 where J_1 = 0: both components vanish.
    double er = 9.0, ep = 9.0;
    sie::CIRC_TE_FIELD(3.8317059702075123, 1.0, 0, 1, c, er, ep);
    EXPECT_EQ(er, 0.0);
    EXPECT_NEAR(ep, 0.0, 2e-8);
}

TEST(CoaxialField, TemIsOneOverRho) {
    const double nan = std::nan("");
    double er = 9.0, ep = 9.0;
    // NaN stands in the angle and in two further arguments that the TEM field must not use. It
    // would spread through any arithmetic and fail the comparisons; the result is 4 / 2 = 2.
    sie::COAX_TEM_FIELD(2.0, nan, 0, 0, nan, nan, 4.0, er, ep);
    EXPECT_EQ(er, 2.0);
    EXPECT_EQ(ep, 0.0);
}

TEST(CoaxialField, HigherOrderModeStopsTheProcessWithTheMessage) {
    const std::string expected = gbk("同轴波导暂不支持高次模") + "\n";
    // Eleven characters of two GBK bytes each plus the newline make 23.
    ASSERT_EQ(expected.size(), 23u);
    for (auto [m, n] : {std::pair{1, 0}, std::pair{0, 1}, std::pair{2, 3}}) {
        // The init-captures copy the structured bindings into ordinary variables of the lambda.
        const auto child = sie::test::run_in_child([m = m, n = n] {
            double er = 0.0, ep = 0.0;
            sie::COAX_TEM_FIELD(2.0, 0.0, m, n, 1.0, 1.0, 1.0, er, ep);
            // Should the call come back, this text joins the child's output and the comparison
            // below fails.
            std::printf("returned");
        });
        EXPECT_EQ(child.stdout_bytes, expected) << m << " " << n;
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exit_status, EXIT_FAILURE);
    }
}

TEST(StopWithMessage, WritesTheBytesAndANewlineAndFails) {
    for (const std::string utf8 : {"同轴波导暂不支持高次模", "暂无同轴波导高次模计算"}) {
        const std::string bytes = gbk(utf8);
        ASSERT_EQ(bytes.size(), 22u);
        const auto child = sie::test::run_in_child([&] {
            std::printf("before ");  // buffered output is flushed too
            sie::stop_with_message(bytes);
        });
        EXPECT_EQ(child.stdout_bytes, "before " + bytes + "\n");
        ASSERT_TRUE(child.exited);
        EXPECT_NE(child.exit_status, 0);
    }
    // Ties the library's stored GBK bytes to an independent conversion of the readable text.
    EXPECT_EQ(gbk("同轴波导暂不支持高次模"), std::string(sie::kCoaxHigherOrderUnsupported));
    EXPECT_EQ(gbk("暂无同轴波导高次模计算"), std::string(sie::kCoaxHigherOrderNotComputed));
}

}  // namespace
