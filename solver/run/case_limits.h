// The accepted ranges of the numbers that describe a scattering case, on
// the command line and after derivation (ka from a frequency and a
// radius). Outside them a dense solve is either meaningless (ka beyond
// what any mesh a dense matrix can hold resolves) or a typing error.
#pragma once

namespace sie::solver::limits {

inline constexpr double kMinRadius = 1e-6, kMaxRadius = 1e6;              // m
inline constexpr double kMinKa = 1e-3, kMaxKa = 1e3;                      // k1 a
inline constexpr double kMinFrequency = 1.0, kMaxFrequency = 1e15;        // Hz
inline constexpr double kMinRelative = 1e-3, kMaxRelative = 1e4;          // eps_r, mu_r
inline constexpr double kMaxNearDistance = 1e6;                           // m, either sign
inline constexpr int kMinLevel = 0, kMaxLevel = 6;                        // icosphere subdivisions
inline constexpr int kMaxRulePoints = 1024;                               // points of a triangle rule
inline constexpr int kMinSegmentPoints = 1, kMaxSegmentPoints = 64;       // points of an edge rule
inline constexpr int kMaxThreads = 4096;
inline constexpr double kMinGuideSize = 1e-6, kMaxGuideSize = 10.0;       // m, waveguide dimensions and cells
inline constexpr int kMaxModesPerPort = 64;
// Angle step of the RCS cuts (deg): below it a cut's far field costs more
// than the solve (0.01 deg is 18,001 directions per cut).
inline constexpr double kMinStepDeg = 0.01, kMaxStepDeg = 90.0;

}  // namespace sie::solver::limits
