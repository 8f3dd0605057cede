// Project tabs and sessions of the main window: opening, switching, closing and deleting
// projects, the tab markers and the recent list's state words, and closing the window while
// projects run. Runs use the real vorn-engine with the corva stand-in, slowed by its hook.
#include "studio/core/engine_run_support.h"
#include "support/scripted_prompts.h"

#include "app/app_shell.h"
#include "support/app_shell_test_access.h"
#include "app/icon_rail.h"
#include "app/new_project_dialog.h"
#include "app/start_page.h"
#include "core/session_manager.h"
#include "scene/views/viewport_widget.h"
#include "workflow/recent_projects_db.h"
#include "workflow/session_tab_look.h"

#include "support/session_test_access.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>

using namespace engine_client_testing;

namespace {

// Gives each test a freshly built window over an emptied recent list and a scratch folder of its
// own, so the exact tab, session and row counts below hold whatever ran before.
class AppShellTabsTest : public ::testing::Test {
protected:
    // Declared before the window, so the folder outlives it: members are destroyed in reverse
    // order.
    QTemporaryDir scratch;
    std::unique_ptr<AppShell> shell;
    // Built anew on each call, so it refers to the window that `shell` holds at that moment.
    AppShellTestAccess parts() const { return AppShellTestAccess(shell); }

    void SetUp() override
    {
        // Must be set again for each test, because the missing-engine test at the end leaves a
        // path to nowhere behind.
        setEnginePath(testing_support::enginePath());
        // Emptied before the window is built, since rows left by an earlier test would break the
        // checks that expect exactly two rows or none.
        QSqlQuery(RecentProjectsDb::open()).exec(QStringLiteral("DELETE FROM projects"));
        shell = std::make_unique<AppShell>();
    }
    void TearDown() override
    {
        // Whatever still runs ends with the window (the engine processes with their sessions).
        shell.reset();
    }

    // Only makes the project on disk; nothing is opened. The tests rely on the folder name also
    // being the name shown in the tab.
    QString project(const QString& name, const QString& taskType = QStringLiteral("at"))
    {
        const QString dir = scratch.path() + QLatin1Char('/') + name;
        makeProject(dir, taskType);
        return dir;
    }
    // Opens through the window, so the tab, the viewport and the recent row are made too, and then
    // looks the session up by its folder. The pointer does not own the session: closing the tab
    // ends it.
    ProjectSession* open(const QString& dir)
    {
        parts().openProjectDir(dir);
        return parts().sessionManager()->findByPath(dir);
    }
    QString recentStatus(const QString& dir)
    {
        for (const RecentProjectRow& row : RecentProjectsDb::list())
            if (row.dir == dir)
                return row.status;
        return QStringLiteral("<none>");
    }
    // The session is dereferenced at each check and must outlive the wait. For a session that goes
    // away while waiting, use a QPointer as the tab-closing test does.
    static bool waitForState(ProjectSession* s, ProjectSession::State state)
    {
        return waitUntil([s, state] { return s->state() == state; }, 120000);
    }
};

TEST(SessionTabLook, MarkersColoursAndWords)
{
    // No single column tells the states apart: Idle and Cancelled share the empty marker and the
    // grey and differ only in the word, while Running and Finished share the green and differ in
    // marker and word. A marker brings its own leading space, so it can be appended directly to a
    // name.
    const struct {
        ProjectSession::State state;
        const char* marker;
        const char* colour;
        const char* word;
    } cases[] = {
        {ProjectSession::Idle, "", "#d6d8de", "空闲"},       {ProjectSession::Queued, " …", "#2d8cf0", "排队中"},
        {ProjectSession::Running, " ●", "#37b45d", "运行中"}, {ProjectSession::Paused, " ⏸", "#e0a03c", "已暂停"},
        {ProjectSession::Finished, " ✓", "#37b45d", "已完成"}, {ProjectSession::Failed, " ✕", "#e05b5b", "失败"},
        {ProjectSession::Cancelled, "", "#d6d8de", "已取消"},
    };
    for (const auto& c : cases) {
        // The state's number is added to a failure message, as the checks are the same lines for
        // each row.
        SCOPED_TRACE(int(c.state));
        EXPECT_EQ(sessionTabLook(c.state).marker, QString::fromUtf8(c.marker));
        EXPECT_EQ(sessionTabLook(c.state).colour, QColor(c.colour));
        EXPECT_EQ(recentStatusWord(c.state), QString::fromUtf8(c.word));
    }
    // 42 is none of the states above; an unknown number must still give a word, the one for Idle.
    EXPECT_EQ(recentStatusWord(42), QStringLiteral("空闲"));
}

TEST(SessionTabLook, LongNamesAreElidedInTabsAndPromptsAndToolTipsStayPlain)
{
    const QFontMetrics metrics(QApplication::font());
    EXPECT_EQ(sessionTabText(QStringLiteral("north"), QStringLiteral(" ●"), metrics), QStringLiteral("north ●"));
    // 2 + 200 + 2 = 204 characters, with a distinct start and end so that the checks can tell that
    // the cut falls in the middle.
    const QString name = QStringLiteral("A-") + QStringLiteral("测区").repeated(100) + QStringLiteral("-Z");
    const QString tab = sessionTabText(name, QStringLiteral(" ✕"), metrics);
    EXPECT_TRUE(tab.startsWith(QStringLiteral("A-")));
    EXPECT_TRUE(tab.endsWith(QStringLiteral("-Z ✕")));
    // chopped(2) takes off the space and the cross: the width limit covers the name alone and the
    // marker comes on top of it.
    EXPECT_LE(metrics.horizontalAdvance(tab.chopped(2)), kTabNameMaxWidth);

    // 60 characters pass unchanged. 61 become 30 + the ellipsis + 29 = 60. In the last row the
    // emoji takes two QChars, at positions 29 and 30, so a head of 30 would split it; the head
    // drops back to 29 and the result is 59 long.
    const struct {
        QString text;
        QString shown;
    } prompts[] = {
        {QString(), QString()},
        {QStringLiteral("/data/north"), QStringLiteral("/data/north")},
        {QString(60, QLatin1Char('a')), QString(60, QLatin1Char('a'))},
        {QString(30, QLatin1Char('a')) + QString(31, QLatin1Char('b')),
         QString(30, QLatin1Char('a')) + QChar(0x2026) + QString(29, QLatin1Char('b'))},
        // A character outside the basic plane is never cut in two.
        {QString(29, QLatin1Char('a')) + QStringLiteral("\U0001F600") + QString(40, QLatin1Char('b')),
         QString(29, QLatin1Char('a')) + QChar(0x2026) + QString(29, QLatin1Char('b'))},
    };
    for (const auto& c : prompts) {
        EXPECT_EQ(shortenedForPrompt(c.text), c.shown) << c.text.toStdString();
        EXPECT_LE(shortenedForPrompt(c.text).size(), kPromptTextMaxChars);
    }

    // No text gives no tool tip, not an empty piece of markup.
    EXPECT_EQ(plainToolTip(QString()), QString());
    const QString tip = plainToolTip(QStringLiteral("<b>north</b> & south"));
    // The tip must be recognised as rich text, because Qt wraps long tool tips only then. The name
    // inside it is escaped, so its own tags show as typed.
    EXPECT_TRUE(Qt::mightBeRichText(tip));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;north&lt;/b&gt; &amp; south"))) << tip.toStdString();
}

TEST_F(AppShellTabsTest, StateChangesMarkTheTabAndTheRecentList)
{
    const QString dir = project(QStringLiteral("marks"));
    ProjectSession* s = open(dir);
    ASSERT_NE(s, nullptr);
    // The states are forced on the session, so this test needs no engine run.
    for (auto state : {ProjectSession::Failed, ProjectSession::Cancelled, ProjectSession::Paused}) {
        ProjectSessionTestAccess::setState(*s, state);
        parts().onSessionStateChanged(s);
        // Tab 0 is the start tab; the first project opened gets index 1.
        EXPECT_EQ(parts().tabBar()->tabText(1), QStringLiteral("marks") + sessionTabLook(state).marker);
        EXPECT_EQ(parts().tabBar()->tabTextColor(1), sessionTabLook(state).colour);
        EXPECT_EQ(recentStatus(dir), recentStatusWord(state));
    }
    // Paused was only forced and has no engine behind it, so the session is put back to Idle
    // before the window is destroyed.
    ProjectSessionTestAccess::setState(*s, ProjectSession::Idle);
}

TEST_F(AppShellTabsTest, OpeningAFolderTwiceGivesOneSessionAndLogsTheOpening)
{
    const QString a = project(QStringLiteral("alpha"));
    const QString b = project(QStringLiteral("beta"));
    ProjectSession* sa = open(a);
    ASSERT_NE(sa, nullptr);
    ProjectSession* sb = open(b);
    ASSERT_NE(sb, nullptr);
    // The start tab and two projects.
    EXPECT_EQ(parts().tabBar()->count(), 3);
    EXPECT_EQ(parts().currentSession(), sb);
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tessaly — beta"));

    const int photos = int(sa->project.images.size());
    // With no photographs the "loaded" line below would prove little, so the test stops here.
    ASSERT_GT(photos, 0);
    const QString opened = QStringLiteral("工程已打开：%1").arg(a);
    const QString loaded = QStringLiteral("已加载 %1 张影像").arg(photos);
    EXPECT_TRUE(sa->log().contains(opened));
    EXPECT_TRUE(sa->log().contains(loaded));

    // Again: its tab becomes current, nothing new is made.
    open(a);
    EXPECT_EQ(parts().sessionManager()->sessions.size(), 2);
    EXPECT_EQ(parts().tabBar()->count(), 3);
    EXPECT_EQ(parts().currentSession(), sa);
    EXPECT_EQ(parts().currentViewport(), parts().viewportOf(sa));
    EXPECT_EQ(parts().projectStack()->currentWidget(), static_cast<QWidget*>(parts().viewportOf(sa)));
    // The log pane follows the current tab: after the switch back it shows alpha's own log,
    // including the lines written when alpha was first opened.
    EXPECT_TRUE(parts().runLog()->toPlainText().contains(opened));
    EXPECT_TRUE(parts().runLog()->toPlainText().contains(loaded));
    // Three openings but two rows: opening a known folder again adds no second entry.
    EXPECT_EQ(RecentProjectsDb::list().size(), 2);
    EXPECT_EQ(parts().startPage()->recentList->count(), 2);

    parts().tabBar()->setCurrentIndex(0);
    EXPECT_EQ(parts().currentSession(), nullptr);
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tessaly"));
    EXPECT_EQ(parts().projectStack()->currentWidget(), static_cast<QWidget*>(parts().startPage()));
}

TEST_F(AppShellTabsTest, FolderWithoutAProjectIsReported)
{
    // Records the message boxes and answers them from the queued buttons, so the test does not
    // wait for a click.
    ScriptedPrompts prompts;
    parts().openProjectDir(scratch.path());
    ASSERT_EQ(prompts.count(QStringLiteral("warning")), 1);
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("打开工程"));
    EXPECT_EQ(prompts.lastText(), QStringLiteral("未在该目录找到有效的工程文件（tessaly.project.json）：\n%1")
                                      .arg(QDir::toNativeSeparators(scratch.path())));
    // A failed opening leaves no trace: only the start tab, and no recent row.
    EXPECT_EQ(parts().tabBar()->count(), 1);
    EXPECT_TRUE(RecentProjectsDb::list().isEmpty());
}

TEST_F(AppShellTabsTest, StartTabNeverCloses)
{
    open(project(QStringLiteral("p")));
    parts().closeSessionTab(0);
    // An index past the last tab must be ignored as well; there are only two tabs here.
    parts().closeSessionTab(7);
    EXPECT_EQ(parts().tabBar()->count(), 2);
    EXPECT_EQ(parts().tabBar()->tabText(0), QStringLiteral("开始"));
    EXPECT_EQ(parts().tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    EXPECT_NE(parts().tabBar()->tabButton(1, QTabBar::RightSide), nullptr);
}

TEST_F(AppShellTabsTest, ClosingARunningTabAsksAndNoKeepsItWhileAQueuedOneClosesSilently)
{
    EnvGuard env{{"CORVA_RUN_MS", "60000"}};
    ScriptedPrompts prompts;
    ProjectSession* running = open(project(QStringLiteral("running")));
    ProjectSession* queued = open(project(QStringLiteral("queued")));
    parts().sessionManager()->requestRun(running);
    // One project runs at a time, so the second request waits in the queue.
    parts().sessionManager()->requestRun(queued);
    ASSERT_EQ(running->state(), ProjectSession::Running);
    ASSERT_EQ(queued->state(), ProjectSession::Queued);
    EXPECT_EQ(parts().tabBar()->tabText(1), QStringLiteral("running ●"));
    EXPECT_EQ(parts().tabBar()->tabText(2), QStringLiteral("queued …"));

    // Buttons are handed out in the order they were queued, one for each question, so each answer
    // is queued just before the step that asks.
    prompts.buttons.enqueue(QMessageBox::No);
    parts().closeSessionTab(1);
    ASSERT_EQ(prompts.count(QStringLiteral("question")), 1);
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("关闭工程"));
    EXPECT_EQ(prompts.lastText(), QStringLiteral("「running」正在重建，关闭将停止任务。确定关闭吗？"));
    EXPECT_EQ(parts().tabBar()->count(), 3);
    EXPECT_EQ(running->state(), ProjectSession::Running);

    parts().closeSessionTab(2);
    // Still the one question from the refused close: the queued tab closed without asking.
    EXPECT_EQ(prompts.count(QStringLiteral("question")), 1);
    EXPECT_EQ(parts().tabBar()->count(), 2);
    // A closed session left in the queue could still be picked for the next run.
    EXPECT_TRUE(parts().sessionManager()->runQueue.isEmpty());
    EXPECT_EQ(running->state(), ProjectSession::Running);

    // Taken before the tab closes, because `running` must not be used once the session is
    // destroyed; the QPointer turns null at that moment. The tab itself goes at once.
    QPointer<ProjectSession> guard(running);
    prompts.buttons.enqueue(QMessageBox::Yes);
    parts().closeSessionTab(1);
    EXPECT_EQ(parts().tabBar()->count(), 1);
    EXPECT_EQ(parts().currentSession(), nullptr);
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tessaly"));
    // The stopped session goes once its engine has ended.
    EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }, 120000));
}

TEST_F(AppShellTabsTest, DeletingARunningProjectIsRefused)
{
    EnvGuard env{{"CORVA_RUN_MS", "60000"}};
    ScriptedPrompts prompts;
    const QString dir = project(QStringLiteral("busy"));
    ProjectSession* s = open(dir);
    parts().sessionManager()->requestRun(s);
    ASSERT_EQ(s->state(), ProjectSession::Running);
    parts().deleteProject(dir);
    // Counts prompts of all kinds, so it also shows that the deletion question was never put.
    ASSERT_EQ(prompts.asked.size(), 1);
    EXPECT_EQ(prompts.asked[0].kind, QStringLiteral("warning"));
    EXPECT_EQ(prompts.lastText(), QStringLiteral("「busy」正在重建，请先停止任务再删除。"));
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/tessaly.project.json")));
    EXPECT_EQ(parts().tabBar()->count(), 2);
}

TEST_F(AppShellTabsTest, DeletingAnIdleProjectKeepsItsPhotographsAndRemovesTheRest)
{
    ScriptedPrompts prompts;
    const QString dir = scratch.path() + QStringLiteral("/inside");
    ProjectRecord record;
    // Built by hand instead of with project(), because the photographs have to lie inside the
    // project folder, where deleting the whole folder would take them along.
    ASSERT_TRUE(record.initNew(dir, QStringLiteral("inside"), QStringLiteral("at")));
    QStringList photos;
    for (const QString& p : samplePhotos().mid(0, 3)) {
        const QString copy = dir + QStringLiteral("/photos/") + QFileInfo(p).fileName();
        QDir().mkpath(QFileInfo(copy).absolutePath());
        // Copies are used so that the deletion never has the shared sample photographs within its
        // reach.
        ASSERT_TRUE(QFile::copy(p, copy));
        photos << copy;
    }
    record.addImages(photos);
    ASSERT_TRUE(record.save());
    // A file under internal that the deletion must remove, in contrast to the photographs beside
    // it.
    testing_support::writeFile(dir + QStringLiteral("/internal/kvat01.bin"), "result");
    ASSERT_NE(open(dir), nullptr);

    // Cancel first: nothing happens.
    prompts.buttons.enqueue(QMessageBox::Cancel);
    parts().deleteProject(dir);
    EXPECT_EQ(parts().tabBar()->count(), 2);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/tessaly.project.json")));

    prompts.buttons.enqueue(QMessageBox::Yes);
    parts().deleteProject(dir);
    // An irreversible step: asked with the warning icon.
    ASSERT_EQ(prompts.count(QStringLiteral("warningQuestion")), 2);
    EXPECT_EQ(prompts.count(QStringLiteral("question")), 0);
    EXPECT_EQ(prompts.asked.last().title, QStringLiteral("删除工程"));
    EXPECT_TRUE(prompts.lastText().contains(QStringLiteral("影像不受影响")));
    EXPECT_EQ(prompts.count(QStringLiteral("warning")), 0);
    EXPECT_EQ(parts().tabBar()->count(), 1);
    for (const QString& p : photos)
        EXPECT_TRUE(QFileInfo::exists(p)) << p.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/tessaly.project.json")));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/internal")));
    EXPECT_TRUE(RecentProjectsDb::list().isEmpty());
    EXPECT_EQ(parts().statusLabel()->text(), QStringLiteral("已删除工程：%1").arg(QDir::toNativeSeparators(dir)));
    // The status line carries names and paths: never read as markup.
    EXPECT_EQ(parts().statusLabel()->textFormat(), Qt::PlainText);
}

// Answers the deletion question only after a queued run has started, then keeps the tab open.
struct RunStartsDuringTheQuestion : ScriptedPrompts {
    // Runs inside the question, between the moment it is asked and the moment its answer is
    // returned.
    std::function<void()> whileAsking;
    QMessageBox::StandardButton warningQuestion(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons b, QMessageBox::StandardButton d) override
    {
        // exchange() empties the member before the call, so the callback runs once even if the
        // question comes up again meanwhile.
        if (title == QStringLiteral("删除工程") && whileAsking)
            std::exchange(whileAsking, nullptr)();
        return ScriptedPrompts::warningQuestion(parent, title, text, b, d);
    }
};

// The project is only queued when deletion is requested, but is running by the time the user says
// yes. Closing its tab then asks a second question, and No there must abandon the whole deletion,
// with files and recent row kept.
TEST_F(AppShellTabsTest, ATabKeptOpenStopsTheDeletion)
{
    EnvGuard env{{"CORVA_RUN_MS", "60000"}};
    RunStartsDuringTheQuestion prompts;
    ProjectSession* first = open(project(QStringLiteral("first")));
    const QString dir = project(QStringLiteral("second"));
    ProjectSession* second = open(dir);
    parts().sessionManager()->requestRun(first);
    parts().sessionManager()->requestRun(second);
    ASSERT_EQ(second->state(), ProjectSession::Queued);

    prompts.whileAsking = [&] {
        first->stop();
        // ASSERT leaves only this lambda, not the test; the state check after deleteProject()
        // still catches a run that did not start.
        ASSERT_TRUE(waitForState(second, ProjectSession::Running));
    };
    prompts.buttons.enqueue(QMessageBox::Yes);  // delete
    prompts.buttons.enqueue(QMessageBox::No);   // but keep the running tab
    parts().deleteProject(dir);
    EXPECT_EQ(prompts.count(QStringLiteral("warningQuestion")), 1);
    EXPECT_EQ(prompts.count(QStringLiteral("question")), 1);
    EXPECT_EQ(second->state(), ProjectSession::Running);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/tessaly.project.json")));
    EXPECT_EQ(RecentProjectsDb::list().size(), 2);
}

TEST_F(AppShellTabsTest, ClosingTheWindowWithRunningAndQueuedProjectsAsksOnceThenStopsAndSavesBoth)
{
    EnvGuard env{{"CORVA_RUN_MS", "60000"}};
    ScriptedPrompts prompts;
    const QString runningDir = project(QStringLiteral("running"));
    const QString queuedDir = project(QStringLiteral("queued"));
    ProjectSession* running = open(runningDir);
    ProjectSession* queued = open(queuedDir);
    parts().sessionManager()->requestRun(running);
    parts().sessionManager()->requestRun(queued);
    ASSERT_EQ(running->state(), ProjectSession::Running);
    // What each session holds in memory reaches its file by the save on close.
    running->project.quality = 1;
    // Two different values, so a record saved to the wrong folder would show.
    queued->project.quality = 3;

    prompts.buttons.enqueue(QMessageBox::No);
    // close() returns false when the window refuses to close; the run goes on untouched.
    EXPECT_FALSE(shell->close());
    EXPECT_EQ(running->state(), ProjectSession::Running);

    prompts.buttons.enqueue(QMessageBox::Yes);
    EXPECT_TRUE(shell->close());
    // One question for each call of close(), not one for each busy project.
    ASSERT_EQ(prompts.count(QStringLiteral("question")), 2);
    EXPECT_EQ(prompts.asked.last().title, QStringLiteral("退出"));
    EXPECT_EQ(prompts.lastText(), QStringLiteral("仍有任务在运行或排队，退出将全部停止。确定退出吗？"));
    // The stopped engine may end in either state. The sessions can still be read here, because
    // close() does not destroy the window; TearDown does.
    EXPECT_TRUE(waitForState(running, ProjectSession::Cancelled) || running->state() == ProjectSession::Failed);
    // It never starts (the program is ending), and it does not stay marked as waiting.
    EXPECT_EQ(queued->state(), ProjectSession::Idle);
    // Lets the event loop run, so that a start wrongly triggered by the first run's end would show
    // up.
    QTest::qWait(100);
    EXPECT_EQ(queued->state(), ProjectSession::Idle);
    // Read afresh from disk; the values in the live sessions would prove nothing about the save.
    ProjectRecord r;
    ASSERT_TRUE(r.load(runningDir));
    EXPECT_EQ(r.quality, 1);
    ASSERT_TRUE(r.load(queuedDir));
    EXPECT_EQ(r.quality, 3);
}

TEST_F(AppShellTabsTest, ClosingTheWindowWithIdleProjectsAsksNothing)
{
    ScriptedPrompts prompts;
    open(project(QStringLiteral("idle")));
    EXPECT_TRUE(shell->close());
    EXPECT_TRUE(prompts.asked.isEmpty());
}

TEST_F(AppShellTabsTest, MissingEngineIsNamedInTheStatus)
{
    // Must come before the second window is built: the fixture's own window was made with a valid
    // engine path.
    setEnginePath(scratch.path() + QStringLiteral("/no-engine-here"));
    AppShell withoutEngine;
    EXPECT_EQ(AppShellTestAccess(withoutEngine).statusLabel()->text(), QStringLiteral("警告：未找到算法引擎 vorn-engine"));
}

} // namespace
