/*
 * Checks numpy arrays coming in from Python and copies results out, raising ValueError for a wrong
 * shape and IndexError for a bad index. The shape check underlies the index, vector and mesh
 * readers, which run it before they touch the data. Index lists are viewed in place, while meshes
 * and results are copied.
 */
#include "arrays.h"

#include <cstring>
#include <string>

namespace sie::python {

void require_shape(const py::array& a, const char* name, std::initializer_list<py::ssize_t> shape) {
    // A wrong rank clears ok first, so a.shape(d) is not asked for a dimension the array lacks.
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
    // The span points into the array's own buffer, so the array must outlive it.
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
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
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
    // Needs the triangle check above, which guarantees that shape(0) exists; 5 triangles demand
    // exactly 5 regions.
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

}  // namespace sie::python
