// The main window as a user meets it on a real X display: the project tabs drawn in their run
// state's colours, a long project name elided in the tab bar (whole in the tool tip), the window
// keeping its native window and place when the first project opens, and a visible keyboard focus
// that the arrow keys move to every cell of the control-point table.
#include "support/app_shell_test_access.h"
#include "studio/core/engine_run_support.h"
#include "support/scripted_prompts.h"
#include "support/session_test_access.h"

#include "app/app_shell.h"
#include "app/app_style.h"
#include "workflow/recent_projects_db.h"
#include "workflow/session_tab_look.h"
#include "app/startup.h"
#include "core/project_record.h"
#include "core/session_manager.h"
#include "gcp/gcp_editor_dialog.h"
#include "scene/crs_database.h"
#include "scene/gcp_set.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QScreen>
#include <QScrollBar>
#include <QPushButton>
#include <QSqlQuery>
#include <QTabBar>
#include <QTreeWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

using namespace engine_client_testing;

namespace {

QString shotPath(const QString& name)
{
    return testing_support::buildDir() + QStringLiteral("/tests/screenshot-%1.png").arg(name);
}

// Pixels of the rectangle within `tolerance` (per channel) of the colour.
int pixelsNear(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 24)
{
    int n = 0;
    const QRect r = rect.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) <= tolerance && std::abs(c.green() - colour.green()) <= tolerance &&
                std::abs(c.blue() - colour.blue()) <= tolerance)
                ++n;
        }
    return n;
}

class AppShellWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setEnginePath(testing_support::enginePath());
        applyAppStyle(*qApp);
        installQtTranslations();   // the message boxes' buttons as the studio shows them
    }
    void SetUp() override
    {
        QSqlQuery(RecentProjectsDb::open()).exec(QStringLiteral("DELETE FROM projects"));
        shell = std::make_unique<AppShell>();
        shell->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get(), 30000));
        tabBar = shell->findChild<QTabBar*>(QStringLiteral("projectTabs"));
        ASSERT_NE(tabBar, nullptr);
    }
    void TearDown() override { shell.reset(); }

    QString project(const QString& folder, const QString& name = {})
    {
        const QString dir = scratch.path() + QLatin1Char('/') + folder;
        ProjectRecord record;
        EXPECT_TRUE(record.initNew(dir, name.isEmpty() ? folder : name, QStringLiteral("at")));
        EXPECT_TRUE(record.save());
        return dir;
    }
    ProjectSession* open(const QString& dir)
    {
        AppShellTestAccess(shell).openProjectDir(dir);
        return AppShellTestAccess(shell).sessionManager()->findByPath(dir);
    }
    QImage grabTabs()
    {
        QTest::qWait(50);
        return tabBar->grab().toImage();
    }

    QTemporaryDir scratch;
    std::unique_ptr<AppShell> shell;
    QTabBar* tabBar = nullptr;
};

TEST_F(AppShellWindowTest, UnselectedTabsAreDrawnInTheirRunStatesColour)
{
    ProjectSession* first = open(project(QStringLiteral("north")));
    ProjectSession* second = open(project(QStringLiteral("south")));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(tabBar->currentIndex(), 2);   // "north" is not selected

    const ProjectSession::State states[] = {ProjectSession::Running, ProjectSession::Failed, ProjectSession::Paused,
                                            ProjectSession::Queued, ProjectSession::Finished};
    for (ProjectSession::State state : states) {
        SCOPED_TRACE(int(state));
        ProjectSessionTestAccess::setState(*first, state);
        const QColor colour = sessionTabLook(state).colour;
        const QImage image = grabTabs();
        const QRect tab = tabBar->tabRect(1).adjusted(0, 0, -24, 0);   // without the close button
        EXPECT_GT(pixelsNear(image, tab, colour), 15) << colour.name().toStdString();
        // The sheet's grey of inactive tabs is not what the text is drawn in.
        EXPECT_LT(pixelsNear(image, tab, QColor("#8b8f99"), 6), 4);
        if (state == ProjectSession::Running)
            image.save(shotPath(QStringLiteral("tab-running-unselected")));
    }
    // The start tab has no colour of its own and keeps the sheet's grey.
    const QImage image = grabTabs();
    EXPECT_GT(pixelsNear(image, tabBar->tabRect(0), QColor("#8b8f99"), 10), 10);
}

TEST_F(AppShellWindowTest, ALongProjectNameIsElidedInItsTabAndWholeInTheToolTip)
{
    const QString name = QStringLiteral("测区").repeated(10) + QStringLiteral("-north-block-flight").repeated(10);
    ASSERT_GE(name.size(), 200);
    ProjectSession* session = open(project(QStringLiteral("long"), name));
    ASSERT_NE(session, nullptr);
    ProjectSessionTestAccess::setState(*session, ProjectSession::Running);
    shell->resize(1280, 720);
    QTest::qWait(100);

    const QString text = tabBar->tabText(1);
    EXPECT_TRUE(text.endsWith(sessionTabLook(ProjectSession::Running).marker));
    EXPECT_TRUE(text.contains(QChar(0x2026))) << text.toStdString();
    EXPECT_LE(tabBar->fontMetrics().horizontalAdvance(text),
              kTabNameMaxWidth + tabBar->fontMetrics().horizontalAdvance(QStringLiteral(" ●")));
    EXPECT_TRUE(text.startsWith(name.left(2)));
    EXPECT_EQ(tabBar->tabToolTip(1), Qt::convertFromPlainText(name, Qt::WhiteSpaceNormal));

    // The start tab, the "＋" button and the caption buttons stay in sight.
    EXPECT_GE(tabBar->tabRect(0).left(), 0);
    EXPECT_LE(tabBar->tabRect(1).right(), tabBar->width());
    auto* plus = shell->findChild<QToolButton*>(QStringLiteral("newTabButton"));
    auto* minimize = shell->findChild<QToolButton*>(QStringLiteral("winMin"));
    ASSERT_TRUE(plus && minimize);
    EXPECT_TRUE(plus->isVisible());
    EXPECT_LT(plus->mapTo(shell.get(), QPoint(plus->width(), 0)).x(), minimize->mapTo(shell.get(), QPoint(0, 0)).x());
    EXPECT_LE(shell->findChild<QToolButton*>(QStringLiteral("winClose"))->mapTo(shell.get(), QPoint(46, 0)).x(),
              shell->width());
    shell->grab().save(shotPath(QStringLiteral("main-window-long-name")));
}

// A project in a folder with a 200-character name: the start page's card and the delete
// question elide it rather than cut it at their edge.
TEST_F(AppShellWindowTest, ALongFolderIsElidedOnTheStartPageAndInTheDeleteQuestion)
{
    const QString folder = QStringLiteral("north-block-flight-").repeated(11);
    ASSERT_GE(folder.size(), 200);
    const QString name = QStringLiteral("测区").repeated(20) + folder;
    const QString dir = project(folder, name);
    ASSERT_NE(open(dir), nullptr);
    shell->resize(1280, 720);
    tabBar->setCurrentIndex(0);
    QTest::qWait(150);

    auto* recent = shell->findChild<QListWidget*>();
    ASSERT_NE(recent, nullptr);
    ASSERT_EQ(recent->count(), 1);
    const QListWidgetItem* card = recent->item(0);
    const QStringList lines = card->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].contains(QChar(0x2026)));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("最近打开：")));   // the end of the line stays
    for (const QString& line : lines)
        EXPECT_LE(recent->fontMetrics().horizontalAdvance(line), recent->viewport()->width() - 30) << line.toStdString();
    EXPECT_FALSE(recent->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(card->toolTip().contains(name.toHtmlEscaped())) << card->toolTip().toStdString();
    shell->grab().save(shotPath(QStringLiteral("start-page-long-name")));

    ScriptedPrompts prompts;
    prompts.fallbackButton = QMessageBox::Cancel;
    AppShellTestAccess(shell).deleteProject(dir);
    ASSERT_EQ(prompts.asked.size(), 1);
    const QString question = prompts.lastText();
    EXPECT_TRUE(question.contains(QDir::toNativeSeparators(dir).left(20)));
    EXPECT_TRUE(question.contains(QDir::toNativeSeparators(dir).right(20)));

    // The question as the real message box shows it: every line within the box, the box on the screen.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("删除工程"), question, QMessageBox::Yes | QMessageBox::Cancel,
                    shell.get());
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box, 10000));
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    ASSERT_NE(label, nullptr);
    // The folder's line has no place to wrap: it must fit as it is.
    const QStringList questionLines = question.split(QLatin1Char('\n'));
    ASSERT_GE(questionLines.size(), 3);
    EXPECT_LE(label->fontMetrics().horizontalAdvance(questionLines[2]), label->contentsRect().width())
        << questionLines[2].toStdString();
    EXPECT_TRUE(box.screen()->availableGeometry().contains(box.frameGeometry()));
    box.grab().save(shotPath(QStringLiteral("delete-question-long-folder")));
    EXPECT_TRUE(QFileInfo::exists(dir));
}

TEST_F(AppShellWindowTest, OpeningTheFirstProjectKeepsTheNativeWindowAndItsPlace)
{
    shell->move(180, 120);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->pos() == QPoint(180, 120); }, 5000));
    QWindow* window = shell->windowHandle();
    const WId id = shell->winId();

    ASSERT_NE(open(project(QStringLiteral("first"))), nullptr);
    QTest::qWait(300);
    EXPECT_EQ(shell->windowHandle(), window);
    EXPECT_EQ(shell->winId(), id);
    EXPECT_EQ(shell->pos(), QPoint(180, 120));
    EXPECT_TRUE(shell->isVisible());
}

// The keyboard's place is visible: a focused button and check box draw the accent frame that
// unfocused ones do not.
TEST(KeyboardFocus, FocusedControlsDrawTheAccentFrame)
{
    applyAppStyle(*qApp);
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    auto* a = new QPushButton(QStringLiteral("确定"));
    auto* b = new QPushButton(QStringLiteral("取消"));
    auto* check = new QCheckBox(QStringLiteral("锁定"));
    auto* plain = new QCheckBox(QStringLiteral("附带运行日志"));
    for (QWidget* w : {static_cast<QWidget*>(a), static_cast<QWidget*>(b), static_cast<QWidget*>(check),
                       static_cast<QWidget*>(plain)})
        layout->addWidget(w);
    page.resize(300, 200);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page, 10000));
    page.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page, 5000));

    const QColor accent(QStringLiteral("#2d8cf0"));
    a->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return a->hasFocus(); }, 5000));
    QTest::qWait(50);
    EXPECT_GT(pixelsNear(a->grab().toImage(), a->rect(), accent, 10), 40);
    EXPECT_LT(pixelsNear(b->grab().toImage(), b->rect(), accent, 10), 5);

    QTest::keyClick(&page, Qt::Key_Tab);
    QTest::keyClick(&page, Qt::Key_Tab);
    ASSERT_TRUE(check->hasFocus());
    QTest::qWait(50);
    EXPECT_GT(pixelsNear(check->grab().toImage(), check->rect(), accent, 10), 20);
    EXPECT_LT(pixelsNear(plain->grab().toImage(), plain->rect(), accent, 10), 5);
    page.grab().save(shotPath(QStringLiteral("keyboard-focus")));
}

// The control-point table by keyboard: the arrow keys reach every cell of a row, the current cell
// is framed, and a typed edit changes that cell and no other.
TEST(KeyboardFocus, ArrowKeysReachTheCellThatATypedEditChanges)
{
    applyAppStyle(*qApp);
    ASSERT_TRUE(CrsDatabase::instance().open(testing_support::projDbPath()));
    QTemporaryDir dir;
    GcpSet set;
    for (const char* id : {"G1", "G2"}) {
        GcpPoint p;
        p.id = QLatin1String(id);
        p.east = 500000;
        p.north = 4000000;
        p.alt = 50;
        set.points.append(p);
    }
    GcpEditorDialog dialog(nullptr, &set, {}, 32650, QString(), dir.filePath(QStringLiteral("cache")));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 10000));
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    auto* table = dialog.findChild<QTreeWidget*>(QStringLiteral("pointTable"));
    ASSERT_NE(table, nullptr);
    table->setFocus(Qt::TabFocusReason);
    table->setCurrentItem(table->topLevelItem(1), 0);

    QTest::keyClick(table, Qt::Key_Right);
    QTest::keyClick(table, Qt::Key_Right);
    ASSERT_EQ(table->currentColumn(), 2);   // 北/纬度
    QTest::qWait(50);
    const QColor accent(QStringLiteral("#2d8cf0"));
    const QImage cells = table->viewport()->grab().toImage();
    const QRect current = table->visualRect(table->model()->index(1, 2));
    const QRect name = table->visualRect(table->model()->index(1, 0));
    EXPECT_GT(pixelsNear(cells, current, accent, 10), 40);
    EXPECT_LT(pixelsNear(cells, name, accent, 10), 5);
    dialog.grab().save(shotPath(QStringLiteral("control-point-table-keyboard")));

    QTest::keyClick(table, Qt::Key_F2);
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, table);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QStringLiteral("4000123.5"));
    QTest::keyClick(editor, Qt::Key_Return);   // the delegate commits from the event loop
    ASSERT_TRUE(QTest::qWaitFor([&] { return set.points[1].north != 4000000; }, 5000));
    EXPECT_DOUBLE_EQ(set.points[1].north, 4000123.5);
    EXPECT_EQ(set.points[1].id, QStringLiteral("G2"));
    EXPECT_DOUBLE_EQ(set.points[1].east, 500000);
    EXPECT_DOUBLE_EQ(set.points[0].north, 4000000);
}

} // namespace
