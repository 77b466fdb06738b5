// sie-scatter on mesh files of bodies: a sphere away from the origin with a
// stray node, a body that is not a sphere, and bodies touching face to face.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "host/mesh.h"
#include "scatter_support.h"

namespace {

using namespace sie::solver::test;
using nlohmann::json;
using sie::host::PlainMesh;

const std::string kTool = SIE_SCATTER_EXECUTABLE;

// Writes the mesh as MSH 2.2, region tag as physical group, with extra
// unused nodes after its own.
void write_msh22(const std::string& path, const PlainMesh& m, const std::vector<std::array<double, 3>>& unused = {}) {
    std::ostringstream o;
    o.precision(17);
    o << "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n" << m.nodes.size() + unused.size() << "\n";
    int tag = 1;
    for (const auto& list : {m.nodes, unused})
        for (const auto& p : list) o << tag++ << " " << p[0] << " " << p[1] << " " << p[2] << "\n";
    o << "$EndNodes\n$Elements\n" << m.triangles.size() << "\n";
    for (std::size_t t = 0; t < m.triangles.size(); ++t)
        o << t + 1 << " 2 2 " << m.region[t] << " 1 " << m.triangles[t][0] + 1 << " " << m.triangles[t][1] + 1 << " "
          << m.triangles[t][2] + 1 << "\n";
    o << "$EndElements\n";
    write_text(path, o.str());
}

PlainMesh moved(PlainMesh m, std::array<double, 3> by, std::array<double, 3> scale = {1, 1, 1}) {
    for (auto& p : m.nodes)
        for (int k = 0; k < 3; ++k) p[k] = scale[k] * p[k] + by[k];
    return m;
}

CommandResult scatter(const ScratchDir& dir, const std::string& args) {
    return run(dir, "'" + kTool + "' " + args + " --threads 2 -o '" + dir.file("out") + "'");
}

// A level-2 icosphere of radius 1 centred at (0.5, -0.25, 2) with an unused
// node at the origin (as Gmsh writes a sphere's centre point): the sphere
// is fitted from the used nodes, its centre printed, and the RCS matches
// Mie as well as the icosphere at the origin does.
TEST(MeshBodies, ASphereAwayFromTheOriginIsFitted) {
    ScratchDir dir;
    write_msh22(dir.file("moved.msh"), moved(sie::host::icosphere(1.0, 2), {0.5, -0.25, 2.0}), {{0.0, 0.0, 0.0}});
    const CommandResult moved_run = scatter(dir, "--mesh '" + dir.file("moved.msh") + "' --ka 2");
    ASSERT_EQ(moved_run.exit_code, 0) << moved_run.err;
    EXPECT_NE(moved_run.out.find("fitted sphere: centre (0.5, -0.25, 2) m, radius 1 m"), std::string::npos)
        << moved_run.out;
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_NEAR(s["case"]["radius_m"].get<double>(), 1.0, 1e-9);
    ASSERT_EQ(scatter(dir, "--level 2 --ka 2").exit_code, 0);
    const json origin = json::parse(read_text(dir.file("out/summary.json")));
    for (const char* plane : {"e_plane", "h_plane"})
        EXPECT_NEAR(s["rms_db_error"][plane].get<double>(), origin["rms_db_error"][plane].get<double>(), 0.01) << plane;
}

// An ellipsoid (axes 1, 1, 1.3) is solved, but not compared with a sphere's
// Mie series.
TEST(MeshBodies, ABodyThatIsNotASphereGetsNoMieComparison) {
    ScratchDir dir;
    write_msh22(dir.file("ellipsoid.msh"), moved(sie::host::icosphere(1.0, 2), {0, 0, 0}, {1, 1, 1.3}));
    const CommandResult r = scatter(dir, "--mesh '" + dir.file("ellipsoid.msh") + "' --ka 1");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("not a sphere"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Mie          not applicable"), std::string::npos) << r.out;
    const json s = json::parse(read_text(dir.file("out/summary.json")));
    EXPECT_TRUE(s["rms_db_error"].is_null());
    EXPECT_TRUE(s["target_met"].is_null());
    const auto csv = read_lines(dir.file("out/rcs.csv"));
    ASSERT_FALSE(csv.empty());
    EXPECT_EQ(csv[0].find("mie"), std::string::npos) << csv[0];  // no Mie columns
    EXPECT_EQ(read_text(dir.file("out/rcs.svg")).find("Mie series"), std::string::npos);
}

TEST(MeshBodies, ARadiusThatContradictsTheMeshIsRefused) {
    ScratchDir dir;
    write_msh22(dir.file("sphere.msh"), sie::host::icosphere(1.0, 1));
    const CommandResult r = scatter(dir, "--mesh '" + dir.file("sphere.msh") + "' --radius 1.5");
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("--radius 1.5 m: the mesh is a sphere of radius 1 m"), std::string::npos) << r.err;
    EXPECT_EQ(scatter(dir, "--mesh '" + dir.file("sphere.msh") + "' --radius 1.005").exit_code, 0);
}

// Two tetrahedra face to face, meshed without fusing (node 1-4 and 5-8,
// the faces on lines 17 and 21): refused for a dielectric, whose interface
// would be counted twice, and solved for a conductor.
TEST(MeshBodies, BodiesFaceToFace) {
    ScratchDir dir;
    PlainMesh pair;
    pair.nodes = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, -1}};
    pair.triangles = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {4, 5, 6}, {4, 7, 5}, {4, 6, 7}, {5, 7, 6}};
    pair.region.assign(8, 1);
    const std::string path = dir.file("pair.msh");
    write_msh22(path, pair);
    const CommandResult dielectric = scatter(dir, "--mesh '" + path + "' --material dielectric --eps-r 2 --ka 0.5");
    EXPECT_EQ(dielectric.exit_code, 2);
    EXPECT_EQ(dielectric.err, "sie-scatter: error: " + path + ":21: triangle lies on the one at " + path +
                                  ":17 (two bodies touching face to face, 1 such pair(s)); expected dielectric bodies "
                                  "apart, or one fused mesh with each interface once\n");
    // Two tetrahedra of one triangle per face: far too coarse for the checks.
    const CommandResult pec = scatter(dir, "--mesh '" + path + "' --ka 0.5 --no-checks");
    EXPECT_EQ(pec.exit_code, 0) << pec.err;
    EXPECT_NE(pec.out.find("1 pair(s) of coincident faces (bodies touching)"), std::string::npos) << pec.out;
}

}  // namespace
