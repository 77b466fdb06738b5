// The files of a sie-ports run: Touchstone 1.1 (s-parameters.sNp) and 2.0
// (s-parameters.ts), a CSV table, summary.json, an SVG plot of |S| in dB
// and the phase of S, and the current and port-mode maps.
#pragma once

#include <string>
#include <vector>

#include "solver/run/output_folder.h"
#include "solver/run/plot.h"
#include "solver/ports/port_case.h"

namespace sie::solver {

// Touchstone 1.1 text: option line "# HZ S RI R 50", comments naming the
// modes, the normalisation (modal power) and the reference planes (the
// port apertures); per frequency the 2-port order S11 S21 S12 S22 on one
// line, otherwise row by row with at most four pairs a line.
std::string touchstone_text(const PortCaseResult& r);
// Touchstone 2.0 text (s-parameters.ts): [Version] 2.0, the option line,
// [Number of Ports], [Two-Port Data Order] 21_12 for two ports, [Number of
// Frequencies], [Reference] per port (the --renormalize impedance, or a
// nominal 50 ohm with a comment when S is modal), [Network Data] as the
// 1.1 file, [End]; comments give each mode's power-voltage impedance.
std::string touchstone2_text(const PortCaseResult& r);
std::string port_csv_text(const PortCaseResult& r);
std::string port_json_text(const PortCaseOptions& o, const PortCaseResult& r);
// |S| in dB (at most range_db below its largest value) over the unwrapped
// phase of S, every S_ij; curves that coincide are dashed.
std::string port_svg_text(const PortCaseResult& r, double range_db);

// Writes the four files into the run's output folder as one set, all or
// nothing, and lists them in r.files: the one place where the run's files
// are written.
void write_port_outputs(OutputFolder& folder, const PortCaseOptions& o, PortCaseResult& r);

}  // namespace sie::solver
