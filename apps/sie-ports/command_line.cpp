/*
 * Turns the text of a command line into the options of one waveguide run. The constructor declares
 * the options in four groups; those with a fixed default are bound straight to o_, while those
 * whose default depends on the device, the band or the mesh go to holding members with an option
 * pointer beside them. After parsing, case_options copies o_, overlays the held values that were
 * given, and turns the texts for set-up, reference planes and band into typed fields. Ranges are
 * checked during parsing, the band and plane shifts only in case_options.
 */
#include "command_line.h"

#include <stdexcept>

#include "solver/ports/deembedding.h"
#include "solver/ports/port_cli.h"
#include "solver/run/case_limits.h"
#include "solver/run/cli_checks.h"
#include "solver/run/tool_main.h"

namespace sie::solver {

namespace lim = sie::solver::limits;

// CLI11 keeps references to o_ and the private members, so this object must stay alive and in
// place until parsing is done.
PortsCommandLine::PortsCommandLine()
    : app{"sie-ports: scattering matrices of waveguide devices with PEC walls and modal wave ports, built "
          "on siekernels.\nWrites s-parameters.sNp (Touchstone 1.1), s-parameters.ts (2.0), "
          "s-parameters.csv, summary.json, s-parameters.svg, currents.vtu/.pos and portN-modes.vtu into the "
          "output folder.",
          "sie-ports"} {
    setup_command_line(app, "sie-ports", 30);
    declare_device_options();
    declare_rule_options();
    declare_run_options();
    declare_output_options();
}

void PortsCommandLine::declare_device_options() {
    // The option and the bare first word share o_.device; excludes turns the use of both into a
    // parse error.
    CLI::Option* case_option = app.add_option("--case", o_.device,
                                              "built-in device: rect-iris (default), rect-section, rect-short, h-step, "
                                              "circ-section or coax-section; also taken as the first word")
                                   ->capture_default_str();
    app.add_option("case", o_.device, "the same as --case NAME")->excludes(case_option);
    // Held as text, since the default band can be chosen only once the device is known.
    app.add_option("--frequency,--freq,-f", band_,
                   "frequency in Hz, or a band START:STOP:COUNT (default 8e9:12e9:41; circ-section 8e9:9.5e9:31; "
                   "h-step 10e9:12e9:21)");
    app.add_option("--width", o_.width, "rectangular guide width a in m")
        ->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--height", o_.height, "rectangular guide height b in m")
        ->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    // One flag has four defaults depending on the device, so no single value could be shown by
    // capture_default_str; the 0.0 in length_ is only a filler that is not passed on.
    length_opt_ = app.add_option("--length", length_,
                                 "section length in m (default 30 mm; coax 20 mm); iris and step: distance "
                                 "of the ports from the discontinuity (default 8 mm; h-step 7 mm)")
                      ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--window", o_.window, "iris window width in m")
        ->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    // The lower limit is 0, unlike the other sizes, so an iris of zero thickness is accepted.
    app.add_option("--thickness", o_.thickness, "iris thickness in m")
        ->capture_default_str()
        ->check(number_in(0.0, lim::kMaxGuideSize));
    // The default follows from --width, so none is captured: a = 22.86 mm gives about 16.16 mm.
    app.add_option("--narrow", o_.narrow_width, "narrow width of the H-plane step in m (default a / sqrt 2)")
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--radius", o_.radius, "circular guide radius in m")
        ->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--inner", o_.inner, "coaxial inner radius in m")
        ->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    app.add_option("--outer", o_.outer, "coaxial outer radius in m")
        ->capture_default_str()
        ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    cell_opt_ = app.add_option("--cell", cell_,
                               "mesh cell size in m (default a / 8; rect-iris a / 8, h-step a / 12, graded; circular "
                               "3 mm; coax 1.5 mm)")
                    ->check(number_in(lim::kMinGuideSize, lim::kMaxGuideSize));
    // With h = 3 mm and G = 2 the cells start at 3 / 8 = 0.375 mm on the edge and grow by 0.693 mm
    // per mm of distance, reaching 3 mm about 3.8 mm away. G = 1 has ln G = 0 and h / G^3 = h,
    // hence uniform cells; the upper limit of 4 allows edge cells down to h / 64. The default in
    // the text is built from the constant, so the help follows it, while grading_ itself starts at
    // 1.0 and is ignored unless the option is given.
    grading_opt_ =
        app.add_option("--grading", grading_,
                       "rect-iris, h-step: edge grading G >= 1, cells h(d) = min(h, h / G^3 + d ln G) at the "
                       "distance d from the edges; 1 uniform (default " +
                           readable_number(kDefaultEdgeGrading) + ")")
            ->check(number_in(1.0, 4.0));
    app.add_option("--mesh,-m", o_.mesh_file, "Gmsh .msh input (physical groups: walls, port1, port2, ...)");
}

void PortsCommandLine::declare_rule_options() {
    // At least one mode must be asked for when the option is used; leaving it out is the only way
    // to get the count of propagating modes. --evanescent below adds to either count and may be 0.
    modes_opt_ = app.add_option("--modes", modes_,
                                "modes per port (default: those propagating at the top of "
                                "the band)")
                     ->check(integer_in(1, lim::kMaxModesPerPort));
    app.add_option("--evanescent", o_.evanescent, "further (evanescent) modes per port")
        ->capture_default_str()
        ->check(integer_in(0, lim::kMaxModesPerPort));
    // case_options maps every text other than "3.1" to revision 3.0, so this list is what keeps a
    // mistyped revision out. A new revision has to be added in both places.
    app.add_option("--setup", setup_, "port set-up revision that supplies the modal samples: 3.0 or 3.1")
        ->capture_default_str()
        ->check(CLI::IsMember({"3.0", "3.1"}));
    // The RWG-RWG options fill o_.counts and the RWG-port ones o_.port_counts. Both use the same
    // field names, but with different roles: near_test is for near pairs in the first, and for the
    // N, identity and projection terms in the second.
    app.add_option("--far-test", o_.counts.far_test, "RWG-RWG: points on the testing triangle of a far pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--near-test", o_.counts.near_test, "RWG-RWG: points on the testing triangle of a near pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--far-source", o_.counts.far_source, "RWG-RWG: points on the source triangle of a far pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--near-source", o_.counts.near_source, "RWG-RWG: points on the source triangle of a near pair")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--port-far-test", o_.port_counts.far_test, "RWG-port L, K: points on the RWG triangle")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--port-far-source", o_.port_counts.far_source, "RWG-port L, K: points on the port triangles")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    app.add_option("--port-near-test", o_.port_counts.near_test,
                   "RWG-port N, identity term and modal projections: points per triangle")
        ->capture_default_str()
        ->check(integer_in(1, lim::kMaxRulePoints));
    // Zero and negative distances are within the range, so no value of near_ could stand for "not
    // given"; the option's count has to tell.
    near_opt_ = app.add_option("--near-distance", near_,
                               "RWG-RWG near-pair centroid distance in m (default "
                               "2 mean edge lengths)")
                    ->check(number_in(-lim::kMaxNearDistance, lim::kMaxNearDistance));
}

void PortsCommandLine::declare_run_options() {
    add_threads_option(app, o_.threads);
    app.add_option("--plot-range", o_.plot_range_db, "dynamic range of the |S| plot in dB below its largest value")
        ->capture_default_str()
        ->check(number_in(1.0, 400.0));
    add_sweep_options(app, o_.adaptive_sweep, o_.sweep_tolerance);
    app.add_option("--output,-o", o_.output, "output folder")->capture_default_str();
}

void PortsCommandLine::declare_output_options() {
    // Only the text is stored here; its port names and shifts are read in case_options, so a
    // malformed list passes the parser and is reported afterwards.
    deembed_opt_ =
        app.add_option("--deembed", deembed_,
                       "move reference planes along the guides, e.g. port1=0.02,port2=0.02 (m; + away from the "
                       "device, into the guide; each mode with its own beta, evanescent ones included)");
    // The range excludes 0, the initial value of reference_, and S is left in modal power waves
    // unless the option was given.
    renormalize_opt_ = app.add_option("--renormalize", reference_,
                                      "renormalise S to a real reference impedance R (ohm) at every port, "
                                      "from each mode's power-voltage impedance (default: modal power waves)")
                           ->check(number_in(1e-6, 1e9));
    app.add_option("--touchstone", o_.touchstone,
                   "Touchstone files: 1.1 (s-parameters.sNp), 2.0 (s-parameters.ts) or both")
        ->capture_default_str()
        ->check(CLI::IsMember({"1.1", "2.0", "both"}));
    // The field is on unless this flag is used, so the callback clears it; the flag's own count is
    // not needed.
    app.add_flag(
        "--no-maps", [this](std::int64_t) { o_.maps = false; },
        "write no currents.vtu, currents.pos and portN-modes.vtu (saves one solve)");
    add_port_check_options(app, o_);
}

PortCaseOptions PortsCommandLine::case_options() const {
    // The overlay goes into a copy, so o_ keeps what the parser wrote and a second call gives the
    // same options.
    PortCaseOptions o = o_;
    // Each held value is copied only if its option was used. Otherwise the field keeps its initial
    // value from PortCaseOptions, and the filler in the holding member is left behind.
    if (length_opt_->count()) o.length = length_;
    if (cell_opt_->count()) o.cell = cell_;
    if (grading_opt_->count()) o.grading = grading_;
    if (near_opt_->count()) o.near_distance = near_;
    if (modes_opt_->count()) o.modes = modes_;
    if (renormalize_opt_->count()) o.renormalize = reference_;
    // The count matters for an empty argument: --deembed "" is still handed to parse_plane_shifts
    // instead of passing as if the option had been left out.
    if (!deembed_.empty() || deembed_opt_->count() > 0) o.deembed = parse_plane_shifts(deembed_);
    o.setup = setup_ == "3.1" ? SetupRevision::v3_1 : SetupRevision::v3_0;
    std::string band = band_;
    // Only two devices have a band of their own. Any other value of o.device gets 8e9:12e9:41, and
    // a mesh run follows the same rule since mesh_file is not looked at here.
    if (band.empty()) {
        if (o.device == "circ-section")
            band = "8e9:9.5e9:31";
        else if (o.device == "h-step")
            band = "10e9:12e9:21";
        else
            band = "8e9:12e9:41";
    }
    // Default and given bands take the same path, so the default texts above must be valid too. As
    // this comes after the plane shifts, a line with both texts wrong is reported for --deembed
    // first.
    const auto parsed = parse_frequency_band(band);
    if (!parsed)
        throw std::invalid_argument("--frequency '" + band +
                                    "': expected a frequency or START:STOP:COUNT in Hz, e.g. 10e9 or 8e9:12e9:41");
    // Reached only with a parsed band: "8e9:12e9:41" sets f_start = 8e9, f_stop = 12e9 and f_count
    // = 41.
    o.f_start = parsed->start, o.f_stop = parsed->stop, o.f_count = parsed->count;
    return o;
}

}  // namespace sie::solver
