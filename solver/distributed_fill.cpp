#include "solver/distributed_fill.h"

#include "siekernels/siekernels.h"

namespace sie::solver {

void fill_operator_block(RwgOperatorKind op, const host::MeshRecords& rec, const QUAD_RULE& rule,
                         double near_distance, int region, double k, const std::vector<int>& test,
                         const std::vector<int>& basis, cplx* z, long ld, int threads) {
    const auto entry = op == RwgOperatorKind::l ? COMPUTE_ZMN_RWG_L_RWG : COMPUTE_ZMN_RWG_K_RWG;
    const long rows = static_cast<long>(test.size()), cols = static_cast<long>(basis.size());
    const int32_t region32 = region;
#pragma omp parallel for schedule(dynamic, 16) num_threads(threads)
    for (long e = 0; e < rows * cols; ++e) {
        const long i = e % rows, j = e / rows;
        SIE_COMPLEX value{0.0, 0.0};
        entry(&rec.mesh(), &rule, &near_distance, &region32, &k, &rec.rwg()[test[i]], &rec.rwg()[basis[j]], &value);
        z[i + j * ld] = {value.re, value.im};
    }
}

std::vector<cplx> plane_wave_entries(const host::MeshRecords& rec, const QUAD_RULE& rule, const Media& media,
                                     const PlaneWave& wave, bool magnetic, const std::vector<int>& test,
                                     int threads) {
    const Vec3 pol = magnetic ? cross(wave.k_dir, wave.e_pol) : wave.e_pol;
    const auto entry = magnetic ? COMPUTE_VM_RWG_H_PLANEWAVE : COMPUTE_VM_RWG_E_PLANEWAVE;
    std::vector<cplx> v(test.size());
    const long count = static_cast<long>(test.size());
#pragma omp parallel for schedule(static) num_threads(threads)
    for (long i = 0; i < count; ++i) {
        SIE_COMPLEX value{0.0, 0.0};
        entry(&rec.mesh(), &rule, &media.k1, &media.eta1, &rec.rwg()[test[i]], pol.data(), wave.k_dir.data(), &value);
        v[i] = {value.re, value.im};
    }
    return v;
}

}  // namespace sie::solver
