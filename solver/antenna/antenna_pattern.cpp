/*
 * Reduces a far-field callback to numbers: the power integral over the sphere, planar cuts, beam
 * widths and the phase centre. gauss_legendre supplies the polar nodes on which sphere_integral
 * sums |F|^2. pattern_cut samples the callback along a great circle and stores both gains in dB
 * and the complex co-polar field. beamwidth then reads the dB values and phase_centre the complex
 * ones, so a cut has to be filled before either is called. Nothing is kept between calls, but the
 * callback is invoked from several OpenMP threads at once and must tolerate that.
 */
#include "solver/antenna/antenna_pattern.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace sie::solver {
namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
// Below the main beam's peak by this much, its lobe has ended.
constexpr double kLobeEdgeDb = 10.0;
}  // namespace

// The floor also catches negative and NaN input, since neither passes p > 0. A tiny positive ratio
// is not clamped: 1e-40 gives -400.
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
    // Roots come in pairs +-z, so only half are iterated; for odd n the last pass writes the
    // middle node twice, harmlessly.
    for (int i = 0; i < (n + 1) / 2; ++i) {
        double z = std::cos(kPi * (i + 0.75) / (n + 0.5)), dp = 1.0;
        for (int it = 0; it < 100; ++it) {
            double p0 = 1.0, p1 = z;
            for (int k = 2; k <= n; ++k) {
                // Three-term recurrence in the degree; after the loop p1 = P_n(z) and p0 =
                // P_{n-1}(z), both needed for the derivative.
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
        // The derivative from the loop belongs to the point before the last Newton step, so P_n is
        // evaluated again at the final z for the weight.
        double p0 = 1.0, p1 = z;
        for (int k = 2; k <= n; ++k) {
            const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
            p0 = p1;
            p1 = p2;
        }
        dp = n * (z * p1 - p0) / (z * z - 1.0);
        // The first guess lies nearest +1, so storing -z from the front leaves the nodes
        // ascending.
        x[i] = -z;
        x[n - 1 - i] = z;
        // For n = 2, z = 0.5774 and dp = 3z = 1.732, giving 2 / (0.6667 * 3) = 1 for each node.
        w[i] = w[n - 1 - i] = 2.0 / ((1.0 - z * z) * dp * dp);
    }
}

double sphere_integral(const FarFieldFunction& f, int n, int threads) {
    std::vector<double> x, w;
    gauss_legendre(n, x, w);
    const int np = 2 * n;
    double total = 0.0;
#pragma omp parallel for num_threads(threads) reduction(+ : total) schedule(dynamic)
    // Both angles are flattened into one index so that threads share n * 2n directions.
    for (int idx = 0; idx < n * np; ++idx) {
        const int i = idx / np, j = idx % np;
        const double st = std::sqrt(std::max(0.0, 1.0 - x[i] * x[i]));
        const double p = 2.0 * kPi * j / np;
        const Vec3 d{st * std::cos(p), st * std::sin(p), x[i]};
        // No sin(theta) factor appears because the nodes are in cos(theta). The weights sum to 2 *
        // 2 pi = 4 pi, the full sphere.
        total += w[i] * (2.0 * kPi / np) * norm_squared(f(d));
    }
    return total;
}

// With theta_phi the co-polar vector is theta^, which reverses when phi turns by 180 degrees, so
// the sign of co on the negative half of a cut follows that convention.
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
    // The step is adjusted to divide the circle evenly: 7 degrees gives 51 intervals of 7.06. Both
    // ends, -180 and 180, are stored although they are the same direction.
    const int n = static_cast<int>(std::lround(360.0 / step_deg));
    cut.angle_deg.resize(n + 1);
    cut.co_dbi.resize(n + 1);
    cut.cross_dbi.resize(n + 1);
    cut.co.resize(n + 1);
#pragma omp parallel for num_threads(threads) schedule(dynamic)
    for (int i = 0; i <= n; ++i) {
        const double t = -180.0 + 360.0 * i / n;
        const double theta = std::abs(t), phi = t < 0 ? phi_deg + 180.0 : phi_deg;
        const CVec3 e = f(direction_of(theta, phi));
        // Ludwig-3 at the direction of the signed angle: the co-polar unit
        // vector is continuous through theta = 0 in this parametrisation.
        const cplx co = dot(co_vector(components, theta, phi), e), cr = dot(cross_vector(components, theta, phi), e);
        cut.angle_deg[i] = t;
        cut.co[i] = co;
        // The offset shifts the dB values alone; the complex co stays as the callback gave it.
        cut.co_dbi[i] = to_db(4.0 * kPi * std::norm(co)) + offset_db;
        cut.cross_dbi[i] = to_db(4.0 * kPi * std::norm(cr)) + offset_db;
    }
    return cut;
}

double beamwidth(const PatternCut& cut, double level_db) {
    const std::size_t n = cut.angle_deg.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    if (n < 3) return nan;
    std::size_t i0 = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(cut.angle_deg[i]) < std::abs(cut.angle_deg[i0])) i0 = i;
    // The main lobe's peak: climb from angle 0 on either side to the
    // local maximum, and take the higher.
    std::size_t peak = i0;
    // Indices are unsigned, so stepping below 0 wraps to a huge value and next >= n ends the climb
    // at either end. Equal neighbours do not stop it, which carries it across a plateau.
    for (int step : {1, -1}) {
        std::size_t i = i0;
        while (true) {
            const std::size_t next = i + step;
            if (next >= n || cut.co_dbi[next] < cut.co_dbi[i]) break;
            i = next;
        }
        if (cut.co_dbi[i] > cut.co_dbi[peak]) peak = i;
    }
    // Each edge: the outermost crossing of the level, walking out from the
    // peak, before the cut first falls kLobeEdgeDb (or level_db, if more)
    // below the peak, where the main lobe has ended. A ripple that dips
    // just below the level inside the lobe (a flange's edge waves in the
    // E-plane) does not end the beam.
    const double level = cut.co_dbi[peak] - level_db;
    const double lobe_end = cut.co_dbi[peak] - std::max(kLobeEdgeDb, level_db);
    // An edge never found stays NaN and makes the returned width NaN.
    double edge[2] = {nan, nan};
    for (int side = 0; side < 2; ++side) {
        const int step = side == 0 ? 1 : -1;
        for (std::size_t prev = peak, i = peak + step; i < n; prev = i, i += step) {
            // Later crossings overwrite earlier ones, leaving the outermost. This precedes the
            // lobe-end test so that one steep step past both thresholds still yields an edge.
            if (cut.co_dbi[i] <= level && cut.co_dbi[prev] > level) {
                const double a = cut.co_dbi[prev] - level, b = cut.co_dbi[i] - level;
                // With the level at -3 dB, samples of -2 and -5 give a = 1, b = -2, t = 1/3 of the
                // interval.
                const double t = a / (a - b);
                edge[side] = cut.angle_deg[prev] + t * (cut.angle_deg[i] - cut.angle_deg[prev]);
            }
            if (cut.co_dbi[i] < lobe_end) break;
        }
    }
    return std::abs(edge[0] - edge[1]);
}

double half_power_beamwidth(const PatternCut& cut) { return beamwidth(cut, 10.0 * std::log10(2.0)); }

PhaseCentre phase_centre(const PatternCut& cut, double k, double half_angle_deg) {
    PhaseCentre out;
    out.half_angle_deg = half_angle_deg;
    const std::size_t n = cut.angle_deg.size();
    // The negated comparisons also reject NaN arguments.
    if (n == 0 || cut.co.size() != n || !(half_angle_deg > 0.0) || !(k > 0.0)) return out;
    std::size_t i0 = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (std::abs(cut.angle_deg[i]) < std::abs(cut.angle_deg[i0])) i0 = i;
    // The phase unwrapped outwards from angle 0 on each side.
    std::vector<double> phase(n, 0.0);
    phase[i0] = std::arg(cut.co[i0]);
    for (int step : {1, -1})
        for (std::size_t prev = i0, i = i0 + step; i < n && std::abs(cut.angle_deg[i]) <= half_angle_deg + 1e-9;
             prev = i, i += step) {
            double d = std::arg(cut.co[i]) - std::arg(cut.co[prev]);
            // Removes whole turns: from 3.0 to -3.0 rad, d = -6.0 becomes 0.283. This holds only
            // if the true phase changes by less than pi between samples.
            d -= 2.0 * kPi * std::round(d / (2.0 * kPi));
            phase[i] = phase[prev] + d;
        }
    // Normal equations of phase = a + b cos t + c sin t.
    double m[3][3] = {}, r[3] = {};
    int used = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Must match the range of the unwrapping loop, because phases outside it were left at 0.
        // The 1e-9 keeps a boundary sample despite rounding.
        if (std::abs(cut.angle_deg[i]) > half_angle_deg + 1e-9) continue;
        const double t = cut.angle_deg[i] * kDeg, basis[3] = {1.0, std::cos(t), std::sin(t)};
        for (int p = 0; p < 3; ++p) {
            for (int q = 0; q < 3; ++q) m[p][q] += basis[p] * basis[q];
            r[p] += basis[p] * phase[i];
        }
        ++used;
    }
    // Three angles would fit the three coefficients exactly and leave a meaningless zero residual.
    if (used < 4) return out;
    // Gaussian elimination with partial pivoting on the 3 x 3 system.
    int order[3] = {0, 1, 2};
    for (int c = 0; c < 3; ++c) {
        int best = c;
        for (int rr = c + 1; rr < 3; ++rr)
            if (std::abs(m[order[rr]][c]) > std::abs(m[order[best]][c])) best = rr;
        // Rows are exchanged through their indices; m and r stay in place.
        std::swap(order[c], order[best]);
        const double pivot = m[order[c]][c];
        // Matrix entries are sums of `used` terms of magnitude at most 1, hence the scaled
        // threshold. A very narrow range makes cos t almost constant, and so nearly proportional
        // to the first basis function.
        if (!(std::abs(pivot) > 1e-14 * used)) return out;
        for (int rr = c + 1; rr < 3; ++rr) {
            const double f = m[order[rr]][c] / pivot;
            for (int q = c; q < 3; ++q) m[order[rr]][q] -= f * m[order[c]][q];
            r[order[rr]] -= f * r[order[c]];
        }
    }
    double x[3];
    for (int c = 2; c >= 0; --c) {
        double v = r[order[c]];
        for (int q = c + 1; q < 3; ++q) v -= m[order[c]][q] * x[q];
        x[c] = v / m[order[c]][c];
    }
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(cut.angle_deg[i]) > half_angle_deg + 1e-9) continue;
        const double t = cut.angle_deg[i] * kDeg;
        const double e = phase[i] - (x[0] + x[1] * std::cos(t) + x[2] * std::sin(t));
        squares += e * e;
    }
    // The pivots depend on the angles alone, so a NaN field sample passes them and is caught here.
    out.found = std::isfinite(x[1]);
    // The coefficient of cos t is k z: 1 rad at k = 200 rad/m puts the centre 5 mm along +z.
    out.z = x[1] / k;
    out.rms_deg = std::sqrt(squares / used) / kDeg;
    return out;
}

}  // namespace sie::solver
