// Scattering by bodies other than the reference sphere, checked against
// independent truths: the Mie series for a sphere lit from any direction,
// the optical theorem (energy balance), reciprocity on a body without
// symmetry, a second formulation, and the single-wave solve against the
// many-wave (monostatic) one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/solids.h"
#include "scatter_support.h"
#include "solver/scatter/current_map.h"
#include "solver/scatter/scatter_case.h"

namespace {

const std::string kScatterTool = SIE_SCATTER_EXECUTABLE;

using namespace sie::solver;
using namespace sie::solver::test;
using nlohmann::json;

// A Gmsh 2.2 file of a plain mesh, region tag as physical group.
void write_msh(const std::string& path, const sie::host::PlainMesh& m) {
    std::ostringstream o;
    o << "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n" << m.nodes.size() << "\n";
    o.precision(17);
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        o << i + 1 << " " << m.nodes[i][0] << " " << m.nodes[i][1] << " " << m.nodes[i][2] << "\n";
    o << "$EndNodes\n$Elements\n" << m.triangles.size() << "\n";
    for (std::size_t t = 0; t < m.triangles.size(); ++t)
        o << t + 1 << " 2 2 " << m.region[t] << " 1 " << m.triangles[t][0] + 1 << " " << m.triangles[t][1] + 1 << " "
          << m.triangles[t][2] + 1 << "\n";
    o << "$EndElements\n";
    write_text(path, o.str());
}

// A box with its nodes pushed about by smooth, unrelated functions and
// moved off the origin: no symmetry plane or axis is left.
sie::host::PlainMesh lopsided_body() {
    sie::host::PlainMesh m = sie::host::box(0.5, 0.35, 0.3, 7, 5, 4);
    for (auto& p : m.nodes) {
        const double x = p[0], y = p[1], z = p[2];
        p[0] = x + 0.06 * std::sin(3.0 * y + 1.0) + 0.04 * z + 0.1;
        p[1] = y + 0.05 * std::cos(2.0 * z + 0.3) + 0.03 * x * x;
        p[2] = z + 0.04 * std::sin(4.0 * x - 0.7) - 0.05;
    }
    return m;
}

// Two boxes side by side, apart: two closed bodies in one mesh.
sie::host::PlainMesh two_boxes() {
    sie::host::PlainMesh a = sie::host::box(0.3, 0.3, 0.3, 4, 4, 4), b = sie::host::box(0.2, 0.4, 0.25, 3, 6, 4);
    const int offset = static_cast<int>(a.nodes.size());
    for (auto p : b.nodes) a.nodes.push_back({p[0] + 0.45, p[1] + 0.1, p[2] - 0.05});
    for (auto t : b.triangles) a.triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
    a.region.assign(a.triangles.size(), 1);
    return a;
}

CaseOptions small_case(const ScratchDir& dir) {
    CaseOptions o;
    o.threads = 2;
    o.output = dir.file("out");
    o.step_deg = 5.0;
    o.checks = false;  // coarse meshes: the checks' figures are asserted where a test is about them
    return o;
}

struct BodyCase {
    const char* name;
    Body body;
    std::vector<double> size;
    double mesh_size;
    sie::host::PlainMesh (*mesh)();  // read this mesh from a file instead of the built-in body
    bool dielectric;
    std::optional<Formulation> formulation;
    const char* expected_formulation;
    friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
};

class Checks : public ::testing::TestWithParam<BodyCase> {};

// Every body keeps its energy balance within 1 %, is reciprocal within
// 0.05 dB and, where closed and conducting, agrees with the second
// formulation within 0.1 dB RMS. The CFIE's MFIE rows carry a
// discretisation error the EFIE's Galerkin rows do not (its energy balance
// is 1.5 % off on the box at mesh size 0.1, 0.65 % at 0.07), so its edged
// bodies are meshed at 0.07.
TEST_P(Checks, EnergyBalanceReciprocityAndSecondFormulation) {
    const BodyCase& c = GetParam();
    ScratchDir dir;
    CaseOptions o = small_case(dir);
    o.body = c.body;
    o.size = c.size;
    o.height = 0.4;
    o.radius = c.body == Body::cylinder ? std::optional<double>(0.2) : std::nullopt;
    o.mesh_size = c.mesh_size;
    o.ka = 1.2;
    o.incidence_theta = 120.0;
    o.incidence_phi = 40.0;
    o.formulation = c.formulation;
    if (c.dielectric) o.pec = false, o.eps_r = 2.5, o.level = 1;
    if (c.mesh) {
        o.mesh_file = dir.file("body.msh");
        write_msh(o.mesh_file, c.mesh());
    }
    const CaseResult r = run_case(o);
    EXPECT_EQ(r.formulation, c.expected_formulation);
    EXPECT_EQ(r.bodies, c.mesh == two_boxes ? 2 : 1);
    ASSERT_TRUE(r.energy && r.reciprocity);
    EXPECT_LT(r.energy->relative, kEnergyBalanceLimit) << r.energy->scattering << " vs " << r.energy->extinction;
    EXPECT_GT(r.energy->scattering, 0.0);
    EXPECT_GE(r.reciprocity->pairs, 2);
    EXPECT_LT(r.reciprocity->max_db, kReciprocityLimitDb);
    if (!c.dielectric && r.closed) {
        ASSERT_TRUE(r.cross);
        EXPECT_LT(r.cross->rms_db, kCfieEfieLimitDb) << r.cross->against;
    } else {
        EXPECT_FALSE(r.cross);
    }
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_EQ(s["checks"]["energy_balance"]["passed"], true);
    EXPECT_EQ(s["checks"]["reciprocity"]["passed"], true);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, Checks,
    ::testing::Values(
        BodyCase{"box_cfie", Body::box, {0.5, 0.4, 0.3}, 0.07, nullptr, false, std::nullopt, "CFIE"},
        BodyCase{"box_efie", Body::box, {0.5, 0.4, 0.3}, 0.1, nullptr, false, Formulation::efie, "EFIE"},
        BodyCase{"cylinder_cfie", Body::cylinder, {}, 0.07, nullptr, false, Formulation::cfie, "CFIE"},
        BodyCase{"plate_efie", Body::plate, {0.6, 0.4}, 0.1, nullptr, false, std::nullopt, "EFIE"},
        BodyCase{"lopsided_cfie", Body::sphere, {}, 0.1, lopsided_body, false, Formulation::cfie, "CFIE"},
        BodyCase{"lopsided_efie", Body::sphere, {}, 0.1, lopsided_body, false, Formulation::efie, "EFIE"},
        BodyCase{"two_bodies_efie", Body::sphere, {}, 0.1, two_boxes, false, Formulation::efie, "EFIE"},
        BodyCase{"dielectric_sphere", Body::sphere, {}, 0.1, nullptr, true, std::nullopt, "PMCHWT"}),
    [](const auto& info) { return std::string(info.param.name); });

// A closed conductor gets the CFIE unless told otherwise; a mesh that the
// CFIE cannot take (normals facing inwards) is refused in one line that
// names the way out, and the EFIE takes it.
TEST(DefaultFormulation, InwardNormalsNameTheEfieAsTheWayOut) {
    ScratchDir dir;
    sie::host::PlainMesh m = sie::host::box(0.3, 0.3, 0.3, 2, 2, 2);
    for (auto& t : m.triangles) std::swap(t[1], t[2]);
    write_msh(dir.file("inward.msh"), m);
    const std::string tool = "'" + kScatterTool + "' --mesh '" + dir.file("inward.msh") + "' -j 1 --step 10 -o '" +
                             dir.file("out") + "'";
    const CommandResult refused = run(dir, tool);
    EXPECT_NE(refused.exit_code, 0);
    EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
    EXPECT_NE(refused.err.find("face the inside"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--formulation efie does not"), std::string::npos) << refused.err;
    // (The cross-check's CFIE is wrong on these inward normals too.)
    const CommandResult efie = run(dir, tool + " --formulation efie --no-cross-check");
    EXPECT_EQ(efie.exit_code, 0) << efie.err;
}

struct IncidenceCase {
    const char* name;
    double theta, phi;
    Polarization polarization;
    friend void PrintTo(const IncidenceCase& c, std::ostream* os) { *os << c.name; }
};

class SphereIncidence : public ::testing::TestWithParam<IncidenceCase> {};

// A sphere lit from anywhere, with either polarisation, scatters as the
// Mie series says on cuts of either kind (co- and cross-polarised parts
// both enter the total): the level-2 error of the reference case.
TEST_P(SphereIncidence, CutsMatchTheMieSeries) {
    const IncidenceCase& c = GetParam();
    ScratchDir dir;
    CaseOptions o = small_case(dir);
    o.level = 2;
    o.incidence_theta = c.theta;
    o.incidence_phi = c.phi;
    o.polarizations = {c.polarization};
    o.cuts = {parse_cut("phi=30"), parse_cut("theta=70")};
    o.cross_check = false;
    const CaseResult r = run_case(o);
    ASSERT_EQ(r.frequencies.front().rms_db.size(), 2u);
    for (double rms : r.frequencies.front().rms_db) EXPECT_LT(rms, 0.4);
    // The polarised parts separately, where they are not small.
    double worst = 0.0, largest = 0.0;
    for (const RcsRow& row : r.rows) largest = std::max({largest, *row.mie_theta, *row.mie_phi});
    for (const RcsRow& row : r.rows)
        for (auto [solver, mie] : {std::pair{row.rcs_theta, *row.mie_theta}, std::pair{row.rcs_phi, *row.mie_phi}})
            if (mie > 0.05 * largest) worst = std::max(worst, std::abs(10.0 * std::log10(solver / mie)));
    EXPECT_LT(worst, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Directions, SphereIncidence,
    ::testing::Values(IncidenceCase{"from_pole_theta", 0.0, 0.0, Polarization::theta},
                      IncidenceCase{"from_side_phi", 90.0, 0.0, Polarization::phi},
                      IncidenceCase{"oblique_theta", 50.0, 130.0, Polarization::theta},
                      IncidenceCase{"oblique_phi", 140.0, 300.0, Polarization::phi}),
    [](const auto& info) { return std::string(info.param.name); });

// One factorisation with many right-hand sides gives the backscatter of
// separate single-wave runs.
TEST(Monostatic, ManyRightHandSidesMatchSingleWaves) {
    ScratchDir dir;
    CaseOptions o = small_case(dir);
    o.body = Body::box;
    o.size = {0.5, 0.3, 0.2};
    o.mesh_size = 0.1;
    o.ka = 1.0;
    o.polarizations = {Polarization::theta, Polarization::phi};
    o.monostatic = parse_monostatic("theta=0:90:45,phi=30");
    o.cross_check = false;
    const CaseResult mono = run_case(o);
    ASSERT_EQ(mono.rows.size(), 6u);
    EXPECT_EQ(mono.frequencies.front().right_hand_sides, 6);
    for (const RcsRow& row : mono.rows) {
        CaseOptions single = small_case(dir);
        single.body = o.body, single.size = o.size, single.mesh_size = o.mesh_size, single.ka = o.ka;
        single.cross_check = false;
        single.incidence_theta = row.incidence.theta_deg;
        single.incidence_phi = row.incidence.phi_deg;
        single.polarizations = {row.incidence.polarization};
        single.cuts = {parse_cut("phi=30")};
        single.output = dir.file("single");
        const CaseResult s = run_case(single);
        const auto back = std::find_if(s.rows.begin(), s.rows.end(), [&](const RcsRow& x) {
            return std::abs(x.theta_deg - row.theta_deg) < 1e-9 && std::abs(x.phi_deg - row.phi_deg) < 1e-9;
        });
        ASSERT_NE(back, s.rows.end());
        EXPECT_NEAR(back->rcs_theta, row.rcs_theta, 1e-9 * (row.rcs_theta + row.rcs_phi));
        EXPECT_NEAR(back->rcs_phi, row.rcs_phi, 1e-9 * (row.rcs_theta + row.rcs_phi));
    }
}

// A frequency sweep refills per frequency: each point equals a run at
// that frequency alone.
TEST(FrequencySweep, EachPointEqualsItsOwnRun) {
    ScratchDir dir;
    CaseOptions o = small_case(dir);
    o.level = 1;
    o.ka_sweep = parse_sweep("0.5:1.5:3", "--ka");
    o.cross_check = false;
    const CaseResult sweep = run_case(o);
    ASSERT_EQ(sweep.frequencies.size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(dir.file("out/frequency.svg")));
    CaseOptions one = small_case(dir);
    one.level = 1, one.ka = 1.5, one.cross_check = false, one.output = dir.file("one");
    const CaseResult single = run_case(one);
    const std::size_t per_frequency = single.rows.size();
    ASSERT_EQ(sweep.rows.size(), 3 * per_frequency);
    for (std::size_t i = 0; i < per_frequency; ++i)
        EXPECT_NEAR(sweep.rows[2 * per_frequency + i].rcs_theta, single.rows[i].rcs_theta,
                    1e-9 * single.rows[i].rcs_theta + 1e-30);
}

struct RefusalCase {
    const char* name;
    std::string args;
    const char* fragment;
    friend void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }
};

class AnyBodyRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AnyBodyRefusals, OneClearLine) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    const CommandResult r =
        run(dir, "'" + kScatterTool + "' " + c.args + " -j 1 -o '" + dir.file("out") + "'");
    EXPECT_EQ(r.exit_code, 2);  // bad command line
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Options, AnyBodyRefusals,
    ::testing::Values(RefusalCase{"cfie_on_a_plate", "--body plate --formulation cfie", "closed surface"},
                      RefusalCase{"mfie_on_a_plate", "--body plate --formulation mfie", "open edges"},
                      RefusalCase{"dielectric_plate", "--body plate --material dielectric", "closed surface"},
                      RefusalCase{"efie_dielectric", "--material dielectric --formulation cfie", "perfectly conducting"},
                      RefusalCase{"bad_cut", "--cut psi=3", "--cut"},
                      RefusalCase{"bad_monostatic", "--monostatic theta=0", "a range"},
                      RefusalCase{"bad_incidence", "--incidence 200,0", "--incidence"},
                      RefusalCase{"bad_sweep", "--ka 1:2:0", "COUNT"},
                      RefusalCase{"sweep_out_of_range", "--frequency 1e8:1e20:3", "from 1 to 1e+15"},
                      RefusalCase{"box_sizes", "--body box --size 1,2", "--size"},
                      RefusalCase{"size_of_a_sphere", "--size 2", "--size: applies only to --body box or plate"},
                      RefusalCase{"level_of_a_box", "--body box --level 2", "--level: applies only to --body sphere"},
                      RefusalCase{"radius_of_a_plate", "--body plate --radius 2", "expected no --radius with the plate"},
                      RefusalCase{"phi_beyond_a_turn", "--cut phi=400", "--cut phi=: expected an angle from 0 to 360"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MapCase {
    const char* name;
    std::string args;
    int views;
    friend void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }
};

class CurrentMaps : public ::testing::TestWithParam<MapCase> {};

// currents.pos holds |J|, Re J, Im J (and the same of M for a dielectric),
// currents.vtu one cell per triangle with the same fields; both name them
// without spaces and with their units.
TEST_P(CurrentMaps, ViewsAndCells) {
    const MapCase& c = GetParam();
    ScratchDir dir;
    const CommandResult r = run(dir, "'" + kScatterTool + "' --level 1 " + c.args +
                                         " -j 2 --no-cross-check -o '" + dir.file("out") + "'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string pos = read_text(dir.file("out/currents.pos"));
    int views = 0, triangles = 0;
    for (std::size_t at = pos.find("View \""); at != std::string::npos; at = pos.find("View \"", at + 1)) ++views;
    for (std::size_t at = pos.find("\nST("); at != std::string::npos; at = pos.find("\nST(", at + 1)) ++triangles;
    EXPECT_EQ(views, c.views);
    EXPECT_EQ(triangles, 80 * c.views / 3);
    const std::string vtu = read_text(dir.file("out/currents.vtu"));
    EXPECT_NE(vtu.find("NumberOfCells=\"80\""), std::string::npos);
    for (const char* field : {"J_abs_A_per_m", "J_re_A_per_m", "J_im_A_per_m"}) {
        EXPECT_NE(vtu.find("Name=\"" + std::string(field) + "\""), std::string::npos) << field;
        EXPECT_NE(pos.find("View \"" + std::string(field) + "\""), std::string::npos) << field;
    }
    for (const char* field : {"M_abs_V_per_m", "M_re_V_per_m", "M_im_V_per_m"}) {
        EXPECT_EQ(vtu.find("Name=\"" + std::string(field) + "\"") != std::string::npos, c.views == 6) << field;
        EXPECT_EQ(pos.find("View \"" + std::string(field) + "\"") != std::string::npos, c.views == 6) << field;
    }
    // No array or view name with a space.
    for (const std::string& text : {vtu, pos})
        for (const char* key : {"Name=\"", "View \""})
            for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
                const std::size_t from = at + std::string(key).size();
                const std::string name = text.substr(from, text.find('"', from) - from);
                EXPECT_EQ(name.find(' '), std::string::npos) << name;
            }
}

INSTANTIATE_TEST_SUITE_P(Materials, CurrentMaps,
                         ::testing::Values(MapCase{"pec", "", 3}, MapCase{"dielectric", "--eps-r 2", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace sie::solver::test;

// One plot per cut (and a polar one with --polar), labelled in dBsm with a
// legend entry per polarised part.
TEST(Plots, EveryCutCartesianAndPolar) {
    ScratchDir dir;
    const CommandResult r = run(dir, "'" + kScatterTool +
                                         "' --level 1 --cut phi=0 --cut theta=90 --polar --polarization both -j 2 "
                                         "--no-cross-check -o '" + dir.file("out") + "'");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    for (const char* name : {"rcs.svg", "rcs-phi-0.svg", "rcs-theta-90.svg", "rcs-phi-0-polar.svg",
                             "rcs-theta-90-polar.svg"}) {
        const std::string svg = read_text(dir.file(std::string("out/") + name));
        EXPECT_NE(svg.find("</svg>"), std::string::npos) << name;
        EXPECT_NE(svg.find("RCS (dBsm)"), std::string::npos) << name;
        EXPECT_NE(svg.find("<polyline"), std::string::npos) << name;
    }
    const std::string cut = read_text(dir.file("out/rcs-theta-90.svg"));
    for (const char* label : {"theta-pol. incidence", "phi-pol. incidence", "Mie"})
        EXPECT_NE(cut.find(label), std::string::npos) << label;
    EXPECT_NE(cut.find(">360<"), std::string::npos);  // a theta cut runs over phi = 0..360 deg
}

}  // namespace

namespace {

using namespace sie::solver;

// Physical optics: a plate wavelengths wide, lit at normal incidence,
// carries J = 2 n x H_inc = 2 E_inc / eta in phase with the incident field
// at z = 0; the edge waves swing the local value by some 20 % about it but
// average out over the plate, and the current across E_inc stays small.
TEST(CurrentMaps, PlateCarriesThePhysicalOpticsCurrentOnAverage) {
    const double wavelength = 1.0, side = 3.0;
    const int cells = 24;
    sie::host::MeshRecords rec(sie::host::centred_plate(side, side, cells, cells));
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    Media media;
    media.k1 = 2.0 * std::numbers::pi / wavelength;
    Progress quiet("fill", rec.unknowns(), false);
    SolveReport report;
    const PlaneWave wave{{0.0, 0.0, -1.0}, {1.0, 0.0, 0.0}};
    const Currents c = solve_scattering(rec, tables.rule(), Equations{Formulation::efie, 0.5}, media, wave,
                                        {2.0 * side / cells, 2}, quiet, report);
    const std::vector<CVec3> j = triangle_currents(rec, c.j);  // equal areas: a plain mean is the area mean
    const double po = 2.0 / media.eta1;
    CVec3 mean{};
    for (const CVec3& v : j) mean = mean + cplx(1.0 / j.size()) * v;
    EXPECT_LT(std::abs(mean[0] - po), 0.05 * po) << mean[0];
    EXPECT_LT(std::abs(mean[1]), 0.01 * po) << mean[1];
    EXPECT_LT(std::abs(mean[2]), 1e-12 * po);
}

}  // namespace
