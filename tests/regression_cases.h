// The entries of the regression check: every entry point over the
// geometries of the test suite, several rule sets, wavenumbers and regions.
// Stored values (regression_values.inc) of the RWG operators were computed
// by the straightforward loops, before the pair loops were reorganised for
// speed; those of the port entries by their first version. The check keeps
// later changes from moving any entry by more than rounding.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "host/ports.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"
#include "support.h"

namespace sie::test {

// One block of entries computed with the same operator, geometry, rules and
// wavenumber; entries are compared relative to the largest of their block.
struct RegressionBlock {
    // Printed when an entry fails, with the entry's position in the whole list; it plays no part
    // in matching the stored values.
    std::string label;
    // In the order the loops produce them. The test lays the values of all blocks end to end and
    // compares by position, so the order within a block matters as much as the order of the
    // blocks.
    std::vector<SIE_COMPLEX> values;
};

// Port entries: a plate of RWG functions above and across three ports
// (rectangular, circular, coaxial) in oblique planes; the basis functions,
// the four coupling operators and both port set-ups.
inline void append_port_blocks(std::vector<RegressionBlock>& blocks) {
    using namespace sie::host;
    // The aperture meshes, the port descriptions and the modes all take these same dimensions, so
    // a change here reaches all three together.
    const double a = 2.0, b = 1.0, radius = 0.8, inner = 0.2, outer = 0.7;
    const PortFrame rect_frame = make_port_frame({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
    const PortFrame circ_frame = make_port_frame({3.0, 0.5, -1.0}, {0.2, -1.0, 2.0}, {1.0, 0.4, 0.1});
    const PortFrame coax_frame = make_port_frame({-2.0, 1.5, 1.0}, {0.2, -1.0, 2.0}, {1.0, 0.4, 0.1});
    PlainMesh mesh = plate_grid(1.0, 0.5, 3, 2);
    // This has to run while the mesh holds only the plate: the loop touches every node, and would
    // flatten the apertures onto z = 0.4 as well. The plate ends up 0.4 above the plane of the
    // rectangular port, which passes through the origin with its normal along z.
    for (auto& p : mesh.nodes) p = {p[0] + 0.3, p[1] + 0.2, 0.4};
    // The plate must come first and the rectangle next, because the selection of functions below
    // takes every triangle before rect.first as the plate's.
    const TriangleRange rect = mesh_rectangular_aperture(mesh, rect_frame, a, b, 4, 2);
    const TriangleRange circ = mesh_circular_aperture(mesh, circ_frame, radius, 2);
    const TriangleRange coax = mesh_coaxial_aperture(mesh, coax_frame, inner, outer, 1, 8);
    // The position in this list is the port index p used below, both for descriptions[p] and for
    // ports.wav_record(p, mode). The ports carry 4, 4 and 1 modes.
    std::vector<PortDescription> descriptions = {
        rectangular_port(rect_frame, a, b, rect,
                         {rectangular_mode(MODE_KIND_TE, 1, 0, a, b), rectangular_mode(MODE_KIND_TE, 0, 1, a, b),
                          rectangular_mode(MODE_KIND_TE, 2, 1, a, b), rectangular_mode(MODE_KIND_TM, 1, 1, a, b)}),
        circular_port(circ_frame, radius, circ,
                      {circular_mode(MODE_KIND_TE, 1, 1, radius), circular_mode(MODE_KIND_TE, 0, 1, radius),
                       circular_mode(MODE_KIND_TE, 2, 1, radius), circular_mode(MODE_KIND_TM, 0, 1, radius)}),
        coaxial_port(coax_frame, inner, outer, coax, {coaxial_tem_mode(inner, outer)})};
    // The mesh is given away here. The triangle ranges taken above are still used afterwards to
    // tell the plate from the apertures.
    MeshRecords rec(std::move(mesh));
    QuadratureTables tables({1, 3, 4, 6, 7, 12, 13});
    tables.set_counts({7, 6, 6, 7, 6});
    // Needs the counts chosen just before; the loop over the port triangles further down reads its
    // positions r from the triangles' quadrature points.
    rec.set_quad_points(tables.rule());
    PortRecords ports(descriptions, rec.base());

    // RWG functions: the plate's, and some of the rectangular aperture's.
    std::vector<RWG_RECORD> functions;
    for (const auto& f : rec.rwg()) {
        // Records number triangles from 1 and the ranges from 0, hence the - 1. A function counts
        // as the plate's only if both its triangles lie before the first aperture.
        const bool plate = f.tri_plus - 1 < rect.first && f.tri_minus - 1 < rect.first;
        const bool on_rect = f.tri_plus - 1 >= rect.first && f.tri_minus - 1 <= rect.last;
        // The limit of 16 counts the plate functions already taken but never drops one: if 13 of
        // them came first, three aperture functions would follow.
        if (plate || (on_rect && functions.size() < 16)) functions.push_back(f);
    }
    using PortOperator = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                  const double*, const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);
    // These three take the RWG record before the port record. COMPUTE_ZMN_WAV_N_RWG takes them the
    // other way round, so it does not fit the pointer type and is called by name inside the loop.
    const struct {
        const char* name;
        PortOperator fn;
    } ops[] = {{"N_RWG_WAV", COMPUTE_ZMN_N_RWG_WAV}, {"L_WAV", COMPUTE_ZMN_RWG_L_WAV}, {"K_WAV", COMPUTE_ZMN_RWG_K_WAV}};
    const int32_t region = 1;
    for (double k : {0.0, 2.5}) {
        for (const auto& op : ops) {
            // No block is made for this combination, so the stored list has no place for it
            // either: k = 0 contributes N and K blocks only.
            if (k == 0.0 && std::string(op.name) == "L_WAV") continue;
            for (int p = 0; p < ports.port_count(); ++p) {
                // std::to_string writes six decimals, so a label reads "N_RWG_WAV port 0
                // k=2.500000".
                RegressionBlock block{std::string(op.name) + " port " + std::to_string(p) + " k=" + std::to_string(k),
                                      {}};
                for (int mode = 0; mode < static_cast<int>(descriptions[p].modes.size()); ++mode) {
                    const WAV_RECORD w = ports.wav_record(p, mode);
                    for (const auto& f : functions) {
                        SIE_COMPLEX z{};
                        op.fn(&rec.mesh(), &tables.rule(), &ports.set(), &region, &k, &f, &w, &z);
                        block.values.push_back(z);
                        if (std::string(op.name) == "N_RWG_WAV") {
                            // The N block alternates the two orders of the pair. With F functions,
                            // function i of mode m sits at 2 (m F + i) and its transposed entry
                            // right after it. The first value is already copied into the block, so
                            // z can be used again.
                            COMPUTE_ZMN_WAV_N_RWG(&rec.mesh(), &tables.rule(), &ports.set(), &region, &k, &w, &f, &z);
                            block.values.push_back(z);
                        }
                    }
                }
                blocks.push_back(std::move(block));
            }
        }
    }
    // Basis functions at the quadrature points of every port triangle, and
    // the samples of both set-up revisions.
    READ_WAVE_PORT_3_0(rec.triangle_table(), nullptr, &tables.rule(), &ports.set());
    // Both set-up calls come before the sampling loop, which reads the port's tables once;
    // anything both of them write is therefore compared as the second call leaves it.
    READ_WAVE_PORT_3_1(rec.triangle_table(), nullptr, &tables.rule(), &ports.set());
    for (int p = 0; p < ports.port_count(); ++p) {
        const WAVE_PORT& port = ports.port(p);
        RegressionBlock values{"WAV_BF_VEC_S/DIV_S port " + std::to_string(p), {}};
        RegressionBlock samples{"READ_WAVE_PORT_3_0/3_1 port " + std::to_string(p), {}};
        for (int mode = 0; mode < static_cast<int>(descriptions[p].modes.size()); ++mode) {
            const WAV_RECORD w = ports.wav_record(p, mode);
            // The port's triangle range is inclusive and counts from 1, like the index into the
            // sample tables, while rec.triangle counts from 0.
            for (int t = port.first_triangle; t <= port.last_triangle; ++t) {
                const TRIANGLE& tri = rec.triangle(t - 1);
                const auto& basis = *reinterpret_cast<const PORT_BASIS_SAMPLES*>(address(port.basis_samples, {t}));
                const auto& field = *reinterpret_cast<const PORT_FIELD_SAMPLES*>(address(port.field_samples, {t}));
                for (int q = 1; q <= tables.rule().count_far_test; ++q) {
                    // The first index of the point array starts at the lower bound kept in its
                    // descriptor, so x, y and z are at c0, c0 + 1 and c0 + 2. The point index q
                    // starts at 1.
                    const std::int64_t c0 = tri.quad_points_1.dim[0].lower_bound;
                    const double r[3] = {value_at(tri.quad_points_1, {c0, q}), value_at(tri.quad_points_1, {c0 + 1, q}),
                                         value_at(tri.quad_points_1, {c0 + 2, q})};
                    double f[3] = {0, 0, 0}, div = 0.0;
                    WAV_BF_VEC_S(&port, &w.mode_no, &w.mode_kind, &w.m, &w.n, r, f);
                    WAV_BF_DIV_S(&port, &w.mode_no, &w.mode_kind, &w.m, &w.n, r, &div);
                    // Three components and the divergence are packed into two complex values, (fx,
                    // fy) and (fz, div). The test compares moduli, so each number is held to a
                    // tolerance set by its pair, not by its own size.
                    values.values.push_back({f[0], f[1]});
                    values.values.push_back({f[2], div});
                    const double weighted_div = value_at(basis.weighted_div, {w.mode_no, q});
                    // Same packing as for the basis values, here with the stored weighted samples
                    // at the same points.
                    samples.values.push_back(
                        {value_at(basis.weighted_basis, {1, w.mode_no, q}), value_at(basis.weighted_basis, {2, w.mode_no, q})});
                    samples.values.push_back({value_at(basis.weighted_basis, {3, w.mode_no, q}), weighted_div});
                }
                // The field samples belong to the near testing points, not the far ones. Each
                // triangle and mode thus adds 2 count_far_test + 3 count_near_test values to this
                // block, these last ones real.
                for (int q = 1; q <= tables.rule().count_near_test; ++q)
                    for (int c = 1; c <= 3; ++c) samples.values.push_back({value_at(field.field, {c, w.mode_no, q}), 0.0});
            }
        }
        blocks.push_back(std::move(values));
        blocks.push_back(std::move(samples));
    }
}

// The order is geometry, rules, wavenumber, operator, region, then the pair (i, j), with the port
// blocks at the end. A new case changes the total and stops the test at its size check; a mere
// reordering keeps the total and shows only as mismatched entries.
inline std::vector<RegressionBlock> regression_blocks() {
    struct Geometry {
        const char* name;
        host::PlainMesh mesh;
        double near_distance;
    };
    std::vector<Geometry> geometries;
    geometries.push_back({"flat pair", host::two_triangles(0.0, 1.0, 0.8), 2.0});
    // acos(0) is pi/2, the right angle of the name; the 2.6 rad of the next geometry is about 149
    // degrees.
    geometries.push_back({"folded 90", host::two_triangles(std::acos(0.0), 1.0, 0.8), 2.0});
    geometries.push_back({"folded 150", host::two_triangles(2.6, 0.7, 0.5), 2.0});
    geometries.push_back({"plate", host::plate_grid(1.0, 0.8, 3, 2), 0.45});
    geometries.push_back({"icosphere", host::icosphere(1.0, 1), 0.8});

    struct Rules {
        const char* name;
        host::RuleCounts counts;
    };
    const Rules rule_sets[] = {
        {"7/7", {7, 7, 7, 7, 6}},
        {"3-13/6-12", {3, 13, 6, 12, 4}},
        {"7/144", {7, 144, 7, 144, 10}},
    };
    // Holds every point count that the rule sets above ask for in their first four places; 10 is
    // the largest of their fifth counts.
    host::QuadratureTables tables({1, 3, 4, 6, 7, 12, 13, 144}, 10);

    using Operator = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                              const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
    struct Op {
        const char* name;
        Operator fn;
    };
    const Op ops[] = {{"N", COMPUTE_ZMN_N_RWG_RWG}, {"L", COMPUTE_ZMN_RWG_L_RWG}, {"K", COMPUTE_ZMN_RWG_K_RWG}};

    std::vector<RegressionBlock> blocks;
    for (auto& g : geometries) {
        host::MeshRecords rec(g.mesh);
        // One triangle gets the other region tag, so the plate is not uniformly tagged like the
        // remaining geometries.
        if (std::string(g.name) == "plate") rec.set_region_tag(3, 2);
        // Limits a matrix block to 10 x 10 = 100 entries. The plane-wave loop below is not limited
        // and runs over all functions.
        const int n = std::min(rec.unknowns(), 10);
        for (const auto& rules : rule_sets) {
            // The 144-point rules (several point blocks) only on the small geometries.
            if (rules.counts.near_test > 64 && rec.unknowns() > 1) continue;
            // The tables are shared by all geometries and changed in place, so the counts must be
            // set before any operator call of this rule set reads tables.rule().
            tables.set_counts(rules.counts);
            for (double k : {0.7, 3.0}) {
                for (const auto& op : ops) {
                    for (int region : {1, 2}) {
                        // L is taken for region 1 only. Each wavenumber therefore gives five
                        // operator blocks, two for N, one for L and two for K, and then one
                        // plane-wave block.
                        if (region == 2 && std::string(op.name) == "L") continue;
                        RegressionBlock b{std::string(op.name) + " " + g.name + " " + rules.name + " k=" +
                                              std::to_string(k) + " region " + std::to_string(region),
                                          {}};
                        const int32_t region32 = region;
                        // The full square is taken, so each pair appears in both orders and every
                        // function also meets itself.
                        for (int i = 0; i < n; ++i)
                            for (int j = 0; j < n; ++j) {
                                SIE_COMPLEX z{};
                                op.fn(&rec.mesh(), &tables.rule(), &g.near_distance, &region32, &k, &rec.rwg()[i],
                                      &rec.rwg()[j], &z);
                                b.values.push_back(z);
                            }
                        blocks.push_back(std::move(b));
                    }
                }
                // Plane-wave entries of every function.
                const double pol[3] = {0.3, -0.2, 0.9}, dir[3] = {0.6, 0.0, -0.8}, eta = 120.0;
                // E and H entries alternate, at 2 i and 2 i + 1, and share one block, so the
                // largest of either kind sets the tolerance floor for both.
                RegressionBlock e{std::string("E/H plane wave ") + g.name + " " + rules.name + " k=" + std::to_string(k),
                                  {}};
                for (int i = 0; i < rec.unknowns(); ++i) {
                    SIE_COMPLEX v{};
                    COMPUTE_VM_RWG_E_PLANEWAVE(&rec.mesh(), &tables.rule(), &k, &eta, &rec.rwg()[i], pol, dir, &v);
                    e.values.push_back(v);
                    COMPUTE_VM_RWG_H_PLANEWAVE(&rec.mesh(), &tables.rule(), &k, &eta, &rec.rwg()[i], pol, dir, &v);
                    e.values.push_back(v);
                }
                blocks.push_back(std::move(e));
            }
        }
    }
    // Kept last, so the stored port values follow all those of the RWG operators.
    append_port_blocks(blocks);
    return blocks;
}

}  // namespace sie::test
