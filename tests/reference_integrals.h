// Reference integration over flat triangles, independent of the library, for
// the near-field tests and the accuracy table.
//
// Inner integrals over a source triangle T seen from a point r are done in
// polar coordinates about the projection rho of r onto the plane of T. T is
// split into the three signed sub-triangles (rho, S_i, E_i), one per edge;
// in each, a direction is given by its foot x on the edge's line and the
// radius by rho' in [0, rho_max]:
//   angle:  x = a sinh(w), a the distance of rho from the line: d(phi) = dw / cosh(w),
//           rho_max = a cosh(w);
//   radius: rho' = d sinh(u) (d > 0, the height of r over the plane), so that
//           rho' d(rho') = d^2 sinh(u) cosh(u) du and R = d cosh(u);
//           rho' = s linearly when r lies on the plane.
// Both maps take the near-singular behaviour of 1/R and 1/R^3 (at the scales
// a and d) out of the integrand, which is then smooth in (w, u) and is
// integrated by composite Gauss-Legendre rules.
//
// Outer integrals over a test triangle use the collapsed map
//   r = A + u (B - A) + u v (C - B),  dS = 2 Area u du dv,
// with Gauss-Legendre panels graded geometrically towards the sides of the
// (u, v) square that carry the singular behaviour (u = 0: vertex A; v = 0:
// edge AB; u = 1: edge BC and vertices B, C; v = 1: edge AC).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

#include "host/quadrature.h"
#include "support.h"

namespace sie::test::reference {

struct Node {
    double x;
    double w;
};

// Gauss-Legendre rules on [0, 1] of 1..64 points.
inline const host::SegmentRule& gauss(int order) {
    static const std::vector<host::SegmentRule> rules = [] {
        std::vector<host::SegmentRule> r;
        for (int n = 1; n <= 64; ++n) r.push_back(host::gauss_legendre_segment(n));
        return r;
    }();
    return rules.at(static_cast<std::size_t>(order - 1));
}

// Appends `panels` equal Gauss-Legendre panels of `order` points on [a, b].
inline void composite(double a, double b, int panels, int order, std::vector<Node>& out) {
    const auto& g = gauss(order);
    const double h = (b - a) / panels;
    for (int i = 0; i < panels; ++i) {
        const double left = a + i * h;
        for (int j = 0; j < order; ++j) out.push_back({left + h * g.u2[j], h * g.weight[j]});
    }
}

// Panels on [0, 1] graded geometrically (ratio^levels, ..., ratio) towards
// the ends that are flagged; Gauss-Legendre with `order` points on each.
inline std::vector<Node> graded_unit_interval(bool at_zero, bool at_one, int levels, double ratio, int order) {
    std::vector<double> breaks{0.0};
    if (at_zero && at_one) {
        for (int l = levels; l >= 1; --l) breaks.push_back(0.5 * std::pow(ratio, l));
        breaks.push_back(0.5);
        for (int l = 1; l <= levels; ++l) breaks.push_back(1.0 - 0.5 * std::pow(ratio, l));
    } else if (at_zero) {
        for (int l = levels; l >= 1; --l) breaks.push_back(std::pow(ratio, l));
    } else if (at_one) {
        for (int l = 1; l <= levels; ++l) breaks.push_back(1.0 - std::pow(ratio, l));
        std::sort(breaks.begin(), breaks.end());
    } else {
        breaks.push_back(0.5);
    }
    breaks.push_back(1.0);
    std::vector<Node> nodes;
    for (std::size_t i = 0; i + 1 < breaks.size(); ++i) composite(breaks[i], breaks[i + 1], 1, order, nodes);
    return nodes;
}

struct WeightedPoint {
    Vec r;
    double w;  // includes the area element
};

// Which sides of the (u, v) square the outer rule grades towards.
struct Grading {
    bool u0 = false, u1 = false, v0 = false, v1 = false;
};

struct OuterRule {
    int levels = 8;
    double ratio = 0.3;
    int order = 8;
};

// Points of triangle A, B, C with the collapsed map and graded panels.
inline std::vector<WeightedPoint> triangle_points(const Vec& a, const Vec& b, const Vec& c, Grading g,
                                                  const OuterRule& rule) {
    const double area = 0.5 * norm(cross(b - a, c - a));
    const auto us = graded_unit_interval(g.u0, g.u1, rule.levels, rule.ratio, rule.order);
    const auto vs = graded_unit_interval(g.v0, g.v1, rule.levels, rule.ratio, rule.order);
    std::vector<WeightedPoint> points;
    points.reserve(us.size() * vs.size());
    for (const Node& u : us)
        for (const Node& v : vs) {
            const Vec r = a + u.x * (b - a) + (u.x * v.x) * (c - b);
            points.push_back({r, 2.0 * area * u.x * u.w * v.w});
        }
    return points;
}

// Plain product Gauss rule (order x order points) on a triangle, for smooth integrands.
inline std::vector<WeightedPoint> smooth_triangle_points(const Vec& a, const Vec& b, const Vec& c, int order) {
    std::vector<Node> us, vs;
    composite(0.0, 1.0, 1, order, us);
    composite(0.0, 1.0, 1, order, vs);
    const double area = 0.5 * norm(cross(b - a, c - a));
    std::vector<WeightedPoint> points;
    for (const Node& u : us)
        for (const Node& v : vs)
            points.push_back({a + u.x * (b - a) + (u.x * v.x) * (c - b), 2.0 * area * u.x * u.w * v.w});
    return points;
}

struct PolarRule {
    int order = 10;              // Gauss points per panel
    double angular_panel = 1.0;  // largest panel in w
    double radial_panel = 1.0;   // largest panel in u
};

// int_T F(r', r' - r, R) dS' for a triangle with vertices v (normal by the
// right-hand rule of their order) seen from r. F returns std::array<cplx, N>.
template <std::size_t N, class F>
std::array<cplx, N> polar_integral(const std::array<Vec, 3>& v, const Vec& r, const F& integrand,
                                   const PolarRule& rule) {
    std::array<cplx, N> sum{};
    Vec n = cross(v[1] - v[0], v[2] - v[0]);
    n = (1.0 / norm(n)) * n;
    const double scale = std::max({norm(v[1] - v[0]), norm(v[2] - v[1]), norm(v[0] - v[2])});
    double height = dot(n, r - v[0]);
    if (std::abs(height) < 1e-13 * scale) height = 0.0;
    const Vec rho = r - height * n;
    const double d = std::abs(height);
    std::vector<Node> angles, radii;
    for (int i = 0; i < 3; ++i) {
        const Vec& s = v[i];
        const Vec& e = v[(i + 1) % 3];
        const Vec t = (1.0 / norm(e - s)) * (e - s);
        const Vec m = cross(t, n);  // outward in-plane normal of the edge
        const double p0 = dot(m, s - rho);
        const double a = std::abs(p0);
        if (a < 1e-14 * scale) continue;  // rho on the edge's line: empty sub-triangle
        const double sigma = p0 > 0.0 ? 1.0 : -1.0;
        const Vec to_line = sigma * m;
        const double w0 = std::asinh(dot(t, s - rho) / a);
        const double w1 = std::asinh(dot(t, e - rho) / a);
        angles.clear();
        composite(w0, w1, std::max(1, static_cast<int>(std::ceil((w1 - w0) / rule.angular_panel))), rule.order,
                  angles);
        for (const Node& wa : angles) {
            const double ch = std::cosh(wa.x), sh = std::sinh(wa.x);
            const Vec dir = (1.0 / ch) * (to_line + sh * t);
            const double rho_max = a * ch;
            const double angle_weight = sigma * wa.w / ch;
            radii.clear();
            if (d > 0.0) {
                const double u_max = std::asinh(rho_max / d);
                composite(0.0, u_max, std::max(1, static_cast<int>(std::ceil(u_max / rule.radial_panel))),
                          rule.order, radii);
            } else {
                composite(0.0, rho_max, 1, rule.order, radii);
            }
            for (const Node& ur : radii) {
                double rp_len, dist, jacobian;
                if (d > 0.0) {
                    // sinh and cosh from one expm1, accurate also for small u.
                    const double em1 = std::expm1(ur.x);
                    const double inv = 1.0 / (1.0 + em1);
                    rp_len = d * 0.5 * (em1 + em1 * inv);
                    dist = d * 0.5 * ((1.0 + em1) + inv);
                    jacobian = rp_len * dist;  // rho' d(rho')/du
                } else {
                    rp_len = ur.x;
                    dist = ur.x;
                    jacobian = ur.x;
                }
                const Vec diff = rp_len * dir - height * n;  // r' - r
                const Vec rp = rho + rp_len * dir;
                const auto value = integrand(rp, diff, dist);
                const double w = angle_weight * ur.w * jacobian;
                for (std::size_t k = 0; k < N; ++k) sum[k] += w * value[k];
            }
        }
    }
    return sum;
}

// ---------------------------------------------------------------------------
// Reference values of RWG-RWG entries from the definitions of the operators.

// One triangle of an RWG function: f(r) = (coefficient / 2)(r - free_vertex),
// div f = coefficient = sign l / A.
struct Half {
    std::array<Vec, 3> v;
    int number;  // triangle number, to tell coincident triangles
    int region_tag;
    Vec free_vertex;
    double coefficient;
    Vec value(const Vec& r) const { return (0.5 * coefficient) * (r - free_vertex); }
    double area() const { return 0.5 * norm(cross(v[1] - v[0], v[2] - v[0])); }
    Vec unit_normal() const {
        const Vec n = cross(v[1] - v[0], v[2] - v[0]);
        return (1.0 / norm(n)) * n;
    }
};

using Function = std::array<Half, 2>;  // T+ and T-

inline Half reference_half(const host::MeshRecords& rec, const RWG_RECORD& f, int side) {
    const int number = side == 0 ? f.tri_plus : f.tri_minus;
    const TRIANGLE& t = rec.triangle(static_cast<int>(number - rec.base().triangle));
    const RwgReference fr = rwg_reference(rec, f, side);
    Half h;
    for (int i = 0; i < 3; ++i) h.v[i] = rec.plain().nodes[rec.plain().triangles[number - rec.base().triangle][i]];
    h.number = number;
    h.region_tag = t.region_tag;
    h.free_vertex = fr.free_vertex;
    h.coefficient = 2.0 * fr.coefficient;
    return h;
}

inline Function reference_function(const host::MeshRecords& rec, const RWG_RECORD& f) {
    return {reference_half(rec, f, 0), reference_half(rec, f, 1)};
}

struct Accuracy {
    OuterRule outer;
    PolarRule inner;
    int smooth_order = 16;  // product Gauss order per direction for far pairs
};

// About 1e-7 relative on the touching pairs, a fraction of a second per entry.
inline constexpr Accuracy kTestAccuracy{{10, 0.3, 6}, {8, 4.0, 4.0}, 16};
// About 1e-9 or better, seconds per entry.
inline constexpr Accuracy kTableAccuracy{{18, 0.3, 8}, {10, 3.0, 3.0}, 20};

// How two triangles touch: the outer rule on T_m, with its vertices
// reordered so that the shared vertex is A, or the shared edge AB.
struct PairPlan {
    bool far = false;
    std::array<Vec, 3> outer_vertices;
    Grading grading;
};

inline PairPlan plan_pair(const Half& m, const Half& n) {
    PairPlan plan;
    plan.outer_vertices = m.v;
    auto same = [](const Vec& a, const Vec& b) { return norm(a - b) == 0.0; };
    std::vector<int> shared;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (same(m.v[i], n.v[j])) shared.push_back(i);
    if (m.number == n.number || shared.size() == 3) {
        plan.grading = {true, true, true, true};
        return plan;
    }
    if (shared.size() == 2) {
        const int other = 3 - shared[0] - shared[1];
        plan.outer_vertices = {m.v[shared[0]], m.v[shared[1]], m.v[other]};
        plan.grading = {true, true, true, false};
        return plan;
    }
    if (shared.size() == 1) {
        const int a = shared[0];
        plan.outer_vertices = {m.v[a], m.v[(a + 1) % 3], m.v[(a + 2) % 3]};
        plan.grading = {true, false, false, false};
        return plan;
    }
    // Separate triangles: smooth integrands unless they are close.
    const Vec cm = (1.0 / 3.0) * (m.v[0] + m.v[1] + m.v[2]);
    const Vec cn = (1.0 / 3.0) * (n.v[0] + n.v[1] + n.v[2]);
    double size = 0.0;
    for (const Half* h : {&m, &n})
        for (int i = 0; i < 3; ++i) size = std::max(size, norm(h->v[i] - h->v[(i + 1) % 3]));
    plan.far = norm(cm - cn) > 4.0 * size;
    return plan;
}

// Double integral over T_m x T_n of F(r, r', r' - r, R); inner integral by
// polar coordinates (touching or close pairs) or product Gauss (far pairs).
template <std::size_t N, class Inner, class Outer>
cplx pair_integral(const Half& m, const Half& n, const Inner& inner_integrand, const Outer& outer_combine,
                   const Accuracy& acc) {
    const PairPlan plan = plan_pair(m, n);
    cplx sum = 0.0;
    if (plan.far) {
        const auto outer = smooth_triangle_points(m.v[0], m.v[1], m.v[2], acc.smooth_order);
        const auto inner = smooth_triangle_points(n.v[0], n.v[1], n.v[2], acc.smooth_order);
        for (const auto& po : outer) {
            std::array<cplx, N> in{};
            for (const auto& pi : inner) {
                const Vec diff = pi.r - po.r;
                const auto value = inner_integrand(po.r, pi.r, diff, norm(diff));
                for (std::size_t k = 0; k < N; ++k) in[k] += pi.w * value[k];
            }
            sum += po.w * outer_combine(po.r, in);
        }
        return sum;
    }
    const auto& ov = plan.outer_vertices;
    const auto outer = triangle_points(ov[0], ov[1], ov[2], plan.grading, acc.outer);
    for (const auto& po : outer) {
        const auto in = polar_integral<N>(
            n.v, po.r, [&](const Vec& rp, const Vec& diff, double dist) { return inner_integrand(po.r, rp, diff, dist); },
            acc.inner);
        sum += po.w * outer_combine(po.r, in);
    }
    return sum;
}

// L entry: -jk sum_pairs int int [f_m . f_n - (div f_m)(div f_n)/k^2] e^{-jkR}/(4 pi R).
inline cplx l_entry(const Function& fm, const Function& fn, double k, const Accuracy& acc) {
    const double four_pi = 4.0 * std::acos(-1.0);
    cplx total = 0.0;
    for (const Half& m : fm)
        for (const Half& n : fn) {
            // Inner: int f_n G and int G.
            auto inner = [&](const Vec&, const Vec& rp, const Vec&, double dist) {
                const cplx g = std::exp(cplx(0.0, -k * dist)) / (four_pi * dist);
                const Vec f = n.value(rp);
                return std::array<cplx, 4>{g * f[0], g * f[1], g * f[2], g};
            };
            auto outer = [&](const Vec& r, const std::array<cplx, 4>& in) {
                const Vec f = m.value(r);
                return f[0] * in[0] + f[1] * in[1] + f[2] * in[2] -
                       m.coefficient * n.coefficient / (k * k) * in[3];
            };
            total += pair_integral<4>(m, n, inner, outer, acc);
        }
    return cplx(0.0, -k) * total;
}

// Identity term 1/2 int_T f_m . (f_n x n) dS with the normal oriented by the
// region: exact for the quadratic integrand (edge-midpoint rule).
inline double identity_term(const Half& m, const Half& n, int region) {
    const Vec nh = (m.region_tag == region ? 1.0 : -1.0) * m.unit_normal();
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
        const Vec r = 0.5 * (m.v[i] + m.v[(i + 1) % 3]);
        s += dot(m.value(r), cross(n.value(r), nh));
    }
    return 0.5 * m.area() / 3.0 * s;
}

// K double integral of one pair of different triangles:
//   int int f_m(r) . [f_n(r') x (r' - r)] (1 + jkR) e^{-jkR} / (4 pi R^3).
inline cplx k_pair(const Half& m, const Half& n, double k, const Accuracy& acc) {
    const double four_pi = 4.0 * std::acos(-1.0);
    auto inner = [&](const Vec&, const Vec& rp, const Vec& diff, double dist) {
        const cplx g = cplx(1.0, k * dist) * std::exp(cplx(0.0, -k * dist)) / (four_pi * dist * dist * dist);
        const Vec c = cross(n.value(rp), diff);
        return std::array<cplx, 3>{g * c[0], g * c[1], g * c[2]};
    };
    auto outer = [&](const Vec& r, const std::array<cplx, 3>& in) {
        const Vec f = m.value(r);
        return f[0] * in[0] + f[1] * in[1] + f[2] * in[2];
    };
    return pair_integral<3>(m, n, inner, outer, acc);
}

// K entry: identity terms of coincident triangles minus the double integrals
// of the other pairs.
inline cplx k_entry(const Function& fm, const Function& fn, double k, int region, const Accuracy& acc) {
    cplx total = 0.0;
    for (const Half& m : fm)
        for (const Half& n : fn) {
            if (m.number == n.number) {
                total += identity_term(m, n, region);
            } else {
                total -= k_pair(m, n, k, acc);
            }
        }
    return total;
}

// Half the Gram term of the K operator tested with n x f_m on a shared
// triangle, 1/2 int_T f_m . f_n dS: exact for the quadratic integrand
// (edge-midpoint rule).
inline double half_gram_term(const Half& m, const Half& n) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
        const Vec r = 0.5 * (m.v[i] + m.v[(i + 1) % 3]);
        s += dot(m.value(r), n.value(r));
    }
    return 0.5 * m.area() / 3.0 * s;
}

// The double integral of the K operator tested with n x f_m, one pair of
// different triangles:
//   int int (n_m x f_m(r)) . [f_n(r') x (r' - r)] (1 + jkR) e^{-jkR} / (4 pi R^3),
// n_m the normal of T_m turned into the region.
inline cplx rotated_k_pair(const Half& m, const Half& n, double k, int region, const Accuracy& acc) {
    const double four_pi = 4.0 * std::acos(-1.0);
    const Vec nh = (m.region_tag == region ? 1.0 : -1.0) * m.unit_normal();
    auto inner = [&](const Vec&, const Vec& rp, const Vec& diff, double dist) {
        const cplx g = cplx(1.0, k * dist) * std::exp(cplx(0.0, -k * dist)) / (four_pi * dist * dist * dist);
        const Vec c = cross(n.value(rp), diff);
        return std::array<cplx, 3>{g * c[0], g * c[1], g * c[2]};
    };
    auto outer = [&](const Vec& r, const std::array<cplx, 3>& in) {
        const Vec t = cross(nh, m.value(r));
        return t[0] * in[0] + t[1] * in[1] + t[2] * in[2];
    };
    return pair_integral<3>(m, n, inner, outer, acc);
}

// The entry: half Gram terms of coincident triangles minus the double
// integrals of the other pairs.
inline cplx rotated_k_entry(const Function& fm, const Function& fn, double k, int region, const Accuracy& acc) {
    cplx total = 0.0;
    for (const Half& m : fm)
        for (const Half& n : fn) {
            if (m.number == n.number) {
                total += half_gram_term(m, n);
            } else {
                total -= rotated_k_pair(m, n, k, region, acc);
            }
        }
    return total;
}

}  // namespace sie::test::reference
