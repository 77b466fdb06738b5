/*
 * Turns numpy arguments into the host kit's port structures and hands the results of the library's
 * port routines back as arrays. A description from make_port goes into a Ports object, which packs
 * its descriptions into records tied to one mesh and derives the list of port functions from them.
 * values() and assemble() take positions in that list, so an index has meaning only for the Ports
 * object it was made for. setup() is the one method here that writes to the mesh's records and to
 * the library's sample storage; it copies the samples out before releasing them.
 */
#include "port_binding.h"

#include <cstring>
#include <span>

#include "siekernels/siekernels.h"

namespace sie::python {
namespace {

// Reads an array of the library's samples through its descriptor into a
// C-ordered numpy array whose axes are the descriptor's, last first.
template <class Descriptor>
DoubleArray read_samples(const Descriptor& d, std::size_t rank) {
    std::vector<py::ssize_t> shape(rank);
    // The axes are reversed because the descriptor's first dimension varies fastest while numpy's
    // last one does. Extents 3, 2, 7 (component, mode, point) become the shape (7, 2, 3).
    for (std::size_t i = 0; i < rank; ++i) shape[i] = static_cast<py::ssize_t>(d.dim[rank - 1 - i].extent);
    DoubleArray out(shape);
    double* o = out.mutable_data();
    const auto* base = static_cast<const unsigned char*>(d.base);
    const py::ssize_t total = out.size();
    // Splits the flat C-order index into one subscript per dimension, fastest first. With extents
    // 3, 2, 7 and strides 8, 24, 48, flat 10 gives subscripts 1, 1, 1 and the offset 8 + 24 + 48 =
    // 80. An extent of zero makes total zero, so the remainder is never taken by zero.
    for (py::ssize_t flat = 0; flat < total; ++flat) {
        py::ssize_t rest = flat, offset = 0;
        for (std::size_t dim = 0; dim < rank; ++dim) {  // dimension 1 varies fastest
            const py::ssize_t extent = d.dim[dim].extent;
            offset += (rest % extent) * d.dim[dim].stride;
            rest /= extent;
        }
        // Strides count bytes, hence the byte pointer; memcpy reads the double without assuming
        // that the address is aligned for one.
        std::memcpy(o + flat, base + offset, sizeof(double));
    }
    return out;
}

}  // namespace

std::int32_t mode_kind(const std::string& name) {
    if (name == "TEM") return MODE_KIND_TEM;
    if (name == "TE") return MODE_KIND_TE;
    if (name == "TM") return MODE_KIND_TM;
    throw py::value_error("mode kind: expected \"TE\", \"TM\" or \"TEM\", got \"" + name + "\"");
}

std::string mode_kind_name(std::int32_t kind) {
    // No code is rejected here: whatever is neither TEM nor TE comes back as "TM".
    return kind == MODE_KIND_TEM ? "TEM" : kind == MODE_KIND_TE ? "TE" : "TM";
}

host::PortDescription make_port(const std::string& shape, const DoubleArray& origin, const DoubleArray& normal,
                                const DoubleArray& x_direction, double dim_a, double dim_b, int first, int last,
                                const ModeList& modes) {
    const host::PortFrame frame = host::make_port_frame(vec3(origin, "origin"), vec3(normal, "normal"),
                                                        vec3(x_direction, "x_direction"));
    const host::TriangleRange range{first, last};
    std::vector<host::PortMode> list;
    if (shape == "rectangular") {
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // sides.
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
            // n numbers the roots of the Bessel function or of its derivative from 1, while the
            // azimuthal order m may be 0, as in TM01.
            if (m < 0 || n < 1) throw py::value_error("circular port: modes need m >= 0 and n >= 1");
            list.push_back(host::circular_mode(mode_kind(kind), m, n, dim_a));
        }
        return host::circular_port(frame, dim_a, range, list);
    }
    if (shape == "coaxial") {
        if (!(dim_a > 0.0) || !(dim_b > dim_a))
            throw py::value_error("coaxial port: expected 0 < inner < outer radius");
        for (const auto& [kind, m, n] : modes) {
            // mode_kind runs first, so an unknown name raises its own message rather than this
            // one.
            if (mode_kind(kind) != MODE_KIND_TEM || m != 0 || n != 0)
                throw py::value_error("coaxial port: only the TEM mode (\"TEM\", 0, 0) is supported");
            list.push_back(host::coaxial_tem_mode(dim_a, dim_b));
        }
        return host::coaxial_port(frame, dim_a, dim_b, range, list);
    }
    throw py::value_error("port shape: expected rectangular, circular or coaxial");
}

py::tuple append_aperture(const std::string& shape, const DoubleArray& nodes, const IntArray& triangles,
                          const IntArray& regions, const DoubleArray& origin, const DoubleArray& normal,
                          const DoubleArray& x_direction, double dim_a, double dim_b, int cells_a, int cells_b,
                          int region) {
    // The aperture functions extend this local mesh in place, and the arrays returned at the end
    // are built from it.
    host::PlainMesh m = plain_mesh(nodes, triangles, regions);
    const host::PortFrame frame = host::make_port_frame(vec3(origin, "origin"), vec3(normal, "normal"),
                                                        vec3(x_direction, "x_direction"));
    host::TriangleRange range;
    // A circular aperture uses only dim_a and cells_a; dim_b and cells_b are ignored for it.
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

Ports::Ports(Mesh& mesh, std::vector<host::PortDescription> ports)
    : mesh_(mesh) {
    const int triangles = mesh.triangle_count();
    // The range is inclusive: on a mesh of 8 triangles a last of 7 passes and 8 is refused. A port
    // with an empty range skips the test. This loop has to stay ahead of the construction of the
    // records, which moves the descriptions out of ports.
    for (const auto& p : ports)
        if (p.triangles.count() > 0 && (p.triangles.first < 0 || p.triangles.last >= triangles))
            throw py::value_error("port triangles " + std::to_string(p.triangles.first) + ".." +
                                  std::to_string(p.triangles.last) + " lie outside the mesh's " +
                                  std::to_string(triangles) + " triangles");
    records_ = std::make_unique<host::PortRecords>(std::move(ports), mesh.records().base());
    functions_ = port_functions(*records_);
}

py::list Ports::functions() const {
    py::list out;
    for (int p = 0; p < records_->port_count(); ++p) {
        const auto& modes = records_->description(p).modes;
        for (std::size_t mode = 0; mode < modes.size(); ++mode)
            out.append(py::make_tuple(p, mode, mode_kind_name(modes[mode].kind), modes[mode].m, modes[mode].n));
    }
    return out;
}

py::list Ports::modes(int port) const {
    if (port < 0 || port >= records_->port_count()) throw py::index_error("port: index out of range");
    py::list out;
    for (const auto& mode : records_->description(port).modes)
        out.append(py::dict(py::arg("kind") = mode_kind_name(mode.kind), py::arg("m") = mode.m,
                            py::arg("n") = mode.n, py::arg("kc") = mode.kc, py::arg("amplitude") = mode.amplitude));
    return out;
}

py::list Ports::setup(const Rules& rules, const std::string& revision) {
    if (revision != "3.0" && revision != "3.1")
        throw py::value_error("revision: expected \"3.0\" or \"3.1\", got \"" + revision + "\"");
    // The reader below works from the mesh's triangle table, so the points of this rule must be
    // set first. The mesh is shared, not owned, and keeps them after the call.
    mesh_.records().set_quad_points(rules.rule());
    const bool basis = revision == "3.0";
    if (basis)
        READ_WAVE_PORT_3_0(mesh_.records().triangle_table(), nullptr, &rules.rule(), &records_->set());
    else
        READ_WAVE_PORT_3_1(mesh_.records().triangle_table(), nullptr, &rules.rule(), &records_->set());
    py::list out;
    for (int p = 0; p < records_->port_count(); ++p) {
        const WAVE_PORT& w = records_->port(p);
        // Revision 3.0 delivers weighted basis functions and divergences, 3.1 the field samples;
        // the dictionary keys follow the same choice.
        const ARRAY_DESCRIPTOR_1D& table = basis ? w.basis_samples : w.field_samples;
        std::vector<DoubleArray> first, second;
        // The table holds one record per triangle of the port, reached by its byte stride. Each
        // record has its own descriptors, so every triangle yields separate arrays: (point, mode,
        // component) for vectors and (point, mode) for divergences.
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
    // Must come after the loop, since w and its tables point into this storage. The returned
    // arrays hold copies and stay valid.
    records_->release_samples();
    return out;
}

DoubleArray Ports::values(int index, const DoubleArray& points, bool divergence) const {
    require_indices(std::span<const std::int32_t>(&index, 1), functions_.size(), "function");
    require_shape(points, "points", {-1, 3});
    const WAV_RECORD& f = functions_[index];
    // port_index is in the library's numbering, so the first port's number is subtracted to get a
    // position from 0: if port 0 has number 1, a port_index of 3 selects port 2.
    const WAVE_PORT& port = records_->port(static_cast<int>(f.port_index - records_->port_number(0)));
    const py::ssize_t count = points.shape(0);
    // A divergence is one number per point, shape (count); a vector value takes three, shape
    // (count, 3).
    DoubleArray out = divergence ? DoubleArray(count) : DoubleArray({count, py::ssize_t{3}});
    for (py::ssize_t p = 0; p < count; ++p) {
        // Stepping by three doubles relies on points being contiguous in C order.
        const double* r = points.data() + 3 * p;
        if (divergence)
            WAV_BF_DIV_S(&port, &f.mode_no, &f.mode_kind, &f.m, &f.n, r, out.mutable_data() + p);
        else
            WAV_BF_VEC_S(&port, &f.mode_no, &f.mode_kind, &f.m, &f.n, r, out.mutable_data() + 3 * p);
    }
    return out;
}

ComplexArray Ports::assemble(const Rules& rules, const std::string& op, double k, std::int32_t region,
                             const IntArray& rows, const IntArray& cols, bool port_testing, int threads) const {
    const Operator which = parse_operator(op);
    if (port_testing && which != Operator::n)
        throw py::value_error("testing with port functions: only the operator \"N\" is available");
    const auto test = indices(rows, "rows"), basis = indices(cols, "cols");
    const std::size_t rwg_count = mesh_.records().rwg().size();
    // Rows and columns swap roles with port_testing, and so do their bounds. With 40 RWG and 3
    // port functions, rows are checked against 40 and columns against 3, or the reverse when
    // testing with ports.
    require_indices(test, port_testing ? functions_.size() : rwg_count, "rows");
    require_indices(basis, port_testing ? rwg_count : functions_.size(), "cols");
    ComplexArray z({static_cast<py::ssize_t>(test.size()), static_cast<py::ssize_t>(basis.size())});
    cplx* out = z.mutable_data();
    const EntrySettings settings{0.0, region, k, threads};
    // From here on no Python object may be touched, which is why the array is allocated and its
    // pointer taken beforehand. Declared after z, the guard is destroyed first, so the lock is
    // held again before z could be released if a fill throws.
    py::gil_scoped_release unlocked;
    if (port_testing)
        fill_port_rwg_n_block(mesh_.records(), rules.rule(), *records_, functions_, settings, test, basis, out);
    else
        fill_rwg_port_block(mesh_.records(), rules.rule(), *records_, functions_, which, settings, test, basis,
                            out);
    return z;
}

}  // namespace sie::python
