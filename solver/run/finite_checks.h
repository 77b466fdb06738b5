// Checks that a computed result holds only finite numbers. A NaN or an
// infinity anywhere in the matrix, the solution, the far field or the error
// measures ends the run with one line naming the quantity and the place of
// its first non-finite value, instead of a plot and a summary built on it.
#pragma once

#include <complex>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace sie::solver {

// A quantity of the run became non-finite. One line: "<what>: <where> is
// <value>; expected finite values (<hint>)".
class NonFiniteError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A column-major matrix of `rows` rows (1-based row and column in the
// message). The scan looks at every entry; the first offending column and,
// in it, the first offending row are named.
void check_finite_matrix(const std::vector<std::complex<double>>& a, int rows, const std::string& what,
                         const std::string& hint = "");
// The same for `count` entries at `a`.
void check_finite_matrix(const std::complex<double>* a, std::size_t count, int rows, const std::string& what,
                         const std::string& hint = "");

// A vector of coefficients; `index_name` names an entry, e.g. "unknown".
void check_finite_vector(const std::vector<std::complex<double>>& v, const std::string& what,
                         const std::string& index_name, const std::string& hint = "");

// A curve sampled at angles (degrees): the message names the first angle.
void check_finite_curve(const std::vector<double>& values, const std::vector<double>& angle_deg,
                        const std::string& what, const std::string& hint = "");

// One number.
void check_finite_value(double value, const std::string& what, const std::string& hint = "");

}  // namespace sie::solver
