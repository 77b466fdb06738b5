// The entries of the regression check: every RWG entry point over the
// geometries of the test suite, several rule sets, wavenumbers and regions.
// Stored values (regression_values.inc) were computed by the straightforward
// loops, before the pair loops were reorganised for speed; the check keeps
// later changes from moving any entry by more than rounding.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"

namespace sie::test {

// One block of entries computed with the same operator, geometry, rules and
// wavenumber; entries are compared relative to the largest of their block.
struct RegressionBlock {
    std::string label;
    std::vector<SIE_COMPLEX> values;
};

inline std::vector<RegressionBlock> regression_blocks() {
    struct Geometry {
        const char* name;
        host::PlainMesh mesh;
        double near_distance;
    };
    std::vector<Geometry> geometries;
    geometries.push_back({"flat pair", host::two_triangles(0.0, 1.0, 0.8), 2.0});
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
        if (std::string(g.name) == "plate") rec.set_region_tag(3, 2);
        const int n = std::min(rec.unknowns(), 10);
        for (const auto& rules : rule_sets) {
            // The 144-point rules (several point blocks) only on the small geometries.
            if (rules.counts.near_test > 64 && rec.unknowns() > 1) continue;
            tables.set_counts(rules.counts);
            for (double k : {0.7, 3.0}) {
                for (const auto& op : ops) {
                    for (int region : {1, 2}) {
                        if (region == 2 && std::string(op.name) == "L") continue;
                        RegressionBlock b{std::string(op.name) + " " + g.name + " " + rules.name + " k=" +
                                              std::to_string(k) + " region " + std::to_string(region),
                                          {}};
                        const int32_t region32 = region;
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
    return blocks;
}

}  // namespace sie::test
