// The extension module siekernels._core: the host kit's records and the
// library's entry points over numpy arrays. The package siekernels checks
// shapes, types and index ranges before it calls in here; the checks of the
// extension guard the memory the library reads.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

py::tuple read_gmsh(const std::string& path) {
    try {
        return plain_tuple(solver::read_gmsh(path).mesh);
    } catch (const solver::MeshError& e) {
        throw py::value_error(e.what());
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
            return std::make_unique<Rules>(host::RuleCounts{far_test, near_test, far_source, near_source, segment});
        }))
        .def_property_readonly("counts", [](const Rules& r) {
            const auto& c = r.counts();
            return py::make_tuple(c.far_test, c.near_test, c.far_source, c.near_source, c.segment);
        });

    m.def("assemble", &assemble);
    m.def("plane_wave", &plane_wave);
    m.def("bistatic_rcs", &bistatic_rcs);
    py::class_<DualFunctions>(m, "DualFunctions")
        .def(py::init<const Mesh&, const Rules&>())
        .def("mfie", &DualFunctions::mfie)
        .def("mfie_excitation", &DualFunctions::mfie_excitation);

    py::class_<host::PortDescription>(m, "PortDescription")
        .def_property_readonly("first", [](const host::PortDescription& p) { return p.triangles.first; })
        .def_property_readonly("last", [](const host::PortDescription& p) { return p.triangles.last; })
        .def_property_readonly("mode_count", [](const host::PortDescription& p) { return p.modes.size(); });
    m.def("make_port", &make_port);

    py::class_<Ports>(m, "Ports")
        .def(py::init<Mesh&, std::vector<host::PortDescription>>(), py::keep_alive<1, 2>())
        .def_property_readonly("port_count", &Ports::port_count)
        .def_property_readonly("functions", &Ports::functions)
        .def("modes", &Ports::modes)
        .def("setup", &Ports::setup)
        .def("assemble", &Ports::assemble)
        .def("values", &Ports::values);
}
