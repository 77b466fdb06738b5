/*
 * Measures how far the S matrices of a finished sweep depart from reciprocity, losslessness and
 * passivity, and how well conditioned the systems were. measure_port_checks reduces the sweep to
 * the worst value of each figure with its place, judge_port_checks turns these into pass or fail
 * lines, and enforce_port_checks joins the two and records the figures. The result must still hold
 * modal S at the apertures, one solution per frequency.
 */
#include "solver/ports/port_checks.h"

#include <cmath>
#include <complex>
#include <cstdio>

#include "solver/ports/port_case.h"

namespace sie::solver {
namespace {

using cplx = std::complex<double>;

// Keeps the larger figure (a NaN always wins: it must not pass).
void keep_worst(PortCheckWorst& w, double value, double f, int row, int column) {
    if (std::isnan(w.value)) return;
    // The row test lets the first value in even when it is below the default of 0, as |S| - 1
    // usually is: a first value of -0.2 is kept.
    if (std::isnan(value) || value > w.value || w.row < 0) w = {value, f, row, column};
}

std::string entry(const PortCheckWorst& w) {
    char buf[48];
    // Indices are stored from 0 and printed from 1, so row 1, column 0 reads S21.
    std::snprintf(buf, sizeof buf, "S%d%d", w.row + 1, w.column + 1);
    return buf;
}

std::string ghz(double f) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.6g GHz", f * 1e-9);
    return buf;
}

std::string number(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.3g", v);
    return buf;
}

}  // namespace

PortCheckFigures measure_port_checks(const PortCaseResult& r) {
    PortCheckFigures out;
    // Here the smallest value is the worst, so the search starts from infinity.
    out.conditioning.value = INFINITY;
    const int n = static_cast<int>(r.modes.size());
    for (std::size_t f = 0; f < r.solutions.size(); ++f) {
        const PortSolution& s = r.solutions[f];
        const double freq = r.frequencies[f];
        // The start of -1 lies below any modulus, so even an entry of exactly zero sets a
        // position.
        double frobenius = 0.0, worst_gram = -1.0;
        int gram_row = -1, gram_column = -1;
        for (int i = 0; i < n; ++i) {
            if (!r.propagates(static_cast<int>(f), i)) continue;
            for (int j = 0; j < n; ++j) {
                if (!r.propagates(static_cast<int>(f), j)) continue;
                const cplx sji = s.at(j, i);
                if (!std::isfinite(sji.real()) || !std::isfinite(sji.imag())) out.any_nan = true;
                // Each pair is met twice with the same difference, and only a larger value
                // replaces the one held, so modes 0 and 1 are reported as S21 - S12.
                keep_worst(out.reciprocity, std::abs(sji - s.at(i, j)), freq, j, i);
                keep_worst(out.passivity, std::abs(sji) - 1.0, freq, j, i);
                cplx g = 0.0;  // (S^H S)_ij
                for (int l = 0; l < n; ++l)
                    if (r.propagates(static_cast<int>(f), l)) g += std::conj(s.at(l, i)) * s.at(l, j);
                if (i == j) g -= 1.0;
                frobenius += std::norm(g);
                // The negated test also takes a NaN entry. This only picks the position to report;
                // the value comes from the sum.
                if (!(std::abs(g) <= worst_gram)) worst_gram = std::abs(g), gram_row = i, gram_column = j;
            }
        }
        // The norm covers the whole matrix and the position is its largest entry: diagonal errors
        // of 0.003 and 0.004 alone give 0.005, placed at the second. With no propagating mode
        // nothing is recorded.
        if (gram_row >= 0) keep_worst(out.losslessness, std::sqrt(frobenius), freq, gram_row, gram_column);
        if (!(s.reciprocal_condition >= out.conditioning.value) || out.conditioning.row < 0)
            out.conditioning = {s.reciprocal_condition, freq, 0, 0};
    }
    return out;
}

std::vector<CheckOutcome> judge_port_checks(const PortCheckFigures& f, double tolerance) {
    std::vector<CheckOutcome> out;
    const std::string limit = " above the tolerance " + number(tolerance) + " (--tolerance)";
    out.push_back({"reciprocity", within(f.reciprocity.value, tolerance),
                   "S is not reciprocal at " + ghz(f.reciprocity.frequency_hz) + ": |" + entry(f.reciprocity) +
                       " - S" + std::to_string(f.reciprocity.column + 1) + std::to_string(f.reciprocity.row + 1) +
                       "| = " + number(f.reciprocity.value) + "," + limit});
    out.push_back({"losslessness", within(f.losslessness.value, tolerance),
                   "S is not lossless at " + ghz(f.losslessness.frequency_hz) + ": ||S^H S - I||_F = " +
                       number(f.losslessness.value) + " (worst entry (S^H S - I)_" +
                       std::to_string(f.losslessness.row + 1) + std::to_string(f.losslessness.column + 1) + ")," +
                       limit});
    // The stored figure is the excess over one, so 1 is added back for the message: 0.02 prints as
    // 1.02, more than 1 by 0.02.
    out.push_back({"passivity", within(f.passivity.value, tolerance),
                   "S is not passive at " + ghz(f.passivity.frequency_hz) + ": |" + entry(f.passivity) + "| = " +
                       number(1.0 + f.passivity.value) + ", more than 1 by " + number(f.passivity.value) + "," +
                       limit});
    // A negative value: the backend gives no estimate (the hmatrix one,
    // whose GMRES fails the run instead when the system cannot be solved).
    out.push_back({"conditioning", f.conditioning.value >= kMinReciprocalCondition || f.conditioning.value < 0.0,
                   "the system is singular to working precision at " + ghz(f.conditioning.frequency_hz) +
                       ": reciprocal condition number " + number(f.conditioning.value) + ", below the floor " +
                       number(kMinReciprocalCondition)});
    // This replaces the reciprocity outcome, whose difference means nothing once entries are not
    // finite, so the list keeps its length.
    if (f.any_nan) out.front() = {"finite", false, "S holds a NaN or an infinity"};
    return out;
}

void enforce_port_checks(const PortCaseOptions& o, PortCaseResult& r) {
    const PortCheckFigures f = measure_port_checks(r);
    r.checks.enforced = o.checks;
    r.checks.tolerance = o.tolerance;
    // The figures are stored before enforcement, so a run with checks off still carries them in
    // its result.
    r.checks.worst = f;
    enforce_checks(judge_port_checks(f, o.tolerance), o.checks);
}

}  // namespace sie::solver
