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

namespace {

// The test-point sums of a near pair, real and imaginary parts apart. With
// positions about o_m, t_m x f_n = c_m c_n (n x (r - p_m)) x (r - p_n) and
// (n x a) x b = a (n . b) - n (a . b), each pair of halves adds
//   sum_q [(r - p_m) . W] [n . (r - p_n)] - (n . W) [(r - p_m) . (r - p_n)]
// = A1 - (n . p_n) A2 - p_m . A3 + (p_m . A4)(n . p_n)
//   - B1 + (p_m + p_n) . B2 - (p_m . p_n) B3
// over the sums A1 = sum (r . W)(n . r), A2 = sum r . W, A3 = sum (n . r) W,
// A4 = sum W, B1 = sum (n . W) r . r, B2 = sum (n . W) r, B3 = sum n . W.
struct NearRotatedMoments {
    double a1[2] = {0.0, 0.0}, a2[2] = {0.0, 0.0}, b1[2] = {0.0, 0.0}, b3[2] = {0.0, 0.0};
    double a3[2][3] = {}, a4[2][3] = {}, b2[2][3] = {};

    void add(const double n[3], const double r[3], const double w[3], int part) {
        const double rw = dot(r, w), nr = dot(n, r), nw = dot(n, w), rr = dot(r, r);
        a1[part] += rw * nr;
        a2[part] += rw;
        b1[part] += nw * rr;
        b3[part] += nw;
        for (int c = 0; c < 3; ++c) {
            a3[part][c] += nr * w[c];
            a4[part][c] += w[c];
            b2[part][c] += nw * r[c];
        }
    }
    double value(const double n[3], const double p_m[3], const double p_n[3], int part) const {
        const double n_pn = dot(n, p_n);
        const double pm_plus_pn[3] = {p_m[0] + p_n[0], p_m[1] + p_n[1], p_m[2] + p_n[2]};
        return a1[part] - n_pn * a2[part] - dot(p_m, a3[part]) + dot(p_m, a4[part]) * n_pn - b1[part] +
               dot(pm_plus_pn, b2[part]) - dot(p_m, p_n) * b3[part];
    }
};

}  // namespace

void subtract_rotated_k_near_pair(const QUAD_RULE& rule, double k, std::int32_t region, const PointSet& near_test,
                                  TestRange range, const SourcePoint* sources, const GroupView& m, const GroupView& n,
                                  const BlockOutput& out) {
    const TRIANGLE& tm = *m.group.tri;
    const TRIANGLE& tn = *n.group.tri;
    double normal[3];
    oriented_normal(tm, region, normal);
    const std::int32_t np = rule.count_near_source;
    const double k_squared = k * k / (2.0 * kFourPi), inverse_four_pi = 1.0 / kFourPi;
    const double* o = m.group.centre;
    NearRotatedMoments moments;
    constexpr int kRun = PotentialArrays::kPoints;
    PotentialArrays pot;
    // The test points of T_m in runs, in SIMD form: the smooth remainder
    // g_s at the run against each source point, summed at each test point
    // r as U = sum_p w_p g_s (r'_p - r) (f_n(r') x (r' - r) = f_n(r) x (r' - r),
    // f_n being linear), and the potentials of T_n at the run.
    for (std::int32_t first = 0; first < range.count; first += kRun) {
        const int count = static_cast<int>(std::min<std::int32_t>(kRun, range.count - first));
        const std::int64_t t0 = range.first + first;
        const double* px = near_test.x.data() + t0;
        const double* py = near_test.y.data() + t0;
        const double* pz = near_test.z.data() + t0;
        const double* w_q = near_test.weight.data() + t0;
        double g_re[kRun], g_im[kRun];
        double u[6][kRun] = {};
        for (std::int32_t p = 0; p < np; ++p) {
            const double* rp = sources[p].r;
            const double w_p = sources[p].weight;
            // Coincident points (triangles that touch at a vertex) give 0:
            // the triple product vanishes there.
            gradient_remainder_at(k, count, px, py, pz, rp, g_re, g_im);
            for (int b = 0; b < count; ++b) {
                const double wr = w_p * g_re[b], wi = w_p * g_im[b];
                const double dx = rp[0] - px[b], dy = rp[1] - py[b], dz = rp[2] - pz[b];
                u[0][b] += wr * dx;
                u[1][b] += wi * dx;
                u[2][b] += wr * dy;
                u[3][b] += wi * dy;
                u[4][b] += wr * dz;
                u[5][b] += wi * dz;
            }
        }
        triangle_potentials(tn, count, px, py, pz, pot);
        for (int b = 0; b < count; ++b) {
            // The k^2 and static parts in closed form at r, with f_n continued to r.
            double over_r[3], over_r3[3];
            for (int c = 0; c < 3; ++c) {
                over_r[c] = pot.i_rho[c][b] - pot.i_one[b] * pot.h[c][b];
                over_r3[c] = -pot.omega[b] * pot.n_obs[c][b];
                for (int e = 0; e < 3; ++e) over_r3[c] -= tn.edge_normal[c][e] * pot.edge_log[e][b];
            }
            // W = w_q (U + k^2/(8 pi) over_r + over_r3/(4 pi)), and r about o.
            double w_re[3], w_im[3];
            for (int c = 0; c < 3; ++c) {
                w_re[c] = w_q[b] * (u[2 * c][b] + k_squared * over_r[c] + inverse_four_pi * over_r3[c]);
                w_im[c] = w_q[b] * u[2 * c + 1][b];
            }
            const double r[3] = {px[b] - o[0], py[b] - o[1], pz[b] - o[2]};
            moments.add(normal, r, w_re, 0);
            moments.add(normal, r, w_im, 1);
        }
    }
    for (std::int32_t i = 0; i < m.group.count; ++i) {
        const RwgHalf& fm = m.halves[i].f;
        const double p_m[3] = {fm.free_vertex[0] - o[0], fm.free_vertex[1] - o[1], fm.free_vertex[2] - o[2]};
        for (std::int32_t j = 0; j < n.group.count; ++j) {
            const RwgHalf& fn = n.halves[j].f;
            const double p_n[3] = {fn.free_vertex[0] - o[0], fn.free_vertex[1] - o[1], fn.free_vertex[2] - o[2]};
            const complex v(moments.value(normal, p_m, p_n, 0), moments.value(normal, p_m, p_n, 1));
            out.add(m.halves[i].slot, n.halves[j].slot, -(fm.half * fn.half) * v);
        }
    }
}

}  // namespace sie
