/*
 * Checks that numbered pieces of work run exactly once each for several thread counts, and that
 * the work still ends when the shared pool has no free thread. For the second, tasks hold the
 * pool's threads on a semaphore while the piece runner and the OBJ reader are called from the
 * test.
 */
#include "scene/obj_reader.h"
#include "scene/pool_pieces.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThreadPool>

#include <atomic>
#include <vector>

namespace {

TEST(PoolPieces, EveryPieceRunsOnceWhateverTheThreads)
{
    for (int threads : {1, 2, 8, 64}) {
        std::vector<std::atomic<int>> runs(500);
        scene::runPieces(500, threads, [&](int i) { runs[static_cast<std::size_t>(i)]++; });
        for (std::size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(runs[i].load(), 1) << threads << " threads, piece " << i;
    }
    scene::runPieces(0, 4, [](int) { FAIL() << "no piece to run"; });
}

// A reader called while every pool thread is taken (say by the tasks that called it) still
// finishes: the caller does the pieces that no free thread takes.
TEST(PoolPieces, AFullPoolLeavesTheWorkToTheCaller)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    QSemaphore started;
    QSemaphore release;
    for (int i = 0; i < threads; ++i)
        pool->start([&] {
            started.release();
            release.acquire();
        });
    // Goes on only when the pool is full; a thread still free could do the pieces and hide a
    // caller that does none.
    ASSERT_TRUE(started.tryAcquire(threads, 60000));

    std::atomic<int> done{0};
    scene::runPieces(100, 8, [&](int) { ++done; });
    EXPECT_EQ(done.load(), 100);
    QByteArray text;
    for (int i = 0; i < 2000; ++i)
        text += "v " + QByteArray::number(i) + " 0 0\nv " + QByteArray::number(i) + " 1 0\nv " + QByteArray::number(i)
            + " 0 1\nf -1 -2 -3\n";
    const scene::MeshData mesh = scene::readObjMeshFromBytes(text, QDir::temp(), 8, 64);
    ASSERT_EQ(mesh.parts.size(), 1);
    EXPECT_EQ(mesh.parts[0].vertices.size(), 2000 * 24);

    // The tasks must be let go before the wait, or it would run for its full minute.
    release.release(threads);
    pool->waitForDone(60000);
}

} // namespace
