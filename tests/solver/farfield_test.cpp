// Far field of RWG currents: reciprocity with the library's plane-wave
// entries, the dipole pattern and scale, and the magnetic-current path.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "host/mesh.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "solver/scatter/farfield.h"
#include "solver/scatter/formulation.h"

namespace {

using namespace sie::solver;
constexpr double kPi = std::numbers::pi;

std::vector<cplx> unit_coefficient(int size, int index, cplx value = 1.0) {
    std::vector<cplx> c(size, 0.0);
    c[index] = value;
    return c;
}

// Reciprocity: the radiation vector of one RWG function seen from r^ along
// p^ is the plane-wave entry of a wave travelling along -r^ polarised along
// p^: p^ . int f e^{jk r^.r} dS = V^E(pol = p^, k_dir = -r^).
TEST(FarField, RadiationVectorEqualsThePlaneWaveEntryOfTheReverseWave) {
    sie::host::MeshRecords rec(sie::host::icosphere(0.7, 1));
    sie::host::QuadratureTables tables;
    sie::host::RuleCounts counts;
    counts.near_test = 6;
    tables.set_counts(counts);
    const double k = 3.1;
    const Vec3 dirs[] = {{0.0, 0.0, 1.0}, {0.6, -0.0, 0.8}, {-0.48, 0.6, 0.64}};
    const Vec3 pols[] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    for (int n : {0, 17, 63, 119}) {
        const cplx coefficient(0.3, -1.7);
        const CurrentSamples s = sample_currents(rec, unit_coefficient(rec.unknowns(), n, coefficient), 6);
        for (const Vec3& d : dirs) {
            const CVec3 radiation = radiation_vector(s, k, d);
            for (const Vec3& p : pols) {
                const Vec3 reverse = -1.0 * d;
                const double eta = 1.0;
                SIE_COMPLEX v{0.0, 0.0};
                COMPUTE_VM_RWG_E_PLANEWAVE(&rec.mesh(), &tables.rule(), &k, &eta, &rec.rwg()[n], p.data(),
                                           reverse.data(), &v);
                const cplx expected = coefficient * cplx(v.re, v.im);
                EXPECT_NEAR(std::abs(dot(p, radiation) - expected), 0.0, 1e-13 * (1.0 + std::abs(expected)))
                    << "function " << n;
            }
        }
    }
}

// A small RWG pair radiates as a dipole along its current: with the edge
// along x the current flows along y, so the E-plane (xz) pattern is flat
// and the H-plane (yz) pattern goes as cos^2 theta, and the level is
//   sigma = k^2 eta^2 / (4 pi) |I int f dS|^2,
//   int f dS = (l/2) [(c+ - p+) - (c- - p-)].
TEST(FarField, SmallRwgPairRadiatesAsADipole) {
    const double edge = 0.01, height = 0.008;
    sie::host::MeshRecords rec(sie::host::two_triangles(0.0, edge, height));
    ASSERT_EQ(rec.unknowns(), 1);
    const double k = 0.5, eta = kFreeSpaceImpedance;
    const cplx current(2.0, 1.0);
    const Rcs r = bistatic_rcs(rec, {current}, {}, k, eta, 7, 15.0, 2);
    ASSERT_EQ(r.theta_deg.size(), 13u);

    // Moment from the closed form: the free vertices are the apexes.
    const Vec3 c_plus{edge / 2, height / 3, 0.0}, p_plus{edge / 2, height, 0.0};
    const Vec3 c_minus{edge / 2, -height / 3, 0.0}, p_minus{edge / 2, -height, 0.0};
    const Vec3 moment = (edge / 2) * ((c_plus - p_plus) - (c_minus - p_minus));
    const double level = k * k * eta * eta / (4.0 * kPi) * std::norm(current) * dot(moment, moment);
    for (std::size_t i = 0; i < r.theta_deg.size(); ++i) {
        const double theta = r.theta_deg[i] * kPi / 180.0;
        EXPECT_NEAR(r.e_plane[i] / level, 1.0, 1e-5) << r.theta_deg[i];
        EXPECT_NEAR(r.h_plane[i] / level, std::cos(theta) * std::cos(theta), 1e-5) << r.theta_deg[i];
    }
}

// The magnetic current m radiates -r^ x L~ instead of N_t; both have the
// magnitude of the radiation vector's part across r^, so one function
// carrying m alone gives the RCS it gives carrying j alone.
TEST(FarField, MagneticCurrentEntersAcrossTheDirection) {
    sie::host::MeshRecords rec(sie::host::icosphere(1.0, 1));
    const int n = rec.unknowns();
    const auto e = unit_coefficient(n, 5, {0.5, 0.25});
    const std::vector<cplx> zero(n, 0.0);
    const Rcs electric = bistatic_rcs(rec, e, {}, 2.0, 1.0, 7, 10.0, 2);
    const Rcs magnetic = bistatic_rcs(rec, zero, e, 2.0, 1.0, 7, 10.0, 2);
    for (std::size_t i = 0; i < electric.theta_deg.size(); ++i) {
        EXPECT_NEAR(magnetic.e_plane[i], electric.e_plane[i], 1e-12 * electric.e_plane[i]);
        EXPECT_NEAR(magnetic.h_plane[i], electric.h_plane[i], 1e-12 * electric.h_plane[i]);
    }
}

TEST(FarField, RmsErrorInDecibels) {
    const std::vector<double> a{1.0, 2.0, 4.0}, b{2.0, 4.0, 8.0}, c{1.0, 2.0, 40.0};
    EXPECT_NEAR(rms_db_error(a, b), 10.0 * std::log10(2.0), 1e-12);
    EXPECT_NEAR(rms_db_error(a, c), 10.0 / std::sqrt(3.0), 1e-12);
    EXPECT_DOUBLE_EQ(rms_db_error(a, a), 0.0);
}

}  // namespace
