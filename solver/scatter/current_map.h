// Maps of the solved surface currents for viewing: a Gmsh post-processing
// file (currents.pos: scalar views of |J| and |M| and vector views of the
// real and imaginary parts, one value per triangle) and a VTK unstructured
// grid (currents.vtu, for ParaView, with the same fields as cell data).
// Both name their fields alike, without spaces and with the unit:
// J_abs_A_per_m, J_re_A_per_m, J_im_A_per_m (J in A/m) and M_abs_V_per_m,
// M_re_V_per_m, M_im_V_per_m (M in V/m).
#pragma once

#include <string>
#include <vector>

#include "host/records.h"
#include "solver/mesh/vec3.h"

namespace sie::solver {

// The current at the centroid of every triangle: sum over the RWG
// functions on it of coefficient * f_n(centroid).
std::vector<CVec3> triangle_currents(const host::MeshRecords& records, const std::vector<cplx>& coefficients);

// The fields of one map: the electric current J (A/m) and, unless empty,
// the magnetic current M (V/m).
struct CurrentMap {
    std::vector<CVec3> j, m;
};

// Gmsh parsed post-processing format: one ST (scalar triangle) view per
// magnitude (J_abs_A_per_m) and one VT (vector triangle) view per real and
// imaginary part (J_re_A_per_m, J_im_A_per_m).
std::string gmsh_pos_text(const host::PlainMesh& mesh, const CurrentMap& map);

// VTK XML UnstructuredGrid (ASCII) with the cell data J_abs_A_per_m,
// J_re_A_per_m, J_im_A_per_m (and M_abs_V_per_m, M_re_V_per_m,
// M_im_V_per_m).
std::string vtu_text(const host::PlainMesh& mesh, const CurrentMap& map);

}  // namespace sie::solver
