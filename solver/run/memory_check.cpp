/*
 * Estimates what a dense solve will take and compares it with what the process can get. The
 * machine's figures start from physical memory and are then lowered by a container limit and by
 * the address-space limit, so the tightest one counts. The need is the sum of matrices, BLAS
 * buffers, other records and a reserve that itself depends on the machine's total. Sizes are
 * doubles in bytes, and zero stands for unknown.
 */
#include "solver/run/memory_check.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace sie::solver {
namespace {

constexpr double kBytesPerGib = 1024.0 * 1024 * 1024;

// A "Key: value kB" entry of /proc/meminfo in bytes (0 when absent).
double meminfo_bytes(const std::string& key) {
    std::ifstream in("/proc/meminfo");
    for (std::string line; std::getline(in, line);) {
        // The match is anchored at the line start and includes the colon, so a longer key with the
        // same beginning is not taken.
        if (line.rfind(key + ":", 0) != 0) continue;
        std::istringstream s(line.substr(key.size() + 1));
        double kib = 0.0;
        s >> kib;
        return kib * 1024.0;
    }
    return 0.0;
}

// The first number in a file (0 when absent or "max").
double file_number(const char* path) {
    std::ifstream in(path);
    double v = 0.0;
    return in >> v ? v : 0.0;
}

}  // namespace

MachineMemory machine_memory() {
    MachineMemory m;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    if (pages > 0 && page > 0) m.total_bytes = static_cast<double>(pages) * static_cast<double>(page);
    m.available_bytes = meminfo_bytes("MemAvailable");
    // Kernels without a MemAvailable entry fall back to the physical total.
    if (m.available_bytes <= 0.0) m.available_bytes = m.total_bytes;
    // A container's limit and use: cgroup v2, then v1 (which writes a huge number for no limit).
    struct CgroupFiles {
        const char *limit, *usage;
    };
    for (const CgroupFiles& f :
         {CgroupFiles{"/sys/fs/cgroup/memory.max", "/sys/fs/cgroup/memory.current"},
          CgroupFiles{"/sys/fs/cgroup/memory/memory.limit_in_bytes", "/sys/fs/cgroup/memory/memory.usage_in_bytes"}}) {
        const double limit = file_number(f.limit);
        // A limit that reads as 0 ("max" or no file) or is no lower than physical memory does not
        // bind, so the next cgroup version is tried.
        if (limit <= 0.0 || (m.total_bytes > 0.0 && limit >= m.total_bytes)) continue;
        m.total_bytes = limit;
        // With 40 GiB available on the machine, a 16 GiB limit and 6 GiB in use, 10 GiB remain.
        m.available_bytes = std::min(m.available_bytes, std::max(0.0, limit - file_number(f.usage)));
        break;
    }
    // The process's own address-space limit (ulimit -v), less what it maps already.
    rlimit address_space{};
    // This limit counts mapped addresses, not resident pages, so the first field of statm, the
    // total mapped size in pages, is what must be subtracted.
    if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
        const double limit = static_cast<double>(address_space.rlim_cur);
        double mapped_pages = 0.0;
        std::ifstream("/proc/self/statm") >> mapped_pages;
        const double mapped = mapped_pages * static_cast<double>(page > 0 ? page : 4096);
        m.total_bytes = m.total_bytes > 0.0 ? std::min(m.total_bytes, limit) : limit;
        m.available_bytes = std::min(m.available_bytes, std::max(0.0, limit - mapped));
    }
    return m;
}

double matrix_bytes(const DenseSolveSize& s) {
    const double n = static_cast<double>(s.unknowns);
    if (s.packed_panel <= 0) return 16.0 * n * n * std::max(1, s.matrix_copies);
    double entries = 0.0;
    // Each panel is a full rectangle from its diagonal block down, so it holds a little more than
    // the triangle. For 10 unknowns and width 4: 10*4 + 6*4 + 2*2 = 68 entries, against 55 in the
    // triangle and 100 in the square.
    for (long long j0 = 0; j0 < s.unknowns; j0 += s.packed_panel)
        entries += static_cast<double>(s.unknowns - j0) *
                   static_cast<double>(std::min<long long>(s.packed_panel, s.unknowns - j0));
    return 16.0 * entries * std::max(1, s.matrix_copies);
}

double bytes_needed(const DenseSolveSize& s, const MachineMemory& m) {
    const double reserve = std::max(kReserveBytes, kReserveFraction * m.total_bytes);
    return matrix_bytes(s) + kBlasBufferBytes * std::max(1, s.threads) + s.other_bytes + reserve;
}

std::string gib_text(double bytes) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f GiB", bytes / kBytesPerGib);
    return buf;
}

void check_dense_memory(const DenseSolveSize& s, const MachineMemory& m) {
    if (m.available_bytes <= 0.0) return;
    const double need = bytes_needed(s, m);
    if (need <= m.available_bytes) return;
    throw MemoryError(std::string(s.packed_panel > 0 ? "the packed lower triangle" : "the dense matrix") + " of " +
                      std::to_string(s.unknowns) + " unknowns needs " +
                      gib_text(matrix_bytes(s)) + " (" + gib_text(need) +
                      " with the BLAS work space and head-room for the system); " + gib_text(m.available_bytes) +
                      " available of " + gib_text(m.total_bytes) + "; expected a coarser mesh");
}

std::string out_of_memory_text(const DenseSolveSize& s, const MachineMemory& m) {
    return "out of memory solving " + std::to_string(s.unknowns) + " unknowns (the dense matrix alone takes " +
           gib_text(matrix_bytes(s)) + "; " + gib_text(m.available_bytes) + " were available of " +
           gib_text(m.total_bytes) + "); expected a coarser mesh";
}

}  // namespace sie::solver
