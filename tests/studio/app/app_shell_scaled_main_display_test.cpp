// The main window on a 1920 x 1080 display with QT_SCALE_FACTOR=2 (set before the application
// starts, hence this program's own main): 960 x 540 logical pixels, far less than the window's
// usual first size. The window opens within the screen's available area, with its caption
// buttons, the run button and the project dock on the screen.
#include "studio/core/engine_run_support.h"

#include "app/app_shell.h"
#include "app/app_style.h"
#include "app/icon_rail.h"
#include "workflow/window_frame.h"

#include "support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QDockWidget>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

namespace {

// Checks the main window's first size twice: as plain arithmetic over a table of screens, then on
// a shell that is really shown, whose frame and controls must lie inside the available area. Both
// tests run from main, which sets the scale factor and moves the home and settings folders before
// the QApplication exists. The second test needs a display whose logical width, after scaling, is
// below 1560.
TEST(InitialWindowSize, KeepsTheWantedSizeWhenItFitsElseCutsEachSide)
{
    struct Case {
        QSize wanted;
        QRect available;
        QSize size;
    };
    // Width and height are cut independently, and an exact fit counts as fitting. In {100, 0,
    // 1600, 900} the offset takes nothing away: 1560 fits in 1600 and stays, while 940 drops to
    // 900. An empty rectangle must leave the wanted size alone, not shrink it to zero.
    const Case cases[] = {
        {{1560, 940}, {0, 0, 1920, 1040}, {1560, 940}},
        {{1560, 940}, {0, 0, 1560, 940}, {1560, 940}},
        {{1560, 940}, {0, 0, 960, 540}, {960, 540}},
        {{1560, 940}, {0, 27, 1280, 693}, {1280, 693}},   // 1280 x 720 with a panel
        {{1560, 940}, {0, 0, 2560, 1440}, {1560, 940}},
        {{1560, 940}, {100, 0, 1600, 900}, {1560, 900}},  // only the height is cut
        {{1560, 940}, {}, {1560, 940}},                   // no screen known
    };
    for (const Case& c : cases)
        EXPECT_EQ(initialWindowSize(c.wanted, c.available), c.size) << c.available.width() << "x" << c.available.height();
}

// A child's own geometry is relative to its parent, so the origin is mapped to global coordinates
// to compare with the screen's area.
QRect globalRect(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

TEST(ScaledMainWindow, OpensWithinTheScreenWithEveryControlOnIt)
{
    engine_client_testing::setEnginePath(testing_support::enginePath());
    applyAppStyle(*qApp);
    AppShell shell;
    shell.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shell, 30000));
    QTest::qWait(200);

    EXPECT_DOUBLE_EQ(shell.devicePixelRatioF(), 2.0);
    const QRect available = shell.screen()->availableGeometry();
    // On a wider screen the containment checks below would pass without any cut, so the test stops
    // here.
    ASSERT_LT(available.width(), 1560);  // the window's first width does not fit
    // frameGeometry includes any window manager frame, so that must fit too.
    EXPECT_TRUE(available.contains(shell.frameGeometry()))
        << shell.frameGeometry().width() << "x" << shell.frameGeometry().height() << " in " << available.width() << "x"
        << available.height() << " min " << shell.minimumSizeHint().width() << "x" << shell.minimumSizeHint().height();

    auto* close = shell.findChild<QToolButton*>(QStringLiteral("winClose"));
    auto* run = shell.findChild<QToolButton*>(QStringLiteral("runButton"));
    auto* dock = shell.findChild<QDockWidget*>(QStringLiteral("projectDock"));
    ASSERT_TRUE(close && run && dock);
    for (const QWidget* w : {static_cast<const QWidget*>(close), static_cast<const QWidget*>(run),
                             static_cast<const QWidget*>(dock)}) {
        EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
        EXPECT_TRUE(available.contains(globalRect(w)))
            << w->objectName().toStdString() << " " << globalRect(w).x() << "," << globalRect(w).y() << " "
            << globalRect(w).width() << "x" << globalRect(w).height();
    }

    const QImage image = shell.grab().toImage();
    // The grab is in device pixels: a 960 x 540 window gives a 1920 x 1080 image.
    EXPECT_EQ(image.size(), shell.size() * 2);
    EXPECT_TRUE(image.save(testing_support::buildDir() + QStringLiteral("/tests/screenshot-main-window-scale2.png")));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Qt reads this while the application object is constructed; setting it later has no effect.
    qputenv("QT_SCALE_FACTOR", "2");
    // Declared before app, so the folder is removed only after the application is destroyed.
    QTemporaryDir home;
    for (const char* sub : {"config", "data", "cache", "runtime"})
        QDir().mkpath(home.path() + QLatin1Char('/') + QLatin1String(sub));
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    return RUN_ALL_TESTS();
}
