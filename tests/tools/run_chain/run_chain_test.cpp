// run_chain, the main job's way through the studio's core, run as the built program on photographs
// of the sample flight: a folder that already holds a project keeps it, a corrupt project file is
// refused and kept, and photographs it cannot name are listed in the log.
#include "studio/core/engine_run_support.h"

#include "core/project_record.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct ChainRun {
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program to its end with `--engine` appended after the caller's arguments. Callers
// assert `finished` first, because the exit code means nothing for a process that did not start or
// was still running at the time limit.
ChainRun runChain(const QStringList& args)
{
    ChainRun r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set only in the child's environment, replacing any inherited value, so the test process and
    // later tests keep theirs.
    env.insert("CORVA_RUN_MS", "50");
    p.setProcessEnvironment(env);
    p.start(testing_support::binDir() + "/run_chain", args + QStringList{"--engine", testing_support::enginePath()});
    r.finished = p.waitForFinished(240000);
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A few photographs of the sample flight in a folder of their own.
QString photoFolder(const QTemporaryDir& dir, int count)
{
    const QString folder = dir.path() + "/photos";
    QDir().mkpath(folder);
    const QStringList photos = engine_client_testing::samplePhotos();
    // `count` is an upper limit: with fewer samples the folder holds fewer, and the tests that
    // expect 12 images would fail.
    for (int i = 0; i < count && i < photos.size(); ++i) {
        const QString copy = folder + "/" + QFileInfo(photos[i]).fileName();
        QFile::copy(photos[i], copy);
        // QFile::copy carries the source's permissions over, so a read-only sample would otherwise
        // give a read-only copy.
        QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    return folder;
}

TEST(RunChain, AFolderThatHoldsAProjectKeepsItsSettings)
{
    QTemporaryDir dir;
    const QString photos = photoFolder(dir, 12);
    const QString projectDir = dir.path() + "/project";
    ProjectRecord record;
    ASSERT_TRUE(record.initNew(projectDir, "测区一号", "at"));
    // The values set from here to the save are the ones compared after the run. No images are
    // added, so the 12 found afterwards come from the run itself.
    record.quality = 1;
    record.gcpFile = "/survey/gcp.txt";
    record.cameraOverrides.append(CameraOverride{"Tessaly TS-20", {3000, 3000, 2000, 1500, 0, 0, 0, 0, 0}, 1});
    ASSERT_TRUE(record.save());

    const ChainRun r = runChain({photos, projectDir});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();

    ProjectRecord after;
    ASSERT_TRUE(after.load(projectDir));
    EXPECT_EQ(after.name, "测区一号");
    EXPECT_EQ(after.taskType, "at");
    EXPECT_EQ(after.quality, 1);
    EXPECT_EQ(after.gcpFile, "/survey/gcp.txt");
    EXPECT_EQ(after.cameraOverrides, record.cameraOverrides);
    EXPECT_EQ(after.images.size(), 12);
    EXPECT_EQ(after.lastRunState, "finished");
}

TEST(RunChain, ACorruptProjectFileIsRefusedWithTheLoadsMessageAndKept)
{
    QTemporaryDir dir;
    const QString photos = photoFolder(dir, 4);
    const QString projectDir = dir.path() + "/project";
    QDir().mkpath(projectDir);
    // Cut off inside the `images` array, so neither the array nor the object is closed and the
    // text cannot parse as JSON.
    const QByteArray corrupt = "{\"name\": \"测区\", \"images\": [";
    ASSERT_TRUE(testing_support::writeFile(projectDir + "/tessaly.project.json", corrupt));

    const ChainRun r = runChain({photos, projectDir});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("项目文件已损坏，不是有效的 JSON 对象：" + projectDir + "/tessaly.project.json"))
        << r.err.toStdString();
    // Compared byte for byte, so even a rewrite of the same content in another layout would fail.
    EXPECT_EQ(testing_support::readFile(projectDir + "/tessaly.project.json"), corrupt);
    EXPECT_FALSE(QFileInfo::exists(projectDir + "/task.json"));
}

TEST(RunChain, PhotographsWhoseNameIsNotUtf8AreListedAsSkipped)
{
    QTemporaryDir dir;
    const QString photos = photoFolder(dir, 12);
    // The bytes 0xff and 0xfe never occur in valid UTF-8. The name is therefore built as raw bytes
    // and created with ::open, since a QString could not carry them through unchanged.
    const QByteArray badName = QFile::encodeName(photos) + "/TS_\xff\xfe.JPG";
    const int fd = ::open(badName.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const ChainRun r = runChain({photos, dir.path() + "/project", "--task", "at"});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    // Only the readable start of the name is matched, as the two bad bytes have no exact form in
    // decoded output.
    EXPECT_TRUE(r.out.contains("已跳过文件名不是有效 UTF-8 的照片：TS_")) << r.out.toStdString();
    ProjectRecord after;
    ASSERT_TRUE(after.load(dir.path() + "/project"));
    // The folder holds 13 files, 12 copies and the badly named one, and only the copies may enter
    // the project.
    EXPECT_EQ(after.images.size(), 12);
}

} // namespace
