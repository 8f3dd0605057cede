#pragma once
// The main window's project tabs: tab 0 the start page, tab i (i >= 1) session i - 1 of the
// session manager, each with its own viewport on the project stack. Opening a project (by folder,
// by the open dialog or from a new record), switching, closing and deleting, the tab's state
// marker and the recent list's state word, and the question and shutdown order when the window
// closes. It tells the other rooms what changed through its signals.

#include "app/open_projects.h"
#include "core/project_session.h"
#include "scene/views/viewport_widget.h"

#include <QHash>
#include <QObject>
#include <QString>

class ProjectRecord;
class QStackedWidget;
class QTabBar;
class SessionManager;
class StartPage;

class ProjectTabs : public QObject, public OpenProjects {
    Q_OBJECT
public:
    // `window` parents the widgets and the questions; the manager holds the sessions.
    ProjectTabs(QWidget* window, SessionManager* sessions);

    // The tab bar and the project stack, for the frame to place (the title bar holds the tabs).
    QTabBar* tabBar() const { return tabs; }
    QStackedWidget* stack() const { return projectStack; }

    ProjectSession* currentSession() const override;
    ViewportWidget* viewportOf(ProjectSession* session) const override;
    bool isOpenView(const ViewportWidget* viewport) const override;
    int tabIndexOf(ProjectSession* session) const;

    // A new session for a record that is on disk, in a new current tab; it also goes to the top of
    // the recent list.
    ProjectSession* openRecord(const ProjectRecord& record);
    void openProjectDir(const QString& dir);
    void openProjectDialog();
    void deleteProject(const QString& dir);
    void closeSessionTab(int index);

    // Closing the window: asks while anything runs or waits; false keeps the window open.
    bool confirmQuit();
    // Stops what runs and saves every project; queued runs never start.
    void shutdown();

signals:
    // A project got its tab and view (before its tab is made current).
    void sessionOpened(ProjectSession* session, ViewportWidget* viewport);
    // The current tab was shown again or changed; null: the start tab.
    void currentSessionChanged(ProjectSession* session);
    // The run state of the current tab's project changed.
    void currentSessionStateChanged(ProjectSession* session);
    // The start page's "new project".
    void newProjectRequested();
    void statusMessage(const QString& text);

private:
    friend class AppShellTestAccess;

    void openSessionTab(ProjectSession* session);
    void onTabChanged(int index);
    void updateTabState(ProjectSession* session);
    void onSessionStateChanged(ProjectSession* session);

    QWidget* window = nullptr;
    SessionManager* sessionManager = nullptr;
    QTabBar* tabs = nullptr;
    QStackedWidget* projectStack = nullptr;
    StartPage* startPage = nullptr;
    QHash<ProjectSession*, ViewportWidget*> viewports;
};
