#include "solver/antenna/antenna_devices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>

#include "host/ports.h"

namespace sie::solver {
namespace {

using P3 = std::array<double, 3>;

P3 lerp(const P3& p, const P3& q, double t) {
    return {p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t, p[2] + (q[2] - p[2]) * t};
}

double dist(const P3& p, const P3& q) { return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]); }

// The fewest cells no longer than `cell`, at least `at_least`, rounded up
// to an even count (the walls' meshes are mirror-symmetric).
int cells_for(double length, double cell, int at_least) {
    const int n = std::max(at_least, static_cast<int>(std::ceil(length / cell - 1e-9)));
    return n + n % 2;
}

// A wall between two rails: row k runs from left[k] to right[k] in
// counts[k] equal cells (an even number); consecutive rows are joined by a
// strip, advancing on whichever row has the nearer next node (by the
// fraction across), so that rows of different counts meet without hanging
// nodes. The left half of each strip is triangulated from the left rail
// and the right half as its mirror image, so a wall symmetric about its
// centre line gets a mirror-symmetric mesh (and so does the device's
// pattern, to rounding). Nodes are appended unwelded.
void loft(host::PlainMesh& mesh, const std::vector<P3>& left, const std::vector<P3>& right,
          const std::vector<int>& counts) {
    std::vector<std::vector<int>> rows(left.size());
    for (std::size_t k = 0; k < left.size(); ++k) {
        if (counts[k] % 2 != 0) throw std::logic_error("loft: odd row count");
        for (int i = 0; i <= counts[k]; ++i) {
            rows[k].push_back(static_cast<int>(mesh.nodes.size()));
            mesh.nodes.push_back(lerp(left[k], right[k], static_cast<double>(i) / counts[k]));
        }
    }
    for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
        const std::vector<int>& p = rows[k];
        const std::vector<int>& q = rows[k + 1];
        const int n = counts[k], m = counts[k + 1];
        const int hn = n / 2, hm = m / 2;
        int i = 0, j = 0;
        auto add = [&](int a, int b, int c) {
            mesh.triangles.push_back({a, b, c});
            mesh.region.push_back(1);
        };
        while (i < hn || j < hm) {
            const double next_p = i < hn ? static_cast<double>(i + 1) / n : 2.0;
            const double next_q = j < hm ? static_cast<double>(j + 1) / m : 2.0;
            if (next_p <= next_q) {
                add(p[i], p[i + 1], q[j]);
                add(p[n - i], q[m - j], p[n - i - 1]);  // mirror image
                ++i;
            } else {
                add(p[i], q[j + 1], q[j]);
                add(p[n - i], q[m - j], q[m - j - 1]);
                ++j;
            }
        }
    }
}

// The four walls of a guide whose cross-section [x0(z), x1(z)] x [y0(z),
// y1(z)] is given at the stations z: broad walls (y = y0, y1) with at least
// `na` cells across, narrow walls (x = x0, x1) with at least `nb`.
struct Section {
    double z, x0, x1, y0, y1;
};

void guide_walls(host::PlainMesh& mesh, const std::vector<Section>& s, double cell, int na, int nb) {
    std::vector<P3> l, r;
    std::vector<int> counts;
    auto wall = [&](auto corner_l, auto corner_r, bool broad) {
        l.clear();
        r.clear();
        counts.clear();
        for (const Section& c : s) {
            l.push_back(corner_l(c));
            r.push_back(corner_r(c));
            counts.push_back(cells_for(dist(l.back(), r.back()), cell, broad ? na : nb));
        }
        loft(mesh, l, r, counts);
    };
    wall([](const Section& c) { return P3{c.x0, c.y0, c.z}; }, [](const Section& c) { return P3{c.x1, c.y0, c.z}; },
         true);
    wall([](const Section& c) { return P3{c.x0, c.y1, c.z}; }, [](const Section& c) { return P3{c.x1, c.y1, c.z}; },
         true);
    wall([](const Section& c) { return P3{c.x0, c.y0, c.z}; }, [](const Section& c) { return P3{c.x0, c.y1, c.z}; },
         false);
    wall([](const Section& c) { return P3{c.x1, c.y0, c.z}; }, [](const Section& c) { return P3{c.x1, c.y1, c.z}; },
         false);
}

// Stations from z0 to z1 in equal steps no longer than `cell` along the
// slant `slant`.
void add_stations(std::vector<double>& z, double z0, double z1, double slant, double cell) {
    const int n = cells_for(slant, cell, 1);
    for (int i = z.empty() ? 0 : 1; i <= n; ++i) z.push_back(z0 + (z1 - z0) * i / n);
}

// The port aperture of the guide [0, a] x [0, b] at z = 0, normal +z (into
// the device), axis_x along x: first in the triangle table, meshed as two
// mirror-image lofts from the line y = b / 2, every triangle turned so
// that its normal is +z.
host::GuideMesh with_port(double a, double b, int na, int nb) {
    host::GuideMesh device;
    host::GuideAperture ap;
    ap.kind = SIE_PORT_RECTANGULAR;
    ap.frame = host::make_port_frame({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
    ap.dim_a = a;
    ap.dim_b = b;
    for (int half = 0; half < 2; ++half) {
        std::vector<P3> l, r;
        std::vector<int> counts;
        for (int k = 0; k <= nb / 2; ++k) {
            const double y = b / 2 + (half == 0 ? -1.0 : 1.0) * b * k / nb;
            l.push_back({0.0, y, 0.0});
            r.push_back({a, y, 0.0});
            counts.push_back(na);
        }
        loft(device.mesh, l, r, counts);
    }
    for (auto& t : device.mesh.triangles) {
        const P3 &p = device.mesh.nodes[t[0]], &q = device.mesh.nodes[t[1]], &u = device.mesh.nodes[t[2]];
        const double nz = (q[0] - p[0]) * (u[1] - p[1]) - (q[1] - p[1]) * (u[0] - p[0]);
        if (nz < 0) std::swap(t[1], t[2]);
    }
    ap.triangles = {0, static_cast<int>(device.mesh.triangles.size()) - 1};
    device.apertures.push_back(ap);
    return device;
}

void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

// Guide cells across a and b: no longer than `cell`, at least `port_cells`
// across a and half as many across b, so the port's modal fields (and
// their projection onto the cap's RWG functions) are resolved.
int across_a(double a, double cell, int port_cells) { return cells_for(a, cell, std::max(2, port_cells)); }
int across_b(double b, double cell, int port_cells) { return cells_for(b, cell, std::max(1, (port_cells + 1) / 2)); }

}  // namespace

host::GuideMesh open_guide_mesh(const OpenGuideGeometry& g) {
    require(g.a > 0 && g.b > 0 && g.b <= g.a, "the guide needs 0 < b <= a");
    require(g.length > 0, "--length must be positive");
    require(g.cell > 0, "the mesh cell must be positive");
    const bool flange = g.flange_w > 0 || g.flange_h > 0;
    if (flange)
        require(g.flange_w > g.a + 1e-9 && g.flange_h > g.b + 1e-9,
                "--flange W,H must be larger than the guide (" + std::to_string(g.a) + " x " + std::to_string(g.b) +
                    " m)");
    const int na = across_a(g.a, g.cell, g.port_cells), nb = across_b(g.b, g.cell, g.port_cells);
    host::GuideMesh device = with_port(g.a, g.b, na, nb);
    std::vector<double> z;
    add_stations(z, 0.0, g.length, g.length, g.cell);
    std::vector<Section> s;
    for (double zi : z) s.push_back({zi, 0.0, g.a, 0.0, g.b});
    guide_walls(device.mesh, s, g.cell, na, nb);
    if (flange) {
        // Eight plates around the mouth in the plane z = length, on the grid
        // lines of the mouth's rim.
        const double x0 = -(g.flange_w - g.a) / 2, x1 = g.a + (g.flange_w - g.a) / 2;
        const double y0 = -(g.flange_h - g.b) / 2, y1 = g.b + (g.flange_h - g.b) / 2;
        const int sx = cells_for(-x0, g.cell, 2), sy = cells_for(-y0, g.cell, 2);
        const double zl = g.length;
        // A plate [xa, xb] x [ya, yb] lofted along y from y_from to y_to.
        auto plate = [&](double xa, double xb, int nx, double y_from, double y_to, int ny) {
            std::vector<P3> l, r;
            std::vector<int> counts;
            for (int k = 0; k <= ny; ++k) {
                const double y = y_from + (y_to - y_from) * k / ny;
                l.push_back({xa, y, zl});
                r.push_back({xb, y, zl});
                counts.push_back(nx);
            }
            loft(device.mesh, l, r, counts);
        };
        // Bottom and top rows lofted from the outer edge inwards (mirror
        // images about y = b / 2); the sides beside the mouth from the
        // middle line outwards.
        for (const auto& [xa, xb, nx] : {std::tuple{x0, 0.0, sx}, std::tuple{0.0, g.a, na}, std::tuple{g.a, x1, sx}}) {
            plate(xa, xb, nx, y0, 0.0, sy);
            plate(xa, xb, nx, y1, g.b, sy);
        }
        for (const auto& [xa, xb, nx] : {std::tuple{x0, 0.0, sx}, std::tuple{g.a, x1, sx}}) {
            plate(xa, xb, nx, g.b / 2, 0.0, nb / 2);
            plate(xa, xb, nx, g.b / 2, g.b, nb / 2);
        }
    }
    host::weld_nodes(device.mesh, 1e-9);
    device.length = g.length;
    return device;
}

double horn_apex_h(const HornGeometry& g) {
    return g.aperture_a > g.a ? g.length * g.aperture_a / (g.aperture_a - g.a)
                              : std::numeric_limits<double>::infinity();
}
double horn_apex_e(const HornGeometry& g) {
    return g.aperture_b > g.b ? g.length * g.aperture_b / (g.aperture_b - g.b)
                              : std::numeric_limits<double>::infinity();
}

host::GuideMesh horn_mesh(const HornGeometry& g) {
    require(g.a > 0 && g.b > 0 && g.b <= g.a, "the guide needs 0 < b <= a");
    require(g.aperture_a >= g.a && g.aperture_b >= g.b,
            "--aperture A,B must be at least the feed guide (" + std::to_string(g.a) + " x " + std::to_string(g.b) +
                " m)");
    require(g.length > 0 && g.feed_length > 0, "--length and --feed-length must be positive");
    require(g.cell > 0, "the mesh cell must be positive");
    const int na = across_a(g.a, g.cell, g.port_cells), nb = across_b(g.b, g.cell, g.port_cells);
    host::GuideMesh device = with_port(g.a, g.b, na, nb);
    std::vector<double> z;
    add_stations(z, 0.0, g.feed_length, g.feed_length, g.cell);
    const double flare = std::max(g.aperture_a - g.a, g.aperture_b - g.b) / 2;
    add_stations(z, g.feed_length, g.feed_length + g.length, std::hypot(g.length, flare), g.cell);
    std::vector<Section> s;
    for (double zi : z) {
        const double t = std::clamp((zi - g.feed_length) / g.length, 0.0, 1.0);
        const double ha = (g.aperture_a - g.a) / 2 * t, hb = (g.aperture_b - g.b) / 2 * t;
        s.push_back({zi, -ha, g.a + ha, -hb, g.b + hb});
    }
    guide_walls(device.mesh, s, g.cell, na, nb);
    host::weld_nodes(device.mesh, 1e-9);
    device.length = g.feed_length + g.length;
    return device;
}

namespace {

// Rings about the z axis: ring k of radius r[k] at height z[k] with
// counts[k] nodes at angles 2 pi j / counts[k]; consecutive rings joined
// by a periodic strip advancing on the nearer next node by angle.
void ring_loft(host::PlainMesh& mesh, const std::vector<double>& r, const std::vector<double>& z,
               const std::vector<int>& counts) {
    std::vector<std::vector<int>> rows(r.size());
    for (std::size_t k = 0; k < r.size(); ++k)
        for (int j = 0; j < counts[k]; ++j) {
            const double t = 2.0 * 3.14159265358979323846 * j / counts[k];
            rows[k].push_back(static_cast<int>(mesh.nodes.size()));
            mesh.nodes.push_back({r[k] * std::cos(t), r[k] * std::sin(t), z[k]});
        }
    for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
        const int n = counts[k], m = counts[k + 1];
        auto p = [&](int i) { return rows[k][i % n]; };
        auto q = [&](int j) { return rows[k + 1][j % m]; };
        int i = 0, j = 0;
        while (i < n || j < m) {
            const double next_p = i < n ? static_cast<double>(i + 1) / n : 2.0;
            const double next_q = j < m ? static_cast<double>(j + 1) / m : 2.0;
            if (next_p <= next_q) {
                mesh.triangles.push_back({p(i), p(i + 1), q(j)});
                ++i;
            } else {
                mesh.triangles.push_back({p(i), q(j + 1), q(j)});
                ++j;
            }
            mesh.region.push_back(1);
        }
    }
}

}  // namespace

host::GuideMesh monopole_mesh(const MonopoleGeometry& g) {
    require(g.inner_radius > 0 && g.outer_radius > g.inner_radius, "the coaxial feed needs 0 < a < b");
    require(g.ground > g.outer_radius * 1.5, "--ground must exceed the coaxial line's outer radius by half");
    require(g.height > 0 && g.cell > 0 && g.sectors >= 6 && g.sectors % 2 == 0,
            "--height and the mesh cell must be positive");
    host::GuideMesh device;
    host::GuideAperture ap;
    ap.kind = SIE_PORT_COAXIAL;
    ap.frame = host::make_port_frame({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
    ap.dim_a = g.inner_radius;
    ap.dim_b = g.outer_radius;
    const int rings = std::max(2, static_cast<int>(std::ceil((g.outer_radius - g.inner_radius) /
                                                             (2 * 3.14159265358979323846 * g.inner_radius / g.sectors))));
    ap.triangles = host::mesh_coaxial_aperture(device.mesh, ap.frame, g.inner_radius, g.outer_radius, rings, g.sectors);
    device.apertures.push_back(ap);
    // Ground disc: rings from b outwards, the spacing growing by 1.4 per
    // ring up to `cell`, the node count doubling while the arcs are longer
    // than twice the spacing.
    std::vector<double> r{g.outer_radius}, z{0.0};
    std::vector<int> counts{g.sectors};
    double step = (g.outer_radius - g.inner_radius) / rings;
    while (r.back() < g.ground - 1e-12) {
        step = std::min(step * 1.4, g.cell);
        const double next = r.back() + step > g.ground - 0.3 * step ? g.ground : r.back() + step;
        int n = counts.back();
        while (2 * 3.14159265358979323846 * next / n > 2 * std::min(step, g.cell)) n *= 2;
        r.push_back(next);
        z.push_back(0.0);
        counts.push_back(n);
    }
    ring_loft(device.mesh, r, z, counts);
    // The inner conductor above the disc, rows no longer than the cell nor
    // than 8 arcs, closed by a fan at its top.
    const double arc = 2 * 3.14159265358979323846 * g.inner_radius / g.sectors;
    const int rows = std::max(4, static_cast<int>(std::ceil(g.height / std::min(g.cell, 8 * arc))));
    std::vector<double> rr, zz;
    std::vector<int> cc;
    for (int k = 0; k <= rows; ++k) {
        rr.push_back(g.inner_radius);
        zz.push_back(g.height * k / rows);
        cc.push_back(g.sectors);
    }
    ring_loft(device.mesh, rr, zz, cc);
    const int centre = static_cast<int>(device.mesh.nodes.size());
    device.mesh.nodes.push_back({0.0, 0.0, g.height});
    const int top = centre - g.sectors;
    for (int j = 0; j < g.sectors; ++j) {
        device.mesh.triangles.push_back({top + j, top + (j + 1) % g.sectors, centre});
        device.mesh.region.push_back(1);
    }
    host::weld_nodes(device.mesh, 1e-9);
    device.length = g.height;
    return device;
}

}  // namespace sie::solver
