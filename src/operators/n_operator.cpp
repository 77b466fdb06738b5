/*
 * Integrates the rotated overlap of two RWG functions by quadrature over the triangles they share,
 * gathering a real sum that stays zero when they share none.
 */
#include "operators/n_operator.h"

#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/rwg_basis.h"

namespace sie {

SIE_COMPLEX n_operator_rwg_rwg(const MESH_DATA& mesh, const QUAD_RULE& rule, int region,
                               const RWG_RECORD& rwg_m, const RWG_RECORD& rwg_n) {
    SIE_COMPLEX zmn{0.0, 0.0};
    const std::int32_t count = rule.count_near_test;
    for (int im = 0; im < 2; ++im) {
        const RwgSide sm = rwg_side(rwg_m, im);
        for (int in = 0; in < 2; ++in) {
            const RwgSide sn = rwg_side(rwg_n, in);
            // Numbers are compared, not coordinates: distinct triangles with the same vertices add
            // nothing.
            if (sm.tri != sn.tri) continue;  // only coincident triangles contribute
            const TRIANGLE& t = triangle(mesh, sm.tri);
            double normal[3] = {t.unit_normal[0], t.unit_normal[1], t.unit_normal[2]};
            // Flipping this local copy reverses the sign of the triangle's whole contribution.
            if (t.region_tag != region) {
                for (double& c : normal) c = -c;
            }
            const RwgHalf fm = rwg_half(mesh, rwg_m.edge, sm.sign, sm.tri, sm.free_vertex);
            const RwgHalf fn = rwg_half(mesh, rwg_n.edge, sn.sign, sn.tri, sn.free_vertex);
            for (std::int32_t q = 1; q <= count; ++q) {
                double r[3], f_m[3], f_n[3], n_cross_fm[3];
                TRIANGLE_POINT(rule, t, count, q, r);
                fm.value(r, f_m);
                fn.value(r, f_n);
                CROSS_PRODUCT(normal, f_m, n_cross_fm);
                // The r x r term cancels, leaving an integrand linear in r. With equal free
                // vertices the halves are parallel and it vanishes, so the diagonal entry is zero
                // up to rounding.
                zmn.re += rule_weight(rule, count, q) * t.area * dot(n_cross_fm, f_n);
            }
        }
    }
    return zmn;
}

}  // namespace sie
