// A host that asks the port set-up for a coaxial mode other than TEM: the
// library writes its one message line to standard output and ends the
// process. run_stop_check.cmake runs it with standard output in a file and
// compares the bytes.
//
//   coaxial_stop 3.0|3.1 [binary]
//
// "binary" puts standard output into binary mode first (Windows only; on
// other systems there is no text mode and it changes nothing).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "host/ports.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"

int main(int argc, char** argv) {
    using namespace sie::host;
    const std::string revision = argc > 1 ? argv[1] : "";
    if (revision != "3.0" && revision != "3.1") {
        std::fprintf(stderr, "usage: coaxial_stop 3.0|3.1 [binary]\n");
        return 2;
    }
    if (argc > 2 && std::strcmp(argv[2], "binary") == 0) {
#ifdef _WIN32
        _setmode(_fileno(stdout), _O_BINARY);
#endif
    }
    const double inner = 0.2, outer = 0.7;
    const PortFrame frame = make_port_frame({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
    PlainMesh mesh;
    const TriangleRange annulus = mesh_coaxial_aperture(mesh, frame, inner, outer, 1, 8);
    const PortDescription port = coaxial_port(frame, inner, outer, annulus,
                                              {coaxial_tem_mode(inner, outer), PortMode{MODE_KIND_TE, 1, 1, 3.0, 1.0}});
    MeshRecords records(std::move(mesh));
    QuadratureTables tables;
    records.set_quad_points(tables.rule());
    PortRecords ports({port}, records.base());
    if (revision == "3.0") READ_WAVE_PORT_3_0(records.triangle_table(), nullptr, &tables.rule(), &ports.set());
    if (revision == "3.1") READ_WAVE_PORT_3_1(records.triangle_table(), nullptr, &tables.rule(), &ports.set());
    std::fprintf(stderr, "coaxial_stop: the set-up of a coaxial TE mode returned\n");
    return 0;
}
