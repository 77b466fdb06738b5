// Buffa-Christiansen testing of the magnetic-field integral equation.
//
// Tested with the RWG functions themselves, the MFIE pairs a div-conforming
// space with a div-conforming one through its identity term; the pairing is
// not stable, and the MFIE carries a first-order error that the EFIE does
// not, largest at sharp edges. The Buffa-Christiansen functions b_m live on
// the barycentric refinement of the mesh, one per edge of the mesh; n x b_m
// is curl-conforming and the Gram matrix <b_m, n x f_n> is well conditioned
// (Buffa & Christiansen 2007; Cools, Andriulli, Olyslager & Michielssen
// 2009, who test the MFIE with them).
//
// Both families are exact combinations of the RWG functions g_i of the
// refined mesh:
//   f_n = sum_i d_ni g_i   (the coarse RWG space lies in the refined one),
//   b_m = sum_i c_mi g_i,
// so every MFIE entry comes from the library's K entries,
//   K(b_m, f_n) = sum_i c_mi K(g_i, f_n),
// with K(g_i, f_n) = sum_j K(g_i, g_j) d_nj on the refined mesh where the
// triangles of g_i lie in or touch triangles near those of f_n, and by the
// far rules between the refined triangles of g_i and the mesh's own
// triangles of f_n elsewhere (as accurate there, at a sixth of the cost).
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "host/records.h"
#include "siekernels/siekernels_block.h"
#include "solver/scatter/formulation.h"
#include "solver/mesh/vec3.h"

namespace sie::solver {

// A function as a combination of the refined mesh's RWG functions: pairs of
// (index into overlay().rwg(), coefficient).
using RefinedCombination = std::vector<std::pair<int, double>>;

class DualTesting {
  public:
    // Refines `coarse` barycentrically (every triangle into six, about its
    // centroid and edge midpoints) and builds both expansions. The surface
    // must be closed and consistently oriented, as the MFIE needs; otherwise
    // throws std::invalid_argument. With `near_distance` it also builds the
    // library's setup of the refined K blocks for that near distance
    // (SIE_BLOCK_CRWG_K_RWG_SETUP_CREATE), which add_mfie_block then reuses
    // on every call with it: a case builds one DualTesting and fills every
    // block, at every frequency, and its right-hand sides from it. The
    // setup takes the near pairs' static parts on `threads` OpenMP threads
    // (0: OpenMP's default). `coarse` and `rule` must outlive it.
    DualTesting(const host::MeshRecords& coarse, const QUAD_RULE& rule,
                std::optional<double> near_distance = std::nullopt, int threads = 0);

    // The mesh's own triangles (the same indices) followed by the refined
    // ones, six per triangle, on the refined nodes (the mesh's own first):
    // its RWG functions are those of both meshes, since no edge is on more
    // than two triangles, so one block call pairs refined testing functions
    // with the mesh's own basis functions.
    const host::MeshRecords& overlay() const { return *overlay_; }
    // f_n in the refined RWG functions, n over coarse.rwg().
    const std::vector<RefinedCombination>& rwg_expansion() const { return rwg_expansion_; }
    // b_m in the refined RWG functions, one per coarse RWG function (its
    // edge), oriented so that <b_m, n x f_m> > 0 and scaled to carry the flux
    // l_m across its dual edge, as f_m carries l_m across its edge.
    const std::vector<RefinedCombination>& dual_functions() const { return dual_; }
    // The overlay position (from 0) of each of the mesh's own functions, and
    // the library's parent numbers of the overlay's triangles.
    const std::vector<int>& coarse_in_overlay() const { return coarse_in_overlay_; }
    const std::vector<int32_t>& parent_numbers() const { return parent_numbers_; }
    // <b_m, n x f_n> (n facing region 1) for the n where it is not zero.
    const std::vector<std::vector<std::pair<int, double>>>& gram() const { return gram_; }

    // Adds scale * M_mn to z[i + j ld] for m = test[i], n = basis[j] (coarse
    // RWG functions, 0-based, each list without repeats), the MFIE operator
    // tested with b_m:
    //   M_mn = <b_m, n x f_n> + K(b_m, f_n),
    // K the library's K entry at region 1 (with its jump term), so that
    // sum_n M_mn j_n = -<b_m, H_inc> is n x J + H_s(J)_tan = -H_inc,tan, the
    // MFIE J = n x (H_inc + H_s(J)) turned by n x. `near_distance` is the
    // coarse mesh's: K(g_i, f_n) is summed on the refined mesh where a
    // triangle of f_n shares a node with, or has its centroid within
    // near_distance of, the coarse triangle holding one of g_i's, and the
    // refined mesh takes near_distance scaled by the ratio of the mean edge
    // lengths. `per_entry` fills the refined K entries one
    // library call at a time instead of in blocks. `done(fraction)` is told
    // how much of the work is finished.
    void add_mfie_block(const QUAD_RULE& rule, double near_distance, double k, const std::vector<int>& test,
                        const std::vector<int>& basis, cplx scale, cplx* z, long ld, int threads, bool per_entry,
                        const std::function<void(double)>& done = {}) const;

    // -<b_m, H_inc> for every coarse RWG function m: the right-hand side of
    // the MFIE rows above for the plane wave.
    std::vector<cplx> mfie_excitation(const QUAD_RULE& rule, const Media& media, const PlaneWave& wave) const;

  private:
    // The steps of the constructor, in order.
    struct Indices {
        std::map<std::pair<int, int>, int> function_of_edge;  // overlay function of each edge's node pair
        std::vector<std::vector<int>> coarse_on_triangle;      // the mesh's functions on each of its triangles
    };
    void refine(const host::MeshRecords& coarse, const QUAD_RULE& rule);
    Indices index_functions(const host::MeshRecords& coarse);
    void expand_rwg_functions(const host::MeshRecords& coarse, const Indices& indices);
    void build_dual_functions(const host::MeshRecords& coarse, const Indices& indices);
    void build_gram(const host::MeshRecords& coarse, const Indices& indices);

    // The library's refined K setup for every dual function (testing
    // function m + 1 is b_m) at one near distance.
    struct RefinedKSetup {
        double near_distance = 0.0;
        QUAD_RULE rule{};  // the rule it was built with (its tables by address)
        SIE_CRWG_K_RWG_SETUP* handle = nullptr;
        RefinedKSetup() = default;
        RefinedKSetup(const RefinedKSetup&) = delete;
        RefinedKSetup& operator=(const RefinedKSetup&) = delete;
        ~RefinedKSetup() { SIE_BLOCK_CRWG_K_RWG_SETUP_DESTROY(&handle); }
    };
    std::unique_ptr<const RefinedKSetup> make_refined_k(const QUAD_RULE& rule, double near_distance,
                                                        int threads) const;
    std::unique_ptr<const RefinedKSetup> refined_k_;

    std::unique_ptr<host::MeshRecords> overlay_;
    std::vector<int> coarse_in_overlay_;  // RWG position in overlay_ of each of the mesh's functions
    // Coarse triangles at each coarse node, and the coarse centroids.
    std::vector<std::vector<int>> triangles_at_node_;
    std::vector<Vec3> coarse_centroids_;
    // For every coarse triangle, those sharing a node with it or with their
    // centroids closer than near_distance to its own (itself included).
    std::vector<std::vector<int>> near_triangles(double near_distance) const;
    std::vector<int> parent_;  // coarse triangle of every overlay triangle (itself for the mesh's own)
    std::vector<int32_t> parent_numbers_;  // the same as the library's triangle numbers
    // The K part of add_mfie_block by the library's SIE_BLOCK_ZMN_CRWG_K_RWG.
    void add_refined_block(const QUAD_RULE& rule, double near_distance, double k, const std::vector<int>& test,
                           const std::vector<int>& basis, cplx scale, cplx* z, long ld, int threads,
                           const std::function<void(double)>& done) const;
    // The same entry by entry (add_mfie_block's per_entry), and the block's
    // columns near refined function r.
    void add_per_entry_block(const QUAD_RULE& rule, double near_distance, double k, const std::vector<int>& test,
                             const std::vector<int>& basis, cplx scale, cplx* z, long ld, int threads,
                             const std::function<void(double)>& done) const;
    std::vector<int> near_columns(int r, const std::vector<std::vector<int>>& columns_on_triangle,
                                  const std::vector<std::vector<int>>& near) const;
    // Adds scale <b_m, n x f_n> to the block.
    void add_gram(const std::vector<int>& test, const std::vector<int>& basis, cplx scale, cplx* z, long ld) const;
    double near_scale_ = 1.0;
    std::vector<RefinedCombination> rwg_expansion_, dual_;
    std::vector<std::vector<std::pair<int, double>>> gram_;
};

}  // namespace sie::solver
