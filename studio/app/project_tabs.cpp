/*
 * Keeps three things parallel: the tab bar, the session list of the manager and the viewports on
 * the stack. Session i sits at tab i + 1, and the hash finds the viewport of a session. Opening
 * adds the session first and then its tab; closing removes the tab first and then the session.
 * While the two disagree, the signals of the tab bar are blocked and onTabChanged is called by
 * hand afterwards. Questions to the user run an event loop, so sessions and indexes are looked up
 * again after them. State changes flow to the tab, the recent list and the start page.
 */
#include "app/project_tabs.h"

#include "app/app_style.h"
#include "app/open_project_dialog.h"
#include "app/start_page.h"
#include "core/project_record.h"
#include "core/project_session.h"
#include "core/session_manager.h"
#include "scene/views/viewport_widget.h"
#include "ui/user_prompts.h"
#include "workflow/project_deletion.h"
#include "workflow/recent_projects_db.h"
#include "app/session_tab_style.h"
#include "workflow/session_tab_look.h"

#include <QDir>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabBar>

ProjectTabs::ProjectTabs(QWidget* window, SessionManager* sessions)
    : QObject(window), window(window), sessionManager(sessions)
{
    tabs = new QTabBar(window);
    tabs->setObjectName(QStringLiteral("projectTabs"));
    tabs->setTabsClosable(true);
    tabs->setMovable(false);
    tabs->setExpanding(false);
    tabs->setDocumentMode(true);
    useSessionTabStyle(tabs);
    connect(tabs, &QTabBar::currentChanged, this, &ProjectTabs::onTabChanged);
    connect(tabs, &QTabBar::tabCloseRequested, this, &ProjectTabs::closeSessionTab);

    projectStack = new QStackedWidget(window);
    projectStack->setObjectName(QStringLiteral("projectStack"));
    startPage = new StartPage(window);
    connect(startPage, &StartPage::newProjectRequested, this, &ProjectTabs::newProjectRequested);
    connect(startPage, &StartPage::openDialogRequested, this, &ProjectTabs::openProjectDialog);
    connect(startPage, &StartPage::openProjectRequested, this, &ProjectTabs::openProjectDir);
    connect(startPage, &StartPage::deleteProjectRequested, this, &ProjectTabs::deleteProject);
    projectStack->addWidget(startPage);
    {
        // The first tab added to an empty bar becomes current and would emit currentChanged, which
        // is already connected; the block keeps construction silent.
        const QSignalBlocker block(tabs);
        tabs->addTab(QStringLiteral("开始"));
    }
    // The style decides on which side the close button sits, so both sides are emptied. The start
    // tab then cannot be closed from the bar, and closeSessionTab refuses index 0 as well.
    tabs->setTabButton(0, QTabBar::LeftSide, nullptr);
    tabs->setTabButton(0, QTabBar::RightSide, nullptr);
}

ProjectSession* ProjectTabs::currentSession() const
{
    const int index = tabs->currentIndex();
    // Tab 3 stands for sessions[2]. The start tab, an index of -1 and an index beyond the list all
    // give null.
    if (index >= 1 && index - 1 < sessionManager->sessions.size())
        return sessionManager->sessions[index - 1];
    return nullptr;
}

ViewportWidget* ProjectTabs::viewportOf(ProjectSession* session) const
{
    return viewports.value(session, nullptr);
}

bool ProjectTabs::isOpenView(const ViewportWidget* viewport) const
{
    // Compares addresses without dereferencing the given pointer. A viewport stops being found as
    // soon as closeSessionTab takes it out of the hash.
    for (const ViewportWidget* v : viewports)
        if (v == viewport)
            return true;
    return false;
}

int ProjectTabs::tabIndexOf(ProjectSession* session) const
{
    const int i = sessionManager->sessions.indexOf(session);
    // The -1 of a failed search must not be shifted as well: it would become 0, the start tab.
    return i < 0 ? -1 : i + 1;
}

// The tab is appended at the end of the bar, so the new session has to be the last one in the
// manager's list for the index mapping to hold.
ProjectSession* ProjectTabs::openRecord(const ProjectRecord& record)
{
    RecentProjectsDb::upsert(record.name, record.projectDir);
    startPage->refresh();
    ProjectSession* session = sessionManager->createSession(record);
    openSessionTab(session);
    return session;
}

void ProjectTabs::openSessionTab(ProjectSession* session)
{
    auto* viewport = new ViewportWidget(window);
    viewports.insert(session, viewport);
    projectStack->addWidget(viewport);
    {
        // The new tab is made current below, once the session is wired.
        const QSignalBlocker block(tabs);
        const int current = tabs->currentIndex();
        tabs->addTab(sessionTabText(session->project.name, QString(), tabs->fontMetrics()));
        tabs->setCurrentIndex(current);
    }
    connect(session, &ProjectSession::stateChanged, this, [this, session] { onSessionStateChanged(session); });
    // Receivers can connect to the session and its view here, before currentSessionChanged names
    // that session for the first time.
    emit sessionOpened(session, viewport);

    session->appendLog(QStringLiteral("工程已打开：%1").arg(session->project.projectDir));
    if (!session->project.images.isEmpty())
        session->appendLog(QStringLiteral("已加载 %1 张影像").arg(session->project.images.size()));

    // If the tab is already current, setCurrentIndex emits nothing, so the handler is called
    // directly. Either way the viewport is raised and currentSessionChanged goes out.
    const int index = tabIndexOf(session);
    if (tabs->currentIndex() == index)
        onTabChanged(index);
    else
        tabs->setCurrentIndex(index);
    updateTabState(session);
}

// The signal is emitted for whatever index arrives. An index without a session leaves the stack as
// it is and reports null.
void ProjectTabs::onTabChanged(int index)
{
    if (index == 0) {
        projectStack->setCurrentWidget(startPage);
    } else if (index >= 1 && index - 1 < sessionManager->sessions.size()) {
        if (ViewportWidget* v = viewports.value(sessionManager->sessions[index - 1], nullptr))
            projectStack->setCurrentWidget(v);
    }
    emit currentSessionChanged(currentSession());
}

void ProjectTabs::closeSessionTab(int index)
{
    // Index 0 is the start page, which stays open; an index past the last session is ignored.
    if (index <= 0 || index - 1 >= sessionManager->sessions.size())
        return;
    ProjectSession* session = sessionManager->sessions[index - 1];
    if (!session)
        return;
    if (SessionManager::runs(session)) {
        const auto answer = UserPrompts::current().question(
            window, QStringLiteral("关闭工程"),
            QStringLiteral("「%1」正在重建，关闭将停止任务。确定关闭吗？").arg(shortenedForPrompt(session->project.name)),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    // The question ran an event loop: the session may have moved in the list.
    index = tabIndexOf(session);
    if (index < 0)
        return;
    {
        // After removeTab the bar is one step ahead of the session list. With sessions A and B,
        // closing tab 1 moves B to tab 1 while sessions[0] is still A, so a currentChanged handled
        // now would pick the wrong session.
        const QSignalBlocker block(tabs);
        if (ViewportWidget* viewport = viewports.take(session)) {
            tabs->removeTab(index);
            projectStack->removeWidget(viewport);
            // Deletion waits for the event loop, since events for the viewport may still be in
            // progress.
            viewport->deleteLater();
        } else {
            tabs->removeTab(index);
        }
    }
    sessionManager->removeSession(session);
    startPage->refresh();
    // Makes up for the blocked signal, now that tabs and sessions match again: raises the right
    // page and announces the current session.
    onTabChanged(tabs->currentIndex());
}

void ProjectTabs::openProjectDir(const QString& dir)
{
    // A project that is already open gets its tab shown instead of a second session on the same
    // folder.
    if (ProjectSession* open = sessionManager->findByPath(dir)) {
        tabs->setCurrentIndex(tabIndexOf(open));
        return;
    }
    ProjectRecord record;
    if (!record.load(dir)) {
        UserPrompts::current().warning(window, QStringLiteral("打开工程"),
                                       QStringLiteral("未在该目录找到有效的工程文件（%1）：\n%2")
                                           .arg(projectFileName(), shortenedForPrompt(QDir::toNativeSeparators(dir))));
        return;
    }
    openRecord(record);
}

void ProjectTabs::openProjectDialog()
{
    OpenProjectDialog dialog(window);
    dialog.setWindowIcon(makeLineIcon(QStringLiteral("open"), QColor(0xd6, 0xd8, 0xde)));
    // The dialog merely chooses a folder; loading, the check for an open session and the error
    // message are left to openProjectDir.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedDir().isEmpty())
        openProjectDir(dialog.selectedDir());
}

void ProjectTabs::deleteProject(const QString& dir)
{
    ProjectSession* session = sessionManager->findByPath(dir);
    if (session && SessionManager::runs(session)) {
        UserPrompts::current().warning(
            window, QStringLiteral("删除工程"),
            QStringLiteral("「%1」正在重建，请先停止任务再删除。").arg(shortenedForPrompt(session->project.name)));
        return;
    }
    // Cancel is the default button, so pressing Enter without reading does not delete anything.
    const auto answer = UserPrompts::current().warningQuestion(
        window, QStringLiteral("删除工程"),
        QStringLiteral("将永久删除工程目录及其全部内容（影像不受影响，但空三/重建成果会一并删除）：\n\n%1\n\n"
                       "此操作不可恢复，确定删除吗？")
            .arg(shortenedForPrompt(QDir::toNativeSeparators(dir))),
        QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Yes)
        return;

    // The photographs the question promises to keep: the open project's, else its file's.
    QStringList photos;
    // Looked up again because the project may have been closed or opened while the question was
    // shown; the earlier pointer must not be used.
    session = sessionManager->findByPath(dir);
    if (session) {
        // The list is copied before the tab is closed, as the session leaves the manager with it.
        // closeSessionTab may ask its own question if a run has begun meanwhile.
        photos = session->project.images;
        closeSessionTab(tabIndexOf(session));
        // A queued run may have started while the question was open; a tab the user kept open
        // holds a running engine, and nothing is removed under it.
        if (sessionManager->findByPath(dir))
            return;
    } else {
        ProjectRecord record;
        if (record.load(dir))
            photos = record.images;
    }

    if (!removeProjectFolderKeepingPhotos(dir, photos)) {
        UserPrompts::current().warning(
            window, QStringLiteral("删除工程"),
            QStringLiteral("部分文件删除失败（可能被其他程序占用），请手动检查目录：\n%1").arg(shortenedForPrompt(QDir::toNativeSeparators(dir))));
    }
    RecentProjectsDb::remove(dir);
    startPage->refresh();
    emit statusMessage(QStringLiteral("已删除工程：%1").arg(shortenedForPrompt(QDir::toNativeSeparators(dir))));
}

// Applies the marker, text and colour of the session's state. It does nothing for a session
// without a tab, which may happen when a state change arrives late.
void ProjectTabs::updateTabState(ProjectSession* session)
{
    const int index = tabIndexOf(session);
    if (index < 0)
        return;
    const SessionTabLook look = sessionTabLook(session->state());
    tabs->setTabText(index, sessionTabText(session->project.name, look.marker, tabs->fontMetrics()));
    tabs->setTabToolTip(index, plainToolTip(session->project.name));
    tabs->setTabTextColor(index, look.colour);
}

void ProjectTabs::onSessionStateChanged(ProjectSession* session)
{
    updateTabState(session);
    // Background projects update their own tab and the recent list, but just the current one is
    // announced to the rest of the window.
    if (session == currentSession())
        emit currentSessionStateChanged(session);
    RecentProjectsDb::setStatus(session->project.projectDir, recentStatusWord(session->state()));
    // The start page's cards show the stored word: read them again, also while the page is shown.
    startPage->refresh();
}

bool ProjectTabs::confirmQuit()
{
    // A second close while the engines are being waited for: the first one closes the window.
    if (sessionManager->stoppingAll())
        return false;
    bool busy = false;
    // Queued sessions are tested separately, because a waiting run would also be lost on quitting.
    for (ProjectSession* s : sessionManager->sessions)
        busy = busy || s->state() == ProjectSession::Queued || SessionManager::runs(s);
    if (!busy)
        return true;
    const auto answer = UserPrompts::current().question(
        window, QStringLiteral("退出"), QStringLiteral("仍有任务在运行或排队，退出将全部停止。确定退出吗？"),
        QMessageBox::Yes | QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void ProjectTabs::shutdown()
{
    // Queued sessions go idle and never start: the program is ending, and a run begun now would
    // only be cut off when the window goes. The engines are waited for (bounded, then killed),
    // so each project stores its final state.
    sessionManager->stopAllAndWait();
    // A copy: stopping may let the manager touch its list.
    const QList<ProjectSession*> sessions = sessionManager->sessions;
    // Saving follows the stop, so what is written is the state after the engines have ended, not
    // "running".
    for (ProjectSession* s : sessions)
        s->save();
}
