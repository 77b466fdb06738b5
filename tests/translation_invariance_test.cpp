// The RWG-RWG operators where the mesh sits far from the origin, and the L
// operator at vanishing wavenumbers.
//
// Translation: a folded three-triangle patch with 1 m edges, its nodes on
// dyadic coordinates, moved by offsets that are powers of two, so that the
// moved mesh is exactly the same geometry. An entry may then change only
// through the rounding of the absolute quadrature points (about eps |o|
// relative for 1 m triangles); products of two absolute positions, which
// lose eps |o|^2, are what these tests catch.
//
// Small k: the L entry is -jk A + (j/k) Phi', Phi' the double integral of
// the divergences with G; k Z tends to j Phi'(0) as k -> 0, which the
// entry at k = 1e-6 gives to about 1e-12.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <vector>

#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"
#include "siekernels/siekernels_block.h"
#include "support.h"

namespace {

using sie::test::cplx;

// T1 = ABC in z = 0, T2 = BAD folded by 90 degrees about AB, T3 = CBE
// coplanar with T1 across BC.
sie::host::PlainMesh folded_patch(const std::array<double, 3>& offset) {
    sie::host::PlainMesh mesh;
    mesh.nodes = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.375, 0.875, 0.0}, {0.5, 0.0, 0.75}, {1.25, 0.875, 0.0}};
    for (auto& p : mesh.nodes)
        for (int c = 0; c < 3; ++c) p[c] += offset[c];
    mesh.triangles = {{0, 1, 2}, {1, 0, 3}, {2, 1, 4}};
    mesh.region = {1, 1, 1};
    return mesh;
}

struct Operator {
    const char* name;
    sie::test::RwgOperator entry;
    decltype(&SIE_BLOCK_ZMN_RWG_L_RWG) block;
};

const Operator kOperators[] = {
    {"L", COMPUTE_ZMN_RWG_L_RWG, SIE_BLOCK_ZMN_RWG_L_RWG},
    {"K", COMPUTE_ZMN_RWG_K_RWG, SIE_BLOCK_ZMN_RWG_K_RWG},
};

constexpr double kNearDistance = 10.0;  // every pair of the patch is near
constexpr double kWavenumber = 2.0;

// The full matrix of the patch's RWG functions, per entry or by block.
std::vector<cplx> matrix(const Operator& op, bool block, const sie::host::MeshRecords& patch, const QUAD_RULE& rule,
                         double k) {
    const auto n = static_cast<std::int32_t>(patch.rwg().size());
    std::vector<cplx> z(static_cast<std::size_t>(n) * n);
    if (block) {
        std::vector<std::int32_t> all(n);
        for (std::int32_t i = 0; i < n; ++i) all[i] = i + 1;
        std::vector<SIE_COMPLEX> out(z.size());
        const double near_distance = kNearDistance;
        const std::int32_t region = 1, threads = 1;
        const std::int64_t ld = n;
        op.block(&patch.mesh(), &rule, &near_distance, &region, &k, patch.rwg().data(), &n, all.data(), &n, all.data(),
                 out.data(), &ld, &threads);
        for (std::size_t i = 0; i < z.size(); ++i) z[i] = {out[i].re, out[i].im};
    } else {
        for (std::int32_t j = 0; j < n; ++j)
            for (std::int32_t i = 0; i < n; ++i)
                z[i + j * n] = sie::test::call(op.entry, patch.mesh(), rule, kNearDistance, 1, k, patch.rwg()[i],
                                               patch.rwg()[j]);
    }
    return z;
}

double largest(const std::vector<cplx>& z) {
    double m = 0.0;
    for (const cplx& v : z) m = std::max(m, std::abs(v));
    return m;
}

class TranslationInvariance : public ::testing::Test {
  protected:
    TranslationInvariance() : tables(std::make_unique<sie::host::QuadratureTables>(std::vector<int>{7, 13}, 6)) {
        tables->set_counts({7, 13, 7, 13, 6});
    }
    std::unique_ptr<sie::host::QuadratureTables> tables;
};

// Offsets from the origin to 2^40 m (1.1e12 m), along a direction with all
// three components nonzero. Allowed change: rounding of the quadrature
// points, 64 eps |o| relative to the largest entry, and 1e-13 besides.
TEST_F(TranslationInvariance, LAndKEntriesAndBlocksDoNotDependOnWhereTheMeshSits) {
    const double exponents[] = {10, 20, 27, 34, 40};
    for (const Operator& op : kOperators) {
        for (bool block : {false, true}) {
            const sie::host::MeshRecords origin(folded_patch({0.0, 0.0, 0.0}));
            const std::vector<cplx> z0 = matrix(op, block, origin, tables->rule(), kWavenumber);
            const double scale = largest(z0);
            ASSERT_GT(scale, 0.0);
            for (double e : exponents) {
                const double o = std::ldexp(1.0, static_cast<int>(e));
                const sie::host::MeshRecords moved(folded_patch({o, 0.5 * o, -o}));
                const std::vector<cplx> z = matrix(op, block, moved, tables->rule(), kWavenumber);
                const double allowed = 1e-13 + 64.0 * std::numeric_limits<double>::epsilon() * o;
                for (std::size_t i = 0; i < z.size(); ++i)
                    EXPECT_LE(std::abs(z[i] - z0[i]) / scale, allowed)
                        << op.name << (block ? " block" : " entry") << " offset 2^" << e << " entry " << i
                        << ": " << z[i] << " against " << z0[i];
            }
        }
    }
}

// k Z_L at k = 1e-6 against k = 1e-100 ... 1e-300: the static limit
// j Phi'(0), finite and equal to about 1e-12; per entry and by block.
TEST_F(TranslationInvariance, LIsFiniteAndTendsToItsStaticLimitAtVanishingWavenumbers) {
    const sie::host::MeshRecords patch(folded_patch({0.0, 0.0, 0.0}));
    const Operator& op = kOperators[0];
    for (bool block : {false, true}) {
        const double k_ref = 1e-6;
        const std::vector<cplx> z_ref = matrix(op, block, patch, tables->rule(), k_ref);
        for (double k : {1e-100, 1e-154, 1e-160, 1e-200, 1e-300}) {
            const std::vector<cplx> z = matrix(op, block, patch, tables->rule(), k);
            for (std::size_t i = 0; i < z.size(); ++i) {
                ASSERT_TRUE(std::isfinite(z[i].real()) && std::isfinite(z[i].imag()))
                    << (block ? "block" : "entry") << " k = " << k << " entry " << i;
                const cplx limit = k_ref * z_ref[i];
                EXPECT_LE(std::abs(k * z[i] - limit), 1e-11 * std::abs(limit))
                    << (block ? "block" : "entry") << " k = " << k << " entry " << i << ": " << k * z[i]
                    << " against " << limit;
            }
        }
    }
}

}  // namespace
