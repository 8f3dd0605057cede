// The main window on a real X display: its frame, title bar, caption buttons, run log and dock,
// and how presses on the title area and the border reach the window system.
#include "studio/core/engine_run_support.h"

#include "app/app_shell.h"
#include "support/app_shell_test_access.h"
#include "app/app_style.h"
#include "app/icon_rail.h"
#include "workflow/window_frame.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <QTextDocument>
#include <QToolButton>

namespace {

// Checks a real, exposed AppShell by its geometry, its grabbed pixels and its answers to mouse
// input. RecordedActions installs itself as the current WindowSystemActions for as long as it
// lives, so title and border presses are recorded instead of starting a move or resize. The
// fixture applies the application style once per suite and builds a new window for each test. Many
// tests use fixed coordinates that rely on the window's starting size and on its 38-pixel title
// bar.
struct RecordedActions : WindowSystemActions {
    int moves = 0;
    QList<Qt::Edges> resizes;
    RecordedActions() { WindowSystemActions::setCurrent(this); }
    ~RecordedActions() override { WindowSystemActions::setCurrent(nullptr); }
    bool startMove(QWindow*) override
    {
        // Counts the request and returns true without touching the window.
        ++moves;
        return true;
    }
    bool startResize(QWindow*, Qt::Edges edges) override
    {
        resizes << edges;
        return true;
    }
};

class AppShellDisplayTest : public ::testing::Test {
protected:
    // Runs once, before the first window is built, as the style belongs to the application and not
    // to one window.
    static void SetUpTestSuite()
    {
        engine_client_testing::setEnginePath(testing_support::enginePath());
        applyAppStyle(*qApp);
    }
    void SetUp() override
    {
        shell = std::make_unique<AppShell>();
        shell->show();
        // Grabs, hit tests and native window events need a window that is really on the display.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shell.get(), 30000));
    }
    std::unique_ptr<AppShell> shell;
    AppShellTestAccess parts() const { return AppShellTestAccess(shell); }
};

// Pins the state of a new window before any project is open. The sizes checked here also carry the
// fixed coordinates of the other tests.
TEST_F(AppShellDisplayTest, StartsWithTheStartTabAndAHiddenLog)
{
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tessaly"));
    EXPECT_TRUE(shell->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(shell->size(), QSize(1560, 940));
    ASSERT_EQ(parts().tabBar()->count(), 1);
    EXPECT_EQ(parts().tabBar()->tabText(0), QStringLiteral("开始"));
    // Both sides are checked because the style decides on which side a tab's close button sits;
    // the start tab must have none.
    EXPECT_EQ(parts().tabBar()->tabButton(0, QTabBar::RightSide), nullptr);
    EXPECT_EQ(parts().tabBar()->tabButton(0, QTabBar::LeftSide), nullptr);
    EXPECT_EQ(parts().projectStack()->currentIndex(), 0);
    EXPECT_FALSE(parts().runLog()->isVisible());
    // Beyond 5000 blocks the document drops its oldest ones, which keeps a long run's log bounded.
    EXPECT_EQ(parts().runLog()->document()->maximumBlockCount(), 5000);
    EXPECT_EQ(parts().runLog()->height(), 140);
    EXPECT_FALSE(parts().projectDock()->features() & QDockWidget::DockWidgetClosable);
    EXPECT_TRUE(parts().projectDock()->features() & QDockWidget::DockWidgetMovable);
    EXPECT_GE(parts().projectDock()->width(), 300);
    EXPECT_EQ(parts().projectDock()->windowTitle(), QStringLiteral("工程"));
    EXPECT_EQ(parts().statusLabel()->text(), QStringLiteral("就绪"));
    EXPECT_EQ(parts().titleBar()->height(), 38);
    for (const char* name : {"winMin", "winMax", "winClose"}) {
        auto* b = parts().titleBar()->findChild<QToolButton*>(QLatin1String(name));
        ASSERT_NE(b, nullptr) << name;
        // As high as the title bar itself, so the caption buttons fill it from top to bottom.
        EXPECT_EQ(b->size(), QSize(46, 38)) << name;
        EXPECT_FALSE(b->icon().isNull()) << name;
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    }
}

TEST_F(AppShellDisplayTest, LooksDarkWithItsOwnTitleBarAndSavesAScreenshot)
{
    QTest::qWait(200);  // let the first paint settle before grabbing
    const QImage image = shell->grab().toImage();
    const QString buildDir = testing_support::buildDir();
    const QString shot = buildDir + QStringLiteral("/tests/screenshot-main-window.png");
    EXPECT_TRUE(image.save(shot)) << shot.toStdString();
    // Both points are image pixels, which match window coordinates at a device pixel ratio of 1.
    EXPECT_EQ(image.pixelColor(700, 10), QColor("#20232a"));  // title bar
    EXPECT_EQ(image.pixelColor(30, 300), QColor("#20232a"));  // rail
    // The caption glyphs are drawn: light pixels in the close button's middle.
    auto* close = shell->findChild<QToolButton*>(QStringLiteral("winClose"));
    const QImage glyph = close->grab().toImage();
    bool light = false;
    // Scans the 10 by 10 pixels around the middle of the 46 by 38 button. One pixel lighter than
    // 120 is enough; the title bar's own #20232a has a lightness of (42 + 32) / 2 = 37.
    for (int y = 14; y < 24; ++y)
        for (int x = 18; x < 28; ++x)
            light = light || glyph.pixelColor(x, y).lightness() > 120;
    EXPECT_TRUE(light);
}

// Opens a project, unfolds the log with a real click and saves a picture of the result.
TEST_F(AppShellDisplayTest, ProjectTabWithItsLogShowsAsAUserSeesIt)
{
    QTemporaryDir scratch;
    // A name with Chinese characters and a space, which must reach the window title and the log
    // unaltered.
    const QString dir = scratch.path() + QStringLiteral("/航测 Survey");
    engine_client_testing::makeProject(dir);
    parts().openProjectDir(dir);
    ASSERT_EQ(parts().tabBar()->count(), 2);
    auto* dots = shell->findChild<QToolButton*>(QStringLiteral("logToggle"));
    QTest::mouseClick(dots, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return parts().runLog()->isVisible(); }, 10000));
    // Gives the new layout time to be painted before the grab.
    QTest::qWait(200);
    const QImage image = shell->grab().toImage();
    const QString buildDir = testing_support::buildDir();
    EXPECT_TRUE(image.save(buildDir + QStringLiteral("/tests/screenshot-main-window-project.png")));
    EXPECT_EQ(shell->windowTitle(), QStringLiteral("Tessaly — 航测 Survey"));
    EXPECT_TRUE(parts().runLog()->toPlainText().contains(QStringLiteral("工程已打开：%1").arg(dir)));
    // The tab is wide enough for its whole name.
    const QRect tab = parts().tabBar()->tabRect(1);
    // Compares the tab with the drawn width of its text, so a shortened name would fail.
    EXPECT_GE(tab.width(), parts().tabBar()->fontMetrics().horizontalAdvance(parts().tabBar()->tabText(1)));
}

// Asks the window what lies under given points: border, caption or ordinary content. The title bar
// counts as caption only where no tab or button needs the press for itself.
TEST_F(AppShellDisplayTest, HitTestOfTheRealWindow)
{
    EXPECT_EQ(parts().hitTest({3, 400}), HitLeft);
    // Within reach of both the left and the top border, where the corner must win over either
    // side.
    EXPECT_EQ(parts().hitTest({2, 2}), HitTopLeft);
    EXPECT_EQ(parts().hitTest({800, 19}), HitCaption);  // the empty title area
    const QRect tab0 = parts().tabBar()->tabRect(0);
    const QPoint onTab = parts().tabBar()->mapTo(shell.get(), tab0.center());
    EXPECT_EQ(parts().hitTest(onTab), HitClient);
    // Two pixels to the right of the only tab. The check below is skipped when the tab bar ends
    // before that point.
    const QPoint besideTabs = parts().tabBar()->mapTo(shell.get(), QPoint(tab0.right() + 2, tab0.center().y()));
    if (parts().tabBar()->rect().contains(parts().tabBar()->mapFrom(shell.get(), besideTabs)))
        EXPECT_EQ(parts().hitTest(besideTabs), HitCaption);
    auto* close = shell->findChild<QToolButton*>(QStringLiteral("winClose"));
    EXPECT_EQ(parts().hitTest(close->mapTo(shell.get(), close->rect().center())), HitClient);
    EXPECT_EQ(parts().hitTest({780, 500}), HitClient);
}

// Sends presses to the widgets that lie under the pointer and checks what is asked of the window
// system.
TEST_F(AppShellDisplayTest, PressesOnTheTitleAreaAndBorderAskTheWindowSystem)
{
    // Must exist before the first press, which would otherwise go to the real window system.
    RecordedActions actions;
    QTest::mousePress(parts().titleBar(), Qt::LeftButton, {}, QPoint(800, 19));
    QTest::mouseRelease(parts().titleBar(), Qt::LeftButton, {}, QPoint(800, 19));
    EXPECT_EQ(actions.moves, 1);

    // The rail lies under the left border.
    const QPoint left = parts().iconRail()->mapFrom(shell.get(), QPoint(3, 400));
    QTest::mousePress(parts().iconRail(), Qt::LeftButton, {}, left);
    QTest::mouseRelease(parts().iconRail(), Qt::LeftButton, {}, left);
    const QPoint corner(shell->width() - 2, shell->height() - 2);
    // childAt gives null where no child covers the corner; the window itself then takes the press.
    QWidget* target = shell->childAt(corner);
    if (!target)
        target = shell.get();
    QTest::mousePress(target, Qt::LeftButton, {}, target->mapFrom(shell.get(), corner));
    QTest::mouseRelease(target, Qt::LeftButton, {}, target->mapFrom(shell.get(), corner));
    // One entry for each press, in order. The corner is a single request with two edges combined,
    // not two requests.
    EXPECT_EQ(actions.resizes, (QList<Qt::Edges>{Qt::LeftEdge, Qt::BottomEdge | Qt::RightEdge}));

    // A press on a tab is the tab's own.
    QTest::mouseClick(parts().tabBar(), Qt::LeftButton, {}, parts().tabBar()->tabRect(0).center());
    // Both counts stay as they were, so the click on the tab started neither a move nor a resize.
    EXPECT_EQ(actions.moves, 1);
    EXPECT_EQ(actions.resizes.size(), 2);
}

// Moves over the left border, the bottom right corner and the inside of the window, and reads the
// application's override cursor after each.
TEST_F(AppShellDisplayTest, BorderShowsAResizeCursor)
{
    QWindow* window = shell->windowHandle();
    // The moves go to the native window itself, as the window system hands them over: a warp of
    // the one real pointer on the shared display would land on whichever test's window is on top.
    const auto moveTo = [window](QPoint p) {
        QMouseEvent move(QEvent::MouseMove, QPointF(p), QPointF(window->mapToGlobal(p)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // sendEvent returns after the event has been handled, so the cursor can be read straight
        // away.
        QCoreApplication::sendEvent(window, &move);
    };
    moveTo(QPoint(3, 400));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
    moveTo(QPoint(shell->width() - 2, shell->height() - 2));
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeFDiagCursor);
    moveTo(QPoint(700, 500));
    // The override applies to the whole application, so it has to be gone once the pointer leaves
    // the border, or other widgets would keep showing it.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(AppShellDisplayTest, MaximiseSwapsTheGlyphAndDropsTheBorder)
{
    auto* max = shell->findChild<QToolButton*>(QStringLiteral("winMax"));
    EXPECT_EQ(max->text(), QString(QChar(0xE922)));
    EXPECT_EQ(max->toolTip(), QStringLiteral("最大化"));
    QTest::mouseClick(max, Qt::LeftButton);
    // Maximising is carried out by the window system in its own time, so the state is polled
    // before the glyph is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->isMaximized(); }, 30000));
    EXPECT_EQ(max->text(), QString(QChar(0xE923)));
    EXPECT_EQ(max->toolTip(), QStringLiteral("还原"));
    // A maximised window has no border to drag, so the two points that hit it in normal size must
    // no longer do so.
    EXPECT_NE(parts().hitTest({3, 400}), HitLeft);
    EXPECT_NE(parts().hitTest({2, 2}), HitTopLeft);
    QTest::mouseClick(max, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell->isMaximized(); }, 30000));
    EXPECT_EQ(max->text(), QString(QChar(0xE922)));
    EXPECT_EQ(max->toolTip(), QStringLiteral("最大化"));
}

// The log starts hidden, so the first click shows it and the second hides it again. Both take
// effect within the click, without a wait.
TEST_F(AppShellDisplayTest, DotsButtonTogglesTheRunLog)
{
    auto* dots = shell->findChild<QToolButton*>(QStringLiteral("logToggle"));
    ASSERT_NE(dots, nullptr);
    EXPECT_EQ(dots->text(), QStringLiteral("···"));
    QTest::mouseClick(dots, Qt::LeftButton);
    EXPECT_TRUE(parts().runLog()->isVisible());
    QTest::mouseClick(dots, Qt::LeftButton);
    EXPECT_FALSE(parts().runLog()->isVisible());
}

} // namespace
