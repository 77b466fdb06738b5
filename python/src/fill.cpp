#include "fill.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

namespace sie::python {
namespace {

// Threads of a fill: those asked for, at most one per core; 0 means all.
int thread_count(int threads) { return threads > 0 ? std::min(threads, omp_get_num_procs()) : omp_get_max_threads(); }

// The one loop of every block: entry(i, j) for i < rows, j < columns into
// z[i + j * rows], the entries dealt out to the threads in chunks. The
// library keeps no mutable static state, so its entry points may run on all
// threads at once.
constexpr int kEntriesPerChunk = 64;

template <class Entry>
void fill_entries(std::size_t rows, std::size_t columns, int threads, cplx* z, const Entry& entry) {
    const long long row_count = static_cast<long long>(rows), column_count = static_cast<long long>(columns);
#pragma omp parallel for collapse(2) schedule(dynamic, kEntriesPerChunk) num_threads(thread_count(threads))
    for (long long j = 0; j < column_count; ++j)
        for (long long i = 0; i < row_count; ++i)
            z[static_cast<std::size_t>(i + j * row_count)] =
                entry(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
}

cplx to_complex(const SIE_COMPLEX& z) { return {z.re, z.im}; }

using RwgRwgEntry = void (*)(const MESH_DATA*, const QUAD_RULE*, const double*, const int32_t*, const double*,
                             const RWG_RECORD*, const RWG_RECORD*, SIE_COMPLEX*);
using RwgPortEntry = void (*)(const MESH_DATA*, const QUAD_RULE*, const WAVE_PORT_SET*, const int32_t*,
                              const double*, const RWG_RECORD*, const WAV_RECORD*, SIE_COMPLEX*);

RwgRwgEntry rwg_rwg_entry(Operator op) {
    switch (op) {
        case Operator::l: return COMPUTE_ZMN_RWG_L_RWG;
        case Operator::k: return COMPUTE_ZMN_RWG_K_RWG;
        case Operator::n: return COMPUTE_ZMN_N_RWG_RWG;
    }
    return nullptr;
}

RwgPortEntry rwg_port_entry(Operator op) {
    switch (op) {
        case Operator::l: return COMPUTE_ZMN_RWG_L_WAV;
        case Operator::k: return COMPUTE_ZMN_RWG_K_WAV;
        case Operator::n: return COMPUTE_ZMN_N_RWG_WAV;
    }
    return nullptr;
}

}  // namespace

PortFunctions port_functions(const host::PortRecords& ports) {
    PortFunctions functions;
    for (int p = 0; p < ports.port_count(); ++p)
        for (std::size_t mode = 0; mode < ports.description(p).modes.size(); ++mode)
            functions.push_back(ports.wav_record(p, static_cast<int>(mode)));
    return functions;
}

void fill_rwg_block(const host::MeshRecords& mesh, const QUAD_RULE& rule, Operator op, const EntrySettings& s,
                    std::span<const std::int32_t> test, std::span<const std::int32_t> basis, cplx* z) {
    const RwgRwgEntry call = rwg_rwg_entry(op);
    fill_entries(test.size(), basis.size(), s.threads, z, [&](std::size_t i, std::size_t j) {
        SIE_COMPLEX e{0.0, 0.0};
        call(&mesh.mesh(), &rule, &s.near_distance, &s.region, &s.k, &mesh.rwg()[test[i]], &mesh.rwg()[basis[j]], &e);
        return to_complex(e);
    });
}

void fill_rwg_port_block(const host::MeshRecords& mesh, const QUAD_RULE& rule, const host::PortRecords& ports,
                         const PortFunctions& functions, Operator op, const EntrySettings& s,
                         std::span<const std::int32_t> test, std::span<const std::int32_t> basis, cplx* z) {
    const RwgPortEntry call = rwg_port_entry(op);
    fill_entries(test.size(), basis.size(), s.threads, z, [&](std::size_t i, std::size_t j) {
        SIE_COMPLEX e{0.0, 0.0};
        call(&mesh.mesh(), &rule, &ports.set(), &s.region, &s.k, &mesh.rwg()[test[i]], &functions[basis[j]], &e);
        return to_complex(e);
    });
}

void fill_port_rwg_n_block(const host::MeshRecords& mesh, const QUAD_RULE& rule, const host::PortRecords& ports,
                           const PortFunctions& functions, const EntrySettings& s,
                           std::span<const std::int32_t> test, std::span<const std::int32_t> basis, cplx* z) {
    fill_entries(test.size(), basis.size(), s.threads, z, [&](std::size_t i, std::size_t j) {
        SIE_COMPLEX e{0.0, 0.0};
        COMPUTE_ZMN_WAV_N_RWG(&mesh.mesh(), &rule, &ports.set(), &s.region, &s.k, &functions[test[i]],
                              &mesh.rwg()[basis[j]], &e);
        return to_complex(e);
    });
}

void fill_plane_wave(const host::MeshRecords& mesh, const QUAD_RULE& rule, bool magnetic, double k, double eta,
                     const double* polarization, const double* direction, std::span<const std::int32_t> test,
                     int threads, cplx* v) {
    const auto call = magnetic ? COMPUTE_VM_RWG_H_PLANEWAVE : COMPUTE_VM_RWG_E_PLANEWAVE;
    fill_entries(test.size(), 1, threads, v, [&](std::size_t i, std::size_t) {
        SIE_COMPLEX e{0.0, 0.0};
        call(&mesh.mesh(), &rule, &k, &eta, &mesh.rwg()[test[i]], polarization, direction, &e);
        return to_complex(e);
    });
}

}  // namespace sie::python
