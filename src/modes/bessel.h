// Bessel functions of the first and second kind of integer order.
#pragma once

#include <cstdint>

namespace sie {

// Length of every array of a BESSEL_SCRATCH: orders 0..251, so the highest
// order that may be asked for with it is 251.
inline constexpr int kBesselScratchLength = 252;

// The four result arrays of BESSEL_JY_ORDERS, indexed by order from 0. Each
// caller keeps one on its own stack (4 x 252 doubles, 8 KB) and hands it to
// every call; nothing needs to be initialised first.
struct BESSEL_SCRATCH {
    double bj[kBesselScratchLength];  // J_k(x)
    double dj[kBesselScratchLength];  // J_k'(x)
    double by[kBesselScratchLength];  // Y_k(x)
    double dy[kBesselScratchLength];  // Y_k'(x)
};

// BESSEL_JY_ORDERS: J_k(x), J_k'(x), Y_k(x), Y_k'(x) for k = 0..n, after
// Zhang & Jin, Computation of Special Functions (1996), routine JYNA with
// JY01B (orders 0 and 1 from polynomial approximations) and the start-order
// estimators MSTA1/MSTA2 of Miller's backward recurrence written inline.
//
//   x < 1e-100 (0 and negative x included): J_k = 0, J_k' = 0, Y_k = -1e300,
//     Y_k' = 1e300 for k = 0..n, then J_0 = 1 and J_1' = 0.5 (written also
//     when n < 1).
//   Otherwise J_0, J_1, Y_0, Y_1 from the polynomials (x <= 4) or the
//   asymptotic form with polynomial amplitude and phase corrections (x > 4);
//   J_k for k >= 2 by forward recurrence J_k = (2(k-1)/x) J_{k-1} - J_{k-2}
//   when n < trunc(0.9 x), else by Miller's backward recurrence normalised
//   with J_0 or J_1; Y_k by forward recurrence; derivatives from
//   J_k' = J_{k-1} - (k/x) J_k and Y_k' = Y_{k-1} - k Y_k / x.
//
// nm receives the highest order really computed: n, or less when the
// envelope estimate says that |J_k(x)| is below 1e-200 beyond some order
// (tiny x and high n). Entries nm+1..n of all four arrays are then set to
// zero. Index 1 of every array is written even when n is 0, so each array
// holds at least max(n, 1) + 1 entries; n <= 251 with a BESSEL_SCRATCH.
// The routine keeps no state.
void BESSEL_JY_ORDERS(std::int32_t n, double x, std::int32_t& nm, double* bj, double* dj, double* by,
                      double* dy);

inline void BESSEL_JY_ORDERS(std::int32_t n, double x, std::int32_t& nm, BESSEL_SCRATCH& s) {
    BESSEL_JY_ORDERS(n, x, nm, s.bj, s.dj, s.by, s.dy);
}

}  // namespace sie
