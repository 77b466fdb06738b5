// Every entry point and block routine reached through the Fortran module's
// interfaces (the keyword calls of calls.f90) writes, bit for bit, what the
// direct call writes on the same records: a plate of RWG functions above and across a
// rectangular, a circular and a coaxial port, built by the host kit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/mesh.h"
#include "host/ports.h"
#include "host/quadrature.h"
#include "host/records.h"
#include "siekernels/siekernels_block.h"

extern "C" {
// The Fortran side as seen from C++. Scalars, counts and thread numbers all travel by address, so
// a caller needs a named variable for each. The order and types of the arguments have to match the
// Fortran definitions exactly: with C linkage the linker checks the name and nothing else.
void fortran_rwg_bf_vec_s(const MESH_DATA*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                          const double*, double*);
// Shares its signature with the vector form above, so one function pointer type serves both. The
// tests pass three doubles as output for either and compare just the first one here.
void fortran_rwg_bf_div_s(const MESH_DATA*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                          const double*, double*);
// Test record first, basis record second, then one complex result. The K and L forms that follow
// have the same list, which lets a single helper drive all three.
void fortran_compute_zmn_n_rwg_rwg(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                                   const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
void fortran_compute_zmn_rwg_l_rwg(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                                   const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
void fortran_compute_zmn_rwg_k_rwg(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                                   const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
// The incident field has no region and no near distance; wavenumber and impedance take their
// place, and the two vectors after the record are the polarisation and the direction of travel.
void fortran_compute_vm_rwg_e_planewave(const MESH_DATA*, const QUAD_RULE*, const double*, const double*,
                                        const RWG_RECORD*, const double*, const double*, SIE_COMPLEX*);
void fortran_compute_vm_rwg_h_planewave(const MESH_DATA*, const QUAD_RULE*, const double*, const double*,
                                        const RWG_RECORD*, const double*, const double*, SIE_COMPLEX*);
// The set-up writes its samples into the port set, which is therefore the one argument not const.
void fortran_read_wave_port_3_0(const TRIANGLE*, const QUAD_RULE*, WAVE_PORT_SET*);
void fortran_read_wave_port_3_1(const TRIANGLE*, const QUAD_RULE*, WAVE_PORT_SET*);
// Takes a single port instead of the whole set, and identifies the mode by its number, kind and
// two indices.
void fortran_wav_bf_vec_s(const WAVE_PORT*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                          const double*, double*);
void fortran_wav_bf_div_s(const WAVE_PORT*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                          const double*, double*);
// In the port operators the port set stands where the RWG operators have the near distance. The
// two records have different types, so swapping test and basis needs a signature of its own, as in
// the next declaration.
void fortran_compute_zmn_n_rwg_wav(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                   const double*, const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);
void fortran_compute_zmn_wav_n_rwg(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                   const double*, const WAV_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
void fortran_compute_zmn_rwg_l_wav(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                   const double*, const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);
void fortran_compute_zmn_rwg_k_wav(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                   const double*, const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);
// A symmetric block has one list of functions for rows and columns alike, hence a single count and
// a single list before the output.
void fortran_sie_block_zmn_rwg_l_rwg_sym(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*,
                                         const double*, const RWG_RECORD*, const int32_t*, const int32_t*,
                                         SIE_COMPLEX*, const int64_t*, const int32_t*);
// Block form: the table of records, then count and positions of the tests, count and positions of
// the basis functions, the output, its leading dimension (64 bits) and the number of threads.
void fortran_sie_block_zmn_rwg_l_rwg(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                                     const RWG_RECORD*, const int32_t*, const int32_t*, const int32_t*,
                                     const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
void fortran_sie_block_zmn_rwg_k_rwg(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                                     const RWG_RECORD*, const int32_t*, const int32_t*, const int32_t*,
                                     const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
void fortran_sie_block_zmn_n_rwg_rwg(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                                     const RWG_RECORD*, const int32_t*, const int32_t*, const int32_t*,
                                     const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
// With RWG tests and port-mode basis functions there are two tables, each followed by its own
// count and list of positions.
void fortran_sie_block_zmn_rwg_l_wav(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                     const double*, const RWG_RECORD*, const int32_t*, const int32_t*,
                                     const WAV_RECORD*, const int32_t*, const int32_t*, SIE_COMPLEX*, const int64_t*,
                                     const int32_t*);
void fortran_sie_block_zmn_rwg_k_wav(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                     const double*, const RWG_RECORD*, const int32_t*, const int32_t*,
                                     const WAV_RECORD*, const int32_t*, const int32_t*, SIE_COMPLEX*, const int64_t*,
                                     const int32_t*);
void fortran_sie_block_zmn_n_rwg_wav(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                     const double*, const RWG_RECORD*, const int32_t*, const int32_t*,
                                     const WAV_RECORD*, const int32_t*, const int32_t*, SIE_COMPLEX*, const int64_t*,
                                     const int32_t*);
void fortran_sie_block_zmn_wav_n_rwg(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                     const double*, const WAV_RECORD*, const int32_t*, const int32_t*,
                                     const RWG_RECORD*, const int32_t*, const int32_t*, SIE_COMPLEX*, const int64_t*,
                                     const int32_t*);
// Tests and basis functions are both port modes, so one table is passed and both lists index it.
void fortran_sie_block_zmn_wav_l_wav(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                                     const double*, const WAV_RECORD*, const int32_t*, const int32_t*, const int32_t*,
                                     const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
// The excitation block is a vector with one value per test, so there is no leading dimension; the
// thread count follows the output directly.
void fortran_sie_block_vm_rwg_e_planewave(const MESH_DATA*, const QUAD_RULE*, const double*, const double*,
                                          const RWG_RECORD*, const int32_t*, const int32_t*, const double*,
                                          const double*, SIE_COMPLEX*, const int32_t*);
void fortran_sie_block_vm_rwg_h_planewave(const MESH_DATA*, const QUAD_RULE*, const double*, const double*,
                                          const RWG_RECORD*, const int32_t*, const int32_t*, const double*,
                                          const double*, SIE_COMPLEX*, const int32_t*);
void fortran_sie_block_zmn_nxrwg_k_rwg(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*,
                                       const double*, const RWG_RECORD*, const int32_t*, const int32_t*,
                                       const int32_t*, const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
// Takes two near distances, the second for the refined mesh, and a parent triangle for each
// triangle. Each test is a weighted sum of functions, described by a start array, a function list
// and a coefficient list.
void fortran_sie_block_zmn_crwg_k_rwg(const MESH_DATA*, const QUAD_RULE*, const double*, const double*,
                                      const int32_t*, const double*, const RWG_RECORD*, const int32_t*,
                                      const int32_t*, const int32_t*, const int32_t*, const double*, const int32_t*,
                                      const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
// Has the same arguments as the one-call routine above, so the same arrays can be handed to
// either.
void fortran_sie_block_zmn_crwg_k_rwg_setup(const MESH_DATA*, const QUAD_RULE*, const double*, const double*,
                                      const int32_t*, const double*, const RWG_RECORD*, const int32_t*,
                                      const int32_t*, const int32_t*, const int32_t*, const double*, const int32_t*,
                                      const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
void fortran_sie_block_vm_nxrwg_h_planewave(const MESH_DATA*, const QUAD_RULE*, const double*, const double*,
                                            const RWG_RECORD*, const int32_t*, const int32_t*, const double*,
                                            const double*, SIE_COMPLEX*, const int32_t*);
}

namespace {

using namespace sie::host;

// The plate and the three ports; every RWG function of the mesh, every mode.
struct Scene {
    // One entry per port, in the order rectangular, circular, coaxial. The port cases build their
    // own PortRecords from this list, and their mode loops take the number of modes from it.
    std::vector<PortDescription> descriptions;
    // Held by pointer because the records can be made only after the constructor has assembled the
    // complete mesh.
    std::unique_ptr<MeshRecords> records;
    // The point counts this set of tables offers; the counts chosen in the constructor (7, 6 and
    // 7) are all among them.
    QuadratureTables tables{{1, 3, 4, 6, 7, 12, 13}};
    // Kept as a member so that its address can be passed to the entry points.
    const double near_distance = 0.45;

    // The order matters: the plate is moved first, then the apertures are meshed, then their
    // triangle ranges go into the port descriptions, and only then is the finished mesh handed
    // over to the records.
    Scene() {
        const PortFrame rect = make_port_frame({0.0, 0.0, 0.0}, {0.0, 0.0, 1.0}, {1.0, 0.0, 0.0});
        // This port and the coaxial one are tilted against the axes. Their two direction vectors
        // are perpendicular, 0.2 - 0.4 + 0.2 = 0, though not of unit length.
        const PortFrame circ = make_port_frame({3.0, 0.5, -1.0}, {0.2, -1.0, 2.0}, {1.0, 0.4, 0.1});
        const PortFrame coax = make_port_frame({-2.0, 1.5, 1.0}, {0.2, -1.0, 2.0}, {1.0, 0.4, 0.1});
        PlainMesh mesh = plate_grid(1.0, 0.5, 3, 2);
        // Shifts the plate in x and y and sets its height to 0.4. It has to run before the
        // apertures are added, as it moves whatever nodes the mesh holds at this point.
        for (auto& p : mesh.nodes) p = {p[0] + 0.3, p[1] + 0.2, 0.4};
        // Each aperture call works on the same mesh and returns the range of triangles belonging
        // to its port, which the description below needs to tie the port to the mesh.
        const TriangleRange r = mesh_rectangular_aperture(mesh, rect, 2.0, 1.0, 4, 2);
        const TriangleRange c = mesh_circular_aperture(mesh, circ, 0.8, 2);
        const TriangleRange x = mesh_coaxial_aperture(mesh, coax, 0.2, 0.7, 1, 8);
        // Two modes on the rectangular port, two on the circular and one on the coaxial: five
        // modes in all, the size of the mode table used by the block cases. The dimensions given
        // to a mode repeat those of its port and have to stay equal to them.
        descriptions = {
            rectangular_port(rect, 2.0, 1.0, r,
                             {rectangular_mode(MODE_KIND_TE, 1, 0, 2.0, 1.0),
                              rectangular_mode(MODE_KIND_TM, 1, 1, 2.0, 1.0)}),
            circular_port(circ, 0.8, c,
                          {circular_mode(MODE_KIND_TE, 1, 1, 0.8), circular_mode(MODE_KIND_TM, 0, 1, 0.8)}),
            coaxial_port(coax, 0.2, 0.7, x, {coaxial_tem_mode(0.2, 0.7)})};
        // The local mesh is moved from here and must not be used afterwards. The triangle ranges
        // have already been stored in the descriptions.
        records = std::make_unique<MeshRecords>(std::move(mesh));
        // Far test 7, near test 6, far source 6, near source 7 and segment 6 points. The counts
        // are set before the rule is passed to the records on the next line, which take their
        // quadrature points from it.
        tables.set_counts({7, 6, 6, 7, 6});
        records->set_quad_points(tables.rule());
    }
    const MESH_DATA* mesh() const { return &records->mesh(); }
    const QUAD_RULE* rule() const { return &tables.rule(); }
    const std::vector<RWG_RECORD>& rwg() const { return records->rwg(); }
};

// Built on the first call and then shared by all cases. The factories below call it inside their
// lambdas, so nothing is built while the static table of cases is being initialised. It is const,
// and a case that needs a writable port set makes its own.
const Scene& scene() {
    static const Scene s;
    return s;
}

// One routine: the values it writes for a sweep of arguments, through the
// entry point itself or through the module.
struct Case {
    // Serves as the label in failure messages and as the last part of the test's name.
    const char* name;
    // Runs the whole sweep and returns each output as plain doubles in a fixed order, so that the
    // vectors from values(false) and values(true) can be compared position by position.
    std::function<std::vector<double>(bool through_fortran)> values;
};

// Copies the bytes of a value as a run of doubles, which keeps its exact bit pattern. T must
// consist of doubles and nothing else; a SIE_COMPLEX contributes two, first the real and then the
// imaginary part.
template <class T>
void append(std::vector<double>& out, const T& value) {
    const auto* words = reinterpret_cast<const double*>(&value);
    out.insert(out.end(), words, words + sizeof(T) / sizeof(double));
}

using RwgRwg = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                        const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
using PlaneWave = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const double*, const RWG_RECORD*,
                           const double*, const double*, SIE_COMPLEX*);
using RwgBasis = void (*)(const MESH_DATA*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                          const double*, double*);
using WavBasis = void (*)(const WAVE_PORT*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                          const double*, double*);
using RwgWav = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*, const double*,
                        const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);
using WavRwg = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*, const double*,
                        const WAV_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
using Setup = void (*)(const TRIANGLE*, const QUAD_RULE*, WAVE_PORT_SET*);

// Sweeps both regions and all ordered pairs of functions, including each function with itself, so
// N functions give 2 x N x N complex values or 4 N^2 doubles. Direct and Fortran routine have one
// pointer type, so a single call expression serves both and their arguments cannot drift apart.
Case rwg_rwg(const char* name, RwgRwg direct, RwgRwg fortran) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                std::vector<double> out;
                // Region is a loop variable and not a constant, so a region that got lost on the
                // way through the module would show in one half of the values.
                for (int32_t region : {1, 2})
                    for (const auto& m : s.rwg())
                        for (const auto& n : s.rwg()) {
                            const double k = 2.5;
                            // Cleared for each pair, so that no value is carried over from the
                            // call before.
                            SIE_COMPLEX z{};
                            (via ? fortran : direct)(s.mesh(), s.rule(), &s.near_distance, &region, &k, &m, &n, &z);
                            append(out, z);
                        }
                return out;
            }};
}

// Calls the single-function excitation for each RWG function in table order and collects one
// complex value per function.
Case plane_wave(const char* name, PlaneWave direct, PlaneWave fortran) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                std::vector<double> out;
                // The direction has unit length, 0.36 + 0.64 = 1, but the polarisation is not
                // perpendicular to it (0.18 - 0.72 = -0.54). That does no harm here, since the two
                // routes are compared with each other and not with a physical result.
                const double k = 2.5, eta = 120.0, pol[3] = {0.3, -0.2, 0.9}, dir[3] = {0.6, 0.0, -0.8};
                for (const auto& m : s.rwg()) {
                    SIE_COMPLEX v{};
                    (via ? fortran : direct)(s.mesh(), s.rule(), &k, &eta, &m, pol, dir, &v);
                    append(out, v);
                }
                return out;
            }};
}

// `outputs` is the number of doubles the routine yields, 3 for the vector form and 1 for the
// divergence. Each function is evaluated twice, on its plus and on its minus triangle, so N
// functions give 2 x N x outputs doubles.
Case rwg_basis(const char* name, RwgBasis direct, RwgBasis fortran, int outputs) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                std::vector<double> out;
                // One fixed point at the height of the plate, used for all functions whether or
                // not it falls in their triangles; the comparison needs equal inputs, not a point
                // inside the support.
                const double r[3] = {0.45, 0.3, 0.4};
                for (const auto& f : s.rwg())
                    for (int32_t sign : {1, -1}) {
                        // Sign, triangle and vertex have to be taken from the same side of the
                        // edge, so all three follow the one loop variable.
                        const int32_t tri = sign > 0 ? f.tri_plus : f.tri_minus;
                        const int32_t vertex = sign > 0 ? f.vertex_plus : f.vertex_minus;
                        // Three slots even for the divergence, so both forms can share this
                        // buffer; the insert below keeps the first `outputs` of them.
                        double value[3] = {0, 0, 0};
                        (via ? fortran : direct)(s.mesh(), &f.edge, &sign, &tri, &vertex, r, value);
                        out.insert(out.end(), value, value + outputs);
                    }
                return out;
            }};
}

// The counterpart of rwg_basis for port modes: it visits each mode of each port and passes the
// port itself together with the mode's number, kind and indices from its WAV_RECORD.
Case wav_basis(const char* name, WavBasis direct, WavBasis fortran, int outputs) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                // Built from the same descriptions on each call, so the two routes start from
                // equal port data. The base gives the port records the numbering that the mesh
                // records use.
                PortRecords ports(s.descriptions, s.records->base());
                std::vector<double> out;
                for (int p = 0; p < ports.port_count(); ++p)
                    for (int mode = 0; mode < static_cast<int>(s.descriptions[p].modes.size()); ++mode) {
                        const WAV_RECORD w = ports.wav_record(p, mode);
                        // The same pair of frame coordinates for each port, turned into a point in
                        // space by that port's own frame.
                        const Vec3 r = port_point(s.descriptions[p].frame, 0.31, 0.27);
                        double value[3] = {0, 0, 0};
                        (via ? fortran : direct)(&ports.port(p), &w.mode_no, &w.mode_kind, &w.m, &w.n, r.data(), value);
                        out.insert(out.end(), value, value + outputs);
                    }
                return out;
            }};
}

// kRwgTests says which record comes first: true for an RWG test with a mode as basis function,
// false for the reverse. It cannot be deduced from the arguments, so the table of cases spells out
// both template parameters.
template <class Operator, bool kRwgTests>
Case port_operator(const char* name, Operator direct, Operator fortran) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                // The set passed to the operators points into this object's data, so it has to
                // outlive the loops below.
                PortRecords ports(s.descriptions, s.records->base());
                std::vector<double> out;
                const int32_t region = 1;
                const double k = 2.5;
                for (int p = 0; p < ports.port_count(); ++p)
                    for (int mode = 0; mode < static_cast<int>(s.descriptions[p].modes.size()); ++mode) {
                        const WAV_RECORD w = ports.wav_record(p, mode);
                        for (const auto& f : s.rwg()) {
                            SIE_COMPLEX z{};
                            // The test must be made at compile time: the two record pointers have
                            // different types, so the branch with the wrong order would not
                            // compile for the given Operator. With `if constexpr` that branch is
                            // discarded.
                            if constexpr (kRwgTests)
                                (via ? fortran : direct)(s.mesh(), s.rule(), &ports.set(), &region, &k, &f, &w, &z);
                            else
                                (via ? fortran : direct)(s.mesh(), s.rule(), &ports.set(), &region, &k, &w, &f, &z);
                            append(out, z);
                        }
                    }
                return out;
            }};
}

// The samples of both set-up revisions, whichever revision ran.
Case port_setup(const char* name, Setup direct, Setup fortran) {
    // Runs one set-up revision on newly built port records and then flattens the samples it left
    // there. New records on each call keep the samples of one route from being seen by the other.
    return {name, [=](bool via) {
                const Scene& s = scene();
                PortRecords ports(s.descriptions, s.records->base());
                (via ? fortran : direct)(s.records->triangle_table(), s.rule(), &ports.set());
                // The samples are copied out as doubles, so nothing returned refers to the port
                // records, which end with this call.
                std::vector<double> out;
                for (int p = 0; p < ports.port_count(); ++p) {
                    const WAVE_PORT& port = ports.port(p);
                    // Flattens an array descriptor of any rank: the extents are multiplied to get
                    // the number of elements, so 3 x 7 x 2 gives 42 doubles, read in one run from
                    // the base address. Strides are not looked at, so the array has to be
                    // contiguous.
                    auto all_values = [&](const auto& d) {
                        int64_t count = 1;
                        for (const auto& dim : d.dim) count *= dim.extent;
                        const auto* values = static_cast<const double*>(d.base);
                        out.insert(out.end(), values, values + count);
                    };
                    // Either base may be null when that kind of sample is not present. The loops
                    // below test the pointer before they use the extent, so such a port adds
                    // nothing for that kind; if only one route had samples, the vector sizes would
                    // differ and the test would fail.
                    const auto* basis = static_cast<const PORT_BASIS_SAMPLES*>(port.basis_samples.base);
                    const auto* field = static_cast<const PORT_FIELD_SAMPLES*>(port.field_samples.base);
                    for (int64_t t = 0; basis && t < port.basis_samples.dim[0].extent; ++t) {
                        all_values(basis[t].weighted_basis);
                        all_values(basis[t].weighted_div);
                    }
                    for (int64_t t = 0; field && t < port.field_samples.dim[0].extent; ++t) all_values(field[t].field);
                }
                return out;
            }};
}

// Positions (from 1) of every third function in reverse, as test list, and
// of every function as basis list; the block has two spare rows.
struct BlockLists {
    // Both lists hold positions from 1, as the block routines expect. The reversed, thinned test
    // list makes a row number differ from the position it stands for, so a routine that ignored
    // its list would be noticed.
    std::vector<int32_t> test, basis;
    // Leading dimension of the block, two more than the number of tests; the spare rows show any
    // write past the last test.
    int64_t ld;
    BlockLists(int test_table, int basis_table) {
        // For a table of 10 the tests are 10, 7, 4, 1 and ld is 6; for the five port modes they
        // are 5, 2 and ld is 4. A table size of 0 gives an empty list.
        for (int p = test_table; p >= 1; p -= 3) test.push_back(p);
        for (int p = 1; p <= basis_table; ++p) basis.push_back(p);
        ld = static_cast<int64_t>(test.size()) + 2;
    }
    // Counts are returned as 32-bit integers for the interfaces; callers store them in a local
    // variable, since an address is needed.
    int32_t test_count() const { return static_cast<int32_t>(test.size()); }
    int32_t basis_count() const { return static_cast<int32_t>(basis.size()); }
    // The block with a recognisable pattern in every slot first.
    std::vector<SIE_COMPLEX> block() const {
        // One column per basis function, stored one after the other with ld values each. Slots a
        // routine leaves alone keep the pattern and are compared as well.
        return std::vector<SIE_COMPLEX>(static_cast<std::size_t>(ld) * basis.size(), SIE_COMPLEX{1.25, -7.5});
    }
};

// Takes the whole storage, spare rows included, at two doubles per entry, so a stray write on one
// route makes the comparison fail too.
std::vector<double> as_values(const std::vector<SIE_COMPLEX>& z) {
    std::vector<double> out;
    for (const auto& v : z) append(out, v);
    return out;
}

// The WAV_RECORDs of every mode of every port.
std::vector<WAV_RECORD> wav_table(const Scene& s, const PortRecords& ports) {
    // Port by port and mode by mode, which fixes the positions: 1 and 2 are the rectangular port's
    // modes, 3 and 4 the circular port's and 5 the coaxial one's.
    std::vector<WAV_RECORD> table;
    for (int p = 0; p < ports.port_count(); ++p)
        for (int mode = 0; mode < static_cast<int>(s.descriptions[p].modes.size()); ++mode)
            table.push_back(ports.wav_record(p, mode));
    return table;
}

using RwgBlock = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                          const RWG_RECORD*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                          SIE_COMPLEX*, const int64_t*, const int32_t*);
using RwgWavBlock = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*, const double*,
                             const RWG_RECORD*, const int32_t*, const int32_t*, const WAV_RECORD*, const int32_t*,
                             const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
using WavRwgBlock = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*, const double*,
                             const WAV_RECORD*, const int32_t*, const int32_t*, const RWG_RECORD*, const int32_t*,
                             const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);
using WavWavBlock = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*, const double*,
                             const WAV_RECORD*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                             SIE_COMPLEX*, const int64_t*, const int32_t*);
using PlaneWaveBlock = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const double*, const RWG_RECORD*,
                                const int32_t*, const int32_t*, const double*, const double*, SIE_COMPLEX*,
                                const int32_t*);

// Both routes run on the same number of threads. As the results are compared bit for bit, a
// routine tested with this value must give the same bits however its work is shared out.
constexpr int32_t kBlockThreads = 2;

// Fills a rectangular block of an RWG operator. Both lists point into the one table of functions,
// so a function can occur as test and as basis function.
Case rwg_block(const char* name, RwgBlock direct, RwgBlock fortran) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                const int table = static_cast<int>(s.rwg().size());
                const BlockLists lists(table, table);
                std::vector<SIE_COMPLEX> z = lists.block();
                const int32_t region = 1, test_count = lists.test_count(), basis_count = lists.basis_count();
                const double k = 2.5;
                (via ? fortran : direct)(s.mesh(), s.rule(), &s.near_distance, &region, &k, s.rwg().data(),
                                         &test_count, lists.test.data(), &basis_count, lists.basis.data(), z.data(),
                                         &lists.ld, &kBlockThreads);
                return as_values(z);
            }};
}

// One list of distinct functions for both sides; the upper triangle keeps
// the pattern. On one thread: with more, the order of the additions varies.
Case symmetric_block(const char* name) {
    // Uses only the test list of BlockLists, for rows and columns both; the basis size of 1 is a
    // placeholder.
    return {name, [=](bool via) {
                const Scene& s = scene();
                const BlockLists lists(static_cast<int>(s.rwg().size()), 1);
                // Sized by the number of tests because block() would allocate just the single
                // column of the basis list. With 10 functions this is 6 x 4 = 24 entries.
                std::vector<SIE_COMPLEX> z(static_cast<std::size_t>(lists.ld) * lists.test.size(),
                                           SIE_COMPLEX{1.25, -7.5});
                const int32_t region = 1, count = lists.test_count(), one_thread = 1;  // same order of additions
                const double k = 2.5;
                (via ? fortran_sie_block_zmn_rwg_l_rwg_sym : SIE_BLOCK_ZMN_RWG_L_RWG_SYM)(
                    s.mesh(), s.rule(), &s.near_distance, &region, &k, s.rwg().data(), &count, lists.test.data(),
                    z.data(), &lists.ld, &one_thread);
                return as_values(z);
            }};
}

// Testing functions that are combinations of two RWG functions each, on a
// mesh that is its own refinement (every triangle its own parent).
// The same block from the one-call routine (direct) and through a setup
// made, used and freed by the Fortran interfaces (via).
void crwg_with_setup(const MESH_DATA* mesh, const QUAD_RULE* rule, const double* near_distance,
                     const double* refined_near_distance, const int32_t* region, const double* k,
                     const RWG_RECORD* rwg, const int32_t* parent, const int32_t* test_count,
                     const int32_t* test_start, const int32_t* test_function, const double* test_coefficient,
                     const int32_t* basis_count, const int32_t* basis, SIE_COMPLEX* z, const int64_t* ld,
                     const int32_t* threads) {
    // Passes its arguments on unchanged and in the same order. It has the pointer type of the
    // one-call routine, so combination_block can choose between the two in one expression.
    fortran_sie_block_zmn_crwg_k_rwg_setup(mesh, rule, near_distance, refined_near_distance, region, k, rwg, parent,
                                           test_count, test_start, test_function, test_coefficient, basis_count,
                                           basis, z, ld, threads);
}

// `through_setup` affects the Fortran route alone; the direct route is the one-call routine in
// either case. With true, the test therefore also requires the separate setup to reproduce the
// one-call result bit for bit.
Case combination_block(const char* name, bool through_setup = false) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                const int table = static_cast<int>(s.rwg().size());
                const BlockLists lists(table, table);
                // Start offsets count from 1, and there is one more than there are tests: test i
                // owns the entries from start[i] up to, but not including, start[i + 1].
                std::vector<int32_t> start{1}, functions;
                std::vector<double> coefficients;
                for (int32_t p : lists.test) {
                    // Pairs each function with the one before it in the table, and the first with
                    // the last, so all positions stay within 1 to `table`. Tests 10, 7, 4, 1 of 10
                    // functions give 10, 9, 7, 6, 4, 3, 1, 10.
                    functions.insert(functions.end(), {p, p > 1 ? p - 1 : table});
                    // Different weights with opposite signs, so that exchanging the two functions
                    // of a pair would change the result.
                    coefficients.insert(coefficients.end(), {0.5, -1.5});
                    // Must follow the two inserts: the end of this pair is the start of the next.
                    // The list grows as 1, 3, 5 and so on.
                    start.push_back(static_cast<int32_t>(functions.size()) + 1);
                }
                const int64_t triangles = s.mesh()->triangles.dim[0].extent;
                // Number of the first triangle in the mesh's own numbering, which need not be 0.
                const int32_t lower = static_cast<int32_t>(s.mesh()->triangles.dim[0].lower_bound);
                std::vector<int32_t> parent(static_cast<std::size_t>(triangles));
                // The vector is indexed from 0 but holds mesh numbers: with a lower bound of 1 and
                // four triangles it reads 1, 2, 3, 4.
                for (int64_t t = 0; t < triangles; ++t) parent[t] = static_cast<int32_t>(t) + lower;
                std::vector<SIE_COMPLEX> z = lists.block();
                const int32_t region = 1, test_count = lists.test_count(), basis_count = lists.basis_count();
                // The refined near distance is half the ordinary one, 0.225 against 0.45, so the
                // two arguments can be told apart if they are exchanged.
                const double k = 2.5, refined_near = 0.5 * s.near_distance;
                (via ? (through_setup ? crwg_with_setup : fortran_sie_block_zmn_crwg_k_rwg) : SIE_BLOCK_ZMN_CRWG_K_RWG)(
                    s.mesh(), s.rule(), &s.near_distance, &refined_near, &region, &k, s.rwg().data(), parent.data(),
                    &test_count, start.data(), functions.data(), coefficients.data(), &basis_count,
                    lists.basis.data(), z.data(), &lists.ld, &kBlockThreads);
                return as_values(z);
            }};
}

// RWG functions are the rows and port modes the columns, each with its own table. The block has
// five columns, one for each mode.
Case rwg_wav_block(const char* name, RwgWavBlock direct, RwgWavBlock fortran) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                PortRecords ports(s.descriptions, s.records->base());
                const std::vector<WAV_RECORD> wav = wav_table(s, ports);
                // The first size belongs to the tests and the second to the basis functions; they
                // follow the order of the tables in the call below.
                const BlockLists lists(static_cast<int>(s.rwg().size()), static_cast<int>(wav.size()));
                std::vector<SIE_COMPLEX> z = lists.block();
                const int32_t region = 1, test_count = lists.test_count(), basis_count = lists.basis_count();
                const double k = 2.5;
                (via ? fortran : direct)(s.mesh(), s.rule(), &ports.set(), &region, &k, s.rwg().data(), &test_count,
                                         lists.test.data(), wav.data(), &basis_count, lists.basis.data(), z.data(),
                                         &lists.ld, &kBlockThreads);
                return as_values(z);
            }};
}

// The transposed arrangement of rwg_wav_block: modes are the rows and RWG functions the columns,
// so both the tables and the list sizes change places.
Case wav_rwg_block(const char* name, WavRwgBlock direct, WavRwgBlock fortran) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                PortRecords ports(s.descriptions, s.records->base());
                const std::vector<WAV_RECORD> wav = wav_table(s, ports);
                // The five modes give the tests 5 and 2, so the block has two rows to fill and two
                // spare ones in each column.
                const BlockLists lists(static_cast<int>(wav.size()), static_cast<int>(s.rwg().size()));
                std::vector<SIE_COMPLEX> z = lists.block();
                const int32_t region = 1, test_count = lists.test_count(), basis_count = lists.basis_count();
                const double k = 2.5;
                (via ? fortran : direct)(s.mesh(), s.rule(), &ports.set(), &region, &k, wav.data(), &test_count,
                                         lists.test.data(), s.rwg().data(), &basis_count, lists.basis.data(), z.data(),
                                         &lists.ld, &kBlockThreads);
                return as_values(z);
            }};
}

// Modes on both sides, with one table for both lists. Tests 5 and 2 against basis functions 1 to 5
// give 4 x 5 = 20 stored entries, of which 10 belong to the block and 10 are spare.
Case wav_wav_block(const char* name, WavWavBlock direct, WavWavBlock fortran) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                PortRecords ports(s.descriptions, s.records->base());
                const std::vector<WAV_RECORD> wav = wav_table(s, ports);
                const BlockLists lists(static_cast<int>(wav.size()), static_cast<int>(wav.size()));
                std::vector<SIE_COMPLEX> z = lists.block();
                const int32_t region = 1, test_count = lists.test_count(), basis_count = lists.basis_count();
                const double k = 2.5;
                (via ? fortran : direct)(s.mesh(), s.rule(), &ports.set(), &region, &k, wav.data(), &test_count,
                                         lists.test.data(), &basis_count, lists.basis.data(), z.data(), &lists.ld,
                                         &kBlockThreads);
                return as_values(z);
            }};
}

// Fills one excitation value per listed test. Only the test list is needed, so BlockLists gets a
// basis size of 0.
Case plane_wave_block(const char* name, PlaneWaveBlock direct, PlaneWaveBlock fortran) {
    return {name, [=](bool via) {
                const Scene& s = scene();
                const BlockLists lists(static_cast<int>(s.rwg().size()), 0);
                // Exactly as long as the test list, with no spare slots, but started from the
                // pattern so that a test left unwritten can be recognised.
                std::vector<SIE_COMPLEX> vm(lists.test.size(), SIE_COMPLEX{1.25, -7.5});
                const int32_t test_count = lists.test_count();
                const double k = 2.5, eta = 120.0, pol[3] = {0.3, -0.2, 0.9}, dir[3] = {0.6, 0.0, -0.8};
                (via ? fortran : direct)(s.mesh(), s.rule(), &k, &eta, s.rwg().data(), &test_count, lists.test.data(),
                                         pol, dir, vm.data(), &kBlockThreads);
                return as_values(vm);
            }};
}

// Gives the set-up the three-argument form of its Fortran counterpart by filling the second
// argument with a null pointer. Both routes then fit the Setup pointer type.
void direct_3_0(const TRIANGLE* t, const QUAD_RULE* r, WAVE_PORT_SET* p) { READ_WAVE_PORT_3_0(t, nullptr, r, p); }
void direct_3_1(const TRIANGLE* t, const QUAD_RULE* r, WAVE_PORT_SET* p) { READ_WAVE_PORT_3_1(t, nullptr, r, p); }

// Each row names a routine and pairs the direct function with its Fortran interface; a mismatch of
// the two would still compile where the signatures agree, so they need care when a row is added.
// The names must be unique and made of letters, digits and underscores, as GoogleTest uses them in
// test names. Building the table only stores the lambdas; no kernel runs yet.
const Case kCases[] = {
    rwg_basis("RWG_BF_VEC_S", RWG_BF_VEC_S, fortran_rwg_bf_vec_s, 3),
    rwg_basis("RWG_BF_DIV_S", RWG_BF_DIV_S, fortran_rwg_bf_div_s, 1),
    rwg_rwg("COMPUTE_ZMN_N_RWG_RWG", COMPUTE_ZMN_N_RWG_RWG, fortran_compute_zmn_n_rwg_rwg),
    rwg_rwg("COMPUTE_ZMN_RWG_L_RWG", COMPUTE_ZMN_RWG_L_RWG, fortran_compute_zmn_rwg_l_rwg),
    rwg_rwg("COMPUTE_ZMN_RWG_K_RWG", COMPUTE_ZMN_RWG_K_RWG, fortran_compute_zmn_rwg_k_rwg),
    plane_wave("COMPUTE_VM_RWG_E_PLANEWAVE", COMPUTE_VM_RWG_E_PLANEWAVE, fortran_compute_vm_rwg_e_planewave),
    plane_wave("COMPUTE_VM_RWG_H_PLANEWAVE", COMPUTE_VM_RWG_H_PLANEWAVE, fortran_compute_vm_rwg_h_planewave),
    port_setup("READ_WAVE_PORT_3_0", direct_3_0, fortran_read_wave_port_3_0),
    port_setup("READ_WAVE_PORT_3_1", direct_3_1, fortran_read_wave_port_3_1),
    wav_basis("WAV_BF_VEC_S", WAV_BF_VEC_S, fortran_wav_bf_vec_s, 3),
    wav_basis("WAV_BF_DIV_S", WAV_BF_DIV_S, fortran_wav_bf_div_s, 1),
    port_operator<RwgWav, true>("COMPUTE_ZMN_N_RWG_WAV", COMPUTE_ZMN_N_RWG_WAV, fortran_compute_zmn_n_rwg_wav),
    port_operator<WavRwg, false>("COMPUTE_ZMN_WAV_N_RWG", COMPUTE_ZMN_WAV_N_RWG, fortran_compute_zmn_wav_n_rwg),
    port_operator<RwgWav, true>("COMPUTE_ZMN_RWG_L_WAV", COMPUTE_ZMN_RWG_L_WAV, fortran_compute_zmn_rwg_l_wav),
    port_operator<RwgWav, true>("COMPUTE_ZMN_RWG_K_WAV", COMPUTE_ZMN_RWG_K_WAV, fortran_compute_zmn_rwg_k_wav),
    rwg_block("SIE_BLOCK_ZMN_RWG_L_RWG", SIE_BLOCK_ZMN_RWG_L_RWG, fortran_sie_block_zmn_rwg_l_rwg),
    rwg_block("SIE_BLOCK_ZMN_RWG_K_RWG", SIE_BLOCK_ZMN_RWG_K_RWG, fortran_sie_block_zmn_rwg_k_rwg),
    rwg_block("SIE_BLOCK_ZMN_N_RWG_RWG", SIE_BLOCK_ZMN_N_RWG_RWG, fortran_sie_block_zmn_n_rwg_rwg),
    rwg_wav_block("SIE_BLOCK_ZMN_RWG_L_WAV", SIE_BLOCK_ZMN_RWG_L_WAV, fortran_sie_block_zmn_rwg_l_wav),
    rwg_wav_block("SIE_BLOCK_ZMN_RWG_K_WAV", SIE_BLOCK_ZMN_RWG_K_WAV, fortran_sie_block_zmn_rwg_k_wav),
    rwg_wav_block("SIE_BLOCK_ZMN_N_RWG_WAV", SIE_BLOCK_ZMN_N_RWG_WAV, fortran_sie_block_zmn_n_rwg_wav),
    wav_rwg_block("SIE_BLOCK_ZMN_WAV_N_RWG", SIE_BLOCK_ZMN_WAV_N_RWG, fortran_sie_block_zmn_wav_n_rwg),
    wav_wav_block("SIE_BLOCK_ZMN_WAV_L_WAV", SIE_BLOCK_ZMN_WAV_L_WAV, fortran_sie_block_zmn_wav_l_wav),
    plane_wave_block("SIE_BLOCK_VM_RWG_E_PLANEWAVE", SIE_BLOCK_VM_RWG_E_PLANEWAVE,
                     fortran_sie_block_vm_rwg_e_planewave),
    plane_wave_block("SIE_BLOCK_VM_RWG_H_PLANEWAVE", SIE_BLOCK_VM_RWG_H_PLANEWAVE,
                     fortran_sie_block_vm_rwg_h_planewave),
    rwg_block("SIE_BLOCK_ZMN_NXRWG_K_RWG", SIE_BLOCK_ZMN_NXRWG_K_RWG, fortran_sie_block_zmn_nxrwg_k_rwg),
    plane_wave_block("SIE_BLOCK_VM_NXRWG_H_PLANEWAVE", SIE_BLOCK_VM_NXRWG_H_PLANEWAVE,
                     fortran_sie_block_vm_nxrwg_h_planewave),
    combination_block("SIE_BLOCK_ZMN_CRWG_K_RWG"),
    combination_block("SIE_BLOCK_ZMN_CRWG_K_RWG_SETUP", true),
    symmetric_block("SIE_BLOCK_ZMN_RWG_L_RWG_SYM"),
};

// GoogleTest finds this overload through the parameter's type and prints the routine's name;
// without it a failure would show the bytes of the Case.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Needs no state of its own: the scene is shared through scene(), and the lambdas make whatever
// else they change.
class FortranInterfaces : public ::testing::TestWithParam<Case> {};

// Runs one case twice, first directly and then through the module, and compares the two flat
// vectors.
TEST_P(FortranInterfaces, ReachTheEntryPointWithTheSameArguments) {
    const std::vector<double> direct = GetParam().values(false);
    const std::vector<double> through_fortran = GetParam().values(true);
    // Two empty vectors would compare as equal, so a sweep that produced nothing has to fail here.
    ASSERT_FALSE(direct.empty());
    // An ASSERT and not an EXPECT, because the comparison below reads direct.size() doubles from
    // both vectors and would run past the end of a shorter one.
    ASSERT_EQ(direct.size(), through_fortran.size());
    // Compares bytes instead of values, which is stricter than ==: 0.0 and -0.0 count as
    // different, while a NaN with the same bits on both sides counts as equal.
    EXPECT_EQ(std::memcmp(direct.data(), through_fortran.data(), direct.size() * sizeof(double)), 0);
}

// Makes one test per row of kCases, with the row's name as suffix, so a single routine can be
// selected with a test filter.
INSTANTIATE_TEST_SUITE_P(EveryEntryPoint, FortranInterfaces, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
