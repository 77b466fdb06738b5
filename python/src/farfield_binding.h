// The far field of solved currents for the Python package: the solver
// layer's FarField (solver/scatter/farfield.h) over a mesh's records, no
// second implementation.
#pragma once

#include "arrays.h"
#include "mesh_binding.h"

namespace sie::python {

// sigma_theta and sigma_phi (m^2), one row per direction (theta, phi in
// degrees, rows of `directions`), of the currents J = sum j_n f_n and, when
// m is not empty, M = eta sum m_n f_n, for an incident wave of unit
// amplitude in a medium of wavenumber k and impedance eta; each triangle is
// integrated with the rule of `points` points.
DoubleArray bistatic_rcs(const Mesh& mesh, const ComplexArray& j, const ComplexArray& m, double k, double eta,
                         int points, const DoubleArray& directions);

}  // namespace sie::python
