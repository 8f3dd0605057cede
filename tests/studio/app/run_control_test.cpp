// What the run button does in each state, and which photographs it reads for a GPS position
// before a project without POS data starts.
#include "app/run_control.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Names are zero-padded to four digits, so photos(100) runs from TS_0000.JPG to TS_0099.JPG and
// the list index equals the number in the name. The files need not exist, because the tests below
// pass their own predicate in place of an EXIF read.
QStringList photos(int n)
{
    QStringList list;
    for (int i = 0; i < n; ++i)
        list << QStringLiteral("/flight/TS_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
    return list;
}

TEST(RunButton, ActionOfEachState)
{
    const struct {
        ProjectSession::State state;
        RunButtonAction action;
    } table[] = {
        {ProjectSession::Queued, RunButtonAction::Unqueue}, {ProjectSession::Running, RunButtonAction::Pause},
        {ProjectSession::Paused, RunButtonAction::Resume},  {ProjectSession::Idle, RunButtonAction::Start},
        {ProjectSession::Finished, RunButtonAction::Start}, {ProjectSession::Failed, RunButtonAction::Start},
        {ProjectSession::Cancelled, RunButtonAction::Start},
    };
    for (const auto& row : table)
        EXPECT_EQ(runButtonAction(row.state), row.action) << int(row.state);
}

// The expected lists fit a step of n / 20 in integer division, but at least 1: 39 gives step 1 and
// 39 reads, 41 gives step 2 and 21 reads, 779 gives step 38 and 21 reads (0 to 760).
TEST(GpsProbe, SamplesEveryTwentiethOfTheFlight)
{
    EXPECT_TRUE(gpsProbeIndices(0).isEmpty());
    EXPECT_EQ(gpsProbeIndices(3), (QList<int>{0, 1, 2}));
    EXPECT_EQ(gpsProbeIndices(30).size(), 30);  // step 1
    EXPECT_EQ(gpsProbeIndices(41), (QList<int>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36,
                                               38, 40}));
    const QList<int> hundred = gpsProbeIndices(100);
    EXPECT_EQ(hundred.size(), 20);
    EXPECT_EQ(hundred.first(), 0);
    EXPECT_EQ(hundred[1], 5);
    EXPECT_EQ(hundred.last(), 95);
    // The most reads any flight costs: 39, just below the first step of 2.
    EXPECT_EQ(gpsProbeIndices(39).size(), 39);
    EXPECT_EQ(gpsProbeIndices(40).size(), 20);
    EXPECT_EQ(gpsProbeIndices(779).size(), 21);
}

TEST(GpsProbe, StopsAtTheFirstPhotographWithAPosition)
{
    const QStringList hundred = photos(100);
    QStringList asked;
    int probed = 0;
    // With 100 photographs the step is 5, so index 0 is asked first and index 5 second. The result
    // is the index in the whole list (5), while probed counts the calls (2).
    const int found = firstPhotoWithGps(hundred, [&](const QString& p) {
        asked << p;
        return p == hundred[5];
    }, &probed);
    EXPECT_EQ(found, 5);
    EXPECT_EQ(probed, 2);
    EXPECT_EQ(asked, (QStringList{hundred[0], hundred[5]}));

    const QStringList thirty = photos(30);
    asked.clear();
    EXPECT_EQ(firstPhotoWithGps(thirty, [&](const QString& p) {
        asked << p;
        return false;
    }, &probed), -1);
    // The count starts again on each call: 30, not 32 with the two reads of the first search.
    EXPECT_EQ(probed, 30);
    EXPECT_EQ(asked, thirty);
}

} // namespace
