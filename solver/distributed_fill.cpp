/*
 * Turns 0-based lists of RWG functions into calls of the library's block routines, for a block of
 * operator entries or for tested plane-wave fields. Both paths choose the routine from an
 * argument, shift the lists to positions from 1 and pass the scalars by address. Results land in
 * list order, in the caller's array or in the returned vector, and no state is kept between calls.
 */
#include "solver/distributed_fill.h"

#include <cstdint>

#include "siekernels/siekernels_block.h"

namespace sie::solver {
namespace {

// Positions in the RWG table as the block routines count them (from 1).
std::vector<int32_t> positions(const std::vector<int>& functions) {
    std::vector<int32_t> p(functions.size());
    // Order and duplicates are kept: {4, 0} becomes {5, 1}.
    for (std::size_t i = 0; i < functions.size(); ++i) p[i] = functions[i] + 1;
    return p;
}

}  // namespace

void fill_operator_block(RwgOperatorKind op, const host::MeshRecords& rec, const QUAD_RULE& rule,
                         double near_distance, int region, double k, const std::vector<int>& test,
                         const std::vector<int>& basis, cplx* z, long ld, int threads) {
    // With no rows or no columns there is nothing to write, and z stays untouched.
    if (test.empty() || basis.empty()) return;
    const auto block = op == RwgOperatorKind::l ? SIE_BLOCK_ZMN_RWG_L_RWG : SIE_BLOCK_ZMN_RWG_K_RWG;
    const std::vector<int32_t> rows = positions(test), cols = positions(basis);
    const int32_t row_count = static_cast<int32_t>(rows.size()), col_count = static_cast<int32_t>(cols.size());
    // The routine reads its integers through pointers, so each needs a variable of the exact
    // width.
    const int32_t region32 = region, threads32 = threads;
    const int64_t ld64 = ld;
    // The cast relies on std::complex<double> being stored as real part, then imaginary part, like
    // SIE_COMPLEX. Column j starts at z + j ld, so ld must be at least the number of test
    // functions.
    block(&rec.mesh(), &rule, &near_distance, &region32, &k, rec.rwg().data(), &row_count, rows.data(), &col_count,
          cols.data(), reinterpret_cast<SIE_COMPLEX*>(z), &ld64, &threads32);
}

std::vector<cplx> plane_wave_entries(const host::MeshRecords& rec, const QUAD_RULE& rule, const Media& media,
                                     const PlaneWave& wave, bool magnetic, const std::vector<int>& test,
                                     int threads) {
    std::vector<cplx> v(test.size());
    if (test.empty()) return v;
    // For H the direction is k_dir x e_pol: the default wave, along z with E along x, gives y. The
    // factor 1/eta1 is not in pol; eta1 goes to the routine separately.
    const Vec3 pol = magnetic ? cross(wave.k_dir, wave.e_pol) : wave.e_pol;
    const auto block = magnetic ? SIE_BLOCK_VM_RWG_H_PLANEWAVE : SIE_BLOCK_VM_RWG_E_PLANEWAVE;
    const std::vector<int32_t> rows = positions(test);
    const int32_t count = static_cast<int32_t>(rows.size()), threads32 = threads;
    block(&rec.mesh(), &rule, &media.k1, &media.eta1, rec.rwg().data(), &count, rows.data(), pol.data(),
          wave.k_dir.data(), reinterpret_cast<SIE_COMPLEX*>(v.data()), &threads32);
    return v;
}

}  // namespace sie::solver
