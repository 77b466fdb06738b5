// Sweep of BESSEL_JY_ORDERS over arguments and orders against the standard
// library's std::cyl_bessel_j and std::cyl_neumann, with the derivatives
// taken from J_k' = (J_{k-1} - J_{k+1}) / 2 (J_0' = -J_1, the same for Y).
// Shared by the unit test, which bounds the figures, and by the validation
// program bessel_accuracy, which prints them over a denser sweep.
//
// Errors measured, for each of J, J', Y, Y' and every order k <= nm:
//   absolute   |value - truth| where |truth| <= 1 (always so for J, J');
//   k < x      |value - truth| / sqrt(J^2 + Y^2) (J', Y' against
//              sqrt(J'^2 + Y'^2)): the functions oscillate and pass through
//              zeros, their modulus is the natural scale;
//   k >= x     |value - truth| / |truth| where |truth| >= 1e-190: no zeros,
//              J decays and Y grows with the order;
//   tiny       the same for 1e-290 <= |truth| < 1e-190 (J, J' at the top
//              orders, where Miller's recurrence starts: few correct digits).
// Values the standard library cannot give (Y beyond the double range: NaN,
// infinity or above 1e290) are not compared.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "modes/bessel.h"

namespace sie::test::bessel {

inline constexpr int kHighestOrder = sie::kBesselScratchLength - 1;  // 251
inline constexpr const char* kNames[4] = {"J", "J'", "Y", "Y'"};

// The standard library's values at x for orders 0..252, and the
// derivatives from the neighbouring orders.
struct Reference {
    std::vector<double> j, y;
    explicit Reference(double x) : j(kHighestOrder + 2), y(kHighestOrder + 2) {
        for (int k = 0; k <= kHighestOrder + 1; ++k) {
            j[k] = std::cyl_bessel_j(k, x);
            y[k] = std::cyl_neumann(k, x);
        }
    }
    double dj(int k) const { return k == 0 ? -j[1] : 0.5 * (j[k - 1] - j[k + 1]); }
    double dy(int k) const { return k == 0 ? -y[1] : 0.5 * (y[k - 1] - y[k + 1]); }
};

// Largest error found, with the order k, the argument x and the highest
// order n asked for in that call. A NaN error always replaces the record,
// so that it shows in the figure.
struct Worst {
    double error = 0.0;
    int order = -1;
    double x = 0.0;
    int n = 0;
    void update(double e, int k, double at, int highest) {
        if (!(e <= error)) *this = {e, k, at, highest};
    }
};

struct Figures {
    Worst absolute[4];
    Worst modulus[4];  // k < x
    Worst value[4];    // k >= x, |truth| >= 1e-190
    Worst tiny;        // 1e-290 <= |truth| < 1e-190
    // Calls that broke the routine's contract: nm outside [min(n, 1), n], a
    // non-finite value where the truth is finite, an order above nm left
    // out although |J_k| >= 1e-190. The first few are described.
    long faults = 0;
    std::vector<std::string> fault_messages;
    long calls = 0;
    long comparisons = 0;
};

// Orders n handed to BESSEL_JY_ORDERS at x: the given ones, plus the two on
// either side of the forward/backward threshold trunc(0.9 x), where 0.9 is
// taken in single precision (0.8999999761581421): n = threshold - 1 is the
// last that recurs forwards, n = threshold the first that recurs backwards.
inline std::vector<int> orders_at(double x, const std::vector<int>& base) {
    std::vector<int> ns = base;
    const double scaled = 0.8999999761581421 * x;
    if (scaled < kHighestOrder + 2) {
        const int threshold = static_cast<int>(scaled);
        for (int n : {threshold - 1, threshold})
            if (n >= 2 && n <= kHighestOrder) ns.push_back(n);
    }
    return ns;
}

inline void record_fault(Figures& figures, const std::string& message) {
    if (figures.faults++ < 10) figures.fault_messages.push_back(message);
}

inline std::string describe(const char* what, int k, double x, int n) {
    char text[160];
    std::snprintf(text, sizeof text, "%s (order %d, x = %.17g, n = %d)", what, k, x, n);
    return text;
}

// Calls BESSEL_JY_ORDERS(n, x) for every x and every n of orders_at(x, base)
// and folds the errors of orders 0..nm into the figures.
inline void sweep(const std::vector<double>& xs, const std::vector<int>& base, Figures& figures) {
    for (double x : xs) {
        const Reference ref(x);
        for (int n : orders_at(x, base)) {
            sie::BESSEL_SCRATCH s;
            std::int32_t nm = -1;
            sie::BESSEL_JY_ORDERS(n, x, nm, s);
            ++figures.calls;
            if (nm < std::min(n, 1) || nm > n) {
                record_fault(figures, describe("nm out of range", nm, x, n));
                continue;
            }
            for (int k = nm + 1; k <= n; ++k)
                if (!(std::fabs(ref.j[k]) < 1e-190)) record_fault(figures, describe("order left out", k, x, n));
            for (int k = 0; k <= nm; ++k) {
                const double truth[4] = {ref.j[k], ref.dj(k), ref.y[k], ref.dy(k)};
                const double value[4] = {s.bj[k], s.dj[k], s.by[k], s.dy[k]};
                const double modulus[2] = {std::hypot(truth[0], truth[2]), std::hypot(truth[1], truth[3])};
                for (int f = 0; f < 4; ++f) {
                    if (!std::isfinite(truth[f]) || std::fabs(truth[f]) > 1e290) continue;
                    if (!std::isfinite(value[f])) {
                        record_fault(figures, describe((std::string("non-finite ") + kNames[f]).c_str(), k, x, n));
                        continue;
                    }
                    ++figures.comparisons;
                    const double e = std::fabs(value[f] - truth[f]);
                    if (std::fabs(truth[f]) <= 1.0) figures.absolute[f].update(e, k, x, n);
                    if (k < x) {
                        if (std::isfinite(modulus[f % 2])) figures.modulus[f].update(e / modulus[f % 2], k, x, n);
                    } else if (std::fabs(truth[f]) >= 1e-190) {
                        figures.value[f].update(e / std::fabs(truth[f]), k, x, n);
                    } else if (std::fabs(truth[f]) >= 1e-290) {
                        figures.tiny.update(e / std::fabs(truth[f]), k, x, n);
                    }
                }
            }
        }
    }
}

}  // namespace sie::test::bessel
