// The studio's readers given a FIFO or an oversized file in place of the project's own files:
// each returns at once with an empty result or a message naming the file, never waiting for a
// writer that does not come.
#include "support/test_paths.h"

#include "common/task_files.h"
#include "common/whole_file.h"
#include "core/project_record.h"
#include "core/run_history.h"
#include "gcp/gcp_image_geo.h"
#include "scene/file_bytes.h"
#include "scene/gcp_set.h"
#include "scene/tileset_loader.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtConcurrent>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void makeFifo(const QString& path)
{
    QFile::remove(path);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
}

// Runs `read` on a pool thread; a reader that still waits after a few seconds has blocked on the
// FIFO: it is released (a writer opens and closes the FIFO) so the test can report it.
bool returnsAtOnce(const QString& fifo, const std::function<void()>& read)
{
    QFuture<void> done = QtConcurrent::run(read);
    for (int i = 0; i < 100 && !done.isFinished(); ++i)
        QThread::msleep(50);
    const bool inTime = done.isFinished();
    while (!done.isFinished()) {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
        QThread::msleep(20);
    }
    return inTime;
}

class SpecialFiles : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    QString projectDir;
    ProjectRecord project;

    void SetUp() override
    {
        projectDir = scratch.filePath("测区");
        ASSERT_TRUE(project.initNew(projectDir, "测区", "at_ortho_mesh"));
        ASSERT_TRUE(project.save());
        QDir().mkpath(project.cacheDir());
        QDir().mkpath(project.workingDir());
    }
};

TEST_F(SpecialFiles, AFifoInPlaceOfAProjectFileIsNotWaitedFor)
{
    const QString projectFile = projectDir + "/tessaly.project.json";
    struct Case {
        const char* name;
        QString path;
        std::function<void()> read;
    } cases[] = {
        {"project file", projectFile,
         [&] {
             ProjectRecord r;
             QString error;
             EXPECT_FALSE(r.load(projectDir, &error));
             EXPECT_TRUE(error.contains("不是普通文件：" + QDir::toNativeSeparators(projectFile))) << error.toStdString();
         }},
        {"gcp.json", project.gcpJsonPath(),
         [&] {
             GcpSet set;
             EXPECT_FALSE(set.load(project.gcpJsonPath()));
         }},
        {"tileset.json", scratch.filePath("tileset.json"),
         [&] { EXPECT_EQ(tiles::loadTilesetFile(scratch.filePath("tileset.json")), nullptr); }},
        {"pos.json", project.posJsonPath(),
         [&] {
             int epsg = 0;
             EXPECT_TRUE(readPosJson(project.posJsonPath(), epsg).isEmpty());
             project.posEpsg();
         }},
        {"image_gps.json", scratch.filePath("image_gps.json"),
         [&] { loadImageGeo({}, scratch.filePath("image_gps.json"), {}, false, false, {}, nullptr); }},
        {"stage task file", project.workingDir() + "/reconstruction01.json",
         [&] { EXPECT_TRUE(readJsonFile(project.workingDir() + "/reconstruction01.json").isNull()); }},
        {"a product", scratch.filePath("cloud.las"),
         [&] {
             const scene::FileBytes bytes(scratch.filePath("cloud.las"));
             EXPECT_FALSE(bytes.ok());
         }},
        {"run_history.json", runHistoryPath(project.workingDir()),
         [&] { EXPECT_TRUE(appendRunHistoryEntry(project.workingDir(), makeRunHistoryEntry({}, 11000, "r3d"))); }},
    };
    for (const Case& c : cases) {
        makeFifo(c.path);
        EXPECT_TRUE(returnsAtOnce(c.path, c.read)) << c.name;
    }
    // The history in the FIFO's place was moved aside and begun anew.
    const QJsonArray history =
        QJsonDocument::fromJson(testing_support::readFile(runHistoryPath(project.workingDir()))).array();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].toObject().value("stage").toString(), "r3d");
}

TEST_F(SpecialFiles, AnOversizedProjectFileIsRefusedByName)
{
    const QString projectFile = projectDir + "/tessaly.project.json";
    ASSERT_EQ(::truncate(QFile::encodeName(projectFile).constData(), kProjectFileMaxBytes + 1), 0);
    ProjectRecord r;
    QString error;
    EXPECT_FALSE(r.load(projectDir, &error));
    EXPECT_TRUE(error.contains("文件过大：" + QDir::toNativeSeparators(projectFile) + "（超过 64 MiB）")) << error.toStdString();
}

} // namespace
