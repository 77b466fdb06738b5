// Every entry point is re-entrant: a matrix block filled by several threads
// at once equals the serial fill bit for bit. The CI also runs this test
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "host/mesh.h"
#include "support.h"

namespace {

using namespace sie::test;

// Fills one matrix and one plane-wave excitation vector per operator, first in a single serial
// pass, then with four threads that share the mesh, quadrature tables and output buffer. The same
// lambda does both fills, so only the row partition differs. The two buffers are then compared
// byte by byte.
struct NamedOperator {
    const char* name;
    RwgOperator op;
};

const NamedOperator kOperators[] = {
    {"N", COMPUTE_ZMN_N_RWG_RWG},
    {"L", COMPUTE_ZMN_RWG_L_RWG},
    {"K", COMPUTE_ZMN_RWG_K_RWG},
};

TEST(ThreadSafety, ParallelFillEqualsSerialFillBitForBit) {
    sie::host::MeshRecords rec(sie::host::icosphere(1.0, 1));
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 4});
    const int n = std::min(rec.unknowns(), 40);
    const double near_distance = 0.6, k = 2.5;
    const Vec pol{1, 0, 0}, dir{0, 0, -1};
    // The n * n matrix entries come first, row by row, then n excitation entries: 1640 values when
    // n is 40.
    const int entries_per_matrix = n * n + n;

    // Row i writes only out[i * n + j] and out[n * n + i], so fills with different row_begin below
    // the same row_step never share an element.
    auto fill = [&](const NamedOperator& o, int row_begin, int row_step, std::vector<SIE_COMPLEX>& out) {
        const int32_t region = 1;
        for (int i = row_begin; i < n; i += row_step) {
            for (int j = 0; j < n; ++j)
                o.op(&rec.mesh(), &tables.rule(), &near_distance, &region, &k, &rec.rwg()[i], &rec.rwg()[j],
                     &out[i * n + j]);
            const double eta = 376.73;
            COMPUTE_VM_RWG_H_PLANEWAVE(&rec.mesh(), &tables.rule(), &k, &eta, &rec.rwg()[i], pol.data(), dir.data(),
                                       &out[n * n + i]);
        }
    };
    for (const auto& o : kOperators) {
        std::vector<SIE_COMPLEX> serial(entries_per_matrix), parallel(entries_per_matrix);
        fill(o, 0, 1, serial);
        const int threads = 4;
        std::vector<std::thread> pool;
        // t is captured by value because the loop changes it while threads run; thread 1 takes
        // rows 1, 5, 9 and so on.
        for (int t = 0; t < threads; ++t) pool.emplace_back([&, t] { fill(o, t, threads, parallel); });
        for (auto& t : pool) t.join();
        // Comparing bytes is stricter than ==: 0.0 and -0.0 would differ.
        EXPECT_EQ(std::memcmp(serial.data(), parallel.data(), serial.size() * sizeof(SIE_COMPLEX)), 0) << o.name;
    }
}

}  // namespace
