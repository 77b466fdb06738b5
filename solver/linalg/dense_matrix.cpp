#include "solver/linalg/dense_matrix.h"

#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#define SIE_DENSE_MATRIX_MMAP 1
#endif

namespace sie::solver {
namespace {

#ifdef SIE_DENSE_MATRIX_MMAP
// Transparent huge pages are 2 MiB on x86-64 and most 64-bit Arm kernels;
// the mapping starts on such a boundary so that the kernel can back all of
// it with them.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Fresh anonymous pages (zero on first touch) of at least `bytes`, the
// first at a kHugePage boundary; nullptr when the system refuses them.
// `mapping` and `length` receive what to unmap.
void* map_zero_pages(std::size_t bytes, void*& mapping, std::size_t& length) {
    const std::size_t body = (bytes + kHugePage - 1) & ~(kHugePage - 1);  // whole huge pages
    const std::size_t padded = body + kHugePage;                          // room to align the start
    void* p = ::mmap(nullptr, padded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(static_cast<std::uintptr_t>(kHugePage) - 1);
    // Give back the unaligned head and the tail beyond the rounded length.
    const std::size_t head = aligned - start;
    if (head > 0) ::munmap(p, head);
    const std::size_t tail = padded - head - body;
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + body), tail);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(aligned), body, MADV_HUGEPAGE);  // advice only: its failure is harmless
#endif
    mapping = reinterpret_cast<void*>(aligned);
    length = body;
    return mapping;
}
#endif

}  // namespace

DenseMatrix::DenseMatrix(int n) : n_(n) {
    if (n < 0) throw std::invalid_argument("DenseMatrix: negative size " + std::to_string(n));
    const std::size_t count = entries();
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(cplx)) throw std::bad_alloc();
    const std::size_t bytes = count * sizeof(cplx);
#ifdef SIE_DENSE_MATRIX_MMAP
    if (bytes >= kOwnPagesFrom) {
        void* p = map_zero_pages(bytes, mapping_, mapped_bytes_);
        if (!p) throw std::bad_alloc();
        // std::complex<double> has a trivial copy constructor and destructor,
        // so the zero bytes of the pages are its objects (zero entries).
        data_ = static_cast<cplx*>(p);
        return;
    }
#endif
    values_.assign(count, cplx(0.0));
    data_ = values_.data();
}

DenseMatrix::DenseMatrix(int n, std::vector<cplx> values) : n_(n), values_(std::move(values)) {
    if (n < 0 || values_.size() != entries())
        throw std::invalid_argument("DenseMatrix: " + std::to_string(values_.size()) + " entries are not " +
                                    std::to_string(n) + " x " + std::to_string(n));
    data_ = values_.data();
}

DenseMatrix::DenseMatrix(DenseMatrix&& other) noexcept { *this = std::move(other); }

DenseMatrix& DenseMatrix::operator=(DenseMatrix&& other) noexcept {
    if (this == &other) return *this;
    release();
    n_ = std::exchange(other.n_, 0);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapped_bytes_ = std::exchange(other.mapped_bytes_, 0);
    values_ = std::move(other.values_);
    other.values_.clear();
    data_ = mapping_ ? static_cast<cplx*>(mapping_) : values_.data();
    other.data_ = nullptr;
    return *this;
}

DenseMatrix::~DenseMatrix() { release(); }

void DenseMatrix::release() noexcept {
#ifdef SIE_DENSE_MATRIX_MMAP
    if (mapping_) ::munmap(mapping_, mapped_bytes_);
#endif
    mapping_ = nullptr;
    mapped_bytes_ = 0;
    values_ = {};
    data_ = nullptr;
    n_ = 0;
}

std::vector<cplx> DenseMatrix::to_vector() const { return std::vector<cplx>(data_, data_ + entries()); }

}  // namespace sie::solver
