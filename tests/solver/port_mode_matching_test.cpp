// The mode-matching reference itself: lossless and reciprocal, converged
// to 1e-4 in the number of modes, the trivial junction passes everything,
// and a thin iris agrees with the closed-form shunt susceptance of a
// small symmetric inductive window.
#include <gtest/gtest.h>

#include <cmath>

#include "mode_matching.h"

namespace {

using namespace sie::test;

constexpr double a = 22.86e-3;
constexpr double kC0 = 299792458.0;

double k_of(double f) { return 2.0 * M_PI * f / kC0; }

struct MmCase {
    const char* name;
    bool iris;
    double f;
    friend void PrintTo(const MmCase& c, std::ostream* os) { *os << c.name; }
};

Te10TwoPort solve(const MmCase& c, int modes) {
    return c.iris ? iris_mode_matching(a, 12e-3, 2e-3, k_of(c.f), modes)
                  : step_mode_matching(a, a / std::sqrt(2.0), k_of(c.f), modes);
}

class ModeMatching : public ::testing::TestWithParam<MmCase> {};

TEST_P(ModeMatching, IsLosslessReciprocalAndConverged) {
    const MmCase& c = GetParam();
    sie::solver::set_blas_threads(1);  // small systems: no thread pool to wait for
    const Te10TwoPort s = solve(c, 100), finer = solve(c, 200);
    EXPECT_NEAR(std::norm(s.s11) + std::norm(s.s21), 1.0, 1e-12);
    EXPECT_NEAR(std::norm(s.s22) + std::norm(s.s21), 1.0, 1e-12);
    EXPECT_LT(std::abs(s.s11 - finer.s11), 1e-4);
    EXPECT_LT(std::abs(s.s21 - finer.s21), 1e-4);
    if (c.iris) {
        EXPECT_LT(std::abs(s.s11 - s.s22), 1e-12);  // symmetric
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, ModeMatching,
                         ::testing::Values(MmCase{"Iris8GHz", true, 8e9}, MmCase{"Iris12GHz", true, 12e9},
                                           MmCase{"Step10GHz", false, 10e9}, MmCase{"Step12GHz", false, 12e9}),
                         [](const auto& info) { return std::string(info.param.name); });

// A "junction" of a guide with itself is no discontinuity.
TEST(ModeMatchingJunction, OfEqualGuidesPassesEveryMode) {
    const Gsm j = junction(a, a, 0.0, 10, 10, k_of(10e9));
    for (int i = 0; i < 10; ++i)
        for (int l = 0; l < 10; ++l) {
            EXPECT_NEAR(std::abs(j.s11(i, l)), 0.0, 1e-12);
            EXPECT_NEAR(std::abs(j.s21(i, l) - (i == l ? 1.0 : 0.0)), 0.0, 1e-12);
        }
}

// A vanishingly thin symmetric window of width d << a is a shunt
// inductance of normalised susceptance b = -(lambda_g / a) cot^2(pi d / 2a)
// (Marcuvitz 1951, sec. 5.1), so S11 = -j b / (2 + j b). Checked to the
// few per cent of the small-window formula.
TEST(ModeMatchingJunction, ThinNarrowIrisIsTheClassicalShuntInductance) {
    const double f = 10e9, k = k_of(f), d = 4e-3;
    const double beta = std::sqrt(k * k - std::pow(M_PI / a, 2)), lambda_g = 2.0 * M_PI / beta;
    const double b = -(lambda_g / a) * std::pow(1.0 / std::tan(M_PI * d / (2.0 * a)), 2);
    const cplx expected = cplx(0.0, -b) / (2.0 + cplx(0.0, b));
    sie::solver::set_blas_threads(1);
    const Te10TwoPort s = iris_mode_matching(a, d, 1e-6, k, 300);
    EXPECT_NEAR(std::abs(s.s11), std::abs(expected), 0.03 * std::abs(expected));
}

}  // namespace
