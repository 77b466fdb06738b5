#include "coupling/l_port.h"

#include <cmath>
#include <complex>

#include "core/constants.h"
#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/green.h"
#include "core/rwg_basis.h"
#include "core/wavenumber_scaling.h"
#include "coupling/point_blocks.h"
#include "coupling/port_range.h"

namespace sie {
namespace {

using complex = std::complex<double>;

// The two sums of the entry for one triangle of the RWG function:
// S_A = int int f_m . w_n G, S_Phi = -(1/k^2) int int d_m d_w G (both times k^2
// at vanishing k: core/wavenumber_scaling.h).
struct LSums {
    complex vector_part{0.0, 0.0};
    complex scalar_part{0.0, 0.0};
};

// One triangle of the RWG function.
struct RwgTriangle {
    const TRIANGLE* tri;
    RwgHalf half;
};

// The pairs of a block of test points on T_m and a block of source points
// on the port triangle t: with c = W(N_a, q) A_m A_t W(N_c, p),
//   S_A   += c (f . w) G,   S_Phi -= c d_m d_w / k^2 G.
void pair_block(double k, const LScaling& scaling, const RwgTriangle& m, const TRIANGLE& t, const RwgTestBlock& test,
                const PortPointBlock& source, LSums& s) {
    const double area_m = m.tri->area;
    const double area_t = t.area;
    const double d_m = m.half.coefficient;
    for (std::int32_t i = 0; i < test.count; ++i) {
        const double w_q = test.weight[i] * area_m * area_t;
        for (std::int32_t j = 0; j < source.count; ++j) {
            const double dist = DISTANCE(test.r[i], source.r[j]);
            const complex g = green_function(k, dist);
            const double c = w_q * source.weight[j];
            s.vector_part += (scaling.vector * (c * dot(test.f[i], source.w[j]))) * g;
            s.scalar_part -= (c * d_m * source.div[j] / scaling.k_squared) * g;
        }
    }
}

}  // namespace

// The port function is evaluated once per port triangle and source point
// and used for both triangles of the RWG function; the sums of T+ and T-
// are kept apart and added at the end.
SIE_COMPLEX l_operator_rwg_wav(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports, double k,
                               const RWG_RECORD& rwg_m, const WAV_RECORD& wav_n) {
    const WAVE_PORT& port = port_record(ports, wav_n.port_index);
    const PortRange range = port_range(port);
    LSums sums[2];
    const LScaling scaling = LScaling::for_wavenumber(k);
    if (!range.empty()) {
        const PortModeFunction fn = wav_function(port, wav_n);
        const std::int32_t na = rule.count_far_test;
        const std::int32_t nc = rule.count_far_source;
        RwgTriangle sides[2];
        for (int side = 0; side < 2; ++side) {
            const RwgSide s = rwg_side(rwg_m, side);
            sides[side] = {&triangle(mesh, s.tri), rwg_half(mesh, rwg_m.edge, s.sign, s.tri, s.free_vertex)};
        }
        const bool test_resident = na <= kCouplingPointBlock;
        RwgTestBlock test[2];
        if (test_resident) {
            for (int side = 0; side < 2; ++side) test[side].fill(rule, *sides[side].tri, sides[side].half, na, 1);
        }
        PortPointBlock source;
        for (std::int64_t t = range.first; t <= range.last; ++t) {
            const TRIANGLE& tri_t = triangle(mesh, static_cast<std::int32_t>(t));
            for (std::int64_t p0 = 1; p0 <= nc; p0 += kCouplingPointBlock) {
                source.fill(rule, tri_t, fn, nc, static_cast<std::int32_t>(p0), true);
                for (int side = 0; side < 2; ++side) {
                    for (std::int64_t q0 = 1; q0 <= na; q0 += kCouplingPointBlock) {
                        if (!test_resident) {
                            test[side].fill(rule, *sides[side].tri, sides[side].half, na,
                                            static_cast<std::int32_t>(q0));
                        }
                        pair_block(k, scaling, sides[side], tri_t, test[side], source, sums[side]);
                    }
                }
            }
        }
    }
    const complex total =
        (sums[0].vector_part + sums[1].vector_part) + (sums[0].scalar_part + sums[1].scalar_part);
    return scaling.entry(k, total);
}

}  // namespace sie
