// Every entry point against stored values (the RWG operators' computed by
// the straightforward loops, the port entries' by their first version): reorganising the loops for speed may move an entry
// by rounding only, at most 1e-13 relative to the entry (or to 1e-3 of the
// largest entry of its block, for entries that are rounding noise). The
// same holds for the Windows DLL against these values from Linux, whose C
// runtime's sin, cos and exp may differ in the last bit: entries that vanish
// analytically (K between coplanar triangles, for instance) then come out
// as a different rounding noise, so a change below kRoundingNoise (the
// rounding of the unit-sized terms that cancel in them) is accepted too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "regression_cases.h"

namespace {

const SIE_COMPLEX kStored[] = {
#include "regression_values.inc"
};

// The geometries are of unit size, their entries sums of terms of order 1.
constexpr double kRoundingNoise = 1e-16;

TEST(Regression, EntriesMatchTheStoredValues) {
    const auto blocks = sie::test::regression_blocks();
    std::size_t index = 0, total = 0;
    for (const auto& b : blocks) total += b.values.size();
    ASSERT_EQ(total, sizeof(kStored) / sizeof(kStored[0])) << "regenerate tests/regression_values.inc";
    double worst = 0.0, worst_noise = 0.0;
    for (const auto& b : blocks) {
        double block_max = 0.0;
        for (std::size_t i = 0; i < b.values.size(); ++i)
            block_max = std::max(block_max, std::hypot(kStored[index + i].re, kStored[index + i].im));
        for (const auto& v : b.values) {
            const SIE_COMPLEX& s = kStored[index++];
            const double scale = std::max(std::hypot(s.re, s.im), 1e-3 * block_max);
            const double diff = std::hypot(v.re - s.re, v.im - s.im);
            if (1e-13 * scale >= kRoundingNoise)
                worst = std::max(worst, diff / scale);
            else
                worst_noise = std::max(worst_noise, diff);
            EXPECT_LE(diff, std::max(1e-13 * scale, kRoundingNoise)) << b.label << " entry " << (index - 1);
        }
    }
    std::printf("largest relative change against the stored values: %.3e (rounding-noise entries: %.3e absolute)\n",
                worst, worst_noise);
}

}  // namespace
