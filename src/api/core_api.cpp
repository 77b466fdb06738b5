// RWG basis evaluation.
#include "api/export.h"
#include "core/rwg_basis.h"

// Every scalar argument is a pointer that is dereferenced here, so none may be null; r and f are
// handed on unchanged.
SIE_EXPORT void RWG_BF_VEC_S(const MESH_DATA* mesh, const int32_t* edge, const int32_t* sign, const int32_t* tri,
                             const int32_t* free_vertex, const double* r, double* f) {
    sie::rwg_value(*mesh, *edge, *sign, *tri, *free_vertex, r, f);
}

// The free vertex and the point are accepted but not read, because the divergence of an RWG
// function is constant on each triangle.
SIE_EXPORT void RWG_BF_DIV_S(const MESH_DATA* mesh, const int32_t* edge, const int32_t* sign, const int32_t* tri,
                             const int32_t* /*free_vertex*/, const double* /*r*/, double* div) {
    *div = sie::rwg_divergence(*mesh, *edge, *sign, *tri);
}
