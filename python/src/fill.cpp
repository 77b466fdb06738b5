/*
 * Translates requests for matrix blocks and excitation vectors into calls of the library's block
 * routines. Each fill turns its 0-based positions into 1-based ones, picks the routine for the
 * operator or field, and passes sizes and settings by address along with the records' tables. The
 * results go straight into the caller's buffer, which must already have room for every entry. Port
 * fills also need the list built by port_functions, because their port positions count along that
 * list.
 */
#include "fill.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "siekernels/siekernels_block.h"

namespace sie::python {
namespace {

// Threads of a fill: those asked for, at most one per core; 0 means all.
std::int32_t thread_count(int threads) { return threads > 0 ? std::min(threads, omp_get_num_procs()) : 0; }

// The block routines take positions from 1 in the host's tables.
std::vector<std::int32_t> positions(std::span<const std::int32_t> indices0) {
    // The span is read-only and belongs to the caller, so the shift is made in a copy: {0, 4}
    // becomes {1, 5}. An empty span gives an empty vector.
    std::vector<std::int32_t> p(indices0.begin(), indices0.end());
    for (std::int32_t& i : p) ++i;
    return p;
}

// Leading dimension of a block of `rows` rows (at least 1).
std::int64_t leading_dimension(std::size_t rows) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(rows)); }

using RwgRwgBlock = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                             const RWG_RECORD*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                             SIE_COMPLEX*, const int64_t*, const int32_t*);
using RwgPortBlock = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                              const double*, const RWG_RECORD*, const int32_t*, const int32_t*, const WAV_RECORD*,
                              const int32_t*, const int32_t*, SIE_COMPLEX*, const int64_t*, const int32_t*);

// op has to be one of the three enumerators: fill_rwg_block calls the returned pointer without
// testing it. A new operator needs a case here and in rwg_port_block.
RwgRwgBlock rwg_rwg_block(Operator op) {
    switch (op) {
        case Operator::l: return SIE_BLOCK_ZMN_RWG_L_RWG;
        case Operator::k: return SIE_BLOCK_ZMN_RWG_K_RWG;
        case Operator::n: return SIE_BLOCK_ZMN_N_RWG_RWG;
    }
    return nullptr;
}

// These routines have their own pointer type because they take the port set and the WAV_RECORD
// table, and no near distance.
RwgPortBlock rwg_port_block(Operator op) {
    switch (op) {
        case Operator::l: return SIE_BLOCK_ZMN_RWG_L_WAV;
        case Operator::k: return SIE_BLOCK_ZMN_RWG_K_WAV;
        case Operator::n: return SIE_BLOCK_ZMN_N_RWG_WAV;
    }
    return nullptr;
}

// std::complex<double> is two doubles, real part first, as SIE_COMPLEX.
static_assert(sizeof(cplx) == sizeof(SIE_COMPLEX));
// The caller's array is reinterpreted, not copied, so the library writes directly into it.
SIE_COMPLEX* as_library_complex(cplx* z) { return reinterpret_cast<SIE_COMPLEX*>(z); }

}  // namespace

// The order of this list defines the port positions used by the fills. With two modes on port 0
// and three on port 1, mode 1 of port 1 sits at position 2 + 1 = 3 and reaches the library as 4.
PortFunctions port_functions(const host::PortRecords& ports) {
    PortFunctions functions;
    for (int p = 0; p < ports.port_count(); ++p)
        for (std::size_t mode = 0; mode < ports.description(p).modes.size(); ++mode)
            functions.push_back(ports.wav_record(p, static_cast<int>(mode)));
    return functions;
}

void fill_rwg_block(const host::MeshRecords& mesh, const QUAD_RULE& rule, Operator op, const EntrySettings& s,
                    std::span<const std::int32_t> test, std::span<const std::int32_t> basis, cplx* z) {
    const auto rows = positions(test), columns = positions(basis);
    const auto row_count = static_cast<std::int32_t>(rows.size());
    const auto column_count = static_cast<std::int32_t>(columns.size());
    // The leading dimension equals the row count, so columns follow each other without gaps: with
    // 3 rows, entry (2, 1) lands in z[2 + 1 * 3] = z[5]. With no rows it is still 1.
    const std::int64_t ld = leading_dimension(rows.size());
    const std::int32_t threads = thread_count(s.threads);
    rwg_rwg_block(op)(&mesh.mesh(), &rule, &s.near_distance, &s.region, &s.k, mesh.rwg().data(), &row_count,
                      rows.data(), &column_count, columns.data(), as_library_complex(z), &ld, &threads);
}

void fill_rwg_port_block(const host::MeshRecords& mesh, const QUAD_RULE& rule, const host::PortRecords& ports,
                         const PortFunctions& functions, Operator op, const EntrySettings& s,
                         std::span<const std::int32_t> test, std::span<const std::int32_t> basis, cplx* z) {
    // Here test counts along the mesh's RWG table and basis along functions, which must come from
    // the same port set as ports.
    const auto rows = positions(test), columns = positions(basis);
    const auto row_count = static_cast<std::int32_t>(rows.size());
    const auto column_count = static_cast<std::int32_t>(columns.size());
    const std::int64_t ld = leading_dimension(rows.size());
    const std::int32_t threads = thread_count(s.threads);
    rwg_port_block(op)(&mesh.mesh(), &rule, &ports.set(), &s.region, &s.k, mesh.rwg().data(), &row_count,
                       rows.data(), functions.data(), &column_count, columns.data(), as_library_complex(z), &ld,
                       &threads);
}

void fill_port_rwg_n_block(const host::MeshRecords& mesh, const QUAD_RULE& rule, const host::PortRecords& ports,
                           const PortFunctions& functions, const EntrySettings& s,
                           std::span<const std::int32_t> test, std::span<const std::int32_t> basis, cplx* z) {
    // The roles are swapped against fill_rwg_port_block: test counts along functions and basis
    // along the RWG table. The argument order of the call below follows that swap.
    const auto rows = positions(test), columns = positions(basis);
    const auto row_count = static_cast<std::int32_t>(rows.size());
    const auto column_count = static_cast<std::int32_t>(columns.size());
    const std::int64_t ld = leading_dimension(rows.size());
    const std::int32_t threads = thread_count(s.threads);
    SIE_BLOCK_ZMN_WAV_N_RWG(&mesh.mesh(), &rule, &ports.set(), &s.region, &s.k, functions.data(), &row_count,
                            rows.data(), mesh.rwg().data(), &column_count, columns.data(), as_library_complex(z), &ld,
                            &threads);
}

void fill_plane_wave(const host::MeshRecords& mesh, const QUAD_RULE& rule, bool magnetic, double k, double eta,
                     const double* polarization, const double* direction, std::span<const std::int32_t> test,
                     int threads, cplx* v) {
    // The result is a single vector with one entry per row, so neither columns nor a leading
    // dimension are passed.
    const auto rows = positions(test);
    const auto row_count = static_cast<std::int32_t>(rows.size());
    const std::int32_t thread_limit = thread_count(threads);
    (magnetic ? SIE_BLOCK_VM_RWG_H_PLANEWAVE : SIE_BLOCK_VM_RWG_E_PLANEWAVE)(
        &mesh.mesh(), &rule, &k, &eta, mesh.rwg().data(), &row_count, rows.data(), polarization, direction,
        as_library_complex(v), &thread_limit);
}

}  // namespace sie::python
