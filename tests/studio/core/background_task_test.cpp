// The one way long work leaves the GUI thread: the result comes back on the receiver's thread,
// and is dropped when the receiver went away or a newer request replaced it.
#include "core/background_task.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

// Lets the event loop deliver what the pool finished.
void settle()
{
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

TEST(BackgroundTask, ResultReachesTheReceiversThreadFromThePool)
{
    QObject receiver;
    QThread* taskThread = nullptr;
    QThread* handlerThread = nullptr;
    int got = 0;
    runInBackground(
        &receiver,
        [&taskThread] {
            taskThread = QThread::currentThread();
            return 42;
        },
        [&](int value) {
            handlerThread = QThread::currentThread();
            got = value;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return got != 0; }, 10000));
    EXPECT_EQ(got, 42);
    EXPECT_EQ(handlerThread, receiver.thread());
    EXPECT_NE(taskThread, receiver.thread());
}

TEST(BackgroundTask, AReceiverGoneBeforeTheEndGetsNothing)
{
    auto receiver = std::make_unique<QObject>();
    QSemaphore release;
    auto called = std::make_shared<bool>(false);
    runInBackground(
        receiver.get(),
        [&release] {
            release.acquire();
            return QStringLiteral("late");
        },
        [called](const QString&) { *called = true; });
    receiver.reset();
    release.release();
    settle();
    EXPECT_FALSE(*called);
}

TEST(BackgroundTask, OnlyTheNewestRequestIsHandedOn)
{
    QObject receiver;
    LatestRequest latest;
    QSemaphore holdFirst;
    QList<int> handed;
    latest.run(
        &receiver,
        [&holdFirst] {
            holdFirst.acquire();
            return 1;
        },
        [&](int v) { handed << v; });
    latest.run(&receiver, [] { return 2; }, [&](int v) { handed << v; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return !handed.isEmpty(); }, 10000));
    holdFirst.release();  // the first ends after the second: its answer is stale
    settle();
    EXPECT_EQ(handed, QList<int>{2});

    // A copy shares the line; superseding drops what is still pending.
    LatestRequest copy = latest;
    QSemaphore holdThird;
    copy.run(
        &receiver,
        [&holdThird] {
            holdThird.acquire();
            return 3;
        },
        [&](int v) { handed << v; });
    latest.supersede();
    holdThird.release();
    settle();
    EXPECT_EQ(handed, QList<int>{2});
}

} // namespace
