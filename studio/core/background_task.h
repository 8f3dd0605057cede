#pragma once
// Long work off the GUI thread, in one form: `runInBackground` runs a task on the global thread
// pool and hands its result to a handler on the receiver's thread, unless the receiver is gone by
// then. `LatestRequest` adds the other drop rule: of the requests made through it, only the
// newest one's result is handed on, so an answer that a later request superseded never lands.
//
// The task gets only what it captured (copies): it must touch no widget and nothing the receiver
// owns. The handler runs in the receiver's context, so it may use the receiver freely.

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>
#include <type_traits>
#include <utility>

// Runs `task()` on QThreadPool::globalInstance(); then `done(result)` on the receiver's thread. A
// receiver destroyed before the task ends takes the pending hand-over with it: `done` is not
// called (the task itself still runs to its end, on its own copies).
template <typename Task, typename Done>
void runInBackground(QObject* receiver, Task task, Done done)
{
    using Result = std::invoke_result_t<Task&>;
    static_assert(!std::is_void_v<Result>, "a background task hands a value back");
    // The watcher is the receiver's child: it dies with the receiver, and with it the hand-over.
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, done = std::move(done)]() mutable {
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::move(task)));
}

// One line of requests whose answers replace each other (the overlay of one view, the walk of one
// folder field): a result is handed on only while no newer request has been made. GUI thread.
class LatestRequest {
public:
    // Results of requests made before now are dropped from here on.
    void supersede() { ++*m_latest; }

    // As runInBackground, and `done` is skipped when another request through this object (or
    // `supersede`) came after this one. The object may be copied or moved freely meanwhile: the
    // pending hand-overs share its counter.
    template <typename Task, typename Done>
    void run(QObject* receiver, Task task, Done done)
    {
        const quint64 mine = ++*m_latest;
        runInBackground(receiver, std::move(task),
                        [latest = m_latest, mine, done = std::move(done)](auto&& result) mutable {
                            if (*latest == mine)
                                done(std::forward<decltype(result)>(result));
                        });
    }

private:
    std::shared_ptr<quint64> m_latest = std::make_shared<quint64>(0);
};
