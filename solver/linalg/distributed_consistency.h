// What every process of a distributed run must share before any work: the
// same mesh file contents and the same command line (each process reads
// the mesh itself, so two files of one name on two nodes would otherwise
// make a wrong matrix without a word), and a block size that fits the
// matrix.
#pragma once

#include <mpi.h>

#include <cstdint>
#include <string>

namespace sie::solver {

// FNV-1a of a byte string, and of a file's contents (0 when unreadable).
std::uint64_t fnv1a(const std::string& bytes, std::uint64_t h = 1469598103934665603ull);
std::uint64_t file_hash(const std::string& path);

// Collective: compares the hash of the mesh file (none: "") and of this
// process's command line (/proc/self/cmdline) across the processes; when
// they differ throws std::runtime_error on every process naming the file or
// the options and the first process that differs from rank 0.
void agree_on_inputs(MPI_Comm comm, const std::string& mesh_file);

// Throws std::invalid_argument for a block of the block-cyclic layout
// larger than the matrix (its rows).
void check_block_fits(int block, long long unknowns);

}  // namespace sie::solver
