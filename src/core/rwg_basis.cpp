/*
 * Evaluates an RWG function and its divergence on one triangle, either from the mesh records at
 * each call or through rwg_half, which reads them once so that RwgHalf::value can serve many
 * points.
 */
#include "core/rwg_basis.h"

#include "core/descriptor.h"

namespace sie {

void rwg_value(const MESH_DATA& mesh, std::int32_t edge, std::int32_t sign, std::int32_t tri,
               std::int32_t free_vertex, const double r[3], double f[3]) {
    const double c = (static_cast<double>(sign) * edge_length(mesh, edge)) / (2.0 * triangle(mesh, tri).area);
    double p[3];
    node_coordinates(mesh, free_vertex, p);
    for (int i = 0; i < 3; ++i) f[i] = c * (r[i] - p[i]);
}

double rwg_divergence(const MESH_DATA& mesh, std::int32_t edge, std::int32_t sign, std::int32_t tri) {
    return (static_cast<double>(sign) * edge_length(mesh, edge)) / triangle(mesh, tri).area;
}

RwgHalf rwg_half(const MESH_DATA& mesh, std::int32_t edge, std::int32_t sign, std::int32_t tri,
                 std::int32_t free_vertex) {
    RwgHalf h;
    const double signed_length = static_cast<double>(sign) * edge_length(mesh, edge);
    const double area = triangle(mesh, tri).area;
    h.coefficient = signed_length / area;
    // Twice the area is formed first, as in rwg_value, which keeps the rounding identical. Sign
    // -1, length 2 and area 0.5 give coefficient -4 and half -2.
    h.half = signed_length / (2.0 * area);
    node_coordinates(mesh, free_vertex, h.free_vertex);
    return h;
}

}  // namespace sie
