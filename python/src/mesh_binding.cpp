/*
 * Puts the mesh records, the quadrature rules and the RWG fills behind numpy arrays. The Mesh
 * accessors copy record data into new arrays and turn the library's numbering back into 0-based
 * indices. Rules validates the chosen point counts before it builds the tables that the fills
 * read. The two fill functions follow one sequence: check names and indices, allocate the result,
 * take its pointer, release the interpreter's lock and compute.
 */
#include "mesh_binding.h"

#include <algorithm>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "siekernels/siekernels.h"

namespace sie::python {

IntArray Mesh::edges() const {
    const auto& e = records_->edges();
    IntArray out({static_cast<py::ssize_t>(e.size()), py::ssize_t{2}});
    auto o = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < e.size(); ++i) o(i, 0) = e[i].nodes[0], o(i, 1) = e[i].nodes[1];
    return out;
}

// The records store node and triangle numbers counted from the bases in records_->base(), so the
// base is subtracted: with a base of 1, node 5 is returned as 4. Column 0 belongs to T+ and column
// 1 to T-.
IntArray Mesh::rwg_pairs(bool vertices) const {
    const auto& rwg = records_->rwg();
    const auto& base = records_->base();
    IntArray out({static_cast<py::ssize_t>(rwg.size()), py::ssize_t{2}});
    auto o = out.mutable_unchecked<2>();
    for (std::size_t i = 0; i < rwg.size(); ++i) {
        if (vertices) {
            o(i, 0) = static_cast<std::int32_t>(rwg[i].vertex_plus - base.node);
            o(i, 1) = static_cast<std::int32_t>(rwg[i].vertex_minus - base.node);
        } else {
            o(i, 0) = static_cast<std::int32_t>(rwg[i].tri_plus - base.triangle);
            o(i, 1) = static_cast<std::int32_t>(rwg[i].tri_minus - base.triangle);
        }
    }
    return out;
}

DoubleArray Mesh::edge_lengths() const {
    const auto& rwg = records_->rwg();
    // The length table has one entry per mesh edge, not per RWG function, so each function finds
    // its length through its own edge number less the edge base.
    const double* lengths = static_cast<const double*>(records_->mesh().edge_length.base);
    DoubleArray out(static_cast<py::ssize_t>(rwg.size()));
    for (std::size_t i = 0; i < rwg.size(); ++i)
        out.mutable_data()[i] = lengths[rwg[i].edge - records_->base().edge];
    return out;
}

DoubleArray Mesh::areas() const {
    DoubleArray out(triangle_count());
    for (int t = 0; t < triangle_count(); ++t) out.mutable_data()[t] = records_->triangle(t).area;
    return out;
}

DoubleArray Mesh::normals() const {
    DoubleArray out({py::ssize_t{triangle_count()}, py::ssize_t{3}});
    auto o = out.mutable_unchecked<2>();
    for (int t = 0; t < triangle_count(); ++t)
        for (int c = 0; c < 3; ++c) o(t, c) = records_->triangle(t).unit_normal[c];
    return out;
}

DoubleArray Mesh::rwg_values(int index, int side, const DoubleArray& points, bool divergence) const {
    // The single index is viewed as a span of length one to reuse the array check. This must come
    // before the record is read below.
    require_indices(std::span<const std::int32_t>(&index, 1), records_->rwg().size(), "function");
    require_shape(points, "points", {-1, 3});
    const RWG_RECORD& f = records_->rwg()[index];
    // Only the sign of side picks the triangle and free vertex, but side itself is passed on as
    // the sign of the basis function, so callers must give exactly +1 or -1.
    const std::int32_t sign = side;
    const std::int32_t tri = side > 0 ? f.tri_plus : f.tri_minus;
    const std::int32_t free_vertex = side > 0 ? f.vertex_plus : f.vertex_minus;
    const py::ssize_t count = points.shape(0);
    // A divergence is one number per point and a vector value three, hence the different shapes
    // here and the different strides in the loop.
    DoubleArray out = divergence ? DoubleArray(count) : DoubleArray({count, py::ssize_t{3}});
    for (py::ssize_t p = 0; p < count; ++p) {
        const double* r = points.data() + 3 * p;
        if (divergence)
            RWG_BF_DIV_S(&records_->mesh(), &f.edge, &sign, &tri, &free_vertex, r, out.mutable_data() + p);
        else
            RWG_BF_VEC_S(&records_->mesh(), &f.edge, &sign, &tri, &free_vertex, r, out.mutable_data() + 3 * p);
    }
    return out;
}

// The counts are checked before any table is built, so a bad count ends in a ValueError that names
// the argument.
Rules::Rules(const host::RuleCounts& counts)
    : counts_(counts) {
    const std::pair<int, const char*> checks[] = {{counts.far_test, "far"},
                                                  {counts.near_test, "near"},
                                                  {counts.far_source, "far_source"},
                                                  {counts.near_source, "near_source"}};
    for (const auto& [count, name] : checks)
        if (!host::has_triangle_rule(count))
            throw py::value_error(std::string(name) + ": no triangle rule with " + std::to_string(count) +
                                  " points; expected 1, 3, 4, 6, 7, 12, 13 or n*n with n >= 3");
    if (counts.segment < 1 || counts.segment > kMaxSegment)
        throw py::value_error("segment: expected 1 to " + std::to_string(kMaxSegment) + " points");
    // The set merges the published counts with the four chosen ones, so a count chosen twice or
    // already published enters the tables once. Adding the chosen ones gives set_counts below a
    // rule for each of them.
    std::set<int> all(host::published_triangle_counts().begin(), host::published_triangle_counts().end());
    for (int c : {counts.far_test, counts.near_test, counts.far_source, counts.near_source}) all.insert(c);
    // The segment table has at least 10 rows and grows only when more are asked for: segment 4
    // gives 10 rows, segment 20 gives 20.
    tables_ = std::make_unique<host::QuadratureTables>(std::vector<int>(all.begin(), all.end()),
                                                       std::max(kSegmentTableRows, counts.segment));
    tables_->set_counts(counts);
}

py::tuple triangle_rule(int count) {
    if (!host::has_triangle_rule(count))
        throw py::value_error("no triangle rule with " + std::to_string(count) + " points");
    const host::TriangleRule r = host::triangle_rule(count);
    DoubleArray weights(r.count());
    DoubleArray bary({py::ssize_t{r.count()}, py::ssize_t{3}});
    // Row q of the barycentric array occupies elements 3q to 3q + 2, one coordinate for each
    // vertex of the triangle.
    for (int q = 0; q < r.count(); ++q) {
        weights.mutable_data()[q] = r.weight[q];
        bary.mutable_data()[3 * q] = r.bary_1[q];
        bary.mutable_data()[3 * q + 1] = r.bary_2[q];
        bary.mutable_data()[3 * q + 2] = r.bary_3[q];
    }
    return py::make_tuple(weights, bary);
}

// The match is exact and case-sensitive: "l" is refused.
Operator parse_operator(const std::string& name) {
    if (name == "L") return Operator::l;
    if (name == "K") return Operator::k;
    if (name == "N") return Operator::n;
    throw py::value_error("operator: expected \"L\", \"K\" or \"N\", got \"" + name + "\"");
}

ComplexArray assemble(const Mesh& mesh, const Rules& rules, const std::string& op, double k,
                      double near_distance, std::int32_t region, const IntArray& rows, const IntArray& cols,
                      int threads) {
    const Operator which = parse_operator(op);
    const auto test = indices(rows, "rows"), basis = indices(cols, "cols");
    require_indices(test, mesh.records().rwg().size(), "rows");
    require_indices(basis, mesh.records().rwg().size(), "cols");
    ComplexArray z({static_cast<py::ssize_t>(test.size()), static_cast<py::ssize_t>(basis.size())});
    // The data pointer is fetched while the lock is still held, since the fill itself must not
    // touch a Python object.
    cplx* out = z.mutable_data();
    const EntrySettings settings{near_distance, region, k, threads};
    // Declared after the arrays, this object is destroyed before them, so the lock is held again
    // by the time their destructors run. Keep it below every Python operation of the function.
    py::gil_scoped_release unlocked;
    fill_rwg_block(mesh.records(), rules.rule(), which, settings, test, basis, out);
    return z;
}

py::array_t<cplx> plane_wave(const Mesh& mesh, const Rules& rules, double k, const DoubleArray& direction,
                             const DoubleArray& polarization, const std::string& field, double eta,
                             const IntArray& rows, int threads) {
    // Once this check has passed, a field other than "H" can only be "E", which is what the
    // comparison in the call below relies on.
    if (field != "E" && field != "H") throw py::value_error("field: expected \"E\" or \"H\", got \"" + field + "\"");
    const host::Vec3 dir = vec3(direction, "direction"), pol = vec3(polarization, "polarization");
    const auto test = indices(rows, "rows");
    require_indices(test, mesh.records().rwg().size(), "rows");
    py::array_t<cplx> v(static_cast<py::ssize_t>(test.size()));
    cplx* out = v.mutable_data();
    py::gil_scoped_release unlocked;
    fill_plane_wave(mesh.records(), rules.rule(), field == "H", k, eta, pol.data(), dir.data(), test, threads, out);
    return v;
}

}  // namespace sie::python
