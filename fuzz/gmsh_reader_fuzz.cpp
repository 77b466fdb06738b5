// libFuzzer target: the Gmsh reader and the surface checks on arbitrary
// bytes. Every input must end in a surface or in one MeshError line that
// is short and printable; anything else (a crash, a sanitizer report,
// another exception, a raw control byte in a message) is a finding.
//
// The bytes reach the reader as a file, through an anonymous memory file
// (memfd) named by its /proc/self/fd path, so no disk is touched.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "solver/mesh/gmsh_reader.h"
#include "solver/mesh/surface.h"

namespace {

// Longest message accepted: the path, the line and two short excerpts.
constexpr std::size_t kMaxMessageBytes = 1024;

[[noreturn]] void finding(const char* what, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", what, message.c_str());
    std::abort();
}

void check_message(const std::string& message) {
    if (message.size() > kMaxMessageBytes) finding("message too long", message.substr(0, 200));
    for (unsigned char c : message)
        if (c < 0x20 || c >= 0x7f) finding("raw byte in a message", message);
}

int memory_file() {
    static const int fd = memfd_create("gmsh-fuzz", MFD_CLOEXEC);
    if (fd < 0) finding("memfd_create failed", "");
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sie::solver;
    const int fd = memory_file();
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        finding("cannot write the memory file", "");
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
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
