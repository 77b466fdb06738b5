// Device meshes read from Gmsh: each port's frame faces into the device as
// the walls at its rim say, whatever else the file holds; group names that
// look like ports but are not, and apertures that fold, overlap or reach
// outside their fitted shape, are refused with one line naming the group.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "scatter_support.h"
#include "solver/mesh/port_mesh.h"
#include "solver/mesh/surface.h"

namespace {

using namespace sie::solver;
using namespace sie::solver::test;

constexpr double kA = 0.02286, kB = 0.01016;

std::string gmsh(const ScratchDir& dir, const std::string& name, const std::string& geo_text) {
    const std::string geo = dir.file(name + ".geo"), msh = dir.file(name + ".msh");
    write_text(geo, "SetFactory(\"OpenCASCADE\");\n" + geo_text);
    const CommandResult r = run(dir, "gmsh -2 -format msh22 '" + geo + "' -o '" + msh + "'");
    if (r.exit_code != 0) throw std::runtime_error("gmsh failed: " + r.err);
    return msh;
}

// A WR-90 H-plane U-bend: legs of 100 mm and 15 mm along z, joined at the
// top by a cross guide, with a 10 mm wall between the legs. Both ports lie
// at the legs' lower ends and face +z, into the guide. The nodes' mean lies
// below the short leg's port, so a normal aimed at it points out of the
// device there.
const std::string kUBend =
    "a = 0.02286; b = 0.01016; g = 0.01;\n"
    "Box(1) = {0, 0, 0, a, b, 0.1};\nBox(2) = {a + g, 0, 0.085, a, b, 0.015};\n"
    "Box(3) = {0, 0, 0.1, 2 * a + g, b, a};\n"
    "BooleanUnion{ Volume{1}; Delete; }{ Volume{2, 3}; Delete; }\ne = 1e-6;\n"
    "p1() = Surface In BoundingBox{-e, -e, -e, a + e, b + e, e};\n"
    "p2() = Surface In BoundingBox{a + g - e, -e, 0.085 - e, 2 * a + g + e, b + e, 0.085 + e};\n"
    "w() = Surface{:};\nw() -= p1();\nw() -= p2();\n"
    "Physical Surface(\"port1\") = p1();\nPhysical Surface(\"port2\") = p2();\n"
    "Physical Surface(\"walls\") = w();\nMesh.MeshSizeMax = 0.005;\n";

// A WR-90 box of 30 mm along z, port1 at z = 0 and port2 at z = L.
const std::string kBox =
    "Box(1) = {0, 0, 0, 0.02286, 0.01016, 0.03};\n"
    "Physical Surface(\"port1\") = {5};\nPhysical Surface(\"port2\") = {6};\n"
    "Physical Surface(\"walls\") = {1, 2, 3, 4};\nMesh.MeshSizeMax = 0.005;\n";

// The file with one more node, used by no element, far away.
std::string with_unused_node(const std::string& msh) {
    std::istringstream in(read_text(msh));
    std::ostringstream out;
    std::string line;
    bool count_next = false;
    while (std::getline(in, line)) {
        if (count_next) {
            out << std::stol(line) + 1 << "\n";
            count_next = false;
            continue;
        }
        if (line == "$EndNodes") out << "999999 0 0 -1000\n";
        out << line << "\n";
        count_next = line == "$Nodes";
    }
    return out.str();
}

// The file with the node lines passed through `move(x, y, z)`.
template <class Move>
std::string with_nodes_moved(const std::string& msh, Move move) {
    std::istringstream in(read_text(msh));
    std::ostringstream out;
    out.precision(17);
    std::string line;
    int section = 0;  // 1: count line, 2: node lines
    while (std::getline(in, line)) {
        if (line == "$EndNodes") section = 0;
        if (section == 2) {
            std::istringstream l(line);
            long id;
            double x, y, z;
            l >> id >> x >> y >> z;
            move(x, y, z);
            out << id << " " << x << " " << y << " " << z << "\n";
            continue;
        }
        out << line << "\n";
        if (section == 1) section = 2;
        if (line == "$Nodes") section = 1;
    }
    return out.str();
}

std::string renamed(const std::string& msh, const std::string& from, const std::string& to) {
    std::string text = read_text(msh);
    const std::size_t at = text.find("\"" + from + "\"");
    if (at == std::string::npos) throw std::runtime_error("no group " + from);
    return text.replace(at, from.size() + 2, "\"" + to + "\"");
}

// The port normals face into the device as its walls say: +z at both legs
// of the U-bend; the box's stay +z and -z with a stray node far away.
TEST(PortMesh, NormalsFaceIntoTheDeviceFromTheWallsAtTheRim) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    const std::string box = gmsh(dir, "box", kBox), stray = dir.file("stray.msh");
    write_text(stray, with_unused_node(box));
    struct Case {
        std::string file;
        double normal_z[2];
    };
    for (const Case& c : {Case{gmsh(dir, "ubend", kUBend), {1.0, 1.0}}, Case{box, {1.0, -1.0}},
                          Case{stray, {1.0, -1.0}}}) {
        const sie::host::GuideMesh g = read_port_mesh(c.file);
        ASSERT_EQ(g.apertures.size(), 2u) << c.file;
        for (int p = 0; p < 2; ++p)
            EXPECT_NEAR(g.apertures[p].frame.unit_normal[2], c.normal_z[p], 1e-12) << c.file << " port" << p + 1;
    }
}

struct BadGroups {
    const char* name;
    std::string geo;                                       // Gmsh script
    std::function<std::string(const std::string&)> edit;  // of the written file
    std::string says;
    friend void PrintTo(const BadGroups& c, std::ostream* os) { *os << c.name; }
};

class RefusesPortGroups : public ::testing::TestWithParam<BadGroups> {};

TEST_P(RefusesPortGroups, NamingTheFileAndTheGroup) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    const std::string msh = gmsh(dir, "device", GetParam().geo), edited = dir.file("edited.msh");
    write_text(edited, GetParam().edit ? GetParam().edit(msh) : read_text(msh));
    try {
        read_port_mesh(edited);
        ADD_FAILURE() << "accepted";
    } catch (const MeshError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind(edited + ": ", 0), 0u) << what;
        EXPECT_NE(what.find(GetParam().says), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
}

auto rename_port2(const std::string& to) {
    return [to](const std::string& msh) { return renamed(msh, "port2", to); };
}

// An interior node of port1 (z = 0) moved in its plane.
auto move_port1_node(double to_x, double to_y) {
    return [=](const std::string& msh) {
        bool moved = false;
        return with_nodes_moved(msh, [&](double& x, double& y, double& z) {
            if (!moved && z == 0.0 && x > 1e-4 && x < kA - 1e-4 && y > 1e-4 && y < kB - 1e-4) {
                x = to_x, y = to_y, moved = true;
            }
        });
    };
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesPortGroups,
    ::testing::Values(
        BadGroups{"CapitalisedPort", kBox, rename_port2("Port2"), "group \"Port2\": a port group is named port<N>"},
        BadGroups{"UpperCasePort", kBox, rename_port2("PORT2"), "group \"PORT2\""},
        BadGroups{"SpacedPort", kBox, rename_port2("port 2"), "group \"port 2\""},
        BadGroups{"PortZero", kBox, rename_port2("port0"), "group \"port0\": port numbers start at 1"},
        BadGroups{"LeadingZero", kBox, rename_port2("port02"), "no leading zeros"},
        BadGroups{"HugeNumber", kBox, rename_port2("port99999999999"), "port numbers run from 1 to"},
        BadGroups{"WallsOnBothSides",
                  "Box(1) = {0, 0, 0, 0.02286, 0.01016, 0.03};\nBox(2) = {0, 0, 0.03, 0.02286, 0.01016, 0.03};\n"
                  "BooleanFragments{ Volume{1}; Delete; }{ Volume{2}; Delete; }\ne = 1e-6;\n"
                  "mid() = Surface In BoundingBox{-e, -e, 0.03 - e, 1, 1, 0.03 + e};\n"
                  "low() = Surface In BoundingBox{-e, -e, -e, 1, 1, e};\n"
                  "w() = Surface{:};\nw() -= mid();\nw() -= low();\n"
                  "Physical Surface(\"port1\") = mid();\nPhysical Surface(\"port2\") = low();\n"
                  "Physical Surface(\"walls\") = w();\nMesh.MeshSizeMax = 0.006;\n",
                  nullptr, "group port1: walls meet the aperture on both sides of its plane"},
        BadGroups{"NoWallAtTheRim",
                  "Box(1) = {0, 0, 0, 0.02286, 0.01016, 0.03};\nRectangle(20) = {0, 0, 0.1, 0.02286, 0.01016};\n"
                  "Physical Surface(\"port1\") = {5};\nPhysical Surface(\"port2\") = {20};\n"
                  "Physical Surface(\"walls\") = {1, 2, 3, 4, 6};\nMesh.MeshSizeMax = 0.006;\n",
                  nullptr, "group port2: no wall meets the aperture's rim"},
        BadGroups{"NodeMovedOutsideTheRim", kBox, move_port1_node(1.5 * kA, 0.5 * kB), "group port1: the aperture"},
        BadGroups{"NodeMovedAcrossTheAperture", kBox, move_port1_node(1e-3, 1e-3),
                  "group port1: the aperture folds over itself"}),
    [](const auto& info) { return std::string(info.param.name); });

// A round port with one interior node moved outwards over its neighbours:
// its triangles fold, and the disc fitted to the area would be too large.
TEST(PortMesh, RefusesADiscWhoseTrianglesFold) {
    if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
    ScratchDir dir;
    const std::string msh = gmsh(dir, "tube",
                                 "Cylinder(1) = {0, 0, 0, 0, 0, 0.03, 0.012};\n"
                                 "Physical Surface(\"port1\") = {3};\nPhysical Surface(\"port2\") = {2};\n"
                                 "Physical Surface(\"walls\") = {1};\nMesh.MeshSizeMax = 0.004;\n");
    bool moved = false;
    const std::string edited = dir.file("moved.msh");
    write_text(edited, with_nodes_moved(msh, [&](double& x, double& y, double& z) {
                   if (!moved && z == 0.0 && std::hypot(x, y) > 0.002 && std::hypot(x, y) < 0.008)
                       x *= 1.9, y *= 1.9, moved = true;
               }));
    ASSERT_TRUE(moved);
    try {
        read_port_mesh(edited);
        ADD_FAILURE() << "accepted";
    } catch (const MeshError& e) {
        EXPECT_NE(std::string(e.what()).find(": group port1: the aperture folds over itself"), std::string::npos)
            << e.what();
    }
}

}  // namespace
