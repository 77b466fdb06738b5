/*
 * Scans computed results in storage order and throws at the first NaN or infinity, so the place
 * named is the earliest one. Each public check works out how to describe the place and hands it to
 * one shared function that builds the message and throws. Empty input passes.
 */
#include "solver/run/finite_checks.h"

#include <cmath>
#include <cstdio>

namespace sie::solver {
namespace {

bool finite(std::complex<double> z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The sign is printed apart from the magnitude, so 1 and -2 give "1 - 2j". The sign bit also works
// for infinities and NaN, where a comparison with zero would not do for NaN.
std::string value_text(std::complex<double> z) {
    return number_text(z.real()) + (std::signbit(z.imag()) ? " - " : " + ") + number_text(std::abs(z.imag())) + "j";
}

[[noreturn]] void fail(const std::string& what, const std::string& where, const std::string& value,
                       const std::string& hint) {
    throw NonFiniteError(what + ": " + where + " is " + value + "; expected finite values" +
                         (hint.empty() ? std::string() : " (" + hint + ")"));
}

}  // namespace

void check_finite_matrix(const std::vector<std::complex<double>>& a, int rows, const std::string& what,
                         const std::string& hint) {
    check_finite_matrix(a.data(), a.size(), rows, what, hint);
}

void check_finite_matrix(const std::complex<double>* a, std::size_t count, int rows, const std::string& what,
                         const std::string& hint) {
    // Without rows there is no place to name, and the remainder and division below would divide by
    // zero.
    if (rows <= 0) return;
    const std::size_t r = static_cast<std::size_t>(rows);
    // Column-major index to 1-based place: with 3 rows, i = 7 is row 7 % 3 + 1 = 2, column 7 / 3 +
    // 1 = 3.
    for (std::size_t i = 0; i < count; ++i)
        if (!finite(a[i]))
            fail(what, "the entry at row " + std::to_string(i % r + 1) + ", column " + std::to_string(i / r + 1),
                 value_text(a[i]), hint);
}

void check_finite_vector(const std::vector<std::complex<double>>& v, const std::string& what,
                         const std::string& index_name, const std::string& hint) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (!finite(v[i])) fail(what, index_name + " " + std::to_string(i + 1), value_text(v[i]), hint);
}

void check_finite_curve(const std::vector<double>& values, const std::vector<double>& angle_deg,
                        const std::string& what, const std::string& hint) {
    // A value without a matching angle is named by its 1-based position, so a shorter angle list
    // is not read past its end.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(values[i]))
            fail(what,
                 i < angle_deg.size() ? "the value at theta = " + number_text(angle_deg[i]) + " deg"
                                      : "value " + std::to_string(i + 1),
                 number_text(values[i]), hint);
}

void check_finite_value(double value, const std::string& what, const std::string& hint) {
    if (!std::isfinite(value)) fail(what, "the value", number_text(value), hint);
}

}  // namespace sie::solver
