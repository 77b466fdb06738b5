/*
 * Turns solved coefficients into one complex current vector per triangle and writes such vectors
 * as text for Gmsh and for VTK readers. Both writers walk the list made by fields(), so they emit
 * the same arrays under the same names: magnitude, real part and imaginary part of J, and of M
 * when it is present. Values are matched to triangles by index alone, so each array must hold a
 * value for every mesh triangle, in mesh order.
 */
#include "solver/scatter/current_map.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "siekernels/siekernels.h"
#include "solver/scatter/farfield.h"

namespace sie::solver {
namespace {

// Nine significant digits: 1/3 becomes 0.333333333. Even -1.23456789e-300 takes only 16 characters
// of the buffer.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

double magnitude(const CVec3& v) { return std::sqrt(norm_squared(v)); }

// Points into the CurrentMap rather than copying it, so a Field must not outlive the map given to
// fields().
struct Field {
    std::string name, unit;  // "J", "A_per_m"
    const std::vector<CVec3>* values;
    // The name of one of its arrays: J_abs_A_per_m, J_re_A_per_m, J_im_A_per_m
    // (no spaces, so that every reader takes it as it is).
    std::string array(const char* part) const { return name + "_" + part + "_" + unit; }
};

// J is listed even when empty; an empty m leaves out the M arrays altogether.
std::vector<Field> fields(const CurrentMap& map) {
    std::vector<Field> f{{"J", "A_per_m", &map.j}};
    if (!map.m.empty()) f.push_back({"M", "V_per_m", &map.m});
    return f;
}

}  // namespace

// The current at each triangle's centroid: the one-point rule's samples
// (weight 1 times the area times the current) divided by the area.
std::vector<CVec3> triangle_currents(const host::MeshRecords& rec, const std::vector<cplx>& coefficients) {
    const CurrentSamples samples = sample_currents(rec, coefficients, 1);
    std::vector<CVec3> current(samples.weighted.size());
    // For an area of 0.02 the factor is 50, which undoes the area weight. This relies on nonzero
    // areas and on samples being in the order of the record's triangles.
    for (std::size_t t = 0; t < current.size(); ++t)
        current[t] = cplx(1.0 / rec.triangle(static_cast<int>(t)).area) * samples.weighted[t];
    return current;
}

// Writes one view per array. The format wants a value at each corner, so the triangle's single
// value is repeated three times and the picture is constant over each triangle.
std::string gmsh_pos_text(const host::PlainMesh& mesh, const CurrentMap& map) {
    std::ostringstream o;
    // Yields nine numbers, x, y, z of each corner in turn. This format takes positions instead of
    // node indices, so a node shared by several triangles is written again for each.
    auto corners = [&](const std::array<int, 3>& t) {
        std::string s;
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 3; ++c) {
                if (!s.empty()) s += ',';
                s += number(mesh.nodes[t[v]][c]);
            }
        return s;
    };
    for (const Field& f : fields(map)) {
        const auto& values = *f.values;
        o << "View \"" << f.array("abs") << "\" {\n";
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
            const std::string v = number(magnitude(values[t]));
            // ST is a scalar triangle: nine coordinates, then one number per corner.
            o << "ST(" << corners(mesh.triangles[t]) << "){" << v << "," << v << "," << v << "};\n";
        }
        o << "};\n";
        // The views hold real numbers only, so the real part (0) and the imaginary part (1) become
        // separate vector views.
        for (int part = 0; part < 2; ++part) {
            o << "View \"" << f.array(part == 0 ? "re" : "im") << "\" {\n";
            for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
                std::string v;
                for (int c = 0; c < 3; ++c) {
                    if (c) v += ',';
                    v += number(part == 0 ? values[t][c].real() : values[t][c].imag());
                }
                // VT is a vector triangle: v already holds three components, so the braces contain
                // nine numbers.
                o << "VT(" << corners(mesh.triangles[t]) << "){" << v << "," << v << "," << v << "};\n";
            }
            o << "};\n";
        }
    }
    return o.str();
}

// Writes nodes once and lets triangles refer to them by index, with the currents as cell data, so
// no value is repeated per corner. The sections follow the file's nesting: points, cells, then
// cell data.
std::string vtu_text(const host::PlainMesh& mesh, const CurrentMap& map) {
    const std::size_t cells = mesh.triangles.size();
    std::ostringstream o;
    o << "<?xml version=\"1.0\"?>\n"
      << "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
      << "  <UnstructuredGrid>\n"
      << "    <Piece NumberOfPoints=\"" << mesh.nodes.size() << "\" NumberOfCells=\"" << cells << "\">\n"
      << "      <Points>\n        <DataArray type=\"Float64\" NumberOfComponents=\"3\" format=\"ascii\">\n";
    for (const auto& p : mesh.nodes) o << "          " << number(p[0]) << " " << number(p[1]) << " " << number(p[2]) << "\n";
    o << "        </DataArray>\n      </Points>\n      <Cells>\n"
      << "        <DataArray type=\"Int32\" Name=\"connectivity\" format=\"ascii\">\n";
    // Indices go out unchanged: VTK counts points from zero, as mesh.nodes does.
    for (const auto& t : mesh.triangles) o << "          " << t[0] << " " << t[1] << " " << t[2] << "\n";
    o << "        </DataArray>\n        <DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">\n";
    // An offset is the end of a cell in the connectivity list, not its start: 3, 6, 9 and so on.
    for (std::size_t t = 0; t < cells; ++t) o << "          " << 3 * (t + 1) << "\n";
    o << "        </DataArray>\n        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n";
    const int vtk_triangle = 5;
    for (std::size_t t = 0; t < cells; ++t) o << "          " << vtk_triangle << "\n";
    // Scalars selects the active array by name, so this text must stay equal to what
    // Field::array("abs") returns for J.
    o << "        </DataArray>\n      </Cells>\n      <CellData Scalars=\"J_abs_A_per_m\">\n";
    for (const Field& f : fields(map)) {
        const auto& values = *f.values;
        o << "        <DataArray type=\"Float64\" Name=\"" << f.array("abs") << "\" format=\"ascii\">\n";
        for (std::size_t t = 0; t < cells; ++t) o << "          " << number(magnitude(values[t])) << "\n";
        o << "        </DataArray>\n";
        for (int part = 0; part < 2; ++part) {
            o << "        <DataArray type=\"Float64\" Name=\"" << f.array(part == 0 ? "re" : "im")
              << "\" NumberOfComponents=\"3\" format=\"ascii\">\n";
            for (std::size_t t = 0; t < cells; ++t) {
                // One space short of the usual indent, because each component brings its own
                // leading space.
                o << "         ";
                for (int c = 0; c < 3; ++c) o << " " << number(part == 0 ? values[t][c].real() : values[t][c].imag());
                o << "\n";
            }
            o << "        </DataArray>\n";
        }
    }
    o << "      </CellData>\n    </Piece>\n  </UnstructuredGrid>\n</VTKFile>\n";
    return o.str();
}

}  // namespace sie::solver
