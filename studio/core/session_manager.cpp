/*
 * Keeps the open sessions and decides which one may use the engine. A run request either starts
 * its session or queues it, and scheduleNext picks the next one whenever a run finishes, a hold is
 * released or a session goes away. A session removed while its engine is busy moves from
 * `sessions` to `retiring`, which blocks further starts until the client reports its end. Shutdown
 * empties the queue first, then stops the engines and waits for a limited time.
 */
#include "core/session_manager.h"

#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <QPointer>

#include <algorithm>
#include <utility>

SessionManager::SessionManager(QObject* parent) : QObject(parent) {}

SessionManager::SessionManager(SessionServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services))
{
}

void SessionManager::setServices(SessionServices services)
{
    m_services = std::move(services);
}

SessionManager::~SessionManager() = default;

bool SessionManager::runs(const ProjectSession* session)
{
    return session->state() == ProjectSession::Running || session->state() == ProjectSession::Paused;
}

bool SessionManager::isAnyRunning() const
{
    // Retiring sessions have already left `sessions`, so the loop below would miss them.
    if (!retiring.isEmpty())
        return true;
    for (const ProjectSession* s : sessions) {
        if (runs(s))
            return true;
    }
    return false;
}

ProjectSession* SessionManager::createSession(const ProjectRecord& project)
{
    auto* session = new ProjectSession(project, m_services, this);
    sessions.append(session);
    connect(session, &ProjectSession::runFinished, this, &SessionManager::scheduleNext);
    connect(session, &ProjectSession::runHoldReleased, this, &SessionManager::scheduleNext);
    emit sessionAdded(session);
    return session;
}

// Compares cleaned absolute paths as text: `data\site` finds a project in `data/site`, but
// symbolic links are not resolved.
ProjectSession* SessionManager::findByPath(const QString& dir) const
{
    // Folders typed the Windows way still name the same project.
    const QString wanted = QDir(QString(dir).replace(QLatin1Char('\\'), QLatin1Char('/'))).absolutePath();
    for (ProjectSession* s : sessions) {
        if (QDir(s->project.projectDir).absolutePath() == wanted)
            return s;
    }
    return nullptr;
}

void SessionManager::removeSession(ProjectSession* session)
{
    if (!session || !sessions.contains(session))
        return;
    // Emitted while the session is still listed and alive, so that receivers can look it up and
    // drop their pointers.
    emit sessionAboutToBeRemoved(session);
    runQueue.removeAll(session);
    sessions.removeAll(session);
    // Read before stop(), which can change the state. The client is asked too, because its engine
    // may still be busy when the state is no longer running or paused.
    const bool running = runs(session) || session->client->isBusy();
    if (running)
        session->stop();
    session->save();
    if (running) {
        // The next queued run starts only once this engine has really ended.
        retire(session);
        return;
    }
    // Deletion waits for the event loop, so code further up the call stack can still finish with
    // the pointer.
    session->deleteLater();
    scheduleNext();
}

void SessionManager::retire(ProjectSession* session)
{
    retiring.append(session);
    // The timer is the session's child, so it goes with the session if the engine ends within the
    // grace time.
    auto* grace = new QTimer(session);
    grace->setSingleShot(true);
    connect(grace, &QTimer::timeout, session, [session] { session->client->killEngine(); });
    grace->start(kRemovalGraceMs);
    connect(session->client, &AlgorithmClient::finished, this, [this, session] {
        // Only the first finished signal finds the session in the list; a repeated one returns
        // here, before a second save and deletion.
        if (!retiring.removeAll(session))
            return;
        session->save();
        session->deleteLater();
        scheduleNext();
    });
}

void SessionManager::requestRun(ProjectSession* session)
{
    if (!session || runs(session) || !sessions.contains(session))
        return;
    // A held project waits in the queue until the step that holds it lets go.
    if (isAnyRunning() || session->runsHeld()) {
        if (!runQueue.contains(session)) {
            runQueue.append(session);
            session->setQueued();
        }
        return;
    }
    // The session may still be queued from an earlier request; a leftover entry must not outlive
    // the direct start.
    runQueue.removeAll(session);
    session->start();
}

void SessionManager::scheduleNext()
{
    // Drops sessions that were removed or have left the Queued state, for example through stop().
    // erase() returns the following entry, so the iterator advances only when one is kept.
    for (auto it = runQueue.begin(); it != runQueue.end();) {
        if (!sessions.contains(*it) || (*it)->state() != ProjectSession::Queued)
            it = runQueue.erase(it);
        else
            ++it;
    }
    if (isAnyRunning())
        return;
    // A held project keeps its place; the first one free to go starts.
    for (qsizetype i = 0; i < runQueue.size(); ++i) {
        if (runQueue.at(i)->runsHeld())
            continue;
        // Taken off the queue before start(), so that a nested call of this function cannot pick
        // it again. With A held and B free behind it, B starts and A stays first.
        ProjectSession* next = runQueue.takeAt(i);
        next->start();
        return;
    }
}

bool SessionManager::stopAllAndWait(int graceMs)
{
    // A queued session goes idle: left queued, the recent list would say "排队中" ever after.
    const QList<ProjectSession*> queued = runQueue;
    // Emptied through a copy before anything is stopped, so a runFinished arriving during the
    // stops finds no run to start.
    runQueue.clear();
    for (ProjectSession* s : queued)
        if (s->state() == ProjectSession::Queued)
            s->stop();
    const QList<ProjectSession*> all = sessions + retiring;
    // Guarded pointers, because a retiring session can be deleted while the loop below runs; a
    // null one counts as ended.
    QList<QPointer<ProjectSession>> busy;
    for (ProjectSession* s : all) {
        if (!s->client->isBusy())
            continue;
        busy.append(s);
        s->stop();
    }
    const auto anyBusy = [&busy] {
        for (const QPointer<ProjectSession>& s : busy)
            if (s && s->client->isBusy())
                return true;
        return false;
    };
    if (!anyBusy())
        return true;

    // The window stays painted while the engines wind down; nothing here blocks the loop.
    m_stoppingAll = true;
    QEventLoop loop;
    for (const QPointer<ProjectSession>& s : busy)
        connect(s->client, &AlgorithmClient::finished, &loop, [&loop, &anyBusy] {
            // The queued connection delivers this from the loop after the signal's emission, and
            // the last engine to end quits the loop.
            if (!anyBusy())
                loop.quit();
        }, Qt::QueuedConnection);
    QTimer grace;
    grace.setSingleShot(true);
    connect(&grace, &QTimer::timeout, &loop, [&busy] {
        for (const QPointer<ProjectSession>& s : busy)
            if (s && s->client->isBusy())
                s->client->killEngine();
    });
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    grace.start(std::max(0, graceMs));
    // Engines still busy after `graceMs` are killed, and the wait ends kKillWaitMs later at the
    // latest, even if one has not ended; the result is then false.
    limit.start(std::max(0, graceMs) + kKillWaitMs);
    if (anyBusy())
        loop.exec();
    m_stoppingAll = false;
    return !anyBusy();
}
