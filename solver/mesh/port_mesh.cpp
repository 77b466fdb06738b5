#include "solver/mesh/port_mesh.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <numeric>
#include <queue>
#include <set>
#include <sstream>

#include "solver/mesh/gmsh_reader.h"
#include "solver/mesh/surface.h"
#include "solver/mesh/vec3.h"
#include "solver/run/excerpt.h"

namespace sie::solver {
namespace {

// Relative tolerances of the aperture fit: flatness and the rectangle's
// sides against the aperture's size; a round rim's spread of radii
// (a polygon of 12 sides departs from its circle by 3.4 per cent, a square
// by 41).
constexpr double kFlatTolerance = 1e-6;
constexpr double kRoundRimSpread = 0.02;
// A round aperture's radius from its area against its rim's mean radius:
// an inscribed polygon of 12 sides has 2.3 per cent less; a folded or
// doubled triangle adds its area and shows here.
constexpr double kRoundAreaTolerance = 0.05;
// Port numbers: port1 .. port<kMaxPortNumber>.
constexpr long kMaxPortNumber = 10000;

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

std::string readable(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", v);
    return buf;
}

// What a physical group's name says about it as a port: not a port (a
// wall), port N, or a name that looks like a port but is not one exactly
// (the reason in `why`).
struct PortName {
    enum { wall, port, faulty } kind = wall;
    long number = 0;
    std::string why;
};

PortName parse_port_name(const std::string& name) {
    PortName r;
    if (name.size() > 4 && name.compare(0, 4, "port") == 0 &&
        std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        const std::string digits = name.substr(4);
        if (digits[0] == '0') {
            r.kind = PortName::faulty;
            r.why = digits.find_first_not_of('0') == std::string::npos
                        ? "port numbers start at 1"
                        : "a port number has no leading zeros";
            return r;
        }
        if (digits.size() > 5 || std::stol(digits) > kMaxPortNumber) {
            r.kind = PortName::faulty;
            r.why = "port numbers run from 1 to " + std::to_string(kMaxPortNumber);
            return r;
        }
        r.kind = PortName::port;
        r.number = std::stol(digits);
        return r;
    }
    // Looks like a port: "port" in any case at the start, once spaces,
    // underscores and dashes are dropped.
    std::string squeezed;
    for (char c : name)
        if (c != ' ' && c != '_' && c != '-' && c != '\t') squeezed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (squeezed.compare(0, 4, "port") == 0) {
        r.kind = PortName::faulty;
        r.why = "a port group is named port<N> exactly (lower case, no spaces, N from 1)";
    }
    return r;
}

// The side of an aperture's plane on which the device lies, from the walls
// that meet its rim: +1 along `normal`, -1 against it. Walls that stay in
// the aperture's plane (a port inside a flat face) are followed across
// until they leave it. Throws with `fail` when walls leave on both sides or
// none leaves.
template <class Fail>
int wall_side(const host::PlainMesh& mesh, const std::vector<int>& tris, const std::vector<bool>& is_wall,
              const std::map<std::pair<int, int>, std::vector<int>>& edge_triangles, const Vec3& centre,
              const Vec3& normal, double tolerance, Fail fail) {
    auto edge_key = [](int a, int b) { return std::pair{std::min(a, b), std::max(a, b)}; };
    std::set<int> own(tris.begin(), tris.end());
    std::vector<char> seen(mesh.triangles.size(), 0);
    std::queue<int> front;
    for (int t : tris)
        for (int e = 0; e < 3; ++e) {
            const auto it = edge_triangles.find(edge_key(mesh.triangles[t][e], mesh.triangles[t][(e + 1) % 3]));
            if (it == edge_triangles.end()) continue;
            for (int u : it->second)
                if (!own.count(u) && is_wall[u] && !seen[u]) {
                    seen[u] = 1;
                    front.push(u);
                }
        }
    int above = 0, below = 0;
    while (!front.empty()) {
        const int t = front.front();
        front.pop();
        double high = 0.0, low = 0.0;
        for (int v : mesh.triangles[t]) {
            const double d = dot(mesh.nodes[v] - centre, normal);
            high = std::max(high, d);
            low = std::min(low, d);
        }
        if (high > tolerance || low < -tolerance) {
            if (high > tolerance && low < -tolerance)
                ++above, ++below;
            else if (high > tolerance)
                ++above;
            else
                ++below;
            continue;
        }
        for (int e = 0; e < 3; ++e) {  // in the plane: go on across it
            const auto it = edge_triangles.find(edge_key(mesh.triangles[t][e], mesh.triangles[t][(e + 1) % 3]));
            for (int u : it->second)
                if (!own.count(u) && is_wall[u] && !seen[u]) {
                    seen[u] = 1;
                    front.push(u);
                }
        }
    }
    if (above && below)
        fail("walls meet the aperture on both sides of its plane (" + std::to_string(above) + " wall triangles on "
             "one side, " + std::to_string(below) + " on the other); expected the device on one side of each port");
    if (!above && !below)
        fail("no wall meets the aperture's rim and leaves its plane; expected the port to close a guide of walls");
    return above ? 1 : -1;
}

// An aperture is one sheet: no edge on more than two of its triangles, and
// with the triangles turned to agree across their shared edges, every one
// faces the same way along the aperture's normal (a moved node that folds
// a triangle over its neighbours turns it round).
template <class Fail>
void check_single_sheet(const host::PlainMesh& mesh, const std::vector<int>& tris, const Vec3& normal,
                        double area, Fail fail) {
    std::map<std::pair<int, int>, std::vector<int>> edges;  // edge -> positions in tris
    for (std::size_t i = 0; i < tris.size(); ++i)
        for (int e = 0; e < 3; ++e) {
            const int a = mesh.triangles[tris[i]][e], b = mesh.triangles[tris[i]][(e + 1) % 3];
            edges[{std::min(a, b), std::max(a, b)}].push_back(static_cast<int>(i));
        }
    for (const auto& [e, on] : edges)
        if (on.size() > 2)
            fail("the aperture overlaps itself (an edge on " + std::to_string(on.size()) + " of its triangles)");
    // Does triangle i run from a to b (true) or from b to a?
    auto runs = [&](int i, int a, int b) {
        const auto& t = mesh.triangles[tris[i]];
        for (int e = 0; e < 3; ++e)
            if (t[e] == a && t[(e + 1) % 3] == b) return true;
        return false;
    };
    std::vector<int> turn(tris.size(), 0);  // +1 kept, -1 reversed, 0 not reached
    for (std::size_t seed = 0; seed < tris.size(); ++seed) {
        if (turn[seed]) continue;
        turn[seed] = 1;
        std::vector<int> stack{static_cast<int>(seed)}, piece;
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            piece.push_back(i);
            for (int e = 0; e < 3; ++e) {
                const int a = mesh.triangles[tris[i]][e], b = mesh.triangles[tris[i]][(e + 1) % 3];
                for (int j : edges[{std::min(a, b), std::max(a, b)}]) {
                    if (j == i) continue;
                    // Agreeing neighbours run their shared edge in opposite directions.
                    const int want = (runs(j, a, b) ? -1 : 1) * turn[i];
                    if (!turn[j]) {
                        turn[j] = want;
                        stack.push_back(j);
                    }
                }
            }
        }
        // The signed areas along the normal of this connected piece.
        double positive = 0.0, negative = 0.0;
        for (int i : piece) {
            const auto& t = mesh.triangles[tris[i]];
            const Vec3 &p = mesh.nodes[t[0]], &q = mesh.nodes[t[1]], &r = mesh.nodes[t[2]];
            const double signed_area = 0.5 * turn[i] * dot(cross(q - p, r - p), normal);
            (signed_area > 0.0 ? positive : negative) += std::abs(signed_area);
        }
        if (std::min(positive, negative) > kFlatTolerance * area)
            fail("the aperture folds over itself (triangles of " +
                 readable(std::min(positive, negative) * 1e6) +
                 " mm^2 face the other way); expected one flat sheet");
    }
}

// A round aperture (inner radius 0 for a disc) covers its fitted shape and
// no more: every node between the rims, and the triangles' area that of
// the annulus or disc within kRoundAreaTolerance.
template <class Fail>
void round_fit_holds(const host::PlainMesh& mesh, const std::set<int>& nodes, const Vec3& centre, double inner,
                     double outer, double area, Fail fail) {
    for (int v : nodes) {
        const double r = norm(mesh.nodes[v] - centre);
        if (r > outer * (1.0 + kRoundRimSpread) || r < inner * (1.0 - kRoundRimSpread))
            fail("the aperture's triangles reach outside its fitted " + std::string(inner > 0 ? "annulus" : "disc") +
                 " (a node " + readable(r * 1e3) + " mm from the centre, rims at " +
                 (inner > 0 ? readable(inner * 1e3) + " and " : std::string()) + readable(outer * 1e3) +
                 " mm); expected one flat sheet inside the rim");
    }
    const double expected = std::numbers::pi * (outer * outer - inner * inner);
    if (std::abs(area - expected) > 2.0 * kRoundAreaTolerance * expected)
        fail("the aperture's triangles cover " + readable(area * 1e6) + " mm^2, its rims enclose " +
             readable(expected * 1e6) + " mm^2; expected one sheet without folds or overlaps");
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

// The aperture's plane: its area A = sum a_t, area-weighted centroid
// c = sum a_t (p + q + r) / 3 / A and unit normal along sum of the
// triangles' normals (each turned to agree with the largest triangle's).
struct AperturePlane {
    double area = 0.0;
    Vec3 centre{0, 0, 0}, normal{0, 0, 0};
};

template <class Fail>
AperturePlane aperture_plane(const host::PlainMesh& mesh, const std::vector<int>& tris, Fail fail) {
    double largest = 0.0;
    Vec3 first{0, 0, 0};
    for (int t : tris) {
        const Vec3 &p = mesh.nodes[mesh.triangles[t][0]], &q = mesh.nodes[mesh.triangles[t][1]],
                   &r = mesh.nodes[mesh.triangles[t][2]];
        const Vec3 n2 = cross(q - p, r - p);
        if (norm(n2) > largest) largest = norm(n2), first = n2;
    }
    AperturePlane plane;
    for (int t : tris) {
        const Vec3 &p = mesh.nodes[mesh.triangles[t][0]], &q = mesh.nodes[mesh.triangles[t][1]],
                   &r = mesh.nodes[mesh.triangles[t][2]];
        Vec3 n2 = cross(q - p, r - p);
        const double a = 0.5 * norm(n2);
        if (dot(n2, first) < 0.0) n2 = -1.0 * n2;
        plane.normal = plane.normal + n2;
        plane.centre = plane.centre + (a / 3.0) * (p + q + r);
        plane.area += a;
    }
    if (!(plane.area > 0.0) || !(norm(plane.normal) > 0.0))
        fail("the aperture has no area (its triangles are degenerate)");
    plane.centre = (1.0 / plane.area) * plane.centre;
    plane.normal = (1.0 / norm(plane.normal)) * plane.normal;
    return plane;
}

// Every node within kFlatTolerance sqrt(A) of the plane: |(x - c) . n|.
template <class Fail>
void check_flat(const host::PlainMesh& mesh, const std::set<int>& nodes, const AperturePlane& plane, Fail fail) {
    const double size = std::sqrt(plane.area);
    for (int v : nodes) {
        const double off = std::abs(dot(mesh.nodes[v] - plane.centre, plane.normal));
        if (off > kFlatTolerance * size) {
            char msg[160];
            std::snprintf(msg, sizeof msg, "the aperture is not flat (a node lies %.3g mm off its plane)", off * 1e3);
            fail(msg);
        }
    }
}

// Rim loops: the edges used once within the aperture, joined by their
// nodes (union-find); the nodes of each loop, keyed by its root.
std::map<int, std::vector<int>> rim_loops(const host::PlainMesh& mesh, const std::vector<int>& tris) {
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
    return loops;
}

// A loop's mean distance r from the centre (into mean) and its largest
// relative spread max |r_v - r| / r.
double rim_spread(const host::PlainMesh& mesh, const std::vector<int>& loop, const Vec3& centre, double& mean) {
    mean = 0.0;
    for (int v : loop) mean += norm(mesh.nodes[v] - centre);
    mean /= loop.size();
    double worst = 0.0;
    for (int v : loop) worst = std::max(worst, std::abs(norm(mesh.nodes[v] - centre) - mean) / mean);
    return worst;
}

// The rim's extent [u0, u1] x [v0, v1] along a frame's axes, from the
// centre.
struct RimBox {
    double u0 = 1e300, u1 = -1e300, v0 = 1e300, v1 = -1e300;
};

RimBox rim_box(const host::PlainMesh& mesh, const std::vector<int>& rim, const Vec3& centre,
               const host::PortFrame& f) {
    RimBox b;
    for (int v : rim) {
        const Vec3 d = mesh.nodes[v] - centre;
        b.u0 = std::min(b.u0, dot(d, f.axis_x));
        b.u1 = std::max(b.u1, dot(d, f.axis_x));
        b.v0 = std::min(b.v0, dot(d, f.axis_y));
        b.v1 = std::max(b.v1, dot(d, f.axis_y));
    }
    return b;
}

// A rectangular aperture of one rim: its axes the principal axes of the
// rim nodes (angle = atan2(2 Sxy, Sxx - Syy) / 2 in the plane's e1, e2),
// axis_x along the longer side; every rim node on the bounding rectangle,
// every node inside it, and its area that of the rectangle. The frame's
// origin is the rectangle's corner.
template <class Fail>
host::GuideAperture fit_rectangle(const host::PlainMesh& mesh, const std::vector<int>& rim, const std::set<int>& nodes,
                                  const AperturePlane& plane, const Vec3& e1, const Vec3& e2, Fail fail) {
    const Vec3& centre = plane.centre;
    double sxx = 0, syy = 0, sxy = 0;
    for (int v : rim) {
        const Vec3 d = mesh.nodes[v] - centre;
        const double x = dot(d, e1), y = dot(d, e2);
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
    }
    const double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    const Vec3 axis = std::cos(angle) * e1 + std::sin(angle) * e2;
    host::PortFrame f = host::make_port_frame(centre, plane.normal, signed_axis(axis, plane.normal));
    RimBox b = rim_box(mesh, rim, centre, f);
    if (b.u1 - b.u0 < b.v1 - b.v0) {  // axis_x along the longer side
        f = host::make_port_frame(centre, plane.normal, signed_axis(f.axis_y, plane.normal));
        b = rim_box(mesh, rim, centre, f);
    }
    const double tol = kFlatTolerance * std::sqrt(plane.area);
    for (int v : rim) {
        const Vec3 d = mesh.nodes[v] - centre;
        const double u = dot(d, f.axis_x), w = dot(d, f.axis_y);
        if (std::min({u - b.u0, b.u1 - u, w - b.v0, b.v1 - w}) > tol)
            fail("the aperture is not a rectangle, disc or annulus (a rim node lies inside its bounding "
                 "rectangle and off its circle)");
    }
    for (int v : nodes) {
        const Vec3 d = mesh.nodes[v] - centre;
        const double u = dot(d, f.axis_x), w = dot(d, f.axis_y);
        if (std::min({u - b.u0, b.u1 - u, w - b.v0, b.v1 - w}) < -tol)
            fail("the aperture's triangles reach outside its rim's rectangle (a node " +
                 readable(-1e3 * std::min({u - b.u0, b.u1 - u, w - b.v0, b.v1 - w})) +
                 " mm outside); expected one flat sheet inside the rim");
    }
    if (std::abs((b.u1 - b.u0) * (b.v1 - b.v0) - plane.area) > 1e-6 * plane.area)
        fail("the aperture is not a rectangle, disc or annulus (its area differs from its bounding "
             "rectangle's)");
    host::GuideAperture ap;
    ap.kind = SIE_PORT_RECTANGULAR;
    ap.dim_a = b.u1 - b.u0;
    ap.dim_b = b.v1 - b.v0;
    ap.frame = f;
    for (int c = 0; c < 3; ++c) ap.frame.origin[c] = centre[c] + b.u0 * f.axis_x[c] + b.v0 * f.axis_y[c];
    return ap;
}

// The aperture of a port's triangles: flat, one sheet, its normal into the
// guide (away from the walls); one round rim a disc (radius sqrt(A / pi)),
// one other rim a rectangle, two round rims of different radii an annulus.
host::GuideAperture fit_aperture(const host::PlainMesh& mesh, const std::vector<int>& tris,
                                 const std::vector<bool>& is_wall,
                                 const std::map<std::pair<int, int>, std::vector<int>>& edge_triangles,
                                 const std::string& where) {
    auto fail = [&](const std::string& why) { throw MeshError(where + ": " + why); };
    AperturePlane plane = aperture_plane(mesh, tris, fail);
    const Vec3& centre = plane.centre;
    const double area = plane.area;
    std::set<int> nodes;
    for (int t : tris)
        for (int v : mesh.triangles[t]) nodes.insert(v);
    check_flat(mesh, nodes, plane, fail);
    check_single_sheet(mesh, tris, plane.normal, area, fail);
    if (wall_side(mesh, tris, is_wall, edge_triangles, centre, plane.normal, kFlatTolerance * std::sqrt(area), fail) <
        0)
        plane.normal = -1.0 * plane.normal;
    const Vec3& normal = plane.normal;

    const std::map<int, std::vector<int>> loops = rim_loops(mesh, tris);
    // In-plane axes: e1 the coordinate axis least along the normal, made
    // perpendicular to it; e2 = n x e1.
    Vec3 e1 = std::abs(normal[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    e1 = e1 - dot(e1, normal) * normal;
    e1 = (1.0 / norm(e1)) * e1;
    const Vec3 e2 = cross(normal, e1);
    host::GuideAperture ap;
    if (loops.size() == 1) {
        const std::vector<int>& rim = loops.begin()->second;
        double mean = 0.0;
        if (rim_spread(mesh, rim, centre, mean) < kRoundRimSpread) {
            ap.kind = SIE_PORT_CIRCULAR;
            ap.dim_a = std::sqrt(area / std::numbers::pi);
            round_fit_holds(mesh, nodes, centre, 0.0, mean, area, fail);
            ap.frame = host::make_port_frame(centre, normal, signed_axis(e1, normal));
            return ap;
        }
        return fit_rectangle(mesh, rim, nodes, plane, e1, e2, fail);
    }
    if (loops.size() == 2) {
        double r1 = 0.0, r2 = 0.0;
        auto it = loops.begin();
        const double s1 = rim_spread(mesh, it->second, centre, r1);
        const double s2 = rim_spread(mesh, std::next(it)->second, centre, r2);
        if (s1 < kRoundRimSpread && s2 < kRoundRimSpread && std::abs(r1 - r2) > kRoundRimSpread * std::max(r1, r2)) {
            ap.kind = SIE_PORT_COAXIAL;
            ap.dim_a = std::min(r1, r2);
            ap.dim_b = std::max(r1, r2);
            round_fit_holds(mesh, nodes, centre, ap.dim_a, ap.dim_b, area, fail);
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
    for (const auto& [tag, name] : names) {
        const PortName p = parse_port_name(name);
        if (p.kind == PortName::faulty)
            throw MeshError(path + ": group \"" + escaped_excerpt(name) + "\": " + p.why +
                            "; expected port1, port2, ... or a wall name that does not start with port");
    }
    std::map<int, std::vector<int>> port_tris;  // port number -> triangles
    std::vector<int> walls;
    std::vector<bool> is_wall(s.mesh.triangles.size(), false);
    for (std::size_t t = 0; t < s.mesh.triangles.size(); ++t) {
        const auto it = names.find(s.mesh.region[t]);
        const PortName p = it != names.end() ? parse_port_name(it->second) : PortName{};
        if (p.kind == PortName::port) {
            port_tris[static_cast<int>(p.number)].push_back(static_cast<int>(t));
        } else {
            walls.push_back(static_cast<int>(t));
            is_wall[t] = true;
        }
    }
    if (port_tris.empty())
        throw MeshError(path + ": no port group; expected physical surfaces named port1, port2, ...");
    const int last = port_tris.rbegin()->first;
    for (int p = 1; p <= last; ++p)
        if (!port_tris.count(p))
            throw MeshError(path + ": the port group port" + std::to_string(p) + " is missing (port" +
                            std::to_string(last) + " exists); expected port1 .. port" + std::to_string(last));
    std::map<std::pair<int, int>, std::vector<int>> edge_triangles;
    for (std::size_t t = 0; t < s.mesh.triangles.size(); ++t)
        for (int e = 0; e < 3; ++e) {
            const int a = s.mesh.triangles[t][e], b = s.mesh.triangles[t][(e + 1) % 3];
            edge_triangles[{std::min(a, b), std::max(a, b)}].push_back(static_cast<int>(t));
        }
    host::GuideMesh g;
    g.mesh.nodes = s.mesh.nodes;
    auto append = [&](int t) {
        g.mesh.triangles.push_back(s.mesh.triangles[t]);
        g.mesh.region.push_back(1);
    };
    for (const auto& [p, tris] : port_tris) {
        host::GuideAperture ap =
            fit_aperture(s.mesh, tris, is_wall, edge_triangles, path + ": group port" + std::to_string(p));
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
