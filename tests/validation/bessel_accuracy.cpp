// Prints the accuracy of BESSEL_JY_ORDERS against the standard library
// (std::cyl_bessel_j, std::cyl_neumann; derivatives from
// J_k' = (J_{k-1} - J_{k+1}) / 2), the measures of bessel_sweep.h.
//
//   bessel_accuracy
//
// Arguments: log-spaced from 1e-30 to 1e3 (40 per decade), every 0.01 on
// [3, 5], every 1e-4 on [3.99, 4.01], and 4 with the doubles on either side
// of it, where the polynomials for J_0, J_1, Y_0, Y_1 (x <= 4) give way to
// the asymptotic form (x > 4). Orders: every n = 0..251 handed to the
// routine, which includes both sides of the forward/backward threshold
// trunc(0.9 x), and every order k = 0..nm of each result.
//
// Table 1: largest error of J, J', Y, Y' with the order k and argument x
// where it occurs (n: the highest order of that call): absolute (values of
// modulus up to 1), relative to sqrt(J^2 + Y^2) where k < x, relative to
// the value where k >= x and the value is at least 1e-190.
// Table 2: J_0, J_1, Y_0, Y_1 on either side of x = 4.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "bessel_sweep.h"
#include "modes/bessel.h"

namespace {

namespace bessel = sie::test::bessel;

std::vector<double> arguments() {
    std::vector<double> xs;
    constexpr int kPerDecade = 40;
    for (int i = 0; i <= 33 * kPerDecade; ++i) xs.push_back(std::pow(10.0, -30.0 + double(i) / kPerDecade));
    for (int i = 0; i <= 200; ++i) xs.push_back(3.0 + 0.01 * i);
    for (int i = 0; i <= 200; ++i) xs.push_back(3.99 + 1e-4 * i);
    xs.push_back(std::nextafter(4.0, 0.0));
    xs.push_back(4.0);
    xs.push_back(std::nextafter(4.0, 5.0));
    return xs;
}

void print_cell(const bessel::Worst& w) {
    if (w.order < 0) {
        std::printf("  %-31s", "-");
        return;
    }
    char where[64];
    std::snprintf(where, sizeof where, "(%d, %.6g)", w.order, w.x);
    std::printf("  %9.3e %-21s", w.error, where);
}

}  // namespace

int main() {
    const auto start = std::chrono::steady_clock::now();
    const std::vector<double> xs = arguments();
    std::vector<int> orders(bessel::kHighestOrder + 1);
    std::iota(orders.begin(), orders.end(), 0);
    bessel::Figures fig;
    bessel::sweep(xs, orders, fig);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("BESSEL_JY_ORDERS against std::cyl_bessel_j / std::cyl_neumann\n");
    std::printf("%zu arguments in [1e-30, 1e3], %ld calls (n = 0..251), %ld values compared, %.1f s\n\n",
                xs.size(), fig.calls, fig.comparisons, seconds);
    std::printf("largest error (k, x)\n");
    std::printf("%-4s  %-31s  %-31s  %-31s\n", "", "absolute (|value| <= 1)", "relative to modulus, k < x",
                "relative to value, k >= x");
    double worst_relative = 0.0;
    int worst_f = 0;
    for (int f = 0; f < 4; ++f) {
        std::printf("%-4s", bessel::kNames[f]);
        print_cell(fig.absolute[f]);
        print_cell(fig.modulus[f]);
        print_cell(fig.value[f]);
        std::printf("\n");
        for (const bessel::Worst* w : {&fig.modulus[f], &fig.value[f]})
            if (!(w->error <= worst_relative)) worst_relative = w->error, worst_f = f;
    }
    const bessel::Worst& wr =
        fig.modulus[worst_f].error >= fig.value[worst_f].error ? fig.modulus[worst_f] : fig.value[worst_f];
    const bessel::Worst* wa = &fig.absolute[0];
    for (int f = 1; f < 4; ++f)
        if (!(fig.absolute[f].error <= wa->error)) wa = &fig.absolute[f];
    std::printf("\nlargest absolute error %.3e (%s, k = %d, x = %.17g, n = %d)\n", wa->error,
                bessel::kNames[wa - fig.absolute], wa->order, wa->x, wa->n);
    std::printf("largest relative error %.3e (%s, k = %d, x = %.17g, n = %d)\n", wr.error, bessel::kNames[worst_f],
                wr.order, wr.x, wr.n);
    std::printf("J, J' relative where 1e-290 <= |value| < 1e-190 (start of Miller's recurrence): %.3e "
                "(k = %d, x = %.6g, n = %d)\n",
                fig.tiny.error, fig.tiny.order, fig.tiny.x, fig.tiny.n);
    std::printf("calls that broke the contract (nm range, non-finite value, order left out): %ld\n", fig.faults);
    for (const std::string& m : fig.fault_messages) std::printf("  %s\n", m.c_str());

    // Both sides of the switch from the polynomials to the asymptotic form.
    const double below = 4.0, above = std::nextafter(4.0, 5.0);
    sie::BESSEL_SCRATCH sb, sa;
    std::int32_t nm = 0;
    sie::BESSEL_JY_ORDERS(1, below, nm, sb);
    sie::BESSEL_JY_ORDERS(1, above, nm, sa);
    std::printf("\nat x = 4 (polynomials) and x = 4 + 1 ulp (asymptotic form)\n");
    std::printf("%-4s  %-24s %-24s %-10s %-10s %-10s\n", "", "x = 4", "x = 4 + ulp", "|jump|", "err at 4",
                "err above");
    const struct {
        const char* name;
        double lo, hi, truth_lo, truth_hi;
    } rows[] = {
        {"J_0", sb.bj[0], sa.bj[0], std::cyl_bessel_j(0.0, below), std::cyl_bessel_j(0.0, above)},
        {"J_1", sb.bj[1], sa.bj[1], std::cyl_bessel_j(1.0, below), std::cyl_bessel_j(1.0, above)},
        {"Y_0", sb.by[0], sa.by[0], std::cyl_neumann(0.0, below), std::cyl_neumann(0.0, above)},
        {"Y_1", sb.by[1], sa.by[1], std::cyl_neumann(1.0, below), std::cyl_neumann(1.0, above)},
    };
    for (const auto& r : rows)
        std::printf("%-4s  %-24.17g %-24.17g %-10.3e %-10.3e %-10.3e\n", r.name, r.lo, r.hi, std::fabs(r.hi - r.lo),
                    std::fabs(r.lo - r.truth_lo), std::fabs(r.hi - r.truth_hi));
    return fig.faults == 0 ? 0 : 1;
}
