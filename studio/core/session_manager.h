#pragma once
// Owns every open project session and lets one of them process at a time: a run asked for while
// another session is running or paused waits in a first-in, first-out queue and starts when the
// running one has finished. It carries the services every session it creates is given (the
// studio's come from studioSessionServices in studio/app). GUI thread only.

#include "core/project_record.h"
#include "core/project_session.h"
#include "core/session_services.h"

#include <QList>
#include <QObject>
#include <QString>

class SessionManager : public QObject {
    Q_OBJECT
public:
    // How long a removed session's engine may take to honour its stop before it is killed.
    static constexpr int kRemovalGraceMs = 10000;

    // Without services until setServices; sessions created before then have none.
    explicit SessionManager(QObject* parent = nullptr);
    SessionManager(SessionServices services, QObject* parent = nullptr);
    ~SessionManager() override;

    // The services handed to every session created from now on.
    void setServices(SessionServices services);
    const SessionServices& services() const { return m_services; }

    QList<ProjectSession*> sessions;
    QList<ProjectSession*> runQueue;

    ProjectSession* createSession(const ProjectRecord& project);
    ProjectSession* findByPath(const QString& dir) const;
    void removeSession(ProjectSession* session);
    void requestRun(ProjectSession* session);

    // A removed session whose engine has not ended yet still holds the machine.
    bool isAnyRunning() const;

    // The session's run holds the engine now: running or paused (a queued one has not started).
    static bool runs(const ProjectSession* session);

signals:
    void sessionAdded(ProjectSession* session);
    void sessionAboutToBeRemoved(ProjectSession* session);

public slots:
    void scheduleNext();

private:
    void retire(ProjectSession* session);

    // Removed sessions whose engine is still ending; the queue waits for them.
    QList<ProjectSession*> retiring;
    SessionServices m_services;
};
