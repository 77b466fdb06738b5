#include "ports/port_setup.h"

#include <cstdint>

#include "core/descriptor.h"
#include "core/geometry.h"
#include "ports/mode_sampling.h"
#include "ports/sample_arrays.h"

namespace sie {
namespace {

constexpr std::int64_t kDouble = sizeof(double);

// Triangle t of the bare table: t - 1 records of 864 bytes from its start.
const TRIANGLE& bare_triangle(const TRIANGLE* table, std::int64_t t) { return table[t - 1]; }

// Point q of a triangle's stored quadrature points (component, point); the
// components are the three elements from the first dimension's lower bound.
void stored_point(const ARRAY_DESCRIPTOR_2D& points, std::int32_t q, double r[3]) {
    const std::int64_t first_component = points.dim[0].lower_bound;
    for (int c = 0; c < 3; ++c) r[c] = element<double>(points, first_component + c, q);
}

WAVE_PORT& port_at(WAVE_PORT_SET& ports, std::int64_t p) {
    return *reinterpret_cast<WAVE_PORT*>(mutable_element_address(ports.ports, p));
}

// The sizes of one port's samples.
struct SampleShape {
    std::int64_t triangles;  // T
    std::int64_t modes;      // M
    std::int64_t points;     // N
};

SampleShape sample_shape(const WAVE_PORT& port, std::int32_t point_count) {
    return {extent_of(std::int64_t{port.last_triangle} - port.first_triangle + 1),
            extent_of(std::int64_t{port.last_mode} - port.first_mode + 1), extent_of(point_count)};
}

// Visits every (triangle, point, mode) of a port in that nesting and hands
// the mode's field e and divergence s to store(t, tri, q, mode, n, e, s),
// n the port's unit normal.
// Nothing is visited for a port kind without fields.
template <class Store>
void sample_port(const TRIANGLE* table, const WAVE_PORT& port, ARRAY_DESCRIPTOR_2D TRIANGLE::*points,
                 std::int32_t point_count, bool with_divergence, Store&& store) {
    PortModeSampler sampler(port);
    if (!sampler.has_fields()) return;
    for (std::int64_t t = port.first_triangle; t <= port.last_triangle; ++t) {
        const TRIANGLE& tri = bare_triangle(table, t);
        for (std::int32_t q = 1; q <= point_count; ++q) {
            double r[3];
            stored_point(tri.*points, q, r);
            sampler.move_to(r);
            for (std::int64_t mode = port.first_mode; mode <= port.last_mode; ++mode) {
                const PortModeEntry entry = port_mode_entry(port, static_cast<std::int32_t>(mode));
                double e[3], s;
                sampler.sample(entry, with_divergence, e, s);
                store(t, tri, q, mode, sampler.normal(), e, s);
            }
        }
    }
}

// Allocation of revision 3.0: basis_samples with T zeroed records, each with
// its zeroed weighted_basis (3 x M x N) and weighted_div (M x N).
void allocate_basis_samples(WAVE_PORT& port, std::int64_t p, const SampleShape& shape) {
    const char* routine = "READ_WAVE_PORT_3_0";
    constexpr std::int64_t kRecord = sizeof(PORT_BASIS_SAMPLES);
    void* records = allocate_samples({routine, p, "basis_samples", 0}, {shape.triangles}, kRecord);
    describe_allocated(port.basis_samples, records, kRecord, {shape.triangles, kRecord, port.first_triangle});
    const std::int64_t m = shape.modes, n = shape.points;
    for (std::int64_t i = 0; i < shape.triangles; ++i) {
        const std::int64_t t = port.first_triangle + i;
        auto& record = *reinterpret_cast<PORT_BASIS_SAMPLES*>(mutable_element_address(port.basis_samples, t));
        void* basis = allocate_samples({routine, p, "weighted_basis", t}, {3, m, n}, kDouble);
        describe_allocated(record.weighted_basis, basis, kDouble, {3, kDouble, 1}, {m, 3 * kDouble, port.first_mode},
                           {n, 3 * kDouble * m, 1});
        void* div = allocate_samples({routine, p, "weighted_div", t}, {m, n}, kDouble);
        describe_allocated(record.weighted_div, div, kDouble, {m, kDouble, port.first_mode}, {n, kDouble * m, 1});
    }
}

// Allocation of revision 3.1: field_samples with T zeroed records, each with its
// zeroed field (3 x M x N).
void allocate_field_samples(WAVE_PORT& port, std::int64_t p, const SampleShape& shape) {
    const char* routine = "READ_WAVE_PORT_3_1";
    constexpr std::int64_t kRecord = sizeof(PORT_FIELD_SAMPLES);
    void* records = allocate_samples({routine, p, "field_samples", 0}, {shape.triangles}, kRecord);
    describe_allocated(port.field_samples, records, kRecord, {shape.triangles, kRecord, port.first_triangle});
    const std::int64_t m = shape.modes, n = shape.points;
    for (std::int64_t i = 0; i < shape.triangles; ++i) {
        const std::int64_t t = port.first_triangle + i;
        auto& record = *reinterpret_cast<PORT_FIELD_SAMPLES*>(mutable_element_address(port.field_samples, t));
        void* field = allocate_samples({routine, p, "field", t}, {3, m, n}, kDouble);
        describe_allocated(record.field, field, kDouble, {3, kDouble, 1}, {m, 3 * kDouble, port.first_mode},
                           {n, 3 * kDouble * m, 1});
    }
}

}  // namespace

void read_wave_port_3_0(const TRIANGLE* triangles, const QUAD_RULE& rule, WAVE_PORT_SET& ports) {
    const std::int32_t n = rule.count_far_test;
    for (std::int64_t p = 1; p <= ports.port_count; ++p) {
        WAVE_PORT& port = port_at(ports, p);
        allocate_basis_samples(port, p, sample_shape(port, n));
        sample_port(triangles, port, &TRIANGLE::quad_points_1, n, true,
                    [&](std::int64_t t, const TRIANGLE& tri, std::int32_t q, std::int64_t mode, const double* normal,
                        const double e[3], double s) {
                        auto& record =
                            *reinterpret_cast<PORT_BASIS_SAMPLES*>(mutable_element_address(port.basis_samples, t));
                        const double weight = rule_weight(rule, n, q);
                        const double w = weight * tri.area;
                        double f[3];
                        CROSS_PRODUCT(e, normal, f);  // e x n
                        for (int c = 0; c < 3; ++c) store_element(record.weighted_basis, w * f[c], 1 + c, mode, q);
                        store_element(record.weighted_div, s * tri.area * weight, mode, q);
                    });
    }
}

void read_wave_port_3_1(const TRIANGLE* triangles, const QUAD_RULE& rule, WAVE_PORT_SET& ports) {
    const std::int32_t n = rule.count_near_test;
    for (std::int64_t p = 1; p <= ports.port_count; ++p) {
        WAVE_PORT& port = port_at(ports, p);
        allocate_field_samples(port, p, sample_shape(port, n));
        sample_port(triangles, port, &TRIANGLE::quad_points_2, n, false,
                    [&](std::int64_t t, const TRIANGLE&, std::int32_t q, std::int64_t mode, const double* normal,
                        const double e[3], double) {
                        auto& record =
                            *reinterpret_cast<PORT_FIELD_SAMPLES*>(mutable_element_address(port.field_samples, t));
                        double f[3], g[3];
                        CROSS_PRODUCT(e, normal, f);  // e x n
                        CROSS_PRODUCT(f, normal, g);  // (e x n) x n
                        for (int c = 0; c < 3; ++c) store_element(record.field, g[c], 1 + c, mode, q);
                    });
    }
}

}  // namespace sie
