// Prints the accuracy of sie-scatter's formulations on bodies with known
// answers (not run by CTest):
//
//   scattering_table [tables] [threads]     tables: any of r, p, c (default rpc)
//
// Table r: the PEC sphere (icosphere level 3) scanned in ka across its
// first two interior resonances (ka = 2.744 and 3.870, zeros of the
// spherical Bessel functions j_1 and of [x j_1(x)]'), RMS error of the E-
// and H-plane RCS against the Mie series for the EFIE, MFIE and CFIE
// (alpha = 0.5). The discretised EFIE fails in a narrow band near each
// resonance (shifted a little by the inscribed mesh).
// Table p: a square PEC plate of side L at normal incidence, backscatter
// against physical optics sigma = 4 pi A^2 / lambda^2 (A = L^2), EFIE,
// lambda/10 mesh.
// Table c: a PEC cube of edge 1 lambda, monostatic RCS over theta = 0..180
// deg (phi = 0, theta-polarised) on three meshes (lambda/6, lambda/9,
// lambda/12), RMS difference from the finest and backscatter at 0 and 45 deg.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <unistd.h>

#include "solver/scatter_case.h"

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
                o.ka = {ka};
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
    const std::string tables = argc > 1 ? argv[1] : "rpc";
    const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
    try {
        const std::string out = scratch_folder();
        if (tables.find('r') != std::string::npos) resonance_table(threads, out);
        if (tables.find('p') != std::string::npos) plate_table(threads, out);
        if (tables.find('c') != std::string::npos) cube_table(threads, out);
        std::filesystem::remove_all(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "scattering_table: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
