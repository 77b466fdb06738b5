/*
 * Hashes what each process read and how it was started, and stops the job when processes disagree.
 * agree_on_inputs reduces the mesh file and the command line to two 64-bit numbers, gathers the
 * pairs on every process and hands a mismatch to agree_on_failure, which throws everywhere. The
 * exchange is collective, so a process that skips it leaves the others waiting.
 */
#include "solver/linalg/distributed_consistency.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "solver/linalg/distributed_mpi.h"

namespace sie::solver {

std::uint64_t fnv1a(const std::string& bytes, std::uint64_t h) {
    // Unsigned bytes keep values above 127 from being sign-extended into the high bits of h.
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::uint64_t file_hash(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Files unreadable on all processes would compare equal, so DistributedTool::make tests
    // readability first.
    if (!in) return 0;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return fnv1a(bytes);
}

void agree_on_inputs(MPI_Comm comm, const std::string& mesh_file) {
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    const std::string options{std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>()};
    const unsigned long long mine[2] = {mesh_file.empty() ? 0ull : file_hash(mesh_file), fnv1a(options)};
    int size = 1, rank = 0;
    MPI_Comm_size(comm, &size);
    MPI_Comm_rank(comm, &rank);
    std::vector<unsigned long long> all(2 * static_cast<std::size_t>(size));
    MPI_Allgather(mine, 2, MPI_UNSIGNED_LONG_LONG, all.data(), 2, MPI_UNSIGNED_LONG_LONG, comm);
    std::string fault;
    // Each process scans the same gathered table, pair p at 2p and 2p + 1, so all reach the same
    // verdict and rank 0's text is the one thrown.
    for (int p = 1; p < size && fault.empty(); ++p) {
        if (all[2 * p] != all[0])
            fault = "the mesh file " + mesh_file + " that process " + std::to_string(p) +
                    " read differs from process 0's; expected the same file on every node";
        else if (all[2 * p + 1] != all[1])
            fault = "the command line of process " + std::to_string(p) +
                    " differs from process 0's; expected the same options on every process";
    }
    agree_on_failure(comm, !fault.empty(), fault);
}

void check_block_fits(int block, long long unknowns) {
    if (block > unknowns)
        throw std::invalid_argument("--block " + std::to_string(block) + ": larger than the matrix of " +
                                    std::to_string(unknowns) + " unknowns; expected at most " +
                                    std::to_string(unknowns));
}

}  // namespace sie::solver
