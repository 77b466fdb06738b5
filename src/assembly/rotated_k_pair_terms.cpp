#include "assembly/rotated_k_pair_terms.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/green.h"
#include "operators/potentials.h"

namespace sie {

namespace {

using complex = std::complex<double>;

// Relative distance from a plane below which a triangle counts as lying in it.
inline constexpr double kCoplanarTolerance = 1e-9;

// The unit normal of T, turned when its region tag is not `region`.
void oriented_normal(const TRIANGLE& t, std::int32_t region, double normal[3]) {
    for (int c = 0; c < 3; ++c) normal[c] = t.region_tag != region ? -t.unit_normal[c] : t.unit_normal[c];
}

// n x f(r) for one half.
void rotated_value(const double normal[3], const RwgHalf& f, const double r[3], double out[3]) {
    double value[3];
    f.value(r, value);
    CROSS_PRODUCT(normal, value, out);
}

}  // namespace

double longest_edge(const TRIANGLE& t) {
    double longest = 0.0;
    for (int e = 0; e < 3; ++e) longest = std::max(longest, DISTANCE(t.vertices[e], t.vertices[(e + 1) % 3]));
    return longest;
}

bool coplanar_triangles(const TRIANGLE& tm, const TRIANGLE& tn) {
    return coplanar_triangles(tm, tn, longest_edge(tm), longest_edge(tn));
}

bool coplanar_triangles(const TRIANGLE& tm, const TRIANGLE& tn, double longest_m, double longest_n) {
    const double tolerance = kCoplanarTolerance * std::max(longest_m, longest_n);
    for (int v = 0; v < 3; ++v) {
        double offset[3];
        for (int c = 0; c < 3; ++c) offset[c] = tn.vertices[v][c] - tm.vertices[0][c];
        if (std::abs(dot(offset, tm.unit_normal)) > tolerance) return false;
    }
    return true;
}

void add_rotated_k_identity(const QUAD_RULE& rule, const GroupView& m, const GroupView& n, const BlockOutput& out) {
    const std::int32_t nb = rule.count_near_test;
    const TRIANGLE& t = *m.group.tri;
    for (std::int32_t q = 1; q <= nb; ++q) {
        double r[3];
        TRIANGLE_POINT(rule, t, nb, q, r);
        const double w = 0.5 * rule_weight(rule, nb, q) * t.area;
        for (std::int32_t i = 0; i < m.group.count; ++i) {
            double f_m[3];
            m.halves[i].f.value(r, f_m);
            for (std::int32_t j = 0; j < n.group.count; ++j) {
                double f_n[3];
                n.halves[j].f.value(r, f_n);
                out.add(m.halves[i].slot, n.halves[j].slot, complex(w * dot(f_m, f_n), 0.0));
            }
        }
    }
}

void subtract_rotated_k_pair_from_sums(std::int32_t region, const PointSet& test, const PointSums& sums,
                                       TestRange range, const GroupView& m, const GroupView& n,
                                       const BlockOutput& out) {
    double normal[3];
    oriented_normal(*m.group.tri, region, normal);
    const std::int32_t ni = m.group.count, nj = n.group.count;
    for (std::int32_t q = 0; q < range.count; ++q) {
        const std::int64_t t = range.first + q;
        const double w = test.weight[t];
        const double r[3] = {test.x[t], test.y[t], test.z[t]};
        double v[3];
        for (int c = 0; c < 3; ++c) v[c] = n.group.centre[c] - r[c];
        const complex s0 = sums.s0(t);
        const complex s1[3] = {sums.s1(t, 0), sums.s1(t, 1), sums.s1(t, 2)};
        // S1 x v, complex.
        const complex s1_cross_v[3] = {s1[1] * v[2] - s1[2] * v[1], s1[2] * v[0] - s1[0] * v[2],
                                       s1[0] * v[1] - s1[1] * v[0]};
        for (std::int32_t j = 0; j < nj; ++j) {
            const GroupedHalf& hn = n.halves[j];
            const double* b = hn.offset;
            double b_cross_v[3];
            CROSS_PRODUCT(b, v, b_cross_v);
            const complex b_cross_s1[3] = {b[1] * s1[2] - b[2] * s1[1], b[2] * s1[0] - b[0] * s1[2],
                                           b[0] * s1[1] - b[1] * s1[0]};
            complex field[3];
            for (int c = 0; c < 3; ++c) field[c] = hn.f.half * w * (s1_cross_v[c] - b_cross_s1[c] - b_cross_v[c] * s0);
            for (std::int32_t i = 0; i < ni; ++i) {
                double a[3];
                rotated_value(normal, m.halves[i].f, r, a);
                out.add(m.halves[i].slot, hn.slot, -(a[0] * field[0] + a[1] * field[1] + a[2] * field[2]));
            }
        }
    }
}

void subtract_rotated_k_near_pair(const QUAD_RULE& rule, double k, std::int32_t region, const GroupView& m,
                                  const GroupView& n, const BlockOutput& out) {
    const TRIANGLE& tm = *m.group.tri;
    const TRIANGLE& tn = *n.group.tri;
    double normal[3];
    oriented_normal(tm, region, normal);
    const std::int32_t nq = rule.count_near_test, np = rule.count_near_source;
    const double k_squared = k * k / (2.0 * kFourPi), inverse_four_pi = 1.0 / kFourPi;
    constexpr int kRun = PotentialArrays::kPoints;
    PotentialArrays pot;
    // The test points of T_m in runs, in SIMD form: the smooth remainder
    // g_s at the run against each source point, summed at each test point
    // r as U = sum_p w_p g_s (r'_p - r) (f_n(r') x (r' - r) = f_n(r) x (r' - r),
    // f_n being linear), and the potentials of T_n at the run.
    for (std::int32_t first = 1; first <= nq; first += kRun) {
        const int count = static_cast<int>(std::min<std::int32_t>(kRun, nq - first + 1));
        double px[kRun], py[kRun], pz[kRun], w_q[kRun], g_re[kRun], g_im[kRun];
        double u[kRun][6] = {};
        for (int b = 0; b < count; ++b) {
            double r[3];
            TRIANGLE_POINT(rule, tm, nq, first + b, r);
            px[b] = r[0];
            py[b] = r[1];
            pz[b] = r[2];
            w_q[b] = rule_weight(rule, nq, first + b) * tm.area;
        }
        for (std::int32_t p = 1; p <= np; ++p) {
            double rp[3];
            TRIANGLE_POINT(rule, tn, np, p, rp);
            const double w_p = rule_weight(rule, np, p) * tn.area;
            // Coincident points (triangles that touch at a vertex) give 0:
            // the triple product vanishes there.
            gradient_remainder_at(k, count, px, py, pz, rp, g_re, g_im);
            for (int b = 0; b < count; ++b) {
                const double diff[3] = {rp[0] - px[b], rp[1] - py[b], rp[2] - pz[b]};
                for (int c = 0; c < 3; ++c) {
                    u[b][2 * c] += w_p * g_re[b] * diff[c];
                    u[b][2 * c + 1] += w_p * g_im[b] * diff[c];
                }
            }
        }
        triangle_potentials(tn, count, px, py, pz, pot);
        for (int b = 0; b < count; ++b) {
            const double r[3] = {px[b], py[b], pz[b]};
            // The k^2 and static parts in closed form at r, with f_n continued to r.
            double over_r[3], over_r3[3];
            for (int c = 0; c < 3; ++c) {
                over_r[c] = pot.i_rho[c][b] - pot.i_one[b] * pot.h[c][b];
                over_r3[c] = -pot.omega[b] * pot.n_obs[c][b];
                for (int e = 0; e < 3; ++e) over_r3[c] -= tn.edge_normal[c][e] * pot.edge_log[e][b];
            }
            for (std::int32_t i = 0; i < m.group.count; ++i) {
                double t_m[3];
                rotated_value(normal, m.halves[i].f, r, t_m);
                for (std::int32_t j = 0; j < n.group.count; ++j) {
                    double f_n[3], c[3];
                    n.halves[j].f.value(r, f_n);
                    CROSS_PRODUCT(t_m, f_n, c);
                    const double smooth_re = c[0] * u[b][0] + c[1] * u[b][2] + c[2] * u[b][4];
                    const double smooth_im = c[0] * u[b][1] + c[1] * u[b][3] + c[2] * u[b][5];
                    const double closed = k_squared * dot(c, over_r) + inverse_four_pi * dot(c, over_r3);
                    out.add(m.halves[i].slot, n.halves[j].slot, -w_q[b] * complex(smooth_re + closed, smooth_im));
                }
            }
        }
    }
}

}  // namespace sie
