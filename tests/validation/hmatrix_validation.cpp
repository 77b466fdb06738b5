// Prints the figures of the compressed backend (not run by CTest):
//
//   hmatrix_validation compare LEVEL KA efie|cfie [options]
//       the PEC icosphere of radius 1 at that level and ka, solved by the
//       compressed backend and, where it fits, densely (LAPACK LU) in the
//       same run: compression ratio, memory, largest and mean rank, times,
//       GMRES iterations and residuals, and the RMS difference (dB) of the
//       bistatic RCS (E- and H-plane, 1 degree steps) against dense and
//       against the Mie series.
//   hmatrix_validation growth LEVEL... [options]
//       the EFIE or CFIE at fixed lambda/h (ka = 2 at level 3, doubled per
//       level): memory and times against N, with the fitted exponents.
//   hmatrix_validation estimate LEVEL KA efie|cfie [options]
//       the memory estimate alone (block structure and sampled ranks).
//   hmatrix_validation hmatoss LEVEL KA [options]   (built with SIE_HMAT_OSS)
//       the same sphere EFIE through hmat-oss: assembly, H-LU, solve,
//       memory and the RCS against dense.
//
// Options: --threads T (default 8), --tolerance E (1e-4), --eta H (2),
// --leaf L (64), --gmres-tol G (1e-6), --preconditioner ilu|jacobi (ilu: the
// near field's incomplete block LU; jacobi: block Jacobi on clusters of at
// most --precond B unknowns, 512), --symmetry yes|no (yes: a symmetric
// system stores its lower block triangle), --restart M (500),
// --symmetrise (the system (A + A^T) / 2, for both backends: an exactly
// symmetric operator), --max-iterations K (1000), --dense yes|no|auto
// (auto: dense where its matrix takes at most --dense-limit GiB, default 4),
// --sweep A (hmatoss: a monostatic sweep of A angles after the one
// factorisation), --reference-tolerance E (an H-matrix solve at that tolerance as the
// reference where the dense one does not fit, 0 for none), --formulation.
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "hmatrix_operators.h"
#include "solver/linalg/dense_lu.h"
#include "solver/linalg/hmatrix/hmatrix.h"
#include "solver/scatter/farfield.h"
#include "solver/scatter/mie.h"
#ifdef SIE_HMAT_OSS
#include "solver/linalg/hmatrix/hmat_oss.h"
#endif

namespace {

using namespace sie::solver;
using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Peak resident memory of this process so far (VmHWM), bytes.
double peak_resident_bytes() {
    // The file is a Linux interface. Where it cannot be opened, the loop body is never entered and
    // the function returns 0, so a printed peak of 0.00 GiB means unknown.
    std::ifstream f("/proc/self/status");
    std::string line;
    // The kernel gives the figure in units of 1024 bytes. For "VmHWM:    2048 kB" the offset 6
    // skips the label, atof skips the blanks and stops at " kB", and the result is 2048 * 1024 =
    // 2097152 bytes. The mark never falls during the life of the process, so a later reading
    // includes the peaks of all earlier runs.
    while (std::getline(f, line))
        if (line.rfind("VmHWM:", 0) == 0) return 1024.0 * std::atof(line.c_str() + 6);
    return 0.0;
}
double gib(double b) { return b / (1024.0 * 1024.0 * 1024.0); }

// The command line as parsed by main. The thread count is kept apart from the settings in h, so
// each command copies h and writes threads into the copy before it hands it to the backend.
struct Options {
    int threads = 8;
    HmatrixSettings h;
    std::string dense = "auto";
    // Compared with 16 N^2 bytes, the size of a double-precision complex matrix. The default of 4
    // GiB is reached exactly at N = 16384.
    double dense_limit_gib = 4.0;
    double reference_tolerance = 0.0;
    // Only growth and compare read this field, and compare first overwrites it with its own
    // positional argument.
    Formulation formulation = Formulation::efie;
    int sweep = 0;  // monostatic angles solved after the factorisation (hmatoss)
    bool symmetrise = false;  // the EFIE as (A + A^T) / 2, hmatrix and dense alike
};

// The match is exact and case-sensitive. Anything else throws, which main turns into a message and
// exit status 1.
Formulation parse_formulation(const std::string& s) {
    if (s == "efie") return Formulation::efie;
    if (s == "cfie") return Formulation::cfie;
    throw std::invalid_argument("formulation: expected efie or cfie, got " + s);
}

// Every solution, compressed, dense or reference, goes through this one call with the same
// sampling arguments. Their curves therefore have matching angles and can be compared point by
// point with rms_db_error.
Rcs rcs_of(const testing::SphereCase& c, const std::vector<cplx>& j, int threads) {
    return bistatic_rcs(c.records, j, {}, c.media.k1, c.media.eta1, 13, 1.0, threads);
}

// Evaluates the series at the angles stored in r, so the two curves line up entry by entry. The
// coefficients do not depend on the angle and are computed once per call. A plane of 0 selects the
// E-plane and any other value the H-plane, and the same choice must be made for both curves.
double mie_rms(const Rcs& r, double ka, int plane) {
    const MieSphere sphere{1.0, ka, true};
    const MieCoefficients coefficients = mie_coefficients(sphere);
    std::vector<double> mie;
    for (double t : r.theta_deg) {
        const MieRcs m = mie_rcs(sphere, coefficients, t * M_PI / 180.0);
        mie.push_back(plane == 0 ? m.e_plane : m.h_plane);
    }
    return rms_db_error(plane == 0 ? r.e_plane : r.h_plane, mie);
}

// The outcome of one compressed solve. solve_seconds is a part of total_seconds, while
// estimate_seconds lies outside it. The estimate keeps its default state when none was asked for,
// and print_hmatrix tells the two apart by sampled_blocks.
struct HRun {
    HmatrixReport report;
    std::vector<cplx> j;
    double solve_seconds = 0.0, total_seconds = 0.0, peak_bytes = 0.0;
    HmatrixEstimate estimate;
    double estimate_seconds = 0.0;
};

// Estimates if asked, then factorises, builds the right-hand side and solves for one default plane
// wave. The fill function inside op holds a pointer to c, so c must stay alive and unmoved as long
// as blocks may still be filled.
HRun run_hmatrix(const testing::SphereCase& c, const HmatrixSettings& s, bool estimate) {
    HRun run;
    const BlockOperator op = c.block_operator();
    // Done before the main clock starts, so the cost of the estimate does not enter total_seconds
    // or the time ratio against the dense solve.
    if (estimate) {
        const auto t0 = Clock::now();
        run.estimate = estimate_hmatrix_bytes(op, s);
        run.estimate_seconds = seconds_since(t0);
    }
    const auto start = Clock::now();
    auto system = factorise_hmatrix(op, s, run.report);
    // Built inside the total time but before the solve clock starts. run_dense also counts its
    // right-hand side, which keeps the two totals comparable.
    std::vector<cplx> b = c.rhs({PlaneWave{}});
    const auto t = Clock::now();
    // The solution replaces the right-hand side in b, which is why b is stored as the current
    // afterwards.
    system->solve(b, 1);
    run.solve_seconds = seconds_since(t);
    run.total_seconds = seconds_since(start);
    run.j = b;
    run.peak_bytes = peak_resident_bytes();
    return run;
}

// Must be called after the solve, since it prints the iteration counts, residuals and solve times
// reached through report.solves. The name at the start of each line tells the main run from the
// reference run in the same output.
void print_hmatrix(const char* name, const HRun& r) {
    const HmatrixReport& p = r.report;
    std::printf("%s: N %d, %d clusters, %d dense + %d low-rank blocks, compressed %.3f GiB of %.3f GiB dense "
                "(%.2f %%), near %.3f GiB, low-rank %.3f GiB, largest rank %d, mean rank %.1f\n",
                name, p.unknowns, p.clusters, p.dense_blocks, p.low_rank_blocks, gib(p.compressed_bytes()),
                gib(p.full_bytes), 100.0 * p.ratio(), gib(p.dense_bytes), gib(p.low_rank_bytes), p.largest_rank,
                p.mean_rank);
    std::printf("%s: storage %s (sampled asymmetry %.2g)\n", name,
                p.symmetric_storage ? "lower block triangle" : "full", p.asymmetry);
    // N^2 is formed in double because it leaves the range of int early: N = 50000 already gives
    // 2.5e9, above 2147483647. The iteration and residual lists may be empty, and zeros are
    // printed then.
    std::printf("%s: compression %.1f s (%.3g entries filled, %.2f %% of N^2), preconditioner %.1f s (%.3f GiB), "
                "GMRES %d iterations to %.2e in %.1f s, total %.1f s, peak resident %.2f GiB, %d threads\n",
                name, p.compression_seconds, double(p.entries_filled),
                100.0 * p.entries_filled / (double(p.unknowns) * p.unknowns), p.preconditioner_seconds,
                gib(p.preconditioner_bytes), p.solves->iterations.empty() ? 0 : p.solves->iterations[0],
                p.solves->residuals.empty() ? 0.0 : p.solves->residuals[0], r.solve_seconds, r.total_seconds,
                gib(r.peak_bytes), p.threads);
    // The last figure is a remainder, not a measurement: a solve of 10 s with 6 s in products and
    // 3 s in the preconditioner leaves 1 s.
    std::printf("%s: of the GMRES time, %.1f s in H-matrix products, %.1f s in the preconditioner, %.1f s in "
                "GMRES's own work\n",
                name, p.solves->product_seconds, p.solves->preconditioner_seconds,
                p.solves->seconds - p.solves->product_seconds - p.solves->preconditioner_seconds);
    // The work space is not measured, so the estimated value is added to the measured side too.
    // The two totals then differ only through the matrix blocks and the preconditioner. An
    // estimate that sampled no block prints nothing.
    if (r.estimate.sampled_blocks > 0)
        std::printf("%s: estimate before the work %.3f GiB (near %.3f, low-rank %.3f from %d sampled blocks, "
                    "preconditioner %.3f, work space %.3f) in %.1f s; measured %.3f GiB\n",
                    name, gib(r.estimate.total_bytes()), gib(r.estimate.dense_bytes), gib(r.estimate.low_rank_bytes),
                    r.estimate.sampled_blocks, gib(r.estimate.preconditioner_bytes), gib(r.estimate.workspace_bytes),
                    r.estimate_seconds,
                    gib(p.compressed_bytes() + p.preconditioner_bytes + r.estimate.workspace_bytes));
}

// factor_seconds covers more than the LU: the right-hand side and the triangular solves are timed
// with it.
struct DenseRun {
    std::vector<cplx> j;
    double fill_seconds = 0.0, factor_seconds = 0.0;
};

// The dense counterpart of run_hmatrix. Its matrix comes from the same block operator and its
// right-hand side from the same function, so a difference in the currents stems from the solvers
// and not from the discretisation.
DenseRun run_dense(const testing::SphereCase& c, int threads) {
    DenseRun d;
    const int n = c.records.unknowns();
    auto t = Clock::now();
    std::vector<cplx> a = c.dense(threads);
    d.fill_seconds = seconds_since(t);
    t = Clock::now();
    set_blas_threads(blas_thread_count(threads, n));
    // The matrix is moved in, so that a second array of 16 N^2 bytes is not needed. The vector a
    // must not be used after this line.
    LuFactors lu(n, std::move(a));
    std::vector<cplx> b = c.rhs({PlaneWave{}});
    lu.solve(b, 1);
    d.factor_seconds = seconds_since(t);
    d.j = b;
    return d;
}

// The compressed solve runs before the dense one on purpose: peak memory is a high-water mark of
// the process, and the dense matrix would otherwise show up in the compressed figure. The
// reference run comes last, so its printed peak includes whatever ran before it.
void compare(int level, double ka, const Options& o) {
    testing::SphereCase c(level, ka, o.formulation);
    // Has to be set before the first call of block_operator, which reads the flag when it builds
    // the operator. The dense matrix is filled through block_operator as well, so both solvers see
    // the same system.
    c.symmetrise = o.symmetrise;
    const int n = c.records.unknowns();
    // The string built for the block Jacobi label is a temporary. Its c_str() stays valid only
    // because the temporary lives until the end of this whole printf statement, so the pointer
    // must not be moved into a variable beforehand.
    std::printf("== level %d sphere, N = %d, ka = %g, %s%s, tolerance %g, eta %g, leaf %d, gmres-tol %g, "
                "%d threads, preconditioner %s, %s\n",
                level, n, ka, formulation_name(o.formulation),
                o.formulation == Formulation::cfie ? " (alpha 0.5, RWG-tested MFIE)" : "", o.h.tolerance, o.h.eta,
                o.h.leaf_size, o.h.gmres_tolerance, o.threads,
                o.h.preconditioner == HmatrixPreconditioner::near_field_ilu
                    ? "near-field ILU"
                    : ("block Jacobi " + std::to_string(o.h.preconditioner_block)).c_str(),
                o.symmetrise ? "symmetrised operator" : "operator as filled");
    // The solve that follows can take long, and output sent to a file or pipe is buffered. The
    // flush makes the heading visible before the work starts.
    std::fflush(stdout);
    HmatrixSettings s = o.h;
    s.threads = o.threads;
    const HRun h = run_hmatrix(c, s, true);
    print_hmatrix("hmatrix", h);
    const Rcs rh = rcs_of(c, h.j, o.threads);
    std::printf("hmatrix: RCS against Mie: E-plane %.3f dB, H-plane %.3f dB RMS\n", mie_rms(rh, ka, 0),
                mie_rms(rh, ka, 1));
    std::fflush(stdout);
    const double dense_gib = gib(16.0 * double(n) * n);
    // The limit itself still counts as fitting, and "yes" ignores it. Any word other than yes and
    // auto acts like no.
    const bool dense = o.dense == "yes" || (o.dense == "auto" && dense_gib <= o.dense_limit_gib);
    if (dense) {
        const DenseRun d = run_dense(c, o.threads);
        const Rcs rd = rcs_of(c, d.j, o.threads);
        double diff = 0.0, ref = 0.0;
        // Sums for the relative 2-norm sqrt(sum |h - d|^2 / sum |d|^2). Entries are compared index
        // by index, which requires both solvers to return the current in the numbering of the
        // operator, not in a cluster order.
        for (int i = 0; i < n; ++i) diff += std::norm(h.j[i] - d.j[i]), ref += std::norm(d.j[i]);
        std::printf("dense: fill %.1f s, LU and solve %.1f s, total %.1f s, matrix %.3f GiB, peak resident %.2f GiB\n",
                    d.fill_seconds, d.factor_seconds, d.fill_seconds + d.factor_seconds, dense_gib,
                    gib(peak_resident_bytes()));
        std::printf("dense: RCS against Mie: E-plane %.3f dB, H-plane %.3f dB RMS\n", mie_rms(rd, ka, 0),
                    mie_rms(rd, ka, 1));
        std::printf("hmatrix against dense: RCS E-plane %.4f dB, H-plane %.4f dB RMS; current |dj|/|j| %.2e; "
                    "memory %.2f %% of dense; time %.3f of dense's\n",
                    rms_db_error(rh.e_plane, rd.e_plane), rms_db_error(rh.h_plane, rd.h_plane),
                    std::sqrt(diff / ref), 100.0 * h.report.ratio(),
                    h.total_seconds / (d.fill_seconds + d.factor_seconds));
    } else {
        std::printf("dense: not run (its matrix takes %.1f GiB, above the %.1f GiB limit of this run)\n", dense_gib,
                    o.dense_limit_gib);
    }
    // Depends on the tolerance alone, so the reference is also computed after a dense run if one
    // is asked for.
    if (o.reference_tolerance > 0.0) {
        HmatrixSettings r = s;
        r.tolerance = o.reference_tolerance;
        // The iteration is stopped two orders below the compression tolerance, so that its error
        // does not hide the accuracy of the reference. A reference tolerance of 1e-6 gives 1e-8,
        // while 1e-3 would give 1e-5 and the run's own 1e-6 is kept if that is smaller.
        r.gmres_tolerance = std::min(s.gmres_tolerance, 1e-2 * o.reference_tolerance);
        const HRun ref = run_hmatrix(c, r, false);
        print_hmatrix("reference", ref);
        const Rcs rr = rcs_of(c, ref.j, o.threads);
        double diff = 0.0, nr = 0.0;
        for (int i = 0; i < n; ++i) diff += std::norm(h.j[i] - ref.j[i]), nr += std::norm(ref.j[i]);
        std::printf("hmatrix against the reference at tolerance %g: RCS E-plane %.4f dB, H-plane %.4f dB RMS; "
                    "current |dj|/|j| %.2e\n",
                    o.reference_tolerance, rms_db_error(rh.e_plane, rr.e_plane), rms_db_error(rh.h_plane, rr.h_plane),
                    std::sqrt(diff / nr));
    }
    std::fflush(stdout);
}

// Solves one sphere per level and prints its row at once, then fits the exponents over all rows.
// Levels are best given in ascending order: the peak column is a high-water mark, so a small
// sphere after a large one shows the peak of the large one.
void growth(const std::vector<int>& levels, const Options& o) {
    std::printf("== growth at fixed lambda/h (ka = 2 at level 3, doubled per level), %s, tolerance %g, %d threads\n",
                formulation_name(o.formulation), o.h.tolerance, o.threads);
    std::printf("%6s %8s %6s %12s %10s %10s %10s %8s %8s %10s %10s %8s %8s\n", "level", "N", "ka", "memory GiB",
                "ratio %", "max rank", "compress s", "iters", "solve s", "total s", "peak GiB", "Mie E dB", "Mie H dB");
    std::vector<double> ln_n, ln_mem, ln_time;
    for (int level : levels) {
        // Gives 1, 2, 4 and 8 for levels 2 to 5. Each refinement halves the edges, and doubling ka
        // halves the wavelength with them.
        const double ka = 2.0 * std::pow(2.0, level - 3);
        const testing::SphereCase c(level, ka, o.formulation);
        HmatrixSettings s = o.h;
        s.threads = o.threads;
        const HRun h = run_hmatrix(c, s, false);
        const HmatrixReport& p = h.report;
        const Rcs rh = rcs_of(c, h.j, o.threads);
        std::printf("%6d %8d %6g %12.3f %10.2f %10d %10.1f %8d %8.1f %10.1f %10.2f %8.3f %8.3f\n", level, p.unknowns,
                    ka, gib(p.compressed_bytes()), 100.0 * p.ratio(), p.largest_rank, p.compression_seconds,
                    p.solves->iterations[0], h.solve_seconds, h.total_seconds, gib(h.peak_bytes), mie_rms(rh, ka, 0),
                    mie_rms(rh, ka, 1));
        std::fflush(stdout);
        // A power law y = c N^p is a straight line in logarithms, with p as its slope. The three
        // lists grow together and must stay equally long.
        ln_n.push_back(std::log(p.unknowns));
        ln_mem.push_back(std::log(p.compressed_bytes()));
        ln_time.push_back(std::log(h.total_seconds));
    }
    // Slope of the least-squares line through (ln N, y). For the points (0, 1) and (1, 3) the sums
    // are sx = 1, sy = 4, sxx = 1, sxy = 3, and the result is (2 * 3 - 1 * 4) / (2 * 1 - 1) = 2.
    // The denominator vanishes when all N are equal, so the levels have to differ.
    auto slope = [&](const std::vector<double>& y) {
        const double k = static_cast<double>(ln_n.size());
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t i = 0; i < ln_n.size(); ++i)
            sx += ln_n[i], sy += y[i], sxx += ln_n[i] * ln_n[i], sxy += ln_n[i] * y[i];
        return (k * sxy - sx * sy) / (k * sxx - sx * sx);
    };
    // A single level gives a zero denominator in the slope, so no fit is printed for it.
    if (ln_n.size() >= 2)
        std::printf("fitted exponents: memory ~ N^%.2f, total time ~ N^%.2f\n", slope(ln_mem), slope(ln_time));
}

#ifdef SIE_HMAT_OSS
// Runs the EFIE whatever --formulation says. This path factorises directly, so only the tolerance,
// eta, leaf size and thread count are passed on, and the GMRES and preconditioner options have no
// effect here.
void hmat_oss(int level, double ka, const Options& o) {
    const testing::SphereCase c(level, ka, Formulation::efie);
    const int n = c.records.unknowns();
    std::printf("== hmat-oss: level %d sphere, N = %d, ka = %g, EFIE, tolerance %g, eta %g, leaf %d, %d threads\n",
                level, n, ka, o.h.tolerance, o.h.eta, o.h.leaf_size, o.threads);
    std::fflush(stdout);
    HmatOssSettings s;
    s.tolerance = o.h.tolerance;
    s.eta = o.h.eta;
    s.leaf_size = o.h.leaf_size;
    s.threads = o.threads;
    HmatOssReport report;
    const auto start = Clock::now();
    auto system = factorise_hmat_oss(c.block_operator(), s, report);
    std::vector<cplx> b = c.rhs({PlaneWave{}});
    const auto t = Clock::now();
    system->solve(b, 1);
    // The total runs from before the assembly and includes the LU and the right-hand side. It is
    // taken before the sweep, as is the peak memory printed below, so neither contains the sweep
    // or the dense run.
    const double solve_seconds = seconds_since(t), total = seconds_since(start);
    std::printf("hmat-oss: assembly %.1f s, H-LU %.1f s, solve %.2f s, total %.1f s; compressed %.3f GiB "
                "(%.2f %% of dense) before the LU, %.3f GiB after; largest rank %d; peak resident %.2f GiB\n",
                report.assembly_seconds, report.factor_seconds, solve_seconds, total, gib(report.assembled_bytes),
                100.0 * report.assembled_bytes / (16.0 * double(n) * n), gib(report.factored_bytes),
                report.largest_rank, gib(peak_resident_bytes()));
    if (o.sweep > 0) {
        // A monostatic sweep: incidence from theta = 0..180 deg (phi = 0,
        // theta-polarised), all right-hand sides solved with the one LU.
        std::vector<PlaneWave> waves;
        for (int i = 0; i < o.sweep; ++i) {
            // Both ends are included: 181 angles give steps of 1 degree. The lower bound of 1 on
            // the divisor keeps a sweep of one angle from dividing zero by zero, and that angle is
            // then 0.
            const double t = M_PI * i / std::max(1, o.sweep - 1);
            PlaneWave w;
            // The wave travels from the direction theta towards the origin: (0, 0, -1) at 0
            // degrees and (-1, 0, 0) at 90 degrees.
            w.k_dir = {-std::sin(t), 0.0, -std::cos(t)};
            // Perpendicular to k_dir at each angle, since -sin t cos t + cos t sin t = 0, and of
            // unit length.
            w.e_pol = {std::cos(t), 0.0, -std::sin(t)};
            waves.push_back(w);
        }
        auto tr = Clock::now();
        // One column of N entries per angle, stored one after the other, so memory grows with N
        // times the number of angles. A separate vector is used because b still holds the single
        // solution needed for the RCS below.
        std::vector<cplx> many = c.rhs(waves);
        const double rhs_seconds = seconds_since(tr);
        tr = Clock::now();
        system->solve(many, o.sweep);
        std::printf("hmat-oss: monostatic sweep of %d angles: one factorisation %.1f s, right-hand sides %.1f s, "
                    "all %d solves %.1f s (%.3f s each)\n",
                    o.sweep, report.factor_seconds, rhs_seconds, o.sweep, seconds_since(tr),
                    seconds_since(tr) / o.sweep);
    }
    const Rcs rh = rcs_of(c, b, o.threads);
    std::printf("hmat-oss: RCS against Mie: E-plane %.3f dB, H-plane %.3f dB RMS\n", mie_rms(rh, ka, 0),
                mie_rms(rh, ka, 1));
    const double dense_gib = gib(16.0 * double(n) * n);
    // The same rule as in compare, so that --dense and --dense-limit mean the same for both
    // backends.
    if (o.dense == "yes" || (o.dense == "auto" && dense_gib <= o.dense_limit_gib)) {
        const DenseRun d = run_dense(c, o.threads);
        const Rcs rd = rcs_of(c, d.j, o.threads);
        double diff = 0.0, ref = 0.0;
        for (int i = 0; i < n; ++i) diff += std::norm(b[i] - d.j[i]), ref += std::norm(d.j[i]);
        std::printf("dense: fill %.1f s, LU and solve %.1f s\n", d.fill_seconds, d.factor_seconds);
        std::printf("hmat-oss against dense: RCS E-plane %.4f dB, H-plane %.4f dB RMS; current |dj|/|j| %.2e\n",
                    rms_db_error(rh.e_plane, rd.e_plane), rms_db_error(rh.h_plane, rd.h_plane), std::sqrt(diff / ref));
    }
    std::fflush(stdout);
}
#endif

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 1, argv + argc), positional;
        Options o;
        for (std::size_t i = 0; i < args.size(); ++i) {
            // Returns the argument after the current option and advances i, which it captures by
            // reference, so the loop does not read the value again as an option. The next argument
            // is taken whatever it looks like, even if it starts with dashes. On the error path i
            // has not moved yet, so the message names the option.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size()) throw std::invalid_argument(args[i] + ": expected a value");
                return args[++i];
            };
            if (args[i] == "--threads") o.threads = std::stoi(value());
            else if (args[i] == "--tolerance") o.h.tolerance = std::stod(value());
            else if (args[i] == "--eta") o.h.eta = std::stod(value());
            else if (args[i] == "--leaf") o.h.leaf_size = std::stoi(value());
            else if (args[i] == "--gmres-tol") o.h.gmres_tolerance = std::stod(value());
            else if (args[i] == "--precond") o.h.preconditioner_block = std::stoi(value());
            else if (args[i] == "--preconditioner") {
                const std::string v = value();
                if (v == "ilu") o.h.preconditioner = HmatrixPreconditioner::near_field_ilu;
                else if (v == "jacobi") o.h.preconditioner = HmatrixPreconditioner::block_jacobi;
                else throw std::invalid_argument("--preconditioner: expected ilu or jacobi, got " + v);
            } else if (args[i] == "--symmetry") o.h.use_symmetry = value() == "yes";
            else if (args[i] == "--symmetrise") o.symmetrise = true;
            else if (args[i] == "--max-iterations") o.h.max_iterations = std::stoi(value());
            else if (args[i] == "--restart") o.h.restart = std::stoi(value());
            else if (args[i] == "--dense") o.dense = value();
            else if (args[i] == "--dense-limit") o.dense_limit_gib = std::stod(value());
            else if (args[i] == "--reference-tolerance") o.reference_tolerance = std::stod(value());
            else if (args[i] == "--formulation") o.formulation = parse_formulation(value());
            else if (args[i] == "--progress") o.h.progress = true;
            else if (args[i] == "--sweep") o.sweep = std::stoi(value());
            else positional.push_back(args[i]);
        }
        // Sets the default team size for OpenMP regions that name no thread count of their own, so
        // it has to come before any of the work.
        omp_set_num_threads(o.threads);
        if (positional.empty()) throw std::invalid_argument("expected compare, growth or hmatoss");
        if (positional[0] == "compare" && positional.size() == 4) {
            // The positional argument wins over --formulation, wherever that option stood on the
            // command line.
            o.formulation = parse_formulation(positional[3]);
            compare(std::stoi(positional[1]), std::stod(positional[2]), o);
        } else if (positional[0] == "growth" && positional.size() >= 2) {
            // Everything after the command is read as a level, so the formulation can be chosen
            // only through --formulation here.
            std::vector<int> levels;
            for (std::size_t i = 1; i < positional.size(); ++i) levels.push_back(std::stoi(positional[i]));
            growth(levels, o);
        } else if (positional[0] == "estimate" && positional.size() == 4) {
            const testing::SphereCase c(std::stoi(positional[1]), std::stod(positional[2]),
                                        parse_formulation(positional[3]));
            HmatrixSettings s = o.h;
            s.threads = o.threads;
            const auto t = Clock::now();
            // Nothing is factorised or solved, so this can be used to judge a case before
            // committing the memory for it.
            const HmatrixEstimate e = estimate_hmatrix_bytes(c.block_operator(), s);
            std::printf("estimate: N %d, %.3f GiB (near %.3f, low-rank %.3f from %d sampled blocks, preconditioner "
                        "%.3f, work space %.3f), dense %.1f GiB, in %.1f s\n",
                        c.records.unknowns(), gib(e.total_bytes()), gib(e.dense_bytes), gib(e.low_rank_bytes),
                        e.sampled_blocks, gib(e.preconditioner_bytes), gib(e.workspace_bytes),
                        gib(16.0 * double(c.records.unknowns()) * c.records.unknowns()), seconds_since(t));
#ifdef SIE_HMAT_OSS
        } else if (positional[0] == "hmatoss" && positional.size() == 3) {
            hmat_oss(std::stoi(positional[1]), std::stod(positional[2]), o);
#endif
        } else {
            // Reached for an unknown command and also for a known one with the wrong number of
            // arguments.
            throw std::invalid_argument("expected: compare LEVEL KA efie|cfie, growth LEVEL..., or hmatoss LEVEL KA");
        }
    } catch (const std::exception& e) {
        // Number conversion errors from std::stoi and std::stod and exceptions thrown by the
        // solvers end here too. Results already printed to standard output are kept.
        std::fprintf(stderr, "hmatrix_validation: %s\n", e.what());
        return 1;
    }
    return 0;
}
