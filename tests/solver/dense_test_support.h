// Right-hand sides and the residual of a dense solve, for the tests of the
// dense factorisations.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace sie::solver::test {

// nrhs columns of n values, each part uniform in [-1, 1).
inline std::vector<std::complex<double>> random_vectors(int n, int nrhs, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<std::complex<double>> b(static_cast<std::size_t>(n) * nrhs);
    for (auto& x : b) x = {u(rng), u(rng)};
    return b;
}

// max |A x - b| / (||A||_max ||x||_max n) over all columns; a is n x n
// column-major.
inline double relative_residual(int n, const std::vector<std::complex<double>>& a,
                                const std::vector<std::complex<double>>& x, const std::vector<std::complex<double>>& b,
                                int nrhs) {
    double worst = 0.0, amax = 0.0, xmax = 0.0;
    for (const auto& v : a) amax = std::max(amax, std::abs(v));
    for (const auto& v : x) xmax = std::max(xmax, std::abs(v));
    for (int c = 0; c < nrhs; ++c)
        for (int i = 0; i < n; ++i) {
            std::complex<double> s = -b[i + static_cast<std::size_t>(c) * n];
            for (int j = 0; j < n; ++j)
                s += a[i + static_cast<std::size_t>(j) * n] * x[j + static_cast<std::size_t>(c) * n];
            worst = std::max(worst, std::abs(s));
        }
    return worst / (amax * xmax * n);
}

}  // namespace sie::solver::test
