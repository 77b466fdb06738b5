#include "coupling/k_port.h"

#include <cmath>
#include <complex>

#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/green.h"
#include "core/rwg_basis.h"
#include "coupling/point_blocks.h"
#include "coupling/port_range.h"

namespace sie {
namespace {

using complex = std::complex<double>;

// The two sums of the entry for one triangle of the RWG function: the
// identity term S (real) and the double integrals F.
struct KSums {
    double identity = 0.0;
    complex far{0.0, 0.0};
};

struct RwgTriangle {
    std::int32_t number;
    const TRIANGLE* tri;
    RwgHalf half;
};

// T_m is a port triangle: 1/2 int_Tm f_m . (w_n x n_port) dS with
// count_near_test points, both functions at the same point.
void identity_term(const QUAD_RULE& rule, const RwgTriangle& m, const PortModeFunction& fn, double& s) {
    const std::int32_t nb = rule.count_near_test;
    const double* normal = fn.port.normal;
    for (std::int32_t q = 1; q <= nb; ++q) {
        double r[3], f[3], w[3] = {0.0, 0.0, 0.0}, w_cross_n[3];
        TRIANGLE_POINT(rule, *m.tri, nb, q, r);
        m.half.value(r, f);
        fn.value(r, w);
        CROSS_PRODUCT(w, normal, w_cross_n);
        s += 0.5 * rule_weight(rule, nb, q) * m.tri->area * dot(f, w_cross_n);
    }
}

// The pairs of a block of test points on T_m and a block of source points
// on the port triangle t:
//   F += W(N_a, q) W(N_c, p) A_m A_t [f . (w x (r' - r))] g(R),
//   g(R) = (1 + jkR) e^{-jkR} / (4 pi R^3).
// A test point that coincides with a source point (an RWG triangle distinct
// from, but with the same vertices as, a port triangle) is left out: the
// triangles are coplanar there and the triple product vanishes identically.
void pair_block(double k, const RwgTriangle& m, const TRIANGLE& t, const RwgTestBlock& test,
                const PortPointBlock& source, complex& far) {
    const double area_m = m.tri->area;
    const double area_t = t.area;
    for (std::int32_t i = 0; i < test.count; ++i) {
        for (std::int32_t j = 0; j < source.count; ++j) {
            const double dist = DISTANCE(test.r[i], source.r[j]);
            if (dist < kTinyLength) continue;  // coincident points: no contribution
            const complex g = gradient_kernel(k, dist);
            const double w = test.weight[i] * source.weight[j] * area_m * area_t;
            far += (w * triple_product(test.f[i], source.w[j], test.r[i], source.r[j])) * g;
        }
    }
}

}  // namespace

// The port function is evaluated once per port triangle and source point
// and used for both triangles of the RWG function; the sums of T+ and T-
// are kept apart and added at the end.
SIE_COMPLEX k_operator_rwg_wav(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, double k,
                               const RWG_RECORD& rwg_m, const WAV_RECORD& wav_n) {
    const WAVE_PORT& port = port_record(ports, wav_n.port_index);
    const PortRange range = port_range(port);
    KSums sums[2];
    if (!range.empty()) {
        const PortModeFunction fn = wav_function(port, wav_n);
        const std::int32_t na = rule.count_far_test;
        const std::int32_t nc = rule.count_far_source;
        RwgTriangle sides[2];
        for (int side = 0; side < 2; ++side) {
            const RwgSide s = rwg_side(rwg_m, side);
            sides[side] = {s.tri, &triangle(mesh, s.tri), rwg_half(mesh, rwg_m.edge, s.sign, s.tri, s.free_vertex)};
        }
        const bool test_resident = na <= kCouplingPointBlock;
        RwgTestBlock test[2];
        if (test_resident) {
            for (int side = 0; side < 2; ++side) test[side].fill(rule, *sides[side].tri, sides[side].half, na, 1);
        }
        PortPointBlock source;
        for (std::int64_t t = range.first; t <= range.last; ++t) {
            const bool shared[2] = {sides[0].number == t, sides[1].number == t};
            for (int side = 0; side < 2; ++side) {
                if (shared[side]) identity_term(rule, sides[side], fn, sums[side].identity);
            }
            if (shared[0] && shared[1]) continue;
            const TRIANGLE& tri_t = triangle(mesh, static_cast<std::int32_t>(t));
            for (std::int64_t p0 = 1; p0 <= nc; p0 += kCouplingPointBlock) {
                source.fill(rule, tri_t, fn, nc, static_cast<std::int32_t>(p0), false);
                for (int side = 0; side < 2; ++side) {
                    if (shared[side]) continue;
                    for (std::int64_t q0 = 1; q0 <= na; q0 += kCouplingPointBlock) {
                        if (!test_resident) {
                            test[side].fill(rule, *sides[side].tri, sides[side].half, na,
                                            static_cast<std::int32_t>(q0));
                        }
                        pair_block(k, sides[side], tri_t, test[side], source, sums[side].far);
                    }
                }
            }
        }
    }
    const double identity = sums[0].identity + sums[1].identity;
    const complex z = complex(identity, 0.0) - (sums[0].far + sums[1].far);
    return SIE_COMPLEX{z.real(), z.imag()};
}

}  // namespace sie
