/*
 * Registers command-line options on a CLI11 app, binding them by reference to the caller's
 * variables. Those variables must therefore outlive the parse and hold their defaults before
 * registration, since the help text captures them then. Checks that involve several options wait
 * for a callback run once parsing is complete.
 */
#include "solver/ports/port_cli.h"

#include "solver/ports/frequency_sweep.h"
#include "solver/run/cli_checks.h"

namespace sie::solver {

void add_port_check_options(CLI::App& app, PortCaseOptions& o) {
    app.add_option("--tolerance", o.tolerance,
                   "largest |S_ij - S_ji|, ||S^H S - I||_F and |S_ij| - 1 over the propagating modes before the "
                   "run fails")
        ->capture_default_str()
        ->check(number_in(1e-12, 1.0));
    // A callback is used because the flag is inverted: giving it clears o.checks, and leaving it
    // out keeps the caller's value.
    app.add_flag("--no-checks", [&o](std::int64_t) { o.checks = false; },
                 "write the result even when a check fails (research use; summary.json says so)");
    app.add_option("--cells-per-wavelength", o.cells_per_wavelength,
                   "the fewest mesh cells per shortest free-space wavelength of the band (a longer edge is "
                   "refused)")
        ->capture_default_str()
        ->check(number_in(1.0, 1000.0));
    // A Gmsh device brings its own geometry and mesh: the built-in cases'
    // options would be ignored silently.
    app.parse_complete_callback([&app] {
        // This precedes the --mesh return, so a blank value such as " " is refused for built-in
        // devices too.
        if (const CLI::Option* freq = app.get_option_no_throw("--freq"); freq && freq->count() > 0)
            for (const std::string& text : freq->results())
                if (text.find_first_not_of(" \t") == std::string::npos)
                    throw CLI::ValidationError("--freq", "empty; expected START:STOP:COUNT in Hz, e.g. 8e9:12e9:41");
        // The lookup comes first because app.count throws for a name the app never registered.
        if (!app.get_option_no_throw("--mesh") || app.count("--mesh") == 0) return;
        // Unregistered names are skipped, and count sees only what the user typed, so defaults
        // never conflict. With --height and --cell both given, the error names --height, the
        // earlier in this list.
        for (const char* name : {"case", "--width", "--height", "--length", "--window", "--thickness", "--narrow",
                                 "--radius", "--inner", "--outer", "--cell", "--grading"})
            if (app.get_option_no_throw(name) && app.count(name) > 0)
                throw CLI::ValidationError(std::string(name) + " describes a built-in device; --mesh reads the " +
                                           "device, its size and its mesh from the file: expected one or the other");
    });
}

void add_sweep_options(CLI::App& app, bool& adaptive, double& tolerance, const std::string& note) {
    // IsMember runs before the callback, so a value other than "adaptive" can only be "direct".
    // default_str changes the help alone; without the option, `adaptive` keeps its value.
    app.add_option_function<std::string>(
           "--sweep", [&adaptive](const std::string& method) { adaptive = method == "adaptive"; },
           "adaptive: solve a few frequencies and write S over the band from a rational model of S(f), checked "
           "against direct solves (from " +
               std::to_string(kMinModelPoints) + " points); direct: solve every frequency" +
               (note.empty() ? "" : ". " + note))
        ->type_name("TEXT")
        ->default_str(adaptive ? "adaptive" : "direct")
        ->check(CLI::IsMember({"adaptive", "direct"}));
    app.add_option("--sweep-tol", tolerance,
                   "adaptive sweep: largest difference of two successive models of S before it stops")
        ->capture_default_str()
        ->check(number_in(1e-12, 0.1));
}

}  // namespace sie::solver
