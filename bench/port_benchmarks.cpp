// Benchmarks of the RWG-port operators on a 40-triangle rectangular port
// (TE10 mode), with their floors.
#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <memory>
#include <string>

#include "host/ports.h"
#include "pair_floors.h"
#include "scene.h"

namespace {

using PortOperator = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                              const double*, const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);

// A plate of RWG functions 0.3 above a 2 x 1 port meshed by 5 x 4 cells
// (40 triangles): `off` is a plate function, `on` one whose triangles both
// lie on the port.
struct PortScene {
    PortScene() {
        sie::host::PlainMesh mesh = sie::host::plate_grid(1.0, 0.5, 4, 2);
        for (auto& p : mesh.nodes) p[2] = 0.3;
        const auto frame = sie::host::make_port_frame({-0.5, -0.25, 0.0}, {0, 0, 1}, {1, 0, 0});
        const auto range = sie::host::mesh_rectangular_aperture(mesh, frame, 2.0, 1.0, 5, 4);
        records = std::make_unique<sie::host::MeshRecords>(mesh);
        ports = std::make_unique<sie::host::PortRecords>(
            std::vector<sie::host::PortDescription>{sie::host::rectangular_port(
                frame, 2.0, 1.0, range, {sie::host::rectangular_mode(MODE_KIND_TE, 1, 0, 2.0, 1.0)})},
            records->base());
        tables = std::make_unique<sie::host::QuadratureTables>(std::vector<int>{1, 3, 4, 6, 7, 12, 13});
        tables->set_counts({7, 7, 7, 7, 6});
        wav = ports->wav_record(0, 0);
        const int first_port_rwg_triangle = range.first;
        for (const auto& f : records->rwg()) {
            const bool on_port = f.tri_plus - 1 >= first_port_rwg_triangle && f.tri_minus - 1 >= first_port_rwg_triangle;
            if (on_port) on = f;
            if (f.tri_plus - 1 < first_port_rwg_triangle && f.tri_minus - 1 < first_port_rwg_triangle) off = f;
        }
        port_triangles = range.count();
    }
    std::unique_ptr<sie::host::MeshRecords> records;
    std::unique_ptr<sie::host::PortRecords> ports;
    std::unique_ptr<sie::host::QuadratureTables> tables;
    WAV_RECORD wav{};
    RWG_RECORD on{}, off{};
    int port_triangles = 0;
};

PortScene& port_scene() {
    static PortScene s;
    return s;
}

void run_entry(benchmark::State& state, PortOperator op, bool on_port) {
    auto& s = port_scene();
    const int32_t region = 1;
    const double k = 2.0;
    SIE_COMPLEX z;
    const RWG_RECORD& f = on_port ? s.on : s.off;
    for (auto _ : state) {
        op(&s.records->mesh(), &s.tables->rule(), &s.ports->set(), &region, &k, &f, &s.wav, &z);
        benchmark::DoNotOptimize(z);
    }
}

// Floor of the L and K entries with a port: for both triangles of the RWG
// function and every port triangle, N_a x N_c kernel evaluations over
// precomputed points and basis values.
void run_floor(benchmark::State& state, bool k_operator) {
    auto& s = port_scene();
    const auto& rule = s.tables->rule();
    const auto test = sie::bench::split_by_triangle(
        sie::bench::single_surface_data_of(*s.records, s.off, rule.count_far_test));
    // Port triangles carry the same number of points; their "basis values"
    // are any precomputed vectors: the floor does not evaluate the mode.
    const auto source_rule = sie::host::triangle_rule(rule.count_far_source);
    std::vector<sie::bench::TriangleData> source(s.port_triangles);
    for (int t = 0; t < s.port_triangles; ++t) {
        const TRIANGLE& tri = s.records->triangle(static_cast<int>(s.records->plain().triangles.size()) - 1 - t);
        for (int q = 0; q < source_rule.count(); ++q) {
            std::array<double, 3> r{};
            for (int i = 0; i < 3; ++i)
                r[i] = source_rule.bary_1[q] * tri.vertices[0][i] + source_rule.bary_2[q] * tri.vertices[1][i] +
                       source_rule.bary_3[q] * tri.vertices[2][i];
            source[t].point.push_back(r);
            source[t].value.push_back({0.0, 0.5 * std::sin(r[0]), 0.0});
            source[t].weight.push_back(source_rule.weight[q] * tri.area);
        }
        source[t].divergence = 0.3;
    }
    const double k = 2.0;
    for (auto _ : state) {
        std::complex<double> z = 0.0;
        for (const auto& m : test)
            for (const auto& n : source)
                z += k_operator ? sie::bench::k_pair_floor(m, n, k) : sie::bench::l_pair_floor(m, n, k);
        benchmark::DoNotOptimize(z);
    }
}

// Floor of the N entries with a port: per point of the two shared
// triangles one cross product and one dot product.
void run_n_floor(benchmark::State& state) {
    auto& s = port_scene();
    const auto data = sie::bench::single_surface_data_of(*s.records, s.on, s.tables->rule().count_near_test);
    for (auto _ : state) benchmark::DoNotOptimize(sie::bench::n_operator_floor(data));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("floor/COMPUTE_ZMN_N_RWG_WAV/port40", run_n_floor);
    benchmark::RegisterBenchmark("floor/COMPUTE_ZMN_WAV_N_RWG/port40", run_n_floor);
    benchmark::RegisterBenchmark("entry/COMPUTE_ZMN_RWG_L_WAV/port40", run_entry, COMPUTE_ZMN_RWG_L_WAV, false);
    benchmark::RegisterBenchmark("floor/COMPUTE_ZMN_RWG_L_WAV/port40", run_floor, false);
    benchmark::RegisterBenchmark("entry/COMPUTE_ZMN_RWG_K_WAV/port40", run_entry, COMPUTE_ZMN_RWG_K_WAV, false);
    benchmark::RegisterBenchmark("floor/COMPUTE_ZMN_RWG_K_WAV/port40", run_floor, true);
    benchmark::RegisterBenchmark("entry/COMPUTE_ZMN_N_RWG_WAV/port40", run_entry, COMPUTE_ZMN_N_RWG_WAV, true);
    benchmark::RegisterBenchmark("entry/COMPUTE_ZMN_WAV_N_RWG/port40",
                                 [](benchmark::State& state) {
                                     auto& s = port_scene();
                                     const int32_t region = 1;
                                     const double k = 2.0;
                                     SIE_COMPLEX z;
                                     for (auto _ : state) {
                                         COMPUTE_ZMN_WAV_N_RWG(&s.records->mesh(), &s.tables->rule(), &s.ports->set(),
                                                               &region, &k, &s.wav, &s.on, &z);
                                         benchmark::DoNotOptimize(z);
                                     }
                                 });
    return true;
}();

}  // namespace
