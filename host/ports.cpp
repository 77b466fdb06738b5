/*
 * Builds wave ports in stages that feed one another: a local frame, an aperture mesh, the cut-off
 * and amplitude of each mode, and finally the binary port records. The mesh functions append to
 * the caller's PlainMesh and hand back a triangle range, which a PortDescription carries together
 * with the frame, sizes and modes. PortRecords copies the descriptions into zeroed storage and
 * points the descriptors of each record at vectors it owns. Sample arrays attached to the records
 * later are freed through those same records, so that has to happen while the record storage is
 * still alive.
 */
#include "host/ports.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <string>

#include "host/descriptors.h"

namespace sie::host {
namespace {

using std::numbers::pi;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scaled(double s, const Vec3& a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// Returns the 0-based index of the new node. Nodes are appended without looking for an existing
// one at the same place, so an aperture shares no nodes with what the mesh held before.
int add_node(PlainMesh& mesh, const Vec3& p) {
    mesh.nodes.push_back(p);
    return static_cast<int>(mesh.nodes.size()) - 1;
}

// Pushes to both vectors so that region keeps exactly one tag per triangle.
void add_triangle(PlainMesh& mesh, int a, int b, int c, int region) {
    mesh.triangles.push_back({a, b, c});
    mesh.region.push_back(region);
}

// `first` is the triangle count taken before meshing and the end is read from the present size, so
// call this after the last add_triangle and with nothing else appended in between.
TriangleRange range_from(int first, const PlainMesh& mesh) {
    return {first, static_cast<int>(mesh.triangles.size()) - 1};
}

// The index-th sign change of f to the right of `start`, bracketed on a
// grid of step 0.05 (far below the spacing of Bessel zeros) and bisected to
// the last bit.
template <class F>
double nth_root(F f, double start, int index) {
    if (index < 1) throw std::invalid_argument("zeros are counted from 1");
    constexpr double step = 0.05;
    double x0 = start, f0 = f(x0);
    int found = 0;
    // The scan has no upper limit: f must change sign at least `index` times to the right of
    // start. Bessel functions and their derivatives do so for any index, as they oscillate for
    // ever.
    for (;;) {
        const double x1 = x0 + step, f1 = f(x1);
        // Zero counts as non-negative, so a root that falls exactly on a grid point is counted
        // once, not in both neighbouring steps. The && keeps `found` unchanged on steps without a
        // sign change.
        if ((f0 < 0.0) != (f1 < 0.0) && ++found == index) {
            double lo = x0, hi = x1, flo = f0;
            for (int i = 0; i < 200; ++i) {
                const double mid = 0.5 * (lo + hi);
                // Once lo and hi are adjacent doubles the midpoint rounds to one of them and no
                // further halving is possible.
                if (mid <= lo || mid >= hi) break;
                const double fm = f(mid);
                if ((fm < 0.0) == (flo < 0.0)) {
                    lo = mid;
                    flo = fm;
                } else {
                    hi = mid;
                }
            }
            return 0.5 * (lo + hi);
        }
        x0 = x1;
        f0 = f1;
    }
}

void require_order(int order) {
    if (order < 0) throw std::invalid_argument("Bessel order must be non-negative");
}

}  // namespace

// Gram-Schmidt step: the part of x_direction along the normal is removed and the rest normalised.
// Normal (0,0,2) with x_direction (3,0,5) gives n = (0,0,1), in_plane = (3,0,0), axis_x = (1,0,0)
// and axis_y = (0,1,0).
PortFrame make_port_frame(const Vec3& origin, const Vec3& normal, const Vec3& x_direction) {
    const double nn = std::sqrt(dot(normal, normal));
    // Written as a negated comparison so that a NaN length is rejected along with zero.
    if (!(nn > 0.0)) throw std::invalid_argument("port normal is zero");
    const Vec3 n = scaled(1.0 / nn, normal);
    const Vec3 in_plane = sub(x_direction, scaled(dot(x_direction, n), n));
    const double xn = std::sqrt(dot(in_plane, in_plane));
    // The threshold is relative to the length of x_direction, so the test does not depend on its
    // scale. A zero x_direction ends here too, since 0 > 0 is false.
    if (!(xn > 1e-12 * std::sqrt(dot(x_direction, x_direction))))
        throw std::invalid_argument("x direction of the port is parallel to its normal");
    PortFrame f;
    f.origin = origin;
    f.unit_normal = n;
    f.axis_x = scaled(1.0 / xn, in_plane);
    f.axis_y = cross(n, f.axis_x);
    return f;
}

Vec3 port_point(const PortFrame& f, double u, double v) {
    Vec3 p;
    for (int c = 0; c < 3; ++c) p[c] = f.origin[c] + u * f.axis_x[c] + v * f.axis_y[c];
    return p;
}

TriangleRange mesh_rectangular_aperture(PlainMesh& mesh, const PortFrame& frame, double a, double b, int cells_a,
                                        int cells_b, int region) {
    if (cells_a < 1 || cells_b < 1 || !(a > 0.0) || !(b > 0.0))
        throw std::invalid_argument("rectangular aperture needs positive sides and at least one cell each way");
    // Taken before anything is appended, this is the index the first new triangle will get.
    const int first = static_cast<int>(mesh.triangles.size());
    // Maps grid position to mesh node, row by row in j. With 8 by 4 cells there are 9 * 5 = 45
    // nodes and 64 triangles, and position (2, 1) is entry 1 * 9 + 2 = 11.
    std::vector<int> id((cells_a + 1) * (cells_b + 1));
    for (int j = 0; j <= cells_b; ++j)
        for (int i = 0; i <= cells_a; ++i)
            id[j * (cells_a + 1) + i] = add_node(mesh, port_point(frame, a * i / cells_a, b * j / cells_b));
    auto at = [&](int i, int j) { return id[j * (cells_a + 1) + i]; };
    for (int j = 0; j < cells_b; ++j) {
        for (int i = 0; i < cells_a; ++i) {
            // Both triangles share the diagonal from (i, j) to (i+1, j+1) and run
            // counter-clockwise in the local (u, v) plane. Swapping two nodes would turn the
            // normal against unit_normal.
            add_triangle(mesh, at(i, j), at(i + 1, j), at(i + 1, j + 1), region);
            add_triangle(mesh, at(i, j), at(i + 1, j + 1), at(i, j + 1), region);
        }
    }
    return range_from(first, mesh);
}

TriangleRange mesh_circular_aperture(PlainMesh& mesh, const PortFrame& frame, double radius, int rings, int region) {
    if (rings < 1 || !(radius > 0.0)) throw std::invalid_argument("circular aperture needs a radius and a ring");
    const int first = static_cast<int>(mesh.triangles.size());
    // `inner` holds the node indices of the last finished ring; at the start that is just the
    // centre node.
    std::vector<int> inner = {add_node(mesh, frame.origin)};
    for (int ring = 1; ring <= rings; ++ring) {
        const int q = 6 * ring;
        const double r = radius * ring / rings;
        std::vector<int> outer(q);
        for (int j = 0; j < q; ++j) {
            const double theta = 2.0 * pi * j / q;
            outer[j] = add_node(mesh, port_point(frame, r * std::cos(theta), r * std::sin(theta)));
        }
        // The first ring has no ring inside it, so its 6 nodes form a fan of 6 triangles around
        // the centre.
        if (ring == 1) {
            for (int j = 0; j < q; ++j) add_triangle(mesh, inner[0], outer[j], outer[(j + 1) % q], region);
        } else {
            // Zip the two rings together in order of angle: the next node
            // taken is the one of smaller angle, (b+1)/q <= (a+1)/p.
            const int p = static_cast<int>(inner.size());
            int a = 0, b = 0;
            // Each step uses up one edge of either ring, so a ring adds p + q triangles. For ring
            // 2, p = 6 and q = 12 give 18, and with the 6 of the fan that makes 24 = 6 * 2^2.
            while (a < p || b < q) {
                // Cross-multiplied, the comparison is exact in integers and free of rounding. With
                // p = 6, q = 12 and a = 0, the values 6 and 12 are <= 12, so two outer edges are
                // taken; 18 is not, so the inner edge follows. Ties go to the outer ring.
                if (b < q && (a == p || static_cast<long>(b + 1) * p <= static_cast<long>(a + 1) * q)) {
                    add_triangle(mesh, inner[a % p], outer[b], outer[(b + 1) % q], region);
                    ++b;
                } else {
                    // The outer edges run out first, so the closing triangle has b == q and b % q
                    // leads back to outer node 0.
                    add_triangle(mesh, inner[a], outer[b % q], inner[(a + 1) % p], region);
                    ++a;
                }
            }
        }
        // The next ring is joined to these same nodes, which leaves no gaps or duplicate nodes
        // between rings.
        inner = std::move(outer);
    }
    return range_from(first, mesh);
}

TriangleRange mesh_coaxial_aperture(PlainMesh& mesh, const PortFrame& frame, double inner_radius, double outer_radius,
                                    int rings, int sectors, int region) {
    if (rings < 1 || sectors < 3 || !(inner_radius > 0.0) || !(outer_radius > inner_radius))
        throw std::invalid_argument("coaxial aperture needs 0 < inner < outer, a ring and three sectors");
    const int first = static_cast<int>(mesh.triangles.size());
    // Circle i takes entries i * sectors to i * sectors + sectors - 1. Two rings and 12 sectors
    // give 36 nodes and 48 triangles.
    std::vector<int> id((rings + 1) * sectors);
    for (int i = 0; i <= rings; ++i) {
        const double r = inner_radius + (outer_radius - inner_radius) * i / rings;
        for (int j = 0; j < sectors; ++j) {
            const double theta = 2.0 * pi * j / sectors;
            id[i * sectors + j] = add_node(mesh, port_point(frame, r * std::cos(theta), r * std::sin(theta)));
        }
    }
    // The modulo joins the last sector to the first one, so the seam at angle 0 has no doubled
    // nodes.
    auto at = [&](int i, int j) { return id[i * sectors + j % sectors]; };
    for (int i = 0; i < rings; ++i) {
        for (int j = 0; j < sectors; ++j) {
            // The first index grows outward and the second with the angle, so this order is
            // counter-clockwise about the unit normal.
            add_triangle(mesh, at(i, j), at(i + 1, j), at(i + 1, j + 1), region);
            add_triangle(mesh, at(i, j), at(i + 1, j + 1), at(i, j + 1), region);
        }
    }
    return range_from(first, mesh);
}

// The scan starts below the first positive zero, where J_m is still positive, so the first sign
// change is zero number 1. For order 0 the grid from 0.5 brackets 2.4048 between 2.40 and 2.45.
double bessel_j_zero(int order, int index) {
    require_order(order);
    // j_{m,1} > m for m >= 1; J_0 is positive up to 2.40.
    const double start = order == 0 ? 0.5 : order;
    return nth_root([order](double x) { return std::cyl_bessel_j(order, x); }, start, index);
}

// Starting at 0.5 for order 0 leaves out the zero of J_0' at x = 0. For order 1 the scan begins at
// 1 and brackets 1.8412 between 1.80 and 1.85.
double bessel_j_derivative_zero(int order, int index) {
    require_order(order);
    // J_m' = (J_{m-1} - J_{m+1}) / 2 is positive on (0, j'_{m,1}) with
    // j'_{m,1} > m for m >= 1; J_0' = -J_1 is negative up to 3.83.
    if (order == 0) return nth_root([](double x) { return -std::cyl_bessel_j(1, x); }, 0.5, index);
    return nth_root(
        [order](double x) { return 0.5 * (std::cyl_bessel_j(order - 1, x) - std::cyl_bessel_j(order + 1, x)); },
        static_cast<double>(order), index);
}

// m / a is a floating-point division because a is a double. TE_10 with a = 2 gives pi / 2,
// whatever b is.
double rectangular_cutoff(int m, int n, double a, double b) {
    return pi * std::sqrt((m / a) * (m / a) + (n / b) * (n / b));
}

// Order and index are checked by the two zero finders, which throw for m < 0 or n < 1.
double circular_cutoff(int mode_kind, int m, int n, double radius) {
    if (mode_kind == MODE_KIND_TE) return bessel_j_derivative_zero(m, n) / radius;
    if (mode_kind == MODE_KIND_TM) return bessel_j_zero(m, n) / radius;
    throw std::invalid_argument("circular guides carry TE and TM modes");
}

double rectangular_amplitude(int mode_kind, int m, int n, double a, double b) {
    if (m < 0 || n < 0) throw std::invalid_argument("mode indices must be non-negative");
    // Computed before the index checks; it is 0 for m = n = 0, but both branches throw for that
    // pair before dividing by it.
    const double kc = rectangular_cutoff(m, n, a, b);
    if (mode_kind == MODE_KIND_TE) {
        if (m == 0 && n == 0) throw std::invalid_argument("TE_00 is no mode");
        // A zero index makes one cosine factor constant, whose mean square is 1 instead of 1/2,
        // hence 2 in place of 4. TE_10 with a = 2, b = 1 gives (pi / (pi/2)) * sqrt(2 / 2) = 2.
        const double d = (m == 0 || n == 0) ? 2.0 : 4.0;
        return pi / kc * std::sqrt(d / (a * b));
    }
    if (mode_kind == MODE_KIND_TM) {
        if (m == 0 || n == 0) throw std::invalid_argument("TM modes need both indices non-zero");
        return 2.0 * pi / (kc * std::sqrt(a * b));
    }
    throw std::invalid_argument("rectangular guides carry TE and TM modes");
}

double circular_amplitude(int mode_kind, int m, int n, double radius) {
    if (m < 0 || n < 1) throw std::invalid_argument("circular modes need m >= 0 and n >= 1");
    const double e_m = m == 0 ? 2.0 : 1.0;
    const double half_area = 0.5 * radius * radius;
    // The integral of the squared pattern for C = 1; the amplitude is the inverse of its square
    // root.
    double norm2;
    if (mode_kind == MODE_KIND_TE) {
        const double x = bessel_j_derivative_zero(m, n);
        const double jm = std::cyl_bessel_j(m, x);
        // Stays positive: for m >= 1 the zero x is larger than m, and J_m has an extremum there,
        // not a zero.
        norm2 = e_m * pi * half_area * (1.0 - static_cast<double>(m) * m / (x * x)) * jm * jm;
    } else if (mode_kind == MODE_KIND_TM) {
        const double x = bessel_j_zero(m, n);
        const double j1 = std::cyl_bessel_j(m + 1, x);
        norm2 = e_m * pi * half_area * j1 * j1;
    } else {
        throw std::invalid_argument("circular guides carry TE and TM modes");
    }
    return 1.0 / std::sqrt(norm2);
}

// Requires 0 < inner_radius < outer_radius, since equal radii make the logarithm 0. A ratio of e
// gives 1 / sqrt(2 pi), about 0.399.
double coaxial_amplitude(double inner_radius, double outer_radius) {
    return 1.0 / std::sqrt(2.0 * pi * std::log(outer_radius / inner_radius));
}

// The cut-off itself accepts any indices; impossible modes are turned away by the amplitude, which
// throws.
PortMode rectangular_mode(int mode_kind, int m, int n, double a, double b) {
    return {mode_kind, m, n, rectangular_cutoff(m, n, a, b), rectangular_amplitude(mode_kind, m, n, a, b)};
}

PortMode circular_mode(int mode_kind, int m, int n, double radius) {
    return {mode_kind, m, n, circular_cutoff(mode_kind, m, n, radius), circular_amplitude(mode_kind, m, n, radius)};
}

// A TEM mode propagates at every frequency, so its cut-off is 0, and its two indices carry no
// information.
PortMode coaxial_tem_mode(double inner_radius, double outer_radius) {
    return {MODE_KIND_TEM, 0, 0, 0.0, coaxial_amplitude(inner_radius, outer_radius)};
}

PortDescription rectangular_port(const PortFrame& frame, double a, double b, TriangleRange triangles,
                                 std::vector<PortMode> modes) {
    PortDescription s;
    s.kind = SIE_PORT_RECTANGULAR;
    s.frame = frame;
    s.dim_a = a;
    s.dim_b = b;
    s.triangles = triangles;
    s.modes = std::move(modes);
    return s;
}

PortDescription circular_port(const PortFrame& frame, double radius, TriangleRange triangles,
                              std::vector<PortMode> modes) {
    PortDescription s;
    s.kind = SIE_PORT_CIRCULAR;
    s.frame = frame;
    // dim_b keeps its default 0, as a disc has a single dimension.
    s.dim_a = radius;
    s.triangles = triangles;
    s.modes = std::move(modes);
    return s;
}

PortDescription coaxial_port(const PortFrame& frame, double inner_radius, double outer_radius, TriangleRange triangles,
                             std::vector<PortMode> modes) {
    PortDescription s;
    s.kind = SIE_PORT_COAXIAL;
    s.frame = frame;
    s.dim_a = inner_radius;
    s.dim_b = outer_radius;
    s.triangles = triangles;
    s.modes = std::move(modes);
    return s;
}

// Validates the layout, allocates the zeroed record table, then fills one record and one set of
// mode vectors per port. Descriptors hold raw pointers into this storage, which is why the class
// cannot be copied.
PortRecords::PortRecords(std::vector<PortDescription> ports, const IndexBase& mesh_base, PortLayout layout)
    : descriptions_(std::move(ports)), layout_(layout), set_(std::make_unique<WAVE_PORT_SET>()) {
    if (layout_.record_bytes < static_cast<std::int64_t>(sizeof(WAVE_PORT)) || layout_.record_bytes % 8 != 0)
        throw std::invalid_argument("port records must be a multiple of 8 bytes, at least " +
                                    std::to_string(sizeof(WAVE_PORT)));
    const std::int64_t count = static_cast<std::int64_t>(descriptions_.size());
    // Whole 64-bit words give the records 8-byte alignment, and make_unique zeroes them, so the
    // sample descriptors start with a null base. The extra word keeps the allocation non-empty
    // when there are no ports.
    records_ = std::make_unique<std::uint64_t[]>(static_cast<std::size_t>(count * layout_.record_bytes / 8 + 1));
    std::memset(set_.get(), 0, sizeof(WAVE_PORT_SET));
    set_->port_count = static_cast<std::int32_t>(count);
    describe(set_->ports, records_.get(), layout_.record_bytes,
             {count, layout_.record_bytes, layout_.port_lower_bound});

    mode_tables_.resize(descriptions_.size());
    mode_kc_.resize(descriptions_.size());
    mode_amplitude_.resize(descriptions_.size());
    for (std::size_t p = 0; p < descriptions_.size(); ++p) {
        const PortDescription& s = descriptions_[p];
        WAVE_PORT& w = port(static_cast<int>(p));
        for (int c = 0; c < 3; ++c) {
            w.unit_normal[c] = s.frame.unit_normal[c];
            w.axis_x[c] = s.frame.axis_x[c];
            w.axis_y[c] = s.frame.axis_y[c];
            w.origin[c] = s.frame.origin[c];
        }
        // Shifts the 0-based range to the mesh numbering: triangle 100 becomes 101 with a lower
        // bound of 1.
        w.first_triangle = static_cast<std::int32_t>(s.triangles.first + mesh_base.triangle);
        w.last_triangle = static_cast<std::int32_t>(s.triangles.last + mesh_base.triangle);
        w.port_kind = s.kind;
        w.dim_a = s.dim_a;
        w.dim_b = s.dim_b;
        const std::int64_t modes = static_cast<std::int64_t>(s.modes.size());
        w.first_mode = s.first_mode;
        // Inclusive: two modes from first_mode 1 end at 2, and an empty list ends at first_mode -
        // 1.
        w.last_mode = static_cast<std::int32_t>(s.first_mode + modes - 1);

        // mode_table(mode, k), column-major: k = 0 kind, 1 first index, 2 second.
        auto& table = mode_tables_[p];
        table.assign(3 * modes, 0);
        auto& kc = mode_kc_[p];
        auto& amplitude = mode_amplitude_[p];
        for (std::int64_t i = 0; i < modes; ++i) {
            // For TE_10 and TE_20 the table reads kind, kind, 1, 2, 0, 0.
            table[i] = s.modes[i].kind;
            table[modes + i] = s.modes[i].m;
            table[2 * modes + i] = s.modes[i].n;
            kc.push_back(s.modes[i].kc);
            amplitude.push_back(s.modes[i].amplitude);
        }
        // The descriptors are set only after the vectors are full, because push_back may move the
        // data they point to.
        describe(w.mode_table, table.data(), 4, {modes, 4, s.first_mode}, {3, 4 * modes, 0});
        describe(w.mode_kc, kc.data(), 8, {modes, 8, s.first_mode});
        describe(w.mode_amplitude, amplitude.data(), 8, {modes, 8, s.first_mode});
    }
}

// The body runs before the members are destroyed, so the records are still there to be walked.
PortRecords::~PortRecords() { release_samples(); }

WAVE_PORT& PortRecords::port(int index0) {
    if (index0 < 0 || index0 >= port_count()) throw std::out_of_range("no such port");
    // Steps by record_bytes, not sizeof(WAVE_PORT), because the records may be longer than the
    // struct.
    return *reinterpret_cast<WAVE_PORT*>(reinterpret_cast<char*>(records_.get()) + index0 * layout_.record_bytes);
}

const WAVE_PORT& PortRecords::port(int index0) const { return const_cast<PortRecords*>(this)->port(index0); }

// Clears the whole record first, so fields not set below are zero. With the default numbering,
// index0 = 0 and mode0 = 1 give port 1, mode 2. Indices out of range throw from at().
WAV_RECORD PortRecords::wav_record(int index0, int mode0) const {
    const PortMode& mode = descriptions_.at(index0).modes.at(mode0);
    WAV_RECORD r;
    std::memset(&r, 0, sizeof r);
    r.port_index = port_number(index0);
    r.mode_no = mode_number(index0, mode0);
    r.mode_kind = mode.kind;
    r.m = mode.m;
    r.n = mode.n;
    return r;
}

// Frees the arrays inside each record before the table that holds their pointers. Clearing the
// descriptor afterwards leaves a null base, so a second call, or the destructor after an explicit
// call, does nothing.
void PortRecords::release_samples() {
    for (int p = 0; p < port_count(); ++p) {
        WAVE_PORT& w = port(p);
        auto release = [](ARRAY_DESCRIPTOR_1D& d, auto free_record) {
            if (d.base != nullptr) {
                // Walks the table by the extent and byte stride in its own descriptor, not by the
                // size of the struct.
                for (std::int64_t t = 0; t < d.dim[0].extent; ++t)
                    free_record(static_cast<char*>(d.base) + t * d.dim[0].stride);
                std::free(d.base);
            }
            std::memset(&d, 0, sizeof d);
        };
        release(w.basis_samples, [](char* record) {
            auto* r = reinterpret_cast<PORT_BASIS_SAMPLES*>(record);
            std::free(r->weighted_basis.base);
            std::free(r->weighted_div.base);
        });
        release(w.field_samples,
                [](char* record) { std::free(reinterpret_cast<PORT_FIELD_SAMPLES*>(record)->field.base); });
    }
}

}  // namespace sie::host
