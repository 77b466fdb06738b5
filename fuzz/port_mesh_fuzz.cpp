// libFuzzer target: sie-ports' device meshes (the Gmsh reader, the port
// groups and the aperture fits) on arbitrary bytes. Every input must end in
// a device whose ports have finite dimensions and unit normals, or in one
// MeshError line that is short and printable; anything else (a crash, a
// sanitizer report, another exception, a raw control byte in a message)
// is a finding.
//
// The bytes reach the reader as a file, through an anonymous memory file
// (memfd) named by its /proc/self/fd path, so no disk is touched.
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "solver/mesh/port_mesh.h"
#include "solver/mesh/surface.h"

namespace {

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
    static const int fd = memfd_create("port-mesh-fuzz", MFD_CLOEXEC);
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
        const sie::host::GuideMesh g = read_port_mesh(path);
        for (const sie::host::GuideAperture& ap : g.apertures) {
            const auto& n = ap.frame.unit_normal;
            if (!(std::isfinite(ap.dim_a) && ap.dim_a > 0.0 && std::isfinite(ap.dim_b)))
                finding("a port without finite dimensions", "");
            if (!(std::abs(n[0] * n[0] + n[1] * n[1] + n[2] * n[2] - 1.0) < 1e-9))
                finding("a port normal that is not a unit vector", "");
            if (ap.triangles.count() < 1) finding("a port without triangles", "");
        }
    } catch (const MeshError& e) {
        check_message(e.what());
    }
    return 0;
}
