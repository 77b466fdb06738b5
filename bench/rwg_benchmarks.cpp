// Benchmarks of the RWG entry points (N operator, plane-wave excitation)
// and their floors.
#include <benchmark/benchmark.h>

#include <complex>

#include "floors.h"
#include "pair_floors.h"
#include "scene.h"

namespace {

using sie::bench::scene;

// A `which` of 0 measures a function against itself, any other value the near pair. The scene is
// fetched before the loop, so building the mesh and rules stays out of the timing.
void entry_n_operator(benchmark::State& state, int which) {
    auto& s = scene();
    const auto& pair = which == 0 ? s.coincident : s.near;
    const int32_t region = 1;
    SIE_COMPLEX z;
    for (auto _ : state) {
        COMPUTE_ZMN_N_RWG_RWG(&s.records.mesh(), &s.tables.rule(), &s.near_distance, &region, &s.k, &pair[0],
                              &pair[1], &z);
        // Marks z as read, so the optimiser cannot treat the result as unused.
        benchmark::DoNotOptimize(z);
    }
}
BENCHMARK_CAPTURE(entry_n_operator, coincident, 0)->Name("entry/COMPUTE_ZMN_N_RWG_RWG/coincident");

void floor_n_operator(benchmark::State& state) {
    // Two shared triangles, N_b points each: one cross product and one dot
    // product per point.
    auto& s = scene();
    // Prepared once outside the loop, so that the floor times the evaluation and not the set-up of
    // its data.
    const auto data = sie::bench::single_surface_data(s, s.coincident[0], s.tables.rule().count_near_test);
    for (auto _ : state) benchmark::DoNotOptimize(sie::bench::n_operator_floor(data));
}
BENCHMARK(floor_n_operator)->Name("floor/COMPUTE_ZMN_N_RWG_RWG/coincident");

void entry_plane_wave(benchmark::State& state) {
    auto& s = scene();
    // Unit vectors at right angles: a wave along -z polarised along x. The floor below uses the
    // same two.
    const double pol[3] = {1, 0, 0}, dir[3] = {0, 0, -1}, eta = 376.73;
    SIE_COMPLEX v;
    for (auto _ : state) {
        COMPUTE_VM_RWG_E_PLANEWAVE(&s.records.mesh(), &s.tables.rule(), &s.k, &eta, &s.far[0], pol, dir, &v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(entry_plane_wave)->Name("entry/COMPUTE_VM_RWG_E_PLANEWAVE/single");

void floor_plane_wave(benchmark::State& state) {
    auto& s = scene();
    // The same function, far[0], as the entry benchmark above, so the two times can be set against
    // each other.
    const auto data = sie::bench::single_surface_data(s, s.far[0], s.tables.rule().count_near_test);
    const double pol[3] = {1, 0, 0}, dir[3] = {0, 0, -1};
    for (auto _ : state) benchmark::DoNotOptimize(sie::bench::plane_wave_floor(data, s.k, pol, dir));
}
BENCHMARK(floor_plane_wave)->Name("floor/COMPUTE_VM_RWG_E_PLANEWAVE/single");

}  // namespace
