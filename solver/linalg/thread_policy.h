// How the tools share the cores between the OpenMP pool of the fill and the
// threads of the BLAS: one pool at a time holds running threads.
//
// The fill runs on OpenMP. With GCC's runtime and OMP_WAIT_POLICY unset its
// idle workers spin for some milliseconds (GOMP_SPINCOUNT, 300000 turns)
// and then sleep, so they leave the cores to the BLAS almost at once; the
// policy keeps that default and never overrides a setting of the user (the
// runtime reads OMP_WAIT_POLICY and GOMP_SPINCOUNT when it is loaded, before
// main). LLVM's runtime keeps idle workers spinning for KMP_BLOCKTIME
// (200 ms by default; also read at load): there the policy sets the block
// time of the calling thread's teams to 0 (kmp_set_blocktime) unless the
// user has set KMP_BLOCKTIME or OMP_WAIT_POLICY.
//
// OpenBLAS built on pthreads keeps a pool of its own whose workers, after
// every threaded call, spin on sched_yield for their timeout (2^28 cycles,
// about 0.1 s, unless OPENBLAS_THREAD_TIMEOUT says otherwise) before they
// sleep: into the fill of the next frequency or formulation. The policy
// sets that timeout to 2^20 cycles (about 0.4 ms) unless the user has set
// one, and restarts the pool once so that it takes it. BlasThreads then
// only sets the BLAS's thread count around one factorisation or solve:
// the pool and its workers' buffers stay, asleep between the calls.
// Stopping the pool at the end of every scope instead (where OpenBLAS
// cannot be told the timeout) starts all its workers afresh at the next
// call, each spinning its full timeout however few threads the call
// takes. OpenBLAS built on OpenMP runs on the fill's own pool, and a
// single-threaded BLAS has no pool: for both the scope only sets the count.
//
// GCC's OpenMP workers spin through GOMP_SPINCOUNT (300000 pause turns,
// about 10 ms here) after each region: an OpenMP region right before a
// factorisation would hold its cores during its start. The norm of the
// condition estimate therefore runs on threads of its own (dense_lu.h).
#pragma once

namespace sie::solver {

// The threads of the BLAS linked into the process.
enum class BlasThreading { serial, pthreads, openmp, unknown };
BlasThreading blas_threading();
const char* blas_threading_name(BlasThreading threading);

// Applies the policy to the process: call once, first thing in main (or
// in a module's initialisation), before any OpenMP region and any BLAS
// call. Idempotent. Until it is called BlasThreads only sets the count, as
// a library embedded in another program should. At a program's start
// (program_start) it also stops the pool OpenBLAS started when it was
// loaded, whose workers would spin through the set-up into the first fill;
// a module loaded into a running program, where another thread may be
// inside the BLAS, passes false.
void apply_thread_policy(bool program_start = true);
bool thread_policy_applied();

// The BLAS's threads for one factorisation or solve: sets the count (where
// the BLAS offers one) for the scope's lifetime and restores the previous
// count at its end. Under the policy OpenBLAS's pthread workers sleep
// within about 0.4 ms of the last call; where their timeout could not be
// set, the scope's end stops the pool. Only one thread of the process may
// run BLAS calls while such a scope ends.
class BlasThreads {
  public:
    explicit BlasThreads(int threads);
    ~BlasThreads();
    BlasThreads(const BlasThreads&) = delete;
    BlasThreads& operator=(const BlasThreads&) = delete;

  private:
    int previous_;
    int threads_;
};

// The BLAS's current thread count (1 where it offers none).
int blas_threads();

// Stops OpenBLAS's pthread pool now (no effect on other BLAS builds). No
// other thread may be inside a BLAS call.
void release_blas_threads();

}  // namespace sie::solver
