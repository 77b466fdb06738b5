#include "solver/ports/port_limits.h"

#include <cmath>
#include <cstdio>
#include <numbers>
#include <stdexcept>
#include <string>

#include "solver/ports/port_case.h"
#include "solver/ports/port_modes.h"
#include "solver/run/case_limits.h"

namespace sie::solver {
namespace {

constexpr double kLight = 299792458.0;

std::string g(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

double frequency(const PortCaseOptions& o, int f) {
    return o.f_count == 1 ? o.f_start : o.f_start + (o.f_stop - o.f_start) * f / (o.f_count - 1);
}

// The surface of a built-in device (m^2), roughly: its guide's walls and
// end faces.
double device_surface(const PortCaseOptions& o) {
    using std::numbers::pi;
    const double length = o.length.value_or(0.03) * 2.0;
    if (o.device == "circ-section") return 2.0 * pi * o.radius * length + 2.0 * pi * o.radius * o.radius;
    if (o.device == "coax-section")
        return 2.0 * pi * (o.inner + o.outer) * length + 2.0 * pi * (o.outer * o.outer - o.inner * o.inner);
    return 2.0 * (o.width + o.height) * length + 4.0 * o.width * o.height;
}

}  // namespace

void check_port_request(const PortCaseOptions& o) {
    if (o.f_count > kMaxPortFrequencies)
        throw std::invalid_argument("--freq: " + std::to_string(o.f_count) + " frequencies; expected at most " +
                                    std::to_string(kMaxPortFrequencies) + " (each is a fill and a solve)");
    for (double f : {o.f_start, o.f_stop})
        if (!(f >= kMinPortFrequency && f <= kMaxPortFrequency))
            throw std::invalid_argument("--freq: " + g(f) + " Hz is outside the range; expected frequencies from " +
                                        g(kMinPortFrequency) + " to " + g(kMaxPortFrequency) + " Hz");
    if (o.mesh_file.empty() && o.cell) {
        const double triangles = 2.0 * device_surface(o) / (*o.cell * *o.cell);
        if (triangles > kMaxPortTriangles)
            throw std::invalid_argument("--cell " + g(*o.cell) + " m: about " + g(triangles) +
                                        " triangles on this device; expected at most " + g(kMaxPortTriangles) +
                                        " (a dense solve of 1.5 times as many unknowns)");
    }
}

void check_port_resolution(const PortCaseOptions& o, const host::GuideMesh& device, double cell) {
    const double shortest = kLight / o.f_stop, limit = shortest / o.cells_per_wavelength;
    if (!(cell <= limit)) {
        const std::string what = o.mesh_file.empty() ? "the mesh cell" : o.mesh_file + ": the mean edge";
        std::string hint = o.mesh_file.empty() ? "; expected a smaller --cell" : "; expected a finer mesh";
        if (!o.mesh_file.empty() && cell > 100.0 * limit) hint += " (is it in millimetres? sie-ports reads metres)";
        throw std::invalid_argument(what + " is " + g(cell * 1e3) + " mm, longer than lambda/" +
                                    g(o.cells_per_wavelength) + " = " + g(limit * 1e3) + " mm at " +
                                    g(o.f_stop * 1e-9) + " GHz (the top of the band)" + hint +
                                    ", or --cells-per-wavelength");
    }
    const double k_high = 2.0 * std::numbers::pi * o.f_stop / kLight;
    for (std::size_t p = 0; p < device.apertures.size(); ++p) {
        const int n = propagating_count(device.apertures[p], k_high);
        if (n > limits::kMaxModesPerPort)
            throw std::invalid_argument("port " + std::to_string(p + 1) + " carries " + std::to_string(n) +
                                        (n >= 300 ? " or more" : "") + " propagating modes at " +
                                        g(o.f_stop * 1e-9) + " GHz; expected at most " +
                                        std::to_string(limits::kMaxModesPerPort) +
                                        " per port (a lower band or a smaller guide)");
    }
}

void check_port_cutoffs(const PortCaseOptions& o, const std::vector<std::vector<GuideMode>>& modes) {
    for (std::size_t p = 0; p < modes.size(); ++p)
        for (const GuideMode& m : modes[p]) {
            if (m.kc <= 0.0) continue;  // TEM
            const double fc = m.kc * kLight / (2.0 * std::numbers::pi);
            for (int f = 0; f < o.f_count; ++f) {
                const double freq = frequency(o, f);
                if (std::abs(freq - fc) < kCutoffMargin * fc)
                    throw std::invalid_argument(
                        "--freq: " + g(freq * 1e-9) + " GHz is within " + g(100.0 * std::abs(freq - fc) / fc) +
                        " per cent of the " + m.name + " cut-off of port " + std::to_string(p + 1) + " (" +
                        g(fc * 1e-9) + " GHz), where its wave admittance vanishes; expected at least " +
                        g(100.0 * kCutoffMargin) + " per cent away");
            }
        }
}

}  // namespace sie::solver
