// The control-point file a session writes after its pack step, with the real CRS database.
#include "support/test_paths.h"

#include "common/task_files.h"
#include "core/project_session.h"
#include "scene/crs_database.h"
#include "scene/gcp_set.h"
#include "workflow/session_control_points.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

namespace {

// Takes a project in a temporary folder from saved control points and a stage file to the
// control-point file meant for the engine. savePoints and writeAtStageFile put the two inputs on
// disk; a ProjectSession made from project then supplies the points to writeSessionControlPoints.
// The points have to be saved before that session is made. Each test reads the returned outcome,
// and where it matters the file itself.
class SessionControlPoints : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // the database.
        ASSERT_TRUE(CrsDatabase::instance().open(testing_support::projDbPath()));
        project.projectDir = dir.path();
        project.outputEpsg = 4547;
        // No picture is made here: only the path matters, as the link between an observation and
        // an image entry of the stage file.
        photo = dir.filePath("photos/TS_0001.JPG");
    }
    void writeAtStageFile(const QJsonArray& images)
    {
        ASSERT_TRUE(writeScrambledJson(stageTaskFilePath(project.workingDir(), "at"),
                                       QJsonDocument(QJsonObject{{"image_meta_data", images}})));
    }
    // Point i is named G(i + 1) and lies i metres east and north of (500000, 2500000), so
    // savePoints(2) gives G1 and G2, each marked once in the same photograph.
    void savePoints(int count)
    {
        GcpSet set;
        for (int i = 0; i < count; ++i) {
            GcpPoint p;
            p.id = QString("G%1").arg(i + 1);
            p.east = 500000 + i;
            p.north = 2500000 + i;
            p.alt = 12.5;
            p.observations.append(GcpObservation{photo, 100.0 + i, 200.0});
            set.points.append(p);
        }
        ASSERT_TRUE(set.save(project.gcpJsonPath()));
    }
    static const CrsDatabase& crs() { return CrsDatabase::instance(); }

    QTemporaryDir dir;
    ProjectRecord project;
    QString photo;
};

TEST_F(SessionControlPoints, WritesThePointsInTheOutputCrsWithTheEngineImageKeys)
{
    savePoints(2);
    // The stage file spells the path with backslashes and the observations with forward slashes;
    // the id 7 is found only if both count as the same file.
    writeAtStageFile(QJsonArray{QJsonObject{{"id", 7}, {"path", QString(photo).replace('/', '\\')}}});
    ProjectSession session(project);
    const QString path = dir.filePath("control_point.json");
    const ControlPointFileResult r = writeSessionControlPoints(session.controlPoints, session.project, &crs(), path);
    EXPECT_EQ(r.outcome, ControlPointFileResult::Written);
    EXPECT_EQ(r.epsg, 4547);
    EXPECT_EQ(r.pointCount, 2);
    const QByteArray text = testing_support::readFile(path);
    ASSERT_FALSE(text.isEmpty());
    // The id may appear as a quoted text or as a bare number after a colon, and either is
    // accepted.
    EXPECT_TRUE(text.contains("\"7\"") || text.contains(":7")) << text.constData();
    EXPECT_TRUE(text.contains("4547")) << text.constData();
    EXPECT_TRUE(text.contains("G2")) << text.constData();
}

TEST_F(SessionControlPoints, NoPointsOrNoImageKeysMeanNoFile)
{
    // Made before any points are saved, so this session has none.
    ProjectSession none(project);
    EXPECT_EQ(writeSessionControlPoints(none.controlPoints, none.project, &crs(), dir.filePath("control_point.json")).outcome,
              ControlPointFileResult::NoPoints);

    savePoints(1);
    // The stage file is readable but lists no images, so the point's photograph has no id to be
    // written under.
    writeAtStageFile(QJsonArray{});
    ProjectSession noKeys(project);
    EXPECT_EQ(writeSessionControlPoints(noKeys.controlPoints, noKeys.project, &crs(), dir.filePath("control_point.json")).outcome,
              ControlPointFileResult::NoImageMap);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("control_point.json")));
}

TEST_F(SessionControlPoints, AFileThatCannotBeWrittenIsReported)
{
    savePoints(1);
    // Here the id is a text, where the first test has a number; both kinds have to be read.
    writeAtStageFile(QJsonArray{QJsonObject{{"id", "3"}, {"path", photo}}});
    ProjectSession session(project);
    // Points and image ids are in order, so the missing parent folder is the one cause left; the
    // writer does not create it.
    EXPECT_EQ(writeSessionControlPoints(session.controlPoints, session.project, &crs(),
                                        dir.filePath("no/such/folder/control_point.json"))
                  .outcome,
              ControlPointFileResult::WriteFailed);
}

} // namespace
