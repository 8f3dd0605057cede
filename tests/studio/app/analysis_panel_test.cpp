// The measuring-tool window: one tool at a time, a second click ends it, and every way of
// closing the window ends measuring before it goes.
#include "app/analysis_panel.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// Clicks the tool buttons of an AnalysisPanel and checks the mode numbers it emits through
// measureModeSelected. Buttons are found by object name, and a QSignalSpy records the signals so
// that emitted() can compare their whole sequence. A mode of 0 means that no tool is measuring.
QPushButton* button(AnalysisPanel& panel, const char* name)
{
    auto* b = panel.findChild<QPushButton*>(QString::fromLatin1(name));
    EXPECT_NE(b, nullptr) << name;
    return b;
}

// Takes the first argument of each recorded signal, in order of emission, so a missing, extra or
// swapped signal shows up in one comparison.
QList<int> emitted(const QSignalSpy& spy)
{
    QList<int> modes;
    for (const QList<QVariant>& args : spy)
        modes.append(args.first().toInt());
    return modes;
}

} // namespace

TEST(AnalysisPanel, OneToolAtATimeAndASecondClickEndsIt)
{
    AnalysisPanel panel;
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("分析工具"));
    QSignalSpy spy(&panel, &AnalysisPanel::measureModeSelected);

    QTest::mouseClick(button(panel, "lineButton"), Qt::LeftButton);
    EXPECT_TRUE(button(panel, "lineButton")->isChecked());
    QTest::mouseClick(button(panel, "areaButton"), Qt::LeftButton);
    EXPECT_TRUE(button(panel, "areaButton")->isChecked());
    EXPECT_FALSE(button(panel, "lineButton")->isChecked());
    QTest::mouseClick(button(panel, "pointButton"), Qt::LeftButton);
    EXPECT_FALSE(button(panel, "areaButton")->isChecked());
    QTest::mouseClick(button(panel, "pointButton"), Qt::LeftButton);
    EXPECT_FALSE(button(panel, "pointButton")->isChecked());
    // Line gives 2, area 3, point 1 and the second click on point 0. Changing from one tool to
    // another sends no 0 in between.
    EXPECT_EQ(emitted(spy), (QList<int>{2, 3, 1, 0}));
    EXPECT_EQ(panel.currentMode(), 0);
}

TEST(AnalysisPanel, VolumeAndFloodAreNotYetAvailable)
{
    AnalysisPanel panel;
    QSignalSpy spy(&panel, &AnalysisPanel::measureModeSelected);
    for (const char* name : {"volumeButton", "floodButton"}) {
        QPushButton* b = button(panel, name);
        EXPECT_FALSE(b->isEnabled()) << name;
        EXPECT_EQ(b->toolTip(), QStringLiteral("即将支持")) << name;
        // The click goes to a disabled button, so the spy must stay empty.
        QTest::mouseClick(b, Qt::LeftButton);
    }
    EXPECT_EQ(spy.count(), 0);
}

TEST(AnalysisPanel, ClosingByWindowButtonOrEscapeEndsMeasuring)
{
    // A fresh panel for each way of closing, so the second pass can't inherit a checked button or
    // an earlier signal.
    for (const bool escape : {false, true}) {
        AnalysisPanel panel;
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        QSignalSpy spy(&panel, &AnalysisPanel::measureModeSelected);
        QTest::mouseClick(button(panel, "areaButton"), Qt::LeftButton);
        if (escape)
            QTest::keyClick(&panel, Qt::Key_Escape);
        else
            panel.close();
        EXPECT_FALSE(panel.isVisible()) << "escape " << escape;
        // 3 from choosing the area tool, then exactly one 0 from closing.
        EXPECT_EQ(emitted(spy), (QList<int>{3, 0})) << "escape " << escape;
        EXPECT_FALSE(button(panel, "areaButton")->isChecked());
    }
}
