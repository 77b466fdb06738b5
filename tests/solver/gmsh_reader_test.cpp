// The Gmsh reader on meshes written by the real Gmsh, and on truncated,
// garbled and non-manifold files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include "scatter_support.h"
#include "solver/mesh/gmsh_reader.h"
#include "solver/mesh/surface.h"

namespace {

using namespace sie::solver;
using namespace sie::solver::test;

// Reads the file and returns the error message ("" when it reads).
std::string read_error(const std::string& path) {
    try {
        read_gmsh(path);
    } catch (const MeshError& e) {
        return e.what();
    }
    return "";
}

// The error names the file and the line, and says what was expected.
void expect_error_at(const std::string& path, int line, const std::string& fragment = "") {
    const std::string message = read_error(path);
    ASSERT_FALSE(message.empty()) << path << " was read without error";
    EXPECT_EQ(message.rfind(path + ":" + std::to_string(line) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find("expected"), std::string::npos) << message;
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    if (!fragment.empty()) {
        EXPECT_NE(message.find(fragment), std::string::npos) << message;
    }
}

// Triangles as sets of node coordinates, independent of the file's numbering.
std::set<std::array<double, 9>> triangle_set(const SurfaceMesh& s) {
    std::set<std::array<double, 9>> out;
    for (const auto& t : s.mesh.triangles) {
        std::array<std::array<double, 3>, 3> p{s.mesh.nodes[t[0]], s.mesh.nodes[t[1]], s.mesh.nodes[t[2]]};
        std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());  // keeps the orientation
        out.insert({p[0][0], p[0][1], p[0][2], p[1][0], p[1][1], p[1][2], p[2][0], p[2][1], p[2][2]});
    }
    return out;
}

class GmshFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_gmsh()) GTEST_SKIP() << "gmsh is not installed";
        v22 = gmsh_sphere(dir, "msh22", 0.5);
        v41 = gmsh_sphere(dir, "msh41", 0.5);
    }
    // The first line (1-based) at which `text` starts, searching from `from`.
    static int line_of(const std::vector<std::string>& lines, const std::string& text, int from = 1) {
        for (int i = from - 1; i < static_cast<int>(lines.size()); ++i)
            if (lines[i].rfind(text, 0) == 0) return i + 1;
        return 0;
    }
    ScratchDir dir;
    std::string v22, v41;
};

// Both formats of the same Gmsh mesh give the same closed sphere with
// outward normals and the physical group as region tag.
TEST_F(GmshFiles, BothFormatsGiveTheSameClosedSphere) {
    const SurfaceMesh a = read_gmsh(v22), b = read_gmsh(v41);
    ASSERT_GT(a.mesh.triangles.size(), 50u);
    EXPECT_EQ(a.mesh.triangles.size(), b.mesh.triangles.size());
    EXPECT_EQ(a.mesh.nodes.size(), b.mesh.nodes.size());
    EXPECT_EQ(triangle_set(a), triangle_set(b));
    for (const SurfaceMesh* s : {&a, &b}) {
        for (const auto& p : s->mesh.nodes) EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0, 1e-9);
        for (int tag : s->mesh.region) EXPECT_EQ(tag, 1);
        ASSERT_EQ(s->line.size(), s->mesh.triangles.size());
        EXPECT_NO_THROW(check_closed_surface(*s));
    }
}

// The physical group becomes the region tag; without one, triangles get
// region 1 and the points and lines Gmsh then writes are skipped. Tag 2
// claims normals facing the inside, which these are not.
TEST_F(GmshFiles, PhysicalGroupsBecomeRegionTags) {
    for (const char* format : {"msh22", "msh41"}) {
        const SurfaceMesh tagged = read_gmsh(gmsh_sphere(dir, format, 0.6, 2, "two"));
        for (int tag : tagged.mesh.region) EXPECT_EQ(tag, 2) << format;
        try {
            check_closed_surface(tagged);
            ADD_FAILURE() << "inward tags on outward normals were accepted";
        } catch (const MeshError& e) {
            EXPECT_NE(std::string(e.what()).find("face the inside"), std::string::npos) << e.what();
        }
        const SurfaceMesh plain = read_gmsh(gmsh_sphere(dir, format, 0.6, 0, "none"));
        for (int tag : plain.mesh.region) EXPECT_EQ(tag, 1) << format;
        EXPECT_NO_THROW(check_closed_surface(plain)) << format;
    }
}

// A file cut anywhere before its last line is refused at the line where it
// ends, and one cut inside a line at that line.
TEST_F(GmshFiles, TruncatedFilesAreRefusedAtTheirEnd) {
    for (const std::string& source : {v22, v41}) {
        const auto lines = read_lines(source);
        const std::string cut = dir.file("cut.msh");
        for (double fraction : {0.0, 0.01, 0.02, 0.05, 0.1, 0.2, 0.35, 0.5, 0.65, 0.8, 0.95, 0.999}) {
            const std::size_t keep = static_cast<std::size_t>(fraction * (lines.size() - 1));
            write_lines(cut, lines, keep);
            SCOPED_TRACE(source + " cut after line " + std::to_string(keep));
            expect_error_at(cut, static_cast<int>(keep) + 1);
        }
        // Half a node line: the last coordinates are missing.
        auto broken = lines;
        const int node_line = line_of(lines, "$Nodes") + (source == v22 ? 2 : 0);
        const int coordinates = source == v22 ? node_line : line_of(lines, "0 1 0 1") + 2;
        broken[coordinates - 1] = broken[coordinates - 1].substr(0, broken[coordinates - 1].rfind(' '));
        write_lines(cut, broken, coordinates);
        expect_error_at(cut, coordinates, source == v22 ? "node line" : "coordinates");
    }
}

// Garbled contents: each fault is reported at its own line.
TEST_F(GmshFiles, GarbledFilesAreRefusedAtTheFaultyLine) {
    const auto lines = read_lines(v22);
    const int nodes = line_of(lines, "$Nodes"), elements = line_of(lines, "$Elements");
    const int first_triangle = elements + 2;  // with physical groups only triangles are written
    struct Fault {
        const char* what;
        int line;
        std::string text;
        const char* fragment;
        int reported = 0;  // the line of the message, when not the edited one
    };
    const Fault faults[] = {
        {"not a mesh file", 1, "solid sphere", "$MeshFormat"},
        {"unknown version", 2, "3.0 0 8", "version 2.2 or 4.1"},
        {"binary file", 2, "2.2 1 8", "ASCII"},
        {"letters for a coordinate", nodes + 2, "1 abc 0 1", "node line"},
        {"infinite coordinate", nodes + 2, "1 inf 0 1", "node line"},
        {"node tag repeated", nodes + 3, "1 0 0 -1", "a second time"},
        {"more nodes announced", nodes + 1, std::to_string(std::stoi(lines[nodes]) + 1), "announced on line",
         line_of(lines, "$EndNodes")},
        {"undefined node", first_triangle, "1 2 2 1 1 1 2 999999", "not defined"},
        {"quadrangle", first_triangle, "1 3 2 1 1 1 2 3 4", "element type 3"},
        {"tetrahedron", first_triangle, "1 4 2 1 1 1 2 3 4", "element type 4"},
        {"four nodes on a triangle", first_triangle, "1 2 2 1 1 1 2 3 4", "three nodes"},
        {"element count garbled", elements + 1, "many", "number of elements"},
        {"stray text between sections", elements - 1, "hello", "$EndNodes"},
    };
    const std::string bad = dir.file("bad.msh");
    for (const Fault& f : faults) {
        auto edited = lines;
        edited[f.line - 1] = f.text;
        write_lines(bad, edited, edited.size());
        SCOPED_TRACE(f.what);
        expect_error_at(bad, f.reported ? f.reported : f.line, f.fragment);
    }
}

TEST_F(GmshFiles, GarbledVersion4FilesAreRefusedAtTheFaultyLine) {
    const auto lines = read_lines(v41);
    const int entities = line_of(lines, "$Entities"), nodes = line_of(lines, "$Nodes");
    const int elements = line_of(lines, "$Elements");
    struct Fault {
        const char* what;
        int line;
        std::string text;
        const char* fragment;
    };
    const Fault faults[] = {
        {"entity counts garbled", entities + 1, "2 3 x 1", "entity counts"},
        {"node header garbled", nodes + 1, "4 79", "blocks nodes"},
        {"node block garbled", nodes + 2, "0 1 7 1", "node block"},
        {"node tag garbled", nodes + 3, "one", "node tag"},
        {"element block of tetrahedra", elements + 2, "3 1 4 1", "element type 4"},
        {"triangle with two nodes", elements + 3, "1 56 75", "triangle line"},
    };
    const std::string bad = dir.file("bad41.msh");
    for (const Fault& f : faults) {
        auto edited = lines;
        edited[f.line - 1] = f.text;
        write_lines(bad, edited, edited.size());
        SCOPED_TRACE(f.what);
        expect_error_at(bad, f.line, f.fragment);
    }
}

// A small closed surface written by hand: the tetrahedron (0,0,0),
// (1,0,0), (0,1,0), (0,0,1) with outward normals. Its faces are on lines
// 13 to 16, one line later for each extra node.
const std::vector<std::string> kTetrahedronFaces = {"1 2 2 1 1 1 3 2", "2 2 2 1 1 1 2 4", "3 2 2 1 1 1 4 3",
                                                    "4 2 2 1 1 2 3 4"};

std::vector<std::string> surface_file(const std::vector<std::string>& faces,
                                      const std::vector<std::string>& extra_nodes = {}) {
    std::vector<std::string> l = {"$MeshFormat", "2.2 0 8", "$EndMeshFormat", "$Nodes"};
    l.push_back(std::to_string(4 + extra_nodes.size()));
    for (const char* n : {"1 0 0 0", "2 1 0 0", "3 0 1 0", "4 0 0 1"}) l.push_back(n);
    for (const auto& n : extra_nodes) l.push_back(n);
    l.push_back("$EndNodes");
    l.push_back("$Elements");
    l.push_back(std::to_string(faces.size()));
    for (const auto& f : faces) l.push_back(f);
    l.push_back("$EndElements");
    return l;
}

std::vector<std::string> with(std::vector<std::string> faces, std::size_t index, const std::string& face) {
    if (index < faces.size())
        faces[index] = face;
    else
        faces.push_back(face);
    return faces;
}

struct SurfaceFault {
    const char* what;
    std::vector<std::string> lines;
    int line;
    const char* fragment;
};

// Surfaces that bound no body are refused at the triangle that breaks
// them, with the line of the file.
TEST(GmshSurfaces, FaultySurfacesAreRefusedAtTheOffendingTriangle) {
    ScratchDir dir;
    const std::string path = dir.file("tet.msh");
    write_lines(path, surface_file(kTetrahedronFaces), 100);
    EXPECT_NO_THROW(check_closed_surface(read_gmsh(path)));

    const auto& f4 = kTetrahedronFaces;
    const SurfaceFault faults[] = {
        {"a fin on an edge (non-manifold)", surface_file(with(f4, 4, "5 2 2 1 1 2 3 5"), {"5 1 1 1"}), 18,
         "manifold"},
        {"a missing face (open)", surface_file({f4[0], f4[1], f4[2]}), 13, "closed surface"},
        {"a face turned over", surface_file(with(f4, 3, "4 2 2 1 1 2 4 3")), 16, "turned against"},
        {"a repeated face", surface_file(with(f4, 4, "5 2 2 1 1 1 3 2")), 17, "repeats"},
        {"a degenerate face", surface_file(with(f4, 4, "5 2 2 1 1 2 5 3"), {"5 0.5 0.5 0"}), 18, "no area"},
        {"an unknown region", surface_file(with(f4, 3, "4 2 2 7 1 2 3 4")), 16, "region tag 7"},
        {"all normals inward", surface_file({"1 2 2 1 1 1 2 3", "2 2 2 1 1 1 4 2", "3 2 2 1 1 1 3 4",
                                             "4 2 2 1 1 2 4 3"}),
         13, "face the inside"},
    };
    for (const SurfaceFault& f : faults) {
        SCOPED_TRACE(f.what);
        write_lines(path, f.lines, f.lines.size());
        try {
            check_closed_surface(read_gmsh(path));
            ADD_FAILURE() << "accepted";
        } catch (const MeshError& e) {
            const std::string m = e.what();
            EXPECT_EQ(m.rfind(path + ":" + std::to_string(f.line) + ": ", 0), 0u) << m;
            EXPECT_NE(m.find(f.fragment), std::string::npos) << m;
            EXPECT_NE(m.find("expected"), std::string::npos) << m;
        }
    }
    // Inward normals are fine when their tag says so.
    const auto inward = surface_file({"1 2 2 2 1 1 2 3", "2 2 2 2 1 1 4 2", "3 2 2 2 1 1 3 4", "4 2 2 2 1 2 4 3"});
    write_lines(path, inward, inward.size());
    EXPECT_NO_THROW(check_closed_surface(read_gmsh(path)));
}

TEST(GmshSurfaces, MissingAndEmptyFilesAreRefused) {
    ScratchDir dir;
    const std::string missing = dir.file("missing.msh");
    EXPECT_NE(read_error(missing).find("cannot open"), std::string::npos);
    const std::string empty = dir.file("empty.msh");
    write_text(empty, "");
    expect_error_at(empty, 1, "$MeshFormat");
}

}  // namespace
