// Port set-up: every mode of every port sampled at the quadrature points of
// the port's triangles, the samples stored in the host's port records.
//
// Both revisions walk ports 1..port_count of the port table (element index
// against the table's lower bound), and in each port the triangles
// first_triangle..last_triangle of the bare triangle table (864-byte
// records, triangle 1 first), the points q = 1..N of each triangle's stored
// quadrature points (indexed (component, point)), and at each point the
// modes first_mode..last_mode of the port's mode table: triangle outer,
// point, mode inner, each sample written once. The field e of a mode at a
// point and its divergence s come from PortModeSampler (ports/mode_sampling.h).
//
// The sample arrays are allocated afresh on every call (the descriptors'
// previous contents are neither read nor freed) and belong to the host,
// which releases them with free(); see ports/sample_arrays.h for their
// descriptors and for what happens when memory runs out. A port whose kind
// is not 1, 2 or 3 gets its arrays, all zero. T = last_triangle -
// first_triangle + 1, M = last_mode - first_mode + 1 and N are taken as 0
// where negative.
#pragma once

#include "siekernels/siekernels.h"

namespace sie {

// Revision 3.0: N = count_far_test, the points quad_points_1. Into
// basis_samples (PORT_BASIS_SAMPLES per triangle, lower bound
// first_triangle), with w = W(N, q) A_t:
//   weighted_basis(1:3, mode, q) = w (e x n),  3 x M x N, lower bounds 1, first_mode, 1;
//   weighted_div(mode, q)        = s A_t W(N, q), M x N, lower bounds first_mode, 1.
// field_samples is left alone.
void read_wave_port_3_0(const TRIANGLE* triangles, const QUAD_RULE& rule, WAVE_PORT_SET& ports);

// Revision 3.1: N = count_near_test, the points quad_points_2; no weights,
// no areas, no divergence. Into field_samples (PORT_FIELD_SAMPLES per
// triangle, lower bound first_triangle):
//   field(1:3, mode, q) = (e x n) x n,  3 x M x N, lower bounds 1, first_mode, 1
// (= -e for a field in the port plane). basis_samples is left alone.
void read_wave_port_3_1(const TRIANGLE* triangles, const QUAD_RULE& rule, WAVE_PORT_SET& ports);

}  // namespace sie
