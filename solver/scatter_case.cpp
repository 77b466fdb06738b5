/*
 * Takes one scattering case from its options to the written files. run_case checks the options,
 * gets a closed surface, settles radius, k, ka and frequency, builds the host's records and solves
 * for the RCS, either through the engine of the options or on this process. For a sphere it then
 * computes the Mie curves at the same angles and the RMS errors. The results gather in one
 * CaseResult, which the CSV, JSON, SVG and summary writers read without computing any physics of
 * their own. Order matters: the output folder is opened first and committed last, and the mesh's
 * own figures are taken before the mesh is moved into the records.
 */
#include "solver/scatter_case.h"

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>

#include "host/mesh.h"
#include "host/records.h"
#include "solver/case_limits.h"
#include "solver/cli_checks.h"
#include "solver/finite_checks.h"
#include "solver/gmsh_reader.h"
#include "solver/memory_check.h"
#include "solver/mie.h"
#include "solver/output_folder.h"
#include "solver/plot.h"
#include "solver/surface.h"

namespace sie::solver {
namespace {

// The text is cut at 63 characters rather than overflowing the buffer. fixed(0.12345, 3) gives
// "0.123".
std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

// Six significant digits without trailing zeros, so 1.0 reads "1" and 299.792458 reads "299.792".
std::string general(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// The factor is 10, not 20, because an RCS is a power quantity: 0.1 m2 gives -10 dBsm. Zero gives
// minus infinity and a negative value NaN.
double db(double v) { return 10.0 * std::log10(v); }

std::vector<double> to_db(const std::vector<double>& v) {
    std::vector<double> out;
    out.reserve(v.size());
    for (double x : v) out.push_back(db(x));
    return out;
}

// Called before the quadrature tables are built, so that a bad count is reported under the name of
// its option, passed in `what`.
void check_rule(int count, const char* what) {
    if (!host::has_triangle_rule(count))
        throw std::invalid_argument(std::string(what) + ": no triangle rule with " + std::to_string(count) +
                                    " points; expected 1, 3, 4, 6, 7, 12, 13 or n*n with n >= 3");
}

// One row per angle, first the four curves in m2, then the same four in dBsm. Both formats below
// must give the nine fields of the header in its order.
std::string csv_text(const CaseResult& r) {
    std::ostringstream o;
    o << "theta_deg,e_plane_solver_m2,e_plane_mie_m2,h_plane_solver_m2,h_plane_mie_m2,"
         "e_plane_solver_dbsm,e_plane_mie_dbsm,h_plane_solver_dbsm,h_plane_mie_dbsm\n";
    char buf[512];
    for (std::size_t i = 0; i < r.solver.theta_deg.size(); ++i) {
        // mie_e and mie_h are empty unless the body is a sphere, so they may be indexed in this
        // branch only.
        if (r.sphere)
            std::snprintf(buf, sizeof buf, "%g,%.10e,%.10e,%.10e,%.10e,%.6f,%.6f,%.6f,%.6f\n", r.solver.theta_deg[i],
                          r.solver.e_plane[i], r.mie_e[i], r.solver.h_plane[i], r.mie_h[i], db(r.solver.e_plane[i]),
                          db(r.mie_e[i]), db(r.solver.h_plane[i]), db(r.mie_h[i]));
        else  // no Mie reference: its columns stay empty
            std::snprintf(buf, sizeof buf, "%g,%.10e,,%.10e,,%.6f,,%.6f,\n", r.solver.theta_deg[i], r.solver.e_plane[i],
                          r.solver.h_plane[i], db(r.solver.e_plane[i]), db(r.solver.h_plane[i]));
        o << buf;
    }
    return o.str();
}

// Reads the options for what was asked and the result for what was derived or measured. Values
// that do not apply to the case are written as null rather than left out, so these keys are always
// present; the "distributed" section is the exception. The ordered type keeps the keys in the
// order they are inserted.
std::string json_text(const CaseOptions& o, const CaseResult& r) {
    nlohmann::ordered_json mesh;
    if (o.mesh_file.empty())
        mesh = {{"kind", "icosphere"}, {"level", o.level}};
    else
        mesh = {{"kind", "gmsh"}, {"file", o.mesh_file}};
    mesh["triangles"] = r.triangles;
    mesh["mean_edge_m"] = r.mean_edge;
    // Both arms of each conditional are wrapped in ordered_json because null and a number have no
    // common type. Incidence and angles are literals here, not read from the PlaneWave that
    // run_case passes or from the computed curve, so a change of either must be repeated here.
    nlohmann::ordered_json c = {
        {"title", r.title},
        {"body", o.pec ? "pec" : "dielectric"},
        {"eps_r", o.pec ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o.eps_r)},
        {"mu_r", o.pec ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(o.mu_r)},
        {"radius_m", r.radius},
        {"ka", r.ka},
        {"k_per_m", r.k},
        {"frequency_hz", r.frequency_hz},
        {"formulation", r.formulation},
        {"mesh", mesh},
        {"quadrature",
         {{"far_test", o.counts.far_test},
          {"near_test", o.counts.near_test},
          {"far_source", o.counts.far_source},
          {"near_source", o.counts.near_source},
          {"segment", o.counts.segment},
          {"farfield", o.farfield_points}}},
        {"near_distance_m", r.near_distance},
        {"incidence", {{"k_dir", {0.0, 0.0, 1.0}}, {"e_pol", {1.0, 0.0, 0.0}}}},
        {"theta_deg", {0.0, 180.0, 1.0}},
    };
    // rms_db_error is null without a Mie reference, so that its initial zeros are not taken for a
    // perfect match. The target_met test must stay the same as the one in summary_text.
    nlohmann::ordered_json j = {
        {"unknowns", r.solve.unknowns},
        {"threads", r.threads},
        {"blas_threads", r.solve.blas_threads},
        {"fill_seconds", r.solve.fill_seconds},
        {"solve_seconds", r.solve.solve_seconds},
        {"farfield_seconds", r.farfield_seconds},
        {"rms_db_error", r.sphere ? nlohmann::ordered_json{{"e_plane", r.rms_e}, {"h_plane", r.rms_h}}
                                  : nlohmann::ordered_json(nullptr)},
        {"target_db", r.target_db ? nlohmann::ordered_json(*r.target_db) : nlohmann::ordered_json(nullptr)},
        {"target_met", r.target_db ? nlohmann::ordered_json(r.rms_e <= *r.target_db && r.rms_h <= *r.target_db)
                                   : nlohmann::ordered_json(nullptr)},
        {"case", c},
    };
    // A positive block size is the mark of a distributed solve, here and in summary_text.
    if (r.solve.block > 0)
        j["distributed"] = {{"processes", r.solve.processes},
                            {"grid", r.solve.grid},
                            {"block", r.solve.block},
                            {"factor_seconds", r.solve.factor_seconds},
                            {"peak_memory_per_process_bytes", r.solve.peak_memory_per_process_bytes}};
    return j.dump(2) + "\n";
}

// Each plane has one colour, shared by its Mie and solver curves, so that the pairs can be told
// apart. Without a sphere the Mie series are left out, and the solver's curves take, through
// !r.sphere, the flag that the Mie curves would have had.
std::string svg_text(const CaseResult& r) {
    LinePlot p;
    p.title = r.title + ": bistatic RCS";
    p.subtitle = r.formulation + ", " + std::to_string(r.solve.unknowns) + " unknowns, " + r.mesh_text;
    p.x_label = "scattering angle \u03b8 (deg): 0 forward, 180 backward";
    p.y_label = "RCS (dBsm)";
    const auto& t = r.solver.theta_deg;
    if (r.sphere) p.series.push_back({"E-plane, Mie series", t, to_db(r.mie_e), "#1f77b4", true, false, 0});
    p.series.push_back({"E-plane, sie-scatter", t, to_db(r.solver.e_plane), "#1f77b4", !r.sphere, false, 5});
    if (r.sphere) p.series.push_back({"H-plane, Mie series", t, to_db(r.mie_h), "#d62728", true, false, 0});
    p.series.push_back({"H-plane, sie-scatter", t, to_db(r.solver.h_plane), "#d62728", !r.sphere, false, 5});
    if (r.sphere) {
        p.notes.push_back("RMS error against Mie:");
        p.notes.push_back("E-plane " + fixed(r.rms_e, 3) + " dB, H-plane " + fixed(r.rms_h, 3) + " dB");
    } else {
        p.notes.push_back("not a sphere: no Mie reference");
    }
    p.notes.push_back("");
    p.notes.push_back("incidence along +z, E along x;");
    p.notes.push_back("E-plane xz, H-plane yz");
    return render_svg(p);
}

}  // namespace

// Gives a target for generated spheres specified by ka alone; the radius plays no part, since the
// cases are told apart by ka and the material. `description` is written only when a case matches,
// and may be null.
std::optional<double> accuracy_target(const CaseOptions& o, std::string* description) {
    // With a frequency given, o.ka is not the ka of the run, so it must not be compared below.
    if (!o.mesh_file.empty() || o.frequency_hz || o.level < 1) return std::nullopt;
    // Levels above 3 keep the level-3 target. The scale is 1 at level 3, 4 at level 2 and 16 at
    // level 1, so the PEC target at level 1 is 1.6 dB.
    const int level = std::min(o.level, 3);
    const double scale = std::pow(4.0, 3 - level);
    const std::string scaled = level == 3 ? ", level 3" : ": its level-3 target times 4 per coarser level";
    if (o.pec && std::abs(o.ka - 2.0) < 1e-12) {
        if (description) *description = "PEC, ka = 2" + scaled;
        return 0.1 * scale;
    }
    if (!o.pec && std::abs(o.ka - 1.0) < 1e-12 && std::abs(o.eps_r - 4.0) < 1e-12 && std::abs(o.mu_r - 1.0) < 1e-12) {
        if (description) *description = "eps_r = 4, ka = 1" + scaled;
        return 0.2 * scale;
    }
    return std::nullopt;
}

// Cheap checks come before costly steps: options and surface first, then the memory check, then
// the fill. Any fault leaves by an exception before output->commit() is reached.
CaseResult run_case(const CaseOptions& o) {
    CaseResult r;
    std::optional<OutputFolder> output;  // checked before any work
    // Stays empty on a process whose engine says it writes nothing; that process returns just
    // before the files are written.
    if (!o.engine || o.engine->writes_outputs()) output.emplace(o.output);
    // The surface.
    SurfaceMesh surface;
    if (o.mesh_file.empty()) {
        // Each level splits a triangle into four, starting from 20: level 3 has 1280 triangles and
        // level 6 has 81920, while the dense matrix grows with the square of the unknowns.
        if (o.level < 0 || o.level > 6) throw std::invalid_argument("--level: expected 0 to 6");
        r.radius = o.radius.value_or(1.0);
        // Written as !(x > 0) so that NaN is refused too; the checks of frequency, ka, eps_r and
        // mu_r below use the same form.
        if (!(r.radius > 0.0)) throw std::invalid_argument("--radius: expected a positive radius");
        surface = generated_surface(host::icosphere(r.radius, o.level), "icosphere");
        r.mesh_text = "icosphere level " + std::to_string(o.level);
    } else {
        surface = read_gmsh(o.mesh_file);
        // The sphere through the surface's own nodes; a body further from a
        // sphere than kSphereTolerance gets no Mie comparison.
        const SphereFit fit = sphere_fit(surface.mesh);
        // r.sphere starts as true and is changed here alone, so a generated icosphere always gets
        // the Mie comparison.
        r.sphere = fit_sphere(surface.mesh).has_value();
        r.radius = o.radius.value_or(fit.radius);
        // A given radius does not rescale the mesh; it only sets the length used in ka. For a
        // sphere it also goes into the Mie series, so it has to agree with the mesh. For another
        // body any radius within the limits is accepted as the reference length.
        if (o.radius && r.sphere && std::abs(*o.radius - fit.radius) > kSphereTolerance * fit.radius)
            throw std::invalid_argument("--radius " + general(*o.radius) + " m: the mesh is a sphere of radius " +
                                        general(fit.radius) + " m; expected that radius within " +
                                        general(100.0 * kSphereTolerance) + "% (or no --radius)");
        r.mesh_text = std::filesystem::path(o.mesh_file).filename().string() + ", fitted sphere: centre (" +
                      general(fit.centre[0]) + ", " + general(fit.centre[1]) + ", " + general(fit.centre[2]) +
                      ") m, radius " + general(fit.radius) + " m";
        if (!r.sphere)
            r.mesh_text += "; not a sphere (nodes up to " + fixed(100.0 * fit.spread, 1) +
                           "% off it), no Mie comparison";
    }
    // Applied after both branches, so it covers the default, given and fitted radius alike, before
    // anything is divided by it.
    check_derived_range(r.radius, limits::kMinRadius, limits::kMaxRadius, "the radius (m)");
    check_closed_surface(surface);
    if (!o.pec) check_no_coincident_faces(surface);  // harmless for a conductor
    r.triangles = static_cast<int>(surface.mesh.triangles.size());
    // Must be taken while surface.mesh still holds the mesh, as it is moved into the records
    // further down.
    r.mean_edge = mean_edge_length(surface.mesh);
    r.mesh_text += ", " + std::to_string(r.triangles) + " triangles";

    // The wave.
    if (o.frequency_hz) {
        // The frequency takes precedence over o.ka. With a = 1 m, 95.43 MHz gives k = 2 per metre
        // and ka = 2.
        if (!(*o.frequency_hz > 0.0)) throw std::invalid_argument("--frequency: expected a positive frequency");
        r.frequency_hz = *o.frequency_hz;
        r.k = 2.0 * std::numbers::pi * r.frequency_hz / kSpeedOfLight;
        r.ka = r.k * r.radius;
        check_derived_range(r.ka, limits::kMinKa, limits::kMaxKa, "ka", " (from --frequency and the radius)");
    } else {
        // The reverse path: ka = 2 with a = 0.5 m gives k = 4 per metre, about 190.9 MHz.
        if (!(o.ka > 0.0)) throw std::invalid_argument("--ka: expected a positive ka");
        r.ka = o.ka;
        r.k = o.ka / r.radius;
        r.frequency_hz = r.k * kSpeedOfLight / (2.0 * std::numbers::pi);
    }
    if (!o.pec && (!(o.eps_r > 0.0) || !(o.mu_r > 0.0)))
        throw std::invalid_argument("--eps-r, --mu-r: expected positive real values");
    // The two checks that follow leave the EFIE for a conductor and the PMCHWT for a dielectric as
    // the accepted pairs, which is why the two-way choice of the name in r.formulation is enough.
    const Formulation formulation = o.formulation.value_or(o.pec ? Formulation::efie : Formulation::pmchwt);
    if (o.pec && formulation != Formulation::efie)
        throw std::invalid_argument("--formulation pmchwt: expected a dielectric body (--material dielectric)");
    if (!o.pec && formulation != Formulation::pmchwt)
        throw std::invalid_argument("--formulation efie: expected a perfectly conducting body (--material pec)");
    r.formulation = formulation == Formulation::efie ? "EFIE" : "PMCHWT";
    r.title = o.pec ? "PEC sphere" : "dielectric sphere (eps_r = " + general(o.eps_r) +
                                         (o.mu_r != 1.0 ? ", mu_r = " + general(o.mu_r) : std::string()) + ")";
    r.title += ", a = " + general(r.radius) + " m, ka = " + general(r.ka);
    // Takes the options, not the derived values, since a case given by frequency has no target
    // even if its ka comes out at 2.
    r.target_db = accuracy_target(o, &r.target_case);

    // The host's records.
    check_rule(o.counts.far_test, "--far-test");
    check_rule(o.counts.near_test, "--near-test");
    check_rule(o.counts.far_source, "--far-source");
    check_rule(o.counts.near_source, "--near-source");
    check_rule(o.farfield_points, "--farfield-points");
    if (o.counts.segment < 1 || o.counts.segment > 64) throw std::invalid_argument("--segment: expected 1 to 64");
    // The set merges the published counts with the chosen ones, so a count used for several
    // purposes gets one table, and it hands them over in ascending order.
    std::set<int> counts(host::published_triangle_counts().begin(), host::published_triangle_counts().end());
    for (int c : {o.counts.far_test, o.counts.near_test, o.counts.far_source, o.counts.near_source}) counts.insert(c);
    // The second argument is never below 10: the default of 6 segment points passes 10, while 64
    // passes 64.
    host::QuadratureTables tables(std::vector<int>(counts.begin(), counts.end()), std::max(10, o.counts.segment));
    tables.set_counts(o.counts);
    // Empties surface.mesh; nothing below may read the mesh through `surface`.
    host::MeshRecords records(std::move(surface.mesh));
    // In metres, and by default relative to the mesh: a mean edge of 0.15 m gives 0.3 m.
    r.near_distance = o.near_distance.value_or(kNearFactor * r.mean_edge);

    // The dense matrix must fit in memory.
    r.threads = o.threads > 0 ? o.threads : omp_get_max_threads();
    // The PMCHWT has an electric and a magnetic unknown per RWG function, hence the factor 2. The
    // cast widens the count before the multiplication, so that the product is formed in 64 bits.
    const DenseSolveSize solve_size{(o.pec ? 1 : 2) * static_cast<long long>(records.unknowns()), 1, r.threads};
    // Read once, so that the check and the message of a later failed allocation quote the same
    // figures.
    const MachineMemory memory = machine_memory();
    if (o.engine)
        o.engine->check_memory(static_cast<int>(solve_size.unknowns));
    else
        check_dense_memory(solve_size, memory);

    Media media;
    media.k1 = r.k;
    // For a conductor the eps_r and mu_r of the options are ignored and Media keeps its defaults.
    if (!o.pec) media.eps_r = o.eps_r, media.mu_r = o.mu_r;
    r.index = std::sqrt(media.eps_r * media.mu_r);
    OperatorSettings settings{r.near_distance, r.threads};
    // The total is the number of RWG functions, which is half the system size for a PMCHWT case.
    Progress progress("fill", records.unknowns(), o.progress);
    // The engine returns the curves and reports its timings through the last two references. The
    // local branch fills the same three results, so the code after it need not know which one ran.
    if (o.engine) {
        r.solver = o.engine->solve(records, tables.rule(), formulation, media, PlaneWave{}, settings,
                                   o.farfield_points, progress, r.solve, r.farfield_seconds);
    } else {
        Currents currents;
        // An allocation can still fail after the check has passed; the bare bad_alloc is turned
        // into an error that states the sizes.
        try {
            currents =
                solve_scattering(records, tables.rule(), formulation, media, PlaneWave{}, settings, progress, r.solve);
        } catch (const std::bad_alloc&) {
            throw MemoryError(out_of_memory_text(solve_size, memory));
        }
        const auto start = std::chrono::steady_clock::now();
        r.solver = bistatic_rcs(records, currents.j, currents.m, r.k, media.eta1, o.farfield_points, 1.0, r.threads);
        r.farfield_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Checked before the comparison and before any file is written, so that a non-finite value is
    // reported by curve rather than showing up as a bad RMS error.
    check_finite_curve(r.solver.e_plane, r.solver.theta_deg, "the E-plane RCS of the solution");
    check_finite_curve(r.solver.h_plane, r.solver.theta_deg, "the H-plane RCS of the solution");

    // The reference, for a sphere (the RCS does not depend on where its centre is).
    if (r.sphere) {
        MieSphere sphere{r.radius, r.ka, o.pec, o.eps_r, o.mu_r};
        // The coefficients do not depend on the angle, so one set serves the whole loop.
        const MieCoefficients coefficients = mie_coefficients(sphere);
        // One Mie value per solver angle, in the same order: rms_db_error and csv_text pair the
        // curves by index.
        for (double t : r.solver.theta_deg) {
            const MieRcs m = mie_rcs(sphere, coefficients, t * std::numbers::pi / 180.0);
            r.mie_e.push_back(m.e_plane);
            r.mie_h.push_back(m.h_plane);
        }
        check_finite_curve(r.mie_e, r.solver.theta_deg, "the E-plane RCS of the Mie series");
        check_finite_curve(r.mie_h, r.solver.theta_deg, "the H-plane RCS of the Mie series");
        r.rms_e = rms_db_error(r.solver.e_plane, r.mie_e);
        r.rms_h = rms_db_error(r.solver.h_plane, r.mie_h);
        // Both curves can be finite and the error still not be, because the logarithm of a zero
        // RCS is infinite; the message names that cause.
        const std::string zero_rcs = "an RCS of zero at some angle";
        check_finite_value(r.rms_e, "the E-plane RMS error against the Mie series", zero_rcs);
        check_finite_value(r.rms_h, "the H-plane RMS error against the Mie series", zero_rcs);
    }

    // The files, all or none (written by one process of a distributed run).
    if (!output) return r;
    output->write("rcs.csv", csv_text(r));
    output->write("summary.json", json_text(o, r));
    output->write("rcs.svg", svg_text(r));
    // The names returned by the commit are the ones summary_text lists.
    r.files = output->commit();
    return r;
}

// Reads only the result, so it also works where no file was written; the last line then lists no
// names.
std::string summary_text(const CaseResult& r) {
    std::ostringstream o;
    // For k = 2 per metre the wavelength is 3.142 m, so a mean edge of 0.15 m prints as
    // lambda/20.9.
    const double wavelength = 2.0 * std::numbers::pi / r.k;
    o << "sie-scatter: " << r.title << " (f = " << general(r.frequency_hz / 1e6) << " MHz), " << r.formulation
      << "\n";
    o << "  mesh         " << r.mesh_text << ", mean edge " << general(r.mean_edge) << " m (lambda/"
      << fixed(wavelength / r.mean_edge, 1);
    // The wave is shorter inside the body by the refractive index: with eps_r = 4 the index is 2,
    // and lambda/20.9 outside becomes lambda/10.5 inside.
    if (r.index != 1.0) o << " outside, lambda/" << fixed(wavelength / (r.index * r.mean_edge), 1) << " inside";
    o << ")\n";
    o << "  unknowns     " << r.solve.unknowns << "\n";
    o << "  threads      " << r.threads << (r.solve.block > 0 ? " per process" : "") << "\n";
    if (r.solve.block > 0)
        o << "  processes    " << r.solve.processes << " (grid " << r.solve.grid << ", blocks of " << r.solve.block
          << "), peak memory " << fixed(r.solve.peak_memory_per_process_bytes / 1073741824.0, 2)
          << " GiB per process\n";
    o << "  fill         " << fixed(r.solve.fill_seconds, 2) << " s\n";
    o << "  solve        " << fixed(r.solve.solve_seconds, 2) << " s ("
      << (r.solve.block > 0 ? "ScaLAPACK pzgetrf/pzgetrs" : "LAPACK zgetrf/zgetrs") << ", " << r.solve.blas_threads
      << " thread"
      << (r.solve.blas_threads == 1 ? "" : "s") << ")\n";
    if (r.sphere)
        o << "  RMS error    E-plane " << fixed(r.rms_e, 3) << " dB, H-plane " << fixed(r.rms_h, 3)
          << " dB (against the Mie series, theta = 0..180 deg)\n";
    else
        o << "  RMS error    none: the body is not a sphere, so there is no Mie reference\n";
    // A target exists only for a generated icosphere, so the RMS errors have been computed
    // whenever this branch is taken.
    if (r.target_db) {
        const bool met = r.rms_e <= *r.target_db && r.rms_h <= *r.target_db;
        o << "  target       <= " << fixed(*r.target_db, 2) << " dB per plane (" << r.target_case << "): "
          << (met ? "met" : "MISSED") << "\n";
    } else {
        o << "  target       none for this case\n";
    }
    o << "  wrote        ";
    for (std::size_t i = 0; i < r.files.size(); ++i) o << (i ? ", " : "") << r.files[i];
    o << "\n";
    return o.str();
}

}  // namespace sie::solver
