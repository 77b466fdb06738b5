// What sie-ports can resolve, checked before the work: a band inside the
// stated range with a bounded count of points, a mesh fine enough for the
// band's shortest wavelength, at most kMaxModesPerPort modes per port, and
// no frequency on top of a modal cut-off, where the mode's wave admittance
// vanishes and the port equations lose it. Each refusal is one line with
// the numbers and the limit (std::invalid_argument).
#pragma once

#include <vector>

#include "host/waveguides.h"

namespace sie::solver {

struct PortCaseOptions;
struct GuideMode;

// Band: 1 MHz to 10 THz, at most 10001 points.
inline constexpr double kMinPortFrequency = 1e6, kMaxPortFrequency = 1e13;  // Hz
inline constexpr int kMaxPortFrequencies = 10001;
// Cells per shortest free-space wavelength of the band (the cell of a
// built-in device, or the mean edge of a Gmsh mesh, at most lambda / 6).
inline constexpr double kDefaultCellsPerWavelength = 6.0;
// A built-in device of more triangles than this (estimated from its
// surface and --cell, before meshing) is refused: its dense matrix of
// 1.5 times as many unknowns would take 0.8 TB.
inline constexpr double kMaxPortTriangles = 150000;
// Nearest relative distance |f - f_c| / f_c of a band's frequency to the
// cut-off of a port mode it carries: there beta / k = sqrt(2 * 1e-3), 0.045.
inline constexpr double kCutoffMargin = 1e-3;

// The band and the size of a built-in device's mesh, before it is built.
void check_port_request(const PortCaseOptions& o);

// The mesh against the band's shortest wavelength, the count of modes that
// propagate at its top against the cap, and the band's frequencies against
// the cut-offs of the modes chosen (evanescent ones included).
void check_port_resolution(const PortCaseOptions& o, const host::GuideMesh& device, double cell);
void check_port_cutoffs(const PortCaseOptions& o, const std::vector<std::vector<GuideMode>>& modes);

}  // namespace sie::solver
