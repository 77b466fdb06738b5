/*
 * Declares the options of sie-scatter with CLI11 and turns the parsed values into CaseOptions. The
 * constructor binds each option to a member, so parsing writes into o_ directly or into plain
 * members that need translating first. case_options must therefore run after parsing: it copies
 * o_, then lets body_options, wave_options and material_options add what depends on several
 * options at once. The stored option pointers tell a value the user gave from a default, which
 * decides many of those cases. Ranges of single values are refused during parsing, while conflicts
 * between options surface later as std::invalid_argument.
 */
#include "command_line.h"

#include <map>
#include <sstream>
#include <stdexcept>

#include "solver/run/case_limits.h"
#include "solver/run/cli_checks.h"
#include "solver/run/tool_main.h"

namespace sie::solver {
namespace {

namespace lim = sie::solver::limits;

// "box cylinder plate" as "--body box, cylinder or plate"; "mesh" as
// "--mesh".
std::string either(std::string words) {
    // A trailing " mesh" is not a body name, so it is cut off here and returns as a suffix:
    // "sphere cylinder mesh" becomes "--body sphere or cylinder (or --mesh)".
    const bool mesh = words.ends_with(" mesh");
    if (mesh) words.resize(words.size() - 5);
    std::string out = words;
    const auto last = out.rfind(' ');
    if (last != std::string::npos) out.replace(last, 1, " or ");
    // The last space has already become " or ", so commas go only before that position. In "box
    // cylinder plate" the space at 3 turns into ", " and the one at 12 belongs to "or". With a
    // single word both positions are npos and the loop does not run.
    for (std::size_t at = out.find(' '); at < last; at = out.find(' ', at + 2)) out.replace(at, 1, ", ");
    return "--body " + out + (mesh ? " (or --mesh)" : "");
}

// Reads the parts between commas and keeps the first value that parse_sweep returns for each.
// Empty text gives an empty list, and a trailing comma adds nothing: "1,2," has two values.
// Callers check the number of values themselves.
std::vector<double> parse_list(const std::string& text, const std::string& option) {
    std::vector<double> v;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ',')) v.push_back(sie::solver::parse_sweep(part, option).front());
    return v;
}

// A value or START:STOP:COUNT whose values lie in [low, high] and whose
// COUNT is a whole number from 1 to 100000.
CLI::Validator sweep_in(double low, double high) {
    // CLI11 takes an empty string as acceptance and other text as the error message. The limits
    // are captured by value because the validator is used long after this call returns.
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            std::vector<std::string> parts;
            std::string part;
            std::istringstream in(text);
            while (std::getline(in, part, ':')) parts.push_back(part);
            // "2" is checked as one number; "1:3" has two parts and is refused; "1:3:5" has its
            // ends 1 and 3 checked against the range and its 5 as a count.
            if (parts.size() == 1) return sie::solver::number_problem(parts[0], low, high);
            if (parts.size() != 3) return "expected a value or START:STOP:COUNT";
            for (int i = 0; i < 2; ++i) {
                const std::string problem = sie::solver::number_problem(parts[i], low, high);
                if (!problem.empty()) return problem;
            }
            const std::string problem = sie::solver::integer_problem(parts[2], 1, 100000);
            return problem.empty() ? problem : "COUNT: " + problem;
        },
        "VALUE or START:STOP:COUNT");
}

}  // namespace

// The options hold addresses of this object's members, and one flag captures `this`. That is why
// the class cannot be copied: a copied app would still write into the first object.
ScatterCommandLine::ScatterCommandLine()
    : app{"sie-scatter: method-of-moments scattering by any body, built on siekernels: the built-in sphere "
          "(checked against the Mie series), box, cylinder or plate, or a Gmsh mesh.\nWrites rcs.csv (long "
          "form), summary.json (with the checks), SVG plots of every cut and sweep, and the current maps "
          "currents.vtu and currents.pos into the output folder.",
          "sie-scatter"} {
    setup_command_line(app, "sie-scatter", 30);
    declare_body_options();
    declare_material_options();
    declare_wave_options();
    declare_rule_options();
    declare_run_options();
}

void ScatterCommandLine::declare_body_options() {
    body_opt_ = app.add_option("--body", body_, "built-in body: sphere, box, cylinder or plate")
                    ->capture_default_str()
                    ->check(CLI::IsMember({"sphere", "box", "cylinder", "plate"}));
    // Goes to radius_ rather than o_, as the default depends on the body. body_options passes it
    // on only when it was given.
    radius_opt_ = app.add_option("--radius,-a", radius_,
                                 "sphere radius in m (default 1; with --mesh: fitted to the nodes), cylinder "
                                 "radius (default 0.5)")
                      ->check(number_in(lim::kMinRadius, lim::kMaxRadius));
    // Kept as text without a check here, since it may hold one to three numbers; parse_list reads
    // it after parsing.
    size_opt_ = app.add_option("--size", size_, "box LX,LY,LZ or plate LX,LY in m (one value: all sides; default 1)");
    height_opt_ = app.add_option("--height", o_.height, "cylinder height in m")
                      ->capture_default_str()
                      ->check(number_in(lim::kMinRadius, lim::kMaxRadius));
    mesh_size_opt_ = app.add_option("--mesh-size", mesh_size_,
                                    "edge length (m) of the generated box, cylinder and plate (default "
                                    "a tenth of the shortest wavelength)")
                         ->check(number_in(lim::kMinRadius, lim::kMaxRadius));
    // ka and frequency stay text because either may be a sweep. The validator checks the form, and
    // wave_options expands it.
    ka_opt_ = app.add_option("--ka", ka_, "k a, wavenumber times the body's radius: a value or START:STOP:COUNT")
                  ->capture_default_str()
                  ->check(sweep_in(lim::kMinKa, lim::kMaxKa));
    frequency_opt_ = app.add_option("--frequency,--freq,-f", frequency_,
                                    "frequency in Hz (instead of --ka): a value or START:STOP:COUNT")
                         ->check(sweep_in(lim::kMinFrequency, lim::kMaxFrequency));
    // Exclusion looks at options that were given, so the default ka of 2 does not clash with
    // --frequency.
    ka_opt_->excludes(frequency_opt_);
    // At level 3 this means 20*64 = 1280 triangles and 30*64 = 1920 unknowns for PEC.
    level_opt_ = app.add_option("--level,-l", o_.level,
                                "icosphere subdivision level: 20*4^L triangles, 30*4^L unknowns "
                                "for PEC")
                     ->capture_default_str()
                     ->check(integer_in(lim::kMinLevel, lim::kMaxLevel));
    mesh_opt_ = app.add_option("--mesh,-m", o_.mesh_file,
                               "Gmsh .msh surface (ASCII 2.2 or 4.1, triangles, open or closed, one or several "
                               "bodies; physical group = region tag: 1 normal faces outside, 2 inside)")
                    ->check(CLI::ExistingFile);
    level_opt_->excludes(mesh_opt_);
    // The default body "sphere" does not conflict with --mesh; a --body typed beside it does.
    mesh_opt_->excludes(body_opt_);
}

void ScatterCommandLine::declare_material_options() {
    material_opt_ = app.add_option("--material", material_, "pec or dielectric")
                        ->capture_default_str()
                        ->check(CLI::IsMember({"pec", "dielectric"}));
    // The default of 4 named in the help is set in material_options, once the body is known to be
    // dielectric.
    eps_opt_ = app.add_option("--eps-r", o_.eps_r, "relative permittivity of a dielectric body (default 4)")
                   ->check(number_in(lim::kMinRelative, lim::kMaxRelative));
    mu_opt_ = app.add_option("--mu-r", o_.mu_r, "relative permeability of a dielectric body (default 1)")
                  ->check(number_in(lim::kMinRelative, lim::kMaxRelative));
    // No default is captured: an empty string means the user chose none, and material_options then
    // leaves the formulation in CaseOptions as it was.
    app.add_option("--formulation", formulation_,
                   "efie (PEC, open or closed), mfie or cfie (closed PEC), pmchwt (dielectric); default: cfie for a "
                   "closed conductor, efie for an open one, pmchwt for a dielectric")
        ->check(CLI::IsMember({"efie", "mfie", "cfie", "pmchwt"}));
    app.add_option("--alpha", o_.alpha, "CFIE weight: alpha EFIE + (1 - alpha) eta MFIE")
        ->capture_default_str()
        ->check(number_in(0.0, 1.0));
}

void ScatterCommandLine::declare_wave_options() {
    // The parser sees one string here, so the count of angles and the range of THETA are checked
    // in wave_options.
    app.add_option("--incidence", incidence_,
                   "THETA,PHI in deg: the direction the wave comes from (physics convention; 180,0: travelling "
                   "along +z)")
        ->capture_default_str();
    app.add_option("--polarization,--polarisation", polarization_,
                   "theta, phi or both: the incident E along theta^ or phi^ at the incidence direction")
        ->capture_default_str()
        ->check(CLI::IsMember({"theta", "phi", "both"}));
    app.add_option("--cut", cuts_,
                   "phi=ANGLE (theta 0..180) or theta=ANGLE (phi 0..360); several allowed "
                   "(default phi=0 and phi=90)");
    app.add_option("--step", o_.step_deg, "angle step of the cuts in deg")
        ->capture_default_str()
        ->check(number_in(0.001, 90.0));
    app.add_option("--monostatic", monostatic_,
                   "monostatic sweep of the incidence, e.g. theta=0:180:1,phi=0: one fill and factorisation, one "
                   "back-substitution per angle");
    app.add_flag("--polar", o_.polar, "polar plots of the cuts besides the Cartesian ones");
    app.add_option("--plot-range", o_.plot_range_db, "dynamic range of the RCS plots in dB below their largest value")
        ->capture_default_str()
        ->check(number_in(1.0, 400.0));
    app.add_flag("--no-cross-check", no_cross_check_,
                 "skip the second solve of a closed conductor with the other formulation (CFIE against EFIE)");
}

// These write straight into o_, so case_options carries them over with its first copy and needs no
// further step for them.
void ScatterCommandLine::declare_rule_options() {
    app.add_option("--far-test", o_.counts.far_test, "points on the testing triangle of a far pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--near-test", o_.counts.near_test,
                   "points on the testing triangle of a near pair and of single-surface integrals")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--far-source", o_.counts.far_source, "points on the source triangle of a far pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--near-source", o_.counts.near_source, "points on the source triangle of a near pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--segment", o_.counts.segment, "points on each edge (K operator)")
        ->capture_default_str()
        ->check(integer_in(lim::kMinSegmentPoints, lim::kMaxSegmentPoints));
    app.add_option("--farfield-points", o_.farfield_points, "points per triangle of the far-field integration")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    // Zero and negative distances are legal values, so near_ alone cannot show whether the option
    // was given; case_options asks near_opt_ instead.
    near_opt_ = app.add_option("--near-distance", near_,
                               "centroid distance (m) below which a triangle pair is near (default 2 mean "
                               "edge lengths; negative: no near pairs but coincident ones)")
                    ->check(number_in(-lim::kMaxNearDistance, lim::kMaxNearDistance));
}

void ScatterCommandLine::declare_run_options() {
    add_threads_option(app, o_.threads);
    app.add_option("--assembly", assembly_,
                   "matrix fill: block (the library's SIE_BLOCK_ routines, threaded inside the library) or entry "
                   "(one call per entry, rows over OpenMP threads)")
        ->capture_default_str()
        ->check(CLI::IsMember({"block", "entry"}));
    app.add_option("--output,-o", o_.output, "output folder")->capture_default_str();
    // The callback runs when the flag is present; otherwise o_.checks keeps its default.
    app.add_flag(
        "--no-checks", [this](std::int64_t) { o_.checks = false; },
        "write the result even when a check (energy, reciprocity, second formulation) fails its limit");
}

void ScatterCommandLine::body_options(CaseOptions& o) const {
    static const std::map<std::string, Body> bodies{
        {"sphere", Body::sphere}, {"box", Body::box}, {"cylinder", Body::cylinder}, {"plate", Body::plate}};
    // at() finds its key because the option's IsMember check accepts the same four names as this
    // map. A new body has to be added in both places.
    o.body = bodies.at(body_);
    // An option left out leaves its field in CaseOptions alone, so the scratch defaults of radius_
    // and mesh_size_ never reach the case.
    if (radius_opt_->count()) o.radius = radius_;
    if (mesh_size_opt_->count()) o.mesh_size = mesh_size_;
    if (size_opt_->count()) o.size = parse_list(size_, "--size");
    // With --mesh given, body_ still holds its default "sphere", so the mesh has to take
    // precedence.
    const std::string chosen = mesh_opt_->count() ? "mesh" : body_;
    // Refuses an option that does not describe the chosen body. The spaces around both strings
    // make the search match whole words: for --body plate --radius 2, " sphere cylinder mesh "
    // does not contain " plate " and the option is refused. Inside the loop `bodies` is the word
    // list and hides the map above.
    for (const auto& [option, bodies] :
         std::initializer_list<std::pair<const CLI::Option*, std::string>>{{size_opt_, "box plate"},
                                                                           {height_opt_, "cylinder"},
                                                                           {mesh_size_opt_, "box cylinder plate"},
                                                                           {level_opt_, "sphere"},
                                                                           {radius_opt_, "sphere cylinder mesh"}})
        if (option->count() && (" " + bodies + " ").find(" " + chosen + " ") == std::string::npos)
            throw std::invalid_argument(option->get_name() + ": applies only to " + either(bodies) + "; expected no " +
                                        option->get_name() + " with " +
                                        (chosen == "mesh" ? "--mesh" : "the " + chosen));
}

void ScatterCommandLine::wave_options(CaseOptions& o) const {
    // Just one of the two lists is written, and --frequency wins over the ka default when given.
    if (frequency_opt_->count())
        o.frequency_hz = parse_sweep(frequency_, "--frequency");
    else
        o.ka_sweep = parse_sweep(ka_, "--ka");
    // The validator looked at the ends of a sweep; these loops check each value after expansion.
    for (double f : o.frequency_hz) check_derived_range(f, lim::kMinFrequency, lim::kMaxFrequency, "--frequency");
    for (double v : o.ka_sweep) check_derived_range(v, lim::kMinKa, lim::kMaxKa, "--ka");
    const std::vector<double> angles = parse_list(incidence_, "--incidence");
    // "90,0" passes, while "90" has too few values and "200,0" has THETA out of range. PHI is not
    // limited here.
    if (angles.size() != 2 || angles[0] < 0.0 || angles[0] > 180.0)
        throw std::invalid_argument("--incidence: expected THETA,PHI in deg with THETA from 0 to 180");
    o.incidence_theta = angles[0];
    o.incidence_phi = angles[1];
    // "both" is the remaining case and puts theta before phi.
    o.polarizations = polarization_ == "theta" ? std::vector<Polarization>{Polarization::theta}
                      : polarization_ == "phi" ? std::vector<Polarization>{Polarization::phi}
                                               : std::vector<Polarization>{Polarization::theta, Polarization::phi};
    for (const std::string& c : cuts_) o.cuts.push_back(parse_cut(c));
    if (!monostatic_.empty()) o.monostatic = parse_monostatic(monostatic_);
    // The step has a default, so its value cannot show that the user asked for one; the count can.
    if (o.monostatic && app.count("--step"))
        throw std::invalid_argument("--step: applies to the cuts of a bistatic run; expected none with --monostatic "
                                    "(its angles are those of the sweep)");
}

void ScatterCommandLine::material_options(CaseOptions& o) const {
    const bool dielectric_given = eps_opt_->count() || mu_opt_->count();
    // A given --material decides. Without it, --eps-r or --mu-r implies a dielectric, so "--eps-r
    // 2.5" alone is enough, and with none of the three the body is PEC.
    o.pec = material_opt_->count() ? material_ == "pec" : !dielectric_given;
    // Reached when --material pec is given together with --eps-r or --mu-r.
    if (o.pec && dielectric_given)
        throw std::invalid_argument("--eps-r and --mu-r describe a dielectric; expected --material dielectric");
    // "--mu-r 2" alone thus describes a body with eps_r 4 and mu_r 2.
    if (!o.pec && !eps_opt_->count()) o.eps_r = 4.0;
    static const std::map<std::string, Formulation> formulations{{"efie", Formulation::efie},
                                                                 {"mfie", Formulation::mfie},
                                                                 {"cfie", Formulation::cfie},
                                                                 {"pmchwt", Formulation::pmchwt}};
    if (!formulation_.empty()) o.formulation = formulations.at(formulation_);
}

// Works on a copy of o_, so the parsed state stays unchanged and repeated calls start from the
// same values. The body is checked first, then the waves, then the material, and the first
// conflict found is the one thrown.
CaseOptions ScatterCommandLine::case_options() const {
    CaseOptions o = o_;
    body_options(o);
    wave_options(o);
    material_options(o);
    if (near_opt_->count()) o.near_distance = near_;
    o.cross_check = !no_cross_check_;
    o.assembly = assembly_ == "entry" ? Assembly::entry : Assembly::block;
    return o;
}

}  // namespace sie::solver
