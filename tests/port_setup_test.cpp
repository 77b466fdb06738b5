// Port set-up, revisions 3.0 and 3.1: the samples against the port basis
// functions and the mode patterns, the descriptors the host reads them
// with, the edge cases of empty ranges, the coaxial stop and the failure of
// an allocation. Every array the set-up allocates is released with free()
// by the host kit (PortRecords), which the sanitizer builds check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "child_process.h"
#include "host/ports.h"
#include "modes/stop.h"
#include "support.h"

// The allocation-failure tests ask for blocks far beyond any memory; the
// sanitizers' allocators then return null, as the C library's does, instead
// of reporting an error.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace {

using namespace sie::test;
using sie::host::MeshRecords;
using sie::host::PlainMesh;
using sie::host::PortDescription;
using sie::host::PortFrame;
using sie::host::PortMode;
using sie::host::PortRecords;
using std::numbers::pi;

constexpr std::int64_t kAllocatedFlags = 5 | (std::int64_t{1} << 30);

const PORT_BASIS_SAMPLES& basis_record(const WAVE_PORT& port, std::int64_t t) {
    return *reinterpret_cast<const PORT_BASIS_SAMPLES*>(address(port.basis_samples, {t}));
}
const PORT_FIELD_SAMPLES& field_record(const WAVE_PORT& port, std::int64_t t) {
    return *reinterpret_cast<const PORT_FIELD_SAMPLES*>(address(port.field_samples, {t}));
}

Vec basis_sample(const WAVE_PORT& port, std::int64_t t, std::int64_t mode, std::int64_t q) {
    const auto& d = basis_record(port, t).weighted_basis;
    return {value_at(d, {1, mode, q}), value_at(d, {2, mode, q}), value_at(d, {3, mode, q})};
}
double div_sample(const WAVE_PORT& port, std::int64_t t, std::int64_t mode, std::int64_t q) {
    return value_at(basis_record(port, t).weighted_div, {mode, q});
}
Vec field_sample(const WAVE_PORT& port, std::int64_t t, std::int64_t mode, std::int64_t q) {
    const auto& d = field_record(port, t).field;
    return {value_at(d, {1, mode, q}), value_at(d, {2, mode, q}), value_at(d, {3, mode, q})};
}

Vec wav_value(const WAVE_PORT& port, int mode_no, const PortMode& mode, const Vec& r) {
    Vec f{0.0, 0.0, 0.0};
    const int32_t no = mode_no, kind = mode.kind, m = mode.m, n = mode.n;
    WAV_BF_VEC_S(&port, &no, &kind, &m, &n, r.data(), f.data());
    return f;
}
double wav_divergence(const WAVE_PORT& port, int mode_no, const PortMode& mode, const Vec& r) {
    double div = 0.0;
    const int32_t no = mode_no, kind = mode.kind, m = mode.m, n = mode.n;
    WAV_BF_DIV_S(&port, &no, &kind, &m, &n, r.data(), &div);
    return div;
}

// The transverse field of a rectangular mode, from its potential:
// TE e = (C/pi) n x grad(cos X cos Y), TM e = (C/pi) grad(sin X sin Y).
Vec rectangular_field(const PortFrame& fr, const PortMode& md, double a, double b, const Vec& r) {
    const Vec d = r - Vec(fr.origin);
    const double u = dot(d, fr.axis_x), v = dot(d, fr.axis_y);
    const double kx = md.m * pi / a, ky = md.n * pi / b, c = md.amplitude / pi;
    if (md.kind == MODE_KIND_TE) {
        const Vec grad = (-kx * std::sin(kx * u) * std::cos(ky * v)) * fr.axis_x +
                         (-ky * std::cos(kx * u) * std::sin(ky * v)) * fr.axis_y;
        return c * cross(fr.unit_normal, grad);
    }
    return c * ((kx * std::cos(kx * u) * std::sin(ky * v)) * fr.axis_x +
                (ky * std::sin(kx * u) * std::cos(ky * v)) * fr.axis_y);
}

PortFrame frame_at(const Vec& origin) { return sie::host::make_port_frame(origin, {0.2, -1.0, 2.0}, {1.0, 0.4, 0.1}); }

constexpr double kA = 2.0, kB = 1.0, kRadius = 0.8, kInner = 0.2, kOuter = 0.7;

// A structure triangle first (so that no port starts at triangle 1), then
// three apertures: rectangular (modes numbered from 3), circular, coaxial.
struct SetupScene {
    PortFrame rect_frame = frame_at({0.0, 0.0, 0.0});
    PortFrame circ_frame = frame_at({3.0, 0.5, -1.0});
    PortFrame coax_frame = frame_at({-2.0, 1.5, 1.0});
    std::vector<PortDescription> descriptions;
    std::unique_ptr<MeshRecords> rec;
    sie::host::QuadratureTables tables{{1, 3, 4, 6, 7, 12, 13, 16}};

    explicit SetupScene(sie::host::RuleCounts counts = {7, 6, 7, 7, 4}) {
        using namespace sie::host;
        PlainMesh mesh = two_triangles();
        mesh.triangles.pop_back();
        mesh.region.pop_back();
        const TriangleRange rect = mesh_rectangular_aperture(mesh, rect_frame, kA, kB, 4, 2);
        const TriangleRange circ = mesh_circular_aperture(mesh, circ_frame, kRadius, 2);
        const TriangleRange coax = mesh_coaxial_aperture(mesh, coax_frame, kInner, kOuter, 1, 8);
        PortDescription r = rectangular_port(rect_frame, kA, kB, rect,
                                             {rectangular_mode(MODE_KIND_TE, 1, 0, kA, kB),
                                              rectangular_mode(MODE_KIND_TE, 0, 1, kA, kB),
                                              rectangular_mode(MODE_KIND_TE, 2, 1, kA, kB),
                                              rectangular_mode(MODE_KIND_TM, 1, 1, kA, kB)});
        r.first_mode = 3;
        descriptions = {r,
                        circular_port(circ_frame, kRadius, circ,
                                      {circular_mode(MODE_KIND_TE, 1, 1, kRadius),
                                       circular_mode(MODE_KIND_TE, 0, 1, kRadius),
                                       circular_mode(MODE_KIND_TE, 2, 1, kRadius),
                                       circular_mode(MODE_KIND_TM, 0, 1, kRadius),
                                       circular_mode(MODE_KIND_TM, 1, 1, kRadius)}),
                        coaxial_port(coax_frame, kInner, kOuter, coax, {coaxial_tem_mode(kInner, kOuter)})};
        // Components and points of the stored quadrature points counted
        // from 0, nodes and edges from elsewhere: the set-up reads them
        // through their descriptors. The bare triangle table starts at 1.
        rec = std::make_unique<MeshRecords>(std::move(mesh), IndexBase{-3, 0, 1, 4, 0});
        tables.set_counts(counts);
        rec->set_quad_points(tables.rule());
    }
    PortRecords records() const { return PortRecords(descriptions, rec->base()); }
    void setup_3_0(PortRecords& p) { READ_WAVE_PORT_3_0(rec->triangle_table(), nullptr, &tables.rule(), &p.set()); }
    void setup_3_1(PortRecords& p) {
        const int spare = 0;
        READ_WAVE_PORT_3_1(rec->triangle_table(), &spare, &tables.rule(), &p.set());
    }
    const TRIANGLE& triangle(std::int64_t number) const { return rec->triangle(static_cast<int>(number - 1)); }
    // Point q (1-based) of a rule on a triangle, placed here from the rule.
    Vec point(std::int64_t t, int count, int q) const {
        const sie::host::TriangleRule rule = sie::host::triangle_rule(count);
        return bary_point(triangle(t), rule.bary_1[q - 1], rule.bary_2[q - 1], rule.bary_3[q - 1]);
    }
};

TEST(PortSetup30, SamplesAreWeightTimesAreaTimesTheBasisFunctionAndItsDivergence) {
    SetupScene s;
    PortRecords ports = s.records();
    s.setup_3_0(ports);
    const int n = s.tables.rule().count_far_test;
    const sie::host::TriangleRule rule = sie::host::triangle_rule(n);
    int te_divergences = 0;
    for (int p = 0; p < ports.port_count(); ++p) {
        const WAVE_PORT& port = ports.port(p);
        const PortDescription& d = ports.description(p);
        for (std::int64_t t = port.first_triangle; t <= port.last_triangle; ++t) {
            const double area = s.triangle(t).area;
            for (int q = 1; q <= n; ++q) {
                const Vec r = s.point(t, n, q);
                const double w = rule.weight[q - 1] * area;
                for (std::size_t i = 0; i < d.modes.size(); ++i) {
                    const int mode_no = ports.mode_number(p, static_cast<int>(i));
                    const Vec f = wav_value(port, mode_no, d.modes[i], r);
                    const double div = wav_divergence(port, mode_no, d.modes[i], r);
                    const Vec sample = basis_sample(port, t, mode_no, q);
                    const double scale = w * d.modes[i].amplitude * std::max(1.0, d.modes[i].kc) / kInner;
                    for (int c = 0; c < 3; ++c) EXPECT_NEAR(sample[c], w * f[c], 1e-14 * scale) << p << " " << i;
                    const double div_scale = w * d.modes[i].amplitude * d.modes[i].kc * d.modes[i].kc;
                    EXPECT_NEAR(div_sample(port, t, mode_no, q), w * div, 1e-14 * div_scale) << p << " " << i;
                    if (d.modes[i].kind == MODE_KIND_TE) {
                        if (std::fabs(div) > 1e-3 * d.modes[i].kc * d.modes[i].amplitude) ++te_divergences;
                    } else {
                        EXPECT_EQ(div_sample(port, t, mode_no, q), 0.0);  // TM and TEM
                    }
                }
            }
        }
    }
    EXPECT_GT(te_divergences, 100);
}

TEST(PortSetup31, FieldSamplesAreMinusTheTransverseField) {
    SetupScene s;
    PortRecords ports = s.records();
    // The points of one circular triangle lifted off the port plane: there
    // the stored vector is minus the part of e perpendicular to n.
    const int n = s.tables.rule().count_near_test;
    const std::int64_t lifted = ports.port(1).first_triangle + 3;
    const ARRAY_DESCRIPTOR_2D& points = s.rec->triangle_table()[lifted - 1].quad_points_2;
    for (int q = 1; q <= n; ++q)
        for (int c = 0; c < 3; ++c) {
            char* x = const_cast<char*>(address(points, {points.dim[0].lower_bound + c, q}));
            const double moved =
                value_at(points, {points.dim[0].lower_bound + c, q}) + 0.05 * s.circ_frame.unit_normal[c];
            std::memcpy(x, &moved, sizeof moved);
        }
    s.setup_3_1(ports);
    int lifted_checked = 0;
    for (int p = 0; p < ports.port_count(); ++p) {
        const WAVE_PORT& port = ports.port(p);
        const PortDescription& d = ports.description(p);
        const Vec normal = d.frame.unit_normal;
        for (std::int64_t t = port.first_triangle; t <= port.last_triangle; ++t) {
            for (int q = 1; q <= n; ++q) {
                Vec r = s.point(t, n, q);
                if (t == lifted) r = r + 0.05 * normal;
                for (std::size_t i = 0; i < d.modes.size(); ++i) {
                    const int mode_no = ports.mode_number(p, static_cast<int>(i));
                    // f = -(n x e), so n x f = e - (e.n) n: the part of e perpendicular to n.
                    const Vec e_perp = cross(normal, wav_value(port, mode_no, d.modes[i], r));
                    const Vec g = field_sample(port, t, mode_no, q);
                    const double scale = d.modes[i].amplitude * std::max(1.0, d.modes[i].kc) / kInner;
                    for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c], -e_perp[c], 1e-14 * scale) << p << " " << i;
                    EXPECT_NEAR(dot(g, normal), 0.0, 1e-14 * scale);
                    if (p == 0) {
                        // In the port plane the stored vector is -e exactly.
                        const Vec e = rectangular_field(d.frame, d.modes[i], kA, kB, r);
                        for (int c = 0; c < 3; ++c) EXPECT_NEAR(g[c], -e[c], 1e-13 * scale) << i;
                    }
                    if (t == lifted) ++lifted_checked;
                }
            }
        }
    }
    EXPECT_GT(lifted_checked, 0);
}

TEST(PortSetup, BothRevisionsSideBySideGiveOrthonormalModes) {
    // The same points for both revisions: for the rectangular port, with
    // the unit-power amplitudes of the host kit,
    //   sum_t sum_q weighted_basis(m1, q) . (n x field(m2, q)) = int e_m1 . e_m2 dS = delta.
    SetupScene s({13, 13, 7, 7, 4});
    PortRecords ports = s.records();
    s.setup_3_0(ports);
    std::vector<ARRAY_DESCRIPTOR_1D> basis_before;
    for (int p = 0; p < ports.port_count(); ++p) {
        const WAVE_PORT& port = ports.port(p);
        EXPECT_EQ(port.field_samples.base, nullptr);  // 3.0 leaves field_samples alone
        basis_before.push_back(port.basis_samples);
    }
    const WAVE_PORT& rect = ports.port(0);
    const std::int64_t first_t = rect.first_triangle;
    const Vec sample_before = basis_sample(rect, first_t + 2, 4, 5);
    s.setup_3_1(ports);
    for (int p = 0; p < ports.port_count(); ++p) {
        // 3.1 leaves basis_samples alone.
        EXPECT_EQ(std::memcmp(&ports.port(p).basis_samples, &basis_before[p], sizeof(ARRAY_DESCRIPTOR_1D)), 0);
        EXPECT_NE(ports.port(p).field_samples.base, nullptr);
    }
    EXPECT_EQ(basis_sample(rect, first_t + 2, 4, 5), sample_before);

    const int modes = static_cast<int>(ports.description(0).modes.size());
    const Vec normal = ports.description(0).frame.unit_normal;
    double worst = 0.0;
    for (int i = 0; i < modes; ++i)
        for (int j = 0; j < modes; ++j) {
            double gram = 0.0;
            for (std::int64_t t = rect.first_triangle; t <= rect.last_triangle; ++t)
                for (int q = 1; q <= 13; ++q)
                    gram += dot(basis_sample(rect, t, 3 + i, q), cross(normal, field_sample(rect, t, 3 + j, q)));
            EXPECT_NEAR(gram, i == j ? 1.0 : 0.0, 5e-6) << i << " " << j;
            worst = std::max(worst, std::fabs(gram - (i == j ? 1.0 : 0.0)));
        }
    std::printf("rectangular port, 4 modes, 16 triangles x 13 points: |Gram - I| <= %.1e\n", worst);
}

TEST(PortSetup, DescriptorWordsAreThoseTheHostReads) {
    SetupScene s({6, 4, 7, 7, 4});
    PortRecords ports = s.records();
    constexpr std::int64_t kSentinel = 0x5a5a5a5a12345678;
    for (int p = 0; p < ports.port_count(); ++p) {
        ports.port(p).basis_samples.reserved = kSentinel;
        ports.port(p).field_samples.reserved = kSentinel + 1;
    }
    s.setup_3_0(ports);
    s.setup_3_1(ports);
    for (int p = 0; p < ports.port_count(); ++p) {
        const WAVE_PORT& port = ports.port(p);
        const std::int64_t t_count = port.last_triangle - port.first_triangle + 1;
        const std::int64_t m = port.last_mode - port.first_mode + 1;
        struct Expect {
            const ARRAY_DESCRIPTOR_1D& d;
            std::int64_t element;
            std::int64_t reserved;
        } tables[] = {{port.basis_samples, 216, kSentinel}, {port.field_samples, 120, kSentinel + 1}};
        for (const Expect& e : tables) {
            EXPECT_NE(e.d.base, nullptr);
            EXPECT_EQ(e.d.element_length, e.element);
            EXPECT_EQ(e.d.offset, 0);
            EXPECT_EQ(e.d.flags, kAllocatedFlags);
            EXPECT_EQ(e.d.rank, 1);
            EXPECT_EQ(e.d.reserved, e.reserved);
            EXPECT_EQ(e.d.dim[0].extent, t_count);
            EXPECT_EQ(e.d.dim[0].stride, e.element);
            EXPECT_EQ(e.d.dim[0].lower_bound, port.first_triangle);
        }
        for (std::int64_t t = port.first_triangle; t <= port.last_triangle; ++t) {
            const ARRAY_DESCRIPTOR_3D* three[] = {&basis_record(port, t).weighted_basis, &field_record(port, t).field};
            const std::int64_t n[] = {6, 4};
            for (int i = 0; i < 2; ++i) {
                const ARRAY_DESCRIPTOR_3D& d = *three[i];
                EXPECT_NE(d.base, nullptr);
                EXPECT_EQ(d.element_length, 8);
                EXPECT_EQ(d.offset, 0);
                EXPECT_EQ(d.flags, kAllocatedFlags);
                EXPECT_EQ(d.rank, 3);
                const ARRAY_DIMENSION want[3] = {{3, 8, 1}, {m, 24, port.first_mode}, {n[i], 24 * m, 1}};
                for (int k = 0; k < 3; ++k) {
                    EXPECT_EQ(d.dim[k].extent, want[k].extent) << k;
                    EXPECT_EQ(d.dim[k].stride, want[k].stride) << k;
                    EXPECT_EQ(d.dim[k].lower_bound, want[k].lower_bound) << k;
                }
            }
            const ARRAY_DESCRIPTOR_2D& d = basis_record(port, t).weighted_div;
            EXPECT_NE(d.base, nullptr);
            EXPECT_EQ(d.element_length, 8);
            EXPECT_EQ(d.offset, 0);
            EXPECT_EQ(d.flags, kAllocatedFlags);
            EXPECT_EQ(d.rank, 2);
            EXPECT_EQ(d.dim[0].extent, m);
            EXPECT_EQ(d.dim[0].stride, 8);
            EXPECT_EQ(d.dim[0].lower_bound, port.first_mode);
            EXPECT_EQ(d.dim[1].extent, 6);
            EXPECT_EQ(d.dim[1].stride, 8 * m);
            EXPECT_EQ(d.dim[1].lower_bound, 1);
        }
    }
}

TEST(PortSetup, EmptyRangesNoModesAndNoPointsGiveExtentZero) {
    SetupScene s({0, 0, 7, 7, 4});
    std::vector<PortDescription> d = s.descriptions;
    d[0].triangles = {};   // last_triangle < first_triangle
    d[1].modes.clear();    // last_mode < first_mode
    PortRecords ports(d, s.rec->base());
    s.setup_3_0(ports);
    s.setup_3_1(ports);
    for (const ARRAY_DESCRIPTOR_1D* table : {&ports.port(0).basis_samples, &ports.port(0).field_samples}) {
        EXPECT_NE(table->base, nullptr);
        EXPECT_EQ(table->dim[0].extent, 0);
    }
    // No modes, and a rule of 0 points in both revisions.
    for (int p = 1; p < 3; ++p) {
        const WAVE_PORT& port = ports.port(p);
        const std::int64_t m = p == 1 ? 0 : 1;
        for (std::int64_t t = port.first_triangle; t <= port.last_triangle; ++t) {
            for (const ARRAY_DESCRIPTOR_3D* a : {&basis_record(port, t).weighted_basis, &field_record(port, t).field}) {
                EXPECT_NE(a->base, nullptr);
                EXPECT_EQ(a->dim[1].extent, m);
                EXPECT_EQ(a->dim[2].extent, 0);
            }
            EXPECT_EQ(basis_record(port, t).weighted_div.dim[0].extent, m);
            EXPECT_EQ(basis_record(port, t).weighted_div.dim[1].extent, 0);
        }
    }
}

TEST(PortSetup, UnknownPortKindGetsZeroSamples) {
    SetupScene s;
    PortRecords ports = s.records();
    ports.port(1).port_kind = 9;
    s.setup_3_0(ports);
    s.setup_3_1(ports);
    const WAVE_PORT& port = ports.port(1);
    const std::int64_t m = port.last_mode - port.first_mode + 1;
    int checked = 0;
    for (std::int64_t t = port.first_triangle; t <= port.last_triangle; ++t) {
        const PORT_BASIS_SAMPLES& b = basis_record(port, t);
        const PORT_FIELD_SAMPLES& f = field_record(port, t);
        for (std::int64_t i = 0; i < 3 * m * 7; ++i) {
            EXPECT_EQ(static_cast<const double*>(b.weighted_basis.base)[i], 0.0);
            ++checked;
        }
        for (std::int64_t i = 0; i < m * 7; ++i) EXPECT_EQ(static_cast<const double*>(b.weighted_div.base)[i], 0.0);
        for (std::int64_t i = 0; i < 3 * m * 6; ++i) EXPECT_EQ(static_cast<const double*>(f.field.base)[i], 0.0);
    }
    EXPECT_GT(checked, 0);
    // The other ports are set up as usual.
    EXPECT_NE(basis_sample(ports.port(0), ports.port(0).first_triangle, 3, 1)[0], 0.0);
}

TEST(PortSetup, NoPortsLeavesTheRecordsAlone) {
    SetupScene s;
    PortRecords ports = s.records();
    for (int32_t count : {0, -2}) {
        ports.set().port_count = count;
        s.setup_3_0(ports);
        s.setup_3_1(ports);
        for (int p = 0; p < ports.port_count(); ++p) {
            EXPECT_EQ(ports.port(p).basis_samples.base, nullptr);
            EXPECT_EQ(ports.port(p).field_samples.base, nullptr);
        }
    }
}

// Runs one revision of the set-up on a coaxial port in a child process.
ChildResult coaxial_setup_in_child(int revision, PortMode last_mode) {
    SetupScene s;
    std::vector<PortDescription> d = {s.descriptions[2]};
    d[0].modes.push_back(last_mode);
    return run_in_child([&] {
        PortRecords ports(d, s.rec->base());
        if (revision == 30) s.setup_3_0(ports);
        if (revision == 31) s.setup_3_1(ports);
    });
}

TEST(PortSetup, CoaxialHigherOrderModeStopsTheProcess) {
    for (int revision : {30, 31}) {
        for (int kind : {MODE_KIND_TE, MODE_KIND_TM}) {
            const ChildResult child = coaxial_setup_in_child(revision, PortMode{kind, 1, 1, 3.0, 1.0});
            EXPECT_EQ(child.stdout_bytes, std::string(sie::kCoaxHigherOrderNotComputed) + "\n") << revision;
            EXPECT_EQ(child.stdout_bytes.size(), 23u);
            ASSERT_TRUE(child.exited);
            EXPECT_EQ(child.exit_status, EXIT_FAILURE);
        }
        // A TEM mode with non-zero indices stops in the field routine.
        const ChildResult child = coaxial_setup_in_child(revision, PortMode{MODE_KIND_TEM, 0, 1, 0.0, 1.0});
        EXPECT_EQ(child.stdout_bytes, std::string(sie::kCoaxHigherOrderUnsupported) + "\n") << revision;
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exit_status, EXIT_FAILURE);
    }
}

// The port whose samples the exit handler of a child reports.
const WAVE_PORT* g_port_at_exit = nullptr;
int g_revision_at_exit = 0;

// Which samples of the first mode hold a value when the process ends:
// point 1 and point 2 of the first triangle, point 1 of the second.
void report_stored_samples() {
    const WAVE_PORT& port = *g_port_at_exit;
    const std::int64_t t = port.first_triangle, m = port.first_mode;
    auto stored = [&](std::int64_t tri, std::int64_t q) {
        const Vec v = g_revision_at_exit == 30 ? basis_sample(port, tri, m, q) : field_sample(port, tri, m, q);
        return norm(v) > 0.0 ? '1' : '0';
    };
    std::printf("%c%c%c", stored(t, 1), stored(t, 2), stored(t + 1, 1));
}

TEST(PortSetup, CoaxialStopComesAfterTheEarlierModesOfTheFirstPoint) {
    // Triangle outer, point, mode inner: when the TE mode is reached at the
    // first point of the first triangle, only the TEM sample there exists.
    for (int revision : {30, 31}) {
        SetupScene s;
        std::vector<PortDescription> d = {s.descriptions[2]};
        d[0].modes.push_back(PortMode{MODE_KIND_TE, 1, 1, 3.0, 1.0});
        const ChildResult child = run_in_child([&] {
            PortRecords ports(d, s.rec->base());
            g_port_at_exit = &ports.port(0);
            g_revision_at_exit = revision;
            std::atexit(report_stored_samples);
            if (revision == 30) s.setup_3_0(ports);
            if (revision == 31) s.setup_3_1(ports);
        });
        EXPECT_EQ(child.stdout_bytes, std::string(sie::kCoaxHigherOrderNotComputed) + "\n100") << revision;
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.exit_status, EXIT_FAILURE);
    }
}

// Runs the set-up of one rectangular port whose sample arrays are too large,
// in a child process whose standard error goes into the captured output.
ChildResult oversized_setup_in_child(int revision, std::int32_t first_mode, std::int32_t last_mode,
                                     std::int32_t points) {
    SetupScene s;
    return run_in_child([&] {
        dup2(STDOUT_FILENO, STDERR_FILENO);
        PortRecords ports({s.descriptions[0]}, s.rec->base());
        // The mode and point counts are read only once the arrays exist.
        ports.port(0).first_mode = first_mode;
        ports.port(0).last_mode = last_mode;
        QUAD_RULE rule = s.tables.rule();
        rule.count_far_test = points;
        rule.count_near_test = points;
        if (revision == 30) READ_WAVE_PORT_3_0(s.rec->triangle_table(), nullptr, &rule, &ports.set());
        if (revision == 31) READ_WAVE_PORT_3_1(s.rec->triangle_table(), nullptr, &rule, &ports.set());
    });
}

TEST(PortSetup, OversizedSampleArraysEndTheProcessWithAMessage) {
    const std::int32_t first_triangle = 2;  // after the structure triangle
    struct Case {
        std::int32_t first_mode, last_mode, points;
        const char* size_text;
    } cases[] = {
        // 3 x (2^32 - 1) x 2^30 doubles: the byte count overflows 64 bits.
        {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max() - 1, 1 << 30,
         "3 x 4294967295 x 1073741824 elements of 8 bytes"},
        // 3 x 2^20 x 2^25 doubles: 2^48 x 3 bytes, more than any machine has.
        {1, 1 << 20, 1 << 25, "3 x 1048576 x 33554432 elements of 8 bytes"},
    };
    for (int revision : {30, 31}) {
        const std::string routine = revision == 30 ? "READ_WAVE_PORT_3_0" : "READ_WAVE_PORT_3_1";
        const std::string array = revision == 30 ? "weighted_basis" : "field";
        for (const Case& c : cases) {
            const ChildResult child = oversized_setup_in_child(revision, c.first_mode, c.last_mode, c.points);
            // The library's one line (a sanitizer runtime may add a warning
            // of its own about the failed allocation).
            std::vector<std::string> lines;
            std::size_t start = 0;
            for (std::size_t end; (end = child.stdout_bytes.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = child.stdout_bytes.substr(start, end - start);
                if (line.rfind("READ_WAVE_PORT", 0) == 0) lines.push_back(line);
            }
            ASSERT_EQ(lines.size(), 1u) << child.stdout_bytes;
            std::printf("%s\n", lines[0].c_str());
            EXPECT_EQ(lines[0].find(routine + ": port 1: cannot allocate " + array + " of triangle " +
                                    std::to_string(first_triangle) + " (" + c.size_text),
                      0u)
                << lines[0];
            ASSERT_TRUE(child.exited);
            EXPECT_NE(child.exit_status, 0);
        }
    }
}

}  // namespace
