// The exterior port formulation of solver/antenna: power balance, transmit
// and receive reciprocity, the reciprocity of a two-port's S, mirror
// symmetry of the patterns, and the built-in meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "solver/antenna/antenna_devices.h"
#include "solver/antenna/antenna_formulation.h"
#include "solver/antenna/antenna_pattern.h"
#include "solver/linalg/dense_solver.h"
#include "solver/linalg/hmatrix/hmatrix_solver.h"
#include "solver/mesh/surface.h"
#include "solver/ports/port_modes.h"

namespace {

using namespace sie::solver;
constexpr double kPi = 3.14159265358979323846;
constexpr double kC0 = 299792458.0;

double wavenumber(double f) { return 2 * kPi * f / kC0; }

struct Solved {
    std::unique_ptr<AntennaSystem> system;
    AntennaFactors factors;
    std::vector<cplx> s;
    std::vector<AntennaCurrents> x;
    double k = 0.0;
};

Solved solve(const sie::host::GuideMesh& d, double f) {
    Solved r;
    std::vector<std::vector<GuideMode>> modes;
    for (const auto& ap : d.apertures) modes.push_back(lowest_modes(ap, 1));
    r.system = std::make_unique<AntennaSystem>(d, modes, sie::host::RuleCounts{}, PortRuleCounts{},
                                               2.0 * mean_edge_length(d.mesh));
    r.k = wavenumber(f);
    r.factors = r.system->factor(r.k, 2);
    r.x = r.system->transmit(r.factors, r.s);
    return r;
}

// int |F|^2 dOmega of column i: the radiated power over the incident.
double radiated(const Solved& r, int column) {
    const AntennaSystem::Samples smp = r.system->samples(r.x[column]);
    return sphere_integral([&](const Vec3& d) { return r.system->far_field(smp, r.k, d); },
                           static_cast<int>(r.k * 0.12) + 12, 2);
}

sie::host::GuideMesh small_horn() {
    HornGeometry g;
    g.aperture_a = 0.05;
    g.aperture_b = 0.04;
    g.length = 0.04;
    g.feed_length = 0.01;
    g.cell = 0.008;
    g.port_cells = 6;
    return horn_mesh(g);
}

sie::host::GuideMesh monopole() {
    MonopoleGeometry g;
    g.ground = 0.04;
    g.cell = 0.015;
    g.sectors = 8;
    return monopole_mesh(g);
}

sie::host::GuideMesh guide(double flange) {
    OpenGuideGeometry g;
    g.length = 0.02;
    g.cell = 0.006;
    g.port_cells = 6;
    g.flange_w = g.flange_h = flange;
    return open_guide_mesh(g);
}

// Power radiated to infinity (the far field integrated over the sphere)
// equals the power the port accepts, 1 - |S11|^2: the walls are lossless
// and the discrete system conserves power.
TEST(AntennaFormulation, RadiatedPowerEqualsAcceptedPower) {
    const struct {
        const char* name;
        sie::host::GuideMesh device;
        double f;
    } cases[] = {{"open guide", guide(0.0), 9e9}, {"open guide", guide(0.0), 12e9},
                 {"flanged guide", guide(0.06), 10e9}, {"horn", small_horn(), 10e9},
                 {"monopole (TEM port)", monopole(), 2.5e9}};
    for (const auto& c : cases) {
        const Solved r = solve(c.device, c.f);
        const double accepted = 1.0 - std::norm(r.s[0]);
        EXPECT_NEAR(radiated(r, 0), accepted, 1e-3) << c.name << " at " << c.f;
        EXPECT_GT(accepted, 0.5) << c.name;  // an antenna, not a short
    }
}

// A plane wave from (theta, phi) with polarisation p delivers to the
// matched port P_r = G_r lambda^2 / (4 pi) S_inc, G_r the realized gain
// of the transmitting antenna towards (theta, phi) for p (reciprocity).
TEST(AntennaFormulation, ReceivedPowerFollowsTheTransmitGain) {
    const Solved r = solve(small_horn(), 10e9);
    const double lambda = 2 * kPi / r.k;
    const double y = relative_admittance(r.system->modes()[0].mode, r.k).real();
    const struct {
        double theta, phi;
        bool cross;
    } directions[] = {{0, 0, false}, {35, 60, false}, {50, 20, true}, {120, 90, false}};
    for (const auto& d : directions) {
        const Vec3 u = direction_of(d.theta, d.phi);
        const Vec3 p = d.cross ? ludwig3_cross(d.theta, d.phi) : ludwig3_co(d.theta, d.phi);
        const AntennaCurrents rx = r.system->receive(r.factors, -1.0 * u, p);
        const double received = std::norm(rx.v[0]) * y;
        const double predicted = std::norm(dot(p, r.system->far_field(r.x[0], r.k, u))) * lambda * lambda;
        EXPECT_NEAR(10 * std::log10(received / predicted), 0.0, 0.01) << d.theta << ", " << d.phi;
    }
}

sie::host::GuideMesh moved(sie::host::GuideMesh d, const Vec3& by) {
    for (auto& n : d.mesh.nodes)
        for (int c = 0; c < 3; ++c) n[c] += by[c];
    for (auto& ap : d.apertures)
        for (int c = 0; c < 3; ++c) ap.frame.origin[c] += by[c];
    return d;
}

sie::host::GuideMesh merged(const sie::host::GuideMesh& a, const sie::host::GuideMesh& b) {
    sie::host::GuideMesh m = a;
    const int nodes = static_cast<int>(a.mesh.nodes.size()), tris = static_cast<int>(a.mesh.triangles.size());
    m.mesh.nodes.insert(m.mesh.nodes.end(), b.mesh.nodes.begin(), b.mesh.nodes.end());
    for (auto t : b.mesh.triangles) {
        for (int& v : t) v += nodes;
        m.mesh.triangles.push_back(t);
    }
    m.mesh.region.insert(m.mesh.region.end(), b.mesh.region.begin(), b.mesh.region.end());
    for (auto ap : b.apertures) {
        ap.triangles.first += tris;
        ap.triangles.last += tris;
        m.apertures.push_back(ap);
    }
    return m;
}

// Two open guides side by side, one port each: S21 = S12 (a reciprocal
// medium), and each port's accepted power 1 - |S11|^2 - |S21|^2 is what
// radiates.
TEST(AntennaFormulation, TwoPortCouplingIsReciprocalAndConservesPower) {
    const sie::host::GuideMesh d = merged(guide(0.0), moved(guide(0.0), {0.0, 0.03, 0.005}));
    const Solved r = solve(d, 10e9);
    ASSERT_EQ(r.system->mode_count(), 2);
    const cplx s21 = r.s[1], s12 = r.s[2];
    EXPECT_GT(std::abs(s21), 1e-3);  // the guides couple
    EXPECT_LT(std::abs(s21 - s12), 1e-6 + 1e-4 * std::abs(s21));
    for (int i = 0; i < 2; ++i) {
        const double a = 1.0 - std::norm(r.s[0 + 2 * i]) - std::norm(r.s[1 + 2 * i]);
        EXPECT_NEAR(radiated(r, i), a, 1e-3) << "port " << i + 1;
    }
}

// The open guide and the horn are symmetric about the planes x = a/2 and
// y = b/2, and so are their meshes: the cuts are even in the angle.
TEST(AntennaFormulation, PatternsOfSymmetricDevicesAreEven) {
    for (const auto& device : {guide(0.06), small_horn()}) {
        const Solved r = solve(device, 10e9);
        const AntennaSystem::Samples smp = r.system->samples(r.x[0]);
        const FarFieldFunction ff = [&](const Vec3& d) { return r.system->far_field(smp, r.k, d); };
        for (double phi : {0.0, 90.0, 30.0}) {
            const PatternCut c = pattern_cut(ff, phi, 10.0, 0.0, 2);
            for (std::size_t i = 0; i < c.co_dbi.size(); ++i) {
                // phi = 30: the mirror of (t, 30) about x = a/2 is (t, 150), not (-t, 30).
                if (phi == 30.0) continue;
                EXPECT_NEAR(c.co_dbi[i], c.co_dbi[c.co_dbi.size() - 1 - i], 1e-6) << phi << " " << c.angle_deg[i];
            }
            if (phi == 30.0) {
                const PatternCut m = pattern_cut(ff, 150.0, 10.0, 0.0, 2);
                for (std::size_t i = 0; i < c.co_dbi.size(); ++i) EXPECT_NEAR(c.co_dbi[i], m.co_dbi[i], 1e-6);
            }
        }
    }
}

// A monopole on a ground disc: its TEM port sees a resistance near the
// quarter-wave monopole's 36 ohm around resonance (Balanis 2016, sec.
// 4.7.4: half the dipole's 73 ohm), and its pattern is the same in every
// vertical plane (the mesh has the sectors' rotational symmetry).
TEST(AntennaFormulation, MonopoleIsRotationallySymmetricWithAQuarterWaveResistance) {
    const Solved r = solve(monopole(), 2.45e9);
    const double z0 = kEta0 / (2 * kPi) * std::log(2.3);
    const cplx z = z0 * (1.0 + r.s[0]) / (1.0 - r.s[0]);
    EXPECT_GT(z.real(), 20.0);
    EXPECT_LT(z.real(), 60.0);
    const AntennaSystem::Samples smp = r.system->samples(r.x[0]);
    const FarFieldFunction ff = [&](const Vec3& d) { return r.system->far_field(smp, r.k, d); };
    const PatternCut a = pattern_cut(ff, 0.0, 10.0, 0.0, 2, Components::theta_phi);
    const PatternCut b = pattern_cut(ff, 90.0, 10.0, 0.0, 2, Components::theta_phi);
    // Away from the nulls at the zenith and the nadir; the cross-polar
    // (phi) part comes from the handedness of the rings' triangulation.
    for (std::size_t i = 0; i < a.co_dbi.size(); ++i) {
        if (std::abs(a.angle_deg[i]) < 5 || std::abs(a.angle_deg[i]) > 175) continue;
        EXPECT_NEAR(a.co_dbi[i], b.co_dbi[i], 1e-6) << a.angle_deg[i];
        EXPECT_LT(a.cross_dbi[i], a.co_dbi[i] - 40) << a.angle_deg[i];
    }
}

// The built-in meshes: every edge joins at most two triangles; the open
// edges are those of the open end (or the flange's outer rim, or the
// horn's mouth); the port's rim is shared with the walls.
TEST(AntennaDevices, MeshesAreConformingAndOpenOnlyAtTheMouth) {
    const struct {
        const char* name;
        sie::host::GuideMesh device;
        double mouth_z;
    } cases[] = {{"open guide", guide(0.0), 0.02}, {"flanged guide", guide(0.06), 0.02},
                 {"horn", small_horn(), 0.05}};
    for (const auto& c : cases) {
        std::map<std::pair<int, int>, int> edges;
        for (const auto& t : c.device.mesh.triangles)
            for (int e = 0; e < 3; ++e) {
                int a = t[e], b = t[(e + 1) % 3];
                if (a > b) std::swap(a, b);
                ++edges[{a, b}];
            }
        int open = 0;
        for (const auto& [e, n] : edges) {
            EXPECT_LE(n, 2) << c.name;
            if (n == 1) {
                ++open;
                EXPECT_NEAR(c.device.mesh.nodes[e.first][2], c.mouth_z, 1e-9) << c.name;
                EXPECT_NEAR(c.device.mesh.nodes[e.second][2], c.mouth_z, 1e-9) << c.name;
            }
        }
        EXPECT_GT(open, 0) << c.name;
        EXPECT_EQ(c.device.apertures.size(), 1u);
        EXPECT_EQ(c.device.apertures[0].triangles.first, 0);
    }
}

// Gauss-Legendre rule: exact for polynomials of degree 2n - 1, and the
// sphere rule integrates a dipole's |sin theta|^2 to 8 pi / 3.
TEST(AntennaPattern, SphereRuleIsExactForBandLimitedPatterns) {
    std::vector<double> x, w;
    gauss_legendre(5, x, w);
    double s8 = 0.0, s9 = 0.0;
    for (int i = 0; i < 5; ++i) s8 += w[i] * std::pow(x[i], 8), s9 += w[i] * std::pow(x[i], 9);
    EXPECT_NEAR(s8, 2.0 / 9.0, 1e-14);
    EXPECT_NEAR(s9, 0.0, 1e-14);
    const double p = sphere_integral(
        [](const Vec3& d) {
            return CVec3{cplx(-d[0] * d[2], 0), cplx(-d[1] * d[2], 0), cplx(1 - d[2] * d[2], 0)};
        },
        6, 2);
    EXPECT_NEAR(p, 8 * kPi / 3, 1e-12);
}

// The cut of a closed-form pattern F(t) (co-polar, any phase) at every
// `step` degrees of the signed angle t.
PatternCut closed_form_cut(const std::function<cplx(double t_rad)>& f, double step) {
    PatternCut c;
    for (double t = -180.0; t <= 180.0 + 1e-9; t += step) {
        const cplx v = f(t * kPi / 180.0);
        c.angle_deg.push_back(t);
        c.co.push_back(v);
        c.co_dbi.push_back(to_db(4 * kPi * std::norm(v)));
        c.cross_dbi.push_back(-300.0);
    }
    return c;
}

// The half-power width of a field cos^n t (zero behind) is
// 2 acos(2^(-1 / (2n))); of 2 cos^2 t - 1 with a boresight maximum and a
// rear lobe, the main lobe alone. A ripple dipping just below half power
// inside the beam (the E-plane of a flanged guide) does not end it: the
// width is that of the beam without the ripple; a beam whose peak is off
// boresight is measured from its peak.
TEST(AntennaPattern, BeamwidthOfClosedFormPatterns) {
    for (int n : {1, 2, 4, 10}) {
        const PatternCut c = closed_form_cut([n](double t) { return std::pow(std::max(0.0, std::cos(t)), n); }, 0.05);
        const double exact = 2.0 * std::acos(std::pow(2.0, -0.5 / n)) * 180.0 / kPi;
        EXPECT_NEAR(half_power_beamwidth(c), exact, 1e-3 * exact) << "cos^" << n;
        const double ten = 2.0 * std::acos(std::pow(10.0, -0.5 / n)) * 180.0 / kPi;
        EXPECT_NEAR(beamwidth(c, 10.0), ten, 1e-3 * ten) << "cos^" << n;
    }
    // cos^2 with a Gaussian dip to 0.45 of the power at 15 deg (width 3
    // deg): the half-power points stay at +-45 deg.
    const PatternCut rippled = closed_form_cut(
        [](double t) {
            const double d = (std::abs(t) * 180.0 / kPi - 15.0) / 3.0;
            return std::max(0.0, std::cos(t)) * std::sqrt(1.0 - 0.55 * std::exp(-d * d));
        },
        0.05);
    EXPECT_NEAR(half_power_beamwidth(rippled), 90.0, 0.05);
    // cos^2 (t - 10 deg): the peak at 10 deg, half power at 10 +- 45 deg.
    const PatternCut squint = closed_form_cut(
        [](double t) { return std::max(0.0, std::cos(t - 10.0 * kPi / 180.0)); }, 0.05);
    EXPECT_NEAR(half_power_beamwidth(squint), 90.0, 0.05);
}

// A small electric dipole along y at (x0, 0, z0) radiates
// F ~ r^ x (r^ x y^) e^{j k r^ . r0}: its phase centre, fitted in either
// principal plane, is z0 (the lateral offset x0 taken up by the fit's
// odd term in the H-plane).
TEST(AntennaPattern, PhaseCentreOfADisplacedDipole) {
    const double k = wavenumber(10e9);
    for (const Vec3 r0 : {Vec3{0, 0, 0.0}, Vec3{0, 0, 0.037}, Vec3{0, 0, -0.02}, Vec3{0.01, 0, 0.015}}) {
        const FarFieldFunction dipole = [&](const Vec3& d) {
            const Vec3 y{0, 1, 0};
            const Vec3 f = cross(d, cross(d, y));
            return std::exp(cplx(0.0, k * dot(d, r0))) * f;
        };
        for (double phi : {0.0, 90.0}) {
            const PatternCut c = pattern_cut(dipole, phi, 1.0, 0.0, 2);
            const PhaseCentre p = phase_centre(c, k, 60.0);
            ASSERT_TRUE(p.found) << phi;
            EXPECT_NEAR(p.z, r0[2], 1e-9) << "phi " << phi << ", z0 " << r0[2];
            EXPECT_LT(p.rms_deg, 1e-6);
        }
    }
}

// Moving the horn by dz along its axis moves its fitted phase centre by
// dz in both planes (the far field's origin held fixed).
TEST(AntennaPattern, PhaseCentreMovesWithTheDevice) {
    const double dz = 0.013;
    double centre[2][2] = {};
    for (int moved_horn = 0; moved_horn < 2; ++moved_horn) {
        const Solved r = solve(moved_horn ? moved(small_horn(), {0, 0, dz}) : small_horn(), 10e9);
        const AntennaSystem::Samples smp = r.system->samples(r.x[0]);
        const FarFieldFunction ff = [&](const Vec3& d) { return r.system->far_field(smp, r.k, d); };
        for (int plane = 0; plane < 2; ++plane) {
            const PatternCut c = pattern_cut(ff, plane ? 90.0 : 0.0, 1.0, 0.0, 2);
            const PhaseCentre p = phase_centre(c, r.k, 0.5 * beamwidth(c, 10.0));
            ASSERT_TRUE(p.found);
            centre[moved_horn][plane] = p.z;
        }
    }
    for (int plane = 0; plane < 2; ++plane) {
        EXPECT_NEAR(centre[1][plane] - centre[0][plane], dz, 1e-5) << (plane ? "E" : "H") << "-plane";
        // Behind the mouth (z = 0.05), in front of the port.
        EXPECT_GT(centre[0][plane], 0.0);
        EXPECT_LT(centre[0][plane], 0.05);
    }
}

// The compressed backend (its default ACA tolerance 1e-4, GMRES to 1e-9,
// leaves of 32 so that this small device has low-rank blocks) gives the
// dense LU's S to 1e-4.
TEST(AntennaFormulation, CompressedBackendAgreesWithTheDenseOne) {
    const sie::host::GuideMesh d = guide(0.06);
    std::vector<std::vector<GuideMode>> modes{lowest_modes(d.apertures[0], 1)};
    const AntennaSystem system(d, modes, sie::host::RuleCounts{}, PortRuleCounts{}, 2.0 * mean_edge_length(d.mesh));
    HmatrixSettings settings;
    settings.gmres_tolerance = 1e-9;
    settings.leaf_size = 32;
    DenseSolver dense;
    HmatrixSolver compressed(settings);
    Progress quiet("fill", 0, false);
    const double k = wavenumber(10e9);
    std::vector<cplx> s_dense, s_compressed;
    system.transmit(system.factor(dense, k, 2, quiet), s_dense);
    system.transmit(system.factor(compressed, k, 2, quiet), s_compressed);
    ASSERT_EQ(s_dense.size(), s_compressed.size());
    EXPECT_LT(std::abs(s_dense[0] - s_compressed[0]), 1e-4) << s_dense[0] << " " << s_compressed[0];
    EXPECT_GT(std::abs(s_dense[0]), 0.05);  // a reflection worth comparing
    SolveReport report;
    compressed.describe(report);
    ASSERT_FALSE(report.compressed.systems.empty());
    EXPECT_GT(report.compressed.systems[0].low_rank_blocks, 0);  // compressed, not a dense matrix in disguise
}

}  // namespace
