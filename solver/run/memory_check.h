// Whether a dense solve fits in the memory of the machine, checked before
// the matrix is allocated, and the one-line message when memory runs out
// anyway.
//
// A dense solve of N complex unknowns holds its matrix, 16 N^2 bytes
// (LAPACK's LU factors overwrite it in place), as many times as the
// formulation keeps copies; besides that the BLAS takes a work buffer per
// thread, and the system, the mesh records and the rest of the process
// need room of their own. Measured on sie-scatter at 7680 unknowns (a
// 0.94 GB matrix, 4 threads): peak resident size 0.98 GB, the matrix plus
// 32 MB.
#pragma once

#include <stdexcept>
#include <string>

namespace sie::solver {

// A solve that would not fit, or memory that ran out.
class MemoryError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct MachineMemory {
    double total_bytes = 0.0;      // physical memory, or the cgroup's or address-space limit when lower
    double available_bytes = 0.0;  // what can be allocated without swapping (MemAvailable, within the limits)
};

// The memory this process can have (Linux: /proc/meminfo, the cgroup's
// limit and the address-space limit of ulimit -v); zero when unknown.
MachineMemory machine_memory();

struct DenseSolveSize {
    long long unknowns = 0;
    int matrix_copies = 1;     // matrices of unknowns x unknowns held at once
    int threads = 1;           // threads of the BLAS
    double other_bytes = 0.0;  // the records, right-hand sides, far-field samples, ...
    // > 0: each matrix is the lower triangle alone, in column panels of this
    // width (solver/linalg/packed_ldlt.h), about 16 (N^2 + N w) / 2 bytes.
    int packed_panel = 0;
};

// BLAS work buffer per thread (OpenBLAS takes up to 32 MiB per thread for
// its packed panels; twice that is counted).
inline constexpr double kBlasBufferBytes = 64.0 * 1024 * 1024;
// Head-room for the system and everything not counted: the larger of
// 1 GiB and a tenth of the memory.
inline constexpr double kReserveBytes = 1024.0 * 1024 * 1024;
inline constexpr double kReserveFraction = 0.10;

// Matrix bytes, 16 N^2 per copy (packed: 16 sum_p (N - p w) min(w, N - p w)).
double matrix_bytes(const DenseSolveSize& s);
// Everything the solve needs: the matrices, the BLAS buffers, other_bytes
// and the head-room of the machine.
double bytes_needed(const DenseSolveSize& s, const MachineMemory& m);

// Throws MemoryError ("the dense matrix of N unknowns needs X GiB (Y GiB
// with the BLAS work space and head-room for the system); Z GiB available
// of W GiB; expected a coarser mesh") when the solve does
// not fit. Unknown memory (zero) is not checked.
void check_dense_memory(const DenseSolveSize& s, const MachineMemory& m);

// The line for a std::bad_alloc caught while solving `s`.
std::string out_of_memory_text(const DenseSolveSize& s, const MachineMemory& m);

// Bytes in GiB with one decimal ("14.1 GiB").
std::string gib_text(double bytes);

}  // namespace sie::solver
