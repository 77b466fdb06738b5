/*
 * Solves a scattering case in two stages that share a Setup. records checks the options and builds
 * what does not depend on frequency: quadrature tables, mesh records, observation directions and
 * dual testing. solve_frequency then fills and factorises the matrix for one wavenumber, solves
 * all incident waves against it and derives the RCS rows, Mie errors and energy balance. Index 0
 * has to be solved first, since it also supplies the headline figures, the reciprocity check, the
 * current maps and the optional cross-check from the rows and factors at hand. Results accumulate
 * in the CaseResult and Extras passed along.
 */
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <set>
#include <stdexcept>

#include "solver/run/finite_checks.h"
#include "solver/scatter/current_map.h"
#include "solver/scatter/mie.h"
#include "solver/scatter/scatter_stages.h"
#include "solver/scatter/dual_testing.h"
#include "solver/scatter/scattering_operator.h"

namespace sie::solver::scatter_run {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so an adjustment of the system time during a long fill cannot distort or
// reverse a duration.
double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Rejects an unsupported point count before any table is built; what is the option's name, so the
// message tells the user which one to correct.
void check_rule(int count, const char* what) {
    if (!host::has_triangle_rule(count))
        throw std::invalid_argument(std::string(what) + ": no triangle rule with " + std::to_string(count) +
                                    " points; expected 1, 3, 4, 6, 7, 12, 13 or n*n with n >= 3");
}

// The distance is measured from the origin and not from the centre of the mesh, so a body placed
// off-centre gets a larger radius. An empty mesh gives 0.
double bounding_radius(const host::PlainMesh& m) {
    double r = 0.0;
    for (const auto& p : m.nodes) r = std::max(r, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
    return r;
}

// The currents of every right-hand side as far fields.
struct SolvedWaves {
    std::vector<Incidence> incidences;
    // Holds the unknowns of all the waves one after another; column w belongs to incidences[w].
    std::vector<cplx> solution;
};

// Solves any number of waves with one existing factorisation, so an extra wave costs a
// back-substitution and no new matrix. eq and media must be those lu was built with, or the
// right-hand sides would not match the matrix.
SolvedWaves solve_waves(const FactoredSystem& lu, const Setup& setup, const Equations& eq, const Media& media,
                        const std::vector<Incidence>& incidences) {
    std::vector<PlaneWave> waves;
    for (const Incidence& i : incidences) waves.push_back({i.k_dir(), i.e_pol()});
    // The solution member first receives the right-hand sides; lu.solve then replaces them in
    // place with the unknowns.
    SolvedWaves s{incidences,
                  right_hand_sides(*setup.records, setup.tables->rule(), eq, media, waves, setup.dual)};
    lu.solve(s.solution, static_cast<int>(waves.size()));
    return s;
}

FarField far_field(const host::MeshRecords& rec, const Equations& eq, const Media& media, const SolvedWaves& s,
                   int column, int rule_points) {
    // Picks one wave's column out of the joint solution. The formulation is needed to interpret
    // the unknowns as electric and, where present, magnetic currents.
    const Currents c = currents_of(rec, eq.formulation, s.solution, column);
    return FarField(rec, c.j, c.m, media.k1, media.eta1, rule_points);
}

std::vector<double> total_rcs(const FarField& f, const std::vector<std::array<double, 2>>& dirs, int threads) {
    std::vector<double> v(dirs.size());
#pragma omp parallel for schedule(dynamic, 4) num_threads(threads)
    // Each iteration writes its own element of a vector sized beforehand, so the threads need no
    // lock and the result keeps the order of dirs.
    for (std::size_t i = 0; i < dirs.size(); ++i) {
        const auto s = f.rcs(dirs[i][0], dirs[i][1]);
        v[i] = s[0] + s[1];
    }
    return v;
}

// Joins the directions cut by cut. records builds group_of in the same order and with the same
// step, so entry d of one describes entry d of the other; a change to either has to be made in
// both.
std::vector<std::array<double, 2>> cut_points(const std::vector<Cut>& cuts, double step) {
    std::vector<std::array<double, 2>> d;
    for (const Cut& c : cuts) {
        const auto more = cut_directions(c, step);
        d.insert(d.end(), more.begin(), more.end());
    }
    return d;
}

// A direction away from the incidence and from its opposite, where the
// reciprocity of the pattern is checked.
std::array<double, 2> reciprocity_direction(const Incidence& i) {
    for (const std::array<double, 2>& d : {std::array<double, 2>{60.0, 30.0}, std::array<double, 2>{110.0, 250.0}}) {
        // The dot product is the cosine of the angle between the two directions, and its absolute
        // value covers the opposite direction too. The bound 0.9 demands about 26 deg of
        // separation. For incidence from θ = 180 the first candidate gives |-0.5| and is taken.
        const double c = dot(spherical_frame(d[0], d[1]).r, spherical_frame(i.theta_deg, i.phi_deg).r);
        if (std::abs(c) < 0.9) return d;
    }
    // Reached when both candidates lie too near the incidence axis, which is possible because
    // their own axes are only about 37 deg apart.
    return {90.0, 90.0};
}

// The Mie series of the run's sphere at one frequency, when it is one.
struct MieReference {
    // The two members are set together or left empty together. rcs dereferences both without a
    // test, so callers check sphere first.
    std::optional<MieSphere> sphere;
    std::optional<MieCoefficients> coefficients;
    std::array<double, 2> rcs(const Incidence& inc, double theta, double phi) const {
        return mie_polarised_rcs(*sphere, *coefficients, inc.k_dir(), inc.e_pol(), theta, phi);
    }
};

// System: the scattering operator of `eq` filled and factorised by the
// run's backend.
std::unique_ptr<FactoredSystem> factorise(const Setup& s, const Equations& eq, const Media& media, Progress& bar,
                                          FrequencyResult& fr) {
    // The backend reports its timings here, and only those four fields of fr are written. The
    // cross-check relies on this when it passes a throwaway result.
    FactorTimes times;
    auto factors = s.solver->factorise(scattering_operator(*s.records, s.tables->rule(), eq, media, s.settings, s.dual),
                                       s.settings.threads, bar, times);
    fr.fill_seconds = times.fill_seconds;
    fr.factor_seconds = times.factor_seconds;
    fr.norm_seconds = times.norm_seconds;
    fr.condition_seconds = times.condition_seconds;
    return factors;
}

// Observables: the RCS rows of every wave (with the Mie series where the
// body is a sphere) and the backscatter of the first, whose far field is
// `first`.
void rcs_rows(const CaseOptions& o, const Setup& s, const Media& media, const SolvedWaves& solved,
              const FarField& first, const MieReference& mie, FrequencyResult& fr, CaseResult& r, Extras& extras) {
    for (std::size_t w = 0; w < r.incidences.size(); ++w) {
        const Incidence& inc = r.incidences[w];
        // Declared outside the expression below so that a field computed for a later wave lives as
        // long as the reference to it.
        std::optional<FarField> other;
        // The first wave's far field is already computed and is reused; each later wave gets its
        // own from its column of the solution.
        const FarField& field =
            w == 0 ? first
                   : other.emplace(far_field(*s.records, s.equations, media, solved, static_cast<int>(w),
                                             o.farfield_points));
        // A monostatic wave is observed in one direction, back along its incidence; otherwise
        // every wave is observed on all the cut points. The reference prolongs the life of the
        // vector this expression produces.
        const auto& dirs = o.monostatic ? std::vector<std::array<double, 2>>{{inc.theta_deg, inc.phi_deg}}
                                        : s.observation;
        // Sized in advance so that the threads can store by index and the rows come out in the
        // order of the directions, whatever order they finish in.
        std::vector<RcsRow> rows(dirs.size());
#pragma omp parallel for schedule(dynamic, 4) num_threads(r.threads)
        for (std::size_t d = 0; d < dirs.size(); ++d) {
            const auto v = field.rcs(dirs[d][0], dirs[d][1]);
            RcsRow row{fr.frequency_hz, inc, dirs[d][0], dirs[d][1], v[0], v[1], std::nullopt, std::nullopt,
                       o.monostatic ? -1 : s.group_of[d]};
            // Both values are set here or neither is; the plots test one of them before reading
            // both.
            if (mie.sphere) {
                const auto m = mie.rcs(inc, dirs[d][0], dirs[d][1]);
                row.mie_theta = m[0];
                row.mie_phi = m[1];
            }
            rows[d] = row;
        }
        // Done after the parallel loop because an exception may not leave an OpenMP region. It
        // also comes before the rows join r.rows, so no partly bad wave is added.
        for (const RcsRow& row : rows)
            if (!std::isfinite(row.rcs_theta) || !std::isfinite(row.rcs_phi))
                throw NonFiniteError("the RCS of the solution: towards theta = " + general(row.theta_deg) +
                                     ", phi = " + general(row.phi_deg) + " deg it is not finite; expected finite "
                                     "values");
        r.rows.insert(r.rows.end(), rows.begin(), rows.end());
        // Runs once per call, which gives one backscatter entry per frequency. The direction is
        // evaluated separately because the cuts need not contain it. The last two entries stay
        // zero without a Mie reference.
        if (w == 0) {
            const auto v = field.rcs(inc.theta_deg, inc.phi_deg);
            std::array<double, 4> b{v[0], v[1], 0.0, 0.0};
            if (mie.sphere) {
                const auto m = mie.rcs(inc, inc.theta_deg, inc.phi_deg);
                b[2] = m[0], b[3] = m[1];
            }
            extras.backscatter.push_back(b);
        }
    }
}

// Observables: the RMS error of the total RCS against the Mie series on
// every cut, over the rows of this frequency from `first_row` on.
void mie_errors(const CaseOptions& o, std::size_t first_row, FrequencyResult& fr, const CaseResult& r) {
    // Leaves rms_db empty, which the JSON and the summary take to mean that there is no error to
    // report.
    if (!r.mie || o.monostatic) return;
    for (std::size_t c = 0; c < r.cuts.size(); ++c) {
        std::vector<double> solver, mie, angle;
        for (std::size_t i = first_row; i < r.rows.size(); ++i) {
            const RcsRow& row = r.rows[i];
            // Rows of other cuts or of another polarisation are skipped, so the error describes
            // the polarisation of the first incidence.
            if (row.group != static_cast<int>(c) || !(row.incidence.polarization == r.incidences[0].polarization))
                continue;
            solver.push_back(row.rcs_theta + row.rcs_phi);
            mie.push_back(*row.mie_theta + *row.mie_phi);
            // Collected for the error message, so that a non-finite reference value can be
            // reported with its angle.
            angle.push_back(r.cuts[c].at_fixed_phi ? row.theta_deg : row.phi_deg);
        }
        const bool plane = r.default_view && c < 2;
        check_finite_curve(mie, angle,
                           plane ? std::string(c == 0 ? "the E-plane" : "the H-plane") + " RCS of the Mie series"
                                 : "the RCS of the Mie series on " + r.cuts[c].name());
        // One value is appended per cut, in cut order; first_solve_figures and the outputs index
        // rms_db by cut on that basis.
        fr.rms_db.push_back(rms_db_error(solver, mie));
        // A zero RCS has no finite level in dB, so the result is checked as well as the input.
        check_finite_value(fr.rms_db.back(), "the RMS error against the Mie series on " + r.cuts[c].name(),
                           "an RCS of zero at some angle");
    }
}

// Checks: the energy balance of the first wave, the scattered power over
// all directions against the extinction from the forward amplitude
// (optical theorem), from its far field.
void energy_balance(const Setup& s, const FarField& field, FrequencyResult& fr, CaseResult& r) {
    const Incidence& inc = r.incidences.front();
    // A reference, so the figures land in fr directly and the comparison at the end can copy them
    // into r.
    EnergyCheck& e = fr.energy;
    e.theta_points = sphere_rule_points(fr.k, s.radiating_radius);
    e.scattering = scattering_cross_section(field, e.theta_points, r.threads);
    e.extinction = extinction_cross_section(field, inc.k_dir(), inc.e_pol());
    // The difference is taken relative to the extinction: 1.02 m^2 scattered against 1.00 m^2 of
    // extinction gives 0.02.
    e.relative = std::abs(e.scattering - e.extinction) / std::abs(e.extinction);
    e.passed = e.relative <= kEnergyBalanceLimit;
    check_finite_value(e.relative, "the energy balance", "a zero extinction?");
    // Across a sweep r keeps the check with the largest difference. The finite check comes first
    // because a NaN compares false and would be passed over here.
    if (!r.energy || e.relative > r.energy->relative) r.energy = e;
}

// The figures of the first solve, and the total RCS of the first wave on
// the default cuts.
void first_solve_figures(const CaseOptions& o, const Setup& s, const FrequencyResult& fr, CaseResult& r) {
    // Called for the first frequency alone, before later ones add rows, so the loop over r.rows
    // below sees a single frequency.
    r.solve.unknowns = s.size;
    r.solve.blas_threads = s.solver->blas_threads(r.threads, s.size);
    r.solve.fill_seconds = fr.fill_seconds;
    r.solve.solve_seconds = fr.factor_seconds + fr.back_seconds;
    r.solve.factor_seconds = fr.factor_seconds;
    s.solver->describe(r.solve);
    r.farfield_seconds = fr.farfield_seconds;
    // The default view has exactly these two planes, E first, in the order mie_errors filled
    // rms_db.
    if (r.mie && !o.monostatic && r.default_view) r.rms_e = fr.rms_db[0], r.rms_h = fr.rms_db[1];
    // With monostatic observation or user-chosen cuts there is no E-plane and H-plane pair to
    // record.
    if (o.monostatic || !o.cuts.empty()) return;
    for (std::size_t i = 0; i < r.rows.size(); ++i) {
        const RcsRow& row = r.rows[i];
        if (row.incidence.theta_deg != r.incidences[0].theta_deg || row.incidence.phi_deg != r.incidences[0].phi_deg ||
            row.incidence.polarization != r.incidences[0].polarization)
            continue;
        // The angles are stored from the first cut alone and serve both curves by index, so the
        // two default cuts must be sampled at the same θ values.
        if (row.group == 0) {
            r.solver.theta_deg.push_back(row.theta_deg);
            r.solver.e_plane.push_back(row.rcs_theta + row.rcs_phi);
        } else {
            r.solver.h_plane.push_back(row.rcs_theta + row.rcs_phi);
        }
    }
}

// Checks: reciprocity, sigma_pq(i -> s) = sigma_qp(s -> i), for both
// polarisations between the incidence and a direction away from it.
ReciprocityCheck reciprocity(const CaseOptions& o, const Setup& s, const Media& media, const FactoredSystem& lu,
                             const Incidence& inc) {
    ReciprocityCheck rc;
    const auto s_dir = reciprocity_direction(inc);
    rc.from_theta = inc.theta_deg, rc.from_phi = inc.phi_deg, rc.to_theta = s_dir[0], rc.to_phi = s_dir[1];
    // The order matters: columns 0 and 1 are the θ and φ waves from the incidence direction, and 2
    // and 3 those from the other one, which the loop below reads as q and 2 + q.
    const std::vector<Incidence> pair{{inc.theta_deg, inc.phi_deg, Polarization::theta},
                                      {inc.theta_deg, inc.phi_deg, Polarization::phi},
                                      {s_dir[0], s_dir[1], Polarization::theta},
                                      {s_dir[0], s_dir[1], Polarization::phi}};
    const SolvedWaves both = solve_waves(lu, s, s.equations, media, pair);
    std::array<std::array<double, 2>, 2> forward{}, backward{};  // [tx][rx]
    for (int q = 0; q < 2; ++q) {
        forward[q] = far_field(*s.records, s.equations, media, both, q, o.farfield_points).rcs(s_dir[0], s_dir[1]);
        backward[q] =
            far_field(*s.records, s.equations, media, both, 2 + q, o.farfield_points).rcs(inc.theta_deg, inc.phi_deg);
    }
    double largest = 0.0;
    // Swapping the directions also swaps the sent and received polarisations, so forward[q][p] is
    // paired with backward[p][q] and not with the same indices.
    for (int q = 0; q < 2; ++q)
        for (int p = 0; p < 2; ++p) largest = std::max({largest, forward[q][p], backward[p][q]});
    for (int q = 0; q < 2; ++q) {
        for (int p = 0; p < 2; ++p) {
            // Components more than 30 dB below the largest are left out, since a small absolute
            // error there is a large one in dB. With a largest value of 1 m^2, a pair of 0.0005
            // and 0.0006 is skipped, and pairs does not count it.
            if (forward[q][p] < 1e-3 * largest || backward[p][q] < 1e-3 * largest) continue;
            rc.max_db = std::max(rc.max_db, std::abs(db(forward[q][p]) - db(backward[p][q])));
            ++rc.pairs;
        }
    }
    rc.passed = rc.max_db <= kReciprocityLimitDb;
    return rc;
}

// Observables: the current maps of the first wave (M = eta1 m).
void current_maps(const Setup& s, const Media& media, const SolvedWaves& solved, Extras& extras) {
    const Currents currents = currents_of(*s.records, s.formulation, solved.solution, 0);
    CurrentMap map{triangle_currents(*s.records, currents.j), {}};
    // Without magnetic currents the second map stays empty. Where they exist, the unknowns hold
    // them divided by eta1, so each value is multiplied back before it is written.
    if (!currents.m.empty()) {
        map.m = triangle_currents(*s.records, currents.m);
        for (auto& v : map.m) v = cplx(media.eta1) * v;
    }
    extras.currents_vtu = vtu_text(s.plain, map);
    extras.currents_pos = gmsh_pos_text(s.plain, map);
}

// Checks: a closed conductor solved with the second formulation too (CFIE
// against EFIE), its total RCS on the cuts against the first's.
CrossCheck cross_check(const CaseOptions& o, const Setup& s, const Media& media, const FarField& field,
                       CaseResult& r) {
    // Picks the other of the two formulations, with the same alpha. The dual testing it needs was
    // already prepared by records, which accounts for an EFIE run being checked by the CFIE.
    const Equations other{s.formulation == Formulation::efie ? Formulation::cfie : Formulation::efie, o.alpha};
    Progress check_bar("check fill", s.records->unknowns(), o.progress && !s.sweep);
    // Receives the second factorisation's timings so that they do not mix with those reported for
    // the main solve.
    FrequencyResult unused;
    const std::unique_ptr<FactoredSystem> other_lu = factorise(s, other, media, check_bar, unused);
    const SolvedWaves other_solved =
        solve_waves(*other_lu, s, other, media, {r.incidences.front()});
    const FarField other_field = far_field(*s.records, other, media, other_solved, 0, o.farfield_points);
    CrossCheck cc;
    cc.against = formulation_name(other.formulation);
    // Both patterns are sampled at the same directions in the same order, so they can be compared
    // element by element.
    cc.rms_db = rms_db_error(total_rcs(field, s.observation, r.threads), total_rcs(other_field, s.observation, r.threads));
    cc.passed = cc.rms_db <= kCfieEfieLimitDb;
    return cc;
}

}  // namespace

// Takes the geometry and the wavenumbers by value and moves them into the Setup. r must already
// hold the mean edge, the closed flag and the cuts, since the near distance, the cross-check and
// the observation points are derived from them.
Setup records(const CaseOptions& o, Geometry g, Formulation formulation, std::vector<double> ks,
              LinearSolver& solver, CaseResult& r) {
    check_rule(o.counts.far_test, "--far-test");
    check_rule(o.counts.near_test, "--near-test");
    check_rule(o.counts.far_source, "--far-source");
    check_rule(o.counts.near_source, "--near-source");
    check_rule(o.farfield_points, "--farfield-points");
    if (o.counts.segment < 1 || o.counts.segment > 64) throw std::invalid_argument("--segment: expected 1 to 64");
    // A set removes duplicates and sorts: choosing 7 points for two rules still yields one table
    // of 7. The user's counts are added to the published ones because n*n rules need not be among
    // them.
    std::set<int> counts(host::published_triangle_counts().begin(), host::published_triangle_counts().end());
    for (int c : {o.counts.far_test, o.counts.near_test, o.counts.far_source, o.counts.near_source}) counts.insert(c);
    Setup s;
    // Segment tables reach at least order 10: a setting of 4 still gives 10, while 16 gives 16.
    s.tables = std::make_unique<host::QuadratureTables>(std::vector<int>(counts.begin(), counts.end()),
                                                        std::max(10, o.counts.segment));
    s.tables->set_counts(o.counts);
    // The copy has to precede the next statement, which moves the mesh out of g. The plain mesh is
    // needed later for the bounding radius and the current maps.
    s.plain = g.surface.mesh;
    s.records = std::make_unique<host::MeshRecords>(std::move(g.surface.mesh));
    r.near_distance = o.near_distance.value_or(kNearFactor * r.mean_edge);
    // Zero or a negative count means the number of threads OpenMP would use. This and the near
    // distance must be settled before s.settings copies them.
    r.threads = o.threads > 0 ? o.threads : omp_get_max_threads();
    // The matrix must fit in memory (the cross-check's comes after the first is released).
    s.formulation = formulation;
    s.size = system_size(*s.records, formulation);
    s.cross_check = o.cross_check && o.pec && r.closed;
    // Asked before any matrix is filled, so a case that is too large stops early rather than after
    // a long assembly.
    solver.check_memory(s.size, r.threads);
    // The Setup keeps a plain pointer and does not own the solver, which must therefore outlive
    // it.
    s.solver = &solver;
    s.ks = std::move(ks);
    s.equations = Equations{formulation, o.alpha};
    s.settings = OperatorSettings{r.near_distance, r.threads, o.assembly};
    // The cross-check of an EFIE run solves the CFIE.
    const Formulation tested = s.cross_check && formulation == Formulation::efie ? Formulation::cfie : formulation;
    s.dual = case_dual_testing(*s.records, s.tables->rule(), tested, s.settings);
    s.radiating_radius = bounding_radius(s.plain);
    s.observation = cut_points(r.cuts, o.step_deg);
    // Repeats the sampling of cut_points to note which cut each direction belongs to. Two cuts of
    // 3 points would give 0, 0, 0, 1, 1, 1.
    for (std::size_t c = 0; c < r.cuts.size(); ++c)
        for (std::size_t i = 0; i < cut_directions(r.cuts[c], o.step_deg).size(); ++i)
            s.group_of.push_back(static_cast<int>(c));
    s.sweep = g.frequency_count > 1;
    return s;
}

// fi indexes s.ks and, when frequencies were given, o.frequency_hz, so the two lists have to run
// in parallel.
FrequencyResult solve_frequency(const CaseOptions& o, const Setup& s, std::size_t fi, CaseResult& r, Extras& extras) {
    FrequencyResult fr;
    fr.k = s.ks[fi];
    fr.ka = fr.k * r.radius;
    // A frequency given by the user is copied unchanged, avoiding the rounding of a round trip
    // through k. Otherwise it follows from f = kc / 2π.
    fr.frequency_hz = o.frequency_hz.empty() ? fr.k * kSpeedOfLight / (2.0 * std::numbers::pi) : o.frequency_hz[fi];
    Media media;
    media.k1 = fr.k;
    // A conductor keeps the default material values of Media, and the index below is formed from
    // those.
    if (!o.pec) media.eps_r = o.eps_r, media.mu_r = o.mu_r;
    r.index = std::sqrt(media.eps_r * media.mu_r);

    // The bar is shown for a single solve only; in a sweep it is turned off whatever the progress
    // option says.
    Progress fill_bar("fill", s.records->unknowns(), o.progress && !s.sweep);
    std::unique_ptr<FactoredSystem> factors = factorise(s, s.equations, media, fill_bar, fr);
    auto start = Clock::now();
    const SolvedWaves solved = solve_waves(*factors, s, s.equations, media, r.incidences);
    fr.back_seconds = seconds_since(start);
    // Stops here if the solve broke down, before non-finite currents spread into the far fields
    // and the current maps.
    check_finite_vector(solved.solution, "the solution", "unknown (all waves in turn)",
                        "a nearly singular system matrix?");
    fr.right_hand_sides = static_cast<int>(r.incidences.size());

    start = Clock::now();
    MieReference mie;
    if (r.mie) {
        mie.sphere = MieSphere{r.radius, fr.ka, o.pec, o.eps_r, o.mu_r};
        mie.coefficients = mie_coefficients(*mie.sphere);
    }
    // Noted before rcs_rows appends, so that mie_errors can tell this frequency's rows from
    // earlier ones.
    const std::size_t first_row = r.rows.size();
    // The first wave's far field is computed once and shared by the RCS rows, the energy balance
    // and the cross-check.
    const FarField field = far_field(*s.records, s.equations, media, solved, 0, o.farfield_points);
    rcs_rows(o, s, media, solved, field, mie, fr, r, extras);
    fr.farfield_seconds = seconds_since(start);
    mie_errors(o, first_row, fr, r);
    energy_balance(s, field, fr, r);
    // The remaining steps are made for the first frequency alone, so a sweep pays for them once.
    if (fi != 0) return fr;

    first_solve_figures(o, s, fr, r);
    // Needs the factors for its four extra waves, so it has to run before they are released below.
    r.reciprocity = reciprocity(o, s, media, *factors, r.incidences.front());
    current_maps(s, media, solved, extras);
    // One matrix at a time: the first factors go before the cross-check.
    factors.reset();
    // Works without the first matrix, because the first solution enters it through field alone.
    if (s.cross_check) r.cross = cross_check(o, s, media, field, r);
    return fr;
}

}  // namespace sie::solver::scatter_run
