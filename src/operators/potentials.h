// Closed-form static potentials of a flat triangle seen from a point.
//
// For a triangle T with unit normal n and an observation point r, let rho be
// the projection of r onto the plane of T, d the distance of r from that
// plane and R = |r - r'| for r' on T. Edge by edge (Wilton, Rao, Glisson,
// Schaubert, Al-Bundak & Butler 1984; Graglia 1993):
//
//   I_1     = int_T 1/R dS'
//           = sum_i s_i [ P0_i ln((R+_i + l+_i) / (R-_i + l-_i)) - d beta_i ]
//   I_rho   = int_T (rho' - rho)/R dS'
//           = 1/2 sum_i m_i [ (R0_i)^2 ln((R+_i + l+_i) / (R-_i + l-_i)) + l+_i R+_i - l-_i R-_i ]
//   Omega   = sum_i s_i beta_i  ( = d int_T 1/R^3 dS' off the plane )
//   beta_i  = atan(P0_i l+_i / ((R0_i)^2 + d R+_i)) - atan(P0_i l-_i / ((R0_i)^2 + d R-_i))
//
// with, for edge i from S_i to E_i with unit tangent l_i and outward in-plane
// normal m_i: l+- = l_i . (E_i, S_i - rho), P0_i = |m_i . (E_i - rho)| (the
// distance of rho from the edge's line), s_i the sign of m_i . (E_i - rho),
// (R0_i)^2 = (P0_i)^2 + d^2 and R+-_i = sqrt((l+-_i)^2 + (R0_i)^2).
#pragma once

#include "siekernels/siekernels.h"

namespace sie {

struct TrianglePotentials {
    double h[3];      // height vector d n': from the plane of T to r
    double n_obs[3];  // n' : the unit normal of T turned towards r (n itself on the plane)
    double i_rho[3];  // int_T (rho' - rho)/R dS'
    double i_one;     // int_T 1/R dS'
    double omega;     // sum of the edge angles beta_i (solid-angle sum)
    // ln((R+_i + l+_i) / (R-_i + l-_i)) = int_edge_i 1/R dl', edge by edge;
    // with them int_T (rho' - rho)/R^3 dS' = -sum_i m_i edge_log_i.
    double edge_log[3];
};

// TRIANGLE_POTENTIALS: the potentials of triangle `tri` at point r. Reads
// vertex P1, unit_normal and the edge fields (tangent, normal, end, start)
// of the record; the edge fields must describe edge i from vertex i to
// vertex i+1 consistently.
//
// A point on an edge's line in the plane (P0 and d below 1e-100) takes
// P0 = 1e-50, so that the arctangents take their limits; where R +- l
// cancels below 1e-100 (l < 0, R0 negligible) the logarithm is taken of the
// series R + l = -l (t/2 - t^2/8 + t^3/16), t = (R0/l)^2.
void TRIANGLE_POTENTIALS(const double r[3], const TRIANGLE& tri, TrianglePotentials& out);

}  // namespace sie
