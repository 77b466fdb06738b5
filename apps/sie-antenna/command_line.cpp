/*
 * Turns the text of a command line into the options of one antenna run. Construction declares the
 * options with CLI11, which writes parsed values either straight into o_ or, where the default
 * depends on the device or one flag feeds several fields, into a holding member. After parsing,
 * case_options copies o_, lets device_values add the held values that were given, and then tests
 * options against each other. Parsing must therefore come between construction and case_options,
 * and a fault in a combination surfaces only in that last step, as std::invalid_argument.
 */
#include "command_line.h"

#include <sstream>
#include <stdexcept>

#include "solver/ports/port_cli.h"
#include "solver/run/cli_checks.h"
#include "solver/run/tool_main.h"

namespace sie::solver {
namespace {

// A frequency or START:STOP:COUNT in Hz, into the options.
bool parse_band(const std::string& text, AntennaCaseOptions& o) {
    // The three fields are written only when the text parses, so on failure o keeps the band it
    // had and the caller words the error.
    const auto band = parse_frequency_band(text);
    if (band) o.f_start = band->start, o.f_stop = band->stop, o.f_count = band->count;
    return band.has_value();
}

// W,H in m.
bool parse_pair(const std::string& text, double& a, double& b) {
    // "0.1,0.2" reads a = 0.1, c = ',' and b = 0.2, and reading b reaches the end of the text,
    // which sets eof. "0.1,0.2m" stops at the m with eof unset and is refused, as is a trailing
    // blank; a blank after the comma is skipped. a and b may already be overwritten when the
    // result is false.
    std::istringstream in(text);
    char c = 0;
    return static_cast<bool>(in >> a >> c >> b) && c == ',' && in.eof();
}

}  // namespace

// The declarations run in the body, once o_ and the holding members exist: CLI11 keeps references
// to them, and capture_default_str reads their present values for the help text.
AntennaCommandLine::AntennaCommandLine()
    : app{"sie-antenna: antennas fed through wave ports radiating into free space (PEC walls as thin "
          "sheets), built on siekernels.\nWrites s-parameters.sNp (Touchstone 1.1), sweep.csv, "
          "pattern-cuts.csv, pattern-grid.csv, summary.json, pattern-cuts.svg, pattern-polar.svg and the "
          "current maps currents.pos / currents.vtu into the output folder.",
          "sie-antenna"} {
    setup_command_line(app, "sie-antenna", 30);
    declare_device_options();
    declare_run_options();
    declare_sweep_options();
}

void AntennaCommandLine::declare_device_options() {
    // Both spellings write o_.device; excludes makes giving the two together a parse error instead
    // of letting one overwrite the other.
    auto* case_option = app.add_option("--case", o_.device,
                                       "built-in antenna: horn (default), open-guide or monopole; also taken as "
                                       "the first word")
                            ->capture_default_str();
    app.add_option("case", o_.device, "the same as --case NAME")->excludes(case_option);
    // Kept as text because the default band depends on the device, which is known only after the
    // whole line is parsed.
    app.add_option("--frequency,--freq,-f", band_,
                   "frequency in Hz, or a band START:STOP:COUNT (default 10e9; monopole 2.2e9:2.8e9:7)");
    // The option pointer is kept so that count() can tell a given length from the 0.0 that length_
    // starts with; that 0.0 never reaches the options.
    length_opt_ = app.add_option("--length", length_,
                                 "horn: axial flare length (default 90 mm); open-guide: guide length (default 30 mm)")
                      ->check(number_in(1e-3, 10.0));
    // An empty string stands for "not given" here and for the aperture, so neither needs an option
    // pointer.
    app.add_option("--flange", flange_, "open-guide: flange W,H in m at the open end (default none)");
    app.add_option("--aperture", aperture_, "horn: mouth A,B in m (default 0.085,0.065)");
    feed_opt_ = app.add_option("--feed-length", feed_, "horn: WR-90 feed from the port to the throat in m (default 20 mm)")
                    ->check(number_in(1e-3, 10.0));
    ground_opt_ = app.add_option("--ground", ground_, "monopole: ground disc radius in m (default 60 mm)")
                      ->check(number_in(1e-3, 10.0));
    height_opt_ = app.add_option("--height", height_, "monopole: height above the ground in m (default 28 mm)")
                      ->check(number_in(1e-3, 10.0));
    app.add_option("--cell", o_.cell, "mesh cell in m (default lambda / 6 at the top of the band)")
        ->check(number_in(1e-4, 1.0));
    app.add_option("--port-cells", o_.port_cells, "cells across the port's a (half as many across b)")
        ->capture_default_str()
        ->check(integer_in(4, 64));
    app.add_option("--mesh,-m", o_.mesh_file, "Gmsh .msh input (physical groups: walls, port1, port2, ...)");
}

void AntennaCommandLine::declare_run_options() {
    app.add_option("--cut-step", o_.cut_step, "angle step of the E- and H-plane cuts in deg")->capture_default_str();
    app.add_option("--pattern-grid", o_.grid_step, "step of the theta/phi pattern grid in deg")->capture_default_str();
    app.add_option("--balance-tol", o_.balance_tolerance, "power-balance tolerance (fraction of the incident power)")
        ->capture_default_str()
        ->check(number_in(1e-12, 1.0));
    add_threads_option(app, o_.threads);
    app.add_option("--plot-range", o_.plot_range_db, "dynamic range of the pattern plots in dB below their largest "
                                                      "value")
        ->capture_default_str()
        ->check(number_in(1.0, 400.0));
    // The flag's presence must switch a field off, hence a callback instead of a bound bool;
    // without the flag o_.checks keeps its initial value.
    app.add_flag("--no-checks", [this](std::int64_t) { o_.checks = false; },
                 "write the result even when a check fails (research use; the summary and summary.json say so)");
    app.add_option("--output,-o", o_.output, "output folder")->capture_default_str();
}

void AntennaCommandLine::declare_sweep_options() {
    add_sweep_options(app, o_.adaptive_sweep, o_.sweep_tolerance,
                      "The far-field figures are those of the solved frequencies");
    // expected(1) takes one word per use, so a following case name is not swallowed as a
    // frequency. The delimiter splits that word and TakeAll joins repeated uses: "--pattern-freq
    // 9e9,10e9 --pattern-freq 11e9" gives three values.
    app.add_option("--pattern-freq", o_.pattern_frequencies,
                   "F[,F...]: frequencies in Hz of the patterns and their checks, in the band, each solved directly "
                   "(default: the middle of the band; the option may be repeated)")
        ->delimiter(',')
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--phase-centre", o_.phase_centre,
                 "fit the phase centre on the axis in the E- and H-plane (least squares over the main beam)");
    phase_centre_angle_opt_ =
        app.add_option("--phase-centre-angle", o_.phase_centre_angle,
                       "half-angle in deg of the phase-centre fit (default: half the -10 dB beamwidth, at most 90)")
            ->check(number_in(1.0, 90.0));
}

// The checks in the order the tool has always made them, so that the
// first fault of a command line is the one named.
void AntennaCommandLine::device_values(AntennaCaseOptions& o) const {
    // A mesh run may not name a device, so without --frequency it gets the default band that goes
    // with the initial value of o.device.
    const std::string band = band_.empty() ? (o.device == "monopole" ? "2.2e9:2.8e9:7" : "10e9") : band_;
    // Values go into o before the device is tested; a throw is harmless to later calls because o
    // is case_options' local copy.
    if (ground_opt_->count()) o.monopole.ground = ground_;
    if (height_opt_->count()) o.monopole.height = height_;
    if ((ground_opt_->count() || height_opt_->count()) && o.device != "monopole")
        throw std::invalid_argument("--ground, --height: only for monopole");
    if (!parse_band(band, o))
        throw std::invalid_argument("--frequency '" + band +
                                    "': expected a frequency or START:STOP:COUNT in Hz, e.g. 10e9 or 8e9:12e9:5");
    // One flag serves two devices, so both lengths are set without asking which is chosen; the
    // monopole is refused further down.
    if (length_opt_->count()) o.horn.length = o.guide.length = length_;
    if (feed_opt_->count()) o.horn.feed_length = feed_;
    // The text is read before the device is tested, so an unreadable --flange given for a horn is
    // reported as unreadable, not as meant for open-guide only.
    if (!flange_.empty() && !parse_pair(flange_, o.guide.flange_w, o.guide.flange_h))
        throw std::invalid_argument("--flange '" + flange_ + "': expected W,H in m, e.g. 0.1,0.1");
    if (!aperture_.empty() && !parse_pair(aperture_, o.horn.aperture_a, o.horn.aperture_b))
        throw std::invalid_argument("--aperture '" + aperture_ + "': expected A,B in m, e.g. 0.085,0.065");
    if (!flange_.empty() && o.device != "open-guide") throw std::invalid_argument("--flange: only for open-guide");
    if (!aperture_.empty() && o.device != "horn") throw std::invalid_argument("--aperture: only for horn");
    if (feed_opt_->count() && o.device != "horn") throw std::invalid_argument("--feed-length: only for horn");
    if (length_opt_->count() && o.device == "monopole")
        throw std::invalid_argument("--length: only for horn and open-guide (the monopole's is --height)");
    // A Gmsh device brings its own geometry and mesh.
    if (!o.mesh_file.empty()) {
        // count() looks an option up by its declared name and throws for an unknown one, so these
        // strings and the list below must follow any renaming in declare_device_options.
        if (app.count("--case") || app.count("case"))
            throw std::invalid_argument("--case " + o.device + ": expected a built-in case or --mesh, not both");
        // Presence is what counts: a value equal to the default is refused too. With several such
        // options the first in this list is named, whatever their order on the command line.
        for (const char* name : {"--length", "--flange", "--aperture", "--feed-length", "--ground", "--height", "--cell",
                                 "--port-cells"})
            if (app.count(name))
                throw std::invalid_argument(std::string(name) + ": describes a built-in device; expected no " + name +
                                            " with --mesh");
    }
}

AntennaCaseOptions AntennaCommandLine::case_options() const {
    // Working on a copy leaves the parsed state as it was, so the method can be const and called
    // again with the same result.
    AntennaCaseOptions o = o_;
    device_values(o);
    if (phase_centre_angle_opt_->count() && !o.phase_centre)
        throw std::invalid_argument("--phase-centre-angle: applies with --phase-centre");
    // Must follow device_values, which fills f_count from the band. The message gives the reason
    // that applies: an adaptive sweep of one frequency ends in "with 1 point", a direct one in
    // "with --sweep direct".
    if (app.count("--sweep-tol") && !(o.adaptive_sweep && o.f_count >= kMinModelPoints))
        throw std::invalid_argument("--sweep-tol: applies to an adaptive sweep of " + std::to_string(kMinModelPoints) +
                                    " points or more; expected no --sweep-tol with " +
                                    (o.adaptive_sweep ? std::to_string(o.f_count) + " point" + (o.f_count == 1 ? "" : "s")
                                                      : std::string("--sweep direct")));
    return o;
}

}  // namespace sie::solver
