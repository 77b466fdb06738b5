#include "assembly/kernels.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/constants.h"
#include "core/geometry.h"

// glibc's vector math (libmvec) has SIMD variants of sin and cos; they are
// declared here so that the loops below call them without -ffast-math
// (which would also loosen the arithmetic around them). Within 4 ulp of the
// scalar functions. The Windows C runtime has none: there the loops call
// the scalar functions.
#ifndef _WIN32
extern "C" {
__attribute__((simd("notinbranch"))) double sin(double) noexcept;
__attribute__((simd("notinbranch"))) double cos(double) noexcept;
__attribute__((simd("notinbranch"))) double log(double) noexcept;
__attribute__((simd("notinbranch"))) double atan(double) noexcept;
}
#endif

// Each sweep is compiled for AVX-512, AVX2 and the base instruction set,
// and the loader picks the widest one the processor has. Builds without
// that loader-time choice (sanitizers, whose runtime is not up when the
// loader runs the choosing function; Windows DLLs, which have no ifunc)
// define SIE_SWEEPS_FOR_ONE_TARGET and keep the base one.
#ifdef SIE_SWEEPS_FOR_ONE_TARGET
#define SIE_VECTOR_CLONES
#else
#define SIE_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#endif

namespace sie {

void PointSums::reset(std::int64_t size) {
    for (auto* v : {&s0_re, &s0_im, &s1_re[0], &s1_re[1], &s1_re[2], &s1_im[0], &s1_im[1], &s1_im[2]})
        v->assign(static_cast<std::size_t>(size), 0.0);
}

void PointSums::clear_range(std::int64_t begin, std::int64_t end) {
    for (auto* v : {&s0_re, &s0_im, &s1_re[0], &s1_re[1], &s1_re[2], &s1_im[0], &s1_im[1], &s1_im[2]})
        std::fill(v->begin() + begin, v->begin() + end, 0.0);
}

namespace {

// The arrays one sweep reads and adds to.
struct Sweep {
    const double* x;
    const double* y;
    const double* z;
    double* s0_re;
    double* s0_im;
    double* s1_re[3];
    double* s1_im[3];
};

Sweep sweep_of(const PointSet& test, PointSums& sums) {
    return {test.x.data(),
            test.y.data(),
            test.z.data(),
            sums.s0_re.data(),
            sums.s0_im.data(),
            {sums.s1_re[0].data(), sums.s1_re[1].data(), sums.s1_re[2].data()},
            {sums.s1_im[0].data(), sums.s1_im[1].data(), sums.s1_im[2].data()}};
}

// Test points per stage of a sweep. Each sweep runs in two vectorised
// stages over blocks of this many test points: first the distances and the
// scale factors (with the coincidence test, which GCC does not if-convert
// in a loop that also calls the vector math), then cos, sin and the sums.
inline constexpr std::int64_t kStageLanes = 256;

// 4 pi R^power (power 1 or 3) of a distance R already kept from zero.
template <int power>
inline double four_pi_power(double safe) {
    if constexpr (power == 1) {
        return safe * kFourPi;
    } else {
        return kFourPi * safe * safe * safe;
    }
}

// Stage one: R_t, and scale_t = w' / (4 pi R_t^power) (power 1 or 3), or 0
// with R_t taken as 1 where R_t < kTinyLength; limit_t = 1 there, else 0.
template <int power>
inline void distances(const Sweep& s, std::int64_t first, std::int64_t count, const SourcePoint& p, double* dist,
                      double* scale, double* limit) {
    const double px = p.r[0], py = p.r[1], pz = p.r[2];
    const double w = p.weight;
    const double* x = s.x + first;
    const double* y = s.y + first;
    const double* z = s.z + first;
#pragma omp simd
    for (std::int64_t i = 0; i < count; ++i) {
        const double dx = x[i] - px, dy = y[i] - py, dz = z[i] - pz;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const bool coincident = d < kTinyLength;
        const double safe = coincident ? 1.0 : d;
        const double denominator = four_pi_power<power>(safe);
        dist[i] = d;
        scale[i] = (coincident ? 0.0 : w) / denominator;
        limit[i] = coincident ? 1.0 : 0.0;
    }
}

// Stage one for a source point on triangle `own`: as above, and the test
// points on that same triangle get scale 0 as well.
template <int power>
inline void distances_off_triangle(const double* x, const double* y, const double* z, const std::int32_t* tri,
                                   std::int64_t count, const ValuedSourcePoint& p, double* dist, double* scale) {
    const double px = p.r[0], py = p.r[1], pz = p.r[2];
    const double w = p.weight;
    const std::int32_t own = p.triangle;
#pragma omp simd
    for (std::int64_t i = 0; i < count; ++i) {
        const double dx = x[i] - px, dy = y[i] - py, dz = z[i] - pz;
        const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
        const bool left_out = d < kTinyLength || tri[i] == own;
        const double safe = left_out ? 1.0 : d;
        const double denominator = four_pi_power<power>(safe);
        dist[i] = d;
        scale[i] = (left_out ? 0.0 : w) / denominator;
    }
}

// Stage two: S0 += (re, im), S1 += (re, im) rho' at the test points
// first..first+count-1 with, per kernel,
//   Green:       (re, im) = scale (cos kR, -sin kR)
//   Gradient:    (re, im) = scale (cos kR + kR sin kR, -sin kR + kR cos kR)
//   GreenSmooth: (re, im) = scale (cos kR - 1, -sin kR) + limit (0, -w' k / (4 pi)).
template <PairKernel kernel>
inline void accumulate(double k, const Sweep& s, std::int64_t first, std::int64_t count, const SourcePoint& p,
                       const double* dist, const double* scale, const double* limit) {
    const double lx = p.local[0], ly = p.local[1], lz = p.local[2];
    const double limit_im = p.weight * (-kFourPi * k) / (kFourPi * kFourPi);
    double* s0_re = s.s0_re + first;
    double* s0_im = s.s0_im + first;
    double* s1x_re = s.s1_re[0] + first;
    double* s1y_re = s.s1_re[1] + first;
    double* s1z_re = s.s1_re[2] + first;
    double* s1x_im = s.s1_im[0] + first;
    double* s1y_im = s.s1_im[1] + first;
    double* s1z_im = s.s1_im[2] + first;
#pragma omp simd
    for (std::int64_t i = 0; i < count; ++i) {
        const double kr = k * dist[i];
        const double c = std::cos(kr), sn = std::sin(kr);
        double re, im;
        if constexpr (kernel == PairKernel::Green) {
            re = c * scale[i];
            im = -sn * scale[i];
        } else if constexpr (kernel == PairKernel::Gradient) {
            re = (c + kr * sn) * scale[i];
            im = (-sn + kr * c) * scale[i];
        } else {
            re = (c - 1.0) * scale[i];
            im = -sn * scale[i] + limit[i] * limit_im;
        }
        s0_re[i] += re;
        s0_im[i] += im;
        s1x_re[i] += re * lx;
        s1x_im[i] += im * lx;
        s1y_re[i] += re * ly;
        s1y_im[i] += im * ly;
        s1z_re[i] += re * lz;
        s1z_im[i] += im * lz;
    }
}

template <PairKernel kernel>
SIE_VECTOR_CLONES void sweep(double k, const Sweep& s, std::int64_t begin, std::int64_t end, const SourcePoint& p) {
    double dist[kStageLanes], scale[kStageLanes], limit[kStageLanes];
    constexpr int power = kernel == PairKernel::Gradient ? 3 : 1;
    for (std::int64_t first = begin; first < end; first += kStageLanes) {
        const std::int64_t count = std::min(kStageLanes, end - first);
        distances<power>(s, first, count, p, dist, scale, limit);
        accumulate<kernel>(k, s, first, count, p, dist, scale, limit);
    }
}

// Stage two of the valued sweeps: S_c += (re, im) v_c with (re, im) as in
// accumulate (the weight is in the scale).
template <PairKernel kernel, int count>
inline void accumulate_values(double k, const std::array<double*, kMaxSourceValues>& re_out,
                              const std::array<double*, kMaxSourceValues>& im_out, std::int64_t lanes,
                              const ValuedSourcePoint& p, const double* dist, const double* scale) {
    double* re_c[count];
    double* im_c[count];
    double v[count];
    for (int c = 0; c < count; ++c) {
        re_c[c] = re_out[c];
        im_c[c] = im_out[c];
        v[c] = p.value[c];
    }
#pragma omp simd
    for (std::int64_t i = 0; i < lanes; ++i) {
        const double kr = k * dist[i];
        const double cs = std::cos(kr), sn = std::sin(kr);
        double re, im;
        if constexpr (kernel == PairKernel::Gradient) {
            re = (cs + kr * sn) * scale[i];
            im = (-sn + kr * cs) * scale[i];
        } else {
            re = cs * scale[i];
            im = -sn * scale[i];
        }
        for (int c = 0; c < count; ++c) {
            re_c[c][i] += re * v[c];
            im_c[c][i] += im * v[c];
        }
    }
}

template <PairKernel kernel, int count>
SIE_VECTOR_CLONES void valued_sweep(double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                                    const ValuedSourcePoint& p, ValueSums& sums) {
    double dist[kStageLanes], scale[kStageLanes], limit[kStageLanes];
    constexpr int power = kernel == PairKernel::Gradient ? 3 : 1;
    const Sweep s{test.x.data(), test.y.data(), test.z.data(), nullptr, nullptr, {}, {}};
    const SourcePoint position{{p.r[0], p.r[1], p.r[2]}, {0.0, 0.0, 0.0}, p.weight};
    for (std::int64_t first = begin; first < end; first += kStageLanes) {
        const std::int64_t lanes = std::min(kStageLanes, end - first);
        if constexpr (kernel == PairKernel::Gradient) {
            distances_off_triangle<power>(s.x + first, s.y + first, s.z + first, test.triangle.data() + first, lanes, p,
                                          dist, scale);
        } else {
            distances<power>(s, first, lanes, position, dist, scale, limit);
        }
        std::array<double*, kMaxSourceValues> re_out{}, im_out{};
        for (int c = 0; c < count; ++c) {
            re_out[c] = sums.re[c].data() + first;
            im_out[c] = sums.im[c].data() + first;
        }
        accumulate_values<kernel, count>(k, re_out, im_out, lanes, p, dist, scale);
    }
}

}  // namespace

void ValueSums::reset(std::int64_t size) {
    for (int c = 0; c < kMaxSourceValues; ++c) {
        re[c].assign(static_cast<std::size_t>(size), 0.0);
        im[c].assign(static_cast<std::size_t>(size), 0.0);
    }
}

void add_valued_source_point(PairKernel kernel, int count, double k, const PointSet& test, std::int64_t begin,
                             std::int64_t end, const ValuedSourcePoint& source, ValueSums& sums) {
    if (kernel == PairKernel::Gradient && count == 6) {
        valued_sweep<PairKernel::Gradient, 6>(k, test, begin, end, source, sums);
    } else if (kernel == PairKernel::Green && count == 4) {
        valued_sweep<PairKernel::Green, 4>(k, test, begin, end, source, sums);
    }
}

void add_source_point(PairKernel kernel, double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                      const SourcePoint& source, PointSums& sums) {
    const Sweep s = sweep_of(test, sums);
    switch (kernel) {
        case PairKernel::Green:
            sweep<PairKernel::Green>(k, s, begin, end, source);
            break;
        case PairKernel::Gradient:
            sweep<PairKernel::Gradient>(k, s, begin, end, source);
            break;
        case PairKernel::GreenSmooth:
            sweep<PairKernel::GreenSmooth>(k, s, begin, end, source);
            break;
    }
}

namespace {

// g_s at `count` test points in SIMD form, in the two stages of the sweeps:
// the distances with the coincidence test (R taken as 1 there, where the
// value is then set to 0), then cos, sin and the values.
SIE_VECTOR_CLONES void remainder_sweep(double k, const double* x, const double* y, const double* z, std::int64_t count,
                                       const double source[3], double* value_re, double* value_im) {
    const double px = source[0], py = source[1], pz = source[2];
    double dist[64], keep[64];
    for (std::int64_t first = 0; first < count; first += 64) {
        const std::int64_t lanes = std::min<std::int64_t>(64, count - first);
#pragma omp simd
        for (std::int64_t i = 0; i < lanes; ++i) {
            const double dx = x[first + i] - px, dy = y[first + i] - py, dz = z[first + i] - pz;
            const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
            const bool coincident = d < kTinyLength;
            dist[i] = coincident ? 1.0 : d;
            keep[i] = coincident ? 0.0 : 1.0;
        }
#pragma omp simd
        for (std::int64_t i = 0; i < lanes; ++i) {
            const double kr = k * dist[i];
            const double c = std::cos(kr), sn = std::sin(kr);
            const double scale = keep[i] / (kFourPi * dist[i] * dist[i] * dist[i]);
            value_re[first + i] = ((c + kr * sn) - 1.0 - kr * kr / 2.0) * scale;
            value_im[first + i] = (-sn + kr * c) * scale;
        }
    }
}

}  // namespace

void gradient_remainder_values(double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                               const double source[3], double* value_re, double* value_im) {
    gradient_remainder_at(k, end - begin, test.x.data() + begin, test.y.data() + begin, test.z.data() + begin,
                          source, value_re, value_im);
}

void add_gradient_remainder_sums(double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                                 const double source[3], double source_weight, double* value_re, double* value_im,
                                 double* u) {
    gradient_remainder_values(k, test, begin, end, source, value_re, value_im);
    for (std::int64_t q = 0; q < end - begin; ++q) {
        const std::int64_t t = begin + q;
        const double w = test.weight[t] * source_weight;
        const double wr = w * value_re[q], wi = w * value_im[q];
        const double diff[3] = {source[0] - test.x[t], source[1] - test.y[t], source[2] - test.z[t]};
        double* uq = u + q * 6;
        for (int c = 0; c < 3; ++c) {
            uq[2 * c] += wr * diff[c];
            uq[2 * c + 1] += wi * diff[c];
        }
    }
}

void gradient_remainder_at(double k, std::int64_t points, const double* px, const double* py, const double* pz,
                           const double source[3], double* value_re, double* value_im) {
    const std::int64_t begin = 0, end = points;
    // A near pair's few test points are copied into runs of whole vectors
    // (padded with points a unit away from the source), so that none of
    // them falls to the scalar remainder loop.
    constexpr std::int64_t kRun = 32;
    alignas(64) double x[kRun], y[kRun], z[kRun], re[kRun], im[kRun];
    for (std::int64_t first = begin; first < end; first += kRun) {
        const std::int64_t count = std::min(kRun, end - first);
        const std::int64_t padded = std::min(kRun, (count + 7) / 8 * 8);
        for (std::int64_t i = 0; i < padded; ++i) {
            const bool real = i < count;
            x[i] = real ? px[first + i] : source[0] + 1.0;
            y[i] = real ? py[first + i] : source[1];
            z[i] = real ? pz[first + i] : source[2];
        }
        remainder_sweep(k, x, y, z, padded, source, re, im);
        std::copy(re, re + count, value_re + (first - begin));
        std::copy(im, im + count, value_im + (first - begin));
    }
}

namespace {

// The potentials in three stages, so that the vector math sits in loops
// without selects: the edge geometry and the arguments of log and atan,
// the logarithms and arctangents, then the sums.
SIE_VECTOR_CLONES void potentials_stages(const TRIANGLE& tri, int count, const double* x, const double* y,
                                         const double* z, PotentialArrays& out) {
    constexpr int n = PotentialArrays::kPoints;
    double d[n], sign[3][n], p0[3][n], r0s[3][n], lp[3][n], lm[3][n], rp[3][n], rm[3][n];
    double log_p[3][n], log_m[3][n], atan_p[3][n], atan_m[3][n];
    const double* p1 = tri.vertices[0];
    const double nx = tri.unit_normal[0], ny = tri.unit_normal[1], nz = tri.unit_normal[2];
    for (int e = 0; e < 3; ++e) {
        const double tx = tri.edge_tangent[0][e], ty = tri.edge_tangent[1][e], tz = tri.edge_tangent[2][e];
        const double mx = tri.edge_normal[0][e], my = tri.edge_normal[1][e], mz = tri.edge_normal[2][e];
        const double ex = tri.edge_end[0][e] - p1[0], ey = tri.edge_end[1][e] - p1[1], ez = tri.edge_end[2][e] - p1[2];
        const double sx = tri.edge_start[0][e] - p1[0], sy = tri.edge_start[1][e] - p1[1],
                     sz = tri.edge_start[2][e] - p1[2];
        const double m_dot_m = mx * mx + my * my + mz * mz;
#pragma omp simd
        for (int i = 0; i < count; ++i) {
            const double ds = nx * (x[i] - p1[0]) + ny * (y[i] - p1[1]) + nz * (z[i] - p1[2]);
            const double s = ds < 0.0 ? -1.0 : 1.0;
            const double ox = s * nx, oy = s * ny, oz = s * nz;
            const double di = (x[i] - p1[0]) * ox + (y[i] - p1[1]) * oy + (z[i] - p1[2]) * oz;
            // The projection rho of r onto the plane and the edge ends, held
            // about P1, so that no absolute position is multiplied.
            const double rx = (x[i] - p1[0]) - di * ox, ry = (y[i] - p1[1]) - di * oy, rz = (z[i] - p1[2]) - di * oz;
            const double l_plus = tx * (ex - rx) + ty * (ey - ry) + tz * (ez - rz);
            const double l_minus = tx * (sx - rx) + ty * (sy - ry) + tz * (sz - rz);
            const double p_signed = mx * (ex - rx) + my * (ey - ry) + mz * (ez - rz);
            double p = p_signed < 0.0 ? -p_signed : p_signed;
            p = (p < kTinyLength && di < kTinyLength) ? kTinyLengthSubstitute : p;
            const double r0_squared = p * p + di * di;
            const double r_plus = std::sqrt(l_plus * l_plus + r0_squared);
            const double r_minus = std::sqrt(l_minus * l_minus + r0_squared);
            // ln(R + l) arguments, with the series where R + l cancels.
            const double xp = r_plus + l_plus, xm = r_minus + l_minus;
            const double tp = r0_squared / (l_plus * l_plus), tm = r0_squared / (l_minus * l_minus);
            const double sp = -0.5 * l_plus * (-0.25 * tp * tp + tp + 0.75 * tp * tp * tp / 6.0);
            const double sm = -0.5 * l_minus * (-0.25 * tm * tm + tm + 0.75 * tm * tm * tm / 6.0);
            log_p[e][i] = std::fabs(xp) < kTinyLength ? sp : xp;
            log_m[e][i] = std::fabs(xm) < kTinyLength ? sm : xm;
            atan_p[e][i] = l_plus * p / (di * r_plus + r0_squared);
            atan_m[e][i] = p * l_minus / (di * r_minus + r0_squared);
            d[i] = di;
            sign[e][i] = p_signed < 0.0 ? -m_dot_m : m_dot_m;
            p0[e][i] = p;
            r0s[e][i] = r0_squared;
            lp[e][i] = l_plus;
            lm[e][i] = l_minus;
            rp[e][i] = r_plus;
            rm[e][i] = r_minus;
            if (e == 0) {
                out.n_obs[0][i] = ox;
                out.n_obs[1][i] = oy;
                out.n_obs[2][i] = oz;
                out.h[0][i] = di * ox;
                out.h[1][i] = di * oy;
                out.h[2][i] = di * oz;
            }
        }
    }
    for (int e = 0; e < 3; ++e) {
#pragma omp simd
        for (int i = 0; i < count; ++i) {
            log_p[e][i] = std::log(log_p[e][i]);
            log_m[e][i] = std::log(log_m[e][i]);
        }
#pragma omp simd
        for (int i = 0; i < count; ++i) {
            atan_p[e][i] = std::atan(atan_p[e][i]);
            atan_m[e][i] = std::atan(atan_m[e][i]);
        }
    }
#pragma omp simd
    for (int i = 0; i < count; ++i) {
        double i_rho[3] = {0.0, 0.0, 0.0}, i_one = 0.0, omega = 0.0;
        for (int e = 0; e < 3; ++e) {
            const double lambda = log_p[e][i] - log_m[e][i];
            out.edge_log[e][i] = lambda;
            const double beta = atan_p[e][i] - atan_m[e][i];
            i_one += sign[e][i] * (p0[e][i] * lambda - d[i] * beta);
            omega += sign[e][i] * beta;
            const double vector_part = 0.5 * (lp[e][i] * rp[e][i] - lm[e][i] * rm[e][i] + r0s[e][i] * lambda);
            for (int c = 0; c < 3; ++c) i_rho[c] += tri.edge_normal[c][e] * vector_part;
        }
        for (int c = 0; c < 3; ++c) out.i_rho[c][i] = i_rho[c];
        out.i_one[i] = i_one;
        out.omega[i] = omega;
    }
}

}  // namespace

void rule_points(const QUAD_RULE& rule, const TRIANGLE& tri, std::int32_t n, std::int32_t first, int count, double* x,
                 double* y, double* z) {
    for (int b = 0; b < count; ++b) {
        double r[3];
        TRIANGLE_POINT(rule, tri, n, first + b, r);
        x[b] = r[0];
        y[b] = r[1];
        z[b] = r[2];
    }
}

void triangle_potentials(const TRIANGLE& tri, int count, const double* x, const double* y, const double* z,
                         PotentialArrays& out) {
    // Padded to whole vectors with copies of the last point, so that no
    // point falls to the loops' scalar remainder.
    constexpr int n = PotentialArrays::kPoints;
    count = std::min(count, n);
    if (count <= 0) return;
    const int padded = std::min(n, (count + 7) / 8 * 8);
    alignas(64) double px[n], py[n], pz[n];
    for (int i = 0; i < padded; ++i) {
        const int from = std::min(i, count - 1);
        px[i] = x[from];
        py[i] = y[from];
        pz[i] = z[from];
    }
    potentials_stages(tri, padded, px, py, pz, out);
}

void TestHalfTable::build(const FunctionGroups& tests, std::int32_t row_count, std::int32_t region, bool rotated) {
    groups = static_cast<std::int32_t>(tests.groups.size());
    rows = row_count;
    ranks = 0;
    for (const TriangleGroup& g : tests.groups) ranks = std::max(ranks, g.count);
    const auto per_group = static_cast<std::size_t>(groups);
    for (auto* v : {&cx, &cy, &cz, &nx, &ny, &nz}) v->assign(per_group, 0.0);
    // One place more than the halves take: a row with a missing half points there.
    const auto place_count = static_cast<std::size_t>(places()) + 1;
    for (auto* v : {&half, &divergence, &ax, &ay, &az}) v->assign(place_count, 0.0);
    const auto unset = static_cast<std::int32_t>(places());
    first_place.assign(static_cast<std::size_t>(std::max(rows, 0)), unset);
    second_place.assign(first_place.size(), unset);
    for (std::int32_t g = 0; g < groups; ++g) {
        const TriangleGroup& group = tests.groups[g];
        const double sign = group.tri->region_tag != region ? -1.0 : 1.0;
        const double n[3] = {sign * group.tri->unit_normal[0], sign * group.tri->unit_normal[1],
                             sign * group.tri->unit_normal[2]};
        cx[g] = group.centre[0];
        cy[g] = group.centre[1];
        cz[g] = group.centre[2];
        nx[g] = n[0];
        ny[g] = n[1];
        nz[g] = n[2];
        for (std::int32_t r = 0; r < group.count; ++r) {
            const GroupedHalf& h = tests.halves[group.first + r];
            const std::int32_t place = r * groups + g;
            half[place] = h.f.half;
            divergence[place] = h.f.coefficient;
            double a[3] = {h.offset[0], h.offset[1], h.offset[2]};
            if (rotated) CROSS_PRODUCT(n, h.offset, a);
            ax[place] = a[0];
            ay[place] = a[1];
            az[place] = a[2];
            if (h.slot < 0 || h.slot >= rows) continue;
            if (first_place[h.slot] == unset) {
                first_place[h.slot] = place;
            } else {
                second_place[h.slot] = place;
            }
        }
    }
}

namespace {

// One test point's terms into the moments of one part (real or imaginary)
// of a testing triangle, with w its weight, rho = r - o_m, D = o_n - o_m,
// n_m the normal (rotated K alone) and S0, S1 its sums (kernels.h):
//   L:  I_0 += w S0, I_p += rho w S0, I_p' += w S1, I_pp' += rho . w S1;
//   K:  M += rho . (w S1 x D), V1 += (w S1 + D w S0) x rho,
//       V2 += w S1 x (D - rho), V3 += w S1 + (D - rho) w S0;
//   rotated K (t = n_m x rho, v = D - rho): M0 += t . (w S1 x v),
//       M1 += w S1 x t + w S0 v x t, P += w S1 x v, W += w S1 + v w S0.
template <FarOperator op>
inline void add_point_terms(double w, double rx, double ry, double rz, double dx, double dy, double dz, double nxg,
                            double nyg, double nzg, double s0_sum, double s1x_sum, double s1y_sum, double s1z_sum,
                            double& m0, double& m1, double& m2, double& m3, double& m4, double& m5, double& m6,
                            double& m7, double& m8, double& m9) {
    const double s0 = w * s0_sum;
    const double sx = w * s1x_sum, sy = w * s1y_sum, sz = w * s1z_sum;
    if constexpr (op == FarOperator::L) {
        m0 += s0;
        m1 += rx * s0;
        m2 += ry * s0;
        m3 += rz * s0;
        m4 += sx;
        m5 += sy;
        m6 += sz;
        m7 += rx * sx + ry * sy + rz * sz;
    } else {
        const double vx = dx - rx, vy = dy - ry, vz = dz - rz;
        const double sv_x = sy * vz - sz * vy, sv_y = sz * vx - sx * vz, sv_z = sx * vy - sy * vx;
        if constexpr (op == FarOperator::K) {
            const double sd_x = sy * dz - sz * dy, sd_y = sz * dx - sx * dz, sd_z = sx * dy - sy * dx;
            m0 += rx * sd_x + ry * sd_y + rz * sd_z;
            const double hx = sx + dx * s0, hy = sy + dy * s0, hz = sz + dz * s0;
            m1 += hy * rz - hz * ry;
            m2 += hz * rx - hx * rz;
            m3 += hx * ry - hy * rx;
        } else {
            const double tx = nyg * rz - nzg * ry, ty = nzg * rx - nxg * rz, tz = nxg * ry - nyg * rx;
            m0 += tx * sv_x + ty * sv_y + tz * sv_z;
            m1 += (sy * tz - sz * ty) + s0 * (vy * tz - vz * ty);
            m2 += (sz * tx - sx * tz) + s0 * (vz * tx - vx * tz);
            m3 += (sx * ty - sy * tx) + s0 * (vx * ty - vy * tx);
        }
        m4 += sv_x;
        m5 += sv_y;
        m6 += sv_z;
        m7 += sx + vx * s0;
        m8 += sy + vy * s0;
        m9 += sz + vz * s0;
    }
}

// The moments of one FarOperator, per testing triangle (see kernels.h):
// one vectorised pass over the triangles per test point q, each adding
// that point's terms, real and imaginary parts apart.
template <FarOperator op>
SIE_VECTOR_CLONES void far_moments_of(const PointSet& test, const PointSums& sums, const TestHalfTable& table,
                                      const double basis_centre[3], double* moments) {
    const std::int64_t groups = table.groups;
    std::fill(moments, moments + kFarMoments * groups, 0.0);
    double* m[2][10];
    for (int k = 0; k < 2; ++k)
        for (int c = 0; c < 10; ++c) m[k][c] = moments + (10 * k + c) * groups;
    const double* cx = table.cx.data();
    const double* cy = table.cy.data();
    const double* cz = table.cz.data();
    const double* nx = table.nx.data();
    const double* ny = table.ny.data();
    const double* nz = table.nz.data();
    const double ox = basis_centre[0], oy = basis_centre[1], oz = basis_centre[2];
    for (std::int32_t q = 0; q < test.count; ++q) {
        const std::int64_t base = q * groups;
        const double* weight = test.weight.data() + base;
        const double* lx = test.local_x.data() + base;
        const double* ly = test.local_y.data() + base;
        const double* lz = test.local_z.data() + base;
        for (int k = 0; k < 2; ++k) {
            const double* s0_sum = (k == 0 ? sums.s0_re : sums.s0_im).data() + base;
            const std::vector<double>* s1_part = k == 0 ? sums.s1_re : sums.s1_im;
            const double* s1x = s1_part[0].data() + base;
            const double* s1y = s1_part[1].data() + base;
            const double* s1z = s1_part[2].data() + base;
            double* const* mk = m[k];
            double* m0 = mk[0];
            double* m1 = mk[1];
            double* m2 = mk[2];
            double* m3 = mk[3];
            double* m4 = mk[4];
            double* m5 = mk[5];
            double* m6 = mk[6];
            double* m7 = mk[7];
            double* m8 = mk[8];
            double* m9 = mk[9];
#pragma omp simd
            for (std::int64_t g = 0; g < groups; ++g) {
                const double dx = ox - cx[g], dy = oy - cy[g], dz = oz - cz[g];
                add_point_terms<op>(weight[g], lx[g], ly[g], lz[g], dx, dy, dz, nx[g], ny[g], nz[g], s0_sum[g],
                                    s1x[g], s1y[g], s1z[g], m0[g], m1[g], m2[g], m3[g], m4[g], m5[g], m6[g], m7[g],
                                    m8[g], m9[g]);
            }
        }
    }
}

// The values of up to kBasisBatch basis halves at every place, one pass per
// rank. With the moments of T_m, X - a . Z = U0 - b . U1, where
//   L:  U0 = I_pp' - a . I_p',  U1 = I_p - a I_0,
//   K:  U0 = M - a . V2,        U1 = V1 - V3 x a,
//   rotated K: the same with M0, M1, P, W and a' = n_m x a,
// so that each place forms U0, U1 once for all the basis halves.
template <FarOperator op, int R>
SIE_VECTOR_CLONES void far_values_of(const TestHalfTable& table, std::int32_t first_rank, const double* moments,
                                     const double* far, const BasisHalfTerms* basis, double vector_scale,
                                     double inverse_k2, double* const* values) {
    // One part (real or imaginary): moments holds its ten rows, values[j]
    // the part of basis half j.
    const std::int64_t groups = table.groups;
    const double* const m = moments;
    static_assert(kBasisBatch == 3);
    const double b00 = basis[0].offset[0], b01 = basis[0].offset[1], b02 = basis[0].offset[2];
    const double b10 = basis[1].offset[0], b11 = basis[1].offset[1], b12 = basis[1].offset[2];
    const double b20 = basis[2].offset[0], b21 = basis[2].offset[1], b22 = basis[2].offset[2];
    const double c_n0 = basis[0].half, c_n1 = basis[1].half, c_n2 = basis[2].half;
    const double d_n0 = basis[0].divergence * inverse_k2, d_n1 = basis[1].divergence * inverse_k2,
                 d_n2 = basis[2].divergence * inverse_k2;
    const double* half = table.half.data();
    const double* divergence = table.divergence.data();
    const double* ax = table.ax.data();
    const double* ay = table.ay.data();
    const double* az = table.az.data();
    double* v0 = values[0];
    double* v1 = values[1];
    double* v2 = values[2];
#pragma omp simd
    for (std::int64_t g = 0; g < groups; ++g) {
        const double m0 = m[g], m1 = m[groups + g], m2 = m[2 * groups + g], m3 = m[3 * groups + g];
        const double m4 = m[4 * groups + g], m5 = m[5 * groups + g], m6 = m[6 * groups + g];
        const double m7 = m[7 * groups + g];
        const double m8 = op == FarOperator::L ? 0.0 : m[8 * groups + g];
        const double m9 = op == FarOperator::L ? 0.0 : m[9 * groups + g];
        // 0 on the triangles not far (their sums are finite: coincident
        // points add nothing, see above).
        const double keep = far[g];
#pragma GCC unroll 4
        for (int rr = 0; rr < R; ++rr) {
            const std::int64_t p = (first_rank + rr) * groups + g;
            const double a0 = ax[p], a1 = ay[p], a2 = az[p];
            double u0, u1x, u1y, u1z;
            if constexpr (op == FarOperator::L) {
                u0 = m7 - (a0 * m4 + a1 * m5 + a2 * m6);
                u1x = m1 - a0 * m0;
                u1y = m2 - a1 * m0;
                u1z = m3 - a2 * m0;
            } else {
                u0 = m0 - (a0 * m4 + a1 * m5 + a2 * m6);
                u1x = m1 - (m8 * a2 - m9 * a1);
                u1y = m2 - (m9 * a0 - m7 * a2);
                u1z = m3 - (m7 * a1 - m8 * a0);
            }
            const double c_m = half[p] * keep;
            const double x0 = u0 - (b00 * u1x + b01 * u1y + b02 * u1z);
            const double x1 = u0 - (b10 * u1x + b11 * u1y + b12 * u1z);
            const double x2 = u0 - (b20 * u1x + b21 * u1y + b22 * u1z);
            if constexpr (op == FarOperator::L) {
                const double d_m = divergence[p] * keep;
                v0[p] = vector_scale * ((c_m * c_n0) * x0) - (d_m * d_n0) * m0;
                v1[p] = vector_scale * ((c_m * c_n1) * x1) - (d_m * d_n1) * m0;
                v2[p] = vector_scale * ((c_m * c_n2) * x2) - (d_m * d_n2) * m0;
            } else {
                v0[p] = -(c_m * c_n0) * x0;
                v1[p] = -(c_m * c_n1) * x1;
                v2[p] = -(c_m * c_n2) * x2;
            }
        }
    }
}

// All ranks: three at once (each triangle's moments read once), else one
// rank per pass.
template <FarOperator op>
void far_values_of(const TestHalfTable& table, const double* moments, const double* far,
                   const BasisHalfTerms* basis, double vector_scale, double inverse_k2, double* const* value_re,
                   double* const* value_im) {
    const std::int64_t part = 10 * std::int64_t{table.groups};
    for (int k = 0; k < 2; ++k) {
        double* const* values = k == 0 ? value_re : value_im;
        if (table.ranks == 3) {
            far_values_of<op, 3>(table, 0, moments + k * part, far, basis, vector_scale, inverse_k2, values);
        } else {
            for (std::int32_t r = 0; r < table.ranks; ++r)
                far_values_of<op, 1>(table, r, moments + k * part, far, basis, vector_scale, inverse_k2, values);
        }
    }
    for (int j = 0; j < kBasisBatch; ++j) {
        value_re[j][table.places()] = 0.0;
        value_im[j][table.places()] = 0.0;
    }
}

}  // namespace

void far_moments(FarOperator op, const PointSet& test_by_point, const PointSums& sums, const TestHalfTable& table,
                 const double basis_centre[3], double* moments) {
    switch (op) {
        case FarOperator::L:
            far_moments_of<FarOperator::L>(test_by_point, sums, table, basis_centre, moments);
            break;
        case FarOperator::K:
            far_moments_of<FarOperator::K>(test_by_point, sums, table, basis_centre, moments);
            break;
        case FarOperator::RotatedK:
            far_moments_of<FarOperator::RotatedK>(test_by_point, sums, table, basis_centre, moments);
            break;
    }
}

void far_values(FarOperator op, const TestHalfTable& table, const double* moments, const double* far,
                const BasisHalfTerms* basis, double vector_scale, double inverse_k2, double* const* value_re,
                double* const* value_im) {
    switch (op) {
        case FarOperator::L:
            far_values_of<FarOperator::L>(table, moments, far, basis, vector_scale, inverse_k2, value_re, value_im);
            break;
        case FarOperator::K:
            far_values_of<FarOperator::K>(table, moments, far, basis, vector_scale, inverse_k2, value_re, value_im);
            break;
        case FarOperator::RotatedK:
            far_values_of<FarOperator::RotatedK>(table, moments, far, basis, vector_scale, inverse_k2, value_re,
                                                 value_im);
            break;
    }
}

namespace {

SIE_VECTOR_CLONES void add_values_of(const TestHalfTable& table, int count, const double* const* value_re,
                                     const double* const* value_im, SIE_COMPLEX* const* columns) {
    const std::int32_t* first = table.first_place.data();
    const std::int32_t* second = table.second_place.data();
    const std::int64_t rows = table.rows;
    for (int j = 0; j < count; ++j) {
        double* z = &columns[j][0].re;
        const double* re = value_re[j];
        const double* im = value_im[j];
#pragma omp simd
        for (std::int64_t i = 0; i < rows; ++i) {
            z[2 * i] += re[first[i]] + re[second[i]];
            z[2 * i + 1] += im[first[i]] + im[second[i]];
        }
    }
}

}  // namespace

void add_values_to_columns(const TestHalfTable& table, int count, const double* const* value_re,
                           const double* const* value_im, SIE_COMPLEX* const* columns) {
    add_values_of(table, count, value_re, value_im, columns);
}

namespace {

// Sweep and moments in one pass, NQ test points per testing triangle and NP
// source points: per run of kFusedLanes triangles, first the NQ x NP
// distances and scales (with the coincidence test, as in `distances`),
// then cos, sin, the sums S0, S1 of each test point in registers (source
// points added in order, as the sweeps do) and the moments.
inline constexpr std::int64_t kFusedLanes = 32;

template <FarOperator op, int NQ, int NP>
SIE_VECTOR_CLONES void fused_far_moments(double k, const PointSet& test, const SourcePoint* sources,
                                         const TestFrames& frames, const double basis_centre[3], std::int64_t begin,
                                         std::int64_t end, double* moments, std::int64_t stride) {
    constexpr int power = op == FarOperator::L ? 1 : 3;
    const std::int64_t groups = frames.groups;
    double dist[NQ * NP][kFusedLanes], scale[NQ * NP][kFusedLanes];
    double px[NP], py[NP], pz[NP], pw[NP], plx[NP], ply[NP], plz[NP];
    for (int p = 0; p < NP; ++p) {
        px[p] = sources[p].r[0];
        py[p] = sources[p].r[1];
        pz[p] = sources[p].r[2];
        pw[p] = sources[p].weight;
        plx[p] = sources[p].local[0];
        ply[p] = sources[p].local[1];
        plz[p] = sources[p].local[2];
    }
    const double ox = basis_centre[0], oy = basis_centre[1], oz = basis_centre[2];
    for (std::int64_t first = begin; first < end; first += kFusedLanes) {
        const std::int64_t lanes = std::min(kFusedLanes, end - first);
        for (int q = 0; q < NQ; ++q) {
            const double* x = test.x.data() + q * groups + first;
            const double* y = test.y.data() + q * groups + first;
            const double* z = test.z.data() + q * groups + first;
            for (int p = 0; p < NP; ++p) {
                double* d_out = dist[q * NP + p];
                double* s_out = scale[q * NP + p];
                const double sx = px[p], sy = py[p], sz = pz[p], w = pw[p];
#pragma omp simd
                for (std::int64_t i = 0; i < lanes; ++i) {
                    const double dx = x[i] - sx, dy = y[i] - sy, dz = z[i] - sz;
                    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
                    const bool coincident = d < kTinyLength;
                    const double safe = coincident ? 1.0 : d;
                    const double denominator = four_pi_power<power>(safe);
                    d_out[i] = d;
                    s_out[i] = (coincident ? 0.0 : w) / denominator;
                }
            }
        }
        const double* weight = test.weight.data() + first;
        const double* lx = test.local_x.data() + first;
        const double* ly = test.local_y.data() + first;
        const double* lz = test.local_z.data() + first;
        const double* cx = frames.cx + first;
        const double* cy = frames.cy + first;
        const double* cz = frames.cz + first;
        // The normals only for the rotated K (others may pass none).
        const double* nx = op == FarOperator::RotatedK ? frames.nx + first : cx;
        const double* ny = op == FarOperator::RotatedK ? frames.ny + first : cy;
        const double* nz = op == FarOperator::RotatedK ? frames.nz + first : cz;
        double* out = moments + (first - begin);
#pragma omp simd
        for (std::int64_t i = 0; i < lanes; ++i) {
            double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0, r4 = 0.0, r5 = 0.0, r6 = 0.0, r7 = 0.0, r8 = 0.0, r9 = 0.0;
            double i0 = 0.0, i1 = 0.0, i2 = 0.0, i3 = 0.0, i4 = 0.0, i5 = 0.0, i6 = 0.0, i7 = 0.0, i8 = 0.0, i9 = 0.0;
            const double dx = ox - cx[i], dy = oy - cy[i], dz = oz - cz[i];
            const double nxg = nx[i], nyg = ny[i], nzg = nz[i];
#pragma GCC unroll 8
            for (int q = 0; q < NQ; ++q) {
                double s0_re = 0.0, s0_im = 0.0, s1x_re = 0.0, s1x_im = 0.0, s1y_re = 0.0, s1y_im = 0.0,
                       s1z_re = 0.0, s1z_im = 0.0;
#pragma GCC unroll 8
                for (int p = 0; p < NP; ++p) {
                    const double kr = k * dist[q * NP + p][i];
                    const double c = std::cos(kr), sn = std::sin(kr);
                    const double sc = scale[q * NP + p][i];
                    double re, im;
                    if constexpr (op == FarOperator::L) {
                        re = c * sc;
                        im = -sn * sc;
                    } else {
                        re = (c + kr * sn) * sc;
                        im = (-sn + kr * c) * sc;
                    }
                    s0_re += re;
                    s0_im += im;
                    s1x_re += re * plx[p];
                    s1x_im += im * plx[p];
                    s1y_re += re * ply[p];
                    s1y_im += im * ply[p];
                    s1z_re += re * plz[p];
                    s1z_im += im * plz[p];
                }
                const std::int64_t t = q * groups + i;
                const double w = weight[t], rx = lx[t], ry = ly[t], rz = lz[t];
                add_point_terms<op>(w, rx, ry, rz, dx, dy, dz, nxg, nyg, nzg, s0_re, s1x_re, s1y_re, s1z_re, r0, r1,
                                    r2, r3, r4, r5, r6, r7, r8, r9);
                add_point_terms<op>(w, rx, ry, rz, dx, dy, dz, nxg, nyg, nzg, s0_im, s1x_im, s1y_im, s1z_im, i0, i1,
                                    i2, i3, i4, i5, i6, i7, i8, i9);
            }
            out[0 * stride + i] = r0;
            out[1 * stride + i] = r1;
            out[2 * stride + i] = r2;
            out[3 * stride + i] = r3;
            out[4 * stride + i] = r4;
            out[5 * stride + i] = r5;
            out[6 * stride + i] = r6;
            out[7 * stride + i] = r7;
            out[8 * stride + i] = r8;
            out[9 * stride + i] = r9;
            out[10 * stride + i] = i0;
            out[11 * stride + i] = i1;
            out[12 * stride + i] = i2;
            out[13 * stride + i] = i3;
            out[14 * stride + i] = i4;
            out[15 * stride + i] = i5;
            out[16 * stride + i] = i6;
            out[17 * stride + i] = i7;
            out[18 * stride + i] = i8;
            out[19 * stride + i] = i9;
        }
    }
}

}  // namespace

bool fused_far_moments(FarOperator op, double k, const PointSet& test_by_point, const SourcePoint* sources,
                       std::int32_t source_count, const TestHalfTable& table, const double basis_centre[3],
                       double* moments) {
    const TestFrames frames{table.groups,     table.cx.data(), table.cy.data(), table.cz.data(),
                            table.nx.data(), table.ny.data(), table.nz.data()};
    return fused_far_moments(op, k, test_by_point, sources, source_count, frames, basis_centre, 0, table.groups,
                             moments, table.groups);
}

bool fused_far_moments(FarOperator op, double k, const PointSet& test_by_point, const SourcePoint* sources,
                       std::int32_t source_count, const TestFrames& frames, const double basis_centre[3],
                       std::int64_t begin, std::int64_t end, double* moments, std::int64_t stride) {
    if (test_by_point.count != 3 || source_count != 3) return false;
    switch (op) {
        case FarOperator::L:
            fused_far_moments<FarOperator::L, 3, 3>(k, test_by_point, sources, frames, basis_centre, begin, end,
                                                    moments, stride);
            break;
        case FarOperator::K:
            fused_far_moments<FarOperator::K, 3, 3>(k, test_by_point, sources, frames, basis_centre, begin, end,
                                                    moments, stride);
            break;
        case FarOperator::RotatedK:
            fused_far_moments<FarOperator::RotatedK, 3, 3>(k, test_by_point, sources, frames, basis_centre, begin,
                                                           end, moments, stride);
            break;
    }
    return true;
}

}  // namespace sie
