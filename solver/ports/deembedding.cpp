/*
 * Moves the reference planes of a solved S matrix and refers it to a common resistance.
 * parse_plane_shifts turns the option text into lengths per port, and shift_planes multiplies each
 * entry of S by the factors of its two modes. renormalize_solution derives an impedance for each
 * mode from the aperture and the wavenumber, then passes the matrix to renormalize. The factors of
 * a shift hold for S referred to the modes' own impedances, so shifting belongs before
 * renormalising. Requests that cannot be met throw.
 */
#include "solver/ports/deembedding.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "solver/scatter/formulation.h"

namespace sie::solver {
namespace {

using cplx = std::complex<double>;

// The largest growth of an entry the shift may cause: well inside a double
// (e^{700} is about 1e304).
constexpr double kLargestExponent = 700.0;

// Inverts k = 2 pi f / c and scales to GHz: k near 209.6 per metre reads about 10 GHz.
std::string ghz(double k) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g GHz", k * kSpeedOfLight / (2e9 * M_PI));
    return buf;
}

}  // namespace

PlaneShifts parse_plane_shifts(const std::string& text) {
    PlaneShifts shifts;
    std::istringstream in(text);
    std::string item;
    // Throws on every call, so the code after a failed test can rely on that test having passed.
    auto fail = [&](const std::string& why) {
        throw std::invalid_argument("--deembed '" + text + "': " + why +
                                    "; expected portN=METRES[,portM=METRES...], e.g. port1=0.02,port2=0.02");
    };
    if (text.empty()) fail("empty");
    while (std::getline(in, item, ',')) {
        const std::size_t eq = item.find('=');
        // Once "port" is known to start the item, the '=' can be no earlier than position 4, so
        // the length eq - 4 below cannot wrap around.
        if (item.rfind("port", 0) != 0 || eq == std::string::npos) fail("'" + item + "' is not portN=METRES");
        const std::string number = item.substr(4, eq - 4), value = item.substr(eq + 1);
        std::size_t used = 0;
        int port = 0;
        double d = 0.0;
        // stoi and stod stop quietly at the first character they cannot use, so "1x" would read as
        // 1; comparing used with the full length refuses it. Their own exceptions for unreadable
        // and out-of-range numbers both derive from logic_error and end in the same message.
        try {
            port = std::stoi(number, &used);
            if (used != number.size()) throw std::invalid_argument(number);
            d = std::stod(value, &used);
            if (used != value.size()) throw std::invalid_argument(value);
        } catch (const std::logic_error&) {
            fail("'" + item + "' is not portN=METRES");
        }
        if (port < 1) fail("port numbers start at 1");
        if (!std::isfinite(d) || std::abs(d) > 10.0) fail("the shift of port " + std::to_string(port) + " is not a length within 10 m");
        // Ports are stored from 0: "port1=0.02" becomes the entry 0 -> 0.02. emplace does not
        // overwrite, which is how a repeated port is noticed.
        if (!shifts.emplace(port - 1, d).second) fail("port " + std::to_string(port) + " is given twice");
    }
    if (shifts.empty()) fail("empty");
    return shifts;
}

// For a real propagation constant this is a pure phase: 100 per metre over 0.01 m turns the entry
// by -1 radian. A shift of 0 gives exactly 1.
cplx plane_factor(double k, double kc, double d) {
    return std::exp(cplx(0.0, -1.0) * propagation_constant(k, kc) * d);
}

// modes must list the modes in the order of the rows and columns of S. A reflection entry takes
// its mode's factor twice, a transmission entry one factor from each end. Modes at ports without a
// shift keep d = 0 and are left unscaled.
void shift_planes(PortSolution& s, const std::vector<PortModeEntry>& modes, const PlaneShifts& shifts, int ports) {
    for (const auto& [port, d] : shifts)
        if (port >= ports)
            throw std::invalid_argument("--deembed: the device has " + std::to_string(ports) + " port" +
                                        (ports == 1 ? "" : "s") + ", not a port " + std::to_string(port + 1));
    const int n = s.modes;
    std::vector<double> d(n, 0.0), exponent(n, 0.0);
    for (int i = 0; i < n; ++i) {
        const auto it = shifts.find(modes[i].port);
        if (it == shifts.end()) continue;
        d[i] = it->second;
        // |e^{-j beta d}| = e^{Im(beta) d}: growth where Im(beta) d > 0.
        exponent[i] = propagation_constant(s.k, modes[i].mode.kc).imag() * d[i];
    }
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const cplx v = s.at(j, i);
            // Adds logarithms so that the test itself cannot overflow. An entry of 1e-3 with
            // exponents of 400 at both ends gives -6.9 + 800 = 793 and is refused. A zero entry
            // counts as magnitude 1, which keeps log(0) out of the sum.
            const double grown = (v == cplx(0.0) ? 0.0 : std::log(std::abs(v))) + exponent[i] + exponent[j];
            if (grown > kLargestExponent)
                throw std::invalid_argument(
                    "--deembed: moving port " + std::to_string(modes[i].port + 1) + " by " + std::to_string(d[i]) +
                    " m grows the evanescent " + modes[exponent[i] >= exponent[j] ? i : j].mode.name +
                    " beyond a double at " + ghz(s.k) + "; shift its plane by less towards the device");
        }
    // Checked throughout before anything changes.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            s.s[j + static_cast<std::size_t>(i) * n] *=
                plane_factor(s.k, modes[j].mode.kc, d[j]) * plane_factor(s.k, modes[i].mode.kc, d[i]);
}

// Returns the part of the impedance that does not depend on frequency, as a multiple of the
// free-space impedance; power_voltage_impedance divides by the modal admittance. Combinations
// without a case fall through to the throw.
double voltage_factor(const host::GuideAperture& ap, const GuideMode& mode) {
    // A ratio dim_b / dim_a of 2.3 gives 0.1326, about 50 ohms once multiplied by the free-space
    // impedance.
    if (ap.kind == SIE_PORT_COAXIAL && mode.kind == MODE_KIND_TEM)
        return std::log(ap.dim_b / ap.dim_a) / (2.0 * M_PI);
    if (ap.kind == SIE_PORT_RECTANGULAR && mode.kind == MODE_KIND_TE) {
        // Independent of m: a guide twice as wide as it is high gives 1. The next case is the same
        // with the two sides exchanged.
        if (mode.m > 0 && mode.n == 0) return 2.0 * ap.dim_b / ap.dim_a;
        if (mode.m == 0 && mode.n > 0) return 2.0 * ap.dim_a / ap.dim_b;
    }
    if (ap.kind == SIE_PORT_CIRCULAR && mode.kind == MODE_KIND_TE && mode.m == 1 && mode.n == 1) {
        // int_0^{j'} J_1(t) / t dt by 16-point Gauss-Legendre (a smooth integrand, J_1(t) / t -> 1/2).
        static constexpr double node[8] = {0.0950125098376374, 0.2816035507792589, 0.4580167776572274,
                                           0.6178762444026438, 0.7554044083550030, 0.8656312023878318,
                                           0.9445750230732326, 0.9894009349916499};
        static constexpr double weight[8] = {0.1894506104550685, 0.1826034150449236, 0.1691565193950025,
                                             0.1495959888165767, 0.1246289712555339, 0.0951585116824928,
                                             0.0622535239386479, 0.0271524594117541};
        // The eight tabulated nodes are used with both signs, and t = half (1 + x) maps them from
        // (-1, 1) to (0, top). No node reaches -1, so the division by t never meets zero.
        const double top = mode.kc * ap.dim_a, half = 0.5 * top;
        double integral = 0.0;
        for (int q = 0; q < 8; ++q)
            for (double sign : {-1.0, 1.0}) {
                const double t = half * (1.0 + sign * node[q]);
                integral += weight[q] * half * std::cyl_bessel_j(1.0, t) / t;
            }
        const double k_line = 2.0 * mode.amplitude / mode.kc * integral;
        return k_line * k_line;
    }
    throw std::invalid_argument("--renormalize: the " + mode.name +
                                " mode has no power-voltage impedance (a voltage across the guide is defined for "
                                "rectangular TEm0 and TE0n, circular TE11 and coaxial TEM; a TM mode's is zero "
                                "from wall to wall); lower --modes and --evanescent");
}

cplx power_voltage_impedance(const host::GuideAperture& ap, const GuideMode& mode, double k) {
    return voltage_factor(ap, mode) * kFreeSpaceImpedance / relative_admittance(mode, k);
}

std::vector<cplx> renormalize(const std::vector<cplx>& s, const std::vector<cplx>& z, const std::vector<cplx>& sqrt_z,
                              double r) {
    const int n = static_cast<int>(z.size());
    std::vector<cplx> gamma(n), c(n);
    for (int i = 0; i < n; ++i) {
        // With z = 100 and r = 50, gamma is -1/3 and c about 1.061. A single matched mode, S = 0,
        // then becomes (0 + 1/3) / 1 = 1/3, the reflection of 100 ohms seen from 50. With z = r,
        // gamma is 0 and S stays as it was.
        gamma[i] = (r - z[i]) / (r + z[i]);
        c[i] = (z[i] + r) / (2.0 * sqrt_z[i] * std::sqrt(r));
    }
    // M = I - Gamma S and P = S - Gamma; S' = C P M^{-1} C^{-1}, from
    // M^T X^T = P^T C (Gauss elimination with partial pivoting).
    auto at = [n](std::vector<cplx>& a, int row, int col) -> cplx& { return a[row + static_cast<std::size_t>(col) * n]; };
    std::vector<cplx> mt(static_cast<std::size_t>(n) * n), rhs(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const cplx sij = s[i + static_cast<std::size_t>(j) * n];
            at(mt, j, i) = (i == j ? 1.0 : 0.0) - gamma[i] * sij;  // M^T(j, i) = M(i, j)
            at(rhs, j, i) = c[i] * (sij - (i == j ? gamma[i] : 0.0));  // (C P)^T(j, i)
        }
    // Each column is cleared in all other rows, above and below, so mt ends up diagonal and no
    // back substitution is needed; the division by its diagonal follows when out is filled.
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int row = col + 1; row < n; ++row)
            if (std::abs(at(mt, row, col)) > std::abs(at(mt, pivot, col))) pivot = row;
        // The negated comparison also stops on a NaN pivot.
        if (!(std::abs(at(mt, pivot, col)) > 1e-300))
            throw std::runtime_error("--renormalize: I - Gamma S is singular");
        for (int k = 0; k < n; ++k) {
            std::swap(at(mt, col, k), at(mt, pivot, k));
            std::swap(at(rhs, col, k), at(rhs, pivot, k));
        }
        for (int row = 0; row < n; ++row) {
            if (row == col) continue;
            const cplx f = at(mt, row, col) / at(mt, col, col);
            if (f == cplx(0.0)) continue;
            for (int k = 0; k < n; ++k) {
                at(mt, row, k) -= f * at(mt, col, k);
                at(rhs, row, k) -= f * at(rhs, col, k);
            }
        }
    }
    // rhs now holds (M^T)^{-1} (C P)^T = (C P M^{-1})^T; times C^{-1} on the right.
    std::vector<cplx> out(static_cast<std::size_t>(n) * n);
    // The system was solved for the transpose, hence the exchanged indices on rhs.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) out[i + static_cast<std::size_t>(j) * n] = at(rhs, j, i) / at(mt, j, j) / c[j];
    for (const cplx& v : out)
        if (!std::isfinite(v.real()) || !std::isfinite(v.imag()))
            throw std::runtime_error("--renormalize: the renormalised S is not finite");
    return out;
}

void renormalize_solution(PortSolution& s, const host::GuideMesh& device, const std::vector<PortModeEntry>& modes,
                          double r) {
    std::vector<cplx> z, sqrt_z;
    for (const PortModeEntry& e : modes) {
        const host::GuideAperture& ap = device.apertures[e.port];
        const cplx y = relative_admittance(e.mode, s.k);
        // voltage_factor throws for a mode without a defined voltage, so one such mode among modes
        // refuses the whole request.
        z.push_back(power_voltage_impedance(ap, e.mode, s.k));
        // The branch of the modal normalisation: sqrt(Z) = K sqrt(eta0) / sqrt(y).
        sqrt_z.push_back(std::sqrt(voltage_factor(ap, e.mode) * kFreeSpaceImpedance) / std::sqrt(y));
    }
    // renormalize builds a new matrix, so s.s keeps its old values if anything throws.
    s.s = renormalize(s.s, z, sqrt_z, r);
}

}  // namespace sie::solver
