// libFuzzer target: the Gmsh reader and the surface checks on arbitrary
// bytes. Every input must end in a surface or in one MeshError line that
// is short and printable; anything else (a crash, a sanitizer report,
// another exception, a raw control byte in a message) is a finding.
//
// The bytes reach the reader as a file (fuzz/fuzz_support.h).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "solver/mesh/gmsh_reader.h"
#include "solver/mesh/surface.h"

using sie::fuzz::check_message;
using sie::fuzz::finding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sie::solver;
    const std::string path = sie::fuzz::input_as_file("gmsh-fuzz", data, size);
    try {
        const SurfaceMesh s = read_gmsh(path);
        check_triangles(s);
        check_edges(s, false);
        check_pinched_nodes(s);
        coincident_faces(s);
        fit_sphere(s.mesh);
        check_closed_surface(s);
    } catch (const MeshError& e) {
        check_message(e.what());
    }
    return 0;
}
