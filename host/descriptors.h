// Filling the host's array descriptors over buffers the host kit owns.
#pragma once

#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie::host {

// One dimension of an array: extent, byte stride and lower bound.
struct Dimension {
    std::int64_t extent;
    std::int64_t stride;
    std::int64_t lower_bound;
};

// Shared by the three overloads below; it leaves `dim` untouched, so `rank` must equal the number
// of entries the caller then fills. Only the pointer is stored, so the buffer has to outlive the
// descriptor's use.
template <class Descriptor>
inline void describe_header(Descriptor& d, void* data, std::int64_t element_length, std::int64_t rank) {
    d.base = data;
    d.element_length = element_length;
    d.offset = 0;
    d.flags = 0;
    d.rank = rank;
    d.reserved = 0;
}

inline void describe(ARRAY_DESCRIPTOR_1D& d, void* data, std::int64_t element_length, Dimension d1) {
    describe_header(d, data, element_length, 1);
    d.dim[0] = {d1.extent, d1.stride, d1.lower_bound};
}

// Strides are copied as given and never derived from `element_length`, so the caller works them
// out in bytes. For packed 8-byte elements, 3 by n with the first index fastest, d1 has stride 8
// and d2 has stride 3 * 8 = 24.
inline void describe(ARRAY_DESCRIPTOR_2D& d, void* data, std::int64_t element_length, Dimension d1, Dimension d2) {
    describe_header(d, data, element_length, 2);
    d.dim[0] = {d1.extent, d1.stride, d1.lower_bound};
    d.dim[1] = {d2.extent, d2.stride, d2.lower_bound};
}

inline void describe(ARRAY_DESCRIPTOR_3D& d, void* data, std::int64_t element_length, Dimension d1, Dimension d2,
                     Dimension d3) {
    describe_header(d, data, element_length, 3);
    d.dim[0] = {d1.extent, d1.stride, d1.lower_bound};
    d.dim[1] = {d2.extent, d2.stride, d2.lower_bound};
    d.dim[2] = {d3.extent, d3.stride, d3.lower_bound};
}

}  // namespace sie::host
