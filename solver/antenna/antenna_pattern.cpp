#include "solver/antenna/antenna_pattern.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace sie::solver {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
}  // namespace

double to_db(double p) { return p > 0.0 ? 10.0 * std::log10(p) : -300.0; }

Vec3 direction_of(double theta_deg, double phi_deg) {
    const double t = theta_deg * kDeg, p = phi_deg * kDeg;
    return {std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t)};
}

Vec3 ludwig3_co(double theta_deg, double phi_deg) {
    const double t = theta_deg * kDeg, p = phi_deg * kDeg;
    const Vec3 th{std::cos(t) * std::cos(p), std::cos(t) * std::sin(p), -std::sin(t)};
    const Vec3 ph{-std::sin(p), std::cos(p), 0.0};
    return std::sin(p) * th + std::cos(p) * ph;
}

Vec3 ludwig3_cross(double theta_deg, double phi_deg) {
    const double t = theta_deg * kDeg, p = phi_deg * kDeg;
    const Vec3 th{std::cos(t) * std::cos(p), std::cos(t) * std::sin(p), -std::sin(t)};
    const Vec3 ph{-std::sin(p), std::cos(p), 0.0};
    return std::cos(p) * th - std::sin(p) * ph;
}

// Legendre roots by Newton's iteration from Chebyshev-like guesses
// (Abramowitz and Stegun 25.4.29; Press et al., Numerical Recipes, 4.6).
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
    if (n < 1) throw std::invalid_argument("gauss_legendre: n >= 1");
    x.assign(n, 0.0);
    w.assign(n, 0.0);
    for (int i = 0; i < (n + 1) / 2; ++i) {
        double z = std::cos(kPi * (i + 0.75) / (n + 0.5)), dp = 1.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = z;
            for (int k = 2; k <= n; ++k) {
                const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
                p0 = p1;
                p1 = p2;
            }
            if (n == 1) p0 = 1.0, p1 = z;
            dp = n * (z * p1 - p0) / (z * z - 1.0);
            const double dz = p1 / dp;
            z -= dz;
            if (std::abs(dz) < 1e-15) break;
        }
        double p0 = 1.0, p1 = z;
        for (int k = 2; k <= n; ++k) {
            const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
            p0 = p1;
            p1 = p2;
        }
        dp = n * (z * p1 - p0) / (z * z - 1.0);
        x[i] = -z;
        x[n - 1 - i] = z;
        w[i] = w[n - 1 - i] = 2.0 / ((1.0 - z * z) * dp * dp);
    }
}

double sphere_integral(const FarFieldFunction& f, int n, int threads) {
    std::vector<double> x, w;
    gauss_legendre(n, x, w);
    const int np = 2 * n;
    double total = 0.0;
#pragma omp parallel for num_threads(threads) reduction(+ : total) schedule(dynamic)
    for (int idx = 0; idx < n * np; ++idx) {
        const int i = idx / np, j = idx % np;
        const double st = std::sqrt(std::max(0.0, 1.0 - x[i] * x[i]));
        const double p = 2.0 * kPi * j / np;
        const Vec3 d{st * std::cos(p), st * std::sin(p), x[i]};
        total += w[i] * (2.0 * kPi / np) * norm_squared(f(d));
    }
    return total;
}

Vec3 co_vector(Components c, double theta_deg, double phi_deg) {
    if (c == Components::ludwig3_y) return ludwig3_co(theta_deg, phi_deg);
    const double t = theta_deg * kDeg, p = phi_deg * kDeg;
    return {std::cos(t) * std::cos(p), std::cos(t) * std::sin(p), -std::sin(t)};
}

Vec3 cross_vector(Components c, double theta_deg, double phi_deg) {
    if (c == Components::ludwig3_y) return ludwig3_cross(theta_deg, phi_deg);
    const double p = phi_deg * kDeg;
    return {-std::sin(p), std::cos(p), 0.0};
}

PatternCut pattern_cut(const FarFieldFunction& f, double phi_deg, double step_deg, double offset_db, int threads,
                       Components components) {
    PatternCut cut;
    cut.phi_deg = phi_deg;
    const int n = static_cast<int>(std::lround(360.0 / step_deg));
    cut.angle_deg.resize(n + 1);
    cut.co_dbi.resize(n + 1);
    cut.cross_dbi.resize(n + 1);
#pragma omp parallel for num_threads(threads) schedule(dynamic)
    for (int i = 0; i <= n; ++i) {
        const double t = -180.0 + 360.0 * i / n;
        const double theta = std::abs(t), phi = t < 0 ? phi_deg + 180.0 : phi_deg;
        const CVec3 e = f(direction_of(theta, phi));
        // Ludwig-3 at the direction of the signed angle: the co-polar unit
        // vector is continuous through theta = 0 in this parametrisation.
        const cplx co = dot(co_vector(components, theta, phi), e), cr = dot(cross_vector(components, theta, phi), e);
        cut.angle_deg[i] = t;
        cut.co_dbi[i] = to_db(4.0 * kPi * std::norm(co)) + offset_db;
        cut.cross_dbi[i] = to_db(4.0 * kPi * std::norm(cr)) + offset_db;
    }
    return cut;
}

double half_power_beamwidth(const PatternCut& cut) {
    const std::size_t n = cut.angle_deg.size();
    std::size_t i0 = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(cut.angle_deg[i]) < std::abs(cut.angle_deg[i0])) i0 = i;
    const double peak = cut.co_dbi[i0];
    double edge[2];
    for (int side = 0; side < 2; ++side) {
        edge[side] = std::numeric_limits<double>::quiet_NaN();
        for (std::size_t k = 1; k < n; ++k) {
            const std::size_t i = side == 0 ? i0 + k : i0 - k, prev = side == 0 ? i - 1 : i + 1;
            if ((side == 0 && i >= n) || (side == 1 && k > i0)) break;
            if (cut.co_dbi[i] <= peak - 3.0) {
                const double a = cut.co_dbi[prev] - (peak - 3.0), b = cut.co_dbi[i] - (peak - 3.0);
                const double t = a / (a - b);
                edge[side] = cut.angle_deg[prev] + t * (cut.angle_deg[i] - cut.angle_deg[prev]);
                break;
            }
        }
    }
    return std::abs(edge[0] - edge[1]);
}

}  // namespace sie::solver
