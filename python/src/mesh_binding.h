// The mesh records, the quadrature rules and the RWG fills of the
// extension: the host kit's MeshRecords and QuadratureTables behind numpy
// arrays, and the blocks of fill.h with the interpreter's lock released.
#pragma once

#include <memory>
#include <string>

#include "arrays.h"
#include "fill.h"
#include "host/quadrature.h"
#include "host/records.h"

namespace sie::python {

// The records of one mesh; read-only once built, except for the quadrature
// points that a port set-up stores in the triangles.
class Mesh {
  public:
    Mesh(const DoubleArray& nodes, const IntArray& triangles, const IntArray& regions)
        : records_(std::make_unique<host::MeshRecords>(plain_mesh(nodes, triangles, regions))) {}

    host::MeshRecords& records() { return *records_; }
    const host::MeshRecords& records() const { return *records_; }
    int unknowns() const { return records_->unknowns(); }
    int triangle_count() const { return static_cast<int>(records_->plain().triangles.size()); }

    // (nodes, triangles, regions) as the records hold them.
    py::tuple plain() const { return plain_tuple(records_->plain()); }
    // Nodes (0-based) of every mesh edge, in the host kit's edge order.
    IntArray edges() const;
    // Mesh edge of every RWG function.
    IntArray rwg_edges() const { return to_array(records_->rwg_edge()); }
    // Triangles (0-based) or free-vertex nodes (0-based) of T+ and T-.
    IntArray rwg_pairs(bool vertices) const;
    // Length of the edge of every RWG function, from the records' edge_length.
    DoubleArray edge_lengths() const;
    // Area and unit normal of every triangle, from the TRIANGLE records.
    DoubleArray areas() const;
    DoubleArray normals() const;

    // RWG_BF_VEC_S (or RWG_BF_DIV_S) of function `index` on T+ (side +1) or
    // T- (side -1) at every point.
    DoubleArray rwg_values(int index, int side, const DoubleArray& points, bool divergence) const;

  private:
    std::unique_ptr<host::MeshRecords> records_;
};

// The QUAD_RULE of the solver: every published rule and the chosen counts.
class Rules {
  public:
    explicit Rules(const host::RuleCounts& counts);
    const QUAD_RULE& rule() const { return tables_->rule(); }
    const host::RuleCounts& counts() const { return counts_; }

  private:
    static constexpr int kMaxSegment = 64;
    static constexpr int kSegmentTableRows = 10;
    host::RuleCounts counts_;
    std::unique_ptr<host::QuadratureTables> tables_;
};

// Weights (n) and barycentric coordinates (n, 3) of the host kit's triangle
// rule with `count` points.
py::tuple triangle_rule(int count);

// "L", "K" or "N".
Operator parse_operator(const std::string& name);

// The block (rows x cols, column-major) of an operator between RWG functions.
ComplexArray assemble(const Mesh& mesh, const Rules& rules, const std::string& op, double k, double near_distance,
                      std::int32_t region, const IntArray& rows, const IntArray& cols, int threads);

// Plane-wave entries of the RWG functions `rows`: field "E" or "H" (the
// polarization handed to the entry point as given).
py::array_t<cplx> plane_wave(const Mesh& mesh, const Rules& rules, double k, const DoubleArray& direction,
                             const DoubleArray& polarization, const std::string& field, double eta,
                             const IntArray& rows, int threads);

}  // namespace sie::python
