#include "assembly/kernels.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/constants.h"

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
        double denominator;
        if constexpr (power == 1) {
            denominator = safe * kFourPi;
        } else {
            denominator = kFourPi * safe * safe * safe;
        }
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
        double denominator;
        if constexpr (power == 1) {
            denominator = safe * kFourPi;
        } else {
            denominator = kFourPi * safe * safe * safe;
        }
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
            x[i] = real ? test.x[first + i] : source[0] + 1.0;
            y[i] = real ? test.y[first + i] : source[1];
            z[i] = real ? test.z[first + i] : source[2];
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

}  // namespace sie
