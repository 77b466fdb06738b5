#include "assembly/rwg_pair_terms.h"

#include <algorithm>
#include <vector>

#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/wavenumber_scaling.h"
#include "operators/potentials.h"

namespace sie {

namespace {

using complex = std::complex<double>;

// The unit normal of T, turned when its region tag is not `region`.
void oriented_normal(const TRIANGLE& t, std::int32_t region, double normal[3]) {
    for (int c = 0; c < 3; ++c) normal[c] = t.region_tag != region ? -t.unit_normal[c] : t.unit_normal[c];
}

}  // namespace

void add_l_pair_from_sums(double k, const PointSet& test, const PointSums& sums, TestRange range, const GroupView& m,
                          const GroupView& n, const BlockOutput& out) {
    // The moments, real and imaginary parts apart.
    double i0_re = 0.0, i0_im = 0.0, rr_re = 0.0, rr_im = 0.0;
    double rho_re[3] = {0.0, 0.0, 0.0}, rho_im[3] = {0.0, 0.0, 0.0};
    double src_re[3] = {0.0, 0.0, 0.0}, src_im[3] = {0.0, 0.0, 0.0};
    const double* s1_re[3] = {sums.s1_re[0].data(), sums.s1_re[1].data(), sums.s1_re[2].data()};
    const double* s1_im[3] = {sums.s1_im[0].data(), sums.s1_im[1].data(), sums.s1_im[2].data()};
    for (std::int32_t q = 0; q < range.count; ++q) {
        const std::int64_t t = range.first + q;
        const double w = test.weight[t];
        const double rho[3] = {test.local_x[t], test.local_y[t], test.local_z[t]};
        const double s0r = w * sums.s0_re[t], s0i = w * sums.s0_im[t];
        const double s1r[3] = {w * s1_re[0][t], w * s1_re[1][t], w * s1_re[2][t]};
        const double s1i[3] = {w * s1_im[0][t], w * s1_im[1][t], w * s1_im[2][t]};
        i0_re += s0r;
        i0_im += s0i;
        for (int c = 0; c < 3; ++c) {
            rho_re[c] += rho[c] * s0r;
            rho_im[c] += rho[c] * s0i;
            src_re[c] += s1r[c];
            src_im[c] += s1i[c];
        }
        rr_re += dot(rho, s1r);
        rr_im += dot(rho, s1i);
    }
    // Per pair of halves c_m c_n s (X - a . Z) - (d_m d_n / k^2) I_0 with
    // X = I_pp' - b . I_p and Z = I_p' - b I_0 (kernels.h).
    const LScaling scaling = LScaling::for_wavenumber(k);
    const double inverse_k2 = 1.0 / scaling.k_squared;
    for (std::int32_t j = 0; j < n.group.count; ++j) {
        const GroupedHalf& hn = n.halves[j];
        const double* b = hn.offset;
        const double x_re = rr_re - dot(b, rho_re), x_im = rr_im - dot(b, rho_im);
        const double z_re[3] = {src_re[0] - b[0] * i0_re, src_re[1] - b[1] * i0_re, src_re[2] - b[2] * i0_re};
        const double z_im[3] = {src_im[0] - b[0] * i0_im, src_im[1] - b[1] * i0_im, src_im[2] - b[2] * i0_im};
        const double c_n = hn.f.half, d_n = hn.f.coefficient * inverse_k2;
        for (std::int32_t i = 0; i < m.group.count; ++i) {
            const GroupedHalf& hm = m.halves[i];
            const double* a = hm.offset;
            const double c_mn = hm.f.half * c_n, d_mn = hm.f.coefficient * d_n;
            const double v_re = scaling.vector * (c_mn * (x_re - dot(a, z_re))) - d_mn * i0_re;
            const double v_im = scaling.vector * (c_mn * (x_im - dot(a, z_im))) - d_mn * i0_im;
            out.add(hm.slot, hn.slot, complex(v_re, v_im));
        }
    }
}

namespace {

// The static part of an L near pair at the test points (x, y, z) of T_m with
// weights w (times the area), in runs of PotentialArrays::kPoints.
void l_static_part_at(double k, std::int32_t count, const double* x, const double* y, const double* z,
                      const double* weight, const GroupView& m, const GroupView& n, const BlockOutput& out) {
    // With rho = r - o_m, a = p_m - o_m, b = p_n - o_m and the potentials of
    // T_n at the test points r (h, I_1, I_rho), the static integrand
    // (I_1 (r - h - p_n) + I_rho) . (r - p_m) summed over the test points
    // is A - b . B - a . (C - b D) with
    //   A = sum w (I_1 (rho - h) . rho + I_rho . rho),  B = sum w I_1 rho,
    //   C = sum w (I_1 (rho - h) + I_rho),             D = sum w I_1,
    // and the scalar part is d_m c_n D: the moments once per pair, then the
    // entries of every pair of halves.
    const double* o = m.group.centre;
    const LScaling scaling = LScaling::for_wavenumber(k);
    constexpr int kBatch = PotentialArrays::kPoints;
    PotentialArrays pot;
    double sum_a = 0.0, sum_d = 0.0, sum_b[3] = {0.0, 0.0, 0.0}, sum_c[3] = {0.0, 0.0, 0.0};
    for (std::int32_t first = 0; first < count; first += kBatch) {
        // The potentials of T_n at a run of T_m's test points at once.
        const int run = static_cast<int>(std::min<std::int32_t>(kBatch, count - first));
        triangle_potentials(*n.group.tri, run, x + first, y + first, z + first, pot);
        for (int b = 0; b < run; ++b) {
            const double rho[3] = {x[first + b] - o[0], y[first + b] - o[1], z[first + b] - o[2]};
            const double w = weight[first + b];
            const double i1 = pot.i_one[b];
            const double rho_h[3] = {rho[0] - pot.h[0][b], rho[1] - pot.h[1][b], rho[2] - pot.h[2][b]};
            const double i_rho[3] = {pot.i_rho[0][b], pot.i_rho[1][b], pot.i_rho[2][b]};
            sum_a += w * (i1 * dot(rho_h, rho) + dot(i_rho, rho));
            sum_d += w * i1;
            for (int c = 0; c < 3; ++c) {
                sum_b[c] += w * i1 * rho[c];
                sum_c[c] += w * (i1 * rho_h[c] + i_rho[c]);
            }
        }
    }
    for (std::int32_t j = 0; j < n.group.count; ++j) {
        const GroupedHalf& hn = n.halves[j];
        const double c_n = hn.f.coefficient;
        const double b[3] = {hn.f.free_vertex[0] - o[0], hn.f.free_vertex[1] - o[1], hn.f.free_vertex[2] - o[2]};
        const double a_b = sum_a - dot(b, sum_b);
        const double c_b[3] = {sum_c[0] - b[0] * sum_d, sum_c[1] - b[1] * sum_d, sum_c[2] - b[2] * sum_d};
        for (std::int32_t i = 0; i < m.group.count; ++i) {
            const GroupedHalf& hm = m.halves[i];
            const double integrand = a_b - dot(hm.offset, c_b);
            const double vector_part = scaling.vector * ((0.5 * hm.f.half * c_n * integrand) / kFourPi);
            const double scalar_part = ((hm.f.coefficient * sum_d * c_n) / scaling.k_squared) / kFourPi;
            out.add(hm.slot, hn.slot, complex(vector_part - scalar_part, 0.0));
        }
    }
}

}  // namespace

void add_l_static_part(const QUAD_RULE& rule, double k, const GroupView& m, const GroupView& n,
                       const BlockOutput& out) {
    const std::int32_t nb = rule.count_near_test;
    std::vector<double> x(static_cast<std::size_t>(std::max(nb, 0))), y(x.size()), z(x.size()), w(x.size());
    for (std::int32_t q = 1; q <= nb; ++q) {
        double r[3];
        TRIANGLE_POINT(rule, *m.group.tri, nb, q, r);
        x[q - 1] = r[0];
        y[q - 1] = r[1];
        z[q - 1] = r[2];
        w[q - 1] = rule_weight(rule, nb, q) * m.group.tri->area;
    }
    l_static_part_at(k, nb, x.data(), y.data(), z.data(), w.data(), m, n, out);
}

void add_l_static_part(double k, const PointSet& near_test, TestRange range, const GroupView& m, const GroupView& n,
                       const BlockOutput& out) {
    const std::int64_t t = range.first;
    l_static_part_at(k, range.count, near_test.x.data() + t, near_test.y.data() + t, near_test.z.data() + t,
                     near_test.weight.data() + t, m, n, out);
}

void subtract_k_pair_from_sums(const PointSet& test, const PointSums& sums, TestRange range, const GroupView& m,
                               const GroupView& n, const BlockOutput& out) {
    double d[3];
    for (int c = 0; c < 3; ++c) d[c] = n.group.centre[c] - m.group.centre[c];
    // The moments, real and imaginary parts apart (part 0 and 1).
    struct Moments {
        double moment = 0.0;
        double v1[3] = {0.0, 0.0, 0.0}, v2[3] = {0.0, 0.0, 0.0}, v3[3] = {0.0, 0.0, 0.0};
    } part[2];
    for (std::int32_t q = 0; q < range.count; ++q) {
        const std::int64_t t = range.first + q;
        const double w = test.weight[t];
        const double rho[3] = {test.local_x[t], test.local_y[t], test.local_z[t]};
        double d_minus_rho[3];
        for (int c = 0; c < 3; ++c) d_minus_rho[c] = d[c] - rho[c];
        const double s0[2] = {w * sums.s0_re[t], w * sums.s0_im[t]};
        for (int k = 0; k < 2; ++k) {
            const std::vector<double>* s1_part = k == 0 ? sums.s1_re : sums.s1_im;
            const double s1[3] = {w * s1_part[0][t], w * s1_part[1][t], w * s1_part[2][t]};
            Moments& p = part[k];
            double s1_cross_d[3], shifted[3], term[3];
            CROSS_PRODUCT(s1, d, s1_cross_d);
            p.moment += dot(rho, s1_cross_d);
            for (int c = 0; c < 3; ++c) shifted[c] = s1[c] + d[c] * s0[k];
            CROSS_PRODUCT(shifted, rho, term);
            for (int c = 0; c < 3; ++c) p.v1[c] += term[c];
            CROSS_PRODUCT(s1, d_minus_rho, term);
            for (int c = 0; c < 3; ++c) p.v2[c] += term[c];
            for (int c = 0; c < 3; ++c) p.v3[c] += s1[c] + d_minus_rho[c] * s0[k];
        }
    }
    for (std::int32_t j = 0; j < n.group.count; ++j) {
        const GroupedHalf& hn = n.halves[j];
        double b_terms[2], b_cross_v3[2][3];
        for (int k = 0; k < 2; ++k) {
            b_terms[k] = part[k].moment - dot(hn.offset, part[k].v1);
            CROSS_PRODUCT(hn.offset, part[k].v3, b_cross_v3[k]);
        }
        for (std::int32_t i = 0; i < m.group.count; ++i) {
            const GroupedHalf& hm = m.halves[i];
            const double* a = hm.offset;
            const double scale = -(hm.f.half * hn.f.half);
            const double re = b_terms[0] - dot(a, part[0].v2) + dot(a, b_cross_v3[0]);
            const double im = b_terms[1] - dot(a, part[1].v2) + dot(a, b_cross_v3[1]);
            out.add(hm.slot, hn.slot, complex(scale * re, scale * im));
        }
    }
}

void add_k_identity(const QUAD_RULE& rule, std::int32_t region, const GroupView& m, const GroupView& n,
                    const BlockOutput& out) {
    const std::int32_t nb = rule.count_near_test;
    const TRIANGLE& t = *m.group.tri;
    double normal[3];
    oriented_normal(t, region, normal);
    for (std::int32_t q = 1; q <= nb; ++q) {
        double r[3];
        TRIANGLE_POINT(rule, t, nb, q, r);
        const double w = 0.5 * rule_weight(rule, nb, q) * t.area;
        for (std::int32_t i = 0; i < m.group.count; ++i) {
            double f_m[3];
            m.halves[i].f.value(r, f_m);
            for (std::int32_t j = 0; j < n.group.count; ++j) {
                double f_n[3], fn_cross_n[3];
                n.halves[j].f.value(r, f_n);
                CROSS_PRODUCT(f_n, normal, fn_cross_n);
                out.add(m.halves[i].slot, n.halves[j].slot, complex(w * dot(f_m, fn_cross_n), 0.0));
            }
        }
    }
}

// J1 += sum_e w_e (J x m)_e and J2 += sum_e w_e I_1,e m_e over the edges
// of T_n in `edges`: the potentials of T_m at the count_segment points of
// each edge (in batches), positions about `origin` (the in-plane static
// part of a K near pair as line integrals, Wilton et al. 1984).
void add_in_plane_edge_sums(const QUAD_RULE& rule, const TRIANGLE& tm, const TRIANGLE& tn, unsigned edges,
                            const double origin[3], PotentialArrays& pot, double j1[3], double j2[3]) {
    constexpr int kBatch = PotentialArrays::kPoints;
    const std::int32_t ne = rule.count_segment;
    double ex[kBatch], ey[kBatch], ez[kBatch], weights[kBatch], normals[kBatch][3];
    int pending = 0;
    auto flush = [&] {
        if (pending == 0) return;
        triangle_potentials(tm, pending, ex, ey, ez, pot);
        for (int b = 0; b < pending; ++b) {
            const double r_e[3] = {ex[b], ey[b], ez[b]};
            double j_vec[3], j_cross_m[3];
            for (int c = 0; c < 3; ++c)
                j_vec[c] = pot.i_one[b] * ((r_e[c] - origin[c]) - pot.h[c][b]) + pot.i_rho[c][b];
            CROSS_PRODUCT(j_vec, normals[b], j_cross_m);
            for (int c = 0; c < 3; ++c) {
                j1[c] += weights[b] * j_cross_m[c];
                j2[c] += weights[b] * pot.i_one[b] * normals[b][c];
            }
        }
        pending = 0;
    };
    for (int e = 0; e < 3; ++e) {
        if (!(edges & (1u << e))) continue;
        const double* a = tn.vertices[e];
        const double* b = tn.vertices[(e + 1) % 3];
        const double length = DISTANCE(b, a);
        for (std::int32_t p = 1; p <= ne; ++p) {
            if (pending == kBatch) flush();
            double r_e[3];
            SEGMENT_POINT(rule, a, b, ne, p, r_e);
            ex[pending] = r_e[0];
            ey[pending] = r_e[1];
            ez[pending] = r_e[2];
            for (int c = 0; c < 3; ++c) normals[pending][c] = tn.edge_normal[c][e];
            weights[pending] = element<double>(rule.seg_weight, ne, p) * length / kFourPi;
            ++pending;
        }
    }
    flush();
}

void subtract_k_near_pair(const QUAD_RULE& rule, double k, const PointSet& near_test, TestRange range,
                          const GroupView& m, const GroupView& n, NearScratch& scratch, const BlockOutput& out,
                          unsigned edges, const SourcePoint* sources) {
    const std::int32_t ni = m.group.count, nj = n.group.count;
    const TRIANGLE& tm = *m.group.tri;
    const TRIANGLE& tn = *n.group.tri;

    // Smooth remainder, count_near_test x count_near_source points. As f_n
    // is linear, f_n(r') x (r' - r) = f_n(r) x (r' - r), so at each test
    // point r only U = sum_p w g_s (r'_p - r) is summed over the source
    // points, and each pair of halves adds (f_m(r) x f_n(r)) . U.
    const std::int32_t nd = rule.count_near_source;
    std::vector<double>& g_re = scratch.kernel_re;
    std::vector<double>& g_im = scratch.kernel_im;
    g_re.resize(range.count);
    g_im.resize(range.count);
    std::vector<double>& u = scratch.test_values;  // (q, component, re/im)
    u.assign(static_cast<std::size_t>(range.count) * 6, 0.0);
    for (std::int32_t p = 1; p <= nd; ++p) {
        double rp[3];
        double w_p;
        if (sources) {
            for (int c = 0; c < 3; ++c) rp[c] = sources[p - 1].r[c];
            w_p = sources[p - 1].weight;
        } else {
            TRIANGLE_POINT(rule, tn, nd, p, rp);
            w_p = rule_weight(rule, nd, p) * tn.area;
        }
        add_gradient_remainder_sums(k, near_test, range.first, range.first + range.count, rp, w_p, g_re.data(),
                                    g_im.data(), u.data());
    }
    // Every pair of halves from six moments of the pair. With positions
    // about o = o_m, (r - p_m) x (r - p_n) = r x (p_m - p_n) + p_m x p_n, so
    // that sum_q c . U_q = c_m c_n [(p_m - p_n) . Y + (p_m x p_n) . Z] with
    // Y = sum_q U_q x r_q and Z = sum_q U_q; the k^2 and normal static parts
    // add their real vectors to U at their points.
    const double* o = m.group.centre;
    double y[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}}, z[2][3] = {{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}};
    auto add_point = [&](const double r[3], const double u_re[3], const double u_im[3]) {
        double cross_re[3], cross_im[3];
        CROSS_PRODUCT(u_re, r, cross_re);
        CROSS_PRODUCT(u_im, r, cross_im);
        for (int c = 0; c < 3; ++c) {
            y[0][c] += cross_re[c];
            y[1][c] += cross_im[c];
            z[0][c] += u_re[c];
            z[1][c] += u_im[c];
        }
    };
    for (std::int32_t q = 0; q < range.count; ++q) {
        const std::int64_t t = range.first + q;
        const double r[3] = {near_test.x[t] - o[0], near_test.y[t] - o[1], near_test.z[t] - o[2]};
        const double* uq = &u[static_cast<std::size_t>(q) * 6];
        const double u_re[3] = {uq[0], uq[2], uq[4]}, u_im[3] = {uq[1], uq[3], uq[5]};
        add_point(r, u_re, u_im);
    }

    // The k^2 part and the normal static part at the count_near_test points,
    // the potentials of T_n at all of them at once.
    const std::int32_t nb = rule.count_near_test;
    constexpr int kBatch = PotentialArrays::kPoints;
    PotentialArrays& pot = scratch.potentials;
    for (std::int32_t first = 1; first <= nb; first += kBatch) {
        const int count = static_cast<int>(std::min<std::int32_t>(kBatch, nb - first + 1));
        double px[kBatch], py[kBatch], pz[kBatch];
        rule_points(rule, tm, nb, first, count, px, py, pz);
        triangle_potentials(tn, count, px, py, pz, pot);
        for (int b = 0; b < count; ++b) {
            const double r[3] = {px[b] - o[0], py[b] - o[1], pz[b] - o[2]};
            const double w = rule_weight(rule, nb, first + b);
            const double k_squared = w * (tm.area * 0.5) * k * k / kFourPi;
            const double static_part = -w * tm.area / kFourPi * pot.omega[b];
            double v[3];
            for (int c = 0; c < 3; ++c)
                v[c] = k_squared * (pot.i_rho[c][b] - pot.i_one[b] * pot.h[c][b]) + static_part * pot.n_obs[c][b];
            const double zero[3] = {0.0, 0.0, 0.0};
            add_point(r, v, zero);
        }
    }

    // The in-plane static part as line integrals over the edges of T_n: the
    // potentials of T_m at the count_segment points of every edge taken
    // (in batches), summed into J1 = sum_e w_e (J x m)_e and
    // J2 = sum_e w_e I_1,e m_e, then each pair of halves. Positions are
    // taken about o' = P1 of T_m (the edge points, J and both free
    // vertices), so that far from the origin no product of two absolute
    // positions cancels.
    const double* origin = tm.vertices[0];
    double j1[3] = {0.0, 0.0, 0.0}, j2[3] = {0.0, 0.0, 0.0};
    add_in_plane_edge_sums(rule, tm, tn, edges, origin, pot, j1, j2);
    for (std::int32_t i = 0; i < ni; ++i) {
        const RwgHalf& fm = m.halves[i].f;
        for (std::int32_t j = 0; j < nj; ++j) {
            const RwgHalf& fn = n.halves[j].f;
            double p_m[3], p_n[3], d[3], x[3];
            for (int c = 0; c < 3; ++c) {
                p_m[c] = fm.free_vertex[c] - o[c];
                p_n[c] = fn.free_vertex[c] - o[c];
                d[c] = p_m[c] - p_n[c];
            }
            CROSS_PRODUCT(p_m, p_n, x);
            const double halves = fm.half * fn.half;
            complex value(halves * (dot(d, y[0]) + dot(x, z[0])), halves * (dot(d, y[1]) + dot(x, z[1])));
            // The edges, about o'.
            const double kappa = 0.25 * fm.coefficient * fn.coefficient;
            double q_m[3], q_n[3], qn_minus_qm[3], qm_cross_qn[3];
            for (int c = 0; c < 3; ++c) {
                q_m[c] = fm.free_vertex[c] - origin[c];
                q_n[c] = fn.free_vertex[c] - origin[c];
                qn_minus_qm[c] = q_n[c] - q_m[c];
            }
            CROSS_PRODUCT(q_m, q_n, qm_cross_qn);
            value -= kappa * (dot(qn_minus_qm, j1) + dot(qm_cross_qn, j2));
            out.add(m.halves[i].slot, n.halves[j].slot, -value);
        }
    }
}

void add_n_shared_triangle(const QUAD_RULE& rule, std::int32_t region, const GroupView& m, const GroupView& n,
                           const BlockOutput& out) {
    const std::int32_t nb = rule.count_near_test;
    const TRIANGLE& t = *m.group.tri;
    double normal[3];
    oriented_normal(t, region, normal);
    for (std::int32_t q = 1; q <= nb; ++q) {
        double r[3];
        TRIANGLE_POINT(rule, t, nb, q, r);
        const double w = rule_weight(rule, nb, q) * t.area;
        for (std::int32_t i = 0; i < m.group.count; ++i) {
            double f_m[3], n_cross_fm[3];
            m.halves[i].f.value(r, f_m);
            CROSS_PRODUCT(normal, f_m, n_cross_fm);
            for (std::int32_t j = 0; j < n.group.count; ++j) {
                double f_n[3];
                n.halves[j].f.value(r, f_n);
                out.add(m.halves[i].slot, n.halves[j].slot, complex(w * dot(n_cross_fm, f_n), 0.0));
            }
        }
    }
}

}  // namespace sie
