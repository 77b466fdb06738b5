// Blocks of the K operator tested with combinations of RWG functions that
// live on a refinement of the mesh (the Buffa-Christiansen dual functions
// of the MFIE, Buffa & Christiansen 2007, are such combinations on the
// barycentric refinement), against RWG functions of the mesh itself.
#pragma once

#include <cstdint>
#include <memory>

#include "siekernels/siekernels.h"

namespace sie {

// The arguments of SIE_BLOCK_ZMN_CRWG_K_RWG, as the host passes them.
struct RefinedKRequest {
    const MESH_DATA& mesh;
    const QUAD_RULE& rule;
    double near_distance;          // between unrefined triangles
    double refined_near_distance;  // between refined triangles
    std::int32_t region;
    double k;
    const RWG_RECORD* rwg;
    const std::int32_t* parent;  // per triangle (from the lower bound): the unrefined triangle it lies in
    std::int32_t test_count;
    const std::int32_t* test_start;  // test_count + 1 offsets, from 1
    const std::int32_t* test_function;
    const double* test_coefficient;
    std::int32_t basis_count;
    const std::int32_t* basis;
    SIE_COMPLEX* z;
    std::int64_t ld;
    std::int32_t threads;
};

// z[i + j ld] = sum_r c_ir K(g_r, f_j), the testing function t_i =
// sum_r c_ir g_r (g_r = rwg[test_function[.] - 1]) against the basis
// function f_j = rwg[basis[j] - 1], K the K entry of k_operator_rwg_rwg
// with one change of rule: where g_r and f_j are "near" (a triangle of g_r
// lies in an unrefined triangle P and a triangle T of f_j is P, shares a
// vertex with P or has its centroid closer than near_distance to P's), the
// pairs of g_r's triangles with T are integrated over the refined
// triangles of T (those whose parent is T, on which f_j keeps its linear
// form) with refined_near_distance deciding near and far; elsewhere by the
// far rules between g_r's triangles and the unrefined T.
//
// Every refined triangle pair is integrated once per basis chunk for all
// the refined functions and basis functions it serves, and the sums over
// r are taken from a column-major panel of the refined functions' entries
// (rows: the distinct g_r of the block; columns: the chunk's basis
// functions). Chunks of basis columns, one per task, as in rwg_block.h.
void fill_refined_k_block(const RefinedKRequest& request);

// What the routine reads besides k, region and the block's lists: the
// mesh, the rule, the near distances, the RWG records with the parents of
// the triangles, and every testing function (test_start[0] = 1).
struct RefinedKGeometry {
    const MESH_DATA& mesh;
    const QUAD_RULE& rule;
    double near_distance;
    double refined_near_distance;
    const RWG_RECORD* rwg;
    const std::int32_t* parent;
    std::int32_t test_count;
    const std::int32_t* test_start;
    const std::int32_t* test_function;
    const double* test_coefficient;
};

// The per-mesh part of fill_refined_k_block, built once: the unrefined
// triangles with their near lists and refined children, the testing side
// of every testing function (the refined functions grouped by triangle,
// with their points), and the parts of the K near pairs on the refinement
// that do not depend on k (the closed-form static and k^2 potentials' terms
// and the edge integrals, per pair of triangles), which every fill from
// the setup, at any k and for any list of rows, reads instead of taking
// them again. Immutable once built, so that any number
// of threads fill blocks from one setup at once. The mesh, the rule's
// tables and the records must outlive it (the testing functions are
// copied).
class RefinedKSetup {
  public:
    explicit RefinedKSetup(const RefinedKGeometry& geometry);
    ~RefinedKSetup();
    RefinedKSetup(const RefinedKSetup&) = delete;
    RefinedKSetup& operator=(const RefinedKSetup&) = delete;

    std::int32_t test_count() const;

    // The block of fill_refined_k_block for testing functions test[i]
    // (positions from 1 among the setup's) and basis functions basis[j]
    // (positions from 1 in the records): all of them in their order reuse
    // the setup's testing side, other lists take one of their own.
    void fill(std::int32_t region, double k, std::int32_t test_count, const std::int32_t* test,
              std::int32_t basis_count, const std::int32_t* basis, SIE_COMPLEX* z, std::int64_t ld,
              std::int32_t threads) const;

    struct Parts;  // defined where it is built

  private:
    std::unique_ptr<const Parts> parts_;
};

}  // namespace sie
