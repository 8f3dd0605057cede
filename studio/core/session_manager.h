#pragma once
// Owns every open project session and lets one of them process at a time: a run asked for while
// another session is running or paused waits in a first-in, first-out queue and starts when the
// running one has finished. GUI thread only.

#include "core/project_record.h"
#include "core/project_session.h"

#include <QList>
#include <QObject>
#include <QString>

class QTimer;

class SessionManager : public QObject {
    Q_OBJECT
public:
    // How long a removed session's engine may take to honour its stop before it is killed.
    static constexpr int kRemovalGraceMs = 10000;

    explicit SessionManager(QObject* parent = nullptr);
    ~SessionManager() override;

    QList<ProjectSession*> sessions;
    QList<ProjectSession*> runQueue;

    ProjectSession* createSession(const ProjectRecord& project);
    ProjectSession* findByPath(const QString& dir) const;
    void removeSession(ProjectSession* session);
    void requestRun(ProjectSession* session);

    // A removed session whose engine has not ended yet still holds the machine.
    bool isAnyRunning() const;

signals:
    void sessionAdded(ProjectSession* session);
    void sessionAboutToBeRemoved(ProjectSession* session);

public slots:
    void scheduleNext();

private:
    static bool runs(const ProjectSession* session);
    void retire(ProjectSession* session);

    // Removed sessions whose engine is still ending; the queue waits for them.
    QList<ProjectSession*> retiring;
};
