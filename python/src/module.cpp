// The extension module siekernels._core: the host kit's records and the
// library's entry points over numpy arrays. The package siekernels checks
// shapes, types and index ranges before it calls in here; the checks below
// guard the memory the library reads.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fill.h"
#include "host/mesh.h"
#include "host/ports.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"
#include "solver/gmsh_reader.h"

namespace py = pybind11;

namespace sie::python {
namespace {

using DoubleArray = py::array_t<double, py::array::c_style>;
using IntArray = py::array_t<std::int32_t, py::array::c_style>;
using ComplexArray = py::array_t<cplx, py::array::f_style>;

// Wave impedance of free space, eta0 = mu0 c (ohm).
constexpr double kFreeSpaceImpedance = 376.730313668;

void require_shape(const py::array& a, const char* name, std::initializer_list<py::ssize_t> shape) {
    bool ok = a.ndim() == static_cast<py::ssize_t>(shape.size());
    int d = 0;
    for (py::ssize_t extent : shape) {
        if (ok && extent >= 0 && a.shape(d) != extent) ok = false;
        ++d;
    }
    if (!ok) throw py::value_error(std::string(name) + ": wrong shape");
}

std::span<const std::int32_t> indices(const IntArray& a, const char* name) {
    require_shape(a, name, {-1});
    return {a.data(), static_cast<std::size_t>(a.size())};
}

void require_indices(std::span<const std::int32_t> list, std::size_t count, const char* name) {
    for (std::int32_t i : list)
        if (i < 0 || static_cast<std::size_t>(i) >= count)
            throw py::index_error(std::string(name) + ": index out of range");
}

host::Vec3 vec3(const DoubleArray& a, const char* name) {
    require_shape(a, name, {3});
    return {a.data()[0], a.data()[1], a.data()[2]};
}

DoubleArray to_array(const std::vector<std::array<double, 3>>& rows) {
    DoubleArray out({static_cast<py::ssize_t>(rows.size()), py::ssize_t{3}});
    if (!rows.empty()) std::memcpy(out.mutable_data(), rows.data(), rows.size() * sizeof rows[0]);
    return out;
}

IntArray to_array(const std::vector<std::array<int, 3>>& rows) {
    IntArray out({static_cast<py::ssize_t>(rows.size()), py::ssize_t{3}});
    if (!rows.empty()) std::memcpy(out.mutable_data(), rows.data(), rows.size() * sizeof rows[0]);
    return out;
}

IntArray to_array(const std::vector<int>& values) {
    IntArray out(static_cast<py::ssize_t>(values.size()));
    if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof values[0]);
    return out;
}

py::tuple plain_tuple(const host::PlainMesh& m) {
    return py::make_tuple(to_array(m.nodes), to_array(m.triangles), to_array(m.region));
}

host::PlainMesh plain_mesh(const DoubleArray& nodes, const IntArray& triangles, const IntArray& regions) {
    require_shape(nodes, "nodes", {-1, 3});
    require_shape(triangles, "triangles", {-1, 3});
    require_shape(regions, "regions", {triangles.shape(0)});
    host::PlainMesh m;
    m.nodes.resize(nodes.shape(0));
    m.triangles.resize(triangles.shape(0));
    m.region.assign(regions.data(), regions.data() + regions.size());
    if (!m.nodes.empty()) std::memcpy(m.nodes.data(), nodes.data(), m.nodes.size() * sizeof m.nodes[0]);
    if (!m.triangles.empty())
        std::memcpy(m.triangles.data(), triangles.data(), m.triangles.size() * sizeof m.triangles[0]);
    return m;
}

// The records of one mesh; read-only once built, except for the quadrature
// points that a port set-up stores in the triangles.
class Mesh {
  public:
    Mesh(const DoubleArray& nodes, const IntArray& triangles, const IntArray& regions)
        : records_(std::make_unique<host::MeshRecords>(plain_mesh(nodes, triangles, regions))) {}

    host::MeshRecords& records() { return *records_; }
    const host::MeshRecords& records() const { return *records_; }
    int unknowns() const { return records_->unknowns(); }
    int triangle_count() const { return static_cast<int>(records_->plain().triangles.size()); }

    py::tuple plain() const { return plain_tuple(records_->plain()); }

    IntArray edges() const {
        const auto& e = records_->edges();
        IntArray out({static_cast<py::ssize_t>(e.size()), py::ssize_t{2}});
        auto o = out.mutable_unchecked<2>();
        for (std::size_t i = 0; i < e.size(); ++i) o(i, 0) = e[i].nodes[0], o(i, 1) = e[i].nodes[1];
        return out;
    }

    IntArray rwg_edges() const { return to_array(records_->rwg_edge()); }

    // Triangles (0-based) or free-vertex nodes (0-based) of T+ and T-.
    IntArray rwg_pairs(bool vertices) const {
        const auto& rwg = records_->rwg();
        const auto& base = records_->base();
        IntArray out({static_cast<py::ssize_t>(rwg.size()), py::ssize_t{2}});
        auto o = out.mutable_unchecked<2>();
        for (std::size_t i = 0; i < rwg.size(); ++i) {
            if (vertices) {
                o(i, 0) = static_cast<std::int32_t>(rwg[i].vertex_plus - base.node);
                o(i, 1) = static_cast<std::int32_t>(rwg[i].vertex_minus - base.node);
            } else {
                o(i, 0) = static_cast<std::int32_t>(rwg[i].tri_plus - base.triangle);
                o(i, 1) = static_cast<std::int32_t>(rwg[i].tri_minus - base.triangle);
            }
        }
        return out;
    }

    DoubleArray edge_lengths() const {
        const auto& rwg = records_->rwg();
        const double* lengths = static_cast<const double*>(records_->mesh().edge_length.base);
        DoubleArray out(static_cast<py::ssize_t>(rwg.size()));
        for (std::size_t i = 0; i < rwg.size(); ++i)
            out.mutable_data()[i] = lengths[rwg[i].edge - records_->base().edge];
        return out;
    }

    DoubleArray areas() const {
        DoubleArray out(triangle_count());
        for (int t = 0; t < triangle_count(); ++t) out.mutable_data()[t] = records_->triangle(t).area;
        return out;
    }

    DoubleArray normals() const {
        DoubleArray out({py::ssize_t{triangle_count()}, py::ssize_t{3}});
        auto o = out.mutable_unchecked<2>();
        for (int t = 0; t < triangle_count(); ++t)
            for (int c = 0; c < 3; ++c) o(t, c) = records_->triangle(t).unit_normal[c];
        return out;
    }

    // RWG_BF_VEC_S (or RWG_BF_DIV_S) of function `index` on T+ (side +1) or
    // T- (side -1) at every point.
    DoubleArray rwg_values(int index, int side, const DoubleArray& points, bool divergence) const {
        require_indices(std::span<const std::int32_t>(&index, 1), records_->rwg().size(), "function");
        require_shape(points, "points", {-1, 3});
        const RWG_RECORD& f = records_->rwg()[index];
        const std::int32_t sign = side;
        const std::int32_t tri = side > 0 ? f.tri_plus : f.tri_minus;
        const std::int32_t free_vertex = side > 0 ? f.vertex_plus : f.vertex_minus;
        const py::ssize_t count = points.shape(0);
        DoubleArray out = divergence ? DoubleArray(count) : DoubleArray({count, py::ssize_t{3}});
        for (py::ssize_t p = 0; p < count; ++p) {
            const double* r = points.data() + 3 * p;
            if (divergence)
                RWG_BF_DIV_S(&records_->mesh(), &f.edge, &sign, &tri, &free_vertex, r, out.mutable_data() + p);
            else
                RWG_BF_VEC_S(&records_->mesh(), &f.edge, &sign, &tri, &free_vertex, r, out.mutable_data() + 3 * p);
        }
        return out;
    }

  private:
    std::unique_ptr<host::MeshRecords> records_;
};

// The QUAD_RULE of the solver: every published rule and the chosen counts.
class Rules {
  public:
    explicit Rules(const host::RuleCounts& counts) : counts_(counts) {
        const std::pair<int, const char*> checks[] = {{counts.far_test, "far"},
                                                      {counts.near_test, "near"},
                                                      {counts.far_source, "far_source"},
                                                      {counts.near_source, "near_source"}};
        for (const auto& [count, name] : checks)
            if (!host::has_triangle_rule(count))
                throw py::value_error(std::string(name) + ": no triangle rule with " + std::to_string(count) +
                                      " points; expected 1, 3, 4, 6, 7, 12, 13 or n*n with n >= 3");
        if (counts.segment < 1 || counts.segment > kMaxSegment)
            throw py::value_error("segment: expected 1 to " + std::to_string(kMaxSegment) + " points");
        std::set<int> all(host::published_triangle_counts().begin(), host::published_triangle_counts().end());
        for (int c : {counts.far_test, counts.near_test, counts.far_source, counts.near_source}) all.insert(c);
        tables_ = std::make_unique<host::QuadratureTables>(std::vector<int>(all.begin(), all.end()),
                                                           std::max(kSegmentTableRows, counts.segment));
        tables_->set_counts(counts);
    }
    const QUAD_RULE& rule() const { return tables_->rule(); }
    const host::RuleCounts& counts() const { return counts_; }

  private:
    static constexpr int kMaxSegment = 64;
    static constexpr int kSegmentTableRows = 10;
    host::RuleCounts counts_;
    std::unique_ptr<host::QuadratureTables> tables_;
};

py::tuple triangle_rule(int count) {
    if (!host::has_triangle_rule(count))
        throw py::value_error("no triangle rule with " + std::to_string(count) + " points");
    const host::TriangleRule r = host::triangle_rule(count);
    DoubleArray weights(r.count());
    DoubleArray bary({py::ssize_t{r.count()}, py::ssize_t{3}});
    for (int q = 0; q < r.count(); ++q) {
        weights.mutable_data()[q] = r.weight[q];
        bary.mutable_data()[3 * q] = r.bary_1[q];
        bary.mutable_data()[3 * q + 1] = r.bary_2[q];
        bary.mutable_data()[3 * q + 2] = r.bary_3[q];
    }
    return py::make_tuple(weights, bary);
}

Operator parse_operator(const std::string& name) {
    if (name == "L") return Operator::l;
    if (name == "K") return Operator::k;
    if (name == "N") return Operator::n;
    throw py::value_error("operator: expected \"L\", \"K\" or \"N\", got \"" + name + "\"");
}

ComplexArray assemble(const Mesh& mesh, const Rules& rules, const std::string& op, double k,
                      double near_distance, std::int32_t region, const IntArray& rows, const IntArray& cols,
                      int threads) {
    const Operator which = parse_operator(op);
    const auto test = indices(rows, "rows"), basis = indices(cols, "cols");
    require_indices(test, mesh.records().rwg().size(), "rows");
    require_indices(basis, mesh.records().rwg().size(), "cols");
    ComplexArray z({static_cast<py::ssize_t>(test.size()), static_cast<py::ssize_t>(basis.size())});
    cplx* out = z.mutable_data();
    const EntrySettings settings{near_distance, region, k, threads};
    py::gil_scoped_release unlocked;
    fill_rwg_block(mesh.records(), rules.rule(), which, settings, test, basis, out);
    return z;
}

py::array_t<cplx> plane_wave(const Mesh& mesh, const Rules& rules, double k, const DoubleArray& direction,
                             const DoubleArray& polarization, const std::string& field, double eta,
                             const IntArray& rows, int threads) {
    if (field != "E" && field != "H") throw py::value_error("field: expected \"E\" or \"H\", got \"" + field + "\"");
    const host::Vec3 dir = vec3(direction, "direction"), pol = vec3(polarization, "polarization");
    const auto test = indices(rows, "rows");
    require_indices(test, mesh.records().rwg().size(), "rows");
    py::array_t<cplx> v(static_cast<py::ssize_t>(test.size()));
    cplx* out = v.mutable_data();
    py::gil_scoped_release unlocked;
    fill_plane_wave(mesh.records(), rules.rule(), field == "H", k, eta, pol.data(), dir.data(), test, threads, out);
    return v;
}

std::int32_t mode_kind(const std::string& name) {
    if (name == "TEM") return MODE_KIND_TEM;
    if (name == "TE") return MODE_KIND_TE;
    if (name == "TM") return MODE_KIND_TM;
    throw py::value_error("mode kind: expected \"TE\", \"TM\" or \"TEM\", got \"" + name + "\"");
}

std::string mode_kind_name(std::int32_t kind) {
    return kind == MODE_KIND_TEM ? "TEM" : kind == MODE_KIND_TE ? "TE" : "TM";
}

using ModeList = std::vector<std::tuple<std::string, int, int>>;

host::PortDescription make_port(const std::string& shape, const DoubleArray& origin, const DoubleArray& normal,
                                const DoubleArray& x_direction, double dim_a, double dim_b, int first, int last,
                                const ModeList& modes) {
    const host::PortFrame frame = host::make_port_frame(vec3(origin, "origin"), vec3(normal, "normal"),
                                                        vec3(x_direction, "x_direction"));
    const host::TriangleRange range{first, last};
    std::vector<host::PortMode> list;
    if (shape == "rectangular") {
        if (!(dim_a > 0.0) || !(dim_b > 0.0)) throw py::value_error("rectangular port: expected sides a, b > 0");
        for (const auto& [kind, m, n] : modes)
            list.push_back(host::rectangular_mode(mode_kind(kind), m, n, dim_a, dim_b));
        return host::rectangular_port(frame, dim_a, dim_b, range, list);
    }
    if (shape == "circular") {
        constexpr int kMaxOrder = 250;  // the bound of the library's Bessel scratch
        if (!(dim_a > 0.0)) throw py::value_error("circular port: expected a radius > 0");
        for (const auto& [kind, m, n] : modes) {
            if (m > kMaxOrder) throw py::value_error("circular port: azimuthal order above 250");
            if (m < 0 || n < 1) throw py::value_error("circular port: modes need m >= 0 and n >= 1");
            list.push_back(host::circular_mode(mode_kind(kind), m, n, dim_a));
        }
        return host::circular_port(frame, dim_a, range, list);
    }
    if (shape == "coaxial") {
        if (!(dim_a > 0.0) || !(dim_b > dim_a))
            throw py::value_error("coaxial port: expected 0 < inner < outer radius");
        for (const auto& [kind, m, n] : modes) {
            if (mode_kind(kind) != MODE_KIND_TEM || m != 0 || n != 0)
                throw py::value_error("coaxial port: only the TEM mode (\"TEM\", 0, 0) is supported");
            list.push_back(host::coaxial_tem_mode(dim_a, dim_b));
        }
        return host::coaxial_port(frame, dim_a, dim_b, range, list);
    }
    throw py::value_error("port shape: expected rectangular, circular or coaxial");
}

// The aperture of a port appended to a plain mesh: the new arrays and the
// 0-based range first..last of the aperture's triangles.
py::tuple append_aperture(const std::string& shape, const DoubleArray& nodes, const IntArray& triangles,
                          const IntArray& regions, const DoubleArray& origin, const DoubleArray& normal,
                          const DoubleArray& x_direction, double dim_a, double dim_b, int cells_a, int cells_b,
                          int region) {
    host::PlainMesh m = plain_mesh(nodes, triangles, regions);
    const host::PortFrame frame = host::make_port_frame(vec3(origin, "origin"), vec3(normal, "normal"),
                                                        vec3(x_direction, "x_direction"));
    host::TriangleRange range;
    if (shape == "rectangular")
        range = host::mesh_rectangular_aperture(m, frame, dim_a, dim_b, cells_a, cells_b, region);
    else if (shape == "circular")
        range = host::mesh_circular_aperture(m, frame, dim_a, cells_a, region);
    else if (shape == "coaxial")
        range = host::mesh_coaxial_aperture(m, frame, dim_a, dim_b, cells_a, cells_b, region);
    else
        throw py::value_error("aperture shape: expected rectangular, circular or coaxial");
    return py::make_tuple(to_array(m.nodes), to_array(m.triangles), to_array(m.region), range.first, range.last);
}

// Reads an array of the library's samples through its descriptor into a
// C-ordered numpy array whose axes are the descriptor's, last first.
template <class Descriptor>
DoubleArray read_samples(const Descriptor& d, std::size_t rank) {
    std::vector<py::ssize_t> shape(rank);
    for (std::size_t i = 0; i < rank; ++i) shape[i] = static_cast<py::ssize_t>(d.dim[rank - 1 - i].extent);
    DoubleArray out(shape);
    double* o = out.mutable_data();
    const auto* base = static_cast<const unsigned char*>(d.base);
    const py::ssize_t total = out.size();
    for (py::ssize_t flat = 0; flat < total; ++flat) {
        py::ssize_t rest = flat, offset = 0;
        for (std::size_t dim = 0; dim < rank; ++dim) {  // dimension 1 varies fastest
            const py::ssize_t extent = d.dim[dim].extent;
            offset += (rest % extent) * d.dim[dim].stride;
            rest /= extent;
        }
        std::memcpy(o + flat, base + offset, sizeof(double));
    }
    return out;
}

class Ports {
  public:
    Ports(Mesh& mesh, std::vector<host::PortDescription> ports) : mesh_(mesh) {
        const int triangles = mesh.triangle_count();
        for (const auto& p : ports)
            if (p.triangles.count() > 0 && (p.triangles.first < 0 || p.triangles.last >= triangles))
                throw py::value_error("port triangles " + std::to_string(p.triangles.first) + ".." +
                                      std::to_string(p.triangles.last) + " lie outside the mesh's " +
                                      std::to_string(triangles) + " triangles");
        records_ = std::make_unique<host::PortRecords>(std::move(ports), mesh.records().base());
        functions_ = port_functions(*records_);
    }

    // (port, mode position, kind, m, n) of every port function.
    py::list functions() const {
        py::list out;
        for (int p = 0; p < records_->port_count(); ++p) {
            const auto& modes = records_->description(p).modes;
            for (std::size_t mode = 0; mode < modes.size(); ++mode)
                out.append(py::make_tuple(p, mode, mode_kind_name(modes[mode].kind), modes[mode].m, modes[mode].n));
        }
        return out;
    }

    py::list modes(int port) const {
        if (port < 0 || port >= records_->port_count()) throw py::index_error("port: index out of range");
        py::list out;
        for (const auto& mode : records_->description(port).modes)
            out.append(py::dict(py::arg("kind") = mode_kind_name(mode.kind), py::arg("m") = mode.m,
                                py::arg("n") = mode.n, py::arg("kc") = mode.kc, py::arg("amplitude") = mode.amplitude));
        return out;
    }

    // READ_WAVE_PORT_3_0 or _3_1, the samples of every port copied out, and
    // the library's storage released.
    py::list setup(const Rules& rules, const std::string& revision) {
        if (revision != "3.0" && revision != "3.1")
            throw py::value_error("revision: expected \"3.0\" or \"3.1\", got \"" + revision + "\"");
        mesh_.records().set_quad_points(rules.rule());
        const bool basis = revision == "3.0";
        if (basis)
            READ_WAVE_PORT_3_0(mesh_.records().triangle_table(), nullptr, &rules.rule(), &records_->set());
        else
            READ_WAVE_PORT_3_1(mesh_.records().triangle_table(), nullptr, &rules.rule(), &records_->set());
        py::list out;
        for (int p = 0; p < records_->port_count(); ++p) {
            const WAVE_PORT& w = records_->port(p);
            const ARRAY_DESCRIPTOR_1D& table = basis ? w.basis_samples : w.field_samples;
            std::vector<DoubleArray> first, second;
            for (std::int64_t t = 0; t < table.dim[0].extent; ++t) {
                const auto* record = static_cast<const unsigned char*>(table.base) + t * table.dim[0].stride;
                if (basis) {
                    const auto& s = *reinterpret_cast<const PORT_BASIS_SAMPLES*>(record);
                    first.push_back(read_samples(s.weighted_basis, 3));
                    second.push_back(read_samples(s.weighted_div, 2));
                } else {
                    first.push_back(read_samples(reinterpret_cast<const PORT_FIELD_SAMPLES*>(record)->field, 3));
                }
            }
            py::dict d;
            if (basis) {
                d["weighted_basis"] = first;
                d["weighted_div"] = second;
            } else {
                d["field"] = first;
            }
            out.append(d);
        }
        records_->release_samples();
        return out;
    }

    ComplexArray assemble(const Rules& rules, const std::string& op, double k, std::int32_t region,
                          const IntArray& rows, const IntArray& cols, bool port_testing, int threads) const {
        const Operator which = parse_operator(op);
        if (port_testing && which != Operator::n)
            throw py::value_error("testing with port functions: only the operator \"N\" is available");
        const auto test = indices(rows, "rows"), basis = indices(cols, "cols");
        const std::size_t rwg_count = mesh_.records().rwg().size();
        require_indices(test, port_testing ? functions_.size() : rwg_count, "rows");
        require_indices(basis, port_testing ? rwg_count : functions_.size(), "cols");
        ComplexArray z({static_cast<py::ssize_t>(test.size()), static_cast<py::ssize_t>(basis.size())});
        cplx* out = z.mutable_data();
        const EntrySettings settings{0.0, region, k, threads};
        py::gil_scoped_release unlocked;
        if (port_testing)
            fill_port_rwg_n_block(mesh_.records(), rules.rule(), *records_, functions_, settings, test, basis, out);
        else
            fill_rwg_port_block(mesh_.records(), rules.rule(), *records_, functions_, which, settings, test, basis,
                                out);
        return z;
    }

    // WAV_BF_VEC_S (or WAV_BF_DIV_S) of port function `index` at every point.
    DoubleArray values(int index, const DoubleArray& points, bool divergence) const {
        require_indices(std::span<const std::int32_t>(&index, 1), functions_.size(), "function");
        require_shape(points, "points", {-1, 3});
        const WAV_RECORD& f = functions_[index];
        const WAVE_PORT& port = records_->port(static_cast<int>(f.port_index - records_->port_number(0)));
        const py::ssize_t count = points.shape(0);
        DoubleArray out = divergence ? DoubleArray(count) : DoubleArray({count, py::ssize_t{3}});
        for (py::ssize_t p = 0; p < count; ++p) {
            const double* r = points.data() + 3 * p;
            if (divergence)
                WAV_BF_DIV_S(&port, &f.mode_no, &f.mode_kind, &f.m, &f.n, r, out.mutable_data() + p);
            else
                WAV_BF_VEC_S(&port, &f.mode_no, &f.mode_kind, &f.m, &f.n, r, out.mutable_data() + 3 * p);
        }
        return out;
    }

    int port_count() const { return records_->port_count(); }

  private:
    Mesh& mesh_;
    std::unique_ptr<host::PortRecords> records_;
    PortFunctions functions_;
};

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
