#pragma once
// Runs pieces of one job on the global thread pool with the calling thread taking its own
// share. A helper is started only on a free pool thread (tryStart) and takes pieces from a
// shared counter; the caller takes pieces too and, when none are left, waits only for the
// pieces already running. It never waits on a task still queued behind work its own callers
// may have put on the pool, so a reader called from a pool thread cannot starve itself.

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace scene {

// Threads a job may use: the global pool's size, at least 1, at most `limit` when positive.
inline int poolThreads(int limit = 0)
{
    const int pool = std::max(1, QThreadPool::globalInstance()->maxThreadCount());
    return limit > 0 ? std::min(limit, pool) : pool;
}

// Calls work(i) once for every i in [0, pieces), on up to `threads` threads counting the caller.
inline void runPieces(int pieces, int threads, const std::function<void(int)>& work)
{
    if (pieces <= 0)
        return;
    if (threads <= 1 || pieces == 1) {
        for (int i = 0; i < pieces; ++i)
            work(i);
        return;
    }
    struct Shared {
        std::function<void(int)> work;
        int pieces = 0;
        std::atomic<int> next{0};
        std::mutex mutex;
        std::condition_variable allDone;
        int done = 0;

        // Takes pieces until none are left.
        void drain()
        {
            int finished = 0;
            for (int i = next.fetch_add(1); i < pieces; i = next.fetch_add(1)) {
                work(i);
                ++finished;
            }
            if (finished == 0)
                return;
            std::lock_guard<std::mutex> lock(mutex);
            done += finished;
            if (done == pieces)
                allDone.notify_all();
        }
    };
    auto shared = std::make_shared<Shared>();
    shared->work = work;
    shared->pieces = pieces;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int helpers = std::min(threads, pieces) - 1;
    for (int h = 0; h < helpers; ++h)
        if (!pool->tryStart([shared] { shared->drain(); }))
            break;
    shared->drain();
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->allDone.wait(lock, [&] { return shared->done == shared->pieces; });
}

} // namespace scene
