// The K operator tested with n x f_m (SIE_BLOCK_ZMN_NXRWG_K_RWG) and the
// excitation n x H_inc tested with f_m (SIE_BLOCK_VM_NXRWG_H_PLANEWAVE),
// against reference integrals of their definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "near_field_cases.h"
#include "reference_integrals.h"
#include "siekernels/siekernels_block.h"
#include "support.h"

namespace {

using namespace sie::test;
namespace ref = sie::test::reference;
using sie::host::MeshRecords;
using sie::host::QuadratureTables;

// z[i + j ld] for the listed testing and basis functions (positions from 1).
std::vector<cplx> rotated_block(const MeshRecords& rec, const RWG_RECORD* rwg, const QUAD_RULE& rule,
                                double near_distance, int region, double k, const std::vector<int32_t>& test,
                                const std::vector<int32_t>& basis, int threads = 1) {
    const int32_t rows = static_cast<int32_t>(test.size()), columns = static_cast<int32_t>(basis.size());
    const int32_t region32 = region, threads32 = threads;
    const int64_t ld = rows;
    std::vector<cplx> z(static_cast<std::size_t>(rows) * columns);
    SIE_BLOCK_ZMN_NXRWG_K_RWG(&rec.mesh(), &rule, &near_distance, &region32, &k, rwg, &rows, test.data(), &columns,
                              basis.data(), reinterpret_cast<SIE_COMPLEX*>(z.data()), &ld, &threads32);
    return z;
}

std::vector<int32_t> all_positions(int n) {
    std::vector<int32_t> p(static_cast<std::size_t>(n));
    std::iota(p.begin(), p.end(), 1);
    return p;
}

// One entry of a near-field case: the pair (m, n) as a 1 x 1 block.
cplx case_entry(const NearFieldCase& c, const QUAD_RULE& rule, double k, int region = 1) {
    const RWG_RECORD pair[2] = {c.m, c.n};
    return rotated_block(*c.rec, pair, rule, kCaseNearDistance, region, k, {1}, {2})[0];
}

cplx case_reference(const NearFieldCase& c, double k, int region = 1) {
    return ref::rotated_k_entry(ref::reference_function(*c.rec, c.m), ref::reference_function(*c.rec, c.n), k,
                                region, ref::kTestAccuracy);
}

std::string geometry_case_name(const ::testing::TestParamInfo<Geometry>& info) {
    std::string s = geometry_name(info.param);
    for (char& ch : s)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return s;
}

class RotatedKPairs : public ::testing::TestWithParam<Geometry> {};

// Coplanar pairs: the half Gram term alone, to rounding. Folded touching
// pairs (static and k^2 parts in closed form at the test points): the error
// falls steadily as the near rules are refined, from a few per cent with 3
// to 13 points to 5e-4 or less with 16 x 16 (the outer integrand grows like
// ln(distance) towards a shared edge). Far pairs: the 7 x 7-point far rule,
// about 1e-7.
TEST_P(RotatedKPairs, ConvergeToTheReferenceAsTheNearRulesAreRefined) {
    const Geometry geometry = GetParam();
    const NearFieldCase c = make_case(geometry);
    const double k = 1.0;
    const cplx truth = case_reference(c, k);
    const double scale = k_scale(c, truth);
    auto tables = near_field_tables();
    std::vector<double> errors;
    for (int count : kNearCounts) {
        tables->set_counts(near_rule(count));
        const cplx z = case_entry(c, tables->rule(), k);
        ASSERT_TRUE(std::isfinite(z.real()) && std::isfinite(z.imag())) << count;
        errors.push_back(entry_error(z, truth, scale));
    }
    SCOPED_TRACE(::testing::Message() << "errors for 3, 7, 13, 64, 256 points: " << errors[0] << " " << errors[1]
                                      << " " << errors[2] << " " << errors[3] << " " << errors[4]);
    if (coplanar_geometry(geometry)) {
        for (double e : errors) EXPECT_LT(e, 1e-10);
    } else if (geometry == Geometry::Far) {
        for (double e : errors) EXPECT_LT(e, 1e-6);
    } else {
        EXPECT_LT(errors[0], 0.2);
        EXPECT_LT(errors[1], 0.1);
        EXPECT_LT(errors[2], 0.05);
        EXPECT_LT(errors[4], 1e-3);
        EXPECT_GT(errors[2], errors[3]);
        EXPECT_GT(errors[3], errors[4]);
    }
}

INSTANTIATE_TEST_SUITE_P(TouchingAndFar, RotatedKPairs, ::testing::ValuesIn(all_geometries()), geometry_case_name);

// Turning the normal (region 2) turns the double integral and keeps the
// Gram term: Z(1) + Z(2) is the Gram matrix of the functions, here on a
// whole sphere (every kind of pair of a closed body).
TEST(RotatedKBlock, TheTwoSidesAddUpToTheGramMatrix) {
    MeshRecords rec(sie::host::icosphere(1.0, 1));
    QuadratureTables tables;
    tables.set_counts({7, 7, 7, 7, 6});
    const std::vector<int32_t> all = all_positions(rec.unknowns());
    const std::vector<cplx> outer = rotated_block(rec, rec.rwg().data(), tables.rule(), 0.5, 1, 1.7, all, all, 3);
    const std::vector<cplx> inner = rotated_block(rec, rec.rwg().data(), tables.rule(), 0.5, 2, 1.7, all, all, 3);
    const int n = rec.unknowns();
    double worst = 0.0, largest = 0.0, integral = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double gram = 0.0;
            for (const auto& a : ref::reference_function(rec, rec.rwg()[i]))
                for (const auto& b : ref::reference_function(rec, rec.rwg()[j]))
                    if (a.number == b.number) gram += 2.0 * ref::half_gram_term(a, b);
            const std::size_t e = static_cast<std::size_t>(j) * n + i;
            worst = std::max(worst, std::abs(outer[e] + inner[e] - gram));
            largest = std::max(largest, std::abs(gram));
            integral = std::max(integral, std::abs(outer[e] - inner[e]));
        }
    EXPECT_LT(worst, 1e-13 * largest);
    EXPECT_GT(integral, 1e-3 * largest);  // the double integrals are there
}

// On a flat plate every pair is coplanar: the block is half the Gram matrix.
TEST(RotatedKBlock, AFlatPlateGivesHalfTheGramMatrix) {
    MeshRecords rec(sie::host::plate_grid(1.2, 0.8, 4, 3));
    QuadratureTables tables;
    tables.set_counts({7, 7, 7, 7, 6});
    const std::vector<int32_t> all = all_positions(rec.unknowns());
    const int n = rec.unknowns();
    for (double near_distance : {0.3, -1.0}) {
        const std::vector<cplx> z = rotated_block(rec, rec.rwg().data(), tables.rule(), near_distance, 1, 2.1, all, all);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                double half_gram = 0.0;
                for (const auto& a : ref::reference_function(rec, rec.rwg()[i]))
                    for (const auto& b : ref::reference_function(rec, rec.rwg()[j]))
                        if (a.number == b.number) half_gram += ref::half_gram_term(a, b);
                const cplx e = z[static_cast<std::size_t>(j) * n + i];
                EXPECT_NEAR(e.real(), half_gram, 1e-14) << i << " " << j;
                EXPECT_EQ(e.imag(), 0.0) << i << " " << j;
            }
    }
}

// Shuffled lists with repeats, a panel of rows, and several threads give
// the entries of the whole matrix filled on one thread.
TEST(RotatedKBlock, ListsAndThreadsGiveTheEntriesOfTheWholeMatrix) {
    MeshRecords rec(sie::host::icosphere(1.0, 1));
    QuadratureTables tables;
    tables.set_counts({6, 13, 4, 7, 5});
    const int n = rec.unknowns();
    const std::vector<int32_t> all = all_positions(n);
    const std::vector<cplx> whole = rotated_block(rec, rec.rwg().data(), tables.rule(), 0.6, 1, 2.3, all, all, 1);
    double largest = 0.0;
    for (const cplx& e : whole) largest = std::max(largest, std::abs(e));
    std::mt19937 random(5);
    std::vector<int32_t> rows = all, columns = all;
    std::shuffle(rows.begin(), rows.end(), random);
    std::shuffle(columns.begin(), columns.end(), random);
    rows.resize(static_cast<std::size_t>(n / 2));
    columns.resize(static_cast<std::size_t>(2 * n / 3));
    for (int r = 0; r < 4; ++r) rows.push_back(rows[static_cast<std::size_t>(3 * r)]);
    const std::vector<int32_t> panel(all.begin() + n / 3, all.begin() + n / 3 + 32);
    struct Lists {
        const std::vector<int32_t>& rows;
        const std::vector<int32_t>& columns;
        int threads;
    };
    for (const Lists& l : {Lists{rows, columns, 3}, Lists{panel, all, 4}, Lists{all, all, 0}}) {
        const std::vector<cplx> z =
            rotated_block(rec, rec.rwg().data(), tables.rule(), 0.6, 1, 2.3, l.rows, l.columns, l.threads);
        for (std::size_t j = 0; j < l.columns.size(); ++j)
            for (std::size_t i = 0; i < l.rows.size(); ++i) {
                const cplx expected = whole[static_cast<std::size_t>(l.columns[j] - 1) * n + (l.rows[i] - 1)];
                EXPECT_LE(std::abs(z[j * l.rows.size() + i] - expected), 1e-13 * largest) << i << " " << j;
            }
    }
}

// <f_m, n x H_inc> against a 12 x 12-point product Gauss rule of the
// definition, with one triangle retagged to region 2 (its normal facing
// region 1 turns).
TEST(RotatedPlaneWaveBlock, MatchesTheDefinitionWithTheNormalFacingRegionOne) {
    MeshRecords rec(sie::host::icosphere(1.0, 1));
    rec.set_region_tag(4, 2);
    QuadratureTables tables;
    tables.set_counts({7, 7, 7, 7, 6});
    const int32_t count = rec.unknowns(), threads = 2;
    const std::vector<int32_t> all = all_positions(count);
    const double k = 2.5, eta = 377.0;
    const Vec pol{0.3, -0.8, 0.52}, dir{0.6, 0.0, -0.8};
    std::vector<SIE_COMPLEX> vm(static_cast<std::size_t>(count));
    SIE_BLOCK_VM_NXRWG_H_PLANEWAVE(&rec.mesh(), &tables.rule(), &k, &eta, rec.rwg().data(), &count, all.data(),
                                   pol.data(), dir.data(), vm.data(), &threads);
    double worst = 0.0, largest = 0.0;
    for (int m = 0; m < count; ++m) {
        cplx expected = 0.0;
        for (const auto& h : ref::reference_function(rec, rec.rwg()[m])) {
            const Vec nh = (h.region_tag == 1 ? 1.0 : -1.0) * h.unit_normal();
            for (const auto& p : ref::smooth_triangle_points(h.v[0], h.v[1], h.v[2], 12))
                expected += p.w * dot(h.value(p.r), cross(nh, pol)) * std::exp(cplx(0.0, -k * dot(dir, p.r))) / eta;
        }
        worst = std::max(worst, std::abs(cplx(vm[m].re, vm[m].im) - expected));
        largest = std::max(largest, std::abs(expected));
    }
    EXPECT_LT(worst, 2e-5 * largest);  // the 7-point rule at k h ~ 1
}

}  // namespace
