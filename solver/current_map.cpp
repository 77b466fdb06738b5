/*
 * Turns solved RWG coefficients into one complex current vector per triangle and prints such maps
 * as text for Gmsh or VTK readers. triangle_currents evaluates the basis functions at the triangle
 * centroids and sums them. The two writers walk the same list of fields and emit a magnitude, a
 * real part and an imaginary part for each. They index the values by triangle number, so a map
 * needs one value per mesh triangle, in mesh order.
 */
#include "solver/current_map.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "siekernels/siekernels.h"

namespace sie::solver {
namespace {

// Nine significant digits, in fixed or exponent form: 0.5 gives 0.5 and 1e-12 gives 1e-12. The
// longest result stays well below the 32 characters of the buffer.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

double magnitude(const CVec3& v) { return std::sqrt(norm_squared(v)); }

struct Field {
    std::string name;
    const std::vector<CVec3>* values;
};

// J is listed even when empty; M is listed only when it has values, so a map without it yields no
// M output. The pointers refer into the map, which has to outlive the list.
std::vector<Field> fields(const CurrentMap& map) {
    std::vector<Field> f{{"J", &map.j}};
    if (!map.m.empty()) f.push_back({"M", &map.m});
    return f;
}

}  // namespace

std::vector<CVec3> triangle_currents(const host::MeshRecords& rec, const std::vector<cplx>& coefficients) {
    if (static_cast<int>(coefficients.size()) != rec.unknowns())
        throw std::invalid_argument("one coefficient per RWG function is required");
    const int triangles = static_cast<int>(rec.plain().triangles.size());
    std::vector<Vec3> centroid(triangles);
    for (int t = 0; t < triangles; ++t) {
        const TRIANGLE& tri = rec.triangle(t);
        for (int c = 0; c < 3; ++c)
            centroid[t][c] = (tri.vertices[0][c] + tri.vertices[1][c] + tri.vertices[2][c]) / 3.0;
    }
    std::vector<CVec3> current(triangles, CVec3{});
    const auto& base = rec.base();
    for (int n = 0; n < rec.unknowns(); ++n) {
        const RWG_RECORD& f = rec.rwg()[n];
        for (int side = 0; side < 2; ++side) {
            const int32_t sign = side == 0 ? 1 : -1;
            const int32_t tri = side == 0 ? f.tri_plus : f.tri_minus;
            const int32_t free_vertex = side == 0 ? f.vertex_plus : f.vertex_minus;
            // The record's triangle numbers start at base.triangle, the local arrays at 0: with a
            // base of 1, triangle 5 is entry 4. The kernel call below gets the unshifted number.
            const int t0 = static_cast<int>(tri - base.triangle);
            Vec3 value{};
            RWG_BF_VEC_S(&rec.mesh(), &f.edge, &sign, &tri, &free_vertex, centroid[t0].data(), value.data());
            // A triangle collects one term from each function that has it as plus or minus side; a
            // triangle that no function touches keeps the zero it started with.
            current[t0] = current[t0] + coefficients[n] * value;
        }
    }
    return current;
}

std::string gmsh_pos_text(const host::PlainMesh& mesh, const CurrentMap& map) {
    std::ostringstream o;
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
        o << "View \"|" << f.name << "|\" {\n";
        for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
            const std::string v = number(magnitude(values[t]));
            // An ST element lists its three corners, then one value per corner; repeating the
            // value makes it constant over the triangle.
            o << "ST(" << corners(mesh.triangles[t]) << "){" << v << "," << v << "," << v << "};\n";
        }
        o << "};\n";
        for (int part = 0; part < 2; ++part) {
            o << "View \"" << (part == 0 ? "Re " : "Im ") << f.name << "\" {\n";
            for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
                std::string v;
                for (int c = 0; c < 3; ++c) {
                    if (c) v += ',';
                    v += number(part == 0 ? values[t][c].real() : values[t][c].imag());
                }
                // A VT element takes a three-component vector per corner, so the same vector is
                // written three times, nine numbers in all.
                o << "VT(" << corners(mesh.triangles[t]) << "){" << v << "," << v << "," << v << "};\n";
            }
            o << "};\n";
        }
    }
    return o.str();
}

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
    for (const auto& t : mesh.triangles) o << "          " << t[0] << " " << t[1] << " " << t[2] << "\n";
    o << "        </DataArray>\n        <DataArray type=\"Int32\" Name=\"offsets\" format=\"ascii\">\n";
    // Each offset is the end of a cell in the connectivity list: 3, 6, 9 for the first three
    // triangles.
    for (std::size_t t = 0; t < cells; ++t) o << "          " << 3 * (t + 1) << "\n";
    o << "        </DataArray>\n        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n";
    const int vtk_triangle = 5;
    for (std::size_t t = 0; t < cells; ++t) o << "          " << vtk_triangle << "\n";
    // The active scalar has to match the name of an array written below; the first field is J,
    // whose magnitude array is named |J|.
    o << "        </DataArray>\n      </Cells>\n      <CellData Scalars=\"|J|\">\n";
    for (const Field& f : fields(map)) {
        const auto& values = *f.values;
        o << "        <DataArray type=\"Float64\" Name=\"|" << f.name << "|\" format=\"ascii\">\n";
        for (std::size_t t = 0; t < cells; ++t) o << "          " << number(magnitude(values[t])) << "\n";
        o << "        </DataArray>\n";
        for (int part = 0; part < 2; ++part) {
            o << "        <DataArray type=\"Float64\" Name=\"" << (part == 0 ? "Re " : "Im ") << f.name
              << "\" NumberOfComponents=\"3\" format=\"ascii\">\n";
            for (std::size_t t = 0; t < cells; ++t) {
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
