#include "coupling/n_port.h"

#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/rwg_basis.h"
#include "coupling/port_range.h"

namespace sie {
namespace {

// One shared triangle T with the RWG function's half on it, added to sum:
//   sum_q W(N_b, q) A (n x f) . w     (rwg_first: RWG testing function)
//   sum_q W(N_b, q) A w . (n x f)     (otherwise: port testing function)
void shared_triangle(const QUAD_RULE& rule, const TRIANGLE& tri, const RwgHalf& half, const PortModeFunction& fn,
                     bool rwg_first, double& sum) {
    const std::int32_t nb = rule.count_near_test;
    const double* normal = fn.port.normal;
    for (std::int32_t q = 1; q <= nb; ++q) {
        double r[3], f[3], w[3] = {0.0, 0.0, 0.0}, n_cross_f[3];
        TRIANGLE_POINT(rule, tri, nb, q, r);
        half.value(r, f);
        fn.value(r, w);
        CROSS_PRODUCT(normal, f, n_cross_f);
        const double product = rwg_first ? dot(n_cross_f, w) : dot(w, n_cross_f);
        sum += rule_weight(rule, nb, q) * tri.area * product;
    }
}

}  // namespace

SIE_COMPLEX n_operator_rwg_wav(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports,
                               const RWG_RECORD& rwg_m, const WAV_RECORD& wav_n) {
    SIE_COMPLEX zmn{0.0, 0.0};
    const WAVE_PORT& port = port_record(ports, wav_n.port_index);
    const PortRange range = port_range(port);
    for (int side = 0; side < 2; ++side) {
        const RwgSide s = rwg_side(rwg_m, side);
        if (!range.contains(s.tri)) continue;
        const RwgHalf half = rwg_half(mesh, rwg_m.edge, s.sign, s.tri, s.free_vertex);
        shared_triangle(rule, triangle(mesh, s.tri), half, wav_function(port, wav_n), true, zmn.re);
    }
    return zmn;
}

SIE_COMPLEX n_operator_wav_rwg(const MESH_DATA& mesh, const QUAD_RULE& rule, const WAVE_PORT_SET& ports,
                               const WAV_RECORD& wav_m, const RWG_RECORD& rwg_n) {
    SIE_COMPLEX zmn{0.0, 0.0};
    const WAVE_PORT& port = port_record(ports, wav_m.port_index);
    const PortRange range = port_range(port);
    // The port's triangles are scanned in order, and at each the RWG
    // function's T+ before its T-: the shared triangles contribute in the
    // order of their numbers.
    const RwgSide sides[2] = {rwg_side(rwg_n, 0), rwg_side(rwg_n, 1)};
    const int order[2] = {sides[1].tri < sides[0].tri ? 1 : 0, sides[1].tri < sides[0].tri ? 0 : 1};
    for (int side : order) {
        const RwgSide& s = sides[side];
        if (!range.contains(s.tri)) continue;
        const RwgHalf half = rwg_half(mesh, rwg_n.edge, s.sign, s.tri, s.free_vertex);
        shared_triangle(rule, triangle(mesh, s.tri), half, wav_function(port, wav_m), false, zmn.re);
    }
    return zmn;
}

}  // namespace sie
