/*
 * Fills a frequency grid with S from a limited number of direct solves and a rational model. The
 * port sweep cuts the band where the set of propagating modes changes and hands each long enough
 * piece to the adaptive sampler, which alternates between fitting all solved points and solving
 * one more, then measures the result at check points. The sampler and the fit see plain vectors of
 * complex numbers and know nothing of ports; the phase of the guides is taken out before and put
 * back after. A SweepRecord gathers the outcome over the sub-bands, and the final check reads it
 * once the sweep is done.
 */
#include "solver/ports/frequency_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <stdexcept>

#include "solver/run/physics_checks.h"
#include "solver/scatter/formulation.h"

extern "C" {
// LAPACK's singular value decomposition, called the Fortran way: arguments go by pointer, matrices
// are column-major, and the two trailing sizes are the hidden lengths of the strings jobu and
// jobvt.
void zgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, std::complex<double>* a, const int* lda,
             double* s, std::complex<double>* u, const int* ldu, std::complex<double>* vt, const int* ldvt,
             std::complex<double>* work, const int* lwork, double* rwork, int* info, std::size_t, std::size_t);
}

namespace sie::solver {
namespace {

using cplx = std::complex<double>;

// The right singular vector of the smallest singular value of the
// rows x cols column-major matrix a (destroyed).
std::vector<cplx> smallest_right_singular_vector(std::vector<cplx>& a, int rows, int cols) {
    // The leading dimension of a, which must equal the max(rows, 1) stride with which aaa_fit lays
    // the matrix out.
    const int m = std::max(rows, 1);
    if (rows == 0) {  // no condition: any vector
        std::vector<cplx> v(cols, 0.0);
        v.back() = 1.0;
        return v;
    }
    std::vector<double> sigma(std::min(rows, cols)), rwork(5 * std::min(rows, cols) + 5);
    std::vector<cplx> vt(static_cast<std::size_t>(cols) * cols);
    // With jobu "N" no left vectors are written, so one dummy element and ldu = 1 suffice. lwork =
    // -1 makes the first call a workspace query: it only returns the best size in `query`, and the
    // second call does the work.
    cplx u_dummy = 0.0, query = 0.0;
    int lwork = -1, info = 0, ldu = 1;
    zgesvd_("N", "A", &rows, &cols, a.data(), &m, sigma.data(), &u_dummy, &ldu, vt.data(), &cols, &query, &lwork,
            rwork.data(), &info, 1, 1);
    lwork = std::max(1, static_cast<int>(query.real()));
    std::vector<cplx> work(lwork);
    zgesvd_("N", "A", &rows, &cols, a.data(), &m, sigma.data(), &u_dummy, &ldu, vt.data(), &cols, work.data(), &lwork,
            rwork.data(), &info, 1, 1);
    if (info != 0) throw std::runtime_error("the rational fit's singular value decomposition failed");
    std::vector<cplx> v(cols);
    // Singular values come in descending order, so the last row of V^H belongs to the smallest
    // one, and conjugating it gives the column of V. jobvt "A" matters here: with fewer rows than
    // columns it still returns all rows of V^H, and the last then lies in the null space of a.
    for (int j = 0; j < cols; ++j) v[j] = std::conj(vt[(cols - 1) + static_cast<std::size_t>(j) * cols]);
    return v;
}

// The largest modulus of an entrywise difference. The loop runs over the length of a, so b must be
// at least as long.
double max_difference(const std::vector<cplx>& a, const std::vector<cplx>& b) {
    double d = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const double e = std::abs(a[k] - b[k]);
        if (!(e <= d)) d = e;  // a NaN wins
    }
    return d;
}

std::string ghz(double f) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g GHz", f * 1e-9);
    return text;
}

}  // namespace

// At a support point the quotient below would divide by zero, so the stored values are returned
// instead. The test is exact equality, which holds when x is the very double given to the fit.
std::vector<cplx> BarycentricModel::evaluate(double x) const {
    const int m = terms();
    std::vector<cplx> r(functions, 0.0);
    for (int j = 0; j < m; ++j)
        if (x == support[j]) return {values.begin() + static_cast<std::ptrdiff_t>(j) * functions,
                                     values.begin() + static_cast<std::ptrdiff_t>(j + 1) * functions};
    // Numerators and the shared denominator are summed in one pass; a common factor in the weights
    // cancels. Example: support 0 and 1, weights 1 and -1, values 2 and 4. At x = 0.5 both c are
    // 2, so r = (2 * 2 + 2 * 4) / 4 = 3.
    cplx denominator = 0.0;
    for (int j = 0; j < m; ++j) {
        const cplx c = weights[j] / (x - support[j]);
        denominator += c;
        for (int k = 0; k < functions; ++k) r[k] += c * values[static_cast<std::size_t>(j) * functions + k];
    }
    for (cplx& v : r) v /= denominator;
    return r;
}

// Each pass moves the worst fitted sample into the support, recomputes all weights and refreshes
// the approximation that the next pass judges. The tolerance test comes before a point is added,
// so a fit that is already good enough gets no further term. The abscissae must be distinct, since
// their differences are divisors.
BarycentricModel aaa_fit(const std::vector<double>& x, const std::vector<std::vector<cplx>>& samples,
                         double relative_tolerance, int max_terms) {
    const int n = static_cast<int>(x.size());
    if (n == 0 || samples.size() != x.size()) throw std::invalid_argument("aaa_fit: no samples, or sizes differ");
    const int kf = static_cast<int>(samples.front().size());
    BarycentricModel model;
    model.functions = kf;
    // One scale for all functions: small entries are fitted to the absolute accuracy of the
    // largest. With a largest magnitude of 0.9 and a relative tolerance of 1e-6, a residual of
    // 9e-7 is accepted in any entry.
    double scale = 0.0;
    for (const auto& s : samples)
        for (const cplx& v : s) scale = std::max(scale, std::abs(v));
    // The first approximation: the mean of each function.
    std::vector<cplx> mean(kf, 0.0);
    for (const auto& s : samples)
        for (int k = 0; k < kf; ++k) mean[k] += s[k] / static_cast<double>(n);
    std::vector<std::vector<cplx>> approx(n, mean);
    std::vector<bool> in_support(n, false);
    // At most n - 1 support points, so that at least one sample stays outside to determine the
    // weights; 5 samples allow 4 terms. A single sample still gets one term.
    const int limit = std::max(1, std::min(max_terms, n - 1));
    for (int m = 1; m <= limit; ++m) {
        int worst = -1;
        double worst_error = -1.0;
        for (int i = 0; i < n; ++i)
            if (!in_support[i]) {
                const double e = max_difference(samples[i], approx[i]);
                if (e > worst_error) worst_error = e, worst = i;
            }
        if (worst < 0) break;
        // The first pass skips this test, so a point is added even where the mean already fits: a
        // model without support has nothing to evaluate.
        if (m > 1 && worst_error <= relative_tolerance * scale) break;
        in_support[worst] = true;
        model.support.push_back(x[worst]);
        model.values.insert(model.values.end(), samples[worst].begin(), samples[worst].end());
        // The stacked Loewner matrices over the points outside the support.
        std::vector<int> rest;
        for (int i = 0; i < n; ++i)
            if (!in_support[i]) rest.push_back(i);
        // One row per outside sample and function, one column per support point: 6 samples, 2 of
        // them in the support, and 4 functions give a 16 x 2 matrix.
        const int rows = static_cast<int>(rest.size()) * kf, cols = m;
        std::vector<cplx> a(static_cast<std::size_t>(std::max(rows, 1)) * cols, 0.0);
        for (int j = 0; j < cols; ++j)
            for (std::size_t r = 0; r < rest.size(); ++r) {
                const int i = rest[r];
                // Row (i, k) times the weights is f_k(x_i) times the denominator minus the
                // numerator, the fit's error made linear in the weights. The unit vector that
                // minimises it is the smallest right singular vector. Stacking all functions over
                // the same columns is what gives them common weights, and so common poles.
                for (int k = 0; k < kf; ++k)
                    a[(r * kf + k) + static_cast<std::size_t>(j) * std::max(rows, 1)] =
                        (samples[i][k] - model.values[static_cast<std::size_t>(j) * kf + k]) / (x[i] - model.support[j]);
            }
        model.weights = smallest_right_singular_vector(a, rows, cols);
        for (int i : rest) approx[i] = model.evaluate(x[i]);
        for (int i = 0; i < n; ++i)
            if (in_support[i]) approx[i] = samples[i];
    }
    if (model.support.empty()) {  // a single sample: the constant
        model.support.push_back(x.front());
        model.values = samples.front();
        model.weights = {1.0};
    }
    return model;
}

AdaptiveSweepOutcome adaptive_sweep(const std::vector<double>& grid,
                                    const std::function<std::vector<cplx>(int)>& solve,
                                    const AdaptiveSweepSettings& settings) {
    const int n = static_cast<int>(grid.size());
    if (n == 0) throw std::invalid_argument("adaptive_sweep: an empty grid");
    AdaptiveSweepOutcome out;
    // The variable of the fit: the grid mapped onto [-1, 1].
    const double mid = 0.5 * (grid.front() + grid.back()), half = 0.5 * (grid.back() - grid.front());
    std::vector<double> x(n);
    // A grid of one point has half = 0 and maps to 0 instead of dividing by zero; 2, 3 and 4 GHz
    // map to -1, 0 and 1.
    for (int i = 0; i < n; ++i) x[i] = half > 0.0 ? (grid[i] - mid) / half : 0.0;
    std::vector<bool> solved(n, false);
    std::vector<std::vector<cplx>> data(n);
    // Call it only for an unsolved index: a repeated one would cost a second solve and put the
    // same abscissa into the fit twice, where the difference of the two is a divisor.
    auto add = [&](int i) {
        solved[i] = true;
        data[i] = solve(i);
        out.solved.push_back(i);
    };
    // The unsolved point in the middle of the widest gap between solved points (-1: none).
    auto widest_gap = [&]() {
        int best = -1, previous = -1;
        double width = -1.0;
        for (int i = 0; i < n; ++i)
            if (solved[i]) {
                // A gap counts only if an unsolved point lies inside it. Its width is measured in
                // grid units, not in points, while the middle is taken by index: solved neighbours
                // 4 and 9 give 6.
                if (previous >= 0 && i - previous > 1 && grid[i] - grid[previous] > width) {
                    width = grid[i] - grid[previous];
                    best = (previous + i) / 2;
                }
                previous = i;
            }
        return best;
    };
    // At least two, which keeps the divisor initial - 1 from being zero and has both ends of the
    // band solved, so the model is not used to extrapolate. For 21 points and 5 first solves the
    // indices are 0, 5, 10, 15 and 20.
    const int initial = std::max(2, std::min(settings.initial, n));
    for (int j = 0; j < initial; ++j) {
        const int i = static_cast<int>(std::lround(static_cast<double>(j) * (n - 1) / (initial - 1)));
        // On a grid of one point both passes land on index 0; the test keeps it from being solved
        // twice.
        if (!solved[i]) add(i);
    }
    std::vector<std::vector<cplx>> previous;
    bool agreed = false;  // the last round's models agreed
    double last = 0.0;
    for (;;) {
        std::vector<double> xs;
        std::vector<std::vector<cplx>> fs;
        for (int i : out.solved) xs.push_back(x[i]), fs.push_back(data[i]);
        // Each round's model is fitted to a hundredth of the tolerance, not
        // to rounding: an interpolant through every solve grows spurious
        // pole-zero pairs between them (Froissart doublets) that two rounds'
        // models do not share, which costs solves without adding accuracy.
        const BarycentricModel model = aaa_fit(xs, fs, settings.fit_fraction * settings.tolerance);
        out.terms = model.terms();
        std::vector<std::vector<cplx>> current(n);
        // Solved points take the direct data. At the point added last, `previous` still holds the
        // old model's prediction, so the comparison below includes that model's true error there.
        for (int i = 0; i < n; ++i) current[i] = solved[i] ? data[i] : model.evaluate(x[i]);
        int next = -1;
        if (!previous.empty()) {
            double worst = 0.0, worst_unsolved = -1.0;
            for (int i = 0; i < n; ++i) {
                const double d = max_difference(current[i], previous[i]);
                if (!(d <= worst)) worst = d;
                // The agreement test uses the whole grid, but the next solve can only go to an
                // unsolved point. Starting from -1 lets a difference of zero still select one, so
                // next stays -1 only when none is left.
                if (!solved[i] && !(d <= worst_unsolved)) worst_unsolved = d, next = i;
            }
            // Two successive rounds in agreement: one alone can agree by
            // chance, where the new point happened to fit the old model.
            const bool agrees = worst <= settings.tolerance;
            if (agrees && agreed) {
                // The larger of the two agreeing rounds is reported. With a tolerance of 1e-4,
                // differences of 3e-4, 8e-5 and 5e-5 stop the loop at the third, with an estimate
                // of 8e-5.
                out.estimated_error = std::max(worst, last);
                out.converged = true;
                out.values = std::move(current);
                break;
            }
            agreed = agrees;
            last = worst;
            out.estimated_error = worst;
        } else {
            next = widest_gap();
        }
        // The values are then all direct results, so no model error is left to estimate.
        if (next < 0) {  // every point solved
            out.converged = true;
            out.estimated_error = 0.0;
            out.values = std::move(current);
            break;
        }
        previous = std::move(current);
        add(next);
    }
    // The check solves: at grid points the model did not use.
    for (int c = 0; c < settings.checks; ++c) {
        const int i = widest_gap();
        if (i < 0) break;
        solved[i] = true;  // not in the model: only marks the gap as split
        // This result only measures the error: out.values keeps the model's numbers at this point.
        const std::vector<cplx> direct = solve(i);
        out.checked.push_back(i);
        const double d = max_difference(direct, out.values[i]);
        if (!(d <= out.check_error)) out.check_error = d;
    }
    return out;
}

std::vector<PortSolution> adaptive_port_sweep(const std::vector<double>& frequencies,
                                              const std::vector<PortModeEntry>& modes,
                                              const std::function<PortSolution(double)>& solve,
                                              const AdaptiveSweepSettings& settings, SweepRecord& record,
                                              const std::vector<double>& reference_lengths) {
    const int nf = static_cast<int>(frequencies.size()), nm = static_cast<int>(modes.size());
    record.adaptive = true;
    record.tolerance = settings.tolerance;
    record.check_factor = kSweepCheckFactor;
    record.solved.assign(nf, 0);
    std::vector<PortSolution> out(nf);
    // Which modes propagate at frequency f. The comparison is strict, so a mode exactly at cut-off
    // counts as not propagating, and k^2 - kc^2 is positive wherever the square root below is
    // taken.
    auto pattern = [&](int f) {
        const double k = 2.0 * M_PI * frequencies[f] / kSpeedOfLight;
        std::vector<bool> p;
        for (const PortModeEntry& e : modes) p.push_back(e.mode.kc < k);
        return p;
    };
    int begin = 0;
    while (begin < nf) {
        int end = begin + 1;  // [begin, end): one set of propagating modes
        while (end < nf && pattern(end) == pattern(begin)) ++end;
        if (end < nf) {
            // Comparing the patterns on both sides of the split finds every mode that changes
            // there; several can do so between two neighbouring frequencies, and identical notes
            // are kept once.
            const std::vector<bool> a = pattern(end - 1), b = pattern(end);
            for (int i = 0; i < nm; ++i)
                if (a[i] != b[i]) {
                    char note[240];
                    std::snprintf(note, sizeof note,
                                  "the band is split at the %s cut-off of port %d (%.6g GHz): one model per sub-band",
                                  modes[i].mode.name.c_str(), modes[i].port + 1,
                                  modes[i].mode.kc * kSpeedOfLight / (2e9 * M_PI));
                    if (std::find(record.notes.begin(), record.notes.end(), note) == record.notes.end())
                        record.notes.push_back(note);
                }
        }
        const int count = end - begin;
        if (count < kMinModelPoints) {
            for (int f = begin; f < end; ++f) {
                out[f] = solve(frequencies[f]);
                record.direct_hz.push_back(frequencies[f]);
                record.solved[f] = 1;
            }
            // The note appears only if the request as a whole was long enough for a model: 8
            // requested points pass silently, while 40 points split into 5 and 35 get a note for
            // the 5.
            if (nf >= kMinModelPoints)
                record.notes.push_back(ghz(frequencies[begin]) + " to " + ghz(frequencies[end - 1]) + ": " +
                                       std::to_string(count) + " point" + (count == 1 ? "" : "s") +
                                       ", solved directly (a model needs " + std::to_string(kMinModelPoints) + ")");
        } else {
            const std::vector<double> grid(frequencies.begin() + begin, frequencies.begin() + end);
            const std::vector<bool> propagates = pattern(begin);
            // The entries fitted: S_ji e^{j beta_j l_j} e^{j beta_i l_i}, each
            // propagating mode carried back by the guide length l of its port
            // (unit modulus, so the model's differences are those of S).
            auto reference = [&](int i) {
                const double k = 2.0 * M_PI * grid[i] / kSpeedOfLight;
                std::vector<cplx> p(nm, 1.0);
                for (int m = 0; m < nm; ++m) {
                    const int port = modes[m].port;
                    // Ports past the end of the vector count as length 0, so the default empty
                    // argument leaves S unshifted.
                    const double l = port < static_cast<int>(reference_lengths.size()) ? reference_lengths[port] : 0.0;
                    // Modes below cut-off keep the factor 1. For beta = 100 rad/m and l = 0.02 m
                    // the phase is 2 rad, and a reflection entry, which takes the factor twice,
                    // turns by 4 rad.
                    if (propagates[m] && l != 0.0)
                        p[m] = std::polar(1.0, std::sqrt(k * k - modes[m].mode.kc * modes[m].mode.kc) * l);
                }
                return p;
            };
            // `entries` fills this for model and check solves alike. Reading its first element
            // further down relies on adaptive_sweep solving at least one point, as it does for any
            // grid that is not empty.
            std::map<int, PortSolution> solutions;
            double condition = std::numeric_limits<double>::infinity();
            auto entries = [&](int i) {
                PortSolution s = solve(grid[i]);
                condition = std::min(condition, s.reciprocal_condition);
                std::vector<cplx> v = s.s;
                const std::vector<cplx> p = reference(i);
                // Column-major, as S is stored: row r and column c each bring the factor of their
                // own mode.
                for (int c = 0; c < nm; ++c)
                    for (int r = 0; r < nm; ++r) v[r + static_cast<std::size_t>(c) * nm] *= p[r] * p[c];
                solutions[i] = std::move(s);
                return v;
            };
            const AdaptiveSweepOutcome o = adaptive_sweep(grid, entries, settings);
            // The indices are relative to the sub-band, hence the offset `begin`. Check points are
            // not marked as solved, because the values returned there are the model's.
            for (int i : o.solved) record.solved_hz.push_back(grid[i]), record.solved[begin + i] = 1;
            for (int i : o.checked) record.checked_hz.push_back(grid[i]);
            record.estimated_error = std::max(record.estimated_error, o.estimated_error);
            if (!(o.check_error <= record.check_error)) record.check_error = o.check_error;
            const PortSolution& any = solutions.begin()->second;
            for (int i = 0; i < count; ++i) {
                PortSolution& s = out[begin + i];
                s.k = 2.0 * M_PI * grid[i] / kSpeedOfLight;
                s.modes = any.modes;
                s.s = o.values[i];
                const std::vector<cplx> p = reference(i);
                // Divides by the same factors that `entries` multiplied in. Their modulus is 1, so
                // the model's error keeps its size.
                for (int c = 0; c < nm; ++c)
                    for (int r = 0; r < nm; ++r) s.s[r + static_cast<std::size_t>(c) * nm] /= p[r] * p[c];
                s.reciprocal_condition = condition;
            }
        }
        begin = end;
    }
    // Points were solved where the models disagreed or a gap was widest, not by rising frequency.
    // direct_hz needs no sorting, being filled in the order of the request.
    std::sort(record.solved_hz.begin(), record.solved_hz.end());
    std::sort(record.checked_hz.begin(), record.checked_hz.end());
    return out;
}

void enforce_sweep_check(const SweepRecord& record, bool enforced) {
    // Nothing to judge without check solves, for instance when every sub-band was solved directly
    // or no unsolved point was left to check.
    if (!record.adaptive || record.checked_hz.empty()) return;
    const double limit = record.check_factor * record.tolerance;
    char line[300];
    std::snprintf(line, sizeof line,
                  "the frequency model differs from the direct solves at the check frequencies by %.3g, above %g "
                  "times the sweep tolerance %.3g (--sweep-tol); use --sweep direct",
                  record.check_error, record.check_factor, record.tolerance);
    enforce_checks({{"sweep model", within(record.check_error, limit), line}}, enforced);
}

}  // namespace sie::solver
