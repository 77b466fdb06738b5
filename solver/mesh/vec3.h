// Small vector algebra of the solver: real and complex three-vectors.
#pragma once

#include <array>
#include <cmath>
#include <complex>

namespace sie::solver {

using cplx = std::complex<double>;
using Vec3 = std::array<double, 3>;
using CVec3 = std::array<cplx, 3>;

// Vec3 and CVec3 are aliases of std::array, so argument-dependent lookup does not find these
// operators; code outside this namespace must bring them in by name.
inline Vec3 operator+(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline Vec3 operator-(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline Vec3 operator*(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Squares the components first, so lengths beyond about 1e154 overflow to infinity.
inline double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

inline CVec3 operator+(const CVec3& a, const CVec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
inline CVec3 operator-(const CVec3& a, const CVec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline CVec3 operator*(cplx s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
// A double factor converts to cplx here, while a double times a Vec3 takes the real overload as
// the exact match.
inline CVec3 operator*(cplx s, const CVec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
// a . b without conjugation.
inline cplx dot(const Vec3& a, const CVec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline CVec3 cross(const Vec3& a, const CVec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// std::norm is already the squared magnitude, so no root or square is missing: (3 + 4j, 0, 0)
// gives 25.
inline double norm_squared(const CVec3& a) { return std::norm(a[0]) + std::norm(a[1]) + std::norm(a[2]); }

}  // namespace sie::solver
