// Prints the matrix blocks, excitations and port samples of a few cases,
// computed with the host kit and the library's entry points one entry at a
// time, for the Python tests to compare the package's results with.
//
//   reference_blocks <case>      case: plate, fold, sphere or ports
//
// Every block is a header line "<name> <rows> <columns>" followed by its
// entries in column-major order, one "re im" line each (17 significant
// digits, which read back exactly). The meshes and rules of the cases are
// those that python/tests/cases.py builds through the package.
#include <complex>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "host/ports.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels.h"

namespace {

using namespace sie::host;

void print_block(const std::string& name, int rows, int columns, const std::vector<SIE_COMPLEX>& z) {
    std::printf("%s %d %d\n", name.c_str(), rows, columns);
    for (const SIE_COMPLEX& e : z) std::printf("%.17g %.17g\n", e.re, e.im);
}

// The tables of siekernels.Rules(far, near, segment, far_source): every
// published rule and the counts, segment rules up to max(10, segment).
struct Tables {
    Tables(int far, int near, int segment, int far_source = 0)
        : tables(with_counts(far, near, far_source), std::max(10, segment)) {
        tables.set_counts({far, near, far_source ? far_source : far, near, segment});
    }
    static std::vector<int> with_counts(int far, int near, int far_source) {
        std::set<int> all(published_triangle_counts().begin(), published_triangle_counts().end());
        for (int c : {far, near, far_source})
            if (c) all.insert(c);
        return {all.begin(), all.end()};
    }
    QuadratureTables tables;
};

using RwgEntry = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                          const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);

void rwg_block(const std::string& name, const MeshRecords& rec, const QUAD_RULE& rule, RwgEntry entry,
               double near, int region, double k) {
    const int n = rec.unknowns();
    std::vector<SIE_COMPLEX> z;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            SIE_COMPLEX e{};
            entry(&rec.mesh(), &rule, &near, &region, &k, &rec.rwg()[i], &rec.rwg()[j], &e);
            z.push_back(e);
        }
    print_block(name, n, n, z);
}

void plane_waves(const MeshRecords& rec, const QUAD_RULE& rule, double k) {
    const double eta = 376.730313668;
    const double dir[3] = {0.48, -0.6, 0.64}, e_pol[3] = {0.8, 0.6, 0.0};
    // H = (d x E) / eta: the polarization the H entry point takes is d x E.
    const double h_pol[3] = {dir[1] * e_pol[2] - dir[2] * e_pol[1], dir[2] * e_pol[0] - dir[0] * e_pol[2],
                             dir[0] * e_pol[1] - dir[1] * e_pol[0]};
    for (const bool magnetic : {false, true}) {
        std::vector<SIE_COMPLEX> v;
        for (const RWG_RECORD& f : rec.rwg()) {
            SIE_COMPLEX e{};
            (magnetic ? COMPUTE_VM_RWG_H_PLANEWAVE : COMPUTE_VM_RWG_E_PLANEWAVE)(&rec.mesh(), &rule, &k, &eta, &f,
                                                                                 magnetic ? h_pol : e_pol, dir, &e);
            v.push_back(e);
        }
        print_block(magnetic ? "V_H" : "V_E", rec.unknowns(), 1, v);
    }
}

void rwg_case(PlainMesh mesh, int far, int near_count, int segment, double near, double k) {
    Tables t(far, near_count, segment);
    MeshRecords rec(std::move(mesh));
    const QUAD_RULE& rule = t.tables.rule();
    rwg_block("L", rec, rule, COMPUTE_ZMN_RWG_L_RWG, near, 1, k);
    rwg_block("K1", rec, rule, COMPUTE_ZMN_RWG_K_RWG, near, 1, k);
    rwg_block("K2", rec, rule, COMPUTE_ZMN_RWG_K_RWG, near, 2, k);
    rwg_block("N1", rec, rule, COMPUTE_ZMN_N_RWG_RWG, near, 1, k);
    rwg_block("N2", rec, rule, COMPUTE_ZMN_N_RWG_RWG, near, 2, k);
    plane_waves(rec, rule, k);
}

// Three apertures, each a port: rectangular (TE10, TE20, TM11), circular
// (TE11, TM01) and coaxial (TEM).
void ports_case() {
    PlainMesh mesh;
    const PortFrame rect = make_port_frame({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
    const PortFrame circ = make_port_frame({0.5, 0.5, 1.5}, {0.0, 1.0, 1.0}, {1.0, 0.0, 0.0});
    const PortFrame coax = make_port_frame({3.0, 0.0, 0.5}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
    const TriangleRange r1 = mesh_rectangular_aperture(mesh, rect, 2.0, 1.0, 4, 2);
    const TriangleRange r2 = mesh_circular_aperture(mesh, circ, 0.6, 2);
    const TriangleRange r3 = mesh_coaxial_aperture(mesh, coax, 0.2, 0.5, 1, 8);
    std::vector<PortDescription> ports{
        rectangular_port(rect, 2.0, 1.0, r1,
                         {rectangular_mode(MODE_KIND_TE, 1, 0, 2.0, 1.0),
                          rectangular_mode(MODE_KIND_TE, 2, 0, 2.0, 1.0),
                          rectangular_mode(MODE_KIND_TM, 1, 1, 2.0, 1.0)}),
        circular_port(circ, 0.6, r2, {circular_mode(MODE_KIND_TE, 1, 1, 0.6), circular_mode(MODE_KIND_TM, 0, 1, 0.6)}),
        coaxial_port(coax, 0.2, 0.5, r3, {coaxial_tem_mode(0.2, 0.5)})};
    // Far rules that differ between the testing and the source triangle, so
    // that no points coincide on a triangle of both an RWG function and a
    // port (the L entry there is a plain product quadrature).
    Tables t(3, 7, 6, 4);
    const QUAD_RULE& rule = t.tables.rule();
    MeshRecords rec(std::move(mesh));
    PortRecords set(ports, rec.base());
    std::vector<WAV_RECORD> functions;
    for (int p = 0; p < set.port_count(); ++p)
        for (std::size_t m = 0; m < set.description(p).modes.size(); ++m)
            functions.push_back(set.wav_record(p, static_cast<int>(m)));

    const double k = 4.0;
    const int32_t region = 1;
    const int rows = rec.unknowns(), columns = static_cast<int>(functions.size());
    using PortEntry = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                               const double*, const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);
    const std::pair<const char*, PortEntry> entries[] = {
        {"L", COMPUTE_ZMN_RWG_L_WAV}, {"K", COMPUTE_ZMN_RWG_K_WAV}, {"N", COMPUTE_ZMN_N_RWG_WAV}};
    for (const auto& [name, entry] : entries) {
        std::vector<SIE_COMPLEX> z;
        for (int j = 0; j < columns; ++j)
            for (int i = 0; i < rows; ++i) {
                SIE_COMPLEX e{};
                entry(&rec.mesh(), &rule, &set.set(), &region, &k, &rec.rwg()[i], &functions[j], &e);
                z.push_back(e);
            }
        print_block(name, rows, columns, z);
    }
    std::vector<SIE_COMPLEX> z;
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            SIE_COMPLEX e{};
            COMPUTE_ZMN_WAV_N_RWG(&rec.mesh(), &rule, &set.set(), &region, &k, &functions[i], &rec.rwg()[j], &e);
            z.push_back(e);
        }
    print_block("N_port", columns, rows, z);

    // The set-up's samples of each port, in the order (triangle, point,
    // mode, component) of the package, read through the library's own
    // element addresses (element (c, m, q) at c * 8 + m * 24 + q * 24 M).
    rec.set_quad_points(rule);
    READ_WAVE_PORT_3_0(rec.triangle_table(), nullptr, &rule, &set.set());
    READ_WAVE_PORT_3_1(rec.triangle_table(), nullptr, &rule, &set.set());
    for (int p = 0; p < set.port_count(); ++p) {
        const WAVE_PORT& w = set.port(p);
        const int triangles = static_cast<int>(w.basis_samples.dim[0].extent);
        std::vector<SIE_COMPLEX> basis, div, field;
        for (int tri = 0; tri < triangles; ++tri) {
            const auto& b = static_cast<const PORT_BASIS_SAMPLES*>(w.basis_samples.base)[tri];
            const auto& f = static_cast<const PORT_FIELD_SAMPLES*>(w.field_samples.base)[tri];
            const auto* bv = static_cast<const double*>(b.weighted_basis.base);
            const auto* dv = static_cast<const double*>(b.weighted_div.base);
            const auto* fv = static_cast<const double*>(f.field.base);
            const int modes = static_cast<int>(b.weighted_basis.dim[1].extent);
            for (int q = 0; q < rule.count_far_test; ++q)
                for (int m = 0; m < modes; ++m) {
                    for (int c = 0; c < 3; ++c) basis.push_back({bv[c + 3 * m + 3 * modes * q], 0.0});
                    div.push_back({dv[m + modes * q], 0.0});
                }
            for (int q = 0; q < rule.count_near_test; ++q)
                for (int m = 0; m < modes; ++m)
                    for (int c = 0; c < 3; ++c) field.push_back({fv[c + 3 * m + 3 * modes * q], 0.0});
        }
        const std::string port = std::to_string(p);
        print_block("weighted_basis_" + port, static_cast<int>(basis.size()), 1, basis);
        print_block("weighted_div_" + port, static_cast<int>(div.size()), 1, div);
        print_block("field_" + port, static_cast<int>(field.size()), 1, field);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = argc == 2 ? argv[1] : "";
    if (name == "plate") {
        PlainMesh m = plate_grid(1.0, 0.6, 3, 2);
        m.region[1] = 2;  // one triangle faces region 2: its normal turns in N and K
        rwg_case(std::move(m), 3, 7, 6, 0.5, 3.0);
    } else if (name == "fold") {
        rwg_case(two_triangles(0.7), 3, 7, 6, 2.0, 2.5);
    } else if (name == "sphere") {
        rwg_case(icosphere(1.0, 1), 4, 13, 4, 0.6, 2.0);
    } else if (name == "ports") {
        ports_case();
    } else {
        std::fprintf(stderr, "usage: reference_blocks plate|fold|sphere|ports\n");
        return 2;
    }
    return 0;
}
