// Every index is taken against the lower bound stored in its descriptor.
#include <gtest/gtest.h>

#include "host/mesh.h"
#include "support.h"

namespace {

using namespace sie::test;

// Builds one plate mesh and one set of quadrature tables twice, the second time with shifted index
// bases, and requires bit-identical results from both. Exact equality is fair because the base
// only changes where a value is looked up, not the arithmetic done on it.
TEST(LowerBounds, EntriesDoNotDependOnTheHostsIndexBase) {
    const auto plain = sie::host::plate_grid(1.0, 1.0, 2, 1);
    sie::host::MeshRecords usual(plain);
    sie::host::MeshRecords shifted(plain, sie::host::IndexBase{-4, 0, 7, -1, 0});
    sie::host::QuadratureTables usual_rule({1, 3, 7}, 6);
    sie::host::QuadratureTables shifted_rule({1, 3, 7}, 6, sie::host::TableLayout{-3, 0, true});
    usual_rule.set_counts({3, 7, 3, 7, 4});
    shifted_rule.set_counts({3, 7, 3, 7, 4});
    // The loops below index both record lists with the usual count, so a mismatch must stop the
    // test here.
    ASSERT_EQ(usual.unknowns(), shifted.unknowns());
    const Vec pol{1.0, 0.5, 0.0}, dir{0.0, 0.6, 0.8};
    for (int i = 0; i < usual.unknowns(); ++i) {
        const RWG_RECORD &a = usual.rwg()[i], &b = shifted.rwg()[i];
        // Shows that the shift reaches the records; with equal triangle numbers the comparisons
        // below would prove nothing about lower bounds.
        EXPECT_NE(a.tri_plus, b.tri_plus);
        const int32_t one = 1;
        Vec fa{}, fb{};
        const Vec r{0.4, 0.3, 0.0};
        // Each call takes its indices from its own mesh's record, since the numbers of one base
        // are wrong in the other.
        RWG_BF_VEC_S(&usual.mesh(), &a.edge, &one, &a.tri_plus, &a.vertex_plus, r.data(), fa.data());
        RWG_BF_VEC_S(&shifted.mesh(), &b.edge, &one, &b.tri_plus, &b.vertex_plus, r.data(), fb.data());
        EXPECT_EQ(fa, fb);
        for (int j = 0; j < usual.unknowns(); ++j) {
            EXPECT_EQ(call(COMPUTE_ZMN_N_RWG_RWG, usual.mesh(), usual_rule.rule(), 0, 1, 1, a, usual.rwg()[j]),
                      call(COMPUTE_ZMN_N_RWG_RWG, shifted.mesh(), shifted_rule.rule(), 0, 1, 1, b,
                           shifted.rwg()[j]));
        }
        const double k = 4.0, eta = 2.0;
        SIE_COMPLEX va{}, vb{};
        COMPUTE_VM_RWG_H_PLANEWAVE(&usual.mesh(), &usual_rule.rule(), &k, &eta, &a, pol.data(), dir.data(), &va);
        COMPUTE_VM_RWG_H_PLANEWAVE(&shifted.mesh(), &shifted_rule.rule(), &k, &eta, &b, pol.data(), dir.data(), &vb);
        EXPECT_EQ(va.re, vb.re);
        EXPECT_EQ(va.im, vb.im);
        // Keeps the two equalities above from passing merely as zero against zero.
        EXPECT_NE(va.re, 0.0);
    }
}

}  // namespace
