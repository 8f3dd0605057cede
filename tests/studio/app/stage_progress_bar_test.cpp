// The stage bar: four boxes of a fixed geometry, each drawn by its stage's progress.
#include "app/stage_progress_bar.h"

#include "studio/core/engine_run_support.h"
#include "support/session_test_access.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

TEST(StageBar, BoxGeometryAtWidth450)
{
    for (int i = 0; i < 4; ++i) {
        const QRectF r = stageBoxRect(i, 450, 30);
        EXPECT_DOUBLE_EQ(r.width(), 104);
        EXPECT_DOUBLE_EQ(r.height(), 22);
        EXPECT_DOUBLE_EQ(r.y(), 4);
        EXPECT_DOUBLE_EQ(r.x(), 8 + 110 * i);
    }
}

TEST(StageBar, LabelAndColourTable)
{
    const struct {
        bool enabled;
        int p;
        const char* text;
        const char* box;
        const char* fill;
        double fraction;
        const char* textColour;
    } cases[] = {
        {false, 45, "空三", "#14161b", nullptr, 0, "#8b8f99"},
        {true, -1, "空三", "#262a33", nullptr, 0, "#d6d8de"},
        {true, 0, "空三 0%", "#262a33", nullptr, 0, "#d6d8de"},
        {true, 45, "空三 45%", "#262a33", "#37b45d", 0.45, "#ffffff"},
        {true, 100, "空三 ✓", "#262a33", "#2a9d4e", 1.0, "#ffffff"},
        {true, 140, "空三 ✓", "#262a33", "#2a9d4e", 1.0, "#ffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << " " << c.p);
        const StageBoxLook look = stageBoxLook(QStringLiteral("空三"), c.enabled, c.p);
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
        EXPECT_EQ(look.box, QColor(c.box));
        EXPECT_EQ(look.fill.isValid(), c.fill != nullptr);
        if (c.fill)
            EXPECT_EQ(look.fill, QColor(c.fill));
        EXPECT_DOUBLE_EQ(look.fillFraction, c.fraction);
        EXPECT_EQ(look.textColour, QColor(c.textColour));
    }
}

TEST(StageBar, PaintsTheBoundSessionAndFourDisabledBoxesOnceItIsGone)
{
    StageProgressBar bar;
    bar.resize(450, 30);
    auto* session = new ProjectSession(ProjectRecord());
    ProjectSessionTestAccess::setStages(*session, {true, true, false, true}, {100, 45, 30, -1});
    bar.setSession(session);
    QImage image = bar.grab().toImage();
    // Stage 0 finished: full dark green; stage 1 at 45 %: green left of 45 %, grey right of it.
    EXPECT_EQ(image.pixelColor(12, 6), QColor("#2a9d4e"));
    EXPECT_EQ(image.pixelColor(118 + 10, 6), QColor("#37b45d"));
    EXPECT_EQ(image.pixelColor(118 + 90, 6), QColor("#262a33"));
    EXPECT_EQ(image.pixelColor(228 + 10, 6), QColor("#14161b"));  // not enabled, whatever its progress
    EXPECT_EQ(image.pixelColor(338 + 10, 6), QColor("#262a33"));

    delete session;
    EXPECT_EQ(bar.boundSession(), nullptr);
    image = bar.grab().toImage();
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(image.pixelColor(8 + 110 * i + 10, 6), QColor("#14161b")) << i;
}

TEST(StageBar, RebindingDropsTheOldSession)
{
    StageProgressBar bar;
    ProjectSession a{ProjectRecord()};
    ProjectSession b{ProjectRecord()};
    bar.setSession(&a);
    bar.setSession(&b);
    EXPECT_FALSE(QObject::disconnect(&a, &ProjectSession::stageProgressChanged, &bar, nullptr));
    EXPECT_TRUE(QObject::disconnect(&b, &ProjectSession::stageProgressChanged, &bar, nullptr));
}

// A re-run that only reconstructs: while its import is at 5 %, the triangulation of the earlier
// run is not drawn as done beside it; only this run's stages take part, from "not started".
TEST(StageBar, ARerunShowsOnlyItsOwnStages)
{
    using namespace engine_client_testing;
    QTemporaryDir scratch;
    // Packs for a while, then runs its one stage until it is stopped.
    setEnginePath(writeScript(scratch.path() + "/fake-engine",
                              "if [ \"$1\" = pack ]; then sleep 3; exit 0; fi\nread line; exit 249\n"));
    ProjectRecord record = makeProject(scratch.path() + "/project", "at_mesh");
    ASSERT_TRUE(testing_support::writeFile(record.workingDir() + "/kvat02.bin", "x"));  // an earlier triangulation
    ASSERT_FALSE(record.atResultPath().isEmpty());
    ProjectSession session(record);
    // The earlier run ended with every box done.
    ProjectSessionTestAccess::setStages(session, {true, true, true, false}, {100, 100, 100, -1});

    StageProgressBar bar;
    bar.resize(450, 30);
    bar.setSession(&session);
    session.start();
    ASSERT_EQ(session.state(), ProjectSession::Running);
    ASSERT_TRUE(waitUntil([&] { return session.stageProgress()[0] == 5; }, 30000));
    EXPECT_EQ(session.stageEnabled(), (std::array<bool, 4>{true, false, true, false}));
    EXPECT_EQ(session.stageProgress(), (std::array<int, 4>{5, -1, -1, -1}));

    const QImage image = bar.grab().toImage();
    EXPECT_EQ(image.pixelColor(8 + 2, 6), QColor("#37b45d"));        // import at 5 %
    EXPECT_EQ(image.pixelColor(118 + 10, 6), QColor("#14161b"));     // no triangulation in this run
    EXPECT_EQ(image.pixelColor(228 + 10, 6), QColor("#262a33"));     // reconstruction not started
    image.save(testing_support::buildDir() + QStringLiteral("/tests/screenshot-stage-bar-rerun.png"));

    QSignalSpy ended(&session, &ProjectSession::runFinished);
    session.stop();
    ASSERT_TRUE(waitUntil([&] { return !ended.isEmpty(); }, 30000));
}

} // namespace
