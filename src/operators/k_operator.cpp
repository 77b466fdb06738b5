#include "operators/k_operator.h"

#include <cmath>
#include <complex>

#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/green.h"
#include "core/rwg_basis.h"
#include "operators/near_pair.h"
#include "operators/pair_quadrature.h"
#include "operators/potentials.h"

namespace sie {

namespace {

using complex = std::complex<double>;

// The five sums of the entry: identity terms S, far pairs F, and for near
// pairs the smooth remainder N, the k^2 part Q and the static part H.
struct KSums {
    complex identity{0.0, 0.0};
    complex far{0.0, 0.0};
    complex remainder{0.0, 0.0};
    complex k_squared{0.0, 0.0};
    complex static_part{0.0, 0.0};
};

using Half = TriangleHalf;

// Same triangle: 1/2 int_T f_m . (f_n x n) dS, count_near_test points.
void identity_term(const QUAD_RULE& rule, std::int32_t region, const Half& m, const Half& n, KSums& s) {
    const std::int32_t nb = rule.count_near_test;
    double normal[3] = {m.tri.unit_normal[0], m.tri.unit_normal[1], m.tri.unit_normal[2]};
    if (m.tri.region_tag != region) {
        for (double& c : normal) c = -c;
    }
    for (std::int32_t q = 1; q <= nb; ++q) {
        double r[3], f_m[3], f_n[3], fn_cross_n[3];
        TRIANGLE_POINT(rule, m.tri, nb, q, r);
        m.f.value(r, f_m);
        n.f.value(r, f_n);
        CROSS_PRODUCT(f_n, normal, fn_cross_n);
        s.identity.real(s.identity.real() + 0.5 * rule_weight(rule, nb, q) * m.tri.area * dot(f_m, fn_cross_n));
    }
}

// Far pair: product quadrature of the full kernel, count_far_test x count_far_source points:
//   F += w [f_m . (f_n x (r' - r))] g(R),   w = W_q W_p A_m A_n.
void far_pair(const QUAD_RULE& rule, double k, const Half& m, const Half& n, KSums& s) {
    complex far = s.far;
    for_each_point_pair(rule, m, rule.count_far_test, n, rule.count_far_source,
                        [&](const double* r, const double* f_m, double w_q, const double* rp, const double* f_n,
                            double w_p) {
                            const double dist = DISTANCE(r, rp);
                            if (dist < kTinyLength) return;  // coincident points: see below
                            const complex g = gradient_kernel(k, dist);
                            const double w = w_q * w_p * m.tri.area * n.tri.area;
                            far += (w * triple_product(f_m, f_n, r, rp)) * g;
                        });
    s.far = far;
}

// Near pair, smooth remainder
//   g_s = [(1 + jkR) e^{-jkR} - 1 - (kR)^2/2] / (4 pi R^3),
// count_near_test x count_near_source points. Where a test and a source
// point coincide (distinct triangles with the same vertices, as where two
// bodies touch face to face) g_s tends to -jk^3/(12 pi) while the triple
// product vanishes with R - r': the point pair adds nothing. The far pairs
// leave such a point pair out the same way (coplanar there, the triple
// product vanishes identically).
void smooth_remainder(const QUAD_RULE& rule, double k, const Half& m, const Half& n, KSums& s) {
    complex remainder = s.remainder;
    for_each_point_pair(rule, m, rule.count_near_test, n, rule.count_near_source,
                        [&](const double* r, const double* f_m, double w_q, const double* rp, const double* f_n,
                            double w_p) {
                            const double dist = DISTANCE(r, rp);
                            if (dist < kTinyLength) return;
                            const double kr = k * dist;
                            const complex t = gradient_numerator(kr);
                            const complex g =
                                complex(t.real() - 1.0 - kr * kr / 2.0, t.imag()) / (kFourPi * dist * dist * dist);
                            const double w = w_q * w_p * m.tri.area * n.tri.area;
                            remainder += (w * triple_product(f_m, f_n, r, rp)) * g;
                        });
    s.remainder = remainder;
}

// Near pair, terms at the count_near_test points r of T_m. Since f_n is
// linear, f_n(r') x (r' - r) = f_n(r) x (r' - r), with f_n continued to r;
// with c = f_m(r) x f_n(r) the subtracted kernel gives
//   Q: k^2/(8 pi) c . int_Tn (r' - r)/R dS',     int_Tn (r' - r)/R = I_rho - I_1 h
//   H: the normal part of 1/(4 pi) c . int_Tn (r' - r)/R^3 dS' = -Omega (c . n') / (4 pi).
void test_point_terms(const QUAD_RULE& rule, double k, const Half& m, const Half& n, KSums& s) {
    const std::int32_t nb = rule.count_near_test;
    const double area_m = m.tri.area;
    for (std::int32_t q = 1; q <= nb; ++q) {
        double r[3], f_m[3], f_n[3], c[3];
        TRIANGLE_POINT(rule, m.tri, nb, q, r);
        m.f.value(r, f_m);
        n.f.value(r, f_n);
        TrianglePotentials pot;
        TRIANGLE_POTENTIALS(r, n.tri, pot);
        double i_r[3];
        for (int i = 0; i < 3; ++i) i_r[i] = pot.i_rho[i] - pot.i_one * pot.h[i];
        CROSS_PRODUCT(f_m, f_n, c);
        const double w = rule_weight(rule, nb, q);
        s.k_squared.real(s.k_squared.real() + w * (area_m * 0.5) * k * k / kFourPi * dot(c, i_r));
        s.static_part.real(s.static_part.real() - w * area_m / kFourPi * pot.omega * dot(c, pot.n_obs));
    }
}

// Near pair, in-plane static part as line integrals over the edges of T_n:
//   -1/(4 pi) sum_i int_edge i m_i . [ int_Tm (f_m x f_n)(r) / R dS ] dl'
// with (f_m x f_n)(r) = kappa [r x (p_m - p_n) + p_m x p_n],
// kappa = (s_m l_m / A_m)(s_n l_n / A_n) / 4, and int_Tm r/R dS = J =
// I_1 (r_e - h) + I_rho from the closed-form potentials of T_m at the edge
// point r_e; count_segment points per edge. Every position is taken about
// the local origin o = P1 of T_m (r, p_m, p_n and J alike, the identity
// holding for any o): the two products of absolute positions would
// otherwise cancel to an error of eps |o|^2 far from the origin.
void edge_terms(const QUAD_RULE& rule, const Half& m, const Half& n, KSums& s) {
    const std::int32_t ne = rule.count_segment;
    const double kappa = 0.25 * m.f.coefficient * n.f.coefficient;
    const double* origin = m.tri.vertices[0];
    double p_m[3], p_n[3];
    for (int c = 0; c < 3; ++c) {
        p_m[c] = m.f.free_vertex[c] - origin[c];
        p_n[c] = n.f.free_vertex[c] - origin[c];
    }
    double pn_minus_pm[3], pm_cross_pn[3];
    for (int c = 0; c < 3; ++c) pn_minus_pm[c] = p_n[c] - p_m[c];
    CROSS_PRODUCT(p_m, p_n, pm_cross_pn);
    for (int i = 0; i < 3; ++i) {
        const double* a = n.tri.vertices[i];
        const double* b = n.tri.vertices[(i + 1) % 3];
        const double length = DISTANCE(b, a);
        const double edge_normal[3] = {n.tri.edge_normal[0][i], n.tri.edge_normal[1][i], n.tri.edge_normal[2][i]};
        for (std::int32_t p = 1; p <= ne; ++p) {
            double r_e[3];
            SEGMENT_POINT(rule, a, b, ne, p, r_e);
            TrianglePotentials pot;
            TRIANGLE_POTENTIALS(r_e, m.tri, pot);
            double j[3], j_cross_m[3];
            for (int c = 0; c < 3; ++c) j[c] = pot.i_one * ((r_e[c] - origin[c]) - pot.h[c]) + pot.i_rho[c];
            CROSS_PRODUCT(j, edge_normal, j_cross_m);
            const double w = element<double>(rule.seg_weight, ne, p) * length / kFourPi;
            s.static_part.real(s.static_part.real() - kappa * w * dot(pn_minus_pm, j_cross_m));
            s.static_part.real(s.static_part.real() - kappa * w * pot.i_one * dot(pm_cross_pn, edge_normal));
        }
    }
}

}  // namespace

SIE_COMPLEX k_operator_rwg_rwg(const MESH_DATA& mesh, const QUAD_RULE& rule, double near_distance,
                               std::int32_t region, double k, const RWG_RECORD& rwg_m, const RWG_RECORD& rwg_n) {
    KSums sums;
    for (int im = 0; im < 2; ++im) {
        const RwgSide sm = rwg_side(rwg_m, im);
        const Half m{triangle(mesh, sm.tri), rwg_half(mesh, rwg_m.edge, sm.sign, sm.tri, sm.free_vertex)};
        for (int in = 0; in < 2; ++in) {
            const RwgSide sn = rwg_side(rwg_n, in);
            const Half n{triangle(mesh, sn.tri), rwg_half(mesh, rwg_n.edge, sn.sign, sn.tri, sn.free_vertex)};
            if (sm.tri == sn.tri) {
                identity_term(rule, region, m, n, sums);
            } else if (is_near_pair(sm.tri, m.tri, sn.tri, n.tri, near_distance)) {
                smooth_remainder(rule, k, m, n, sums);
                test_point_terms(rule, k, m, n, sums);
                edge_terms(rule, m, n, sums);
            } else {
                far_pair(rule, k, m, n, sums);
            }
        }
    }
    const complex z = sums.identity - sums.far - sums.remainder - sums.k_squared - sums.static_part;
    return SIE_COMPLEX{z.real(), z.imag()};
}

}  // namespace sie
