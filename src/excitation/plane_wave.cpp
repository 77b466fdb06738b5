/*
 * Integrates an RWG testing function against a plane wave over its two triangles. Both entry
 * points go through tested_plane_wave and differ in the polarisation each triangle sees: the given
 * vector, or that vector crossed with the triangle's own normal. The phase factor is evaluated at
 * every quadrature point, while the polarisation is constant over a triangle.
 */
#include "excitation/plane_wave.h"

#include <complex>

#include "core/descriptor.h"
#include "core/geometry.h"
#include "core/rwg_basis.h"
#include "core/phase.h"

namespace sie {

namespace {

// Which polarisation a triangle of the function sees.
enum class Rotation { None, NormalCross };

// The normal of T facing region 1.
void region_one_normal(const TRIANGLE& t, double normal[3]) {
    // Just the tag value 1 keeps the stored normal; any other value reverses the copy.
    for (int c = 0; c < 3; ++c) normal[c] = t.region_tag != 1 ? -t.unit_normal[c] : t.unit_normal[c];
}

SIE_COMPLEX tested_plane_wave(Rotation rotation, const MESH_DATA& mesh, const QUAD_RULE& rule, double k,
                              const RWG_RECORD& rwg, const double pol[3], const double k_dir[3]) {
    SIE_COMPLEX vm{0.0, 0.0};
    const std::int32_t count = rule.count_near_test;
    for (int side = 0; side < 2; ++side) {
        const RwgSide s = rwg_side(rwg, side);
        const TRIANGLE& t = triangle(mesh, s.tri);
        if (count <= 0) continue;
        double side_pol[3] = {pol[0], pol[1], pol[2]};
        if (rotation == Rotation::NormalCross) {
            double normal[3];
            // T+ and T- may lie in different planes or carry different tags, so the cross product
            // has to be redone for each side.
            region_one_normal(t, normal);
            CROSS_PRODUCT(normal, pol, side_pol);
        }
        const RwgHalf f = rwg_half(mesh, rwg.edge, s.sign, s.tri, s.free_vertex);
        for (std::int32_t q = 1; q <= count; ++q) {
            double r[3], fr[3];
            TRIANGLE_POINT(rule, t, count, q, r);
            f.value(r, fr);
            const double phase = dot(k_dir, r);
            // e^{-jk phi}, the exponential of (-0.0, -k phi).
            const std::complex<double> e = exp_minus_j(k * phase);
            // a is real, so the phase factor splits into two real sums. With k * phase = pi/2, e
            // is -j: a is subtracted from the imaginary part and the real part stays as it was, up
            // to rounding.
            const double a = rule_weight(rule, count, q) * t.area * dot(side_pol, fr);
            vm.re += a * e.real();
            vm.im += a * e.imag();
        }
    }
    return vm;
}

}  // namespace

SIE_COMPLEX plane_wave_entry(const MESH_DATA& mesh, const QUAD_RULE& rule, double k, const RWG_RECORD& rwg,
                             const double pol[3], const double k_dir[3]) {
    return tested_plane_wave(Rotation::None, mesh, rule, k, rwg, pol, k_dir);
}

SIE_COMPLEX plane_wave_normal_cross_entry(const MESH_DATA& mesh, const QUAD_RULE& rule, double k,
                                          const RWG_RECORD& rwg, const double pol[3], const double k_dir[3]) {
    return tested_plane_wave(Rotation::NormalCross, mesh, rule, k, rwg, pol, k_dir);
}

}  // namespace sie
