// The Gmsh reader on hostile input: endless lines, counts beyond 32-bit
// range or beyond the file, tags beyond 32-bit range, control bytes; and a
// byte-order mark.
#include <gtest/gtest.h>

#include <chrono>

#include "scatter_support.h"
#include "solver/mesh/gmsh_reader.h"
#include "solver/mesh/surface.h"

namespace {

using namespace sie::solver;
using namespace sie::solver::test;

// The tetrahedron (0,0,0), (1,0,0), (0,1,0), (0,0,1) with outward normals
// in MSH 2.2, with `physical` as the physical group of its faces.
std::string tetrahedron_22(const std::string& physical = "1", const std::string& node_tag = "1") {
    return "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n$Nodes\n4\n" + node_tag +
           " 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n$EndNodes\n$Elements\n4\n"
           "1 2 2 " +
           physical + " 1 " + node_tag + " 3 2\n2 2 2 " + physical + " 1 " + node_tag + " 2 4\n3 2 2 " + physical +
           " 1 " + node_tag + " 4 3\n4 2 2 " + physical + " 1 2 3 4\n$EndElements\n";
}

// The same in MSH 4.1: one surface entity with physical group `physical`.
std::string tetrahedron_41(const std::string& physical = "1", const std::string& node_count = "4",
                           const std::string& element_count = "4") {
    return "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Entities\n0 0 1 0\n1 0 0 0 1 1 1 1 " + physical +
           " 0\n$EndEntities\n$Nodes\n1 4 1 4\n2 1 0 " + node_count +
           "\n1\n2\n3\n4\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n$EndNodes\n$Elements\n1 4 1 4\n2 1 2 " + element_count +
           "\n1 1 3 2\n2 1 2 4\n3 1 4 3\n4 2 3 4\n$EndElements\n";
}

// Returns "" when the file reads. Only MeshError is caught, so an exception of another type
// escapes and fails the test.
std::string read_error(const std::string& path) {
    try {
        read_gmsh(path);
    } catch (const MeshError& e) {
        return e.what();
    }
    return "";
}

// The baseline for the edited cases: both texts must read and close unedited, so that a refusal
// below comes from the edit.
TEST(HostileMeshes, TheTetrahedraRead) {
    ScratchDir dir;
    for (const std::string& text : {tetrahedron_22(), tetrahedron_41()}) {
        write_text(dir.file("tet.msh"), text);
        const SurfaceMesh s = read_gmsh(dir.file("tet.msh"));
        EXPECT_EQ(s.mesh.triangles.size(), 4u);
        EXPECT_NO_THROW(check_closed_surface(s));
    }
}

struct HostileCase {
    const char* name;
    std::string text;
    int line;
    std::string fragment;
    // GoogleTest would otherwise print the parameter as a dump of its raw bytes.
    friend void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

// Refused at the line with one short line of printable characters.
TEST_P(Hostile, IsRefusedAtItsLine) {
    const HostileCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("hostile.msh");
    write_text(path, c.text);
    const std::string m = read_error(path);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // An empty message, from a file that was read, fails here.
    EXPECT_EQ(m.rfind(path + ":" + std::to_string(c.line) + ": ", 0), 0u) << m;
    EXPECT_NE(m.find(c.fragment), std::string::npos) << m;
    EXPECT_NE(m.find("expected"), std::string::npos) << m;
    // The allowance of 300 characters keeps the message from echoing a long line, such as the 5000
    // letters of one case, in full.
    EXPECT_LT(m.size(), path.size() + 300) << m;
    // The range also excludes '\n', which holds the message to one line. The path is part of the
    // message, so it must be printable too.
    for (char ch : m)
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << "byte " << int(static_cast<unsigned char>(ch)) << " in " << m;
}

// Changes the first match only. If `from` is absent, find gives npos and replace throws
// std::out_of_range, so an edit cannot silently do nothing.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

const std::string kHeader22 = "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Hostile,
    ::testing::Values(
        HostileCase{"line_of_2_mib", kHeader22 + std::string(2 << 20, 'x') + "\n", 4, "a line longer than 1 MiB"},
        HostileCase{"nodes_beyond_32_bit", kHeader22 + "$Nodes\n99999999999\n1 0 0 0\n", 5,
                    "99999999999 nodes announced, more than 32-bit range allows"},
        HostileCase{"nodes_beyond_the_file", kHeader22 + "$Nodes\n1000000\n1 0 0 0\n", 7,
                    "the file ends here; expected a node line 'tag x y z' (1000000 announced on line 5)"},
        HostileCase{"elements_beyond_32_bit", replaced(tetrahedron_22(), "$Elements\n4\n", "$Elements\n2147483648\n"),
                    12, "2147483648 elements announced, more than 32-bit range allows"},
        // Nothing is sized by the count: the tags are read until the coordinates come.
        HostileCase{"node_block_beyond_the_file", tetrahedron_41("1", "2000000000"), 15,
                    "found '0 0 0'; expected one node tag per line"},
        HostileCase{"node_block_beyond_32_bit", tetrahedron_41("1", "3000000000"), 10, "3000000000 nodes announced"},
        HostileCase{"element_block_beyond_32_bit", tetrahedron_41("1", "4", "9000000000000000000"), 22,
                    "9000000000000000000 elements announced"},
        HostileCase{"entities_beyond_32_bit", replaced(tetrahedron_41(), "0 0 1 0\n", "0 0 4294967296 0\n"), 5,
                    "4294967296 entities announced"},
        HostileCase{"physical_beyond_32_bit", tetrahedron_22("4294967297"), 13,
                    "tag 4294967297, outside 0 to 2147483647"},
        HostileCase{"node_tag_beyond_32_bit", tetrahedron_22("1", "4294967297"), 6, "tag 4294967297"},
        HostileCase{"element_tag_beyond_32_bit",
                    replaced(tetrahedron_22(), "\n1 2 2 1 1 1 3 2\n", "\n8589934593 2 2 1 1 1 3 2\n"), 13,
                    "tag 8589934593"},
        HostileCase{"entity_physical_beyond_32_bit", tetrahedron_41("2147483648"), 6, "tag 2147483648"},
        HostileCase{"escape_sequences_quoted", kHeader22 + "$Nodes\n\x1b]0;owned\x07\x1b[2J\n", 5,
                    "\\x1b]0;owned\\x07"},
        HostileCase{"escape_in_the_version", "$MeshFormat\n2.2\x1b[31m 0 8\n", 2, "MSH version '2.2\\x1b[31m'"},
        HostileCase{"long_garbage_cut_short", kHeader22 + "$Nodes\n" + std::string(5000, 'q') + "\n", 5, "qqq..."}),
    [](const auto& info) { return std::string(info.param.name); });

// An endless device is refused after the first MiB, quickly.
TEST(HostileMeshes, DevZeroEndsWithAMessage) {
    const auto start = std::chrono::steady_clock::now();
    const std::string m = read_error("/dev/zero");
    // The doubled backslashes make the expected text a visible backslash and zero, not NUL bytes.
    EXPECT_EQ(m.rfind("/dev/zero:1: a line longer than 1 MiB, starting '\\0\\0", 0), 0u) << m;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A UTF-8 byte-order mark before $MeshFormat is accepted.
TEST(HostileMeshes, AByteOrderMarkIsAccepted) {
    ScratchDir dir;
    for (const std::string& text : {tetrahedron_22(), tetrahedron_41()}) {
        // The mark adds three bytes but no line break, so line numbers stay the same.
        write_text(dir.file("bom.msh"), "\xef\xbb\xbf" + text);
        EXPECT_EQ(read_gmsh(dir.file("bom.msh")).mesh.triangles.size(), 4u);
    }
}

}  // namespace
