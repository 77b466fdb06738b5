// The finite checks name the quantity, the place of the first non-finite
// value and the value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "solver/run/finite_checks.h"

namespace {

using namespace sie::solver;
using cplx = std::complex<double>;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs the check and hands back the text of the error it throws. An empty string means that no
// NonFiniteError came; an exception of another type is not caught here and fails the test.
std::string message_of(const std::function<void()>& check) {
    try {
        check();
    } catch (const NonFiniteError& e) {
        return e.what();
    }
    return "";
}

struct Case {
    const char* name;
    std::function<void()> check;
    std::string message;  // "" when the values are finite
    // GoogleTest finds this by argument-dependent lookup and prints the case's name where it would
    // otherwise dump the object's bytes.
    friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

class FiniteChecks : public ::testing::TestWithParam<Case> {};

TEST_P(FiniteChecks, NameWhatAndWhere) { EXPECT_EQ(message_of(GetParam().check), GetParam().message); }

// A 3 x 3 column-major matrix, finite but for the given entries.
std::vector<cplx> matrix_with(std::initializer_list<std::pair<int, cplx>> entries) {
    std::vector<cplx> a(9, cplx(1.0, -2.0));
    // The index is zero-based and runs down the columns, so 5 is row 5 % 3 + 1 = 3, column 5 / 3 +
    // 1 = 2.
    for (const auto& [at, z] : entries) a[at] = z;
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Values, FiniteChecks,
    ::testing::Values(
        Case{"finite_matrix", [] { check_finite_matrix(matrix_with({}), 3, "the matrix"); }, ""},
        Case{"nan_in_the_matrix",
             [] {
                 // Two bad entries, given out of order: index 5 (row 3, column 2) comes before
                 // index 7 (row 2, column 3) in storage, so the message must name the infinity and
                 // not the NaN.
                 check_finite_matrix(matrix_with({{7, cplx(kNan, 0.0)}, {5, cplx(0.0, kInf)}}), 3, "the matrix");
             },
             "the matrix: the entry at row 3, column 2 is 0 + infj; expected finite values"},
        Case{"hint",
             [] {
                 // One bad part is enough: the real part is finite here. The sign of the NaN shows
                 // in the text, and the hint follows in parentheses.
                 check_finite_matrix(matrix_with({{0, cplx(1.0, -kNan)}}), 3, "A", "why");
             },
             "A: the entry at row 1, column 1 is 1 - nanj; expected finite values (why)"},
        Case{"solution",
             [] {
                 check_finite_vector({cplx(1, 0), cplx(2, 0), cplx(-kInf, 1)}, "the solution", "unknown");
             },
             "the solution: unknown 3 is -inf + 1j; expected finite values"},
        Case{"far_field_angle",
             [] {
                 // A curve is reported by its angle, here 1 from the second list, and not by the
                 // index of the value.
                 check_finite_curve({1.0, 2.0, kNan}, {0.0, 0.5, 1.0}, "the RCS");
             },
             "the RCS: the value at theta = 1 deg is nan; expected finite values"},
        Case{"rms", [] { check_finite_value(kInf, "the RMS error"); },
             "the RMS error: the value is inf; expected finite values"},
        Case{"finite_value", [] { check_finite_value(-1e300, "x"); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
