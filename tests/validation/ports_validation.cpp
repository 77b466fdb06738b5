// Validation of sie-ports: prints the table of the validation targets at
// the default resolution, the convergence tables against mesh size, the
// conditioning across the shorted cavity's resonance, the effect of the
// port-triangle rules, the agreement of the two port set-up revisions and
// the time of the default case. Figures only; nothing is asserted.
//
//   ports_validation            all tables
//   ports_validation --quick    fewer frequencies, no default-case timing
//   ports_validation --energy   table 7 alone (energy and reciprocity)
//   ports_validation --sweep    table 8 alone (the adaptive sweep against direct solves)
//   ports_validation --grading  table 9 alone (uniform against edge-graded meshes;
//                               --grading N G [D [E]] [rect-iris|h-step] [--quick]: its rows for the cell
//                               a / N, grading G, ports D mm from the discontinuity, E evanescent modes)
//   ports_validation --port-planes  table 10 alone (a straight guide's own reflection)
//   ports_validation --port-distance  table 11 alone (the ports' distance, with and without evanescent modes)
//   OMP_NUM_THREADS sets the threads (default every core; tables 9 to 11 time 3)
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include "host/waveguides.h"
#include "solver/scatter/formulation.h"
#include "solver/ports/port_case.h"
#include "solver/mesh/surface.h"
#include "tests/solver/mode_matching.h"

namespace {

using namespace sie::solver;
namespace host = sie::host;
using cplx = std::complex<double>;

constexpr double kPi = 3.141592653589793;

double wavenumber(double f) { return 2.0 * kPi * f / kSpeedOfLight; }
double db(cplx v) { return 20.0 * std::log10(std::abs(v)); }
double deg(double rad) { return rad * 180.0 / kPi; }
// Angle of a / b in degrees, in (-180, 180].
double angle_between(cplx a, cplx b) { return deg(std::arg(a / b)); }
cplx phasor(double rad) { return std::polar(1.0, rad); }

std::vector<double> band(double f0, double f1, int n) {
    std::vector<double> f;
    for (int i = 0; i < n; ++i) f.push_back(n == 1 ? f0 : f0 + (f1 - f0) * i / (n - 1));
    return f;
}

struct Sweep {
    std::vector<PortModeEntry> modes;
    std::vector<PortSolution> s;
    int unknowns = 0;
    double seconds = 0.0;
    host::GuideMesh device;
};

// The threads of every solve: OMP_NUM_THREADS where it is set, else every
// core (the OpenMP default).
int threads() { return omp_get_max_threads(); }

// The solved band of a device mesh (the device of `o` unless `mesh` is given).
Sweep sweep(PortCaseOptions o, const std::vector<double>& freqs, int nthreads = 0, const host::GuideMesh* mesh = nullptr) {
    const auto t0 = std::chrono::steady_clock::now();
    o.f_start = freqs.front();
    o.f_stop = freqs.back();
    o.f_count = static_cast<int>(freqs.size());
    Sweep w;
    w.device = mesh ? *mesh : build_device(o);
    const double near = o.near_distance.value_or(kPortNearFactor * mean_edge_length(w.device.mesh));
    const PortSystem system(w.device, choose_modes(w.device, o), o.setup, o.counts, o.port_counts, near);
    w.modes = system.modes();
    w.unknowns = system.unknowns();
    Progress quiet("", 0, false);
    for (double f : freqs) w.s.push_back(system.solve(wavenumber(f), nthreads > 0 ? nthreads : threads(), quiet));
    w.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return w;
}

// Worst reciprocity and losslessness over a sweep.
void checks(const Sweep& w, double& rec, double& loss) {
    rec = loss = 0.0;
    for (const PortSolution& s : w.s) {
        std::vector<bool> prop;
        for (const PortModeEntry& e : w.modes) prop.push_back(e.mode.kc < s.k);
        double r = 0.0, l = 0.0;
        check_solution(s, prop, r, l);
        rec = std::max(rec, r);
        loss = std::max(loss, l);
    }
}

void row(const char* name, const char* quantity, double value, const char* relation, double target) {
    const bool met = relation[0] == '<' ? value <= target : value >= target;
    std::printf("  %-22s %-44s %12.4g %s %-9.4g %s\n", name, quantity, value, relation, target,
                met ? "met" : "MISSED");
}

int index_of(const Sweep& w, int port, const std::string& mode) {
    for (std::size_t i = 0; i < w.modes.size(); ++i)
        if (w.modes[i].port == port && w.modes[i].mode.name == mode) return static_cast<int>(i);
    return -1;
}

// Straight section: reflection, transmission magnitude and phase against
// e^{-j beta L} for each mode named (the same mode at both ends; `sign` is
// the relative orientation of its patterns at the two ports), and the
// worst coupling between different modes.
void straight_rows(const char* name, const Sweep& w, const std::vector<std::pair<std::string, double>>& modes,
                   double length, bool tem, bool coupling_row) {
    double s11 = -400.0, s21 = 0.0, phase = 0.0, coupling = -400.0;
    for (const PortSolution& s : w.s)
        for (const auto& [mode, sign] : modes) {
            const int i = index_of(w, 0, mode), j = index_of(w, 1, mode);
            const double kc = w.modes[i].mode.kc;
            const double beta = tem ? s.k : std::sqrt(s.k * s.k - kc * kc);
            s11 = std::max({s11, db(s.at(i, i)), db(s.at(j, j))});
            s21 = std::max(s21, std::abs(db(s.at(j, i))));
            phase = std::max(phase, std::abs(angle_between(s.at(j, i), sign * phasor(-beta * length))));
            for (int a = 0; a < s.modes; ++a)
                for (int b = 0; b < s.modes; ++b)
                    if (w.modes[a].mode.name != w.modes[b].mode.name) coupling = std::max(coupling, db(s.at(a, b)));
        }
    row(name, "max |S11|, |S22| (dB)", s11, "<=", -30.0);
    row(name, "max | |S21| (dB) |", s21, "<=", 0.05);
    row(name, tem ? "max |angle S21 + k L| (deg)" : "max |angle S21 + beta L| (deg)", phase, "<=", 1.0);
    if (coupling_row) row(name, "max coupling between different modes (dB)", coupling, "<=", -30.0);
    double rec, loss;
    checks(w, rec, loss);
    row(name, "max |S_ij - S_ji|", rec, "<=", 1e-3);
    row(name, "max ||S^H S - I||_F", loss, "<=", 1e-2);
}

// Relative orientation (+1 or -1) of a mode's pattern at port 2 against
// port 1 of a straight section along z: the sign of the sum of
// e1(r) . e2(r + L z) over port 1's centroids, e = n x w from the library's
// port function.
double orientation(const PortCaseOptions& o, const std::string& mode) {
    const host::GuideMesh device = build_device(o);
    const PortSystem system(device, choose_modes(device, o), o.setup, o.counts, o.port_counts, 1e-3);
    int i1 = -1, i2 = -1;
    for (std::size_t i = 0; i < system.modes().size(); ++i)
        if (system.modes()[i].mode.name == mode) (system.modes()[i].port == 0 ? i1 : i2) = static_cast<int>(i);
    auto e = [&](int i, const std::array<double, 3>& r) {
        const PortModeEntry& m = system.modes()[i];
        const WAVE_PORT& port = system.ports().port(m.record);
        const WAV_RECORD rec = system.ports().wav_record(m.record, m.mode0);
        double w[3], p[3] = {r[0], r[1], r[2]};
        WAV_BF_VEC_S(&port, &rec.mode_no, &rec.mode_kind, &rec.m, &rec.n, p, w);
        const double* n = port.unit_normal;
        return std::array<double, 3>{n[1] * w[2] - n[2] * w[1], n[2] * w[0] - n[0] * w[2], n[0] * w[1] - n[1] * w[0]};
    };
    double sum = 0.0;
    const host::TriangleRange& tris = device.apertures[0].triangles;
    for (int t = tris.first; t <= tris.last; ++t) {
        std::array<double, 3> c{0.0, 0.0, 0.0};
        for (int v : device.mesh.triangles[t])
            for (int k = 0; k < 3; ++k) c[k] += device.mesh.nodes[v][k] / 3.0;
        std::array<double, 3> c2 = c;
        c2[2] += device.length;
        const auto a = e(i1, c), b = e(i2, c2);
        sum += a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    }
    return sum >= 0.0 ? 1.0 : -1.0;
}

// Errors against mode matching after moving the reference planes from the
// apertures to the discontinuity's faces.
struct MmErrors {
    double s11 = 0.0, s21 = 0.0, a11 = 0.0, a21 = 0.0;
};

MmErrors mode_matching_errors(const Sweep& w, bool iris, const PortCaseOptions& o, double d) {
    MmErrors e;
    const double a = o.width;
    for (const PortSolution& s : w.s) {
        const double b1 = std::sqrt(s.k * s.k - std::pow(kPi / a, 2));
        const double a2 = iris ? a : o.narrow_width;
        const double b2 = std::sqrt(s.k * s.k - std::pow(kPi / a2, 2));
        const sie::test::Te10TwoPort mm = iris ? sie::test::iris_mode_matching(a, o.window, o.thickness, s.k, 200)
                                               : sie::test::step_mode_matching(a, a2, s.k, 200);
        const int i1 = index_of(w, 0, "TE10"), i2 = index_of(w, 1, "TE10");
        const cplx s11 = s.at(i1, i1) * phasor(2.0 * b1 * d), s21 = s.at(i2, i1) * phasor((b1 + b2) * d);
        e.s11 = std::max(e.s11, std::abs(std::abs(s11) - std::abs(mm.s11)));
        e.s21 = std::max(e.s21, std::abs(std::abs(s21) - std::abs(mm.s21)));
        e.a11 = std::max(e.a11, std::abs(angle_between(s11, mm.s11)));
        e.a21 = std::max(e.a21, std::abs(angle_between(s21, mm.s21)));
    }
    return e;
}

void mm_rows(const char* name, const Sweep& w, bool iris, const PortCaseOptions& o, double d) {
    const MmErrors e = mode_matching_errors(w, iris, o, d);
    row(name, "max ||S11| - mode matching|", e.s11, "<=", 0.01);
    row(name, "max ||S21| - mode matching|", e.s21, "<=", 0.01);
    row(name, "max |angle S11 - mode matching| (deg)", e.a11, "<=", 2.0);
    row(name, "max |angle S21 - mode matching| (deg)", e.a21, "<=", 2.0);
    double rec, loss;
    checks(w, rec, loss);
    row(name, "max |S_ij - S_ji|", rec, "<=", 1e-3);
    row(name, "max ||S^H S - I||_F", loss, "<=", 1e-2);
}

PortCaseOptions device(const char* name) {
    PortCaseOptions o;
    o.device = name;
    return o;
}


// Gmsh meshes of WR-90 devices for table 7, written into `dir` and meshed
// with the gmsh program (MSH 2.2): the straight guide (42 mm), an
// inductive iris (window 12 mm, 2 mm thick, ports 20 mm apart) and a post
// of radius 1 mm offset by a/4 from the axis (ports 20 mm apart). Empty
// when gmsh fails.
std::string gmsh_device(const std::filesystem::path& dir, const std::string& name, double size) {
    const double a = 22.86e-3, b = 10.16e-3;
    const double length = name == "straight" ? 42e-3 : 20e-3;
    std::string body;
    char buf[512];
    std::snprintf(buf, sizeof buf, "SetFactory(\"OpenCASCADE\");\nBox(1) = {0, 0, 0, %.9g, %.9g, %.9g};\n", a, b,
                  length);
    body += buf;
    if (name == "iris") {
        const double gap = (a - 12e-3) / 2.0, z0 = length / 2.0 - 1e-3;
        std::snprintf(buf, sizeof buf,
                      "Box(2) = {0, 0, %.9g, %.9g, %.9g, 2e-3};\nBox(3) = {%.9g, 0, %.9g, %.9g, %.9g, 2e-3};\n"
                      "BooleanDifference{ Volume{1}; Delete; }{ Volume{2, 3}; Delete; }\n",
                      z0, gap, b, a - gap, z0, gap, b);
        body += buf;
    } else if (name == "post") {
        std::snprintf(buf, sizeof buf,
                      "Cylinder(2) = {%.9g, 0, %.9g, 0, %.9g, 0, 1e-3};\n"
                      "BooleanDifference{ Volume{1}; Delete; }{ Volume{2}; Delete; }\n",
                      a / 2.0 + a / 4.0, length / 2.0, b);
        body += buf;
    }
    std::snprintf(buf, sizeof buf,
                  "e = 1e-7;\np1() = Surface In BoundingBox{-e, -e, -e, %.9g + e, %.9g + e, e};\n"
                  "p2() = Surface In BoundingBox{-e, -e, %.9g - e, %.9g + e, %.9g + e, %.9g + e};\n"
                  "w() = Surface{:};\nw() -= p1();\nw() -= p2();\n"
                  "Physical Surface(\"port1\") = {p1()};\nPhysical Surface(\"port2\") = {p2()};\n"
                  "Physical Surface(\"walls\") = {w()};\nMesh.MeshSizeMax = %.9g;\nMesh.MeshSizeMin = %.9g;\n",
                  a, b, length, a, b, length, size, size / 4.0);
    body += buf;
    const std::filesystem::path geo = dir / (name + ".geo"), msh = dir / (name + ".msh");
    std::ofstream(geo) << body;
    const std::string command = "gmsh -2 -format msh22 '" + geo.string() + "' -o '" + msh.string() + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return "";
    return msh.string();
}

// Table 7: the energy error ||S^H S - I||_F, the reciprocity max |S_ij -
// S_ji| and the largest singular value of S over the propagating modes, on
// the built-in cases and on Gmsh meshes, 3 frequencies per band.
double largest_singular_value(const PortSolution& s, const std::vector<bool>& prop) {
    // Power iteration on S^H S restricted to the propagating modes.
    std::vector<int> idx;
    for (int i = 0; i < s.modes; ++i)
        if (prop[i]) idx.push_back(i);
    const int n = static_cast<int>(idx.size());
    std::vector<cplx> x(n, 1.0), y(n);
    double sigma2 = 0.0;
    for (int it = 0; it < 200; ++it) {
        std::vector<cplx> sx(n, 0.0);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) sx[j] += s.at(idx[j], idx[i]) * x[i];
        for (int i = 0; i < n; ++i) {
            y[i] = 0.0;
            for (int j = 0; j < n; ++j) y[i] += std::conj(s.at(idx[j], idx[i])) * sx[j];
        }
        double norm = 0.0;
        for (const cplx& v : y) norm += std::norm(v);
        norm = std::sqrt(norm);
        if (norm == 0.0) return 0.0;
        sigma2 = norm;
        for (int i = 0; i < n; ++i) x[i] = y[i] / norm;
    }
    return std::sqrt(sigma2);
}

void energy_table(bool quick) {
    std::printf("\n7. Energy and reciprocity (propagating modes; no post-processing of S)\n");
    std::printf("  %-26s %8s %12s %12s %12s   %s\n", "case", "unknowns", "||SHS-I||", "|Sij-Sji|", "max sigma",
                "targets 1e-3, 1e-5, 1+5e-4");
    auto report = [](const std::string& name, const Sweep& w) {
        double rec, loss, sigma = 0.0;
        checks(w, rec, loss);
        for (const PortSolution& s : w.s) {
            std::vector<bool> prop;
            for (const PortModeEntry& e : w.modes) prop.push_back(e.mode.kc < s.k);
            sigma = std::max(sigma, largest_singular_value(s, prop));
        }
        const bool met = loss <= 1e-3 && rec <= 1e-5 && sigma <= 1.0 + 5e-4;
        std::printf("  %-26s %8d %12.2e %12.2e %12.6f   %s\n", name.c_str(), w.unknowns, loss, rec, sigma,
                    met ? "met" : "MISSED");
    };
    const int nf = quick ? 2 : 3;
    struct Builtin {
        const char* name;
        double f0, f1;
    };
    for (const Builtin& c : {Builtin{"rect-section", 8e9, 12e9}, Builtin{"rect-short", 8e9, 12e9},
                             Builtin{"rect-iris", 8e9, 12e9}, Builtin{"h-step", 10e9, 12e9},
                             Builtin{"circ-section", 8e9, 9.5e9}, Builtin{"coax-section", 8e9, 12e9}}) {
        report(c.name, sweep(device(c.name), band(c.f0, c.f1, nf)));
    }
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "sie-ports-validation-gmsh";
    std::filesystem::create_directories(dir);
    for (const char* name : {"straight", "iris", "post"}) {
        const std::string msh = gmsh_device(dir, name, 3e-3);
        if (msh.empty()) {
            std::printf("  gmsh %-21s (gmsh did not run)\n", name);
            continue;
        }
        PortCaseOptions o;
        o.mesh_file = msh;
        report(std::string("gmsh ") + name, sweep(o, band(8e9, 12e9, nf)));
    }
}

// Table 9: the iris (8-12 GHz) and the H-plane step (10-12 GHz) against
// mode matching on uniform (G = 1) and edge-graded grids, cell a / n;
// errors are the worst over the frequencies, ||SHS-I|| the worst energy
// error, the time that of the band on 3 threads per frequency.
void grading_table(bool quick, double only_n = 0.0, double only_g = 0.0, double only_d = 0.0, int evanescent = 0,
                   const std::string& only_case = "") {
    const double a = 22.86e-3;
    const int nf = quick ? 3 : 9;
    std::printf("\n9. Uniform (G = 1: edge cells halved) against edge-graded meshes (cell a / n, grading G:\n"
                "   h(d) = min(h, h/G^3 + d ln G); default G = %g, the iris a / 8 with the ports d = %g mm from it,\n"
                "   the step a / 12, d = %g mm), worst over %d frequencies against mode matching; seconds per\n"
                "   frequency on 3 threads\n",
                kDefaultEdgeGrading, kDefaultPortDistance * 1e3, kDefaultStepPortDistance * 1e3, nf);
    std::printf("  %-8s %4s %5s %5s %8s %10s %10s %10s %10s %12s %9s\n", "case", "n", "G", "d mm", "unknowns",
                "d|S11|", "d|S21|", "dang11", "dang21", "||SHS-I||", "s/freq");
    struct Config {
        double n;
        double g;
        double d;  // port distance (m)
    };
    // The former port distance (20 mm) and the default (kDefaultPortDistance; the step's
    // kDefaultStepPortDistance); n = 0: the device's default cell (the iris a / 8, the
    // step a / 12).
    const double d20 = 20e-3, d0 = 0.0;  // 0: the device's default
    const std::vector<Config> configs =
        only_n > 0.0 ? std::vector<Config>{{only_n, only_g, only_d}}
        : quick      ? std::vector<Config>{{6, 1.0, d20}, {0, 2.0, d0}}
                     : std::vector<Config>{{6, 1.0, d20},  {8, 1.0, d20}, {10, 1.0, d20}, {12, 1.0, d20},
                                           {6, 1.5, d20},  {8, 1.5, d20}, {6, 2.0, d20},  {8, 2.0, d20},
                                           {10, 2.0, d20}, {6, 2.0, d0},  {8, 2.0, d0},   {10, 2.0, d0},
                                           {12, 2.0, d0}};
    for (const bool iris : {true, false}) {
        if (!only_case.empty() && only_case != (iris ? "rect-iris" : "h-step")) continue;
        for (const Config& c : configs) {
            PortCaseOptions o = device(iris ? "rect-iris" : "h-step");
            if (c.n > 0.0) o.cell = a / c.n;
            o.grading = c.g;
            double mesh_cell = 0.0;  // the cell the device is meshed with
            build_device(o, nullptr, &mesh_cell);
            const double d = c.d > 0.0 ? c.d : iris ? kDefaultPortDistance : kDefaultStepPortDistance;
            o.length = d;
            o.evanescent = evanescent;
            const Sweep w = iris ? sweep(o, band(8e9, 12e9, nf), 3) : sweep(o, band(10e9, 12e9, nf), 3);
            const MmErrors e = mode_matching_errors(w, iris, o, d);
            double rec, loss;
            checks(w, rec, loss);
            const bool met = e.s11 <= 0.003 && e.s21 <= 0.003 && e.a11 <= 0.3 && e.a21 <= 0.3;
            std::printf("  %-8s %4g %5.2g %5.1f %8d %10.4f %10.4f %10.3f %10.3f %12.2e %9.2f %s\n",
                        iris ? "rect-iris" : "h-step", a / mesh_cell, c.g, d * 1e3, w.unknowns, e.s11, e.s21, e.a11, e.a21,
                        loss, w.seconds / nf, met ? "met" : "");
        }
    }
}

// Table 11: the port distance d. The ports carry only the propagating
// modes, so the evanescent TE30 field of the iris or the step (alpha = 326
// /m at 12 GHz) meets an aperture that reflects it, e^{-2 alpha d} back:
// with 6 evanescent modes per port (TE20 ... TE30) the ports carry it away
// and the rest of the error is the mesh's. Graded at G = 2, the iris a / 8,
// the step a / 12; worst over the frequencies against mode matching.
void port_distance_table(bool quick) {
    const double a = 22.86e-3;
    const int nf = quick ? 3 : 9;
    std::printf("\n11. The port distance d (the iris a / 8, the step a / 12, G = 2; %d frequencies), with the\n"
                "    propagating modes alone (E = 0) and with 6 evanescent modes per port (E = 6)\n", nf);
    std::printf("  %-9s %5s %3s %8s %10s %10s %10s %10s %9s\n", "case", "d mm", "E", "unknowns", "d|S11|", "d|S21|",
                "dang11", "dang21", "s/freq");
    const std::vector<double> distances = quick ? std::vector<double>{6e-3, 8e-3} : std::vector<double>{6e-3, 7e-3, 8e-3, 9e-3, 10e-3, 12e-3};
    for (const bool iris : {true, false})
        for (double d : distances)
            for (int e : {0, 6}) {
                if (quick && e > 0) continue;
                PortCaseOptions o = device(iris ? "rect-iris" : "h-step");
                o.cell = a / (iris ? 8.0 : 12.0);
                o.grading = 2.0;
                o.length = d;
                o.evanescent = e;
                const Sweep w = iris ? sweep(o, band(8e9, 12e9, nf), 3) : sweep(o, band(10e9, 12e9, nf), 3);
                const MmErrors m = mode_matching_errors(w, iris, o, d);
                std::printf("  %-9s %5.1f %3d %8d %10.4f %10.4f %10.3f %10.3f %9.2f\n", iris ? "rect-iris" : "h-step",
                            d * 1e3, e, w.unknowns, m.s11, m.s21, m.a11, m.a21, w.seconds / nf);
            }
}

// Table 10: the ports' own error. A straight guide of the iris's length
// (42 mm, 8-12 GHz) reflects nothing and passes TE10 as e^{-j beta L}; the
// reflection it computes is the error of the port terms and of the mesh
// where the apertures meet the walls (the fields of J and of the modal M
// are singular along the rim; only their sum vanishes outside). Uniform
// grids against grids graded along the guide towards both port planes.
void port_plane_table(bool quick) {
    const double a = 22.86e-3, b = 10.16e-3, length = 42e-3;
    const int nf = quick ? 3 : 9;
    std::printf("\n10. A straight guide of 42 mm (WR-90, 8-12 GHz, %d frequencies): its own reflection, uniform\n"
                "    against graded along the guide towards the port planes (grading G, law of table 9)\n", nf);
    std::printf("    and with the port near-test rule of 7 points (default) or 49 (the 7 x 7 product Gauss rule;\n"
                "    the touching wall-port pairs' outer integrand is singular along the rim)\n");
    std::printf("  %4s %5s %5s %8s %10s %12s %12s %12s\n", "n", "G", "rule", "unknowns", "max|S11|", "max||S21|-1|",
                "dang21 (deg)", "||SHS-I||");
    struct Config {
        int n;
        double g;
        int near_test;
    };
    const std::vector<Config> configs =
        quick ? std::vector<Config>{{6, 1.0, 7}, {6, 2.0, 7}, {6, 1.0, 49}}
              : std::vector<Config>{{6, 1.0, 7},  {8, 1.0, 7},  {12, 1.0, 7}, {16, 1.0, 7}, {6, 1.5, 7},
                                    {6, 2.0, 7},  {8, 2.0, 7},  {12, 2.0, 7}, {6, 1.0, 49}, {8, 1.0, 49},
                                    {12, 1.0, 49}, {6, 2.0, 49}, {8, 2.0, 49}};
    for (const Config& c : configs) {
        const host::GuideMesh g = host::rectangular_section(a, b, length, a / c.n, c.g);
        PortCaseOptions o = device("rect-section");
        o.port_counts.near_test = c.near_test;
        const Sweep w = sweep(o, band(8e9, 12e9, nf), 3, &g);
        double s11 = 0.0, s21 = 0.0, ang = 0.0;
        for (const PortSolution& s : w.s) {
            const double beta = std::sqrt(s.k * s.k - std::pow(kPi / a, 2));
            s11 = std::max(s11, std::abs(s.at(0, 0)));
            s21 = std::max(s21, std::abs(std::abs(s.at(1, 0)) - 1.0));
            ang = std::max(ang, std::abs(angle_between(s.at(1, 0), phasor(-beta * length))));
        }
        double rec, loss;
        checks(w, rec, loss);
        std::printf("  %4d %5.2g %5d %8d %10.1e %12.1e %12.3f %12.2e\n", c.n, c.g, c.near_test, w.unknowns, s11, s21,
                    ang, loss);
    }
}
}  // namespace

// The fast sweep: the 41- and 1001-point bands of the adaptive sweep
// against the direct solve of every one of the 41 points (the 1001-point
// band at the 41 points it shares with them), with times, solves, the
// model's estimated error and its check.
void sweep_table() {
    std::printf("\n8. The adaptive sweep (--sweep-tol 1e-4) against direct solves, %d threads\n", threads());
    std::printf("  %-22s %6s %6s %8s %10s %10s %12s %8s\n", "case", "points", "solves", "time s", "estimate",
                "check", "max |dS| 41", "t / t41");
    struct Device {
        const char* name;
        double f0, f1;
    };
    for (const Device& dev : {Device{"rect-iris", 8e9, 12e9}, Device{"h-step", 10e9, 12e9}}) {
        PortCaseOptions o;
        o.device = dev.name;
        o.f_start = dev.f0;
        o.f_stop = dev.f1;
        o.output = (std::filesystem::temp_directory_path() / "sie-ports-validation-sweep").string();
        o.threads = threads();
        o.f_count = 41;
        o.adaptive_sweep = false;
        const PortCaseResult direct = run_port_case(o);
        std::printf("  %-22s %6d %6d %8.1f %10s %10s %12s %8s\n", (std::string(dev.name) + " direct").c_str(), 41, 41,
                    direct.total_seconds, "-", "-", "-", "-");
        o.adaptive_sweep = true;
        double t41 = 0.0;
        for (int n : {41, 1001}) {
            o.f_count = n;
            const PortCaseResult r = run_port_case(o);
            const int stride = (n - 1) / 40;
            double worst = 0.0;
            for (int f = 0; f < 41; ++f)
                for (std::size_t k = 0; k < direct.solutions[f].s.size(); ++k)
                    worst = std::max(worst, std::abs(r.solutions[f * stride].s[k] - direct.solutions[f].s[k]));
            if (n == 41) t41 = r.total_seconds;
            std::printf("  %-22s %6d %6d %8.1f %10.2e %10.2e %12.2e %8.2f  %s\n",
                        (std::string(dev.name) + " adaptive").c_str(), n, r.sweep.solves(), r.total_seconds,
                        r.sweep.estimated_error, r.sweep.check_error, worst, r.total_seconds / t41,
                        worst <= 1e-4 && r.total_seconds <= 1.5 * t41 ? "met" : "MISSED");
        }
    }
    std::printf("  targets: max |dS| <= 1e-4 against the direct solves; the 1001-point band in at most 1.5 times "
                "the 41-point band\n");
}

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--sweep") == 0) {
        sweep_table();
        return 0;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 1 && std::strcmp(argv[1], "--energy") == 0) {
        energy_table(false);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--grading") == 0) {
        if (argc > 3) {  // one mesh: --grading N G [D_MM [E]] [rect-iris|h-step] [--quick]: cell a / N,
                         // grading G, ports D mm from the discontinuity, E evanescent modes per port
            bool q = false;
            std::string only;
            std::vector<double> more;
            for (int i = 4; i < argc; ++i)
                if (std::strcmp(argv[i], "--quick") == 0)
                    q = true;
                else if (std::strcmp(argv[i], "rect-iris") == 0 || std::strcmp(argv[i], "h-step") == 0)
                    only = argv[i];
                else
                    more.push_back(std::atof(argv[i]));
            grading_table(q, std::atof(argv[2]), std::atof(argv[3]), more.size() > 0 ? more[0] * 1e-3 : 0.0,
                          more.size() > 1 ? static_cast<int>(more[1]) : 0, only);
        } else
            grading_table(argc > 2 && std::strcmp(argv[2], "--quick") == 0);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--port-distance") == 0) {
        port_distance_table(argc > 2 && std::strcmp(argv[2], "--quick") == 0);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--port-planes") == 0) {
        port_plane_table(argc > 2 && std::strcmp(argv[2], "--quick") == 0);
        return 0;
    }
    const int nf = quick ? 3 : 9;
    const double a = 22.86e-3;
    std::printf("sie-ports validation (%d threads)\n\n", threads());

    std::printf("1. Validation targets at the default resolution (%d frequencies per band)\n", nf);
    std::printf("  %-22s %-44s %12s    %-9s\n", "case", "quantity", "value", "target");
    {
        const PortCaseOptions o = device("rect-section");
        straight_rows("rect-section 8-12", sweep(o, band(8e9, 12e9, nf)), {{"TE10", 1.0}}, 30e-3, false, false);
    }
    {
        PortCaseOptions o = device("circ-section");
        o.f_start = 8e9;
        o.f_stop = 9.5e9;
        const double pol = orientation(o, "TE11'");
        std::printf("  (circ-section: the rotated TE11' pattern at port 2 is %+g times port 1's)\n", pol);
        straight_rows("circ-section 8-9.5", sweep(o, band(8e9, 9.5e9, nf)), {{"TE11", 1.0}, {"TE11'", pol}}, 30e-3,
                      false, true);
    }
    {
        const PortCaseOptions o = device("coax-section");
        straight_rows("coax-section 8-12", sweep(o, band(8e9, 12e9, nf)), {{"TEM", 1.0}}, 20e-3, true, false);
    }
    {
        const PortCaseOptions o = device("rect-short");
        const Sweep w = sweep(o, band(8e9, 12e9, nf));
        double mag = 0.0, phase = 0.0;
        for (const PortSolution& s : w.s) {
            const double beta = std::sqrt(s.k * s.k - std::pow(kPi / a, 2));
            mag = std::max(mag, std::abs(db(s.at(0, 0))));
            phase = std::max(phase, std::abs(angle_between(s.at(0, 0), phasor(kPi - 2.0 * beta * 30e-3))));
        }
        row("rect-short 8-12", "max | |S11| (dB) |", mag, "<=", 0.05);
        row("rect-short 8-12", "max |angle S11 - (pi - 2 beta L)| (deg)", phase, "<=", 1.0);
    }
    {
        PortCaseOptions o = device("rect-section");
        o.cell = a / 10.0;
        const Sweep w = sweep(o, band(13.5e9, 14.5e9, std::min(nf, 5)));
        double coupling = -400.0;
        for (const PortSolution& s : w.s)
            for (int i = 0; i < s.modes; ++i)
                for (int j = 0; j < s.modes; ++j)
                    if (w.modes[i].mode.name != w.modes[j].mode.name) coupling = std::max(coupling, db(s.at(j, i)));
        row("rect 2 modes 13.5-14.5", "max coupling TE10 <-> TE20 (dB)", coupling, "<=", -30.0);
        double rec, loss;
        checks(w, rec, loss);
        row("rect 2 modes 13.5-14.5", "max |S_ij - S_ji|", rec, "<=", 1e-3);
        row("rect 2 modes 13.5-14.5", "max ||S^H S - I||_F", loss, "<=", 1e-2);
    }
    {
        const PortCaseOptions o = device("rect-iris");
        mm_rows("rect-iris 8-12", sweep(o, band(8e9, 12e9, nf)), true, o, kDefaultPortDistance);
    }
    {
        const PortCaseOptions o = device("h-step");
        mm_rows("h-step 10-12", sweep(o, band(10e9, 12e9, nf)), false, o, kDefaultStepPortDistance);
    }

    std::printf("\n2. Convergence against mesh size at 10 GHz (cell = a / n)\n");
    std::printf("  %-12s %4s %8s %10s %12s %14s %12s %9s\n", "case", "n", "unknowns", "|S11| dB", "|S21| dB",
                "ang err (deg)", "||SHS-I||", "seconds");
    for (int n : quick ? std::vector<int>{4, 6, 8} : std::vector<int>{4, 6, 8, 10, 12}) {
        PortCaseOptions o = device("rect-section");
        o.cell = a / n;
        const Sweep w = sweep(o, {10e9});
        const PortSolution& s = w.s[0];
        const double beta = std::sqrt(s.k * s.k - std::pow(kPi / a, 2));
        double rec, loss;
        checks(w, rec, loss);
        std::printf("  %-12s %4d %8d %10.2f %12.4f %14.3f %12.2e %9.1f\n", "rect-section", n, w.unknowns,
                    db(s.at(0, 0)), db(s.at(1, 0)), angle_between(s.at(1, 0), phasor(-beta * 30e-3)), loss,
                    w.seconds);
    }
    std::printf("  %-12s %4s %8s %10s %10s %10s %10s %12s %9s\n", "case", "n", "unknowns", "d|S11|", "d|S21|",
                "dang11", "dang21", "||SHS-I||", "seconds");
    for (int n : quick ? std::vector<int>{4, 6, 8} : std::vector<int>{4, 6, 8, 10, 12}) {
        PortCaseOptions o = device("rect-iris");
        o.cell = a / n;
        const Sweep w = sweep(o, {10e9});
        const MmErrors e = mode_matching_errors(w, true, o, o.length.value_or(kDefaultPortDistance));
        double rec, loss;
        checks(w, rec, loss);
        std::printf("  %-12s %4d %8d %10.4f %10.4f %10.3f %10.3f %12.2e %9.1f\n", "rect-iris", n, w.unknowns, e.s11,
                    e.s21, e.a11, e.a21, loss, w.seconds);
    }

    std::printf("\n3. Conditioning across the resonance of the shorted rect-section cavity (TE101, 8.245 GHz)\n");
    std::printf("  %8s %18s %26s\n", "f (GHz)", "1/cond_1 system", "1/cond_1 EFIE of the cavity");
    {
        const PortCaseOptions o = device("rect-section");
        const host::GuideMesh g = build_device(o);
        const PortSystem system(g, choose_modes(g, o), o.setup, o.counts, o.port_counts,
                                kPortNearFactor * mean_edge_length(g.mesh));
        Progress quiet("", 0, false);
        const int nr = system.rwg_count(), n = system.unknowns();
        for (double f : band(8.0e9, 8.5e9, quick ? 6 : 11)) {
            std::vector<cplx> full = system.fill(wavenumber(f), threads(), quiet);
            std::vector<cplx> block(static_cast<std::size_t>(nr) * nr);
            for (int c = 0; c < nr; ++c)
                for (int r = 0; r < nr; ++r) block[r + static_cast<std::size_t>(c) * nr] = full[r + static_cast<std::size_t>(c) * n];
            const LuFactors lf(n, std::move(full)), lb(nr, std::move(block));
            std::printf("  %8.3f %18.3e %26.3e\n", f * 1e-9, lf.reciprocal_condition(), lb.reciprocal_condition());
        }
    }

    std::printf("\n4. Far rules on the port triangles (K with ports and the port functions' L on pairs that\n"
                "   are not near; wall triangles touching an aperture take the singular treatment): errors at\n"
                "   10 GHz, default mesh; rect-iris against mode matching, rect-section: |S11|, 1 - |S21| and\n"
                "   the phase error of S21 against e^{-j beta L}\n");
    std::printf("  %-12s %12s %10s %10s %10s %10s %12s\n", "case", "port rule", "d|S11|", "d|S21|", "dang11",
                "dang21", "||SHS-I||");
    for (int count : {3, 7, 13, 25, 49}) {
        for (const char* name : {"rect-section", "rect-iris"}) {
            PortCaseOptions o = device(name);
            o.port_counts = {count, count, 7};
            const Sweep w = sweep(o, {10e9});
            double rec, loss;
            checks(w, rec, loss);
            MmErrors e;
            if (std::strcmp(name, "rect-iris") == 0) {
                e = mode_matching_errors(w, true, o, kDefaultPortDistance);
            } else {
                const PortSolution& s = w.s[0];
                const double beta = std::sqrt(s.k * s.k - std::pow(kPi / a, 2));
                e.s11 = std::abs(s.at(0, 0));
                e.s21 = std::abs(1.0 - std::abs(s.at(1, 0)));
                e.a21 = std::abs(angle_between(s.at(1, 0), phasor(-beta * 30e-3)));
            }
            std::printf("  %-12s %5d x %-4d %10.4f %10.4f %10.3f %10.3f %12.2e\n", name, count, count, e.s11, e.s21,
                        e.a11, e.a21, loss);
        }
    }

    std::printf("\n5. Port set-up revisions 3.0 and 3.1 as the source of the modal samples\n");
    for (const char* name : {"rect-iris", "circ-section", "coax-section"}) {
        PortCaseOptions o = device(name);
        const std::vector<double> f = std::strcmp(name, "circ-section") == 0 ? band(8e9, 9.5e9, 3) : band(8e9, 12e9, 3);
        o.setup = SetupRevision::v3_0;
        const Sweep w0 = sweep(o, f);
        o.setup = SetupRevision::v3_1;
        const Sweep w1 = sweep(o, f);
        double diff = 0.0;
        for (std::size_t i = 0; i < w0.s.size(); ++i)
            for (std::size_t j = 0; j < w0.s[i].s.size(); ++j) diff = std::max(diff, std::abs(w0.s[i].s[j] - w1.s[i].s[j]));
        std::printf("  %-14s max |S(3.0) - S(3.1)| = %.2e  (target 1e-10: %s)\n", name, diff,
                    diff <= 1e-10 ? "met" : "MISSED");
    }

    energy_table(quick);
    grading_table(quick);
    port_plane_table(quick);
    port_distance_table(quick);

    if (!quick) {
        std::printf("\n6. The default case: rect-iris, 8-12 GHz, 41 points, %d threads\n", threads());
        PortCaseOptions o;
        o.output = (std::filesystem::temp_directory_path() / "sie-ports-validation").string();
        o.threads = threads();
        const PortCaseResult r = run_port_case(o);
        std::printf("  %d unknowns, %d threads: fill %.1f s, solve %.1f s, total %.1f s\n", r.unknowns, r.threads,
                    r.fill_seconds, r.solve_seconds, r.total_seconds);
        sweep_table();
    }
    return 0;
}
