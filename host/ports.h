// Wave ports for the host kit: aperture meshes, cut-off wavenumbers,
// amplitudes, and the WAVE_PORT_SET / WAVE_PORT records with their mode
// tables.
//
// Typical use:
//
//   PlainMesh mesh = ...;                                   // the structure
//   PortFrame frame = make_port_frame(corner, normal, x_direction);
//   TriangleRange tris = mesh_rectangular_aperture(mesh, frame, a, b, 8, 4);
//   PortDescription port = rectangular_port(frame, a, b, tris,
//       {rectangular_mode(MODE_KIND_TE, 1, 0, a, b),
//        rectangular_mode(MODE_KIND_TE, 2, 0, a, b)});
//   MeshRecords records(std::move(mesh));
//   PortRecords ports({port}, records.base());
//   WAV_BF_VEC_S(&ports.port(0), &mode_no, ...);            // mode_no = ports.mode_number(0, 0)
//
// Frames are right-handed and orthonormal (unit_normal = axis_x x axis_y),
// as the library requires.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/mesh.h"
#include "host/records.h"
#include "siekernels/siekernels.h"

namespace sie::host {

using Vec3 = std::array<double, 3>;

// A port's frame: origin (rectangular: the corner from which axis_x and
// axis_y run along the sides; circular, coaxial: the centre), two unit axes
// in the port plane and the unit normal axis_x x axis_y.
struct PortFrame {
    Vec3 origin;
    Vec3 axis_x;
    Vec3 axis_y;
    Vec3 unit_normal;
};

// The right-handed frame with the given normal (normalised) whose axis_x is
// the normalised part of x_direction perpendicular to the normal, and
// axis_y = normal x axis_x. Throws std::invalid_argument when the normal is
// zero or x_direction is (nearly) parallel to it.
PortFrame make_port_frame(const Vec3& origin, const Vec3& normal, const Vec3& x_direction);

// A point of the port plane from local coordinates: origin + u x̂ + v ŷ.
Vec3 port_point(const PortFrame& frame, double u, double v);

// A contiguous range of triangles of a PlainMesh, 0-based, first..last
// inclusive (empty when last < first).
struct TriangleRange {
    int first = 0;
    int last = -1;
    int count() const { return last - first + 1; }
};

// Aperture meshes appended to `mesh` (new nodes and triangles; the
// triangles form one contiguous range at the end of the table). Every
// triangle's normal, from the right-hand rule of its node order, is the
// frame's unit_normal; all triangles get region tag `region`.
//
// Rectangle [0, a] x [0, b] of the local coordinates, cells_a by cells_b
// cells, each cut into two triangles.
TriangleRange mesh_rectangular_aperture(PlainMesh& mesh, const PortFrame& frame, double a, double b, int cells_a,
                                        int cells_b, int region = 1);
// Disc of the given radius about the origin: a centre node and `rings`
// concentric rings, ring i with 6 i nodes at radius R i / rings, joined by
// triangles (6 rings^2 triangles). The rim is a polygon inscribed in the
// circle.
TriangleRange mesh_circular_aperture(PlainMesh& mesh, const PortFrame& frame, double radius, int rings, int region = 1);
// Annulus inner_radius <= rho <= outer_radius: rings + 1 circles of
// `sectors` nodes each, joined by 2 rings sectors triangles.
TriangleRange mesh_coaxial_aperture(PlainMesh& mesh, const PortFrame& frame, double inner_radius, double outer_radius,
                                    int rings, int sectors, int region = 1);

// Zeros of Bessel functions, by bracketing and bisection on
// std::cyl_bessel_j: the index-th positive zero j_{m,index} of J_m, and
// the index-th positive zero j'_{m,index} of J_m' (x = 0 not counted, so
// j'_{0,1} = j_{1,1} = 3.8317...). index >= 1, order >= 0.
double bessel_j_zero(int order, int index);
double bessel_j_derivative_zero(int order, int index);

// Cut-off wavenumbers:
//   rectangular TE_mn and TM_mn: k_c = pi sqrt((m/a)^2 + (n/b)^2);
//   circular TE_mn: k_c = j'_{m,n} / R;  TM_mn: k_c = j_{m,n} / R.
double rectangular_cutoff(int m, int n, double a, double b);
double circular_cutoff(int mode_kind, int m, int n, double radius);

// Amplitudes C that normalise the mode pattern of the library to unit
// power over the aperture, int |e_t|^2 dS = 1:
//   rectangular TE: C = (pi / k_c) sqrt(d / (a b)), d = 2 when m or n is 0,
//     else 4; TM: C = 2 pi / (k_c sqrt(a b));
//   circular TE_mn: C^2 e_m pi (R^2 / 2) (1 - m^2 / j'^2) J_m(j')^2 = 1,
//     TM_mn: C^2 e_m pi (R^2 / 2) J_{m+1}(j)^2 = 1, e_0 = 2, e_m = 1;
//   coaxial TEM: C = 1 / sqrt(2 pi ln(outer / inner)).
double rectangular_amplitude(int mode_kind, int m, int n, double a, double b);
double circular_amplitude(int mode_kind, int m, int n, double radius);
double coaxial_amplitude(double inner_radius, double outer_radius);

// One entry of a port's mode table.
struct PortMode {
    std::int32_t kind;  // MODE_KIND_TEM, MODE_KIND_TE, MODE_KIND_TM
    std::int32_t m;
    std::int32_t n;
    double kc;         // cut-off wavenumber
    double amplitude;  // normalisation coefficient C
};

// Modes with their true cut-off and the unit-power amplitude.
PortMode rectangular_mode(int mode_kind, int m, int n, double a, double b);
PortMode circular_mode(int mode_kind, int m, int n, double radius);
PortMode coaxial_tem_mode(double inner_radius, double outer_radius);

// Everything one WAVE_PORT holds.
struct PortDescription {
    std::int32_t kind = SIE_PORT_RECTANGULAR;  // port_kind
    PortFrame frame{};
    double dim_a = 0.0;           // rectangular a; circular R; coaxial inner radius
    double dim_b = 0.0;           // rectangular b; coaxial outer radius
    TriangleRange triangles;      // 0-based in the mesh
    std::vector<PortMode> modes;  // mode numbers first_mode, first_mode + 1, ...
    std::int32_t first_mode = 1;
};

PortDescription rectangular_port(const PortFrame& frame, double a, double b, TriangleRange triangles,
                                 std::vector<PortMode> modes);
PortDescription circular_port(const PortFrame& frame, double radius, TriangleRange triangles,
                              std::vector<PortMode> modes);
PortDescription coaxial_port(const PortFrame& frame, double inner_radius, double outer_radius, TriangleRange triangles,
                             std::vector<PortMode> modes);

// Layout choices, so that tests can show that the library honours the
// descriptors: the lower bound of the port table and the size of one port
// record (the host's records may be longer than the fields the library
// knows; a multiple of 8, at least sizeof(WAVE_PORT)).
struct PortLayout {
    std::int64_t port_lower_bound = 1;
    std::int64_t record_bytes = sizeof(WAVE_PORT);
};

// Owns a WAVE_PORT_SET, its table of WAVE_PORT records and every port's
// mode_table (int32, (mode, 0..2) with lower bounds first_mode and 0),
// mode_kc and mode_amplitude (lower bound first_mode). Triangle numbers are
// the 0-based ranges of the descriptions plus the mesh's triangle lower bound.
// The bytes the library does not access are zero.
//
// The port set-up entry points take the bare triangle table and count
// triangles from 1: build the mesh records with the default triangle lower
// bound when the ports are to be set up.
//
// The port set-up allocates each port's basis_samples / field_samples (and
// the arrays inside their records) with malloc; they are freed by
// release_samples() and by the destructor.
class PortRecords {
  public:
    explicit PortRecords(std::vector<PortDescription> ports, const IndexBase& mesh_base = {}, PortLayout layout = {});
    ~PortRecords();
    PortRecords(const PortRecords&) = delete;
    PortRecords& operator=(const PortRecords&) = delete;

    WAVE_PORT_SET& set() { return *set_; }
    const WAVE_PORT_SET& set() const { return *set_; }
    int port_count() const { return static_cast<int>(descriptions_.size()); }
    // Record of the 0-based port index0, and its number in the port table.
    WAVE_PORT& port(int index0);
    const WAVE_PORT& port(int index0) const;
    std::int32_t port_number(int index0) const { return static_cast<std::int32_t>(index0 + layout_.port_lower_bound); }
    const PortDescription& description(int index0) const { return descriptions_.at(index0); }
    // Mode number of the 0-based mode mode0 of port index0.
    std::int32_t mode_number(int index0, int mode0) const { return descriptions_.at(index0).first_mode + mode0; }
    // A WAV_RECORD for that mode (kind and indices from its table entry).
    WAV_RECORD wav_record(int index0, int mode0) const;

    // Frees what the set-up allocated in every port (basis_samples,
    // field_samples and the arrays of their records) and empties the two
    // descriptors.
    void release_samples();

  private:
    std::vector<PortDescription> descriptions_;
    PortLayout layout_;
    std::unique_ptr<WAVE_PORT_SET> set_;
    std::unique_ptr<std::uint64_t[]> records_;  // 8-byte aligned port table
    std::vector<std::vector<std::int32_t>> mode_tables_;
    std::vector<std::vector<double>> mode_kc_, mode_amplitude_;
};

}  // namespace sie::host
