// The extension module siekernels._core: the host kit's records and the
// library's entry points over numpy arrays. The package siekernels checks
// shapes, types and index ranges before it calls in here; the checks of the
// extension guard the memory the library reads.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "arrays.h"
#include "dual_binding.h"
#include "farfield_binding.h"
#include "host/mesh.h"
#include "mesh_binding.h"
#include "port_binding.h"
#include "solver/linalg/thread_policy.h"
#include "solver/mesh/gmsh_reader.h"

namespace sie::python {
namespace {

// Wave impedance of free space, eta0 = mu0 c (ohm).
constexpr double kFreeSpaceImpedance = 376.730313668;

// A MeshError from the reader becomes a ValueError with the same message. Other exceptions are
// left to pybind11's own translation.
py::tuple read_gmsh(const std::string& path) {
    try {
        return plain_tuple(solver::read_gmsh(path).mesh);
    } catch (const solver::MeshError& e) {
        throw py::value_error(e.what());
    }
}


// The side an operator's identity term and region select: 1 (the region
// the normals face) or 2.
std::int32_t checked_region(std::int32_t region) {
    // Checked here because assemble passes the region on to the library unexamined. The value is
    // returned so that the check fits inside an argument list.
    if (region != 1 && region != 2)
        throw py::value_error("region: expected 1 (the side the normals face) or 2 (the other side), got " +
                              std::to_string(region));
    return region;
}

// Formats a length for an error message with six significant digits. std::to_string would print a
// small offset such as 1e-7 as 0.000000. The longest result, like -1.23457e-308, has 13 characters
// and fits the buffer.
std::string g(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The ports against their triangles: no two ports share a triangle, and
// each port's triangles lie in its frame's plane and inside its shape (a
// description too small for its triangles, or off their place, is refused
// rather than handed to the library; a port larger than its triangles is
// allowed, as a part of an aperture).
void check_ports(const Mesh& mesh, const std::vector<host::PortDescription>& ports) {
    const host::PlainMesh& m = mesh.records().plain();
    const int triangles = mesh.triangle_count();
    // The first pass compares each port with those before it, so each pair is looked at once. It
    // runs in full before any geometry is tested, so an overlap is reported ahead of a misplaced
    // triangle.
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const auto& r = ports[p].triangles;
        if (r.count() > 0 && (r.first < 0 || r.last >= triangles)) continue;  // refused by Ports itself
        for (std::size_t q = 0; q < p; ++q) {
            const auto& o = ports[q].triangles;
            // Both ends of a range are inclusive, and two ranges overlap when each starts no later
            // than the other ends. 0..3 and 3..5 share triangle 3 and are refused; 0..3 and 4..5
            // pass because 4 <= 3 is false. Empty ranges overlap nothing.
            if (r.count() > 0 && o.count() > 0 && r.first <= o.last && o.first <= r.last)
                throw py::value_error("ports " + std::to_string(q) + " and " + std::to_string(p) +
                                      ": triangle ranges " + std::to_string(o.first) + ".." + std::to_string(o.last) +
                                      " and " + std::to_string(r.first) + ".." + std::to_string(r.last) +
                                      " overlap; expected each triangle in one port at most");
        }
    }
    for (std::size_t p = 0; p < ports.size(); ++p) {
        const host::PortDescription& d = ports[p];
        // Empty or out-of-range triangle ranges are skipped again, because the loop below indexes
        // the mesh's triangles with them directly.
        if (d.triangles.count() <= 0 || d.triangles.first < 0 || d.triangles.last >= triangles) continue;
        const host::PortFrame& f = d.frame;
        const double pi = 3.14159265358979323846;
        // The nominal area of the port: width times height for a rectangle, a disc of radius dim_a
        // for a circle, and otherwise the ring between dim_a and dim_b.
        const double nominal = d.kind == SIE_PORT_RECTANGULAR ? d.dim_a * d.dim_b
                               : d.kind == SIE_PORT_CIRCULAR  ? pi * d.dim_a * d.dim_a
                                                              : pi * (d.dim_b * d.dim_b - d.dim_a * d.dim_a);
        // The tolerance scales with the port, so the test does not depend on the unit of length. A
        // rectangle of 0.02 by 0.01 has area 2e-4 and size 0.0141, which gives a tolerance of
        // about 1.4e-8. The absolute value keeps the root real if dim_b is less than dim_a.
        const double size = std::sqrt(std::abs(nominal)), tol = 1e-6 * size;
        const std::string where = "port " + std::to_string(p) + ": ";
        for (int t = d.triangles.first; t <= d.triangles.last; ++t) {
            for (int k = 0; k < 3; ++k) {
                const auto& n = m.nodes[m.triangles[t][k]];
                double local[3] = {0, 0, 0};
                // Projects the node's offset from the origin onto the frame's axes. The results
                // are true distances only if the three vectors have unit length and are
                // perpendicular to each other.
                for (int c = 0; c < 3; ++c) {
                    const double d0 = n[c] - f.origin[c];
                    local[0] += d0 * f.axis_x[c];
                    local[1] += d0 * f.axis_y[c];
                    local[2] += d0 * f.unit_normal[c];
                }
                // The offset is signed along the port's normal, and the message keeps the sign to
                // show on which side the triangle lies.
                if (std::abs(local[2]) > tol)
                    throw py::value_error(where + "triangle " + std::to_string(t) + " lies " + g(local[2]) +
                                          " off the port's plane; expected the port's triangles in its plane");
                // For a rectangle the origin is a corner, with u running from 0 to dim_a and v
                // from 0 to dim_b. For the other shapes it is the centre, and only the distance
                // rho counts.
                const double u = local[0], v = local[1], rho = std::hypot(u, v);
                // Only nodes are tested. Rectangle and disc are convex, so three nodes inside put
                // the whole triangle inside. The ring is not convex, and its inner limit is looser
                // than the outer one: with dim_a = 1, a node at rho = 0.95 passes and one at 0.85
                // is refused.
                const bool inside = d.kind == SIE_PORT_RECTANGULAR
                                        ? u >= -tol && v >= -tol && u <= d.dim_a + tol && v <= d.dim_b + tol
                                    : d.kind == SIE_PORT_CIRCULAR ? rho <= d.dim_a + tol
                                                                  : rho <= d.dim_b + tol && rho >= d.dim_a * 0.9;
                if (!inside)
                    throw py::value_error(where + "triangle " + std::to_string(t) + " reaches outside the port (a " +
                                          "node at (" + g(u) + ", " + g(v) + ") in its frame); expected the " +
                                          "port's size and place to match its triangles");
            }
        }
    }
}

}  // namespace
}  // namespace sie::python

PYBIND11_MODULE(_core, m) {
    sie::solver::apply_thread_policy(false);  // numpy may be running its BLAS
    using namespace sie::python;
    namespace host = sie::host;
    m.doc() = "The siekernels library and its host kit (use the package siekernels).";
    m.attr("FREE_SPACE_IMPEDANCE") = kFreeSpaceImpedance;

    // The functions are bound without argument names, so Python has to pass their arguments by
    // position and in the C++ order. Generated meshes leave as plain tuples, which can be fed to
    // the Mesh constructor.
    m.def("icosphere", [](double radius, int level) { return plain_tuple(host::icosphere(radius, level)); });
    m.def("plate_grid",
          [](double lx, double ly, int nx, int ny) { return plain_tuple(host::plate_grid(lx, ly, nx, ny)); });
    m.def("two_triangles", [](double fold, double edge, double height) {
        return plain_tuple(host::two_triangles(fold, edge, height));
    });
    m.def("read_gmsh", &read_gmsh);
    m.def("triangle_rule", &triangle_rule);
    m.def("append_aperture", &append_aperture);

    py::class_<Mesh>(m, "Mesh")
        .def(py::init<const DoubleArray&, const IntArray&, const IntArray&>())
        .def_property_readonly("unknowns", &Mesh::unknowns)
        .def_property_readonly("plain", &Mesh::plain)
        .def_property_readonly("edges", &Mesh::edges)
        .def_property_readonly("rwg_edges", &Mesh::rwg_edges)
        .def_property_readonly("rwg_triangles", [](const Mesh& s) { return s.rwg_pairs(false); })
        .def_property_readonly("rwg_free_vertices", [](const Mesh& s) { return s.rwg_pairs(true); })
        .def_property_readonly("edge_lengths", &Mesh::edge_lengths)
        .def_property_readonly("areas", &Mesh::areas)
        .def_property_readonly("normals", &Mesh::normals)
        .def("rwg_values", &Mesh::rwg_values);

    py::class_<Rules>(m, "Rules")
        .def(py::init([](int far_test, int near_test, int far_source, int near_source, int segment) {
            // The braces fill RuleCounts by position, so the order of the five integers must match
            // its fields. The counts property returns them in the same order.
            return std::make_unique<Rules>(host::RuleCounts{far_test, near_test, far_source, near_source, segment});
        }))
        .def_property_readonly("counts", [](const Rules& r) {
            const auto& c = r.counts();
            return py::make_tuple(c.far_test, c.near_test, c.far_source, c.near_source, c.segment);
        });

    // Wrapped in a lambda only to put checked_region in front of the C++ function; the other
    // arguments pass through unchanged.
    m.def("assemble", [](const Mesh& mesh, const Rules& rules, const std::string& op, double k, double near_distance,
                         std::int32_t region, const IntArray& rows, const IntArray& cols, int threads) {
        return assemble(mesh, rules, op, k, near_distance, checked_region(region), rows, cols, threads);
    });
    m.def("plane_wave", &plane_wave);
    m.def("bistatic_rcs", &bistatic_rcs);
    py::class_<DualFunctions>(m, "DualFunctions")
        .def(py::init<const Mesh&, const Rules&>())
        .def("mfie", &DualFunctions::mfie)
        .def("mfie_excitation", &DualFunctions::mfie_excitation);

    // No constructor is bound, so Python cannot create a description directly, and the properties
    // are read-only.
    py::class_<host::PortDescription>(m, "PortDescription")
        .def_property_readonly("first", [](const host::PortDescription& p) { return p.triangles.first; })
        .def_property_readonly("last", [](const host::PortDescription& p) { return p.triangles.last; })
        .def_property_readonly("mode_count", [](const host::PortDescription& p) { return p.modes.size(); });
    m.def("make_port", &make_port);

    py::class_<Ports>(m, "Ports")
        .def(py::init([](Mesh& mesh, std::vector<host::PortDescription> ports) {
                 // The geometry check must come before the move below, which hands the
                 // descriptions over. The vector is pybind11's own conversion of the Python
                 // sequence, so moving from it leaves the caller's list intact. keep_alive<1, 2>
                 // then keeps the mesh alive as long as the new Ports object.
                 check_ports(mesh, ports);
                 return std::make_unique<Ports>(mesh, std::move(ports));
             }),
             py::keep_alive<1, 2>())
        .def_property_readonly("port_count", &Ports::port_count)
        .def_property_readonly("functions", &Ports::functions)
        .def("modes", &Ports::modes)
        .def("setup", &Ports::setup)
        .def("assemble",
             [](const Ports& p, const Rules& rules, const std::string& op, double k, std::int32_t region,
                const IntArray& rows, const IntArray& cols, bool port_testing, int threads) {
                 // The region passes the same check as in the module-level assemble, whether ports
                 // are the testing or the basis functions.
                 return p.assemble(rules, op, k, checked_region(region), rows, cols, port_testing, threads);
             })
        .def("values", &Ports::values);
}
