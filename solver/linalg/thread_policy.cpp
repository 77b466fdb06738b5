#include "solver/linalg/thread_policy.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdlib>

extern "C" {
// OpenBLAS (absent from other BLAS builds): its thread count, how it was
// built (0 sequential, 1 pthreads, 2 OpenMP), and the stop of its pthread
// pool, which its next threaded call starts again.
void openblas_set_num_threads(int threads) __attribute__((weak));
int openblas_get_num_threads() __attribute__((weak));
int openblas_get_parallel() __attribute__((weak));
int blas_thread_shutdown_() __attribute__((weak));
}

namespace sie::solver {
namespace {

std::atomic<bool> applied{false};

}  // namespace

BlasThreading blas_threading() {
    if (!openblas_get_parallel) return BlasThreading::unknown;
    switch (openblas_get_parallel()) {
        case 0: return BlasThreading::serial;
        case 1: return BlasThreading::pthreads;
        case 2: return BlasThreading::openmp;
        default: return BlasThreading::unknown;
    }
}

const char* blas_threading_name(BlasThreading threading) {
    switch (threading) {
        case BlasThreading::serial: return "serial";
        case BlasThreading::pthreads: return "pthreads";
        case BlasThreading::openmp: return "openmp";
        case BlasThreading::unknown: break;
    }
    return "unknown";
}

void apply_thread_policy(bool program_start) {
    if (applied.exchange(true)) return;
    if (program_start) release_blas_threads();
    // GCC's OpenMP runtime keeps its short default spin. LLVM's has read
    // its environment already too, but takes the block time of the calling
    // thread's teams at run time.
    if (std::getenv("KMP_BLOCKTIME") == nullptr && std::getenv("OMP_WAIT_POLICY") == nullptr) {
        using SetBlocktime = void (*)(int);
        if (auto set_blocktime = reinterpret_cast<SetBlocktime>(dlsym(RTLD_DEFAULT, "kmp_set_blocktime")))
            set_blocktime(0);
    }
}

bool thread_policy_applied() { return applied.load(); }

int blas_threads() { return openblas_get_num_threads ? openblas_get_num_threads() : 1; }

void release_blas_threads() {
    if (blas_thread_shutdown_ && blas_threading() == BlasThreading::pthreads) blas_thread_shutdown_();
}

BlasThreads::BlasThreads(int threads) : previous_(blas_threads()), threads_(threads < 1 ? 1 : threads) {
    if (openblas_set_num_threads && threads_ != previous_) openblas_set_num_threads(threads_);
}

BlasThreads::~BlasThreads() {
    if (openblas_set_num_threads && threads_ != previous_) openblas_set_num_threads(previous_);
    if (threads_ > 1 && applied.load()) release_blas_threads();
}

}  // namespace sie::solver
