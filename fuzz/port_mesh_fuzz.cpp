// libFuzzer target: sie-ports' device meshes (the Gmsh reader, the port
// groups and the aperture fits) on arbitrary bytes. Every input must end in
// a device whose ports have finite dimensions and unit normals, or in one
// MeshError line that is short and printable; anything else (a crash, a
// sanitizer report, another exception, a raw control byte in a message)
// is a finding.
//
// The bytes reach the reader as a file (fuzz/fuzz_support.h).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "solver/mesh/port_mesh.h"
#include "solver/mesh/surface.h"

using sie::fuzz::check_message;
using sie::fuzz::finding;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sie::solver;
    const std::string path = sie::fuzz::input_as_file("port-mesh-fuzz", data, size);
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
