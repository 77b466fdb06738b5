/*
 * Computes the L entry between two port functions and fills blocks of such entries in parallel.
 * Each entry first tabulates points, weights, values and divergences on both ports, then visits
 * every triangle pair: far pairs take a plain product sum over the tables, near pairs split off
 * the 1/R part and integrate it partly in closed form. Both branches add to the same vector and
 * scalar sums. One LScaling object weights every term and converts the total at the end, so terms
 * and conversion must use the same one.
 */
#include "coupling/l_port_port.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "assembly/parallel.h"
#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/green.h"
#include "core/wavenumber_scaling.h"
#include "coupling/port_range.h"
#include "modes/port_basis.h"
#include "operators/potentials.h"

namespace sie {
namespace {

using complex = std::complex<double>;

// The points of one rule row on every triangle of a port, with their
// weights W A and the port function and its divergence there.
struct PortPoints {
    std::int32_t per_triangle = 0;
    // Point q (from 0) of the triangle at offset i in the range sits at i * per_triangle + q. With
    // 3 points per triangle, offset 2 and q = 1 give index 7, whose coordinates are r[21] to
    // r[23]. The weights already contain the triangle area, so the pair sums must not multiply by
    // it again.
    std::vector<double> r, w, div, weight;  // r and w: 3 per point

    void place(const MESH_DATA& mesh, const QUAD_RULE& rule, const PortRange& range, std::int32_t n,
               const PortModeFunction& fn) {
        // A zero or negative n yields empty tables; without the clamp a negative n would wrap to a
        // huge unsigned count below. The range itself must not be empty, which the caller checks
        // before placing points.
        per_triangle = std::max(n, 0);
        const std::size_t count = static_cast<std::size_t>(range.last - range.first + 1) * per_triangle;
        r.assign(3 * count, 0.0);
        w.assign(3 * count, 0.0);
        div.assign(count, 0.0);
        weight.assign(count, 0.0);
        std::size_t i = 0;
        for (std::int64_t t = range.first; t <= range.last; ++t) {
            const TRIANGLE& tri = triangle(mesh, static_cast<std::int32_t>(t));
            for (std::int32_t q = 1; q <= per_triangle; ++q, ++i) {
                TRIANGLE_POINT(rule, tri, n, q, &r[3 * i]);
                fn.value(&r[3 * i], &w[3 * i]);
                fn.divergence(&r[3 * i], div[i]);
                weight[i] = rule_weight(rule, n, q) * tri.area;
            }
        }
    }
};

double longest_edge(const TRIANGLE& t) {
    double longest = 0.0;
    for (int i = 0; i < 3; ++i) longest = std::max(longest, DISTANCE(t.vertices[i], t.vertices[(i + 1) % 3]));
    return longest;
}

bool near_pair(const TRIANGLE& a, const TRIANGLE& b) {
    double ca[3], cb[3];
    centroid(a, ca);
    centroid(b, cb);
    // Written as a negated comparison so that equality, and a NaN distance, count as near. With
    // longest edges 1.0 and 0.5 the limit is 2.0: centroids 2.0 apart are near, 2.1 apart are far.
    // A triangle paired with itself has distance 0 and is near.
    return !(DISTANCE(ca, cb) > 2.0 * std::max(longest_edge(a), longest_edge(b)));
}

}  // namespace

SIE_COMPLEX l_operator_wav_wav(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, double k,
                               const WAV_RECORD& wav_m, const WAV_RECORD& wav_n) {
    const WAVE_PORT& port_m = port_record(ports, wav_m.port_index);
    const WAVE_PORT& port_n = port_record(ports, wav_n.port_index);
    const PortRange range_m = port_range(port_m), range_n = port_range(port_n);
    // At k = 1e-120 the vector factor is 1e-240 and the scalar divisor 1; at k = 2 they are 1 and
    // 4.
    const LScaling scaling = LScaling::for_wavenumber(k);
    // The zero sum still goes through the scaling; for nonzero k it gives a zero entry. Returning
    // here also keeps empty ranges away from place.
    if (range_m.empty() || range_n.empty()) return scaling.entry(k, complex(0.0, 0.0));
    const PortModeFunction fm = wav_function(port_m, wav_m);
    const PortModeFunction fn = wav_function(port_n, wav_n);
    const std::int32_t na = rule.count_far_test, nb = rule.count_near_test;
    const std::int32_t nc = rule.count_far_source, nd = rule.count_near_source;

    // Far pairs combine na by nc points, near pairs nb by nd. near_test and near_test_n are placed
    // with the same range and rule row, so one index addresses the same point in both, once with
    // w_i and once with w_j.
    PortPoints far_test, near_test, far_source, near_source, near_test_n;
    far_test.place(mesh, rule, range_m, na, fm);
    near_test.place(mesh, rule, range_m, nb, fm);
    near_test_n.place(mesh, rule, range_m, nb, fn);  // w_j continued to the test points
    far_source.place(mesh, rule, range_n, nc, fn);
    near_source.place(mesh, rule, range_n, nd, fn);

    complex vector_part(0.0, 0.0), scalar_part(0.0, 0.0);
    // Limit of the smooth remainder as R goes to 0, from e^{-jx} - 1 ~ -jx. For k = 1 it is about
    // -0.0796j.
    const complex limit = complex(0.0, -kFourPi * k) / (kFourPi * kFourPi);
    for (std::int64_t tm = range_m.first; tm <= range_m.last; ++tm) {
        const TRIANGLE& tri_m = triangle(mesh, static_cast<std::int32_t>(tm));
        const std::size_t im = static_cast<std::size_t>(tm - range_m.first);
        for (std::int64_t tn = range_n.first; tn <= range_n.last; ++tn) {
            const TRIANGLE& tri_n = triangle(mesh, static_cast<std::int32_t>(tn));
            const std::size_t in = static_cast<std::size_t>(tn - range_n.first);
            if (!near_pair(tri_m, tri_n)) {
                for (std::int32_t q = 0; q < far_test.per_triangle; ++q) {
                    const std::size_t a = im * far_test.per_triangle + q;
                    for (std::int32_t p = 0; p < far_source.per_triangle; ++p) {
                        const std::size_t b = in * far_source.per_triangle + p;
                        const double dist = DISTANCE(&far_test.r[3 * a], &far_source.r[3 * b]);
                        // For points inside their triangles this rarely applies: each lies within
                        // two thirds of the longest edge from its centroid, so far points stay
                        // more than two thirds of that edge apart. The test matters for triangles
                        // about as small as kTinyLength.
                        if (dist < kTinyLength) continue;
                        const complex g = green_function(k, dist);
                        const double w = far_test.weight[a] * far_source.weight[b];
                        vector_part += (scaling.vector * (w * dot(&far_test.w[3 * a], &far_source.w[3 * b]))) * g;
                        scalar_part -= (w * far_test.div[a] * far_source.div[b] / scaling.k_squared) * g;
                    }
                }
                continue;
            }
            // The linear interpolant of w_j and div w_j on T_n from its
            // vertices: lambda_v(r) = ((P_v+1 - r) x (P_v+2 - r)) . N / |N|^2,
            // grad lambda_v = N x (P_v+2 - P_v+1) / |N|^2, N = (P2 - P1) x (P3 - P1).
            double vertex_w[3][3], vertex_div[3], normal[3], edge_a[3], edge_b[3], grad[3][3];
            for (int c = 0; c < 3; ++c) {
                edge_a[c] = tri_n.vertices[1][c] - tri_n.vertices[0][c];
                edge_b[c] = tri_n.vertices[2][c] - tri_n.vertices[0][c];
            }
            CROSS_PRODUCT(edge_a, edge_b, normal);
            // Divides both the interpolation weights and their gradients, so T_n must have a
            // nonzero area.
            const double normal2 = dot(normal, normal);
            for (int v = 0; v < 3; ++v) {
                for (double& c : vertex_w[v]) c = 0.0;
                vertex_div[v] = 0.0;
                fn.value(tri_n.vertices[v], vertex_w[v]);
                fn.divergence(tri_n.vertices[v], vertex_div[v]);
                double side[3];
                // Edge opposite vertex v. For the triangle (0,0,0), (1,0,0), (0,1,0) and v = 0 it
                // is (-1,1,0), the normal is (0,0,1), and the gradient becomes (-1,-1,0).
                for (int c = 0; c < 3; ++c) side[c] = tri_n.vertices[(v + 2) % 3][c] - tri_n.vertices[(v + 1) % 3][c];
                CROSS_PRODUCT(normal, side, grad[v]);
                for (double& c : grad[v]) c /= normal2;
            }
            // The three weights sum to 1 in exact arithmetic. On that same unit triangle the point
            // (0.25, 0.25, 0) gives 0.5, 0.25, 0.25. The dot product with the normal drops any
            // offset from the plane of T_n, so test points on another triangle or port are
            // projected, and weights may be negative outside T_n.
            auto lambdas = [&](const double* r, double out[3]) {
                for (int v = 0; v < 3; ++v) {
                    double to_1[3], to_2[3], x[3];
                    for (int c = 0; c < 3; ++c) {
                        to_1[c] = tri_n.vertices[(v + 1) % 3][c] - r[c];
                        to_2[c] = tri_n.vertices[(v + 2) % 3][c] - r[c];
                    }
                    CROSS_PRODUCT(to_1, to_2, x);
                    out[v] = dot(x, normal) / normal2;
                }
            };
            for (std::int32_t q = 0; q < near_test.per_triangle; ++q) {
                const std::size_t a = im * near_test.per_triangle + q;
                const double* r = &near_test.r[3 * a];
                const double* w_i = &near_test.w[3 * a];
                const double d_i = near_test.div[a];
                // e = w_j - w_lin (and the same for div w_j) at the test point.
                double lr[3], e_r[3], e_div_r;
                lambdas(r, lr);
                for (int c = 0; c < 3; ++c) e_r[c] = near_test_n.w[3 * a + c];
                e_div_r = near_test_n.div[a];
                for (int v = 0; v < 3; ++v) {
                    for (int c = 0; c < 3; ++c) e_r[c] -= lr[v] * vertex_w[v][c];
                    e_div_r -= lr[v] * vertex_div[v];
                }
                // Smooth remainder, and the static part of e(r') - e(r), which
                // vanishes at r' = r (a bounded integrand, O(h) in size).
                complex smooth_vector(0.0, 0.0), smooth_scalar(0.0, 0.0);
                double rest_vector = 0.0, rest_scalar = 0.0;
                for (std::int32_t p = 0; p < near_source.per_triangle; ++p) {
                    const std::size_t b = in * near_source.per_triangle + p;
                    const double* rp = &near_source.r[3 * b];
                    const double dist = DISTANCE(r, rp);
                    const double w = near_source.weight[b];
                    const double wv = dot(w_i, &near_source.w[3 * b]);
                    const double ds = d_i * near_source.div[b];
                    complex g;
                    // The static rest would be 0/0 here, so a coincident point adds only the
                    // finite limit to the smooth sums and nothing to the rest sums.
                    if (dist < kTinyLength) {
                        g = limit;
                    } else {
                        const complex e = exp_minus_j(k * dist);
                        const double scale = dist * kFourPi;
                        g = complex((e.real() - 1.0) / scale, e.imag() / scale);
                        // Starts from the source value minus e(r); subtracting the interpolant at
                        // r' below leaves e(r') - e(r), whose smallness near r offsets the
                        // division by dist.
                        double lp[3], de[3], de_div = near_source.div[b] - e_div_r;
                        lambdas(rp, lp);
                        for (int c = 0; c < 3; ++c) de[c] = near_source.w[3 * b + c] - e_r[c];
                        for (int v = 0; v < 3; ++v) {
                            for (int c = 0; c < 3; ++c) de[c] -= lp[v] * vertex_w[v][c];
                            de_div -= lp[v] * vertex_div[v];
                        }
                        rest_vector += w * dot(w_i, de) / dist;
                        rest_scalar += w * d_i * de_div / dist;
                    }
                    smooth_vector += (w * wv) * g;
                    smooth_scalar += (w * ds) * g;
                }
                // int_Tn w_j / R = w_j(r) I_1 + sum_v w_j(P_v) grad lambda_v . I_rho + rest.
                TrianglePotentials pot;
                TRIANGLE_POTENTIALS(r, tri_n, pot);
                // The full w_j(r) stands here, not the interpolant, because the interpolant at r
                // and the constant e(r) add up to it. That constant was taken out of the rest sum
                // and is returned through i_one.
                double linear_vector = dot(w_i, &near_test_n.w[3 * a]) * pot.i_one;
                double linear_scalar = d_i * near_test_n.div[a] * pot.i_one;
                for (int v = 0; v < 3; ++v) {
                    // Each gradient lies in the plane of T_n, so a component of i_rho along the
                    // normal would not contribute.
                    const double moment = dot(grad[v], pot.i_rho);
                    linear_vector += dot(w_i, vertex_w[v]) * moment;
                    linear_scalar += d_i * vertex_div[v] * moment;
                }
                // The closed-form and rest sums carry plain 1/R, so the factor 1/(4 pi) enters
                // here; the smooth sums already have it through g.
                const double static_vector = (linear_vector + rest_vector) / kFourPi;
                const double static_scalar = (linear_scalar + rest_scalar) / kFourPi;
                const double w_q = near_test.weight[a];
                vector_part += scaling.vector * (w_q * (smooth_vector + static_vector));
                scalar_part -= w_q * (smooth_scalar + static_scalar) / scaling.k_squared;
            }
        }
    }
    return scaling.entry(k, vector_part + scalar_part);
}

void fill_wav_l_wav_block(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, double k,
                          const WAV_RECORD* wav, std::int32_t test_count, const std::int32_t* test,
                          std::int32_t basis_count, const std::int32_t* basis, SIE_COMPLEX* z, std::int64_t ld,
                          std::int32_t threads) {
    // Returns without touching z, and protects the division by test_count below.
    if (test_count <= 0 || basis_count <= 0) return;
    // Widened before multiplying: 50000 by 50000 entries exceed the 32-bit range.
    const std::int64_t count = static_cast<std::int64_t>(test_count) * basis_count;
    // Each entry builds its own point tables, so the threads need no working storage from the
    // loop.
    struct NoScratch {};
    for_each_chunk<NoScratch>(count, threads, [&](std::int64_t c, NoScratch&) {
        // Entries are numbered down the columns: with test_count = 3, c = 7 is row 1, column 2,
        // stored at z[1 + 2 * ld]. Each c writes one element of its own provided ld is at least
        // test_count; a smaller ld would make columns overlap and threads collide.
        const std::int64_t i = c % test_count, j = c / test_count;
        z[i + j * ld] = l_operator_wav_wav(mesh, rule, ports, k, wav[test[i] - 1], wav[basis[j] - 1]);
    });
}

}  // namespace sie
