// Benchmarks of the L and K operators between RWG functions, at the typical
// rules (far 7x7; near 7x7 and 13x13; 6 segment points), with their floors.
#include <benchmark/benchmark.h>

#include <complex>
#include <string>

#include "core/geometry.h"
#include "operators/near_pair.h"
#include "operators/potentials.h"
#include "pair_floors.h"
#include "scene.h"

namespace {

using sie::bench::scene;
using sie::bench::Scene;
using RwgOperator = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                             const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);

struct Case {
    const char* name;
    std::array<RWG_RECORD, 2> Scene::*pair;
    int near_count;  // count_near_test = count_near_source
};

const Case kCases[] = {
    {"far", &Scene::far, 7},
    {"near7", &Scene::near, 7},
    {"near13", &Scene::near, 13},
    {"coincident7", &Scene::coincident, 7},
    {"coincident13", &Scene::coincident, 13},
};

void set_counts(Scene& s, int near_count) { s.tables.set_counts({7, near_count, 7, near_count, 6}); }

void run_entry(benchmark::State& state, RwgOperator op, const Case& c) {
    auto& s = scene();
    set_counts(s, c.near_count);
    const auto& pair = s.*(c.pair);
    const int32_t region = 1;
    SIE_COMPLEX z;
    for (auto _ : state) {
        op(&s.records.mesh(), &s.tables.rule(), &s.near_distance, &region, &s.k, &pair[0], &pair[1], &z);
        benchmark::DoNotOptimize(z);
    }
}

// The floor of an entry: for each of the four triangle pairs, the kernel
// arithmetic of that pair (far: N_a x N_c; near: N_b x N_d) plus, for near
// pairs, the closed-form potential evaluations the algorithm needs
// (L: N_b; K: N_b + 3 N_e; the K operator's same-triangle pair is its
// identity term, N_b multiply-adds).
void run_floor(benchmark::State& state, bool k_operator, const Case& c) {
    auto& s = scene();
    set_counts(s, c.near_count);
    const auto& pair = s.*(c.pair);
    const auto far_m = sie::bench::split_by_triangle(sie::bench::single_surface_data(s, pair[0], 7));
    const auto far_n = sie::bench::split_by_triangle(sie::bench::single_surface_data(s, pair[1], 7));
    const auto near_m = sie::bench::split_by_triangle(sie::bench::single_surface_data(s, pair[0], c.near_count));
    const auto near_n = sie::bench::split_by_triangle(sie::bench::single_surface_data(s, pair[1], c.near_count));
    const int tm[2] = {pair[0].tri_plus, pair[0].tri_minus};
    const int tn[2] = {pair[1].tri_plus, pair[1].tri_minus};
    const int segment_points = s.tables.rule().count_segment;
    for (auto _ : state) {
        std::complex<double> z = 0.0;
        for (int a = 0; a < 2; ++a) {
            const TRIANGLE& ta = s.records.triangle(tm[a] - 1);
            for (int b = 0; b < 2; ++b) {
                const TRIANGLE& tb = s.records.triangle(tn[b] - 1);
                if (k_operator && tm[a] == tn[b]) {
                    for (std::size_t q = 0; q < near_m[a].point.size(); ++q)
                        z += near_m[a].weight[q] * near_m[a].value[q][0] * near_n[b].value[q][1];
                    continue;
                }
                if (!sie::is_near_pair(tm[a], ta, tn[b], tb, s.near_distance)) {
                    z += k_operator ? sie::bench::k_pair_floor(far_m[a], far_n[b], s.k)
                                    : sie::bench::l_pair_floor(far_m[a], far_n[b], s.k);
                    continue;
                }
                z += k_operator ? sie::bench::k_pair_floor(near_m[a], near_n[b], s.k)
                                : sie::bench::l_pair_floor(near_m[a], near_n[b], s.k);
                sie::TrianglePotentials pot;
                for (const auto& r : near_m[a].point) {
                    sie::TRIANGLE_POTENTIALS(r.data(), tb, pot);
                    z += pot.i_one;
                }
                if (k_operator) {
                    for (int e = 0; e < 3 * segment_points; ++e) {
                        sie::TRIANGLE_POTENTIALS(tb.vertices[e % 3], ta, pot);
                        z += pot.i_one;
                    }
                }
            }
        }
        benchmark::DoNotOptimize(z);
    }
}

const bool registered = [] {
    for (const auto& c : kCases) {
        benchmark::RegisterBenchmark((std::string("entry/COMPUTE_ZMN_RWG_L_RWG/") + c.name).c_str(), run_entry,
                                     COMPUTE_ZMN_RWG_L_RWG, c);
        benchmark::RegisterBenchmark((std::string("floor/COMPUTE_ZMN_RWG_L_RWG/") + c.name).c_str(), run_floor,
                                     false, c);
        benchmark::RegisterBenchmark((std::string("entry/COMPUTE_ZMN_RWG_K_RWG/") + c.name).c_str(), run_entry,
                                     COMPUTE_ZMN_RWG_K_RWG, c);
        benchmark::RegisterBenchmark((std::string("floor/COMPUTE_ZMN_RWG_K_RWG/") + c.name).c_str(), run_floor,
                                     true, c);
    }
    return true;
}();

}  // namespace
