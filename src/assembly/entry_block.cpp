/*
 * Turns lists of record positions into matrix entries or an excitation vector by calling per-entry
 * routines from parallel tasks. Port blocks of the L and K kinds are handed over whole to
 * fill_port_coupling_block, while the N kinds use one task per column and the plane wave one task
 * per run of rows. Each task started here writes entries no other task touches, so the loops need
 * no locking.
 */
#include "assembly/entry_block.h"

#include <algorithm>

#include "assembly/block_output.h"
#include "assembly/parallel.h"
#include "assembly/port_block.h"
#include "coupling/k_port.h"
#include "coupling/l_port.h"
#include "coupling/n_port.h"
#include "excitation/plane_wave.h"

namespace sie {

namespace {

// Entries per task of the excitation.
inline constexpr std::int64_t kRowsPerTask = 256;

// The loops below keep no working storage, but for_each_chunk wants a scratch type, so they give
// it an empty one.
struct NoScratch {};

}  // namespace

void fill_port_block(PortOperatorKind kind, const PortBlockRequest& req) {
    // An empty block returns before any record or output pointer is used.
    if (req.test_count <= 0 || req.basis_count <= 0) return;
    if (kind == PortOperatorKind::RwgL || kind == PortOperatorKind::RwgK) {
        fill_port_coupling_block(kind, req);
        return;
    }
    // row_stride keeps its default of 1, so with ld = 10 entry (2, 3) lands in z[32].
    const BlockOutput out{req.z, req.ld};
    for_each_chunk<NoScratch>(req.basis_count, req.threads, [&](std::int64_t c, NoScratch&) {
        const auto j = static_cast<std::int32_t>(c);
        for (std::int32_t i = 0; i < req.test_count; ++i) {
            SIE_COMPLEX& e = out.at(i, j);
            switch (kind) {
                case PortOperatorKind::RwgL:
                    e = l_operator_rwg_wav(req.mesh, req.rule, req.ports, req.k, req.rwg[req.test[i] - 1],
                                           req.wav[req.basis[j] - 1]);
                    break;
                case PortOperatorKind::RwgK:
                    e = k_operator_rwg_wav(req.mesh, req.rule, req.ports, req.k, req.rwg[req.test[i] - 1],
                                           req.wav[req.basis[j] - 1]);
                    break;
                case PortOperatorKind::RwgN:
                    e = n_operator_rwg_wav(req.mesh, req.rule, req.ports, req.rwg[req.test[i] - 1],
                                           req.wav[req.basis[j] - 1]);
                    break;
                case PortOperatorKind::WavN:
                    e = n_operator_wav_rwg(req.mesh, req.rule, req.ports, req.wav[req.test[i] - 1],
                                           req.rwg[req.basis[j] - 1]);
                    break;
            }
        }
    });
}

void fill_plane_wave_block(PlaneWaveTesting testing, const MESH_DATA& mesh, const QUAD_RULE& rule, double k, const double* eta,
                           const RWG_RECORD* rwg, std::int32_t test_count, const std::int32_t* test,
                           const double pol[3], const double k_dir[3], SIE_COMPLEX* vm, std::int32_t threads) {
    if (test_count <= 0) return;
    // Rounds up so that a partial run gets its own task: 600 rows give 3 tasks, covering rows
    // 0-255, 256-511 and 512-599.
    const std::int64_t tasks = (test_count + kRowsPerTask - 1) / kRowsPerTask;
    for_each_chunk<NoScratch>(tasks, threads, [&](std::int64_t c, NoScratch&) {
        // Without this limit the last task would run past test_count.
        const std::int64_t last = std::min<std::int64_t>((c + 1) * kRowsPerTask, test_count);
        for (std::int64_t i = c * kRowsPerTask; i < last; ++i) {
            const RWG_RECORD& f = rwg[test[i] - 1];
            SIE_COMPLEX v = testing == PlaneWaveTesting::Function
                                ? plane_wave_entry(mesh, rule, k, f, pol, k_dir)
                                : plane_wave_normal_cross_entry(mesh, rule, k, f, pol, k_dir);
            // A null eta leaves the value unscaled; otherwise *eta must be nonzero.
            if (eta != nullptr) {
                v.re /= *eta;
                v.im /= *eta;
            }
            vm[i] = v;
        }
    });
}

}  // namespace sie
