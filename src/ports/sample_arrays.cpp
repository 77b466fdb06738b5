/*
 * Allocates zeroed sample blocks and fills in the descriptors that present them to the host.
 * allocate_samples either returns a block or ends the process through allocation_failure, so its
 * callers need no null check. The describe_allocated overloads share describe_header and copy the
 * dimensions as given, so strides and bounds are the caller's responsibility.
 */
#include "ports/sample_arrays.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace sie {
namespace {

// Writes "3 x 4 x 7 elements of 8 bytes" to the buffer (no heap: the
// message must come out also when memory is exhausted).
void shape_text(char* buffer, std::size_t size, std::initializer_list<std::int64_t> extents,
                std::int64_t element_bytes) {
    std::size_t used = 0;
    const char* separator = "";
    for (std::int64_t e : extents) {
        const int n = std::snprintf(buffer + used, size - used, "%s%" PRId64, separator, e);
        // snprintf returns the length it needed, so n at or above the space left means the text
        // was cut. Stopping here keeps used below size, and size - used cannot wrap.
        if (n < 0 || static_cast<std::size_t>(n) >= size - used) return;
        used += static_cast<std::size_t>(n);
        separator = " x ";
    }
    std::snprintf(buffer + used, size - used, " elements of %" PRId64 " bytes", element_bytes);
}

[[noreturn]] void allocation_failure(const SampleArrayName& name, std::initializer_list<std::int64_t> extents,
                                     std::int64_t element_bytes, const char* reason) {
    char shape[160];
    shape_text(shape, sizeof shape, extents, element_bytes);
    char triangle[48] = "";
    // Triangle 0 leaves this text empty; triangle 17 gives "cannot allocate weighted_div of
    // triangle 17 (4 x 7 elements of 8 bytes)".
    if (name.triangle != 0) std::snprintf(triangle, sizeof triangle, " of triangle %" PRId64, name.triangle);
    std::fprintf(stderr, "%s: port %" PRId64 ": cannot allocate %s%s (%s): %s\n", name.routine, name.port,
                 name.array, triangle, shape, reason);
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

template <class Descriptor>
void describe_header(Descriptor& d, void* base, std::int64_t element_bytes, std::int64_t rank) {
    d.base = base;
    d.element_length = element_bytes;
    d.offset = 0;
    d.flags = SIE_DESCRIPTOR_FLAGS_ALLOCATED;
    d.rank = rank;
}

}  // namespace

void* allocate_samples(const SampleArrayName& name, std::initializer_list<std::int64_t> extents,
                       std::int64_t element_bytes) {
    std::uint64_t bytes = static_cast<std::uint64_t>(element_bytes);
    bool overflow = false;
    // For 3 x 4 x 7 elements of 8 bytes the count runs 24, 96, 672. The flag is kept once set,
    // since the wrapped product may look small again.
    for (std::int64_t e : extents) {
        if (__builtin_mul_overflow(bytes, static_cast<std::uint64_t>(e), &bytes)) overflow = true;
    }
    if (overflow || bytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
        allocation_failure(name, extents, element_bytes, "the size exceeds the address space");
    }
    // calloc may return null for a size of 0, which the test below would take for exhausted
    // memory.
    void* block = std::calloc(bytes == 0 ? 1 : static_cast<std::size_t>(bytes), 1);
    if (block == nullptr) {
        char reason[80];
        std::snprintf(reason, sizeof reason, "%" PRIu64 " bytes not available", bytes);
        allocation_failure(name, extents, element_bytes, reason);
    }
    return block;
}

void describe_allocated(ARRAY_DESCRIPTOR_1D& d, void* base, std::int64_t element_bytes, ARRAY_DIMENSION d1) {
    describe_header(d, base, element_bytes, 1);
    d.dim[0] = d1;
}

void describe_allocated(ARRAY_DESCRIPTOR_2D& d, void* base, std::int64_t element_bytes, ARRAY_DIMENSION d1,
                        ARRAY_DIMENSION d2) {
    describe_header(d, base, element_bytes, 2);
    d.dim[0] = d1;
    d.dim[1] = d2;
}

// Dimensions go from fastest to slowest varying: a contiguous 3 x 4 x 7 array of doubles has byte
// strides 8, 24 and 96.
void describe_allocated(ARRAY_DESCRIPTOR_3D& d, void* base, std::int64_t element_bytes, ARRAY_DIMENSION d1,
                        ARRAY_DIMENSION d2, ARRAY_DIMENSION d3) {
    describe_header(d, base, element_bytes, 3);
    d.dim[0] = d1;
    d.dim[1] = d2;
    d.dim[2] = d3;
}

}  // namespace sie
