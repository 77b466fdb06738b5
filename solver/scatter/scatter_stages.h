// The stages of a scattering run (run_case, solver/scatter/scatter_case.h),
// each a function of its own, and what one stage hands the next. Internal
// to solver/scatter/: the geometry in scatter_geometry.cpp, the records,
// systems, solves, observables and checks in scatter_solve.cpp, the files
// and the summary in scatter_outputs.cpp.
#pragma once

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/quadrature.h"
#include "host/records.h"
#include "solver/linalg/linear_solver.h"
#include "solver/mesh/surface.h"
#include "solver/run/output_folder.h"
#include "solver/scatter/scatter_case.h"

namespace sie::solver::scatter_run {

inline std::string fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

inline std::string general(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

inline double db(double v) { return 10.0 * std::log10(v); }

const char* body_name(Body b);

// The body of the run: its checked surface, the name in the title, and
// whether it is the built-in sphere.
struct Geometry {
    SurfaceMesh surface;
    std::string shape_title;
    bool sphere_body = false;
    std::size_t frequency_count = 1;
};

// What every frequency's solve needs: the formulation, the wavenumbers,
// the records and rules, the observation directions and the backend.
struct Setup {
    Formulation formulation = Formulation::efie;
    std::vector<double> ks;
    std::unique_ptr<host::QuadratureTables> tables;
    host::PlainMesh plain;
    std::unique_ptr<host::MeshRecords> records;
    Equations equations;
    OperatorSettings settings;
    int size = 0;
    bool cross_check = false, sweep = false;
    double radiating_radius = 0.0;
    std::vector<std::array<double, 2>> observation;  // the cuts' directions, in order
    std::vector<int> group_of;                        // the cut of each observation direction
    LinearSolver* solver = nullptr;
    // The dual functions of the MFIE rows (the run's or its cross-check's),
    // built once for every frequency, fill and right-hand side.
    std::shared_ptr<const DualTesting> dual;
};

// What the files need besides the result: the current maps of the first
// solve and the backscatter of every frequency (sigma_theta, sigma_phi,
// Mie both).
struct Extras {
    std::string currents_vtu, currents_pos;
    std::vector<std::array<double, 4>> backscatter;
};

// Options checked: the values the command line could not check alone.
void check_options(const CaseOptions& o);
// The output folder, made and checked before any work, on the process
// that writes (none elsewhere).
void open_output(const CaseOptions& o, const LinearSolver& solver, std::optional<OutputFolder>& output);

// Geometry: the body read or built (the generated bodies meshed for the
// highest frequency), its surface checks, r.radius, r.mesh_text, r.closed,
// r.bodies.
Geometry geometry(const CaseOptions& o, CaseResult& r);
// The formulation, checked against the body, and what it needs of the
// surface; the rest of r.mesh_text.
Formulation formulation_of(const CaseOptions& o, const Geometry& g, CaseResult& r);
// Frequencies: the wavenumbers, checked, r.k, r.ka, r.frequency_hz, the
// title.
std::vector<double> frequencies(const CaseOptions& o, const Geometry& g, CaseResult& r);
// The waves and cuts: r.cuts, r.incidences, r.default_view, the target.
void waves(const CaseOptions& o, const Geometry& g, CaseResult& r);

// Records: the quadrature tables, the host's records, the near distance,
// the threads, the memory check of the backend.
Setup records(const CaseOptions& o, Geometry g, Formulation formulation, std::vector<double> ks,
              LinearSolver& solver, CaseResult& r);

// One frequency from system to checks: fill and factorisation, the solve
// for every wave, the RCS rows and the Mie errors, the energy balance;
// at the first frequency also the solve's figures, reciprocity, the
// current maps and the cross-check.
FrequencyResult solve_frequency(const CaseOptions& o, const Setup& s, std::size_t fi, CaseResult& r, Extras& extras);

// Outputs: every file, all or none.
void write_outputs(OutputFolder& output, const CaseOptions& o, const Setup& s, const Extras& extras, CaseResult& r);

}  // namespace sie::solver::scatter_run
