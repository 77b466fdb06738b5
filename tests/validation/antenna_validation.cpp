// Validation of sie-antenna's formulation (solver/antenna): prints
//   1. the default horn's gain over 8-12 GHz against the aperture-theory
//      formula for pyramidal horns (Schelkunoff; Balanis 2016, eqs. 13-19,
//      13-41, 13-55), with the power balance at each frequency;
//   2. its E- and H-plane half-power beamwidths against the aperture-theory
//      patterns (the TE10 aperture field with the quadratic phase of the
//      flare, integrated with the Huygens factor (1 + cos theta) / 2);
//   3. the open-ended WR-90 guide's reflection coefficient at 10 GHz with
//      and without a large flange, against mesh size (a convergence study
//      with Richardson extrapolation), with the power balance;
//   4. the horn's gain and reflection against mesh size;
//   5. the monopole's input impedance against nec2c's thin wire over an
//      infinite ground, as the ground disc grows;
//   6. (with "sweep") the adaptive sweep of the default horn's S over
//      8-12 GHz in 41 points against the direct sweep: solves, time and
//      the model's largest difference from the direct solves, and the
//      adaptive sweep replayed on the direct solves with and without the
//      feed guide's phase taken out of the model; the flanged guide's
//      half-power beamwidths over the band.
// Not run by CTest: it takes a few minutes on all cores.
//
//   antenna_validation [threads [monopole|sweep]]
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "solver/antenna/antenna_case.h"
#include "solver/antenna/antenna_devices.h"
#include "solver/antenna/antenna_formulation.h"
#include "solver/antenna/antenna_pattern.h"
#include "solver/mesh/surface.h"
#include "solver/ports/port_modes.h"

namespace {

using namespace sie::solver;
constexpr double kPi = 3.14159265358979323846;
constexpr double kC0 = 299792458.0;

struct Run {
    int unknowns = 0;
    cplx s11;
    double radiated = 0, accepted = 0, gain_dbi = 0, hpbw_e = 0, hpbw_h = 0, seconds = 0;
};

Run run(const sie::host::GuideMesh& d, double f, int threads, bool cuts) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::vector<GuideMode>> modes{lowest_modes(d.apertures[0], 1)};
    const AntennaSystem sys(d, modes, sie::host::RuleCounts{}, PortRuleCounts{}, 2.0 * mean_edge_length(d.mesh));
    const double k = 2 * kPi * f / kC0;
    const AntennaFactors fac = sys.factor(k, threads);
    std::vector<cplx> s;
    const auto x = sys.transmit(fac, s);
    AntennaSystem::Samples smp = sys.samples(x[0]);
    Vec3 lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
    for (const auto& n : d.mesh.nodes)
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], n[c]), hi[c] = std::max(hi[c], n[c]);
    const Vec3 centre = 0.5 * (lo + hi);
    for (auto* cs : {&smp.j, &smp.m})
        for (Vec3& p : cs->point) p = p - centre;
    const FarFieldFunction ff = [&](const Vec3& u) { return sys.far_field(smp, k, u); };
    Run r;
    r.unknowns = sys.unknowns();
    r.s11 = s[0];
    r.radiated = sphere_integral(ff, static_cast<int>(std::ceil(k * norm(hi - lo) / 2)) + 12, threads);
    r.accepted = 1 - std::norm(s[0]);
    r.gain_dbi = to_db(4 * kPi * norm_squared(ff({0, 0, 1})) / r.accepted);
    if (cuts) {
        r.hpbw_e = half_power_beamwidth(pattern_cut(ff, 90.0, 0.25, 0.0, threads));
        r.hpbw_h = half_power_beamwidth(pattern_cut(ff, 0.0, 0.25, 0.0, threads));
    }
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return r;
}

// Fresnel integrals C(x) = int_0^x cos(pi t^2 / 2) dt and S(x), by
// composite Simpson (Abramowitz and Stegun 7.3.1, 7.3.2).
void fresnel(double x, double& c, double& s) {
    const int n = 4000;
    const double h = x / n;
    c = s = 0;
    for (int i = 0; i <= n; ++i) {
        const double t = i * h, w = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
        c += w * std::cos(kPi * t * t / 2);
        s += w * std::sin(kPi * t * t / 2);
    }
    c *= h / 3;
    s *= h / 3;
}

// Directivity of a pyramidal horn from aperture theory (Schelkunoff),
// Balanis 2016, eq. 13-55: D_P = pi lambda^2 / (32 a b) D_E D_H, with the
// E-plane sectoral directivity (eq. 13-19)
//   D_E = 64 a rho1 / (pi lambda b1) [C^2(q) + S^2(q)],  q = b1 / sqrt(2 lambda rho1),
// and the H-plane one (eq. 13-41)
//   D_H = 4 pi b rho2 / (lambda a1) {[C(u) - C(v)]^2 + [S(u) - S(v)]^2},
//   u, v = (sqrt(lambda rho2) / a1 +- a1 / sqrt(lambda rho2)) / sqrt 2;
// a1 = A, b1 = B the mouth, rho1 = R_e, rho2 = R_h the axial apex distances.
double schelkunoff_dbi(const HornGeometry& g, double lambda) {
    const double rho1 = horn_apex_e(g), rho2 = horn_apex_h(g);
    double c, s;
    fresnel(g.aperture_b / std::sqrt(2 * lambda * rho1), c, s);
    const double de = 64 * g.a * rho1 / (kPi * lambda * g.aperture_b) * (c * c + s * s);
    const double r = std::sqrt(lambda * rho2) / g.aperture_a, q = g.aperture_a / std::sqrt(lambda * rho2);
    double cu, su, cv, sv;
    fresnel((r + q) / std::sqrt(2.0), cu, su);
    fresnel((r - q) / std::sqrt(2.0), cv, sv);
    const double dh = 4 * kPi * g.b * rho2 / (lambda * g.aperture_a) * ((cu - cv) * (cu - cv) + (su - sv) * (su - sv));
    return to_db(kPi * lambda * lambda / (32 * g.a * g.b) * de * dh);
}

// Half-power beamwidths of the aperture-theory pattern: the mouth field
// E_y = cos(pi x / A) exp(-j k (x^2 / (2 R_h) + y^2 / (2 R_e))) (Balanis
// 2016, eq. 13-46), radiated with the Huygens factor (1 + cos theta) / 2,
// integrated by the midpoint rule. plane 0: H (xz), 1: E (yz).
double aperture_hpbw(const HornGeometry& g, double lambda, int plane) {
    const double k = 2 * kPi / lambda, rh = horn_apex_h(g), re = horn_apex_e(g);
    const int n = 200;
    auto level = [&](double theta) {
        const double st = std::sin(theta);
        cplx sum = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                const double x = (i + 0.5) / n * g.aperture_a - g.aperture_a / 2;
                const double y = (j + 0.5) / n * g.aperture_b - g.aperture_b / 2;
                const double phase = -k * (x * x / (2 * rh) + y * y / (2 * re)) + k * st * (plane == 0 ? x : y);
                sum += std::cos(kPi * x / g.aperture_a) * std::exp(cplx(0, phase));
            }
        return std::norm(sum) * std::pow((1 + std::cos(theta)) / 2, 2);
    };
    const double peak = level(0.0);
    double lo = 0, hi = kPi / 2;
    for (int it = 0; it < 60; ++it) {
        const double mid = (lo + hi) / 2;
        (level(mid) > peak / 2 ? lo : hi) = mid;
    }
    return 2 * lo * 180 / kPi;
}

// Input impedance of a thin-wire monopole over a perfect ground by nec2c
// (NEC-2: Burke and Poggio 1981), a delta-gap source at the base segment:
// (frequency in Hz, Z) at f0, f0 + df, ...; empty when nec2c is missing.
std::vector<std::pair<double, cplx>> nec_monopole(double height, double radius, double f0, double df, int count) {
    const std::string dir = "/tmp/antenna_validation_nec." + std::to_string(getpid());
    std::system(("mkdir -p " + dir).c_str());
    {
        std::FILE* in = std::fopen((dir + "/m.nec").c_str(), "w");
        std::fprintf(in, "CM monopole over a perfect ground\nCE\nGW 1 40 0 0 0 0 0 %.6f %.6f\nGE 1\nGN 1\n"
                         "EX 0 1 1 0 1 0\nFR 0 %d 0 0 %.6f %.6f\nXQ\nEN\n",
                     height, radius, count, f0 / 1e6, df / 1e6);
        std::fclose(in);
    }
    std::vector<std::pair<double, cplx>> z;
    if (std::system(("nec2c -i " + dir + "/m.nec -o " + dir + "/m.out > /dev/null 2>&1").c_str()) != 0) return z;
    std::FILE* out = std::fopen((dir + "/m.out").c_str(), "r");
    char line[512];
    bool next = false;
    int skip = 0;
    while (std::fgets(line, sizeof line, out)) {
        if (std::strstr(line, "ANTENNA INPUT PARAMETERS")) {
            next = true;
            skip = 2;
            continue;
        }
        if (next && skip > 0) {
            --skip;
            continue;
        }
        if (next) {
            int tag, seg;
            double vr, vi, ir, ii, zr, zi;
            if (std::sscanf(line, "%d %d %lf %lf %lf %lf %lf %lf", &tag, &seg, &vr, &vi, &ir, &ii, &zr, &zi) == 8)
                z.push_back({f0 + df * z.size(), cplx(zr, zi)});
            next = false;
        }
    }
    std::fclose(out);
    std::system(("rm -rf " + dir).c_str());
    return z;
}

// The frequency where X crosses zero upwards (linear interpolation), or NaN.
double resonance(const std::vector<std::pair<double, cplx>>& z) {
    for (std::size_t i = 1; i < z.size(); ++i)
        if (z[i - 1].second.imag() < 0 && z[i].second.imag() >= 0) {
            const double a = z[i - 1].second.imag(), b = z[i].second.imag();
            return z[i - 1].first + (z[i].first - z[i - 1].first) * (-a) / (b - a);
        }
    return std::nan("");
}

void monopole_table(int threads) {
    const MonopoleGeometry base;
    const double f0 = 2.0e9, df = 0.1e9;
    const int count = 9;
    std::printf("\n5. Monopole (height %.0f mm, radius %.1f mm, coaxial feed %.1f/%.1f mm, 50 ohm) on a ground disc, against\n"
                "   nec2c's thin wire (40 segments, delta gap) over an infinite perfect ground\n",
                base.height * 1e3, base.inner_radius * 1e3, base.inner_radius * 1e3, base.outer_radius * 1e3);
    const auto nec = nec_monopole(base.height, base.inner_radius, f0, df, count);
    if (nec.empty()) {
        std::printf("   nec2c is not installed (Debian package nec2c): table skipped\n");
        return;
    }
    std::vector<std::vector<std::pair<double, cplx>>> ours;
    const std::vector<double> grounds{0.03, 0.06, 0.12, 0.24};
    for (double ground : grounds) {
        MonopoleGeometry g = base;
        g.ground = ground;
        g.cell = kC0 / (f0 + df * (count - 1)) / 10;
        const sie::host::GuideMesh d = monopole_mesh(g);
        const std::vector<std::vector<GuideMode>> modes{lowest_modes(d.apertures[0], 1)};
        const AntennaSystem sys(d, modes, sie::host::RuleCounts{}, PortRuleCounts{}, 2.0 * mean_edge_length(d.mesh));
        const double z0 = kEta0 / (2 * kPi) * std::log(g.outer_radius / g.inner_radius);
        std::vector<std::pair<double, cplx>> z;
        for (int i = 0; i < count; ++i) {
            const double f = f0 + df * i, k = 2 * kPi * f / kC0;
            const AntennaFactors fac = sys.factor(k, threads);
            std::vector<cplx> s;
            sys.transmit(fac, s);
            z.push_back({f, z0 * (1.0 + s[0]) / (1.0 - s[0])});
        }
        std::printf("   ground radius %.0f mm (%.2f lambda at 2.4 GHz): %d unknowns\n", ground * 1e3, ground * 2.4e9 / kC0,
                    sys.unknowns());
        ours.push_back(z);
    }
    std::printf("   f (GHz)   nec2c Z_in (ohm)   ");
    for (double ground : grounds) std::printf("   R_g %3.0f mm          ", ground * 1e3);
    std::printf("\n");
    for (int i = 0; i < count; ++i) {
        std::printf("   %5.2f   %6.1f %+6.1fj       ", nec[i].first / 1e9, nec[i].second.real(), nec[i].second.imag());
        for (const auto& z : ours) std::printf("  %6.1f %+6.1fj     ", z[i].second.real(), z[i].second.imag());
        std::printf("\n");
    }
    const double fr_nec = resonance(nec);
    std::printf("   resonance (X = 0): nec2c %.3f GHz", fr_nec / 1e9);
    for (std::size_t g = 0; g < grounds.size(); ++g) {
        const double fr = resonance(ours[g]);
        std::printf("; R_g %.0f mm %.3f GHz (%+.1f %%)", grounds[g] * 1e3, fr / 1e9, 100 * (fr - fr_nec) / fr_nec);
    }
    std::printf("\n");
}

// The adaptive sweep replayed on a direct sweep's solutions (the model asks
// only for grid points): its solves and its worst |S11 - direct| with the
// guide phase of `lengths` taken out of the model.
void replay_sweep(const AntennaCaseOptions& o, const AntennaCaseResult& direct, const std::vector<double>& lengths) {
    std::string title;
    const sie::host::GuideMesh device = antenna_device(o, title);
    std::vector<PortModeEntry> modes;
    for (std::size_t p = 0; p < device.apertures.size(); ++p)
        for (const GuideMode& m :
             lowest_modes(device.apertures[p], propagating_count(device.apertures[p], 2 * kPi * o.f_stop / kC0))) {
            PortModeEntry e;
            e.port = static_cast<int>(p);
            e.mode = m;
            modes.push_back(e);
        }
    std::vector<double> grid;
    for (const auto& fr : direct.sweep) grid.push_back(fr.frequency);
    auto solve = [&](double f) {
        const std::size_t i = std::lower_bound(grid.begin(), grid.end(), f) - grid.begin();
        PortSolution s;
        s.k = 2 * kPi * f / kC0;
        s.s = direct.sweep.at(i).s;
        s.modes = static_cast<int>(modes.size());
        s.reciprocal_condition = direct.sweep.at(i).rcond;
        return s;
    };
    AdaptiveSweepSettings settings;
    settings.tolerance = o.sweep_tolerance;
    SweepRecord record;
    const std::vector<PortSolution> model = adaptive_port_sweep(grid, modes, solve, settings, record, lengths);
    double worst = 0.0;
    for (std::size_t i = 0; i < grid.size(); ++i) worst = std::max(worst, std::abs(model[i].s[0] - direct.sweep[i].s[0]));
    std::printf("   %-27s  replayed on the direct solves, guide phase of %s mm taken out: %zu for the model, %zu checks,\n"
                "   %-27s  max |dS11| = %.2e\n",
                "", lengths.empty() ? "0" : std::to_string(static_cast<int>(std::lround(lengths[0] * 1e3))).c_str(),
                record.solved_hz.size(), record.checked_hz.size(), "", worst);
}

// Table 6: the sweep of the tool's case, adaptive against direct, in one
// process (the same threads, one after the other), and the flanged
// guide's beamwidths; the adaptive sweep without the feed's phase taken
// out, replayed on the direct solves.
void sweep_table(int threads) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("antenna-sweep-" + std::to_string(getpid()));
    std::printf("\n6. 8-12 GHz in 41 points, %d threads: the adaptive sweep against the direct one, one after the other\n",
                threads);
    std::printf("   device                       unknowns  sweep     solves  fill (s)  factor (s)  total (s)\n");
    for (const char* device : {"horn", "open-guide"}) {
        AntennaCaseOptions o;
        o.device = device;
        if (o.device == "open-guide") o.guide.flange_w = o.guide.flange_h = 0.1;
        o.f_start = 8e9;
        o.f_stop = 12e9;
        o.f_count = 41;
        o.threads = threads;
        o.output = (dir / "direct").string();
        o.adaptive_sweep = false;
        const AntennaCaseResult d = run_antenna_case(o);
        o.output = (dir / "adaptive").string();
        o.adaptive_sweep = true;
        const AntennaCaseResult a = run_antenna_case(o);
        std::filesystem::remove_all(dir);
        double worst = 0.0, worst_f = 0.0;
        for (std::size_t i = 0; i < d.sweep.size(); ++i) {
            const double e = std::abs(d.sweep[i].s[0] - a.sweep[i].s[0]);
            if (e > worst) worst = e, worst_f = d.sweep[i].frequency;
        }
        const char* name = o.device == "horn" ? "default horn" : "open guide, 100 mm flange";
        std::printf("   %-27s  %6d    direct    %4d    %7.1f   %7.1f     %7.1f\n", name, d.unknowns, d.solves,
                    d.fill_seconds, d.factor_seconds, d.seconds);
        std::printf("   %-27s  %6s    adaptive  %4d    %7.1f   %7.1f     %7.1f   (tolerance %.0e: %d for the model, "
                    "%zu checks)\n",
                    "", "", a.solves, a.fill_seconds, a.factor_seconds, a.seconds, a.sweep_record.tolerance,
                    static_cast<int>(a.sweep_record.solved_hz.size()), a.sweep_record.checked_hz.size());
        std::printf("   %-27s  model against every direct solve: max |dS11| = %.2e at %.3f GHz; its estimate %.2e,\n"
                    "   %-27s  its check solves %.2e; time direct / adaptive %.2f\n",
                    "", worst, worst_f / 1e9, a.sweep_record.estimated_error, "", a.sweep_record.check_error,
                    d.seconds / a.seconds);
        // The replays with and without the feed's phase taken out, the
        // horn's too (the tool fits its S as it is).
        replay_sweep(o, d, {o.device == "horn" ? o.horn.feed_length : o.guide.length});
        replay_sweep(o, d, {});
    }
    std::printf("\n   Open-ended WR-90 (length 30 mm, flange 100 x 100 mm): half-power beamwidths, cut step 0.25 deg\n");
    std::printf("   f (GHz)  HPBW E (deg)  HPBW H (deg)  E-plane: deepest local minimum inside the beam, below its peak (dB)\n");
    for (double f : {8e9, 9e9, 10e9, 11e9, 12e9}) {
        OpenGuideGeometry g;
        g.flange_w = g.flange_h = 0.1;
        g.cell = kC0 / 12e9 / 6;
        const sie::host::GuideMesh m = open_guide_mesh(g);
        const std::vector<std::vector<GuideMode>> modes{lowest_modes(m.apertures[0], 1)};
        const AntennaSystem sys(m, modes, sie::host::RuleCounts{}, PortRuleCounts{}, 2.0 * mean_edge_length(m.mesh));
        const double k = 2 * kPi * f / kC0;
        std::vector<cplx> s;
        const auto x = sys.transmit(sys.factor(k, threads), s);
        const AntennaSystem::Samples smp = sys.samples(x[0]);
        const FarFieldFunction ff = [&](const Vec3& u) { return sys.far_field(smp, k, u); };
        const PatternCut e = pattern_cut(ff, 90.0, 0.25, 0.0, threads), h = pattern_cut(ff, 0.0, 0.25, 0.0, threads);
        const double width = half_power_beamwidth(e);
        double peak = -1e300, dip = 0.0;
        for (std::size_t i = 0; i < e.angle_deg.size(); ++i)
            if (std::abs(e.angle_deg[i]) <= width / 2) peak = std::max(peak, e.co_dbi[i]);
        for (std::size_t i = 1; i + 1 < e.angle_deg.size(); ++i)
            if (std::abs(e.angle_deg[i]) <= width / 2 && e.co_dbi[i] < e.co_dbi[i - 1] && e.co_dbi[i] < e.co_dbi[i + 1])
                dip = std::max(dip, peak - e.co_dbi[i]);
        std::printf("   %5.1f    %8.1f      %8.1f      %.2f\n", f / 1e9, width, half_power_beamwidth(h), dip);
    }
}

HornGeometry default_horn(double cell, int port_cells) {
    HornGeometry g;
    g.cell = cell;
    g.port_cells = port_cells;
    return g;
}

}  // namespace

int main(int argc, char** argv) {
    const int threads = argc > 1 ? std::atoi(argv[1]) : omp_get_max_threads();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && std::string(argv[2]) == "monopole") {  // the monopole table alone
        monopole_table(threads);
        return 0;
    }
    if (argc > 2 && std::string(argv[2]) == "sweep") {  // the sweep table alone
        sweep_table(threads);
        return 0;
    }
    const HornGeometry horn = default_horn(kC0 / 12e9 / 6, 8);
    std::printf("Default horn: mouth %.0f x %.0f mm, flare %.0f mm, feed %.0f mm on WR-90; R_h = %.1f mm, R_e = %.1f mm\n",
                horn.aperture_a * 1e3, horn.aperture_b * 1e3, horn.length * 1e3, horn.feed_length * 1e3,
                horn_apex_h(horn) * 1e3, horn_apex_e(horn) * 1e3);
    std::printf("Schelkunoff's formula: aperture theory (TE10 mouth field with the flare's quadratic phase, no edge\n"
                "diffraction, no throat reflection); stated for mouths of a few wavelengths and more and long horns,\n"
                "where it is within a few tenths of a dB. Here A = %.1f-%.1f lambda, B = %.1f-%.1f lambda over the band.\n\n",
                horn.aperture_a * 8e9 / kC0, horn.aperture_a * 12e9 / kC0, horn.aperture_b * 8e9 / kC0,
                horn.aperture_b * 12e9 / kC0);
    std::printf("1. Horn gain against Schelkunoff (mesh: cell lambda/6 at 12 GHz, 8 cells across the port)\n");
    std::printf("   f (GHz)  unknowns  |S11|    G MoM (dBi)  G aperture theory (dBi)  difference (dB)  P_rad - P_acc\n");
    const sie::host::GuideMesh horn_mesh_default = horn_mesh(horn);
    double worst = 0;
    Run at10;
    for (double f : {8e9, 9e9, 10e9, 11e9, 12e9}) {
        const Run r = run(horn_mesh_default, f, threads, f == 10e9);
        const double ref = schelkunoff_dbi(horn, kC0 / f);
        worst = std::max(worst, std::abs(r.gain_dbi - ref));
        std::printf("   %6.1f   %8d  %.4f   %8.2f     %8.2f                 %+6.2f          %+.1e\n", f / 1e9, r.unknowns,
                    std::abs(r.s11), r.gain_dbi, ref, r.gain_dbi - ref, r.radiated - r.accepted);
        if (f == 10e9) at10 = r;
    }
    std::printf("   largest gain difference over the band: %.2f dB (target 0.3 dB)\n\n", worst);
    {
        const double ae = aperture_hpbw(horn, kC0 / 10e9, 1), ah = aperture_hpbw(horn, kC0 / 10e9, 0);
        std::printf("2. Half-power beamwidths at 10 GHz against the aperture-theory patterns (tolerance 1.5 deg, the\n"
                    "   width of the edge-diffraction ripple near the -3 dB points)\n");
        std::printf("   E-plane %.1f deg (aperture theory %.1f, %+.1f), H-plane %.1f deg (aperture theory %.1f, %+.1f)\n\n",
                    at10.hpbw_e, ae, at10.hpbw_e - ae, at10.hpbw_h, ah, at10.hpbw_h - ah);
    }

    std::printf("3. Open-ended WR-90 (length 30 mm) at 10 GHz: S11 against mesh size\n");
    std::printf("   flange           cell (mm)  port cells  unknowns  S11                  |S11|    P_rad - P_acc   s\n");
    for (double flange : {0.0, 0.15}) {
        std::vector<std::pair<double, cplx>> seq;
        for (int pc : {6, 8, 12, 16}) {
            OpenGuideGeometry g;
            g.length = 0.03;
            g.flange_w = g.flange_h = flange;
            g.port_cells = pc;
            g.cell = 2 * kWr90A / pc;  // the walls refined with the port (h = a / pc on the port)
            const Run r = run(open_guide_mesh(g), 10e9, threads, false);
            seq.push_back({kWr90A / pc, r.s11});
            std::printf("   %-15s  %6.2f     %4d        %6d    %+.4f %+.4fj   %.4f   %+.1e   %.1f\n",
                        flange > 0 ? "150 x 150 mm" : "none", g.cell * 1e3, pc, r.unknowns, r.s11.real(), r.s11.imag(),
                        std::abs(r.s11), r.radiated - r.accepted, r.seconds);
        }
        // Richardson extrapolation of the last two, assuming the O(h^2) of the
        // RWG-Galerkin error of a smooth functional.
        const auto& [h1, s1] = seq[seq.size() - 2];
        const auto& [h2, s2] = seq.back();
        const cplx extrap = s2 + (s2 - s1) * (h2 * h2) / (h1 * h1 - h2 * h2);
        std::printf("   extrapolated (h^2): S11 = %+.4f %+.4fj, |S11| = %.4f; finest mesh off by %.4f\n", extrap.real(),
                    extrap.imag(), std::abs(extrap), std::abs(s2 - extrap));
    }

    std::printf("\n4. Default horn at 10 GHz against mesh size\n");
    std::printf("   cell (mm)  port cells  unknowns  |S11|    G (dBi)  P_rad - P_acc   s\n");
    for (const auto& [cell, pc] : std::vector<std::pair<double, int>>{{7.5, 6}, {6.0, 8}, {5.0, 8}, {4.0, 10}, {3.3, 12}}) {
        const Run r = run(horn_mesh(default_horn(cell * 1e-3, pc)), 10e9, threads, false);
        std::printf("   %5.1f      %4d        %6d    %.4f   %.3f   %+.1e   %.1f\n", cell, pc, r.unknowns, std::abs(r.s11),
                    r.gain_dbi, r.radiated - r.accepted, r.seconds);
    }
    monopole_table(threads);
    return 0;
}
