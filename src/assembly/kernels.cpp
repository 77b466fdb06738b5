#include "assembly/kernels.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"

// glibc's vector math (libmvec) has SIMD variants of sin and cos; they are
// declared here so that the loops below call them without -ffast-math
// (which would also loosen the arithmetic around them). Within 4 ulp of the
// scalar functions.
extern "C" {
__attribute__((simd("notinbranch"))) double sin(double) noexcept;
__attribute__((simd("notinbranch"))) double cos(double) noexcept;
}

// Each sweep is compiled for AVX-512, AVX2 and the base instruction set,
// and the loader picks the widest one the processor has.
#define SIE_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))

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

// The three sweeps differ only in the kernel's value (re, im) = w' K(R).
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
    return {test.x.data(),         test.y.data(),         test.z.data(),
            sums.s0_re.data(),     sums.s0_im.data(),
            {sums.s1_re[0].data(), sums.s1_re[1].data(), sums.s1_re[2].data()},
            {sums.s1_im[0].data(), sums.s1_im[1].data(), sums.s1_im[2].data()}};
}

// S0 += w' G, S1 += w' G rho':  w' G = (cos kR, -sin kR) w' / (4 pi R).
SIE_VECTOR_CLONES
void green_sweep(double k, const Sweep& s, std::int64_t begin, std::int64_t end, const SourcePoint& p) {
    const double px = p.r[0], py = p.r[1], pz = p.r[2];
    const double lx = p.local[0], ly = p.local[1], lz = p.local[2];
    const double w = p.weight;
#pragma omp simd
    for (std::int64_t t = begin; t < end; ++t) {
        const double dx = s.x[t] - px, dy = s.y[t] - py, dz = s.z[t] - pz;
        const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        const bool live = !(dist < kTinyLength);
        const double safe = live ? dist : 1.0;
        const double scale = (live ? w : 0.0) / (safe * kFourPi);
        const double re = std::cos(k * dist) * scale;
        const double im = -std::sin(k * dist) * scale;
        s.s0_re[t] += re;
        s.s0_im[t] += im;
        s.s1_re[0][t] += re * lx;
        s.s1_im[0][t] += im * lx;
        s.s1_re[1][t] += re * ly;
        s.s1_im[1][t] += im * ly;
        s.s1_re[2][t] += re * lz;
        s.s1_im[2][t] += im * lz;
    }
}

// w' g = (cos kR + kR sin kR, -sin kR + kR cos kR) w' / (4 pi R^3).
SIE_VECTOR_CLONES
void gradient_sweep(double k, const Sweep& s, std::int64_t begin, std::int64_t end, const SourcePoint& p) {
    const double px = p.r[0], py = p.r[1], pz = p.r[2];
    const double lx = p.local[0], ly = p.local[1], lz = p.local[2];
    const double w = p.weight;
#pragma omp simd
    for (std::int64_t t = begin; t < end; ++t) {
        const double dx = s.x[t] - px, dy = s.y[t] - py, dz = s.z[t] - pz;
        const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        const bool live = !(dist < kTinyLength);
        const double safe = live ? dist : 1.0;
        const double scale = (live ? w : 0.0) / (kFourPi * safe * safe * safe);
        const double kr = k * dist;
        const double c = std::cos(kr), sn = std::sin(kr);
        const double re = (c + kr * sn) * scale;
        const double im = (-sn + kr * c) * scale;
        s.s0_re[t] += re;
        s.s0_im[t] += im;
        s.s1_re[0][t] += re * lx;
        s.s1_im[0][t] += im * lx;
        s.s1_re[1][t] += re * ly;
        s.s1_im[1][t] += im * ly;
        s.s1_re[2][t] += re * lz;
        s.s1_im[2][t] += im * lz;
    }
}

// w' G_s = ((cos kR - 1), -sin kR) w' / (4 pi R); w' (0, -k / (4 pi)) at R = 0.
SIE_VECTOR_CLONES
void green_smooth_sweep(double k, const Sweep& s, std::int64_t begin, std::int64_t end, const SourcePoint& p) {
    const double px = p.r[0], py = p.r[1], pz = p.r[2];
    const double lx = p.local[0], ly = p.local[1], lz = p.local[2];
    const double w = p.weight;
    const double limit_im = w * (-kFourPi * k) / (kFourPi * kFourPi);
#pragma omp simd
    for (std::int64_t t = begin; t < end; ++t) {
        const double dx = s.x[t] - px, dy = s.y[t] - py, dz = s.z[t] - pz;
        const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        const bool live = !(dist < kTinyLength);
        const double safe = live ? dist : 1.0;
        const double scale = w / (safe * kFourPi);
        const double re = live ? (std::cos(k * dist) - 1.0) * scale : 0.0;
        const double im = live ? -std::sin(k * dist) * scale : limit_im;
        s.s0_re[t] += re;
        s.s0_im[t] += im;
        s.s1_re[0][t] += re * lx;
        s.s1_im[0][t] += im * lx;
        s.s1_re[1][t] += re * ly;
        s.s1_im[1][t] += im * ly;
        s.s1_re[2][t] += re * lz;
        s.s1_im[2][t] += im * lz;
    }
}

}  // namespace

void add_source_point(PairKernel kernel, double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                      const SourcePoint& source, PointSums& sums) {
    const Sweep s = sweep_of(test, sums);
    switch (kernel) {
        case PairKernel::Green: green_sweep(k, s, begin, end, source); break;
        case PairKernel::Gradient: gradient_sweep(k, s, begin, end, source); break;
        case PairKernel::GreenSmooth: green_smooth_sweep(k, s, begin, end, source); break;
    }
}

void gradient_remainder_values(double k, const PointSet& test, std::int64_t begin, std::int64_t end,
                               const double source[3], double* value_re, double* value_im) {
    for (std::int64_t t = begin; t < end; ++t) {
        const double dx = test.x[t] - source[0], dy = test.y[t] - source[1], dz = test.z[t] - source[2];
        const double dist = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (dist < kTinyLength) {
            value_re[t - begin] = value_im[t - begin] = 0.0;
            continue;
        }
        const double kr = k * dist;
        const double c = std::cos(kr), sn = std::sin(kr);
        const double scale = kFourPi * dist * dist * dist;
        value_re[t - begin] = ((c + kr * sn) - 1.0 - kr * kr / 2.0) / scale;
        value_im[t - begin] = (-sn + kr * c) / scale;
    }
}

}  // namespace sie
