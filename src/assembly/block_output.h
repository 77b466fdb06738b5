// The host's column-major block: entry (row, column), both from 0, at
// z[row + column * ld].
#pragma once

#include <complex>
#include <cstdint>

#include "siekernels/siekernels.h"

namespace sie {

struct BlockOutput {
    SIE_COMPLEX* z;
    std::int64_t ld;

    SIE_COMPLEX& at(std::int32_t row, std::int32_t column) const { return z[row + column * ld]; }
    void add(std::int32_t row, std::int32_t column, std::complex<double> v) const {
        SIE_COMPLEX& e = at(row, column);
        e.re += v.real();
        e.im += v.imag();
    }
};

}  // namespace sie
