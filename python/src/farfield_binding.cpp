/*
 * Computes radar cross sections from numpy arrays of solved current coefficients. Arguments are
 * checked and coefficients copied while the interpreter's lock is held; then one FarField is built
 * and evaluated direction by direction with the lock released.
 */
#include "farfield_binding.h"

#include <string>

#include "host/quadrature.h"
#include "solver/scatter/farfield.h"

namespace sie::python {
namespace {

std::vector<std::complex<double>> coefficients(const ComplexArray& a, int unknowns, const char* name, bool may_be_empty) {
    if (a.ndim() != 1 || (a.shape(0) != unknowns && !(may_be_empty && a.shape(0) == 0)))
        throw py::value_error(std::string(name) + ": expected " + std::to_string(unknowns) + " coefficients");
    return {a.data(), a.data() + a.shape(0)};
}

}  // namespace

DoubleArray bistatic_rcs(const Mesh& mesh, const ComplexArray& j, const ComplexArray& m, double k, double eta,
                         int points, const DoubleArray& directions) {
    if (!host::has_triangle_rule(points))
        throw py::value_error("points: no triangle rule with " + std::to_string(points) + " points");
    require_shape(directions, "directions", {-1, 2});
    // j needs exactly one coefficient per unknown. m may also have length zero, and ms then stays
    // empty, which stands for no magnetic current.
    const auto js = coefficients(j, mesh.unknowns(), "j", false);
    const auto ms = coefficients(m, mesh.unknowns(), "m", true);
    const py::ssize_t n = directions.shape(0);
    DoubleArray out({n, py::ssize_t{2}});
    const double* d = directions.data();
    // Both raw pointers are taken before the lock is released, so the loop below works on plain
    // memory only.
    double* o = out.mutable_data();
    {
        py::gil_scoped_release unlocked;
        const solver::FarField field(mesh.records(), js, ms, k, eta, points);
        for (py::ssize_t i = 0; i < n; ++i) {
            const auto s = field.rcs(d[2 * i], d[2 * i + 1]);
            o[2 * i] = s[0], o[2 * i + 1] = s[1];
        }
    }
    return out;
}

}  // namespace sie::python
