#include "solver/antenna/antenna_devices.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "host/ports.h"

namespace sie::solver {
namespace {

using P3 = std::array<double, 3>;

P3 lerp(const P3& p, const P3& q, double t) {
    return {p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t, p[2] + (q[2] - p[2]) * t};
}

double dist(const P3& p, const P3& q) { return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]); }

int cells_for(double length, double cell, int at_least) {
    return std::max(at_least, static_cast<int>(std::ceil(length / cell - 1e-9)));
}

// A wall between two rails: row k runs from left[k] to right[k] in
// counts[k] equal cells; consecutive rows are joined by a strip, advancing
// on whichever row has the nearer next node (by the fraction across), so
// that rows of different counts meet without hanging nodes. Nodes are
// appended unwelded.
void loft(host::PlainMesh& mesh, const std::vector<P3>& left, const std::vector<P3>& right,
          const std::vector<int>& counts) {
    std::vector<std::vector<int>> rows(left.size());
    for (std::size_t k = 0; k < left.size(); ++k)
        for (int i = 0; i <= counts[k]; ++i) {
            rows[k].push_back(static_cast<int>(mesh.nodes.size()));
            mesh.nodes.push_back(lerp(left[k], right[k], static_cast<double>(i) / counts[k]));
        }
    for (std::size_t k = 0; k + 1 < rows.size(); ++k) {
        const std::vector<int>& p = rows[k];
        const std::vector<int>& q = rows[k + 1];
        const int n = counts[k], m = counts[k + 1];
        int i = 0, j = 0;
        while (i < n || j < m) {
            const double next_p = i < n ? static_cast<double>(i + 1) / n : 2.0;
            const double next_q = j < m ? static_cast<double>(j + 1) / m : 2.0;
            if (next_p <= next_q) {
                mesh.triangles.push_back({p[i], p[i + 1], q[j]});
                ++i;
            } else {
                mesh.triangles.push_back({p[i], q[j + 1], q[j]});
                ++j;
            }
            mesh.region.push_back(1);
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
// the device), axis_x along x: first in the triangle table.
host::GuideMesh with_port(double a, double b, int na, int nb) {
    host::GuideMesh device;
    host::GuideAperture ap;
    ap.kind = SIE_PORT_RECTANGULAR;
    ap.frame = host::make_port_frame({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
    ap.dim_a = a;
    ap.dim_b = b;
    ap.triangles = host::mesh_rectangular_aperture(device.mesh, ap.frame, a, b, na, nb);
    device.apertures.push_back(ap);
    return device;
}

void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

// Guide cells across a and b: no longer than `cell`, at least 8 across a
// and 4 across b, so the port's modal fields are resolved.
int across_a(double a, double cell) { return cells_for(a, cell, 8); }
int across_b(double b, double cell) { return cells_for(b, cell, 4); }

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
    const int na = across_a(g.a, g.cell), nb = across_b(g.b, g.cell);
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
        const double xs[] = {x0, 0.0, g.a, x1}, ys[] = {y0, 0.0, g.b, y1};
        const int nx[] = {cells_for(-x0, g.cell, 1), na, cells_for(-x0, g.cell, 1)};
        const int ny[] = {cells_for(-y0, g.cell, 1), nb, cells_for(-y0, g.cell, 1)};
        const double zl = g.length;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                if (i == 1 && j == 1) continue;
                std::vector<P3> l, r;
                std::vector<int> counts;
                for (int k = 0; k <= ny[j]; ++k) {
                    const double y = ys[j] + (ys[j + 1] - ys[j]) * k / ny[j];
                    l.push_back({xs[i], y, zl});
                    r.push_back({xs[i + 1], y, zl});
                    counts.push_back(nx[i]);
                }
                loft(device.mesh, l, r, counts);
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
    const int na = across_a(g.a, g.cell), nb = across_b(g.b, g.cell);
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

}  // namespace sie::solver
