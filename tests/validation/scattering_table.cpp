// Prints the accuracy of sie-scatter's formulations on bodies with known
// answers (not run by CTest):
//
//   scattering_table [tables] [threads]     tables: any of r, R, p, c (default rRpc)
//
// Table r: the PEC sphere (icosphere level 3) scanned in ka across its
// first two interior resonances (ka = 2.744 and 3.870, the first zeros of
// [x j_1(x)]' and [x j_2(x)]'), RMS error of the E- and H-plane RCS against
// the Mie series for the EFIE, MFIE and CFIE (alpha = 0.5). The discretised
// EFIE fails only in a narrow band about its own resonance, shifted by the
// inscribed mesh: table R finds it as the minimum of the EFIE matrix's
// reciprocal condition number (LAPACK zgecon, golden-section search) and
// prints the three formulations there and close by, with how far the
// EFIE's current departs from the CFIE's.
// Table p: a square PEC plate of side L at normal incidence, backscatter
// against physical optics sigma = 4 pi A^2 / lambda^2 (A = L^2), EFIE,
// lambda/10 mesh.
// Table c: a PEC cube of edge 1 lambda, monostatic RCS over theta = 0..180
// deg (phi = 0, theta-polarised) on three meshes (lambda/6, lambda/9,
// lambda/12), RMS difference from the finest and backscatter at 0 and 45 deg.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <unistd.h>

#include "host/mesh.h"
#include "host/records.h"
#include "solver/scatter/scatter_case.h"
#include "solver/mesh/surface.h"

extern "C" {
// LAPACK: LU factorisation and the estimate of the reciprocal condition number from it.
void zgetrf_(const int* m, const int* n, std::complex<double>* a, const int* lda, int* ipiv, int* info);
void zgecon_(const char* norm, const int* n, const std::complex<double>* a, const int* lda, const double* anorm,
             double* rcond, std::complex<double>* work, double* rwork, int* info, std::size_t norm_length);
}

namespace {

using namespace sie::solver;

std::string scratch_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scattering-table-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

double db(double v) { return 10.0 * std::log10(v); }

void resonance_table(int threads, const std::string& out) {
    std::printf("Table r: PEC sphere a = 1 m, icosphere level 3 (1920 unknowns), RMS error (dB) against Mie\n");
    std::printf("%8s | %8s %8s | %8s %8s | %8s %8s\n", "ka", "EFIE E", "EFIE H", "MFIE E", "MFIE H", "CFIE E",
                "CFIE H");
    const double starts[] = {2.70, 3.83}, stops[] = {2.82, 3.95};
    const double step = 0.005;
    for (int band = 0; band < 2; ++band) {
        double worst[3] = {0, 0, 0};
        for (double ka = starts[band]; ka <= stops[band] + 1e-9; ka += step) {
            std::printf("%8.3f", ka);
            int f = 0;
            for (Formulation formulation : {Formulation::efie, Formulation::mfie, Formulation::cfie}) {
                CaseOptions o;
                o.ka = ka;
                o.threads = threads;
                o.output = out;
                o.formulation = formulation;
                o.cross_check = false;
                const CaseResult r = run_case(o);
                const double e = r.frequencies.front().rms_db[0], h = r.frequencies.front().rms_db[1];
                worst[f] = std::max({worst[f], e, h});
                ++f;
                std::printf(" | %8.3f %8.3f", e, h);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
        std::printf("%8s | %17.3f | %17.3f | %17.3f   (worst over the band)\n", "worst", worst[0], worst[1], worst[2]);
    }
    std::printf("\n");
}

// Reciprocal condition number (1-norm) of the EFIE matrix of the level-3
// icosphere at ka.
double efie_rcond(const sie::host::MeshRecords& rec, const sie::host::QuadratureTables& tables, double near,
                  double ka, int threads) {
    Media media;
    media.k1 = ka;
    Progress quiet("fill", rec.unknowns(), false);
    std::vector<cplx> a =
        fill_matrix(rec, tables.rule(), Equations{Formulation::efie, 0.5}, media, OperatorSettings{near, threads}, quiet);
    const int n = rec.unknowns();
    double anorm = 0.0;
    for (int c = 0; c < n; ++c) {
        double column = 0.0;
        for (int r = 0; r < n; ++r) column += std::abs(a[r + static_cast<std::size_t>(c) * n]);
        anorm = std::max(anorm, column);
    }
    std::vector<int> pivots(n);
    int info = 0;
    set_blas_threads(std::min(threads, 8));
    zgetrf_(&n, &n, a.data(), &n, pivots.data(), &info);
    std::vector<cplx> work(2 * n);
    std::vector<double> rwork(2 * n);
    double rcond = 0.0;
    zgecon_("1", &n, a.data(), &n, &anorm, &rcond, work.data(), rwork.data(), &info, 1);
    return rcond;
}

// Relative difference of the EFIE's current coefficients from the CFIE's,
// |j_EFIE - j_CFIE| / |j_CFIE|, for the wave along +z with E along x: where
// the EFIE's current holds a spurious interior mode, which radiates
// nothing, this shows it although the RCS does not.
double efie_current_departure(const sie::host::MeshRecords& rec, const sie::host::QuadratureTables& tables,
                              double near, double ka, int threads) {
    Media media;
    media.k1 = ka;
    Progress quiet("fill", rec.unknowns(), false);
    SolveReport report;
    const OperatorSettings settings{near, threads};
    const Currents efie =
        solve_scattering(rec, tables.rule(), Formulation::efie, media, PlaneWave{}, settings, quiet, report);
    const Currents cfie =
        solve_scattering(rec, tables.rule(), Formulation::cfie, media, PlaneWave{}, settings, quiet, report);
    double difference = 0.0, reference = 0.0;
    for (std::size_t i = 0; i < cfie.j.size(); ++i) {
        difference += std::norm(efie.j[i] - cfie.j[i]);
        reference += std::norm(cfie.j[i]);
    }
    return std::sqrt(difference / reference);
}

void located_resonance_table(int threads, const std::string& out) {
    const sie::host::PlainMesh mesh = sie::host::icosphere(1.0, 3);
    const double near = kNearFactor * mean_edge_length(mesh);
    sie::host::MeshRecords rec{sie::host::PlainMesh(mesh)};
    sie::host::QuadratureTables tables;
    tables.set_counts({3, 7, 3, 7, 6});
    std::printf("Table R: the discretised EFIE's own resonances (level 3): minimum of its reciprocal condition "
                "number, the RMS error (dB) against Mie there, and how far the EFIE's current departs from the "
                "CFIE's\n");
    std::printf("%10s %12s | %8s %8s | %8s %8s | %8s %8s | %12s\n", "ka", "rcond EFIE", "EFIE E", "EFIE H", "MFIE E",
                "MFIE H", "CFIE E", "CFIE H", "|dj|/|j|");
    for (const double nominal : {2.744, 3.870}) {
        // Bracket on a grid, then golden-section search of the minimum.
        double best = nominal, best_rcond = 1e300;
        for (double ka = nominal - 0.02; ka <= nominal + 0.06 + 1e-9; ka += 0.005) {
            const double rc = efie_rcond(rec, tables, near, ka, threads);
            if (rc < best_rcond) best_rcond = rc, best = ka;
        }
        double lo = best - 0.005, hi = best + 0.005;
        const double golden = (std::sqrt(5.0) - 1.0) / 2.0;
        double x1 = hi - golden * (hi - lo), x2 = lo + golden * (hi - lo);
        double f1 = efie_rcond(rec, tables, near, x1, threads), f2 = efie_rcond(rec, tables, near, x2, threads);
        while (hi - lo > 2e-6) {
            if (f1 < f2) {
                hi = x2, x2 = x1, f2 = f1, x1 = hi - golden * (hi - lo), f1 = efie_rcond(rec, tables, near, x1, threads);
            } else {
                lo = x1, x1 = x2, f1 = f2, x2 = lo + golden * (hi - lo), f2 = efie_rcond(rec, tables, near, x2, threads);
            }
        }
        const double resonance = 0.5 * (lo + hi);
        for (double offset : {-0.01, -0.001, -0.0001, 0.0, 0.0001, 0.001, 0.01}) {
            const double ka = resonance + offset;
            std::printf("%10.5f %12.3e", ka, efie_rcond(rec, tables, near, ka, threads));
            for (Formulation formulation : {Formulation::efie, Formulation::mfie, Formulation::cfie}) {
                CaseOptions o;
                o.ka = ka;
                o.threads = threads;
                o.output = out;
                o.formulation = formulation;
                o.cross_check = false;
                const CaseResult r = run_case(o);
                std::printf(" | %8.3f %8.3f", r.frequencies.front().rms_db[0], r.frequencies.front().rms_db[1]);
            }
            std::printf(" | %12.3e\n", efie_current_departure(rec, tables, near, ka, threads));
            std::fflush(stdout);
        }
        std::printf("  nominal resonance ka = %.3f, discretised EFIE resonance ka = %.5f\n", nominal, resonance);
    }
    std::printf("\n");
}

void plate_table(int threads, const std::string& out) {
    std::printf("Table p: square PEC plate, normal incidence, EFIE, lambda/10 mesh: backscatter against physical "
                "optics 4 pi A^2 / lambda^2\n");
    std::printf("%10s %10s %12s %12s %10s %8s\n", "side/lambda", "unknowns", "MoM (dBsm)", "PO (dBsm)", "diff (dB)",
                "time (s)");
    const double wavelength = 1.0;
    const double frequency = kSpeedOfLight / wavelength;
    for (double side : {1.0, 2.0, 3.0, 4.0}) {
        CaseOptions o;
        o.body = Body::plate;
        o.size = {side * wavelength};
        o.frequency_hz = {frequency};
        o.incidence_theta = 0.0;
        o.cuts = {parse_cut("phi=0")};
        o.step_deg = 90.0;
        o.threads = threads;
        o.output = out;
        const auto start = std::chrono::steady_clock::now();
        const CaseResult r = run_case(o);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const RcsRow& back = r.rows.front();  // theta = 0: back towards the source
        const double area = side * side * wavelength * wavelength;
        const double po = 4.0 * std::numbers::pi * area * area / (wavelength * wavelength);
        const double mom = back.rcs_theta + back.rcs_phi;
        std::printf("%10.0f %10d %12.3f %12.3f %10.3f %8.1f\n", side, r.solve.unknowns, db(mom), db(po),
                    db(mom) - db(po), seconds);
        std::fflush(stdout);
    }
    std::printf("\n");
}

void cube_table(int threads, const std::string& out) {
    std::printf("Table c: PEC cube of edge 1 lambda, monostatic theta = 0..180 deg step 5 at phi = 0, theta-polarised\n");
    std::printf("%10s %10s %12s %12s %12s %14s %8s\n", "mesh", "unknowns", "formulation", "sigma(0) dBsm",
                "sigma(45) dBsm", "RMS vs finest", "time (s)");
    for (Formulation formulation : {Formulation::efie, Formulation::cfie}) {
        std::vector<CaseResult> results;
        std::vector<double> seconds;
        for (double per_wavelength : {6.0, 9.0, 12.0}) {
            CaseOptions o;
            o.body = Body::box;
            o.size = {1.0};
            o.frequency_hz = {kSpeedOfLight};
            o.mesh_size = 1.0 / per_wavelength;
            o.monostatic = parse_monostatic("theta=0:180:5,phi=0");
            o.formulation = formulation;
            o.cross_check = false;
            o.threads = threads;
            o.output = out;
            const auto start = std::chrono::steady_clock::now();
            results.push_back(run_case(o));
            seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const std::vector<RcsRow>& finest = results.back().rows;
        for (std::size_t i = 0; i < results.size(); ++i) {
            const auto& rows = results[i].rows;
            std::vector<double> a, b;
            for (std::size_t j = 0; j < rows.size(); ++j) a.push_back(rows[j].rcs_theta), b.push_back(finest[j].rcs_theta);
            std::printf("%8s/%-2d %10d %12s %12.3f %12.3f %14.3f %8.1f\n", "lambda", 6 + 3 * static_cast<int>(i),
                        results[i].solve.unknowns, formulation_name(formulation), db(rows[0].rcs_theta),
                        db(rows[9].rcs_theta), rms_db_error(a, b), seconds[i]);
            std::fflush(stdout);
        }
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string tables = argc > 1 ? argv[1] : "rRpc";
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    try {
        const std::string out = scratch_folder();
        if (tables.find('r') != std::string::npos) resonance_table(threads, out);
        if (tables.find('R') != std::string::npos) located_resonance_table(threads, out);
        if (tables.find('p') != std::string::npos) plate_table(threads, out);
        if (tables.find('c') != std::string::npos) cube_table(threads, out);
        std::filesystem::remove_all(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scattering_table: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
