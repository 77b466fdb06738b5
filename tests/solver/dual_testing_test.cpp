// The Buffa-Christiansen testing functions of the MFIE: the refined RWG
// expansion of the mesh's own functions, the charges of the dual functions,
// and the MFIE they give on the sphere against the EFIE and the Mie series.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "host/mesh.h"
#include "siekernels/siekernels_block.h"
#include "host/quadrature.h"
#include "host/solids.h"
#include "scatter_support.h"
#include "solver/scatter/dual_testing.h"
#include "solver/scatter/farfield.h"
#include "solver/scatter/scatter_case.h"

namespace {

using namespace sie::solver;
using namespace sie::solver::test;
using sie::host::MeshRecords;
using sie::host::PlainMesh;

struct ClosedBody {
    const char* name;
    PlainMesh (*mesh)();
    friend void PrintTo(const ClosedBody& c, std::ostream* os) { *os << c.name; }
};

PlainMesh sphere() { return sie::host::icosphere(1.0, 1); }
PlainMesh box() { return sie::host::box(0.5, 0.4, 0.3, 3, 2, 2); }

class DualFunctions : public ::testing::TestWithParam<ClosedBody> {
  protected:
    void SetUp() override {
        tables.set_counts({3, 7, 3, 7, 6});
        coarse = std::make_unique<MeshRecords>(GetParam().mesh());
        coarse->set_quad_points(tables.rule());
        dual = std::make_unique<DualTesting>(*coarse, tables.rule());
    }
    sie::host::QuadratureTables tables;
    std::unique_ptr<MeshRecords> coarse;
    std::unique_ptr<DualTesting> dual;
};

// Every refined triangle (those after the mesh's own in the overlay) lies
// in one coarse triangle, the one whose centroid is its third node; there
// f_n equals its refined expansion.
TEST_P(DualFunctions, RefinedExpansionReproducesEveryRwgFunction) {
    const MeshRecords& fine = dual->overlay();
    const PlainMesh& fm = fine.plain();
    const int vertices = static_cast<int>(coarse->plain().nodes.size());
    const int edges = static_cast<int>(coarse->edges().size());
    const std::size_t first_refined = coarse->plain().triangles.size();
    double worst = 0.0;
    for (std::size_t n = 0; n < coarse->rwg().size(); ++n) {
        const RWG_RECORD& f = coarse->rwg()[n];
        for (std::size_t t = first_refined; t < fm.triangles.size(); ++t) {
            const int parent = fm.triangles[t][2] - vertices - edges;
            const int32_t parent_host = coarse->triangle_number(parent);
            const int32_t host = fine.triangle_number(static_cast<int>(t));
            for (const Vec3 w : {Vec3{0.6, 0.3, 0.1}, Vec3{0.2, 0.2, 0.6}}) {
                Vec3 r{0.0, 0.0, 0.0};
                for (int i = 0; i < 3; ++i) r = r + w[i] * fm.nodes[fm.triangles[t][i]];
                Vec3 sum{0.0, 0.0, 0.0};
                for (const auto& [j, d] : dual->rwg_expansion()[n])
                    sum = sum + d * rwg_value(fine, fine.rwg()[j], host, r);
                worst = std::max(worst, norm(sum - rwg_value(*coarse, f, parent_host, r)));
            }
        }
    }
    EXPECT_LT(worst, 1e-12);
}

// b_m is a source on the cell of one end of its edge and a sink on the
// other's: each of the 2N refined triangles at that node holds the charge
// +-l_m / (2N) (the flux l_m crossing the dual edge), and no triangle
// elsewhere holds any.
TEST_P(DualFunctions, DualFunctionsAreSourcesAndSinksOfTheirEdgeCells) {
    const MeshRecords& fine = dual->overlay();
    const PlainMesh& fm = fine.plain();
    const auto base = fine.base().triangle;
    std::map<int, std::set<int>> cell;  // coarse node -> refined triangles at it
    for (std::size_t t = coarse->plain().triangles.size(); t < fm.triangles.size(); ++t)
        for (int v : fm.triangles[t]) cell[v].insert(static_cast<int>(t));
    double worst = 0.0;
    for (std::size_t m = 0; m < coarse->rwg().size(); ++m) {
        const auto& nodes = coarse->edges()[coarse->rwg_edge()[m]].nodes;
        const double length = norm(coarse->plain().nodes[nodes[0]] - coarse->plain().nodes[nodes[1]]);
        std::map<int, double> charge;  // refined triangle -> integral of div b_m
        for (const auto& [i, c] : dual->dual_functions()[m]) {
            const RWG_RECORD& g = fine.rwg()[i];
            const double l = norm(fm.nodes[fine.edges()[fine.rwg_edge()[i]].nodes[0]] -
                                  fm.nodes[fine.edges()[fine.rwg_edge()[i]].nodes[1]]);
            charge[g.tri_plus - base] += c * l;
            charge[g.tri_minus - base] -= c * l;
        }
        const double first_sign = charge[*cell[nodes[0]].begin()] > 0.0 ? 1.0 : -1.0;
        for (const auto& [t, q] : charge) {
            double expected = 0.0;
            for (int side = 0; side < 2; ++side)
                if (cell[nodes[side]].count(t))
                    expected = (side == 0 ? first_sign : -first_sign) * length / cell[nodes[side]].size();
            worst = std::max(worst, std::abs(q - expected) / length);
        }
    }
    EXPECT_LT(worst, 1e-12);
}

// Each b_m pairs with its own RWG function: <b_m, n x f_m> > 0.
TEST_P(DualFunctions, GramDiagonalIsPositive) {
    for (std::size_t m = 0; m < coarse->rwg().size(); ++m) {
        double diagonal = 0.0;
        for (const auto& [n, g] : dual->gram()[m])
            if (n == static_cast<int>(m)) diagonal = g;
        EXPECT_GT(diagonal, 0.0) << m;
    }
}

// The MFIE block from the library's combination routine
// (SIE_BLOCK_ZMN_CRWG_K_RWG: each refined pair once for every function it
// serves) equals the one summed from per-entry K calls between refined
// functions, for near distances that make the refined rule cover much of
// the block, a ring of it (a node-sharing ring alone for a negative one)
// and where entries mix the refined and the far rule; on the box most
// refined pairs are coplanar. Sub-blocks of rows and columns, in a
// shuffled order, exercise the lists.
// The block of `dual` against the per-entry sums, the largest difference
// over the largest entry.
double block_against_entries(const DualTesting& dual, const QUAD_RULE& rule, int n, double near) {
    std::vector<int> rows, columns;
    for (int i = n - 1; i >= 0; i -= 2) rows.push_back(i);
    for (int i = 0; i < n; ++i) columns.push_back((i * 7) % n);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    std::reverse(columns.begin() + columns.size() / 2, columns.end());
    const long ld = static_cast<long>(rows.size()) + 3;
    std::vector<cplx> block(static_cast<std::size_t>(ld) * columns.size(), cplx(0.5, -1.0));
    std::vector<cplx> entries = block;
    const cplx scale(-0.7, 0.2);
    dual.add_mfie_block(rule, near, 1.7, rows, columns, scale, block.data(), ld, 3, false);
    dual.add_mfie_block(rule, near, 1.7, rows, columns, scale, entries.data(), ld, 2, true);
    double largest = 0.0, worst = 0.0;
    for (std::size_t e = 0; e < block.size(); ++e) {
        largest = std::max(largest, std::abs(entries[e] - cplx(0.5, -1.0)));
        worst = std::max(worst, std::abs(block[e] - entries[e]));
    }
    return worst / largest;
}

TEST_P(DualFunctions, CombinationBlockEqualsThePerEntrySums) {
    for (double near : {0.6, 0.25, -1.0})
        EXPECT_LT(block_against_entries(*dual, tables.rule(), coarse->unknowns(), near), 1e-12)
            << "near distance " << near;
}

// The same with far rules other than 3 points on both sides, which the
// block's far pass takes by its staged sweep rather than its fused one
// (neither of them one point: at the centroid alone some moments vanish).
TEST_P(DualFunctions, CombinationBlockEqualsThePerEntrySumsAtOtherFarRules) {
    for (const sie::host::RuleCounts counts : {sie::host::RuleCounts{4, 7, 6, 7, 6}, {7, 7, 4, 7, 6}}) {
        sie::host::QuadratureTables other;
        other.set_counts(counts);
        MeshRecords records(GetParam().mesh());
        records.set_quad_points(other.rule());
        const DualTesting with_rule(records, other.rule());
        EXPECT_LT(block_against_entries(with_rule, other.rule(), records.unknowns(), 0.4), 1e-12)
            << "far rules " << counts.far_test << " x " << counts.far_source;
    }
}

// The library's refined K setup (SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE over
// every dual function) gives the blocks of SIE_BLOCK_ZMN_CRWG_K_RWG, which
// rebuilds it on each call: for a shuffled sub-block of rows and columns
// (a testing side of its own), for every row in order (the setup's), and
// from several threads filling at once from one handle.
TEST_P(DualFunctions, RefinedKSetupGivesTheBlocksOfTheOneCallRoutine) {
    const MeshRecords& ov = dual->overlay();
    const int n = coarse->unknowns();
    std::vector<int32_t> start{1}, functions;
    std::vector<double> coefficients;
    for (const auto& b : dual->dual_functions()) {
        for (const auto& [r, c] : b) {
            functions.push_back(r + 1);
            coefficients.push_back(c);
        }
        start.push_back(static_cast<int32_t>(functions.size()) + 1);
    }
    const double near = 0.45, refined_near = 0.2, k = 1.3;
    const int32_t region = 1, count = n;
    SIE_CRWG_K_RWG_SETUP* setup = nullptr;
    SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE(&ov.mesh(), &tables.rule(), &near, &refined_near, ov.rwg().data(),
                                      dual->parent_numbers().data(), &count, start.data(), functions.data(),
                                      coefficients.data(), &setup);
    ASSERT_NE(setup, nullptr);
    // The block of rows `rows` (from 1) and coarse columns `columns` both ways.
    auto compare = [&](const std::vector<int32_t>& rows, const std::vector<int>& columns, int threads) {
        std::vector<int32_t> basis, run_start{1}, run_function;
        std::vector<double> run_coefficient;
        for (int c : columns) basis.push_back(dual->coarse_in_overlay()[c] + 1);
        for (int32_t m : rows) {
            for (int32_t t = start[m - 1]; t < start[m]; ++t) {
                run_function.push_back(functions[t - 1]);
                run_coefficient.push_back(coefficients[t - 1]);
            }
            run_start.push_back(static_cast<int32_t>(run_function.size()) + 1);
        }
        const int32_t rc = static_cast<int32_t>(rows.size()), bc = static_cast<int32_t>(basis.size()), t = threads;
        const int64_t ld = rc + 2;
        std::vector<SIE_COMPLEX> once(static_cast<std::size_t>(ld) * bc), held(once.size());
        SIE_BLOCK_ZMN_CRWG_K_RWG(&ov.mesh(), &tables.rule(), &near, &refined_near, &region, &k, ov.rwg().data(),
                                 dual->parent_numbers().data(), &rc, run_start.data(), run_function.data(),
                                 run_coefficient.data(), &bc, basis.data(), once.data(), &ld, &t);
        SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP(setup, &region, &k, &rc, rows.data(), &bc, basis.data(), held.data(), &ld, &t);
        double largest = 0.0, worst = 0.0;
        for (int32_t j = 0; j < bc; ++j)
            for (int32_t i = 0; i < rc; ++i) {
                const SIE_COMPLEX a = once[i + j * ld], b = held[i + j * ld];
                largest = std::max(largest, std::hypot(a.re, a.im));
                worst = std::max(worst, std::hypot(a.re - b.re, a.im - b.im));
            }
        return worst / largest;
    };
    std::vector<int32_t> shuffled, every;
    for (int i = n - 1; i >= 0; i -= 3) shuffled.push_back(i + 1);
    std::rotate(shuffled.begin(), shuffled.begin() + shuffled.size() / 3, shuffled.end());
    for (int i = 0; i < n; ++i) every.push_back(i + 1);
    std::vector<int> columns, all;
    for (int i = 0; i < n; ++i) columns.push_back((i * 5 + 3) % n);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    std::reverse(columns.begin(), columns.begin() + columns.size() / 2);
    for (int i = 0; i < n; ++i) all.push_back(i);
    EXPECT_LT(compare(shuffled, columns, 2), 1e-13);
    EXPECT_LT(compare(every, all, 1), 1e-13);
    std::vector<double> at_once(4);
#pragma omp parallel for num_threads(4)
    for (int w = 0; w < 4; ++w) at_once[w] = compare(w % 2 ? every : shuffled, w < 2 ? columns : all, 1);
    for (double e : at_once) EXPECT_LT(e, 1e-13);
    // A basis list that repeats functions (more halves on a triangle than
    // it has edges) repeats their columns.
    {
        std::vector<int32_t> basis;
        for (int c = 0; c < 3; ++c) basis.push_back(dual->coarse_in_overlay()[c] + 1);
        std::vector<int32_t> repeated = basis;
        for (int r = 0; r < 4; ++r) repeated.insert(repeated.end(), basis.begin(), basis.end());
        const int32_t bc = static_cast<int32_t>(basis.size()), rc = static_cast<int32_t>(repeated.size()), t = 1;
        const int64_t ld = count;
        std::vector<SIE_COMPLEX> once(static_cast<std::size_t>(ld) * bc), many(static_cast<std::size_t>(ld) * rc);
        SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP(setup, &region, &k, &count, every.data(), &bc, basis.data(), once.data(), &ld,
                                       &t);
        SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP(setup, &region, &k, &count, every.data(), &rc, repeated.data(), many.data(),
                                       &ld, &t);
        double largest = 0.0, worst = 0.0;
        for (int32_t j = 0; j < rc; ++j)
            for (int32_t i = 0; i < count; ++i) {
                const SIE_COMPLEX a = once[i + (j % bc) * ld], b = many[i + j * ld];
                largest = std::max(largest, std::hypot(a.re, a.im));
                worst = std::max(worst, std::hypot(a.re - b.re, a.im - b.im));
            }
        EXPECT_LT(worst, 1e-13 * largest);
    }
    SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY(&setup);
    EXPECT_EQ(setup, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Bodies, DualFunctions,
                         ::testing::Values(ClosedBody{"sphere", sphere}, ClosedBody{"box", box}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DualFunctions, OpenSurfaceIsRefused) {
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    MeshRecords plate(sie::host::plate_grid(1.0, 1.0, 2, 2));
    plate.set_quad_points(tables.rule());
    EXPECT_THROW(DualTesting(plate, tables.rule()), std::invalid_argument);
}

// A triangle turned over with tag 2 is the same surface as before (tags
// say which way a normal faces), so the MFIE rows are the same.
TEST(DualFunctions, TrianglesTurnedWithTheirTagsGiveTheSameRows) {
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    PlainMesh turned = box();
    for (std::size_t t = 1; t < turned.triangles.size(); t += 2) {
        std::swap(turned.triangles[t][1], turned.triangles[t][2]);
        turned.region[t] = 2;
    }
    MeshRecords plain_records(box()), turned_records(std::move(turned));
    std::vector<std::vector<cplx>> rows;
    std::vector<std::map<std::pair<int, int>, int>> function_of_edge;
    for (MeshRecords* rec : {&plain_records, &turned_records}) {
        rec->set_quad_points(tables.rule());
        const int n = rec->unknowns();
        std::vector<int> all(n);
        for (int i = 0; i < n; ++i) all[i] = i;
        rows.emplace_back(static_cast<std::size_t>(n) * n);
        DualTesting(*rec, tables.rule()).add_mfie_block(tables.rule(), 0.3, 2.0, all, all, 1.0, rows.back().data(),
                                                        n, 2, false);
        function_of_edge.emplace_back();
        for (int i = 0; i < n; ++i) {
            const auto& nodes = rec->edges()[rec->rwg_edge()[i]].nodes;
            function_of_edge.back()[std::minmax(nodes[0], nodes[1])] = i;
        }
    }
    const int n = plain_records.unknowns();
    ASSERT_EQ(turned_records.unknowns(), n);
    std::vector<int> same(n);
    for (const auto& [edge, i] : function_of_edge[0]) same[i] = function_of_edge[1].at(edge);
    double largest = 0.0, worst = 0.0;
    for (int c = 0; c < n; ++c)
        for (int r = 0; r < n; ++r) {
            const cplx a = rows[0][r + static_cast<std::size_t>(c) * n];
            const cplx b = rows[1][same[r] + static_cast<std::size_t>(same[c]) * n];
            largest = std::max(largest, std::abs(a));
            worst = std::max(worst, std::abs(a - b));
        }
    EXPECT_LT(worst, 1e-12 * largest);
}

// Tested with the dual functions, the MFIE on the level-2 sphere is as
// accurate as the EFIE: 0.010 dB RMS apart (tested with the RWG functions
// themselves it was 0.185 dB apart, and 0.415/0.497 dB from the Mie series).
TEST(MfieOnTheSphere, AgreesWithTheEfieAndTheMieSeries) {
    ScratchDir dir;
    CaseOptions o;
    o.threads = 2;
    o.output = dir.file("out");
    o.step_deg = 5.0;
    o.level = 2;
    o.formulation = Formulation::mfie;
    const CaseResult r = run_case(o);
    ASSERT_TRUE(r.cross && r.energy);
    EXPECT_LT(r.cross->rms_db, 0.05) << r.cross->against;
    EXPECT_LT(r.rms_e, 0.4);
    EXPECT_LT(r.rms_h, 0.4);
    EXPECT_LT(r.energy->relative, 0.01);
}

}  // namespace
