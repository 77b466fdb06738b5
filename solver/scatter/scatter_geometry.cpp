/*
 * Turns the options of a run into its surface, formulation, wavenumbers and incident waves, and
 * throws on input that does not fit together. The stages share the CaseResult and build on each
 * other: geometry sets the radius and whether the surface is closed, formulation_of chooses by the
 * latter and sets the mean edge, and frequencies needs both the radius and the mean edge. run_case
 * therefore calls them in that order, with waves last. The Geometry carries the surface, the
 * shape's title and the number of frequencies from the first stage to the later ones.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <stdexcept>

#include "host/mesh.h"
#include "host/solids.h"
#include "solver/mesh/gmsh_reader.h"
#include "solver/run/case_limits.h"
#include "solver/run/cli_checks.h"
#include "solver/scatter/scatter_stages.h"

namespace sie::solver::scatter_run {
namespace {

// Whether every edge lies on two triangles (after check_edges has refused
// edges on three or more).
bool is_closed(const host::PlainMesh& m) {
    // The key is the sorted node pair, so the two triangles at an edge count together whichever
    // way each runs along it. A tetrahedron has 6 edges used twice and is closed; a lone triangle
    // has 3 used once and is open.
    std::map<std::pair<int, int>, int> uses;
    for (const auto& t : m.triangles)
        for (int e = 0; e < 3; ++e) ++uses[std::minmax(t[e], t[(e + 1) % 3])];
    for (const auto& [edge, count] : uses)
        if (count != 2) return false;
    return true;
}

// The largest node distance from the centre of the bounding box.
double size_radius(const host::PlainMesh& m) {
    // The start values lie beyond real coordinates, so the first node replaces them. A cube with 1
    // m edges gives half its diagonal, 0.866 m, wherever it sits.
    Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (const auto& p : m.nodes)
        for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], p[c]), hi[c] = std::max(hi[c], p[c]);
    const Vec3 centre = 0.5 * (lo + hi);
    double r = 0.0;
    for (const auto& p : m.nodes) r = std::max(r, norm(Vec3{p[0], p[1], p[2]} - centre));
    return r;
}

// Lengths along each axis: none given means 1 m each, and a single one is repeated, so a size of 2
// makes a 2 x 2 x 2 box or a 2 x 2 plate. Another count is refused.
std::vector<double> size_values(const CaseOptions& o, std::size_t count) {
    if (o.size.empty()) return std::vector<double>(count, 1.0);
    if (o.size.size() == 1) return std::vector<double>(count, o.size[0]);
    if (o.size.size() != count)
        throw std::invalid_argument("--size: expected 1 or " + std::to_string(count) + " lengths for a " +
                                    body_name(o.body));
    return o.size;
}

// The generated surface of a built-in body other than the sphere, with an
// edge of `edge` metres.
SurfaceMesh generated_body(const CaseOptions& o, double edge, std::string& text, std::string& title) {
    // Written as a negated comparison so that NaN is refused too. The test covers the sizes given
    // even for a cylinder, which takes its measures from the radius and height.
    for (double v : o.size)
        if (!(v > 0.0) || !std::isfinite(v)) throw std::invalid_argument("--size: expected positive lengths");
    using host::cells_for;
    if (o.body == Body::box) {
        const auto l = size_values(o, 3);
        const auto m = host::box(l[0], l[1], l[2], cells_for(l[0], edge), cells_for(l[1], edge), cells_for(l[2], edge));
        title = "box " + general(l[0]) + " x " + general(l[1]) + " x " + general(l[2]) + " m";
        text = "box, " + std::to_string(m.triangles.size()) + " triangles";
        return generated_surface(m, "box");
    }
    if (o.body == Body::cylinder) {
        const double r = o.radius.value_or(0.5), h = o.height;
        if (!(r > 0.0) || !(h > 0.0)) throw std::invalid_argument("--radius, --height: expected positive lengths");
        const auto m = host::cylinder(r, h, cells_for(2.0 * std::numbers::pi * r, edge, 6), cells_for(h, edge),
                                      cells_for(r, edge));
        title = "cylinder r = " + general(r) + " m, h = " + general(h) + " m";
        text = "cylinder, " + std::to_string(m.triangles.size()) + " triangles";
        return generated_surface(m, "cylinder");
    }
    // Whatever is neither box nor cylinder ends here; geometry sends the sphere to
    // built_in_sphere, so it does not arrive as a plate.
    const auto l = size_values(o, 2);
    const auto m = host::centred_plate(l[0], l[1], cells_for(l[0], edge), cells_for(l[1], edge));
    title = "plate " + general(l[0]) + " x " + general(l[1]) + " m";
    text = "plate, " + std::to_string(m.triangles.size()) + " triangles";
    return generated_surface(m, "plate");
}

// k of frequency i: from k1 a (a the body's radius) or from the frequency.
double wavenumber_of(const CaseOptions& o, std::size_t i, double radius) {
    // With ka given, k follows from the radius: ka = 2 on a 0.5 m body gives k = 4 per metre. With
    // frequencies given the radius plays no part. The index must stay below g.frequency_count,
    // which counts the same list.
    return o.frequency_hz.empty() ? ka_values(o)[i] / radius
                                  : 2.0 * std::numbers::pi * o.frequency_hz[i] / kSpeedOfLight;
}

// The surface of a Gmsh mesh file; r.radius from the sphere fitted to its
// nodes, or from its size when it is no sphere (then no Mie comparison).
SurfaceMesh read_body(const CaseOptions& o, std::string& shape_title, CaseResult& r) {
    SurfaceMesh surface = read_gmsh(o.mesh_file);
    // The sphere through the surface's own nodes; a body further from a
    // sphere than kSphereTolerance gets no Mie comparison.
    const SphereFit fit = sphere_fit(surface.mesh);
    // Decides the branch below and, through r.mie, whether the run has a Mie comparison; the plain
    // fit above is kept because its radius and spread are needed for the messages either way.
    r.mie = fit_sphere(surface.mesh).has_value();
    r.mesh_text = std::filesystem::path(o.mesh_file).filename().string();
    if (r.mie) {
        // On a sphere the radius is a property of the mesh, so an option may only refine it within
        // the tolerance. For other bodies, below, it is free and simply sets the length by which
        // ka is defined.
        if (o.radius && std::abs(*o.radius - fit.radius) > kSphereTolerance * fit.radius)
            throw std::invalid_argument("--radius " + general(*o.radius) + " m: the mesh is a sphere of radius " +
                                        general(fit.radius) + " m; expected that radius within " +
                                        general(100.0 * kSphereTolerance) + "% (or no --radius)");
        r.radius = o.radius.value_or(fit.radius);
        // Coordinates below a billionth of the radius are rounding: shown as 0.
        auto coordinate = [&](double x) { return general(std::abs(x) < 1e-9 * fit.radius ? 0.0 : x); };
        r.mesh_text += ", fitted sphere: centre (" + coordinate(fit.centre[0]) + ", " + coordinate(fit.centre[1]) +
                       ", " + coordinate(fit.centre[2]) + ") m, radius " + general(fit.radius) + " m";
        shape_title = "sphere";
    } else {
        r.radius = o.radius.value_or(size_radius(surface.mesh));
        r.mesh_text += ", not a sphere (nodes up to " + fixed(100.0 * fit.spread, 1) +
                       "% off the fitted one), no Mie comparison";
        shape_title = "body " + std::filesystem::path(o.mesh_file).filename().string();
    }
    if (o.radius && !(*o.radius > 0.0)) throw std::invalid_argument("--radius: expected a positive radius");
    return surface;
}

// The built-in icosphere of o.level.
SurfaceMesh built_in_sphere(const CaseOptions& o, std::string& shape_title, CaseResult& r) {
    // Each level splits every triangle in four: 20 at level 0, 1280 at level 3, 81920 at level 6.
    if (o.level < 0 || o.level > 6) throw std::invalid_argument("--level: expected 0 to 6");
    r.radius = o.radius.value_or(1.0);
    if (!(r.radius > 0.0)) throw std::invalid_argument("--radius: expected a positive radius");
    r.mesh_text = "icosphere level " + std::to_string(o.level);
    r.mie = true;
    shape_title = "sphere";
    return generated_surface(host::icosphere(r.radius, o.level), "icosphere");
}

// The built-in box, cylinder or plate, meshed for the shortest wavelength
// (--mesh-size, or kEdgesPerWavelength edges per wavelength at the body's
// own radius, half its bounding-box diagonal).
SurfaceMesh built_in_body(const CaseOptions& o, std::size_t frequency_count, std::string& shape_title,
                          CaseResult& r) {
    double edge = 0.0;
    if (o.mesh_size) {
        if (!(*o.mesh_size > 0.0)) throw std::invalid_argument("--mesh-size: expected a positive length");
        edge = *o.mesh_size;
    } else {
        std::string unused_text, unused_title;
        // The edge depends on the wavelength, which for a given ka depends on the radius, which
        // needs a mesh. A huge edge yields a coarse probe just to measure the body; its texts go
        // to throwaway strings so that r keeps those of the final mesh.
        const SurfaceMesh probe = generated_body(o, 1e9, unused_text, unused_title);
        const double radius = size_radius(probe.mesh);
        double k_max = 0.0;
        for (std::size_t i = 0; i < frequency_count; ++i) k_max = std::max(k_max, wavenumber_of(o, i, radius));
        // The largest k decides, so one mesh serves the whole sweep. A 1 m cube at ka = 2 has
        // radius 0.866 m, hence k = 2.31 per metre, a wavelength of 2.72 m and an edge of 0.272 m.
        // check_options has refused values that would make k_max zero.
        edge = 2.0 * std::numbers::pi / k_max / kEdgesPerWavelength;
    }
    SurfaceMesh surface = generated_body(o, edge, r.mesh_text, shape_title);
    // Measured again on the final mesh, since its nodes may differ from the probe's; frequencies
    // derives k from this radius.
    r.radius = size_radius(surface.mesh);
    return surface;
}

}  // namespace

const char* body_name(Body b) {
    switch (b) {
        case Body::sphere: return "sphere";
        case Body::box: return "box";
        case Body::cylinder: return "cylinder";
        case Body::plate: return "plate";
    }
    return "?";
}

// Builds the surface by its source, then checks it. The helpers set r.radius, so the range check
// has to follow them.
Geometry geometry(const CaseOptions& o, CaseResult& r) {
    Geometry g;
    r.body = o.mesh_file.empty() ? body_name(o.body) : "mesh";
    g.sphere_body = o.mesh_file.empty() && o.body == Body::sphere;
    g.frequency_count = o.frequency_hz.empty() ? ka_values(o).size() : o.frequency_hz.size();
    if (!o.mesh_file.empty())
        g.surface = read_body(o, g.shape_title, r);
    else if (g.sphere_body)
        g.surface = built_in_sphere(o, g.shape_title, r);
    else
        g.surface = built_in_body(o, g.frequency_count, g.shape_title, r);
    check_derived_range(r.radius, limits::kMinRadius, limits::kMaxRadius, "the radius (m)");
    check_triangles(g.surface);
    check_edges(g.surface, false);
    check_interior_edge(g.surface);
    // Must come after check_edges: is_closed reports an edge on three triangles as open instead of
    // refusing it.
    r.closed = is_closed(g.surface.mesh);
    bodies(g.surface.mesh, r.bodies);
    return g;
}

// Takes the requested formulation or the default for the material and closedness, then refuses
// combinations that cannot be solved. It also completes r.mesh_text, so it must run once per
// result.
Formulation formulation_of(const CaseOptions& o, const Geometry& g, CaseResult& r) {
    const Formulation formulation = o.formulation.value_or(default_formulation(o, r.closed));
    r.formulation = formulation_name(formulation);
    r.alpha = o.alpha;
    // The CFIE is solved as the formulation or as an EFIE run's cross-check
    // (closed conductors); elsewhere a weight of it would be ignored.
    const bool cfie_solved = formulation == Formulation::cfie ||
                             (formulation == Formulation::efie && o.cross_check && o.pec && r.closed);
    // The comparison is exact, so giving the default weight explicitly passes even where no CFIE
    // is solved.
    if (o.alpha != kDefaultCfieAlpha && !cfie_solved)
        throw std::invalid_argument("--alpha: weighs the CFIE, and this run solves none (the " +
                                    std::string(formulation_name(formulation)) +
                                    (o.pec && r.closed && !o.cross_check ? " without its cross-check" : "") +
                                    "); expected no --alpha");
    if (o.pec && !conducting(formulation))
        throw std::invalid_argument("--formulation pmchwt: expected a dielectric body (--material dielectric)");
    if (!o.pec && formulation != Formulation::pmchwt)
        throw std::invalid_argument(std::string("--formulation ") + (formulation == Formulation::efie ? "efie" :
                                    formulation == Formulation::mfie ? "mfie" : "cfie") +
                                    ": expected a perfectly conducting body (--material pec)");
    if (needs_closed_surface(formulation) && !r.closed)
        throw std::invalid_argument(std::string(formulation_name(formulation)) +
                                    " needs a closed surface, and this one has open edges; expected --formulation efie "
                                    "for an open conductor");
    if (needs_closed_surface(formulation)) {
        try {
            check_closed_surface(g.surface);
        } catch (const MeshError& e) {
            if (o.formulation) throw;
            throw MeshError(std::string(e.what()) + " (the " + formulation_name(formulation) +
                            ", the default for a closed conductor, needs it; --formulation efie does not)");
        }
    }
    if (!o.pec) {
        check_no_coincident_faces(g.surface);
    } else if (const auto pairs = coincident_faces(g.surface); !pairs.empty()) {
        // Harmless for a conductor: noted, not refused.
        r.mesh_text += ", " + std::to_string(pairs.size()) + " pair(s) of coincident faces (bodies touching)";
    }
    r.triangles = static_cast<int>(g.surface.mesh.triangles.size());
    r.mean_edge = mean_edge_length(g.surface.mesh);
    // The generated box, cylinder and plate already carry their triangle count in the text; the
    // sphere and mesh files get it here.
    if (o.mesh_file.empty() && g.sphere_body) r.mesh_text += ", " + std::to_string(r.triangles) + " triangles";
    if (!o.mesh_file.empty()) r.mesh_text += ", " + std::to_string(r.triangles) + " triangles";
    if (r.bodies > 1) r.mesh_text += ", " + std::to_string(r.bodies) + " bodies";
    if (!r.closed) r.mesh_text += ", open";
    return formulation;
}

// Needs r.mean_edge from formulation_of: still at its initial 0, it would let every mesh file
// through the edge test below.
std::vector<double> frequencies(const CaseOptions& o, const Geometry& g, CaseResult& r) {
    std::vector<double> ks;
    for (std::size_t i = 0; i < g.frequency_count; ++i) ks.push_back(wavenumber_of(o, i, r.radius));
    // A mesh drawn in millimetres and read as metres is a thousand times too
    // large: named so when ka is beyond the range or the mean edge beyond
    // half the shortest wavelength (fewer than two cells a wavelength
    // cannot carry the currents).
    const std::string millimetres = "is it in millimetres? sie-scatter reads metres";
    for (double k : ks)
        check_derived_range(k * r.radius, limits::kMinKa, limits::kMaxKa, "ka",
                            o.frequency_hz.empty() ? ""
                            : o.mesh_file.empty()  ? " (from --frequency and the radius)"
                                                   : " (from --frequency and the mesh's radius, " + general(r.radius) +
                                                        " m" + (k * r.radius > limits::kMaxKa ? ": " + millimetres : "") +
                                                        ")");
    if (!o.mesh_file.empty()) {
        const double k_top = *std::max_element(ks.begin(), ks.end()), half_wavelength = std::numbers::pi / k_top;
        // At k = 2 per metre half a wavelength is 1.57 m. The hint on units starts at 100 times
        // that: a mesh with 10 edges per wavelength, read a thousand times too large, has edges of
        // 100 wavelengths, or 200 halves.
        if (r.mean_edge > half_wavelength)
            throw std::invalid_argument(o.mesh_file + ": the mean edge is " + general(r.mean_edge) +
                                        " m, longer than half the shortest wavelength, " + general(half_wavelength) +
                                        " m; expected a finer mesh or a lower frequency" +
                                        (r.mean_edge > 100 * half_wavelength ? " (" + millimetres + ")" : ""));
    }
    r.k = ks.front();
    r.ka = r.k * r.radius;
    r.frequency_hz = r.k * kSpeedOfLight / (2.0 * std::numbers::pi);
    // Restores the frequency as given, free of the rounding of the way through k and back.
    if (!o.frequency_hz.empty()) r.frequency_hz = o.frequency_hz.front();

    const std::string material = o.pec ? "PEC " : "dielectric ";
    const std::string dielectric = o.pec ? std::string() : " (eps_r = " + general(o.eps_r) +
                                       (o.mu_r != 1.0 ? ", mu_r = " + general(o.mu_r) : std::string()) + ")";
    r.title = material + g.shape_title + dielectric;
    if (g.shape_title == "sphere") r.title += ", a = " + general(r.radius) + " m";
    // A sweep is titled by its first and last values as listed, not by its smallest and largest.
    if (g.frequency_count == 1)
        r.title += ", ka = " + general(r.ka);
    else
        r.title += ", ka = " + general(r.ka) + " to " + general(ks.back() * r.radius);
    return ks;
}

void waves(const CaseOptions& o, const Geometry& g, CaseResult& r) {
    r.cuts = o.cuts.empty() ? std::vector<Cut>{{true, 0.0}, {true, 90.0}} : o.cuts;
    // Options are compared with their defaults, so an explicit incidence of (180, 0) goes
    // unnoticed here.
    if (o.monostatic) {
        // A monostatic sweep sets the incidence and observes backwards alone.
        if (!o.cuts.empty() || o.incidence_theta != 180.0 || o.incidence_phi != 0.0)
            throw std::invalid_argument(std::string(!o.cuts.empty() ? "--cut" : "--incidence") +
                                        ": applies to a bistatic run; expected none with --monostatic (its angles "
                                        "are those of the sweep)");
        // The polarisation varies fastest: two directions with both polarisations give four waves,
        // the first two from the same direction.
        for (const auto& d : monostatic_directions(*o.monostatic))
            for (Polarization p : o.polarizations) r.incidences.push_back({d[0], d[1], p});
    } else {
        for (Polarization p : o.polarizations) r.incidences.push_back({o.incidence_theta, o.incidence_phi, p});
    }
    // The accuracy target holds for this view alone: one theta-polarised wave from (180, 0) at one
    // frequency, seen on the two default cuts.
    r.default_view = !o.monostatic && o.cuts.empty() && o.incidence_theta == 180.0 && o.incidence_phi == 0.0 &&
                     o.polarizations.size() == 1 && o.polarizations[0] == Polarization::theta &&
                     g.frequency_count == 1;
    if (r.default_view) r.target_db = accuracy_target(o, &r.target_case);
}

}  // namespace sie::solver::scatter_run
