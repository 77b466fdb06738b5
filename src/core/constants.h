// Numerical constants, written once with the literal values the host's
// original kernels use, so that entries agree with theirs to the last bit.
#pragma once

namespace sie {

// pi, 2 pi and 4 pi as used by the field and operator code (15 digits).
inline constexpr double kPi = 3.14159265358979;
inline constexpr double kTwoPi = 6.28318530717958;
inline constexpr double kFourPi = 12.56637061435916;

// pi as used by the Bessel routine (the double nearest to pi).
inline constexpr double kPiBessel = 3.141592653589793;

// Below this a length counts as zero: the closed-form potentials substitute
// kTinyLengthSubstitute for a vanishing edge distance, the smooth remainder
// of the L operator takes its limit value, the circular port takes the axis.
inline constexpr double kTinyLength = 1e-100;
inline constexpr double kTinyLengthSubstitute = 1e-50;

}  // namespace sie
