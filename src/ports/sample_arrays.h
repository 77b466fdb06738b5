// The sample arrays the port set-up allocates and hands to the host.
//
// Every array is allocated zeroed with std::calloc, so that the host
// releases it with its runtime's free(). An array of no elements still gets
// a (one-byte) block, so that its base address is never null: the host
// takes a null base for an array that was never allocated.
//
// The descriptor of an allocated array gets base, element length, offset 0,
// the flags word SIE_DESCRIPTOR_FLAGS_ALLOCATED (5 with bit 30 set), rank,
// and extent, byte stride and lower bound per dimension; its reserved word
// is left as it was.
//
// Sizes are checked: when the byte size of an array does not fit the
// address space, or the allocation fails, the process writes one line to
// standard error naming the entry point, the port, the array and the size
// asked for, and ends with EXIT_FAILURE. Nothing is ever written through a
// null or short block.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "siekernels/siekernels.h"

namespace sie {

// What an allocation is for, for the message should it fail.
struct SampleArrayName {
    const char* routine;    // the entry point, e.g. "READ_WAVE_PORT_3_0"
    std::int64_t port;      // the port number
    const char* array;      // e.g. "basis_samples", "weighted_basis"
    std::int64_t triangle;  // the triangle whose record holds it, or 0 for the port's own array
};

// A zeroed block of prod(extents) elements of element_bytes each (extents
// non-negative); never null.
void* allocate_samples(const SampleArrayName& name, std::initializer_list<std::int64_t> extents,
                       std::int64_t element_bytes);

// Extent of a count that may come out negative: max(0, count).
inline std::int64_t extent_of(std::int64_t count) { return count < 0 ? 0 : count; }

void describe_allocated(ARRAY_DESCRIPTOR_1D& d, void* base, std::int64_t element_bytes, ARRAY_DIMENSION d1);
void describe_allocated(ARRAY_DESCRIPTOR_2D& d, void* base, std::int64_t element_bytes, ARRAY_DIMENSION d1,
                        ARRAY_DIMENSION d2);
void describe_allocated(ARRAY_DESCRIPTOR_3D& d, void* base, std::int64_t element_bytes, ARRAY_DIMENSION d1,
                        ARRAY_DIMENSION d2, ARRAY_DIMENSION d3);

}  // namespace sie
