// The symmetric L block against the full one: with the same far rule on
// both sides the far pairs of the full block are already symmetric, so
// the lower triangle must equal (Z + Z^T) / 2 of SIE_BLOCK_ZMN_RWG_L_RWG
// (each near pair averaged over both orders, each far pair once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numeric>
#include <random>
#include <vector>

#include "host/mesh.h"
#include "siekernels/siekernels_block.h"
#include "support.h"

namespace {

using sie::host::MeshRecords;
using sie::host::QuadratureTables;
using sie::host::RuleCounts;
using cplx = std::complex<double>;

struct SymmetricCase {
    const char* name;
    int level;             // icosphere level, or -1: an open plate
    double near_distance;  // 0: only self pairs near; 10: every pair near
    bool shuffled;         // the functions in a shuffled order, a subset of them
    int threads;
    friend void PrintTo(const SymmetricCase& c, std::ostream* os) { *os << c.name; }
};

class SymmetricLBlock : public ::testing::TestWithParam<SymmetricCase> {};

TEST_P(SymmetricLBlock, LowerTriangleIsTheMeanOfTheFullBlockAndItsTranspose) {
    const SymmetricCase& c = GetParam();
    MeshRecords rec(c.level >= 0 ? sie::host::icosphere(1.0, c.level) : sie::host::plate_grid(1.2, 0.8, 6, 4));
    QuadratureTables tables;
    tables.set_counts(RuleCounts{3, 7, 3, 7, 6});
    std::vector<int32_t> f(static_cast<std::size_t>(rec.unknowns()));
    std::iota(f.begin(), f.end(), 1);
    if (c.shuffled) {
        std::mt19937 random(5);
        std::shuffle(f.begin(), f.end(), random);
        f.resize(f.size() * 2 / 3);
    }
    const int32_t n = static_cast<int32_t>(f.size()), region = 1, threads = c.threads;
    const double k = 2.1;
    const int64_t ld = n + 2;  // padding rows stay untouched
    const SIE_COMPLEX untouched{-3.5e7, 2.5e7};
    std::vector<SIE_COMPLEX> full(static_cast<std::size_t>(ld * n)), sym(full.size(), untouched);
    SIE_BLOCK_ZMN_RWG_L_RWG(&rec.mesh(), &tables.rule(), &c.near_distance, &region, &k, rec.rwg().data(), &n,
                            f.data(), &n, f.data(), full.data(), &ld, &threads);
    SIE_BLOCK_ZMN_RWG_L_RWG_SYM(&rec.mesh(), &tables.rule(), &c.near_distance, &region, &k, rec.rwg().data(), &n,
                                f.data(), sym.data(), &ld, &threads);
    auto at = [&](const std::vector<SIE_COMPLEX>& z, int i, int j) {
        const SIE_COMPLEX& e = z[static_cast<std::size_t>(i + j * ld)];
        return cplx(e.re, e.im);
    };
    double largest = 0.0, asymmetry = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            largest = std::max(largest, std::abs(at(full, i, j)));
            asymmetry = std::max(asymmetry, std::abs(at(full, i, j) - at(full, j, i)));
        }
    // The fixture shows the fault: the full block is not symmetric.
    if (c.near_distance > 0.0) {
        EXPECT_GT(asymmetry, 1e-6 * largest) << c.name;
    }
    double worst = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < ld; ++i) {
            const SIE_COMPLEX& e = sym[static_cast<std::size_t>(i + j * ld)];
            if (i < j || i >= n) {
                ASSERT_EQ(e.re, untouched.re) << "(" << i << ", " << j << ") written";
                ASSERT_EQ(e.im, untouched.im) << "(" << i << ", " << j << ") written";
                continue;
            }
            worst = std::max(worst, std::abs(at(sym, i, j) - 0.5 * (at(full, i, j) + at(full, j, i))));
        }
    EXPECT_LT(worst, 1e-13 * largest) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SymmetricLBlock,
    ::testing::Values(SymmetricCase{"SphereDefaultNearOneThread", 1, 0.45, false, 1},
                      SymmetricCase{"SphereDefaultNearFourThreads", 1, 0.45, false, 4},
                      SymmetricCase{"SphereShuffledSubset", 2, 0.25, true, 3},
                      SymmetricCase{"SphereOnlySelfPairsNear", 1, 0.0, false, 2},
                      SymmetricCase{"SphereEveryPairNear", 1, 10.0, false, 2},
                      SymmetricCase{"OpenPlate", -1, 0.3, true, 2}),
    [](const ::testing::TestParamInfo<SymmetricCase>& info) { return std::string(info.param.name); });

// With different far rules on the two sides the far pairs are not
// symmetric either; the block is still its own transpose by construction,
// and the thread count changes only the order of the additions.
TEST(SymmetricLBlock, AnyThreadCountGivesTheSameBlockToRounding) {
    MeshRecords rec(sie::host::icosphere(1.0, 2));
    QuadratureTables tables;
    tables.set_counts(RuleCounts{3, 7, 7, 7, 6});
    const int32_t n = rec.unknowns(), region = 1;
    std::vector<int32_t> f(static_cast<std::size_t>(n));
    std::iota(f.begin(), f.end(), 1);
    const double k = 3.0, near = 0.3;
    const int64_t ld = n;
    std::vector<SIE_COMPLEX> one(static_cast<std::size_t>(n) * n), many(one.size());
    for (auto [threads, z] : {std::pair<int32_t, SIE_COMPLEX*>{1, one.data()}, {5, many.data()}})
        SIE_BLOCK_ZMN_RWG_L_RWG_SYM(&rec.mesh(), &tables.rule(), &near, &region, &k, rec.rwg().data(), &n, f.data(),
                                    z, &ld, &threads);
    double largest = 0.0, worst = 0.0;
    for (int j = 0; j < n; ++j)
        for (int i = j; i < n; ++i) {
            const SIE_COMPLEX &a = one[i + static_cast<std::size_t>(j) * n], &b = many[i + static_cast<std::size_t>(j) * n];
            largest = std::max(largest, std::hypot(a.re, a.im));
            worst = std::max(worst, std::hypot(a.re - b.re, a.im - b.im));
        }
    EXPECT_GT(largest, 0.0);
    EXPECT_LT(worst, 1e-13 * largest);
}

}  // namespace
