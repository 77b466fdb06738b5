// The storage of the dense backend's matrix: n x n complex entries,
// column-major, that read as zeros before anything is written, without
// being written first. A large matrix takes fresh pages from the system
// (zero when first touched, asked for as transparent huge pages), so that
// no thread zeroes it and each page is faulted in by the thread that fills
// it, in parallel; a small one comes zeroed from the allocator.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace sie::solver {

using cplx = std::complex<double>;

class DenseMatrix {
  public:
    // Matrices of at least this many bytes take their own pages.
    static constexpr std::size_t kOwnPagesFrom = std::size_t{4} << 20;

    DenseMatrix() = default;
    // n x n zeros (n >= 0); throws std::bad_alloc when the memory is refused.
    explicit DenseMatrix(int n);
    // Takes over `values` (n * n entries, column-major); throws
    // std::invalid_argument when the count is not n * n.
    DenseMatrix(int n, std::vector<cplx> values);
    DenseMatrix(DenseMatrix&& other) noexcept;
    DenseMatrix& operator=(DenseMatrix&& other) noexcept;
    DenseMatrix(const DenseMatrix&) = delete;
    DenseMatrix& operator=(const DenseMatrix&) = delete;
    ~DenseMatrix();

    int size() const { return n_; }
    std::size_t entries() const { return static_cast<std::size_t>(n_) * static_cast<std::size_t>(n_); }
    cplx* data() { return data_; }
    const cplx* data() const { return data_; }
    cplx& operator()(int i, int j) { return data_[i + static_cast<std::size_t>(j) * n_]; }
    const cplx& operator()(int i, int j) const { return data_[i + static_cast<std::size_t>(j) * n_]; }
    // True when the entries sit on pages of their own (the large case).
    bool own_pages() const { return mapped_bytes_ > 0; }

    // A copy of the entries, column-major.
    std::vector<cplx> to_vector() const;

  private:
    void release() noexcept;

    int n_ = 0;
    cplx* data_ = nullptr;
    void* mapping_ = nullptr;       // the pages taken from the system, when own_pages()
    std::size_t mapped_bytes_ = 0;  // their length
    std::vector<cplx> values_;      // the entries otherwise
};

}  // namespace sie::solver
