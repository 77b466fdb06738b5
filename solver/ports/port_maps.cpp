#include "solver/ports/port_maps.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>

#include "solver/scatter/current_map.h"
#include "solver/scatter/formulation.h"

namespace sie::solver {
namespace {

std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

host::Vec3 centroid(const host::PlainMesh& mesh, int t) {
    host::Vec3 c{0.0, 0.0, 0.0};
    for (int v = 0; v < 3; ++v)
        for (int k = 0; k < 3; ++k) c[k] += mesh.nodes[mesh.triangles[t][v]][k] / 3.0;
    return c;
}

// The library's port function w_i = e_i x n of mode entry i at point p.
host::Vec3 port_function(const PortSystem& system, int i, const host::Vec3& p) {
    const PortModeEntry& e = system.modes()[i];
    const WAV_RECORD w = system.ports().wav_record(e.record, e.mode0);
    double value[3] = {0.0, 0.0, 0.0};
    WAV_BF_VEC_S(&system.ports().port(e.record), &w.mode_no, &w.mode_kind, &w.m, &w.n, p.data(), value);
    return {value[0], value[1], value[2]};
}

host::Vec3 n_cross(const host::Vec3& a, const host::Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

std::string port_mode_vtu_text(const PortSystem& system, const host::GuideMesh& device, int port) {
    const host::GuideAperture& ap = device.apertures[port];
    const host::PlainMesh& mesh = device.mesh;
    std::map<int, int> local;  // mesh node -> aperture node
    std::vector<int> nodes;
    for (int t = ap.triangles.first; t <= ap.triangles.last; ++t)
        for (int v : mesh.triangles[t])
            if (local.emplace(v, static_cast<int>(nodes.size())).second) nodes.push_back(v);
    const int cells = ap.triangles.count();
    std::ostringstream o;
    o << "<?xml version=\"1.0\"?>\n"
      << "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
      << "  <UnstructuredGrid>\n"
      << "    <Piece NumberOfPoints=\"" << nodes.size() << "\" NumberOfCells=\"" << cells << "\">\n"
      << "      <Points>\n        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n";
    for (int v : nodes)
        o << "          " << number(mesh.nodes[v][0]) << " " << number(mesh.nodes[v][1]) << " "
          << number(mesh.nodes[v][2]) << "\n";
    o << "        </DataArray>\n      </Points>\n      <Cells>\n"
      << "        <DataArray type=\"Int32\" Name=\"connectivity\" format=\"ascii\">\n";
    for (int t = ap.triangles.first; t <= ap.triangles.last; ++t)
        o << "          " << local[mesh.triangles[t][0]] << " " << local[mesh.triangles[t][1]] << " "
          << local[mesh.triangles[t][2]] << "\n";
    o << "        </DataArray>\n        <DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">\n";
    for (int t = 0; t < cells; ++t) o << "          " << 3 * (t + 1) << "\n";
    o << "        </DataArray>\n        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n";
    for (int t = 0; t < cells; ++t) o << "          5\n";
    o << "        </DataArray>\n      </Cells>\n      <CellData>\n";
    for (int i = 0; i < system.mode_count(); ++i) {
        if (system.modes()[i].port != port) continue;
        std::string name = system.modes()[i].mode.name;
        for (char& c : name)
            if (c == '\'') c = 'r';  // TE11' -> TE11r: no quotes in array names
        o << "        <DataArray type=\"Float64\" Name=\"e_" << name
          << "_per_m\" NumberOfComponents=\"3\" format=\"ascii\">\n";
        for (int t = ap.triangles.first; t <= ap.triangles.last; ++t) {
            const host::Vec3 e = n_cross(ap.frame.unit_normal, port_function(system, i, centroid(mesh, t)));
            o << "          " << number(e[0]) << " " << number(e[1]) << " " << number(e[2]) << "\n";
        }
        o << "        </DataArray>\n";
    }
    o << "      </CellData>\n    </Piece>\n  </UnstructuredGrid>\n</VTKFile>\n";
    return o.str();
}

void port_maps(const PortCaseOptions& o, const PortSystem& system, LinearSolver& solver, PortCaseResult& r) {
    (void)o;
    const double k = 2.0 * M_PI * r.frequencies.front() / kSpeedOfLight;
    Progress quiet("maps", 0, false);
    FactorTimes times;
    const std::unique_ptr<FactoredSystem> factors = solver.factorise(system.block_operator(k), r.threads, quiet, times);
    const double scale = factors->balance_scale();
    std::vector<cplx> x = system.excitations(k, scale);
    factors->solve(x, system.mode_count());
    const int nr = system.rwg_count();
    const double watt = std::sqrt(2.0 * kFreeSpaceImpedance);  // 1 / (2 eta0) W -> 1 W
    std::vector<cplx> j(x.begin(), x.begin() + nr);
    for (cplx& v : j) v *= watt / kFreeSpaceImpedance;
    CurrentMap map{triangle_currents(system.records(), j), {}};
    const host::PlainMesh& mesh = r.device.mesh;
    map.m.assign(mesh.triangles.size(), CVec3{});
    for (int i = 0; i < system.mode_count(); ++i) {
        const cplx v = x[nr + i] * scale * watt;
        const host::GuideAperture& ap = r.device.apertures[system.modes()[i].port];
        for (int t = ap.triangles.first; t <= ap.triangles.last; ++t) {
            const host::Vec3 w = port_function(system, i, centroid(mesh, t));
            for (int c = 0; c < 3; ++c) map.m[t][c] += v * w[c];
        }
    }
    r.currents_vtu = vtu_text(mesh, map);
    r.currents_pos = gmsh_pos_text(mesh, map);
    r.port_mode_maps.clear();
    for (int p = 0; p < static_cast<int>(r.device.apertures.size()); ++p)
        r.port_mode_maps.push_back(port_mode_vtu_text(system, r.device, p));
}

}  // namespace sie::solver
