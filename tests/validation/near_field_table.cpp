// Prints the accuracy of the L and K entries for touching and far triangle
// pairs against a reference double integral of each operator's definition
// (polar inner integral, graded outer integral; see reference_integrals.h).
//
//   near_field_table [threads]
//
// Table 1: near-pair rules of 3, 7, 13 (published) and 64, 256 (product
// Gauss) points for both the test and the source triangle of a near pair
// (count_near_test = count_near_source), 7-point far rules, segment rules
// of 2, 3, 4, 8, 16 points. Errors are relative to the entry, or, marked *,
// to l_m l_n / (4 pi) where the K double integral vanishes (coplanar).
// The last column is the difference between the reference at two
// accuracies, in the same measure: an upper estimate of the reference's
// own error.
//
// Table 2: far pairs by product quadrature, against the distance of the
// centroids, with 7 x 7 and 13 x 13 points.
//
// Table 3: the K operator tested with n x f_m (SIE_BLOCK_ZMN_NXRWG_K_RWG),
// as table 1.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "near_field_cases.h"
#include "reference_integrals.h"
#include "siekernels/siekernels_block.h"
#include "support.h"

namespace {

using namespace sie::test;
namespace ref = sie::test::reference;

// Edges are about 1 long, so each value also serves as k l and is printed unchanged in that
// column.
constexpr double kWavenumbers[] = {0.1, 0.5, 1.0};  // edge lengths are about 1

// One line of table 1 or 3. Rows are filled by position in braces, so the order of the fields must
// match those initialisers.
struct Row {
    Geometry geometry;
    double k;
    bool is_k_operator;
    // Indexed like kNearCounts; main prints them under the fixed headings 3, 7, 13, 64, 256 and
    // reads errors[4] as the 256-point result.
    double errors[5];
    double reference_uncertainty;
    // Set from the geometry, not from the size of the computed entry; it puts the * on the errors.
    // L rows always have false here.
    bool vanishing;
    double seconds;
};

// Calls job(i) once for each i in [0, jobs). Calls overlap, so a job may write only to its own
// slot, and it must not let an exception escape, since that would end the program.
template <class Job>
void run_parallel(int jobs, int threads, const Job& job) {
    // Shared counter that hands out the work, so a slow geometry holds up one thread while the
    // others go on. Each thread takes one index past the end before it stops: 24 jobs on 4 threads
    // leave it at 28.
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (int i = next++; i < jobs; i = next++) job(i);
        });
    // The lambdas hold references to next and job, so the threads must end before this returns.
    // Joining also makes their results visible to the caller.
    for (auto& th : pool) th.join();
}

// Fills the L and K rows of one geometry and wavenumber together, so that both operators see the
// same pair and the same rule tables.
void near_rows(Geometry g, double k, Row& l_row, Row& k_row) {
    const NearFieldCase c = make_case(g);
    const auto fm = ref::reference_function(*c.rec, c.m);
    const auto fn = ref::reference_function(*c.rec, c.n);
    auto tables = near_field_tables();

    const auto t0 = std::chrono::steady_clock::now();
    // The errors below are measured against the kTableAccuracy value; the kTestAccuracy value
    // serves only to estimate how far that reference can be relied on.
    const cplx l_truth = ref::l_entry(fm, fn, k, ref::kTableAccuracy);
    const cplx l_check = ref::l_entry(fm, fn, k, ref::kTestAccuracy);
    const auto t1 = std::chrono::steady_clock::now();
    const cplx k_truth = ref::k_entry(fm, fn, k, 1, ref::kTableAccuracy);
    const cplx k_check = ref::k_entry(fm, fn, k, 1, ref::kTestAccuracy);
    const auto t2 = std::chrono::steady_clock::now();

    // One scale divides both the rule errors and the reference difference, so a rule error near
    // the last column says little about the rule itself.
    const double ls = l_scale(l_truth), ks = k_scale(c, k_truth);
    l_row = {g, k, false, {}, std::abs(l_truth - l_check) / ls, false,
             std::chrono::duration<double>(t1 - t0).count()};
    k_row = {g, k, true, {}, std::abs(k_truth - k_check) / ks, coplanar_geometry(g),
             std::chrono::duration<double>(t2 - t1).count()};
    for (int i = 0; i < 5; ++i) {
        // The counts have to be set before tables->rule() is read for the two calls below.
        tables->set_counts(near_rule(kNearCounts[i]));
        const cplx zl = call(COMPUTE_ZMN_RWG_L_RWG, c.rec->mesh(), tables->rule(), kCaseNearDistance, 1, k, c.m, c.n);
        const cplx zk = call(COMPUTE_ZMN_RWG_K_RWG, c.rec->mesh(), tables->rule(), kCaseNearDistance, 1, k, c.m, c.n);
        l_row.errors[i] = entry_error(zl, l_truth, ls);
        k_row.errors[i] = entry_error(zk, k_truth, ks);
    }
}

// The rotated K entry of the case's pair, as a 1 x 1 block.
cplx rotated_k_entry(const NearFieldCase& c, const QUAD_RULE& rule, double k) {
    // The kernel's indices count from 1: test = 1 picks c.m and basis = 2 picks c.n. Swapping them
    // would no longer match the reference, which is built as (fm, fn).
    const RWG_RECORD pair[2] = {c.m, c.n};
    const int32_t one = 1, test = 1, basis = 2, region = 1, threads = 1;
    const int64_t ld = 1;
    const double near_distance = kCaseNearDistance;
    // Starts at zero, so the result is the bare entry whether the block routine adds to z or
    // overwrites it.
    SIE_COMPLEX z{};
    SIE_BLOCK_ZMN_NXRWG_K_RWG(&c.rec->mesh(), &rule, &near_distance, &region, &k, pair, &one, &test, &one, &basis, &z,
                              &ld, &threads);
    return {z.re, z.im};
}

// Same procedure as near_rows, but for a single operator, with the reference and the kernel both
// using the rotated test function.
Row rotated_k_row(Geometry g, double k) {
    const NearFieldCase c = make_case(g);
    const auto fm = ref::reference_function(*c.rec, c.m);
    const auto fn = ref::reference_function(*c.rec, c.n);
    auto tables = near_field_tables();
    const auto t0 = std::chrono::steady_clock::now();
    const cplx truth = ref::rotated_k_entry(fm, fn, k, 1, ref::kTableAccuracy);
    const cplx check = ref::rotated_k_entry(fm, fn, k, 1, ref::kTestAccuracy);
    const auto t1 = std::chrono::steady_clock::now();
    const double scale = k_scale(c, truth);
    Row row{g, k, true, {}, std::abs(truth - check) / scale, coplanar_geometry(g),
            std::chrono::duration<double>(t1 - t0).count()};
    for (int i = 0; i < 5; ++i) {
        tables->set_counts(near_rule(kNearCounts[i]));
        row.errors[i] = entry_error(rotated_k_entry(c, tables->rule(), k), truth, scale);
    }
    return row;
}

// Errors at one separation, relative to the magnitude of the entry; the digits in the names are
// the points per triangle.
struct FarRow {
    double distance;
    double k;
    double l7, k7, l13, k13;
};

FarRow far_row(double scale, double k) {
    const NearFieldCase c = make_case(Geometry::Far, scale);
    const auto fm = ref::reference_function(*c.rec, c.m);
    const auto fn = ref::reference_function(*c.rec, c.n);
    // Measured on the mesh that was built, because scale is only the input to make_case and not
    // itself a distance.
    const double distance = norm(centroid(c.rec->triangle(0)) - centroid(c.rec->triangle(1)));
    const cplx lt = ref::l_entry(fm, fn, k, ref::kTableAccuracy);
    const cplx kt = ref::k_entry(fm, fn, k, 1, ref::kTableAccuracy);
    auto tables = near_field_tables();
    FarRow row{distance, k, 0, 0, 0, 0};
    for (int far : {7, 13}) {
        // Only the far count changes between the passes; the near count stays at 13.
        tables->set_counts(near_rule(13, far));
        // The near threshold follows the separation: centroids 3.0 apart give 1.5, so it stays
        // below the centroid distance at each scale.
        const double nd = 0.5 * distance;
        const cplx zl = call(COMPUTE_ZMN_RWG_L_RWG, c.rec->mesh(), tables->rule(), nd, 1, k, c.m, c.n);
        const cplx zk = call(COMPUTE_ZMN_RWG_K_RWG, c.rec->mesh(), tables->rule(), nd, 1, k, c.m, c.n);
        (far == 7 ? row.l7 : row.l13) = std::abs(zl - lt) / std::abs(lt);
        (far == 7 ? row.k7 : row.k13) = std::abs(zk - kt) / std::abs(kt);
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument 4 threads run. atoi gives 0 for text that is not a number, and max
    // raises that or a negative count to 1, so the pool is never empty.
    const int threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const auto& geometries = all_geometries();

    // Geometry is the outer loop, so the three wavenumbers of a geometry print on consecutive
    // lines.
    std::vector<std::pair<Geometry, double>> jobs;
    for (Geometry g : geometries)
        for (double k : kWavenumbers) jobs.push_back({g, k});
    // Sized before the threads start: job i writes only element i, so no lock is needed and the
    // printed order does not depend on which thread finishes first.
    std::vector<Row> l_rows(jobs.size()), k_rows(jobs.size());
    run_parallel(static_cast<int>(jobs.size()), threads,
                 [&](int i) { near_rows(jobs[i].first, jobs[i].second, l_rows[i], k_rows[i]); });

    std::printf("Table 1. Error of the entry against the reference; near rules n x n, far rules 7 x 7,\n");
    std::printf("segment rules 2, 3, 4, 8, 16 points. * : relative to l_m l_n / (4 pi) (K between\n");
    std::printf("coplanar triangles, where the double integral vanishes).\n\n");
    std::printf("| geometry | op | k l | 3 | 7 | 13 | 64 | 256 | reference |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    // A single parallel pass filled both vectors; here the L rows are printed first, then the K
    // rows.
    for (bool is_k : {false, true}) {
        const auto& rows = is_k ? k_rows : l_rows;
        for (const Row& r : rows) {
            std::printf("| %s | %s | %.1f |", geometry_name(r.geometry).c_str(), is_k ? "K" : "L", r.k);
            for (double e : r.errors) std::printf(" %.1e%s |", e, r.vanishing ? "*" : "");
            std::printf(" %.0e |\n", r.reference_uncertainty);
        }
    }

    // Five scales by three wavenumbers give 15 rows, grouped by scale.
    std::vector<std::pair<double, double>> far_jobs;
    for (double scale : {0.4, 0.65, 1.0, 1.4, 2.0})
        for (double k : kWavenumbers) far_jobs.push_back({scale, k});
    std::vector<FarRow> far_rows(far_jobs.size());
    run_parallel(static_cast<int>(far_jobs.size()), threads,
                 [&](int i) { far_rows[i] = far_row(far_jobs[i].first, far_jobs[i].second); });
    std::printf("\nTable 2. Far pairs (the same triangles moved apart), error relative to the entry.\n\n");
    std::printf("| centroid distance | k l | L 7x7 | K 7x7 | L 13x13 | K 13x13 |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const FarRow& r : far_rows)
        std::printf("| %.1f | %.1f | %.1e | %.1e | %.1e | %.1e |\n", r.distance, r.k, r.l7, r.k7, r.l13, r.k13);

    // Reuses the job list of table 1, so row i here has the same geometry and wavenumber as
    // l_rows[i] and k_rows[i].
    std::vector<Row> rotated_rows(jobs.size());
    run_parallel(static_cast<int>(jobs.size()), threads,
                 [&](int i) { rotated_rows[i] = rotated_k_row(jobs[i].first, jobs[i].second); });
    std::printf("\nTable 3. The K operator tested with n x f_m, as table 1 (static and k^2 parts in closed form\n");
    std::printf("at the near test points; * : relative to l_m l_n / (4 pi) where the double integral vanishes).\n\n");
    std::printf("| geometry | k l | 3 | 7 | 13 | 64 | 256 | reference |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Row& r : rotated_rows) {
        std::printf("| %s | %.1f |", geometry_name(r.geometry).c_str(), r.k);
        for (double e : r.errors) std::printf(" %.1e%s |", e, r.vanishing ? "*" : "");
        std::printf(" %.0e |\n", r.reference_uncertainty);
    }

    // Covers the L and K rows of table 1 only, not the rotated ones. Starred K errors enter with
    // their own scale, so the maximum mixes the two measures.
    double worst = 0.0;
    for (const auto* rows : {&l_rows, &k_rows})
        for (const Row& r : *rows)
            if (touching_geometry(r.geometry)) worst = std::max(worst, r.errors[4]);
    std::printf("\nLargest error of a touching geometry with 256-point near rules: %.2e\n", worst);
    // The exit status is 0 however large the errors are; the tables are there to be read.
    return 0;
}
