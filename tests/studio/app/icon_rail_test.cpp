// The icon rail: its run button follows the current project's state, each command button emits
// its own signal once.
#include "app/app_style.h"
#include "app/icon_rail.h"

#include "support/session_test_access.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace {

// Checks how session presence and state turn into the look of the run button, first through the
// plain function runButtonLook and then on a live IconRail. On the rail the tests push a state
// into a session and then call updateRunButton, which sets enabled state, text and icon from what
// it is given. The remaining tests grab the disabled button as an image under the application
// style, and click the rail's buttons while signal spies count what is emitted.
TEST(RunButtonLook, TableOfStates)
{
    // The first row pairs a missing session with Running on purpose: without a session the state
    // must be ignored, so the look is the disabled "play" and not "pause".
    const struct {
        bool session;
        ProjectSession::State state;
        bool enabled;
        const char* icon;
        const char* text;
    } cases[] = {
        {false, ProjectSession::Running, false, "play", "开始重建"},
        {true, ProjectSession::Queued, true, "queue", "排队中"},
        {true, ProjectSession::Running, true, "pause", "暂停"},
        {true, ProjectSession::Paused, true, "play", "继续"},
        {true, ProjectSession::Idle, true, "play", "开始重建"},
        {true, ProjectSession::Finished, true, "play", "开始重建"},
        {true, ProjectSession::Failed, true, "play", "开始重建"},
        {true, ProjectSession::Cancelled, true, "play", "开始重建"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.session << " " << int(c.state));
        const RunButtonLook look = runButtonLook(c.session, c.state);
        EXPECT_EQ(look.enabled, c.enabled);
        EXPECT_EQ(look.iconName, QLatin1String(c.icon));
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
    }
}

TEST(IconRail, RunButtonFollowsTheSession)
{
    IconRail rail;
    rail.updateRunButton(nullptr);
    EXPECT_FALSE(rail.runButton->isEnabled());
    EXPECT_EQ(rail.runButton->text(), QStringLiteral("开始重建"));

    ProjectSession session{ProjectRecord()};
    // The state is forced through the test access class, so no reconstruction has to run to reach
    // Queued or Running.
    ProjectSessionTestAccess::setState(session, ProjectSession::Queued);
    rail.updateRunButton(&session);
    EXPECT_TRUE(rail.runButton->isEnabled());
    EXPECT_EQ(rail.runButton->text(), QStringLiteral("排队中"));
    EXPECT_FALSE(rail.runButton->icon().isNull());
    ProjectSessionTestAccess::setState(session, ProjectSession::Running);
    rail.updateRunButton(&session);
    EXPECT_EQ(rail.runButton->text(), QStringLiteral("暂停"));
}

TEST(IconRail, DisabledRunButtonIsDrawnGrey)
{
    // The expected colour comes from the application style, so it has to be applied before the
    // button is grabbed.
    applyAppStyle(*qApp);
    IconRail rail;
    rail.resize(IconRail::kWidth, 600);
    rail.updateRunButton(nullptr);
    const QImage image = rail.runButton->grab().toImage();
    EXPECT_EQ(image.pixelColor(2, 2), QColor("#262a33"));
    EXPECT_EQ(rail.width(), 76);
}

TEST(IconRail, EachButtonEmitsItsSignalOnce)
{
    IconRail rail;
    rail.show();
    ProjectSession session{ProjectRecord()};
    // A disabled button ignores clicks, so without a session the last row, runButton, would never
    // emit runToggled.
    rail.updateRunButton(&session);
    const struct {
        const char* objectName;
        void (IconRail::*signal)();
    } buttons[] = {
        {"railNew", &IconRail::newProjectClicked},       {"railOpen", &IconRail::openProjectClicked},
        {"railImport", &IconRail::importClicked},        {"railExport", &IconRail::exportClicked},
        {"railSettings", &IconRail::settingsClicked},    {"railAnalysis", &IconRail::analysisClicked},
        {"railContact", &IconRail::contactClicked},      {"runButton", &IconRail::runToggled},
    };
    // QSignalSpy is a QObject and can be neither copied nor moved, hence the pointers in the
    // vector.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    for (const auto& b : buttons)
        spies.push_back(std::make_unique<QSignalSpy>(&rail, b.signal));
    for (size_t i = 0; i < std::size(buttons); ++i) {
        auto* button = rail.findChild<QToolButton*>(QLatin1String(buttons[i].objectName));
        ASSERT_NE(button, nullptr) << buttons[i].objectName;
        QTest::mouseClick(button, Qt::LeftButton);
        for (size_t j = 0; j < spies.size(); ++j)
            EXPECT_EQ(spies[j]->count(), j <= i ? 1 : 0) << buttons[i].objectName << " -> " << j;
    }
}

} // namespace
