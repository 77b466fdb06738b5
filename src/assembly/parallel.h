// The block routines' threads: chunks of work handed out one at a time to
// up to `threads` workers, each with scratch of its own. OpenMP when the
// library is built with it, else (the ThreadSanitizer build, whose checker
// does not see into libgomp) the standard library's threads with the same
// dynamic hand-out.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#ifdef SIE_WITH_OPENMP
#include <omp.h>
#endif

namespace sie {

// The number of workers for a request: 0 means all cores (OpenMP's
// omp_get_max_threads(), or the hardware's thread count), never more than
// there are chunks, at least 1.
inline int worker_count(std::int32_t requested, std::int64_t chunk_count) {
    std::int64_t n = requested;
    if (n <= 0) {
#ifdef SIE_WITH_OPENMP
        n = omp_get_max_threads();
#else
        n = static_cast<std::int64_t>(std::thread::hardware_concurrency());
#endif
    }
    return static_cast<int>(std::max<std::int64_t>(1, std::min(n, chunk_count)));
}

// Calls work(chunk, scratch) for chunk = 0..chunk_count-1, each exactly
// once; scratch is a Scratch of the calling worker, made once per worker.
template <class Scratch, class Work>
void for_each_chunk(std::int64_t chunk_count, std::int32_t threads, Work&& work) {
    const int workers = worker_count(threads, chunk_count);
    if (chunk_count <= 0) return;
    if (workers == 1) {
        Scratch scratch;
        for (std::int64_t c = 0; c < chunk_count; ++c) work(c, scratch);
        return;
    }
#ifdef SIE_WITH_OPENMP
    // Chunks handed out one at a time; a worker that finds none left sleeps
    // until the last chunk ends rather than spinning in the region's
    // closing barrier (GCC's runtime spins there for GOMP_SPINCOUNT turns,
    // CPU time taken from other programs on a shared machine), then all
    // meet at the barrier at once.
    std::atomic<std::int64_t> next{0}, ended{0};
    std::mutex lock;
    std::condition_variable all_ended;
#pragma omp parallel num_threads(workers)
    {
        {
            Scratch scratch;
            for (std::int64_t c = next.fetch_add(1); c < chunk_count; c = next.fetch_add(1)) {
                work(c, scratch);
                if (ended.fetch_add(1) + 1 == chunk_count) {
                    const std::lock_guard<std::mutex> guard(lock);
                    all_ended.notify_all();
                }
            }
        }
        std::unique_lock<std::mutex> guard(lock);
        all_ended.wait(guard, [&] { return ended.load() == chunk_count; });
    }
#else
    std::atomic<std::int64_t> next{0};
    auto worker = [&] {
        Scratch scratch;
        for (std::int64_t c = next.fetch_add(1); c < chunk_count; c = next.fetch_add(1)) work(c, scratch);
    };
    std::vector<std::thread> pool;
    for (int t = 1; t < workers; ++t) pool.emplace_back(worker);
    worker();
    for (auto& t : pool) t.join();
#endif
}

}  // namespace sie
