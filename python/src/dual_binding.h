// The Buffa-Christiansen dual functions for the Python package: the solver
// layer's DualTesting (solver/scatter/dual_testing.h) over a mesh's
// records, so that the MFIE and CFIE rows of sie-scatter can be built from
// Python with the same entries.
#pragma once

#include <memory>

#include "arrays.h"
#include "mesh_binding.h"
#include "solver/scatter/dual_testing.h"

namespace sie::python {

class DualFunctions {
  public:
    // Refines the mesh barycentrically and expands the dual functions;
    // ValueError unless the surface is closed and consistently oriented.
    DualFunctions(const Mesh& mesh, const Rules& rules);

    // R_mn = <b_m, n x f_n> + K(b_m, f_n), m = rows[i], n = cols[j]
    // (column-major), the MFIE tested with b_m.
    ComplexArray mfie(const Rules& rules, double k, double near_distance, const IntArray& rows,
                      const IntArray& cols, int threads) const;

    // V^M_m = -<b_m, H_inc> for the plane wave E = polarization
    // e^{-j k direction.r}, H = direction x E / eta, every RWG function m.
    py::array_t<cplx> mfie_excitation(const Rules& rules, double k, const DoubleArray& direction,
                                      const DoubleArray& polarization, double eta) const;

    int unknowns() const { return unknowns_; }

  private:
    std::unique_ptr<solver::DualTesting> testing_;
    // The dual functions with the library's refined K setup for the near
    // distance of the last mfie call (built on the first call with it and
    // kept for the next ones, as a case keeps its own), read and replaced
    // only while the GIL is held.
    mutable std::shared_ptr<const solver::DualTesting> held_;
    mutable double held_near_ = 0.0;
    const host::MeshRecords* records_ = nullptr;
    int unknowns_ = 0;
};

}  // namespace sie::python
