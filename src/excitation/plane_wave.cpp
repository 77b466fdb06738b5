#include "excitation/plane_wave.h"

#include <complex>

#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/rwg_basis.h"
#include "core/phase.h"

namespace sie {

SIE_COMPLEX plane_wave_entry(const MESH_DATA& mesh, const QUAD_RULE& rule, double k, const RWG_RECORD& rwg,
                             const double pol[3], const double k_dir[3]) {
    SIE_COMPLEX vm{0.0, 0.0};
    const std::int32_t count = rule.count_near_test;
    for (int side = 0; side < 2; ++side) {
        const RwgSide s = rwg_side(rwg, side);
        const TRIANGLE& t = triangle(mesh, s.tri);
        if (count <= 0) continue;
        const RwgHalf f = rwg_half(mesh, rwg.edge, s.sign, s.tri, s.free_vertex);
        for (std::int32_t q = 1; q <= count; ++q) {
            double r[3], fr[3];
            TRIANGLE_POINT(rule, t, count, q, r);
            f.value(r, fr);
            const double phase = dot(k_dir, r);
            // e^{-jk phi}, the exponential of (-0.0, -k phi).
            const std::complex<double> e = exp_minus_j(k * phase);
            const double a = rule_weight(rule, count, q) * t.area * dot(pol, fr);
            vm.re += a * e.real();
            vm.im += a * e.imag();
        }
    }
    return vm;
}

}  // namespace sie
