#include "operators/l_operator.h"

#include <cmath>
#include <complex>

#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/green.h"
#include "core/rwg_basis.h"
#include "core/wavenumber_scaling.h"
#include "operators/near_pair.h"
#include "operators/pair_quadrature.h"
#include "operators/potentials.h"

namespace sie {

namespace {

using complex = std::complex<double>;

// The two sums of the entry: S_A = int int f_m . f_n G, S_Phi = -(1/k^2) int int d_m d_n G
// (both times k^2 at vanishing k: core/wavenumber_scaling.h).
struct LSums {
    complex vector_part{0.0, 0.0};
    complex scalar_part{0.0, 0.0};
};

using Half = TriangleHalf;

// Far pair: product quadrature of G(R) = e^{-jkR}/(4 pi R),
// count_far_test x count_far_source points:
//   S_A += w (f_m . f_n) G,   S_Phi -= w d_m d_n / k^2 G,   w = W_q A_m A_n W_p.
void far_pair(const QUAD_RULE& rule, double k, const LScaling& scaling, const Half& m, const Half& n, LSums& s) {
    const double d_m = m.f.coefficient;
    const double d_n = n.f.coefficient;
    complex vector_part = s.vector_part, scalar_part = s.scalar_part;
    for_each_point_pair(rule, m, rule.count_far_test, n, rule.count_far_source,
                        [&](const double* r, const double* f_m, double w_q, const double* rp, const double* f_n,
                            double w_p) {
                            const double dist = DISTANCE(r, rp);
                            const complex g = green_function(k, dist);
                            const double w = w_q * m.tri.area * n.tri.area * w_p;
                            vector_part += (scaling.vector * (w * dot(f_m, f_n))) * g;
                            scalar_part -= (w * d_m * d_n / scaling.k_squared) * g;
                        });
    s.vector_part = vector_part;
    s.scalar_part = scalar_part;
}

// Near pair, smooth remainder G_s(R) = (e^{-jkR} - 1)/(4 pi R) by product
// quadrature, count_near_test x count_near_source points; its limit
// -jk/(4 pi) where test and source points coincide.
void smooth_remainder(const QUAD_RULE& rule, double k, const LScaling& scaling, const Half& m, const Half& n,
                      LSums& s) {
    const double d_m = m.f.coefficient;
    const double d_n = n.f.coefficient;
    const complex limit = complex(0.0, -kFourPi * k) / (kFourPi * kFourPi);
    complex vector_part = s.vector_part, scalar_part = s.scalar_part;
    for_each_point_pair(rule, m, rule.count_near_test, n, rule.count_near_source,
                        [&](const double* r, const double* f_m, double w_q, const double* rp, const double* f_n,
                            double w_p) {
                            const double dist = DISTANCE(r, rp);
                            complex g;
                            if (dist < kTinyLength) {
                                g = limit;
                            } else {
                                const complex e = exp_minus_j(k * dist);
                                const double scale = dist * kFourPi;
                                g = complex((e.real() - 1.0) / scale, e.imag() / scale);
                            }
                            const double w = w_q * m.tri.area * n.tri.area * w_p;
                            vector_part += (scaling.vector * (w * dot(f_m, f_n))) * g;
                            scalar_part -= (w * d_m * d_n / scaling.k_squared) * g;
                        });
    s.vector_part = vector_part;
    s.scalar_part = scalar_part;
}

// Near pair, static part: at each of the count_near_test points r of T_m,
//   int_Tn f_n(r') / R dS' = (c_n / 2) V,  V = I_1 ((r - h) - p_n) + I_rho
//   int_Tn d_n / R dS'     = c_n I_1
// in closed form (c_n = s_n l_n / A_n, p_n the free vertex), both real.
void static_part(const QUAD_RULE& rule, const LScaling& scaling, const Half& m, const Half& n, LSums& s) {
    const std::int32_t nb = rule.count_near_test;
    const double area_m = m.tri.area;
    const double d_m = m.f.coefficient;
    const double c_n = n.f.coefficient;
    const double* p_n = n.f.free_vertex;
    for (std::int32_t q = 1; q <= nb; ++q) {
        double r[3], f_m[3];
        TRIANGLE_POINT(rule, m.tri, nb, q, r);
        m.f.value(r, f_m);
        TrianglePotentials pot;
        TRIANGLE_POTENTIALS(r, n.tri, pot);
        double v[3];
        for (int c = 0; c < 3; ++c) v[c] = pot.i_one * ((r[c] - pot.h[c]) - p_n[c]) + pot.i_rho[c];
        const double w = rule_weight(rule, nb, q) * area_m;
        s.vector_part.real(s.vector_part.real() + scaling.vector * ((w * 0.5 * dot(v, f_m) * c_n) / kFourPi));
        s.scalar_part.real(s.scalar_part.real() - ((d_m * pot.i_one * w * c_n) / scaling.k_squared) / kFourPi);
    }
}

}  // namespace

SIE_COMPLEX l_operator_rwg_rwg(const MESH_DATA& mesh, const QUAD_RULE& rule, double near_distance, double k,
                               const RWG_RECORD& rwg_m, const RWG_RECORD& rwg_n) {
    LSums sums;
    const LScaling scaling = LScaling::for_wavenumber(k);
    for (int im = 0; im < 2; ++im) {
        const RwgSide sm = rwg_side(rwg_m, im);
        const Half m{triangle(mesh, sm.tri), rwg_half(mesh, rwg_m.edge, sm.sign, sm.tri, sm.free_vertex)};
        for (int in = 0; in < 2; ++in) {
            const RwgSide sn = rwg_side(rwg_n, in);
            const Half n{triangle(mesh, sn.tri), rwg_half(mesh, rwg_n.edge, sn.sign, sn.tri, sn.free_vertex)};
            if (is_near_pair(sm.tri, m.tri, sn.tri, n.tri, near_distance)) {
                smooth_remainder(rule, k, scaling, m, n, sums);
                static_part(rule, scaling, m, n, sums);
            } else {
                far_pair(rule, k, scaling, m, n, sums);
            }
        }
    }
    return scaling.entry(k, sums.vector_part + sums.scalar_part);
}

}  // namespace sie
