// Every entry point against stored values (the RWG operators' computed by
// the straightforward loops, the port entries' by their first version): reorganising the loops for speed may move an entry
// by rounding only, at most 1e-13 relative to the entry (or to 1e-3 of the
// largest entry of its block, for entries that are rounding noise).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "regression_cases.h"

namespace {

const SIE_COMPLEX kStored[] = {
#include "regression_values.inc"
};

TEST(Regression, EntriesMatchTheStoredValues) {
    const auto blocks = sie::test::regression_blocks();
    std::size_t index = 0, total = 0;
    for (const auto& b : blocks) total += b.values.size();
    ASSERT_EQ(total, sizeof(kStored) / sizeof(kStored[0])) << "regenerate tests/regression_values.inc";
    double worst = 0.0;
    for (const auto& b : blocks) {
        double block_max = 0.0;
        for (std::size_t i = 0; i < b.values.size(); ++i)
            block_max = std::max(block_max, std::hypot(kStored[index + i].re, kStored[index + i].im));
        for (const auto& v : b.values) {
            const SIE_COMPLEX& s = kStored[index++];
            const double scale = std::max(std::hypot(s.re, s.im), 1e-3 * block_max);
            const double diff = std::hypot(v.re - s.re, v.im - s.im);
            if (scale > 0.0) worst = std::max(worst, diff / scale);
            EXPECT_LE(diff, 1e-13 * scale) << b.label << " entry " << (index - 1);
        }
    }
    std::printf("largest relative change against the stored values: %.3e\n", worst);
}

}  // namespace
