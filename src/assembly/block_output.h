// The host's column-major block: entry (row, column), both from 0, at
// z[row * row_stride + column * ld] (row_stride 1 for the host's blocks; a
// row-major scratch panel takes row_stride = width, ld = 1).
#pragma once

#include <complex>
#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

struct BlockOutput {
    SIE_COMPLEX* z;
    std::int64_t ld;
    std::int64_t row_stride = 1;

    SIE_COMPLEX& at(std::int32_t row, std::int32_t column) const { return z[row * row_stride + column * ld]; }
    void add(std::int32_t row, std::int32_t column, std::complex<double> v) const {
        SIE_COMPLEX& e = at(row, column);
        e.re += v.real();
        e.im += v.imag();
    }
};

}  // namespace sie
