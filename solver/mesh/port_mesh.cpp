#include "solver/mesh/port_mesh.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <numeric>
#include <regex>
#include <set>
#include <sstream>

#include "solver/mesh/gmsh_reader.h"
#include "solver/mesh/surface.h"
#include "solver/mesh/vec3.h"

namespace sie::solver {
namespace {

// Relative tolerances of the aperture fit: flatness and the rectangle's
// sides against the aperture's size; a round rim's spread of radii
// (a polygon of 12 sides departs from its circle by 3.4 per cent, a square
// by 41).
constexpr double kFlatTolerance = 1e-6;
constexpr double kRoundRimSpread = 0.02;

// Physical names of dimension 2 from the $PhysicalNames section.
std::map<int, std::string> physical_names(const std::string& path) {
    std::ifstream in(path);
    std::map<int, std::string> names;
    std::string line;
    while (std::getline(in, line) && line.rfind("$PhysicalNames", 0) != 0) {
    }
    if (!in) return names;
    std::getline(in, line);  // count
    while (std::getline(in, line) && line.rfind("$EndPhysicalNames", 0) != 0) {
        std::istringstream s(line);
        int dim = 0, tag = 0;
        std::string rest;
        if (!(s >> dim >> tag)) continue;
        std::getline(s, rest);
        const std::size_t a = rest.find('"'), b = rest.rfind('"');
        if (dim == 2 && a != std::string::npos && b > a) names[tag] = rest.substr(a + 1, b - a - 1);
    }
    return names;
}

// The unit vector of the frame rule: sign chosen so that normal x axis has
// its largest component positive.
Vec3 signed_axis(const Vec3& axis, const Vec3& normal) {
    const Vec3 y = cross(normal, axis);
    int big = 0;
    for (int c = 1; c < 3; ++c)
        if (std::abs(y[c]) > std::abs(y[big])) big = c;
    return y[big] < 0.0 ? -1.0 * axis : axis;
}

host::GuideAperture fit_aperture(const host::PlainMesh& mesh, const std::vector<int>& tris, const Vec3& body_centre,
                                 const std::string& where) {
    auto fail = [&](const std::string& why) { throw MeshError(where + ": " + why); };
    // Area-weighted centroid and normal (triangle normals turned to agree).
    double area = 0.0;
    Vec3 centre{0, 0, 0}, normal{0, 0, 0}, first{0, 0, 0};
    for (int t : tris) {
        const Vec3 &p = mesh.nodes[mesh.triangles[t][0]], &q = mesh.nodes[mesh.triangles[t][1]],
                   &r = mesh.nodes[mesh.triangles[t][2]];
        Vec3 n2 = cross(q - p, r - p);
        const double a = 0.5 * norm(n2);
        if (norm(first) == 0.0) first = n2;
        if (dot(n2, first) < 0.0) n2 = -1.0 * n2;
        normal = normal + n2;
        centre = centre + (a / 3.0) * (p + q + r);
        area += a;
    }
    if (!(area > 0.0)) fail("the aperture has no area");
    centre = (1.0 / area) * centre;
    normal = (1.0 / norm(normal)) * normal;
    const double size = std::sqrt(area);
    std::set<int> nodes;
    for (int t : tris)
        for (int v : mesh.triangles[t]) nodes.insert(v);
    for (int v : nodes) {
        const double off = std::abs(dot(mesh.nodes[v] - centre, normal));
        if (off > kFlatTolerance * size) {
            char msg[160];
            std::snprintf(msg, sizeof msg, "the aperture is not flat (a node lies %.3g mm off its plane)", off * 1e3);
            fail(msg);
        }
    }
    if (dot(body_centre - centre, normal) < 0.0) normal = -1.0 * normal;

    // Rim loops: edges used once within the aperture, joined by their nodes.
    std::map<std::pair<int, int>, int> uses;
    for (int t : tris)
        for (int e = 0; e < 3; ++e) {
            const int a = mesh.triangles[t][e], b = mesh.triangles[t][(e + 1) % 3];
            ++uses[{std::min(a, b), std::max(a, b)}];
        }
    std::map<int, int> parent;
    std::function<int(int)> root = [&](int x) { return parent[x] == x ? x : parent[x] = root(parent[x]); };
    for (const auto& [e, n] : uses)
        if (n == 1) {
            parent.try_emplace(e.first, e.first);
            parent.try_emplace(e.second, e.second);
            parent[root(e.first)] = root(e.second);
        }
    std::map<int, std::vector<int>> loops;
    for (const auto& [v, p] : parent) loops[root(v)].push_back(v);
    auto spread = [&](const std::vector<int>& loop, double& mean) {
        mean = 0.0;
        for (int v : loop) mean += norm(mesh.nodes[v] - centre);
        mean /= loop.size();
        double worst = 0.0;
        for (int v : loop) worst = std::max(worst, std::abs(norm(mesh.nodes[v] - centre) - mean) / mean);
        return worst;
    };
    // In-plane axes: the principal axes of the rim nodes.
    Vec3 e1 = std::abs(normal[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    e1 = e1 - dot(e1, normal) * normal;
    e1 = (1.0 / norm(e1)) * e1;
    const Vec3 e2 = cross(normal, e1);
    host::GuideAperture ap;
    if (loops.size() == 1) {
        const std::vector<int>& rim = loops.begin()->second;
        double mean = 0.0;
        if (spread(rim, mean) < kRoundRimSpread) {
            ap.kind = SIE_PORT_CIRCULAR;
            ap.dim_a = std::sqrt(area / std::numbers::pi);
            ap.frame = host::make_port_frame(centre, normal, signed_axis(e1, normal));
            return ap;
        }
        double sxx = 0, syy = 0, sxy = 0;
        for (int v : rim) {
            const Vec3 d = mesh.nodes[v] - centre;
            const double x = dot(d, e1), y = dot(d, e2);
            sxx += x * x;
            syy += y * y;
            sxy += x * y;
        }
        const double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
        Vec3 axis = std::cos(angle) * e1 + std::sin(angle) * e2;
        for (int pass = 0; pass < 2; ++pass) {
            axis = signed_axis(axis, normal);
            const host::PortFrame f = host::make_port_frame(centre, normal, axis);
            double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
            for (int v : rim) {
                const Vec3 d = mesh.nodes[v] - centre;
                u0 = std::min(u0, dot(d, f.axis_x));
                u1 = std::max(u1, dot(d, f.axis_x));
                v0 = std::min(v0, dot(d, f.axis_y));
                v1 = std::max(v1, dot(d, f.axis_y));
            }
            if (u1 - u0 < v1 - v0 && pass == 0) {  // axis_x along the longer side
                axis = f.axis_y;
                continue;
            }
            const double tol = kFlatTolerance * size;
            for (int v : rim) {
                const Vec3 d = mesh.nodes[v] - centre;
                const double u = dot(d, f.axis_x), w = dot(d, f.axis_y);
                if (std::min({u - u0, u1 - u, w - v0, v1 - w}) > tol)
                    fail("the aperture is not a rectangle, disc or annulus (a rim node lies inside its bounding "
                         "rectangle and off its circle)");
            }
            if (std::abs((u1 - u0) * (v1 - v0) - area) > 1e-6 * area)
                fail("the aperture is not a rectangle, disc or annulus (its area differs from its bounding "
                     "rectangle's)");
            ap.kind = SIE_PORT_RECTANGULAR;
            ap.dim_a = u1 - u0;
            ap.dim_b = v1 - v0;
            ap.frame = f;
            for (int c = 0; c < 3; ++c) ap.frame.origin[c] = centre[c] + u0 * f.axis_x[c] + v0 * f.axis_y[c];
            return ap;
        }
    }
    if (loops.size() == 2) {
        double r1 = 0.0, r2 = 0.0;
        auto it = loops.begin();
        const double s1 = spread(it->second, r1);
        const double s2 = spread(std::next(it)->second, r2);
        if (s1 < kRoundRimSpread && s2 < kRoundRimSpread && std::abs(r1 - r2) > kRoundRimSpread * std::max(r1, r2)) {
            ap.kind = SIE_PORT_COAXIAL;
            ap.dim_a = std::min(r1, r2);
            ap.dim_b = std::max(r1, r2);
            ap.frame = host::make_port_frame(centre, normal, signed_axis(e1, normal));
            return ap;
        }
    }
    fail("the aperture is not a rectangle, disc or annulus (" + std::to_string(loops.size()) + " rim" +
         (loops.size() == 1 ? "" : "s") + ", not round or rectangular)");
    return ap;
}

}  // namespace

host::GuideMesh read_port_mesh(const std::string& path) {
    const SurfaceMesh s = read_gmsh(path);
    const std::map<int, std::string> names = physical_names(path);
    std::map<int, std::vector<int>> port_tris;  // port number -> triangles
    std::vector<int> walls;
    const std::regex port_name("port([0-9]+)");
    for (std::size_t t = 0; t < s.mesh.triangles.size(); ++t) {
        const auto it = names.find(s.mesh.region[t]);
        std::smatch m;
        if (it != names.end() && std::regex_match(it->second, m, port_name))
            port_tris[std::stoi(m[1])].push_back(static_cast<int>(t));
        else
            walls.push_back(static_cast<int>(t));
    }
    if (port_tris.empty())
        throw MeshError(path + ": no port group; expected physical surfaces named port1, port2, ...");
    const int last = port_tris.rbegin()->first;
    for (int p = 1; p <= last; ++p)
        if (!port_tris.count(p))
            throw MeshError(path + ": the port group port" + std::to_string(p) + " is missing (port" +
                            std::to_string(last) + " exists); expected port1 .. port" + std::to_string(last));
    Vec3 body{0, 0, 0};
    for (const auto& n : s.mesh.nodes) body = body + n;
    body = (1.0 / s.mesh.nodes.size()) * body;
    host::GuideMesh g;
    g.mesh.nodes = s.mesh.nodes;
    auto append = [&](int t) {
        g.mesh.triangles.push_back(s.mesh.triangles[t]);
        g.mesh.region.push_back(1);
    };
    for (const auto& [p, tris] : port_tris) {
        host::GuideAperture ap = fit_aperture(s.mesh, tris, body, path + ": group port" + std::to_string(p));
        ap.triangles.first = static_cast<int>(g.mesh.triangles.size());
        for (int t : tris) append(t);
        ap.triangles.last = static_cast<int>(g.mesh.triangles.size()) - 1;
        g.apertures.push_back(ap);
    }
    for (int t : walls) append(t);
    if (g.apertures.size() >= 2) {
        const Vec3 d = g.apertures[1].frame.origin - g.apertures[0].frame.origin;
        g.length = std::abs(dot(d, g.apertures[0].frame.unit_normal));
    }
    return g;
}

}  // namespace sie::solver
