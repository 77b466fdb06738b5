// numpy arrays in and out of the extension: shape checks, index lists, and
// the host kit's plain meshes as arrays.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>  // in every unit: the casters of std::vector and std::tuple

#include <array>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "host/mesh.h"
#include "host/ports.h"

namespace sie::python {

namespace py = pybind11;

using DoubleArray = py::array_t<double, py::array::c_style>;
using IntArray = py::array_t<std::int32_t, py::array::c_style>;
using ComplexArray = py::array_t<std::complex<double>, py::array::f_style>;

// Throws ValueError "<name>: wrong shape" unless a has the given extents
// (-1: any extent).
void require_shape(const py::array& a, const char* name, std::initializer_list<py::ssize_t> shape);

// A one-dimensional index array as a span.
std::span<const std::int32_t> indices(const IntArray& a, const char* name);

// Throws IndexError unless every index lies in 0..count-1.
void require_indices(std::span<const std::int32_t> list, std::size_t count, const char* name);

// A vector of three components.
host::Vec3 vec3(const DoubleArray& a, const char* name);

DoubleArray to_array(const std::vector<std::array<double, 3>>& rows);
IntArray to_array(const std::vector<std::array<int, 3>>& rows);
IntArray to_array(const std::vector<int>& values);

// (nodes, triangles, regions) of a plain mesh, and back.
py::tuple plain_tuple(const host::PlainMesh& m);
host::PlainMesh plain_mesh(const DoubleArray& nodes, const IntArray& triangles, const IntArray& regions);

}  // namespace sie::python
