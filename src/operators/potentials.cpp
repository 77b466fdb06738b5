#include "operators/potentials.h"

#include <cmath>

#include "core/constants.h"
#include "core/geometry.h"

namespace sie {

namespace {

// ln(R + l), where R = sqrt(l^2 + R0^2). When R + l vanishes to below
// 1e-100 (l negative and R0 negligible against it), its value is taken from
// the series -0.5 l (t - t^2/4 + (3/4) t^3 / 6), t = R0^2 / l^2.
double log_of_r_plus_l(double r, double l, double r0_squared) {
    double x = r + l;
    if (std::fabs(x) < kTinyLength) {
        const double t = r0_squared / (l * l);
        x = -0.5 * l * (-0.25 * t * t + t + 0.75 * t * t * t / 6.0);
    }
    return std::log(x);
}

}  // namespace

void TRIANGLE_POTENTIALS(const double r[3], const TRIANGLE& tri, TrianglePotentials& out) {
    const double* p1 = tri.vertices[0];

    // Side of the plane: n' = +-n towards r, d = (r - P1) . n' >= 0.
    double to_r[3];
    for (int c = 0; c < 3; ++c) to_r[c] = r[c] - p1[c];
    const double d_signed = dot(tri.unit_normal, to_r);
    double n_obs[3];
    for (int c = 0; c < 3; ++c) n_obs[c] = d_signed < 0.0 ? -tri.unit_normal[c] : tri.unit_normal[c];
    const double d = dot(to_r, n_obs);
    for (int c = 0; c < 3; ++c) {
        out.n_obs[c] = n_obs[c];
        out.h[c] = d * n_obs[c];
    }

    // rho, the projection of r onto the plane, enters only through its
    // in-plane products with edge vectors. It is held about P1, as
    // rho - P1 = (r - P1) - d n', and the edge ends likewise, so that no
    // absolute position is multiplied: far from the origin the products
    // would otherwise lose eps |r| against the triangle's size.
    double rho[3];
    for (int c = 0; c < 3; ++c) rho[c] = to_r[c] - d * n_obs[c];

    double i_rho[3] = {0.0, 0.0, 0.0};
    double i_one = 0.0;
    double omega = 0.0;
    for (int i = 0; i < 3; ++i) {
        const double tangent[3] = {tri.edge_tangent[0][i], tri.edge_tangent[1][i], tri.edge_tangent[2][i]};
        const double normal[3] = {tri.edge_normal[0][i], tri.edge_normal[1][i], tri.edge_normal[2][i]};
        double to_end[3], to_start[3];
        for (int c = 0; c < 3; ++c) {
            to_end[c] = (tri.edge_end[c][i] - p1[c]) - rho[c];
            to_start[c] = (tri.edge_start[c][i] - p1[c]) - rho[c];
        }
        const double l_plus = dot(tangent, to_end);
        const double l_minus = dot(tangent, to_start);
        double p0 = dot(normal, to_end);

        // Unsigned distance P0 and its direction P0_hat = +-m; the sign of the
        // edge's contribution is P0_hat . m.
        double p0_direction[3] = {normal[0], normal[1], normal[2]};
        if (p0 < 0.0) {
            p0 = -p0;
            for (double& c : p0_direction) c = -c;
        }
        const double sign = dot(p0_direction, normal);
        if (p0 < kTinyLength && d < kTinyLength) p0 = kTinyLengthSubstitute;  // r on the edge's line

        const double r0_squared = p0 * p0 + d * d;
        const double r_plus = std::sqrt(l_plus * l_plus + r0_squared);
        const double r_minus = std::sqrt(l_minus * l_minus + r0_squared);
        const double lambda =
            log_of_r_plus_l(r_plus, l_plus, r0_squared) - log_of_r_plus_l(r_minus, l_minus, r0_squared);
        const double beta = std::atan(l_plus * p0 / (d * r_plus + r0_squared)) -
                            std::atan(p0 * l_minus / (d * r_minus + r0_squared));

        out.edge_log[i] = lambda;
        i_one += sign * (p0 * lambda - d * beta);
        omega += sign * beta;
        const double vector_part = 0.5 * (l_plus * r_plus - l_minus * r_minus + r0_squared * lambda);
        for (int c = 0; c < 3; ++c) i_rho[c] += normal[c] * vector_part;
    }
    for (int c = 0; c < 3; ++c) out.i_rho[c] = i_rho[c];
    out.i_one = i_one;
    out.omega = omega;
}

}  // namespace sie
