// The wave ports of the extension: port descriptions from the host kit with
// their modes, aperture meshes, the port records with the set-up's samples
// as numpy arrays, the RWG-port blocks and the port functions' values.
#pragma once

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "arrays.h"
#include "fill.h"
#include "host/ports.h"
#include "mesh_binding.h"

namespace sie::python {

// "TEM", "TE", "TM" and the library's mode kind codes.
std::int32_t mode_kind(const std::string& name);
std::string mode_kind_name(std::int32_t kind);

using ModeList = std::vector<std::tuple<std::string, int, int>>;

// A port of shape "rectangular" (dim_a, dim_b the sides), "circular" (dim_a
// the radius) or "coaxial" (dim_a, dim_b the inner and outer radius) over
// the 0-based triangles first..last, with the host kit's cut-offs and
// unit-power amplitudes of its modes. Modes the library cannot evaluate (a
// coaxial mode other than TEM, which would stop the process; a circular
// order beyond the Bessel scratch) raise ValueError.
host::PortDescription make_port(const std::string& shape, const DoubleArray& origin, const DoubleArray& normal,
                                const DoubleArray& x_direction, double dim_a, double dim_b, int first, int last,
                                const ModeList& modes);

// The aperture of a port appended to a plain mesh: the new arrays and the
// 0-based range first..last of the aperture's triangles.
py::tuple append_aperture(const std::string& shape, const DoubleArray& nodes, const IntArray& triangles,
                          const IntArray& regions, const DoubleArray& origin, const DoubleArray& normal,
                          const DoubleArray& x_direction, double dim_a, double dim_b, int cells_a, int cells_b,
                          int region);

// The port records of a mesh (which must outlive them).
class Ports {
  public:
    Ports(Mesh& mesh, std::vector<host::PortDescription> ports);

    // (port, mode position, kind, m, n) of every port function.
    py::list functions() const;

    py::list modes(int port) const;

    // READ_WAVE_PORT_3_0 or _3_1, the samples of every port copied out, and
    // the library's storage released.
    py::list setup(const Rules& rules, const std::string& revision);

    // The block between RWG functions (rows) and port functions (cols), or
    // with port_testing the N block between port functions (rows) and RWG
    // functions (cols).
    ComplexArray assemble(const Rules& rules, const std::string& op, double k, std::int32_t region,
                          const IntArray& rows, const IntArray& cols, bool port_testing, int threads) const;

    // WAV_BF_VEC_S (or WAV_BF_DIV_S) of port function `index` at every point.
    DoubleArray values(int index, const DoubleArray& points, bool divergence) const;

    int port_count() const { return records_->port_count(); }

  private:
    Mesh& mesh_;
    std::unique_ptr<host::PortRecords> records_;
    PortFunctions functions_;
};

}  // namespace sie::python
