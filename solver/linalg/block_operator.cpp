#include "solver/linalg/block_operator.h"

#include <cmath>
#include <numeric>

namespace sie::solver {

std::vector<int> all_positions(int n) {
    std::vector<int> p(static_cast<std::size_t>(n > 0 ? n : 0));
    std::iota(p.begin(), p.end(), 0);
    return p;
}

// s = sqrt(max_{i<p} |A_ii|), 1 for an empty or zero leading diagonal.
double balance_scale(double largest_leading_diagonal) {
    return largest_leading_diagonal > 0.0 ? std::sqrt(largest_leading_diagonal) : 1.0;
}

}  // namespace sie::solver
