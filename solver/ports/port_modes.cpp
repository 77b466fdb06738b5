#include "solver/ports/port_modes.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sie::solver {
namespace {

// Highest index tried when listing modes: far beyond any mode count a
// port is asked for.
constexpr int kMaxModeIndex = 12;

std::string mode_name(int kind, int m, int n, bool rotated) {
    std::string s = kind == MODE_KIND_TM ? "TM" : kind == MODE_KIND_TE ? "TE" : "TEM";
    if (kind != MODE_KIND_TEM) s += std::to_string(m) + std::to_string(n);
    if (rotated) s += "'";
    return s;
}

std::vector<GuideMode> all_modes(const host::GuideAperture& ap) {
    std::vector<GuideMode> modes;
    auto add = [&](const host::PortMode& pm, bool rotated) {
        modes.push_back({pm.kind, pm.m, pm.n, rotated, pm.kc, pm.amplitude, mode_name(pm.kind, pm.m, pm.n, rotated)});
    };
    if (ap.kind == SIE_PORT_RECTANGULAR) {
        for (int m = 0; m <= kMaxModeIndex; ++m)
            for (int n = 0; n <= kMaxModeIndex; ++n) {
                if (m + n > 0) add(host::rectangular_mode(MODE_KIND_TE, m, n, ap.dim_a, ap.dim_b), false);
                if (m > 0 && n > 0) add(host::rectangular_mode(MODE_KIND_TM, m, n, ap.dim_a, ap.dim_b), false);
            }
    } else if (ap.kind == SIE_PORT_CIRCULAR) {
        for (int m = 0; m <= kMaxModeIndex; ++m)
            for (int n = 1; n <= 4; ++n)
                for (int kind : {MODE_KIND_TE, MODE_KIND_TM}) {
                    const host::PortMode pm = host::circular_mode(kind, m, n, ap.dim_a);
                    add(pm, false);
                    if (m > 0) add(pm, true);
                }
    } else {
        add(host::coaxial_tem_mode(ap.dim_a, ap.dim_b), false);
    }
    std::stable_sort(modes.begin(), modes.end(), [](const GuideMode& x, const GuideMode& y) {
        if (std::abs(x.kc - y.kc) > 1e-9 * std::max(x.kc, y.kc)) return x.kc < y.kc;
        return x.kind < y.kind;  // TE (1) before TM (2)
    });
    return modes;
}

}  // namespace

std::vector<GuideMode> lowest_modes(const host::GuideAperture& aperture, int count) {
    std::vector<GuideMode> modes = all_modes(aperture);
    if (count < 1) throw std::invalid_argument("a port needs at least one mode");
    if (count > static_cast<int>(modes.size())) {
        if (aperture.kind == SIE_PORT_COAXIAL)
            throw std::invalid_argument("a coaxial port carries the TEM mode only (asked for " +
                                        std::to_string(count) + " modes)");
        throw std::invalid_argument("too many modes asked for: " + std::to_string(count));
    }
    modes.resize(count);
    return modes;
}

int propagating_count(const host::GuideAperture& aperture, double k) {
    int count = 0;
    for (const GuideMode& m : all_modes(aperture)) count += m.kc < k ? 1 : 0;
    return count;
}

std::complex<double> propagation_constant(double k, double kc) {
    const double d = k * k - kc * kc;
    return d >= 0.0 ? std::complex<double>(std::sqrt(d), 0.0) : std::complex<double>(0.0, -std::sqrt(-d));
}

std::complex<double> relative_admittance(const GuideMode& mode, double k) {
    if (mode.kind == MODE_KIND_TEM) return 1.0;
    const std::complex<double> beta = propagation_constant(k, mode.kc);
    return mode.kind == MODE_KIND_TE ? beta / k : k / beta;
}

host::PortFrame rotated_frame(const host::PortFrame& frame) {
    host::PortFrame r = frame;
    r.axis_x = frame.axis_y;
    for (int c = 0; c < 3; ++c) r.axis_y[c] = -frame.axis_x[c];
    return r;
}

}  // namespace sie::solver
