// Maps of a sie-ports run for viewing: the surface currents of the walls
// and apertures (currents.vtu, currents.pos, as sie-scatter writes them)
// at the first frequency with the first mode incident at 1 W, and the
// transverse field e_i of every mode of each port on its aperture
// (port<p>-modes.vtu).
#pragma once

#include <string>
#include <vector>

#include "host/waveguides.h"
#include "solver/linalg/linear_solver.h"
#include "solver/ports/port_case.h"
#include "solver/ports/port_formulation.h"

namespace sie::solver {

// VTK XML UnstructuredGrid (ASCII) of the aperture triangles of `port`
// (0-based) with one cell array per mode, e_<mode>_per_m (the normalised
// pattern, int |e|^2 dS = 1, at each triangle's centroid; e = n x w from
// the library's port function w = e x n).
std::string port_mode_vtu_text(const PortSystem& system, const host::GuideMesh& device, int port);

// Solves the first frequency once more for the currents of the first
// incident mode and fills r.currents_vtu, r.currents_pos and
// r.port_mode_maps. J = eta0^-1 j_n f_n (A/m) on every triangle and
// M = sum_i v_i w_i (V/m) on the apertures, scaled to an incident power
// of 1 W (the unknowns are those of a wave of 1 / (2 eta0) W).
void port_maps(const PortCaseOptions& o, const PortSystem& system, LinearSolver& solver, PortCaseResult& r);

}  // namespace sie::solver
