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
// OpenBLAS: reads its environment variables again (its pthread pool takes
// OPENBLAS_THREAD_TIMEOUT when it is started), and the timeout in force.
void openblas_read_env() __attribute__((weak));
int openblas_thread_timeout() __attribute__((weak));
}

namespace sie::solver {
namespace {

std::atomic<bool> applied{false};
// The pool's workers sleep soon after their work (a short timeout), so
// that the scopes need not stop the pool; and whether the running pool was
// started before the timeout was set (to be stopped once).
std::atomic<bool> short_timeout{false};
std::atomic<bool> stale_pool{false};

// OPENBLAS_THREAD_TIMEOUT's value: a worker spins 2^value cycles of the
// time-stamp counter after its last task before it sleeps (about 0.4 ms at
// 2.6 GHz for 20, against 2^28, about 0.1 s, by default): long enough to
// bridge the gaps between the calls of one factorisation or solve, short
// enough to be gone before the next fill.
constexpr const char* kBlasThreadTimeout = "20";

// Sets OpenBLAS's thread timeout unless the user has chosen one; true when
// the pool's workers will sleep soon after their work (the user's timeout
// counts as chosen). The variable is set only while OpenBLAS reads it.
bool shorten_blas_timeout() {
    if (std::getenv("OPENBLAS_THREAD_TIMEOUT") != nullptr) return true;
    if (!openblas_read_env || !openblas_thread_timeout) return false;
    if (setenv("OPENBLAS_THREAD_TIMEOUT", kBlasThreadTimeout, 0) != 0) return false;
    openblas_read_env();
    unsetenv("OPENBLAS_THREAD_TIMEOUT");
    return openblas_thread_timeout() == std::atoi(kBlasThreadTimeout);
}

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
    if (blas_threading() == BlasThreading::pthreads && shorten_blas_timeout()) {
        short_timeout.store(true);
        // The pool running now keeps the timeout it was started with: it
        // is stopped here or, where another thread may be inside the BLAS,
        // as the first scope ends; the next threaded call starts it again
        // with the short timeout.
        stale_pool.store(!program_start);
    }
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
    if (threads_ <= 1 || !applied.load()) return;
    if (!short_timeout.load() || stale_pool.exchange(false)) release_blas_threads();
}

}  // namespace sie::solver
