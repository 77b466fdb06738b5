// Element access through the host's array descriptors.
//
// Every allocatable array the host hands over is described by base address,
// per-dimension extent, byte stride and lower bound. Element (i1, i2, ...)
// lies at
//
//   base + sum_d (i_d - lower_bound_d) * stride_d        (strides in bytes)
//
// Indices are used as they come: nothing is compared with the extents, as
// the host guarantees valid indices.
#pragma once

#include <cstdint>
#include <cstring>

#include "siekernels/siekernels.h"

namespace sie {

// Byte address of element (i1) of a rank-1 array.
inline const char* element_address(const ARRAY_DESCRIPTOR_1D& d, std::int64_t i1) {
    return static_cast<const char*>(d.base) + (i1 - d.dim[0].lower_bound) * d.dim[0].stride;
}

// Byte address of element (i1, i2) of a rank-2 array.
inline const char* element_address(const ARRAY_DESCRIPTOR_2D& d, std::int64_t i1, std::int64_t i2) {
    return static_cast<const char*>(d.base) + (i1 - d.dim[0].lower_bound) * d.dim[0].stride +
           (i2 - d.dim[1].lower_bound) * d.dim[1].stride;
}

// Byte address of element (i1, i2, i3) of a rank-3 array.
inline const char* element_address(const ARRAY_DESCRIPTOR_3D& d, std::int64_t i1, std::int64_t i2,
                                   std::int64_t i3) {
    return static_cast<const char*>(d.base) + (i1 - d.dim[0].lower_bound) * d.dim[0].stride +
           (i2 - d.dim[1].lower_bound) * d.dim[1].stride + (i3 - d.dim[2].lower_bound) * d.dim[2].stride;
}

// Typed element read. memcpy keeps the read free of alignment and aliasing
// assumptions about the host's buffers; it compiles to a plain load.
template <class T, class Descriptor, class... Index>
inline T element(const Descriptor& d, Index... i) {
    T value;
    std::memcpy(&value, element_address(d, static_cast<std::int64_t>(i)...), sizeof(T));
    return value;
}

// Writable element address and typed store, for the arrays the library
// allocates and fills itself (the port set-up's samples) and the records
// that hold their descriptors.
template <class Descriptor, class... Index>
inline char* mutable_element_address(Descriptor& d, Index... i) {
    return const_cast<char*>(element_address(static_cast<const Descriptor&>(d), static_cast<std::int64_t>(i)...));
}

template <class T, class Descriptor, class... Index>
inline void store_element(Descriptor& d, T value, Index... i) {
    std::memcpy(mutable_element_address(d, i...), &value, sizeof(T));
}

// The TRIANGLE record of triangle number t.
inline const TRIANGLE& triangle(const MESH_DATA& mesh, std::int32_t t) {
    return *reinterpret_cast<const TRIANGLE*>(element_address(mesh.triangles, t));
}

// Coordinates of node `node`. The node table is indexed (node, component);
// its first-dimension stride is taken as 8 bytes (one double after the
// other) whatever the descriptor holds, the second stride and both lower
// bounds are read. Components x, y, z are the three columns from the second
// dimension's lower bound on.
inline void node_coordinates(const MESH_DATA& mesh, std::int32_t node, double p[3]) {
    const ARRAY_DESCRIPTOR_2D& d = mesh.nodes;
    const char* first = static_cast<const char*>(d.base) + (node - d.dim[0].lower_bound) * std::int64_t{8};
    for (int c = 0; c < 3; ++c) {
        std::memcpy(&p[c], first + c * d.dim[1].stride, sizeof(double));
    }
}

// Length l of the edge carrying RWG function `edge`.
inline double edge_length(const MESH_DATA& mesh, std::int32_t edge) {
    return element<double>(mesh.edge_length, edge);
}

// Weight W(count, point) of a triangle rule.
inline double rule_weight(const QUAD_RULE& rule, std::int32_t count, std::int32_t point) {
    return element<double>(rule.weight, count, point);
}

}  // namespace sie
