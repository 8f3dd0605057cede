// The rules behind the run button: what it shows, what a click does, and which photographs are
// probed for GPS before a run is asked for.
#include "engine_run_support.h"

#include "core/run_control.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

TEST(RunButton, ShowsTheCurrentProjectsState)
{
    EXPECT_EQ(runButtonState(nullptr), (RunButtonState{false, "play", "开始重建"}));

    struct Case {
        const char* stored; // the project file's last run state
        RunButtonState shown;
    } cases[] = {
        {"", {true, "play", "开始重建"}},
        {"finished", {true, "play", "开始重建"}},
        {"failed", {true, "play", "开始重建"}},
        {"cancelled", {true, "play", "开始重建"}},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        ProjectRecord record = engine_client_testing::makeProject(dir.path() + "/p", "at");
        record.lastRunState = c.stored;
        ProjectSession session(record);
        EXPECT_EQ(runButtonState(&session), c.shown) << c.stored;
    }

    QTemporaryDir dir;
    ProjectSession queued(engine_client_testing::makeProject(dir.path() + "/q", "at"));
    queued.setQueued();
    EXPECT_EQ(runButtonState(&queued), (RunButtonState{true, "queue", "排队中"}));
}

TEST(RunButton, AClickActsByState)
{
    EXPECT_EQ(runButtonAction(ProjectSession::Queued), RunButtonAction::Unqueue);
    EXPECT_EQ(runButtonAction(ProjectSession::Running), RunButtonAction::Pause);
    EXPECT_EQ(runButtonAction(ProjectSession::Paused), RunButtonAction::Resume);
    for (auto s : {ProjectSession::Idle, ProjectSession::Finished, ProjectSession::Failed, ProjectSession::Cancelled})
        EXPECT_EQ(runButtonAction(s), RunButtonAction::CheckAndRun) << s;
}

TEST(GpsProbe, EveryTwentiethOfThePhotographsFromTheFirst)
{
    EXPECT_TRUE(gpsProbeIndices(0).isEmpty());
    EXPECT_EQ(gpsProbeIndices(1), (QList<int>{0}));
    EXPECT_EQ(gpsProbeIndices(30).size(), 30); // step 1: all of them
    EXPECT_EQ(gpsProbeIndices(100).mid(0, 3), (QList<int>{0, 5, 10}));
    EXPECT_EQ(gpsProbeIndices(100).size(), 20);
    EXPECT_EQ(gpsProbeIndices(39).size(), 39); // the most ever read
    const QList<int> many = gpsProbeIndices(1000);
    EXPECT_EQ(many.size(), 20);
    EXPECT_EQ(many.last(), 950);
}

} // namespace
