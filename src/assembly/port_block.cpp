#include "assembly/port_block.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "assembly/block_output.h"
#include "assembly/function_groups.h"
#include "assembly/kernels.h"
#include "assembly/parallel.h"
#include "assembly/point_sets.h"
#include "assembly/rwg_pair_terms.h"
#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/green.h"
#include "core/wavenumber_scaling.h"
#include "coupling/port_range.h"
#include "operators/potentials.h"

namespace sie {

namespace {

using complex = std::complex<double>;

// The values placed at one port source point.
constexpr int kLValues = 4;  // w, div w
constexpr int kKValues = 6;  // w, w x (r' - O)

struct PortScratch {
    ValueSums sums;
    std::vector<ValuedSourcePoint> sources;
};

// A testing triangle that is a port triangle, for K: the identity term
// 1/2 int f . (w x n_port) with its own port triangle (as k_port.cpp); the
// sums already leave that triangle's source points out.
void add_k_identity_on_port(const PortBlockRequest& req, const PortModeFunction& fn, const GroupView& m,
                            const BlockOutput& out) {
    const TRIANGLE& tm = *m.group.tri;
    const std::int32_t nb = req.rule.count_near_test;
    const double* normal = fn.port.normal;
    for (std::int32_t i = 0; i < m.group.count; ++i) {
        const GroupedHalf& h = m.halves[i];
        double identity = 0.0;
        for (std::int32_t q = 1; q <= nb; ++q) {
            double r[3], f[3], w[3] = {0.0, 0.0, 0.0}, w_cross_n[3];
            TRIANGLE_POINT(req.rule, tm, nb, q, r);
            h.f.value(r, f);
            fn.value(r, w);
            CROSS_PRODUCT(w, normal, w_cross_n);
            identity += 0.5 * rule_weight(req.rule, nb, q) * tm.area * dot(f, w_cross_n);
        }
        out.add(h.slot, 0, complex(identity, 0.0));
    }
}

// Whether two triangles share a vertex (equal coordinates) and are not
// coplanar: the RWG-port pairs of K whose kernel is singular on the rim.
bool touching_out_of_plane(const TRIANGLE& a, const TRIANGLE& b) {
    bool shared = false;
    for (int i = 0; i < 3 && !shared; ++i)
        for (int j = 0; j < 3 && !shared; ++j)
            shared = a.vertices[i][0] == b.vertices[j][0] && a.vertices[i][1] == b.vertices[j][1] &&
                     a.vertices[i][2] == b.vertices[j][2];
    if (!shared) return false;
    double n_cross[3];
    CROSS_PRODUCT(a.unit_normal, b.unit_normal, n_cross);
    return dot(n_cross, n_cross) > 1e-12;
}

// A part of a triangle: its vertices and area.
struct SubTriangle {
    double v[3][3];
    double area;
};

// Levels of the split of a touching wall triangle towards its shared vertices.
constexpr int kTouchingSplitLevels = 5;

// The wall triangle T_m cut for the outer integral of a touching pair: the
// inner integral over T_t is log-singular along the edge or at the vertex
// the two share, so T_m is cut into four by its edge midpoints and the
// parts that have a vertex on a shared vertex or on the segment between
// two shared vertices are cut again, kTouchingSplitLevels times (a
// geometric mesh towards the singular set; the near test rule on each part).
std::vector<SubTriangle> split_towards_shared_vertices(const TRIANGLE& tm, const TRIANGLE& tt) {
    std::vector<const double*> shared;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (tm.vertices[i][0] == tt.vertices[j][0] && tm.vertices[i][1] == tt.vertices[j][1] &&
                tm.vertices[i][2] == tt.vertices[j][2])
                shared.push_back(tm.vertices[i]);
    const double scale = std::sqrt(tm.area);
    auto on_singular_set = [&](const double* x) {
        if (shared.size() == 1) return DISTANCE(x, shared[0]) <= 1e-9 * scale;
        // Distance to the segment between the two shared vertices.
        const double* a = shared[0];
        const double* b = shared[1];
        double ab[3], ax[3];
        for (int c = 0; c < 3; ++c) {
            ab[c] = b[c] - a[c];
            ax[c] = x[c] - a[c];
        }
        const double t = std::clamp(dot(ax, ab) / dot(ab, ab), 0.0, 1.0);
        double d2 = 0.0;
        for (int c = 0; c < 3; ++c) d2 += (ax[c] - t * ab[c]) * (ax[c] - t * ab[c]);
        return d2 <= 1e-18 * scale * scale;
    };
    SubTriangle whole{};
    for (int i = 0; i < 3; ++i)
        for (int c = 0; c < 3; ++c) whole.v[i][c] = tm.vertices[i][c];
    whole.area = tm.area;
    std::vector<SubTriangle> leaves, open{whole};
    if (shared.empty() || shared.size() > 2) return open;
    for (int level = 0; level < kTouchingSplitLevels; ++level) {
        std::vector<SubTriangle> next;
        for (const SubTriangle& t : open) {
            if (!on_singular_set(t.v[0]) && !on_singular_set(t.v[1]) && !on_singular_set(t.v[2])) {
                leaves.push_back(t);
                continue;
            }
            double mid[3][3];  // mid[i]: midpoint of the edge opposite vertex i
            for (int i = 0; i < 3; ++i)
                for (int c = 0; c < 3; ++c) mid[i][c] = 0.5 * (t.v[(i + 1) % 3][c] + t.v[(i + 2) % 3][c]);
            const double quarter = 0.25 * t.area;
            for (int i = 0; i < 3; ++i) {  // the corner parts keep the orientation
                SubTriangle c{};
                for (int d = 0; d < 3; ++d) {
                    c.v[i][d] = t.v[i][d];
                    c.v[(i + 1) % 3][d] = mid[(i + 2) % 3][d];
                    c.v[(i + 2) % 3][d] = mid[(i + 1) % 3][d];
                }
                c.area = quarter;
                next.push_back(c);
            }
            SubTriangle centre{};
            for (int i = 0; i < 3; ++i)
                for (int d = 0; d < 3; ++d) centre.v[i][d] = mid[i][d];
            centre.area = quarter;
            next.push_back(centre);
        }
        open.swap(next);
    }
    leaves.insert(leaves.end(), open.begin(), open.end());
    return leaves;
}

// A wall triangle T_m touching the port triangle T_t (a vertex or an edge
// in common, out of its plane): the far rule replaced by a singular
// treatment of the inner integral. At each near test point r of the parts
// of T_m (split_towards_shared_vertices), with
// r0 the projection of r onto the plane of T_t and g = g_0 + g_s,
// g_0 = 1/(4 pi R^3) + k^2/(8 pi R),
//   I(r) = int_Tt w(r') x (r' - r) g dS'
//        = w(r0) x [ P(r) + int (r' - r) g_s dS' ]
//          + int (w(r') - w(r0)) x (r' - r) g dS',
//   P(r) = int (r' - r) g_0 dS'
//        = -(Omega n' + sum_i m_i lambda_i) / (4 pi) + k^2/(8 pi) (I_rho - I_1 h)
// in closed form (Wilton et al. 1984; Graglia 1993); the last integral's
// kernel is O(1/R) and the g_s one bounded, both by the near source rule.
// Each half f of T_m then gets -(sum_q W_q A_m f(r) . I(r)) in place of the
// far rule's product sum, which is subtracted again here.
void replace_touching_k_pair(const PortBlockRequest& req, const PortModeFunction& fn, const GroupView& m,
                             const TRIANGLE& tt, const BlockOutput& out) {
    const TRIANGLE& tm = *m.group.tri;
    const double k = req.k;
    const std::int32_t na = req.rule.count_far_test, nc = req.rule.count_far_source;
    const std::int32_t nb = req.rule.count_near_test, nd = req.rule.count_near_source;
    // Source points of T_t with w there, for both rules.
    struct Source {
        double r[3], w[3], weight;
    };
    auto place = [&](std::int32_t n, std::vector<Source>& points) {
        points.resize(static_cast<std::size_t>(std::max(n, 0)));
        for (std::int32_t p = 1; p <= n; ++p) {
            Source& src = points[p - 1];
            TRIANGLE_POINT(req.rule, tt, n, p, src.r);
            src.weight = rule_weight(req.rule, n, p) * tt.area;
            for (double& c : src.w) c = 0.0;
            fn.value(src.r, src.w);
        }
    };
    std::vector<Source> far_sources, near_sources;
    place(nc, far_sources);
    place(nd, near_sources);
    const std::int32_t count = m.group.count;
    std::vector<complex> change(static_cast<std::size_t>(count), complex(0.0, 0.0));

    // The far rule's terms, as the sweep added them.
    for (std::int32_t q = 1; q <= na; ++q) {
        double r[3];
        TRIANGLE_POINT(req.rule, tm, na, q, r);
        const double w_q = rule_weight(req.rule, na, q) * tm.area;
        double inner_re[3] = {0.0, 0.0, 0.0}, inner_im[3] = {0.0, 0.0, 0.0};
        for (const Source& src : far_sources) {
            const double dist = DISTANCE(r, src.r);
            if (dist < kTinyLength) continue;
            const complex g = gradient_kernel(k, dist) * (w_q * src.weight);
            const double diff[3] = {src.r[0] - r[0], src.r[1] - r[1], src.r[2] - r[2]};
            double w_cross[3];
            CROSS_PRODUCT(src.w, diff, w_cross);
            for (int c = 0; c < 3; ++c) {
                inner_re[c] += w_cross[c] * g.real();
                inner_im[c] += w_cross[c] * g.imag();
            }
        }
        for (std::int32_t i = 0; i < count; ++i) {
            double f[3];
            m.halves[i].f.value(r, f);
            change[i] += complex(dot(f, inner_re), dot(f, inner_im));  // -(-F_far)
        }
    }

    // The singular treatment, its outer integral over T_m split towards the
    // vertices T_m shares with T_t.
    const std::vector<SubTriangle> leaves = split_towards_shared_vertices(tm, tt);
    for (const SubTriangle& leaf : leaves) {
        for (std::int32_t q = 1; q <= nb; ++q) {
            double r[3];
            TRIANGLE_POINT(req.rule, leaf.v[0], leaf.v[1], leaf.v[2], nb, q, r);
            const double w_q = rule_weight(req.rule, nb, q) * leaf.area;
            TrianglePotentials pot;
            TRIANGLE_POTENTIALS(r, tt, pot);
            double r0[3], w0[3] = {0.0, 0.0, 0.0};
            for (int c = 0; c < 3; ++c) r0[c] = r[c] - pot.h[c];
            fn.value(r0, w0);
            double p_re[3];
            for (int c = 0; c < 3; ++c) {
                double in_plane = 0.0;
                for (int e = 0; e < 3; ++e) in_plane += tt.edge_normal[c][e] * pot.edge_log[e];
                p_re[c] = -(pot.omega * pot.n_obs[c] + in_plane) / kFourPi +
                          k * k / (2.0 * kFourPi) * (pot.i_rho[c] - pot.i_one * pot.h[c]);
            }
            double smooth_re[3] = {0.0, 0.0, 0.0}, smooth_im[3] = {0.0, 0.0, 0.0};  // int (r' - r) g_s
            double rest_re[3] = {0.0, 0.0, 0.0}, rest_im[3] = {0.0, 0.0, 0.0};      // int (w' - w0) x (r' - r) g
            for (const Source& src : near_sources) {
                const double dist = DISTANCE(r, src.r);
                if (dist < kTinyLength) continue;
                const double diff[3] = {src.r[0] - r[0], src.r[1] - r[1], src.r[2] - r[2]};
                const double kr = k * dist;
                const complex t = gradient_numerator(kr);
                const double cube = kFourPi * dist * dist * dist;
                const complex g = t / cube * src.weight;
                const complex g_s = complex(t.real() - 1.0 - kr * kr / 2.0, t.imag()) / cube * src.weight;
                double dw[3], dw_cross[3];
                for (int c = 0; c < 3; ++c) dw[c] = src.w[c] - w0[c];
                CROSS_PRODUCT(dw, diff, dw_cross);
                for (int c = 0; c < 3; ++c) {
                    smooth_re[c] += diff[c] * g_s.real();
                    smooth_im[c] += diff[c] * g_s.imag();
                    rest_re[c] += dw_cross[c] * g.real();
                    rest_im[c] += dw_cross[c] * g.imag();
                }
            }
            double a_re[3], a_im[3], i_re[3], i_im[3];
            for (int c = 0; c < 3; ++c) {
                a_re[c] = p_re[c] + smooth_re[c];
                a_im[c] = smooth_im[c];
            }
            CROSS_PRODUCT(w0, a_re, i_re);
            CROSS_PRODUCT(w0, a_im, i_im);
            for (int c = 0; c < 3; ++c) {
                i_re[c] += rest_re[c];
                i_im[c] += rest_im[c];
            }
            for (std::int32_t i = 0; i < count; ++i) {
                double f[3];
                m.halves[i].f.value(r, f);
                change[i] -= w_q * complex(dot(f, i_re), dot(f, i_im));
            }
        }
    }
    for (std::int32_t i = 0; i < count; ++i) out.add(m.halves[i].slot, 0, change[i]);
}

void fill_column(PortOperatorKind kind, const PortBlockRequest& req, const FunctionGroups& tests,
                 const PointSet& points, std::int32_t column, PortScratch& s) {
    const BlockOutput out{req.z + column * req.ld, req.ld};
    for (std::int32_t i = 0; i < req.test_count; ++i) out.at(i, 0) = SIE_COMPLEX{0.0, 0.0};
    const WAV_RECORD& wav = req.wav[req.basis[column] - 1];
    const WAVE_PORT& port = port_record(req.ports, wav.port_index);
    const PortRange range = port_range(port);
    if (range.empty()) return;
    const PortModeFunction fn = wav_function(port, wav);
    const bool l_operator = kind == PortOperatorKind::RwgL;
    const std::int32_t nc = req.rule.count_far_source;

    // The port function at every source point, once.
    const TRIANGLE& first = triangle(req.mesh, static_cast<std::int32_t>(range.first));
    double origin[3];
    centroid(first, origin);
    s.sources.clear();
    for (std::int64_t t = range.first; t <= range.last; ++t) {
        const TRIANGLE& tri = triangle(req.mesh, static_cast<std::int32_t>(t));
        for (std::int32_t p = 1; p <= nc; ++p) {
            ValuedSourcePoint src{};
            src.triangle = static_cast<std::int32_t>(t);
            TRIANGLE_POINT(req.rule, tri, nc, p, src.r);
            src.weight = rule_weight(req.rule, nc, p) * tri.area;
            double w[3] = {0.0, 0.0, 0.0};
            fn.value(src.r, w);
            for (int c = 0; c < 3; ++c) src.value[c] = w[c];
            if (l_operator) {
                double div = 0.0;
                fn.divergence(src.r, div);
                src.value[3] = div;
            } else {
                const double arm[3] = {src.r[0] - origin[0], src.r[1] - origin[1], src.r[2] - origin[2]};
                CROSS_PRODUCT(w, arm, &src.value[3]);
            }
            s.sources.push_back(src);
        }
    }

    if (s.sums.re[0].size() != points.weight.size()) s.sums.reset(points.size());
    for (int c = 0; c < kMaxSourceValues; ++c) {
        std::fill(s.sums.re[c].begin(), s.sums.re[c].end(), 0.0);
        std::fill(s.sums.im[c].begin(), s.sums.im[c].end(), 0.0);
    }
    const PairKernel kernel = l_operator ? PairKernel::Green : PairKernel::Gradient;
    const int values = l_operator ? kLValues : kKValues;
    for (const ValuedSourcePoint& src : s.sources)
        add_valued_source_point(kernel, values, req.k, points, 0, points.size(), src, s.sums);

    const std::int32_t na = points.count;
    const LScaling scaling = LScaling::for_wavenumber(req.k);
    const double inverse_k2 = 1.0 / scaling.k_squared;
    for (std::size_t a = 0; a < tests.groups.size(); ++a) {
        const TriangleGroup& g = tests.groups[a];
        const GroupView m{g, &tests.halves[g.first]};
        if (!l_operator && range.contains(g.number)) add_k_identity_on_port(req, fn, m, out);
        double to_origin[3];
        for (int c = 0; c < 3; ++c) to_origin[c] = origin[c] - g.centre[c];
        for (std::int32_t i = 0; i < g.count; ++i) {
            const GroupedHalf& h = m.halves[i];
            complex sum = 0.0;
            for (std::int32_t q = 0; q < na; ++q) {
                const std::int64_t t = static_cast<std::int64_t>(a) * na + q;
                const double w = points.weight[t];
                const double rho[3] = {points.local_x[t], points.local_y[t], points.local_z[t]};
                double arm[3];
                for (int c = 0; c < 3; ++c) arm[c] = rho[c] - h.offset[c];
                double part[2];
                for (int k = 0; k < 2; ++k) {
                    const std::vector<double>* v = k == 0 ? s.sums.re : s.sums.im;
                    if (l_operator) {
                        const double vec[3] = {v[0][t], v[1][t], v[2][t]};
                        part[k] = scaling.vector * (h.f.half * dot(arm, vec)) - h.f.coefficient * inverse_k2 * v[3][t];
                    } else {
                        const double a_sum[3] = {v[0][t], v[1][t], v[2][t]};
                        double c_vec[3], a_cross_rho[3];
                        CROSS_PRODUCT(a_sum, to_origin, c_vec);
                        for (int c = 0; c < 3; ++c) c_vec[c] += v[3 + c][t];
                        CROSS_PRODUCT(a_sum, rho, a_cross_rho);
                        part[k] = -h.f.half * (dot(arm, c_vec) + dot(h.offset, a_cross_rho));
                    }
                }
                sum += w * complex(part[0], part[1]);
            }
            out.add(h.slot, 0, sum);
        }
        if (!l_operator && !range.contains(g.number)) {
            for (std::int64_t t = range.first; t <= range.last; ++t) {
                const TRIANGLE& tt = triangle(req.mesh, static_cast<std::int32_t>(t));
                if (touching_out_of_plane(*g.tri, tt)) replace_touching_k_pair(req, fn, m, tt, out);
            }
        }
    }
    if (l_operator) {
        // Z = -jk (A + Phi), the sums held as in core/wavenumber_scaling.h.
        for (std::int32_t i = 0; i < req.test_count; ++i) {
            SIE_COMPLEX& e = out.at(i, 0);
            e = scaling.entry(req.k, {e.re, e.im});
        }
    }
}

}  // namespace

void fill_port_coupling_block(PortOperatorKind kind, const PortBlockRequest& req) {
    if (req.test_count <= 0 || req.basis_count <= 0) return;
    FunctionGroups tests;
    group_all_functions(req.mesh, req.rwg, req.test, req.test_count, tests);
    PointSet points;
    points.place(req.rule, req.rule.count_far_test, tests.groups.data(),
                 static_cast<std::int32_t>(tests.groups.size()));
    for_each_chunk<PortScratch>(req.basis_count, req.threads, [&](std::int64_t c, PortScratch& s) {
        fill_column(kind, req, tests, points, static_cast<std::int32_t>(c), s);
    });
}

}  // namespace sie
