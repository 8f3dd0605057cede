// The triangulation XML export through the engine: the task file, a conversion by the real
// vorn-engine with the corva stand-in read back by the studio's XML reader, and how failures
// are told: an engine that exits 0 without a file, blank output, the 300-character tail, an
// engine that cannot be started and one that is not there.
#include "studio/core/engine_run_support.h"
#include "studio/scene/at_binary_writer.h"

#include "common/task_files.h"
#include "scene/at_result_binary.h"
#include "workflow/at_xml_export.h"
#include "workflow/export_job.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace engine_client_testing;

namespace {

class AtXmlExportTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    QString work, cache, bin, xml;

    void SetUp() override
    {
        work = scratch.filePath("work");
        cache = work + "/.kvcache";
        bin = work + "/kvat02.bin";
        xml = scratch.filePath("out/block_at.xml");
        QDir().mkpath(work);
        QDir().mkpath(scratch.filePath("out"));
        // Both observations belong to the single point, one from each photo, so a faithful
        // conversion has to give back one tie point with two observations.
        at_binary::File file;
        file.photos = {at_binary::photoAt(0, "/survey/TS_0001.JPG"), at_binary::photoAt(1, "/survey/TS_0002.JPG")};
        file.points = {at_binary::Point{0.5, 1.5, 150, 10, 20, 30}};
        file.observations = {at_binary::Observation{0, 0, 500, 400}, at_binary::Observation{1, 0, 510, 390}};
        testing_support::writeFile(bin, file.bytes());
        setEnginePath(testing_support::enginePath());
    }
    // The engine path lives outside the fixture, so without this reset a later test could inherit
    // a path into a scratch folder that has been deleted.
    void TearDown() override { setEnginePath(QString()); }

    // Folds the result and the message into one string. The message starts as "untouched", so
    // "ok:untouched" shows that a success wrote nothing to it, and a failure that forgot its
    // message would come back as plain "untouched".
    QString run(bool tiePoints = true, int epsg = 0)
    {
        QString error = "untouched";
        const bool ok = exportAtXmlViaEngine(bin, xml, work, cache, tiePoints, epsg, &error);
        return ok ? QString("ok:") + error : error;
    }
};

TEST_F(AtXmlExportTest, TaskFileCarriesEpsgOnlyWhenChosen)
{
    // An epsg of 0 leaves the key out altogether, while 4326 further down is written as it is.
    QJsonObject task = atXmlExportTask(bin, xml, work, false, 0);
    EXPECT_FALSE(task.contains("epsg"));
    EXPECT_EQ(task.value("function").toString(), "export_at_xml");
    EXPECT_EQ(task.value("api_version").toInt(), 1);
    // The default is true, so a task without the key fails here; only an explicit false passes.
    EXPECT_EQ(task.value("export_tie_points").toBool(true), false);
    task = atXmlExportTask(bin, xml, work, true, 4326);
    EXPECT_EQ(task.value("epsg").toInt(), 4326);
}

TEST_F(AtXmlExportTest, TheStandInWritesAnXmlTheStudioReads)
{
    EXPECT_EQ(run(true, 32650), "ok:untouched");
    // The task file stays in the cache folder after the run, which lets the test check what the
    // engine was given.
    const QJsonObject task = readJsonFile(cache + "/task_export_at_xml.json").object();
    EXPECT_EQ(task.value("at_path").toString(), bin);
    EXPECT_EQ(task.value("xml_output_path").toString(), xml);
    EXPECT_EQ(task.value("working_dir").toString(), work);
    EXPECT_EQ(task.value("epsg").toInt(), 32650);
    EXPECT_TRUE(task.value("export_tie_points").toBool());
    // Written scrambled: the file does not begin as plain JSON.
    EXPECT_NE(testing_support::readFile(cache + "/task_export_at_xml.json").trimmed().left(1), "{");

    // XML and binary go through the same loader, so the converted centre is compared with its
    // source and not with constants.
    const scene::AtResult back = scene::loadAtResult(xml, true, true);
    const scene::AtResult original = scene::loadAtResult(bin, true, true);
    ASSERT_EQ(back.photos.size(), 2);
    EXPECT_EQ(QFileInfo(back.photos[1].imagePath).fileName(), "TS_0002.JPG");
    // The centre has been through decimal text, so its three axes are compared within 1e-6 and not
    // exactly.
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(back.photos[1].centre[k], original.photos[1].centre[k], 1e-6);
    ASSERT_EQ(back.tiePoints.size(), 1);
    EXPECT_EQ(back.tiePoints[0].observations.size(), 2);
}

TEST_F(AtXmlExportTest, EngineThatWritesNoFileShowsItsCodeAndTail)
{
    // Exit code 0 is still a failure when no XML appears. The blanks around the script's output
    // are trimmed before it is joined to the code.
    setEnginePath(writeScript(scratch.filePath("quiet-engine"), "echo '  converted nothing  '\nexit 0\n"));
    EXPECT_EQ(run(), "引擎退出码 0：converted nothing");
    // Output of nothing but blanks counts as no output, so the colon goes as well.
    setEnginePath(writeScript(scratch.filePath("blank-engine"), "printf '  \\n\\n'\nexit 5\n"));
    EXPECT_EQ(run(), "引擎退出码 5");
    // The script prints HEAD, 100 times 0123 and a closing " END", which is 4 + 400 + 4 = 408
    // characters once trimmed. The last 300 are 74 repeats (296) plus " END", so HEAD is cut off.
    setEnginePath(writeScript(scratch.filePath("long-engine"),
                              "printf 'HEAD'; i=0; while [ $i -lt 100 ]; do printf '0123'; i=$((i+1)); done; echo ' END'\nexit 3\n"));
    const QString error = run();
    ASSERT_TRUE(error.startsWith("引擎退出码 3：")) << error.toStdString();
    const QString tail = error.mid(QString("引擎退出码 3：").size());
    EXPECT_EQ(tail.size(), 300);
    EXPECT_TRUE(tail.endsWith("0123 END"));
    EXPECT_FALSE(tail.contains("HEAD"));
    // A null place for the text still gives false.
    EXPECT_FALSE(exportAtXmlViaEngine(bin, xml, work, cache, true, 0, nullptr));
}

TEST_F(AtXmlExportTest, EngineThatCannotStartOrIsMissing)
{
    // The file exists but cannot be executed, which separates "cannot start" from "not found". The
    // system's own reason follows the colon, so only the beginning is compared.
    const QString notRunnable = scratch.filePath("not-runnable");
    testing_support::writeFile(notRunnable, "#!/bin/sh\nexit 0\n"); // no execute permission
    setEnginePath(notRunnable);
    const QString error = run();
    EXPECT_TRUE(error.startsWith("无法启动引擎 " + notRunnable + "：")) << error.toStdString();

    setEnginePath(scratch.filePath("gone"));
    EXPECT_EQ(run(), "未找到引擎 vorn-engine.exe");

    // With a working engine back in place, the task file is the only thing left that can fail.
    setEnginePath(testing_support::enginePath());
    // The folder has to go first: a plain file cannot take the name of an existing folder, and
    // that file is what stops the task from being written.
    QDir(cache).removeRecursively();
    testing_support::writeFile(work + "/.kvcache", "a file where the cache folder belongs");
    EXPECT_EQ(run(), "无法写入任务文件 " + cache + "/task_export_at_xml.json");
}

TEST_F(AtXmlExportTest, TheExportJobConvertsABinaryResultThroughTheEngine)
{
    const QString target = scratch.filePath("export");
    // This text is no XML, so loading two photos from the same path afterwards proves that it was
    // replaced.
    testing_support::writeFile(target + "/at/block_at.xml", "older export");
    ExportJob job;
    job.atResultPath = bin;
    job.cacheDir = cache;
    job.workingDir = work;
    job.projectName = "block";
    job.targetDir = target;
    job.exportAt = true;
    EXPECT_EQ(runExportJob(job), "空三XML");
    EXPECT_EQ(scene::loadAtResult(target + "/at/block_at.xml", true, true).photos.size(), 2);
    // Hidden files are listed too, so a temporary file left behind would show.
    EXPECT_EQ(QDir(target + "/at").entryList(QDir::Files | QDir::Hidden), QStringList{"block_at.xml"});

    // A failed conversion keeps the older file.
    testing_support::writeFile(target + "/at/block_at.xml", "older export");
    // The engine's message ends up in brackets behind the failed product. As nothing else was
    // chosen, the summary opens by saying that there was nothing to export.
    setEnginePath(writeScript(scratch.filePath("failing-engine"), "echo 'cannot read triangulation result'\nexit 7\n"));
    EXPECT_EQ(runExportJob(job), "没有可导出的内容；失败：空三XML（引擎退出码 7：cannot read triangulation result）");
    EXPECT_EQ(testing_support::readFile(target + "/at/block_at.xml"), "older export");
}

} // namespace
