// The parallel fill, the dense solve and the progress bar.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <random>

#include "scatter_support.h"
#include "host/mesh.h"
#include "solver/scatter/farfield.h"
#include "solver/scatter/formulation.h"
#include "solver/run/progress.h"

namespace {

using namespace sie::solver;

TEST(Fill, EveryRowOnceWhateverTheThreadCount) {
    for (int threads : {1, 3, 8}) {
        const int rows = 1000;
        // The counters are atomic because a row handed to two threads would otherwise be a data
        // race, and the double visit could go uncounted.
        std::vector<std::atomic<int>> visits(rows);
        Progress quiet("fill", rows, false);
        fill_rows(rows, threads, [&](int m) { visits[m].fetch_add(1); }, quiet);
        // The counts are read as soon as fill_rows returns, so it must have finished every row by
        // then. A count of 0 is a skipped row, 2 a repeated one.
        for (int m = 0; m < rows; ++m) ASSERT_EQ(visits[m].load(), 1) << "row " << m << ", " << threads << " threads";
    }
}

// The solution x is chosen first and b is built as A x, so the exact answer is known without a
// second solver.
TEST(Solve, RecoversTheSolutionOfAComplexSystem) {
    const int n = 60;
    // The fixed seed gives the same matrix on every run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<cplx> a(n * n), x(n), b(n, 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) a[i + j * n] = {u(gen), u(gen)};
    for (int i = 0; i < n; ++i) x[i] = {u(gen), u(gen)};
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) b[i] += a[i + j * n] * x[j];
    // The solution comes back in b, in place of the right-hand side; x is kept apart for the
    // comparison.
    solve_dense(n, a, b);
    for (int i = 0; i < n; ++i) EXPECT_LT(std::abs(b[i] - x[i]), 1e-10) << i;
}

TEST(Solve, SingularMatrixIsReported) {
    // The second row is twice the first: 1 * 4 - 2 * 2 = 0. These small integers are exact in
    // floating point, so elimination meets a true zero pivot and not a tiny rounded one.
    std::vector<cplx> a = {1.0, 2.0, 2.0, 4.0}, b = {1.0, 1.0};
    EXPECT_THROW(solve_dense(2, a, b), std::runtime_error);
}

TEST(ProgressBar, ShowsDoneTotalRateElapsedAndRemainingTime) {
    // 50 rows in 2 s are 25 rows/s, so the remaining 150 need 6 s. The bar rounds down: 10 * 50 /
    // 200 = 2.5 fills two cells.
    EXPECT_EQ(Progress::render("fill", 50, 200, 2.0, 10),
              "fill         [##........] 50/200 rows  25 rows/s  0:02 elapsed  0:06 left");
    // With no time elapsed and nothing done there is no rate to extrapolate from: the rate shows
    // as 0 and the remaining time as dashes.
    EXPECT_EQ(Progress::render("fill", 0, 200, 0.0, 4), "fill         [....] 0/200 rows  0 rows/s  0:00 elapsed  --:-- left");
    EXPECT_EQ(Progress::render("fill", 9000, 9000, 3.0, 4),
              "fill         [####] 9000/9000 rows  3000 rows/s  0:03 elapsed  0:00 left");
    // From an hour on, the times gain an hours field: 3630 s is 1:00:30. Half of the work is done,
    // so as much time remains, although the rate of 3 / 3630 per second prints as 0.00.
    EXPECT_EQ(Progress::render("sweep", 3, 6, 3630.0, 6, "frequencies"),
              "sweep        [###...] 3/6 frequencies  0.00 frequencies/s  1:00:30 elapsed  1:00:30 left");
}

// Drawn in place with carriage returns and cleared at the end when
// enabled; nothing at all when not.
TEST(ProgressBar, DrawsOnlyWhenEnabled) {
    for (bool enabled : {true, false}) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        {
            // The inner scope destroys the bar before the file is read, so whatever it writes at
            // its end is in the text too.
            Progress p("fill", 10, enabled, f);
            // The loop includes 10, as the finished state 10/10 is looked for below.
            for (long i = 0; i <= 10; ++i) p.update(i);
        }
        // A stream open for both writing and reading must be repositioned between the two.
        std::rewind(f);
        std::string text;
        // c is an int so that EOF stays distinct from every character value.
        for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
        std::fclose(f);
        if (enabled) {
            EXPECT_NE(text.find("\r"), std::string::npos);
            EXPECT_NE(text.find("10/10 rows"), std::string::npos);
            EXPECT_EQ(text.find('\n'), std::string::npos);
        } else {
            EXPECT_TRUE(text.empty()) << text;
        }
    }
}

}  // namespace

namespace {

using namespace sie::solver;

// A body of the outer medium's own material (eps_r = mu_r = 1) scatters
// nothing: the PMCHWT currents reduce to n x H_inc and E_inc x n, whose
// fields cancel outside. Against the PEC sphere of the same mesh, the
// residual field is the discretisation's alone.
TEST(Pmchwt, TransparentBodyScattersNothing) {
    sie::host::MeshRecords rec(sie::host::icosphere(1.0, 1));
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    // Only k1 is set: the test relies on the defaults of eps_r and mu_r leaving the body with the
    // outer medium's material.
    Media media;
    media.k1 = 1.5;
    const OperatorSettings settings{0.6, 2};
    Progress quiet("fill", rec.unknowns(), false);
    SolveReport report;
    const Currents transparent =
        solve_scattering(rec, tables.rule(), Formulation::pmchwt, media, PlaneWave{}, settings, quiet, report);
    // PMCHWT solves for an electric and a magnetic current on each RWG function, hence twice the
    // unknowns; the EFIE below has the electric one alone. The same report is filled again by the
    // second solve, so it is checked after each.
    EXPECT_EQ(report.unknowns, 2 * rec.unknowns());
    const Currents pec =
        solve_scattering(rec, tables.rule(), Formulation::efie, media, PlaneWave{}, settings, quiet, report);
    EXPECT_EQ(report.unknowns, rec.unknowns());
    const Rcs t = bistatic_rcs(rec, transparent.j, transparent.m, media.k1, media.eta1, 7, 10.0, 2);
    // A perfect conductor carries no magnetic current, so the list for m is empty.
    const Rcs p = bistatic_rcs(rec, pec.j, {}, media.k1, media.eta1, 7, 10.0, 2);
    for (std::size_t i = 0; i < t.theta_deg.size(); ++i) {
        // RCS goes with the square of the field, so a ratio of 1e-4 allows a residual field of
        // 1e-2 of the conductor's at the same angle.
        EXPECT_LT(t.e_plane[i], 1e-4 * p.e_plane[i]) << t.theta_deg[i];
        EXPECT_LT(t.h_plane[i], 1e-4 * p.h_plane[i]) << t.theta_deg[i];
    }
}

}  // namespace

namespace {

using namespace sie::solver;

// The library's block routines and its per-entry calls fill the same
// matrix for every formulation (the block header promises 1e-13 relative
// to the largest entry).
TEST(Assembly, BlocksAndEntriesFillTheSameMatrix) {
    sie::host::MeshRecords rec(sie::host::icosphere(1.0, 1));
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    Media media;
    media.k1 = 1.3;
    // Both ratios differ from 1 and from each other, so the inner medium has its own wavenumber,
    // sqrt(3 * 1.5) = 2.12 times k1, and its own impedance, sqrt(1.5 / 3) = 0.71 of the outer one.
    // A mix-up of the two media would therefore change the PMCHWT matrix.
    media.eps_r = 3.0, media.mu_r = 1.5;
    for (Formulation f : {Formulation::efie, Formulation::mfie, Formulation::cfie, Formulation::pmchwt}) {
        Progress quiet("fill", rec.unknowns(), false);
        const Equations eq{f, 0.3};
        const auto entries = fill_matrix(rec, tables.rule(), eq, media, {0.6, 2, Assembly::entry}, quiet);
        const auto blocks = fill_matrix(rec, tables.rule(), eq, media, {0.6, 2, Assembly::block}, quiet);
        ASSERT_EQ(entries.size(), blocks.size());
        // The largest difference is held against the largest entry of the whole matrix, not entry
        // by entry, since a small entry may carry a rounding error that is large relative to
        // itself.
        double largest = 0.0, difference = 0.0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            largest = std::max(largest, std::abs(entries[i]));
            difference = std::max(difference, std::abs(entries[i] - blocks[i]));
        }
        // The bound leaves a factor of ten over the promised 1e-13.
        EXPECT_LT(difference, 1e-12 * largest) << formulation_name(f);
    }
}

}  // namespace
