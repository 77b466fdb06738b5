// Block routines against the per-entry entry points: every entry of a block
// equals the per-entry call to 1e-13 of the block's largest entry (the RWG
// operators regroup the sums by triangle pairs) or bit for bit (the port
// operators and the excitation, which fill entry by entry).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/mesh.h"
#include "host/ports.h"
#include "siekernels/siekernels_block.h"
#include "support.h"

namespace {

using namespace sie::test;
using sie::host::IndexBase;
using sie::host::MeshRecords;
using sie::host::PlainMesh;
using sie::host::QuadratureTables;
using sie::host::RuleCounts;
using sie::host::TableLayout;

using BlockOperator = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                               const RWG_RECORD*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                               SIE_COMPLEX*, const int64_t*, const int32_t*);

// Ties a block routine to the per-entry routine that serves as its reference, so that one test
// body can run over several operators. Both members of a pair have to compute the same operator,
// or the comparison means nothing.
struct OperatorPair {
    const char* name;
    BlockOperator block;
    RwgOperator entry;
};

const OperatorPair kL{"L", SIE_BLOCK_ZMN_RWG_L_RWG, COMPUTE_ZMN_RWG_L_RWG};
const OperatorPair kK{"K", SIE_BLOCK_ZMN_RWG_K_RWG, COMPUTE_ZMN_RWG_K_RWG};
const OperatorPair kN{"N", SIE_BLOCK_ZMN_N_RWG_RWG, COMPUTE_ZMN_N_RWG_RWG};

// A plate of 4 x 3 cells folded by 100 degrees along x = 0.5 and again
// along x = 1.0: coplanar, edge-adjacent folded and vertex-adjacent pairs.
PlainMesh folded_plate() {
    PlainMesh m = sie::host::plate_grid(1.5, 0.9, 6, 3);
    const double c = std::cos(1.745), s = std::sin(1.745);
    for (auto& p : m.nodes) {
        if (p[0] > 0.5) {
            // d is taken before p is overwritten, because both steps need the flat position. For x
            // = 1.25, d is 0.75: the first step climbs the full 0.5 of the tilted strip to x =
            // 0.413, z = 0.492, and the second adds the remaining 0.25 in x, giving x = 0.663.
            // Past the second fold the plate is therefore parallel to its first strip again.
            const double d = p[0] - 0.5;
            p = {0.5 + c * std::min(d, 0.5), p[1], s * std::min(d, 0.5)};
            if (d > 0.5) p = {p[0] + (d - 0.5), p[1], p[2]};
        }
    }
    return m;
}

enum class Shape { Sphere, FoldedPlate };
// Selects the position lists built by positions(): the full range in order, a shuffled subset with
// duplicates, or a contiguous run of rows against the full set of columns.
enum class Lists { All, ShuffledWithRepeats, Panel };

// One configuration of the comparison. The operator is held by pointer to one of the constants
// above, and near_distance, region and threads are handed on to the block routine as they stand.
// The per-entry call gets the same near distance and region, so both sides classify the triangle
// pairs by the same input.
struct BlockCase {
    const char* name;
    Shape shape;
    const OperatorPair* op;
    RuleCounts counts;
    double near_distance;
    int region;
    Lists lists;
    int threads;
    bool shifted_bounds;  // descriptor lower bounds other than 1
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in messages;
    // without it the parameter would appear as raw bytes.
    friend void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }
};

// GoogleTest requires these names to be unique within the suite and made of letters, digits and
// underscores, which the name fields below have to respect.
std::string case_name(const ::testing::TestParamInfo<BlockCase>& info) { return info.param.name; }

// The row and column positions (from 1) of a block over n functions.
std::vector<int32_t> positions(Lists lists, int n, bool rows) {
    std::vector<int32_t> p(static_cast<std::size_t>(n));
    std::iota(p.begin(), p.end(), 1);
    if (lists == Lists::All) return p;
    if (lists == Lists::Panel) {
        // Rows: a contiguous panel from the middle; columns: all.
        if (!rows) return p;
        // For the 120 functions of the level 1 sphere this starts at index 40 and takes 30
        // entries, so the rows are positions 41 to 70.
        return std::vector<int32_t>(p.begin() + n / 3, p.begin() + n / 3 + n / 4);
    }
    // Fixed seeds make the lists repeatable from run to run, and different ones for rows and
    // columns keep the two orders from matching.
    std::mt19937 random(rows ? 7 : 11);
    std::shuffle(p.begin(), p.end(), random);
    p.resize(static_cast<std::size_t>(2 * n / 3));
    // Copies the entries at indices 1, 4, 7, 10 and 13, so the shortened list needs at least 14
    // entries. The folded plate has 45 functions: 30 are kept and the list ends with 35, five of
    // them duplicates.
    for (int r = 0; r < 5; ++r) p.push_back(p[static_cast<std::size_t>(3 * r + 1)]);  // repeats
    return p;
}

// The published rules and product Gauss rules of 16, 25 and 64 points.
const std::vector<int> kTableCounts{1, 3, 4, 6, 7, 12, 13, 16, 25, 64};

class BlockAgainstEntries : public ::testing::TestWithParam<BlockCase> {};

// Fills a block in one call, recomputes its entries one at a time through the per-entry routine,
// and compares the two relative to the largest entry. The rows and columns are given by position
// from 1, in whatever order and with whatever repeats the lists hold.
TEST_P(BlockAgainstEntries, EveryEntryEqualsThePerEntryCall) {
    const BlockCase& c = GetParam();
    const PlainMesh plain = c.shape == Shape::Sphere ? sie::host::icosphere(1.0, 1) : folded_plate();
    // With shifted bounds the mesh arrays and the rule tables are described with lower bounds
    // other than 1. The values must not change, so a routine that assumes a bound of 1 instead of
    // reading the descriptor is caught by the same comparison.
    const IndexBase base = c.shifted_bounds ? IndexBase{-4, 0, 7, -1, 0} : IndexBase{};
    const TableLayout layout = c.shifted_bounds ? TableLayout{-3, 0, true} : TableLayout{};
    MeshRecords rec(plain, base);
    QuadratureTables tables(kTableCounts, 10, layout);
    tables.set_counts(c.counts);
    if (c.region != 1) rec.set_region_tag(3, c.region);  // one triangle of the other region
    const std::vector<int32_t> rows = positions(c.lists, rec.unknowns(), true);
    const std::vector<int32_t> columns = positions(c.lists, rec.unknowns(), false);
    const int32_t row_count = static_cast<int32_t>(rows.size()), column_count = static_cast<int32_t>(columns.size());
    // The block is stored by columns, with entry (i, j) at i + j * ld. With 35 rows ld is 38, so
    // the second column starts at 38 and indices 35 to 37 are the first column's padding.
    const int64_t ld = row_count + 3;  // padding rows stay untouched
    const double k = 2.3;
    const int32_t region = c.region, threads = c.threads;
    // A value far from the results, so that an entry the routine skips, or adds to instead of
    // assigning, shows up as a large error.
    const SIE_COMPLEX untouched{-3.5e7, 2.5e7};
    std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(ld * column_count), untouched);
    c.op->block(&rec.mesh(), &tables.rule(), &c.near_distance, &region, &k, rec.rwg().data(), &row_count, rows.data(),
                &column_count, columns.data(), z.data(), &ld, &threads);

    // The reference values are packed without padding, so their column stride is row_count and not
    // ld; the two index formulas below must not be mixed up.
    std::vector<cplx> expected(static_cast<std::size_t>(row_count) * column_count);
    double largest = 0.0;
    for (int j = 0; j < column_count; ++j)
        for (int i = 0; i < row_count; ++i) {
            const cplx e = call(c.op->entry, rec.mesh(), tables.rule(), c.near_distance, c.region, k,
                                rec.rwg()[rows[i] - 1], rec.rwg()[columns[j] - 1]);
            expected[static_cast<std::size_t>(j) * row_count + i] = e;
            largest = std::max(largest, std::abs(e));
        }
    // An all-zero reference block would let an all-zero result pass, and the errors below are
    // divided by this value. The largest entry is the scale because an entry that nearly cancels
    // has no meaningful relative accuracy of its own.
    ASSERT_GT(largest, 0.0);
    double worst = 0.0;
    for (int j = 0; j < column_count; ++j) {
        for (int i = 0; i < row_count; ++i) {
            const SIE_COMPLEX& b = z[static_cast<std::size_t>(i + j * ld)];
            const cplx e = expected[static_cast<std::size_t>(j) * row_count + i];
            // This has to come before the maximum: std::max(worst, NaN) returns worst, so a NaN
            // entry would otherwise go unnoticed.
            ASSERT_TRUE(std::isfinite(b.re) && std::isfinite(b.im)) << i << " " << j;
            worst = std::max(worst, std::abs(cplx(b.re, b.im) - e) / largest);
        }
        for (int64_t i = row_count; i < ld; ++i) {
            const SIE_COMPLEX& pad = z[static_cast<std::size_t>(i + j * ld)];
            ASSERT_TRUE(pad.re == untouched.re && pad.im == untouched.im) << "padding row " << i << " written";
        }
    }
    EXPECT_LE(worst, 1e-13) << c.name;
}

// The first four counts of these sets are among kTableCounts, from which the tables are built,
// while the fifth need not be: 8 in kLarge and 5 in kMixed are not in that list. A new set has to
// keep to counts that the tables hold.
const RuleCounts kThreePoint{3, 3, 3, 3, 3};
const RuleCounts kLarge{16, 64, 25, 16, 8};  // more points than one sweep stage holds
const RuleCounts kSevenPoint{7, 7, 7, 7, 6};
const RuleCounts kMixed{6, 13, 4, 7, 5};  // unequal test and source rules

// The cases vary shape, rule sizes, lists, thread count and descriptor bounds together rather than
// in full combination. A near distance of -1.0 is below any possible distance, so the all_far
// cases have no near pairs.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockAgainstEntries,
    ::testing::Values(
        BlockCase{"L_sphere_3pt", Shape::Sphere, &kL, kThreePoint, 0.5, 1, Lists::All, 1, false},
        BlockCase{"L_sphere_7pt_threads", Shape::Sphere, &kL, kSevenPoint, 0.5, 1, Lists::All, 4, false},
        BlockCase{"L_plate_mixed_shuffled", Shape::FoldedPlate, &kL, kMixed, 0.6, 1, Lists::ShuffledWithRepeats, 3,
                  false},
        BlockCase{"L_plate_all_far", Shape::FoldedPlate, &kL, kSevenPoint, -1.0, 1, Lists::Panel, 2, false},
        BlockCase{"L_sphere_bounds", Shape::Sphere, &kL, kMixed, 0.5, 1, Lists::Panel, 0, true},
        BlockCase{"K_sphere_3pt", Shape::Sphere, &kK, kThreePoint, 0.5, 1, Lists::All, 1, false},
        BlockCase{"K_sphere_7pt_region2", Shape::Sphere, &kK, kSevenPoint, 0.5, 2, Lists::All, 4, false},
        BlockCase{"K_plate_mixed_shuffled", Shape::FoldedPlate, &kK, kMixed, 0.6, 1, Lists::ShuffledWithRepeats, 3,
                  false},
        BlockCase{"K_plate_all_far", Shape::FoldedPlate, &kK, kSevenPoint, -1.0, 2, Lists::Panel, 2, false},
        BlockCase{"K_plate_bounds", Shape::FoldedPlate, &kK, kMixed, 0.6, 1, Lists::ShuffledWithRepeats, 0, true},
        BlockCase{"K_plate_large_rules", Shape::FoldedPlate, &kK, kLarge, 0.6, 1, Lists::Panel, 2, false},
        BlockCase{"L_plate_large_rules", Shape::FoldedPlate, &kL, kLarge, 0.6, 1, Lists::Panel, 2, false},
        BlockCase{"N_sphere_region2", Shape::Sphere, &kN, kSevenPoint, 0.5, 2, Lists::All, 4, false},
        BlockCase{"N_plate_bounds", Shape::FoldedPlate, &kN, kMixed, 0.6, 1, Lists::ShuffledWithRepeats, 1, true}),
    case_name);

// The sums of each entry do not depend on how the columns are shared out:
// one thread and several give the same bits. A host that calls the block
// routine from its own threads on disjoint column blocks gets them too.
TEST(BlockThreads, AnyNumberOfThreadsAndConcurrentHostCallsGiveTheSameBits) {
    MeshRecords rec(sie::host::icosphere(1.0, 1));
    QuadratureTables tables;
    tables.set_counts(kSevenPoint);
    const int32_t n = rec.unknowns(), region = 1;
    const double k = 1.7, near_distance = 0.5;
    std::vector<int32_t> all(static_cast<std::size_t>(n));
    std::iota(all.begin(), all.end(), 1);
    const int64_t ld = n;
    for (const OperatorPair* op : {&kL, &kK, &kN}) {
        // Fills a run of columns of a full-height block. The column list and the output both move
        // on by first_column: starting at column 30 of 120, the list begins at its 31st entry and
        // the output at 30 * 120 = 3600.
        auto fill = [&](int32_t threads, int32_t first_column, int32_t column_count, SIE_COMPLEX* z) {
            op->block(&rec.mesh(), &tables.rule(), &near_distance, &region, &k, rec.rwg().data(), &n, all.data(),
                      &column_count, all.data() + first_column, z + first_column * ld, &ld, &threads);
        };
        std::vector<SIE_COMPLEX> serial(static_cast<std::size_t>(n * ld)), threaded(serial.size()),
            host_threads(serial.size());
        fill(1, 0, n, serial.data());
        fill(5, 0, n, threaded.data());
        std::vector<std::thread> pool;
        // The width is rounded up so that four parts cover the columns, and the last part takes
        // what is left. With 120 functions each part has 30 columns, starting at 0, 30, 60 and 90.
        const int32_t parts = 4, width = (n + parts - 1) / parts;
        for (int32_t p = 0; p < parts; ++p)
            pool.emplace_back([&, p] { fill(1, p * width, std::min(width, n - p * width), host_threads.data()); });
        // The threads write disjoint columns of host_threads and share the mesh and tables as
        // input, so no lock is used. They have to be joined before the buffer is compared and
        // before the pool is destroyed, since destroying a joinable std::thread ends the program.
        for (auto& t : pool) t.join();
        // Comparing bytes is stricter than comparing values, as it also tells +0 from -0. It can
        // cover the whole buffer because ld equals n, which leaves no padding between columns.
        EXPECT_EQ(std::memcmp(serial.data(), threaded.data(), serial.size() * sizeof(SIE_COMPLEX)), 0) << op->name;
        EXPECT_EQ(std::memcmp(serial.data(), host_threads.data(), serial.size() * sizeof(SIE_COMPLEX)), 0) << op->name;
    }
}

// Tries zero rows with one column, then one row with zero columns. The list pointers stay valid in
// both calls; the counts alone make the block empty, and the single output entry must keep its 4
// and 5.
TEST(BlockThreads, EmptyListsWriteNothing) {
    MeshRecords rec(sie::host::icosphere(1.0, 0));
    QuadratureTables tables;
    const int32_t none = 0, one = 1, region = 1, threads = 0;
    const int32_t first[1] = {1};
    const double k = 1.0, near_distance = 0.5;
    const int64_t ld = 1;
    SIE_COMPLEX z{4.0, 5.0};
    for (const OperatorPair* op : {&kL, &kK, &kN}) {
        op->block(&rec.mesh(), &tables.rule(), &near_distance, &region, &k, rec.rwg().data(), &none, first, &one, first,
                  &z, &ld, &threads);
        op->block(&rec.mesh(), &tables.rule(), &near_distance, &region, &k, rec.rwg().data(), &one, first, &none, first,
                  &z, &ld, &threads);
        EXPECT_EQ(z.re, 4.0);
        EXPECT_EQ(z.im, 5.0);
    }
}

// ---------------------------------------------------------------------------
// Ports and the excitation: L and K by port triangles (to 1e-13 of the
// block's largest entry), N and the excitation entry by entry (bit for bit).

// A folded plate with a rectangular port's aperture below it: RWG functions
// on the aperture, beside it and away from it.
// A rectangular port (TE_10 and TM_11) or a circular one (TM_01 and TE_11,
// whose values come from the Bessel recurrence).
struct PortScene {
    // Members are initialised in the order of their declaration, not of this list. make_plain()
    // needs frame and sets aperture, rec needs the finished mesh, and description() reads frame
    // and aperture, so moving one of these declarations can make a step read a member that is not
    // ready.
    explicit PortScene(int kind = SIE_PORT_RECTANGULAR)
        : frame(sie::host::make_port_frame({0.1, -0.2, -0.4}, {0.0, 0.3, 1.0}, {1.0, 0.0, 0.0})),
          plain(make_plain(kind)),
          rec(plain),
          ports({description(kind)}, rec.base()) {
        tables.set_counts({7, 6, 6, 7, 4});
        // Takes the two modes of the scene's one port. The records sit side by side in wav, where
        // the block routines address them by position 1 and 2.
        for (int mode = 0; mode < 2; ++mode) wav.push_back(ports.wav_record(0, mode));
    }
    // Besides returning the mesh, this stores the range of the aperture's triangles in aperture,
    // which description() passes to the port later. A kind other than rectangular gives the
    // circular aperture.
    PlainMesh make_plain(int kind) {
        PlainMesh m = folded_plate();
        aperture = kind == SIE_PORT_RECTANGULAR ? sie::host::mesh_rectangular_aperture(m, frame, 1.2, 0.6, 4, 2)
                                                : sie::host::mesh_circular_aperture(m, frame, 0.5, 2);
        return m;
    }
    // The sizes given here, 1.2 by 0.6 or 0.5, repeat those used to mesh the aperture and those
    // given to the modes; port, mesh and modes agree only while they are changed together. Both
    // kinds need at least two modes because the constructor reads modes 0 and 1.
    sie::host::PortDescription description(int kind) const {
        if (kind == SIE_PORT_RECTANGULAR)
            return sie::host::rectangular_port(frame, 1.2, 0.6, aperture,
                                               {sie::host::rectangular_mode(MODE_KIND_TE, 1, 0, 1.2, 0.6),
                                                sie::host::rectangular_mode(MODE_KIND_TM, 1, 1, 1.2, 0.6)});
        return sie::host::circular_port(
            frame, 0.5, aperture,
            {sie::host::circular_mode(MODE_KIND_TM, 0, 1, 0.5), sie::host::circular_mode(MODE_KIND_TE, 1, 1, 0.5)});
    }
    // aperture has to stay between frame and plain: it is assigned while plain is being
    // initialised, and declared later it could be initialised afresh after that assignment.
    sie::host::PortFrame frame;
    sie::host::TriangleRange aperture;
    PlainMesh plain;
    MeshRecords rec;
    sie::host::PortRecords ports;
    QuadratureTables tables;
    std::vector<WAV_RECORD> wav;
};

using PortBlock = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*, const double*,
                           const RWG_RECORD*, const int32_t*, const int32_t*, const WAV_RECORD*, const int32_t*,
                           const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
using PortEntry = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*, const double*,
                           const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);

// One port operator with its per-entry reference. by_pairs selects the comparison: a routine that
// regroups its sums rounds differently and is given a tolerance, one that fills entry by entry has
// to match exactly.
struct PortCase {
    const char* name;
    PortBlock block;
    PortEntry entry;
    bool by_pairs;  // regrouped sums (1e-13 of the block's largest entry), else bit for bit
    int port_kind;
    friend void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }
};

class PortBlockAgainstEntries : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortBlockAgainstEntries, EveryEntryEqualsThePerEntryCall) {
    const PortCase& c = GetParam();
    PortScene s(c.port_kind);
    const std::vector<int32_t> rows = positions(Lists::ShuffledWithRepeats, s.rec.unknowns(), true);
    // Two modes give three columns, out of order and with the second mode repeated, so a routine
    // that ignores the list or expects distinct columns fails.
    const std::vector<int32_t> columns = {2, 1, 2};
    const int32_t row_count = static_cast<int32_t>(rows.size()), column_count = 3, region = 1, threads = 3;
    const int64_t ld = row_count + 1;
    const double k = 2.1;
    std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(ld * column_count));
    c.block(&s.rec.mesh(), &s.tables.rule(), &s.ports.set(), &region, &k, s.rec.rwg().data(), &row_count, rows.data(),
            s.wav.data(), &column_count, columns.data(), z.data(), &ld, &threads);
    // Counts reference entries with a nonzero real part, since a comparison of zeros with zeros
    // would succeed without testing anything.
    int nonzero = 0;
    std::vector<SIE_COMPLEX> expected(z.size());
    double largest = 0.0;
    for (int j = 0; j < column_count; ++j)
        for (int i = 0; i < row_count; ++i) {
            SIE_COMPLEX& e = expected[static_cast<std::size_t>(i + j * ld)];
            c.entry(&s.rec.mesh(), &s.tables.rule(), &s.ports.set(), &region, &k, &s.rec.rwg()[rows[i] - 1],
                    &s.wav[columns[j] - 1], &e);
            largest = std::max(largest, std::hypot(e.re, e.im));
            nonzero += e.re != 0.0;
        }
    // A second pass is needed because the tolerance depends on the largest entry of the whole
    // block, which is known only once the reference is complete.
    for (int j = 0; j < column_count; ++j)
        for (int i = 0; i < row_count; ++i) {
            const SIE_COMPLEX& b = z[static_cast<std::size_t>(i + j * ld)];
            const SIE_COMPLEX& e = expected[static_cast<std::size_t>(i + j * ld)];
            if (c.by_pairs) {
                EXPECT_LE(std::hypot(b.re - e.re, b.im - e.im), 1e-13 * largest) << i << " " << j;
            } else {
                EXPECT_EQ(b.re, e.re) << i << " " << j;
                EXPECT_EQ(b.im, e.im) << i << " " << j;
            }
        }
    EXPECT_GT(nonzero, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortBlockAgainstEntries,
    ::testing::Values(
        PortCase{"L_rectangular", SIE_BLOCK_ZMN_RWG_L_WAV, COMPUTE_ZMN_RWG_L_WAV, true, SIE_PORT_RECTANGULAR},
        PortCase{"K_rectangular", SIE_BLOCK_ZMN_RWG_K_WAV, COMPUTE_ZMN_RWG_K_WAV, true, SIE_PORT_RECTANGULAR},
        PortCase{"L_circular", SIE_BLOCK_ZMN_RWG_L_WAV, COMPUTE_ZMN_RWG_L_WAV, true, SIE_PORT_CIRCULAR},
        PortCase{"K_circular", SIE_BLOCK_ZMN_RWG_K_WAV, COMPUTE_ZMN_RWG_K_WAV, true, SIE_PORT_CIRCULAR},
        PortCase{"N_rectangular", SIE_BLOCK_ZMN_N_RWG_WAV, COMPUTE_ZMN_N_RWG_WAV, false, SIE_PORT_RECTANGULAR}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the port functions are the rows and the RWG functions the columns, so the wav records and
// their list come before the RWG records in both calls. Three rows over two modes repeat the first
// one, and ld = 4 leaves one padding row in a column.
TEST(PortBlock, PortTestingFunctionsAgainstRwgBasisFunctionsBitForBit) {
    PortScene s;
    const std::vector<int32_t> rows = {1, 2, 1};
    const std::vector<int32_t> columns = positions(Lists::ShuffledWithRepeats, s.rec.unknowns(), false);
    const int32_t row_count = 3, column_count = static_cast<int32_t>(columns.size()), region = 1, threads = 0;
    const int64_t ld = 4;
    const double k = 2.1;
    std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(ld * column_count));
    SIE_BLOCK_ZMN_WAV_N_RWG(&s.rec.mesh(), &s.tables.rule(), &s.ports.set(), &region, &k, s.wav.data(), &row_count,
                            rows.data(), s.rec.rwg().data(), &column_count, columns.data(), z.data(), &ld, &threads);
    int nonzero = 0;
    for (int j = 0; j < column_count; ++j)
        for (int i = 0; i < row_count; ++i) {
            SIE_COMPLEX e{};
            COMPUTE_ZMN_WAV_N_RWG(&s.rec.mesh(), &s.tables.rule(), &s.ports.set(), &region, &k, &s.wav[rows[i] - 1],
                                  &s.rec.rwg()[columns[j] - 1], &e);
            EXPECT_EQ(z[static_cast<std::size_t>(i + j * ld)].re, e.re);
            EXPECT_EQ(z[static_cast<std::size_t>(i + j * ld)].im, e.im);
            nonzero += e.re != 0.0;
        }
    EXPECT_GT(nonzero, 0);
}

TEST(PlaneWaveBlock, ElectricAndMagneticExcitationsBitForBit) {
    MeshRecords rec(folded_plate(), IndexBase{-4, 0, 7, -1, 0});
    QuadratureTables tables(sie::host::published_triangle_counts(), 10, TableLayout{-3, 0, true});
    tables.set_counts(kMixed);
    const std::vector<int32_t> rows = positions(Lists::ShuffledWithRepeats, rec.unknowns(), true);
    const int32_t count = static_cast<int32_t>(rows.size());
    const double k = 3.0, eta = 120.0;
    // The direction has unit length, 0.36 + 0.64 = 1, and the polarisation is perpendicular to it,
    // as a plane wave requires. A change to one vector has to keep both properties.
    const Vec pol{0.0, 1.0, 0.0}, dir{0.6, 0.0, -0.8};
    for (int32_t threads : {1, 4}) {
        // Fresh vectors for each thread count keep the results of the first pass from standing in
        // for entries that the second pass fails to write.
        std::vector<SIE_COMPLEX> e(rows.size()), h(rows.size());
        SIE_BLOCK_VM_RWG_E_PLANEWAVE(&rec.mesh(), &tables.rule(), &k, &eta, rec.rwg().data(), &count, rows.data(),
                                     pol.data(), dir.data(), e.data(), &threads);
        SIE_BLOCK_VM_RWG_H_PLANEWAVE(&rec.mesh(), &tables.rule(), &k, &eta, rec.rwg().data(), &count, rows.data(),
                                     pol.data(), dir.data(), h.data(), &threads);
        // The output follows the order of the list, not the function numbers: e[i] and h[i] belong
        // to function rows[i], and a repeated function gets its value again at each of its places.
        for (int32_t i = 0; i < count; ++i) {
            SIE_COMPLEX ve{}, vh{};
            COMPUTE_VM_RWG_E_PLANEWAVE(&rec.mesh(), &tables.rule(), &k, &eta, &rec.rwg()[rows[i] - 1], pol.data(),
                                       dir.data(), &ve);
            COMPUTE_VM_RWG_H_PLANEWAVE(&rec.mesh(), &tables.rule(), &k, &eta, &rec.rwg()[rows[i] - 1], pol.data(),
                                       dir.data(), &vh);
            EXPECT_EQ(e[i].re, ve.re);
            EXPECT_EQ(e[i].im, ve.im);
            EXPECT_EQ(h[i].re, vh.re);
            EXPECT_EQ(h[i].im, vh.im);
        }
    }
}

}  // namespace
