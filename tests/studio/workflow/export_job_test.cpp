// The export job on temporary project trees: the summary and its order, where each product is
// taken from, what lands in the target, and the mended cases: a project name cannot steer a
// file out of the target, a target inside the working directory is refused and nothing is
// deleted, and a copy that fails half-way leaves the older file whole and is listed as failed.
#include "support/file_size_limit.h"
#include "support/test_paths.h"

#include "workflow/export_job.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

using testing_support::readFile;
using testing_support::writeFile;

namespace {

// A photo straight below which one point lies: enough triangulation for a quality report.
const char kAtXml[] = R"(<?xml version='1.0' encoding='utf-8'?><BlocksExchange><Block><Photogroups><Photogroup>
<ImageDimensions><Width>1000</Width><Height>800</Height></ImageDimensions><FocalLengthPixels>1000</FocalLengthPixels>
<PrincipalPoint><x>500</x><y>400</y></PrincipalPoint>
<Photo><Id>1</Id><ImagePath>/survey/TS_0001.JPG</ImagePath><Pose><Rotation><M_00>1</M_00><M_11>-1</M_11><M_22>-1</M_22></Rotation>
<Center><x>0</x><y>0</y><z>100</z></Center></Pose></Photo></Photogroup></Photogroups>
<TiePoints><TiePoint><Position><x>0</x><y>0</y><z>0</z></Position><Measurement><PhotoId>1</PhotoId><x>500</x><y>400</y></Measurement></TiePoint></TiePoints>
</Block></BlocksExchange>)";

// Each test lays product files into a temporary working directory, chooses products on the job,
// runs runExportJob and compares both the summary text and the files that landed in the target.
// The target lies beside the project folder, since a target in or around the working directory is
// refused. The job is plain data, so a test can change it and run it again on the same tree.
class ExportJobTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    QString work, target;
    ExportJob job;

    void SetUp() override
    {
        work = scratch.filePath("project/internal");
        target = scratch.filePath("export");
        // Only the working directory is made here; creating the target is left to the job.
        QDir().mkpath(work);
        job.workingDir = work;
        job.cacheDir = work + "/.kvcache";
        // The blank and the Chinese characters are deliberate test input: both must survive in the
        // name of the exported XML.
        job.projectName = "测区 A";
        job.targetDir = target;
    }

    // ASSERT_TRUE returns from this helper only. A failed write marks the test as failed, but the
    // test body carries on.
    void put(const QString& relative, const QByteArray& bytes = "data") { ASSERT_TRUE(writeFile(work + "/" + relative, bytes)); }

    // The iterator promises no order, so the list is sorted before it is compared. Hidden files
    // are included so that a leftover temporary file shows up, and a target that does not exist
    // gives an empty list.
    QStringList targetFiles() const
    {
        QStringList files;
        QDirIterator it(target, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << QDir(target).relativeFilePath(it.next());
        files.sort();
        return files;
    }

    void everything()
    {
        job.exportAt = job.b3dm = job.obj = job.osgb = job.las = job.ortho = job.report = true;
    }
};

TEST_F(ExportJobTest, SummaryListsEveryProductInItsOrder)
{
    put("opatat.xml", kAtXml);
    put("output/model/b3dm/tileset.json");
    put("output/model/b3dm/tiles/0/0.b3dm");
    put("output/model/obj/mesh.obj");
    // OSGB is the one product placed under Products, so a single run takes files from both trees.
    put("Products/osgb/Data/a.osgb");
    put("output/pointcloud/las/cloud.las");
    put("output/images/dom.tif");
    put("output/images/dom.tfw");
    put("output/images/domtile/0/0/0.png"); // a sub-folder of images is not exported
    // The result is already XML, so it is copied as it is and the test needs no engine.
    job.atXmlPath = job.atResultPath = work + "/opatat.xml";
    everything();
    EXPECT_EQ(runExportJob(job), "空三XML、3D Tiles、OBJ、OSGB、LAS、正射、质量报告");
    EXPECT_EQ(targetFiles(), (QStringList{"at/测区 A_at.xml", "b3dm/tiles/0/0.b3dm", "b3dm/tileset.json", "dom/dom.tfw", "dom/dom.tif",
                                          "las/cloud.las", "obj/mesh.obj", "osgb/Data/a.osgb", "report/at_quality_report.html"}));
    EXPECT_EQ(readFile(target + "/at/测区 A_at.xml"), QByteArray(kAtXml)); // a plain copy of an XML result

    // Exporting again replaces the files of the first export.
    put("output/model/obj/mesh.obj", "second");
    EXPECT_EQ(runExportJob(job), "空三XML、3D Tiles、OBJ、OSGB、LAS、正射、质量报告");
    EXPECT_EQ(readFile(target + "/obj/mesh.obj"), "second");
    // Still nine files: the second export replaced the first and added nothing beside it.
    EXPECT_EQ(targetFiles().size(), 9);
}

TEST_F(ExportJobTest, MissingTriangulationIsAFailureAndNothingElseIsNothing)
{
    job.exportAt = true;
    // A triangulation that was chosen but is missing is named as a failure, unlike the product
    // folders below, which are passed over in silence.
    EXPECT_EQ(runExportJob(job), "没有可导出的内容；失败：空三XML（没有空三成果文件）");
    job.exportAt = false;
    EXPECT_EQ(runExportJob(job), "没有可导出的内容");
    everything();
    job.exportAt = false;
    // The quality report is chosen here too, and without a triangulation it is left out just as
    // quietly.
    EXPECT_EQ(runExportJob(job), "没有可导出的内容"); // every product folder is missing
}

TEST_F(ExportJobTest, ProductsFolderStandsInForAnEmptyOutputTree)
{
    // The folder exists but holds no files, and that must not hide the files under Products.
    QDir().mkpath(work + "/output/model/b3dm");
    put("Products/b3dm/tileset.json", "products");
    put("Products/tiff/dom.tif");
    // Under Products/tiff the sub-folders are exported as well, while output/images gives only the
    // files at its top.
    put("Products/tiff/tiles/1.tif");
    job.b3dm = job.ortho = true;
    EXPECT_EQ(runExportJob(job), "3D Tiles、正射");
    EXPECT_EQ(targetFiles(), (QStringList{"b3dm/tileset.json", "dom/dom.tif", "dom/tiles/1.tif"}));

    // Now both trees have files, and the output tree wins.
    put("output/model/b3dm/tileset.json", "output");
    put("output/images/dom.tif", "output");
    EXPECT_EQ(runExportJob(job), "3D Tiles、正射");
    EXPECT_EQ(readFile(target + "/b3dm/tileset.json"), "output");
    EXPECT_EQ(readFile(target + "/dom/dom.tif"), "output");
}

TEST_F(ExportJobTest, ProjectNameCannotSteerTheXmlOutOfTheTarget)
{
    put("opatat.xml", kAtXml);
    job.atXmlPath = job.atResultPath = work + "/opatat.xml";
    job.exportAt = true;
    for (const QString& name : {QString("../../evil"), QString("a/b\\c"), QString(".."), QString("x\ny:z*?"), QString()}) {
        job.projectName = name;
        EXPECT_EQ(runExportJob(job), "空三XML") << name.toStdString();
    }
    // Each unwelcome character becomes one underscore: "../../evil" turns into six underscores and
    // "evil", and "x\ny:z*?" into "x_y_z__" before "_at.xml" is added. An empty name becomes a
    // single underscore, which gives "__at.xml".
    EXPECT_EQ(targetFiles(), (QStringList{"at/______evil_at.xml", "at/___at.xml", "at/__at.xml", "at/a_b_c_at.xml", "at/x_y_z___at.xml"}));
    // Taken literally, "../../evil" would climb from export/at to this folder, so a file here
    // would mean an escape.
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::Files), QStringList());

    const QString longName = QString(200, QChar(0x6d4b)); // 600 bytes of UTF-8
    const QString file = safeExportFileName(longName, "_at.xml");
    // File names are commonly limited to 255 bytes, not characters. The name is shortened and the
    // ending kept, so the file still has its type.
    EXPECT_LE(file.toUtf8().size(), 255);
    EXPECT_TRUE(file.endsWith("_at.xml"));
    job.projectName = longName;
    EXPECT_EQ(runExportJob(job), "空三XML");
    // The job must arrive at the same name as the helper called directly.
    EXPECT_TRUE(QFileInfo::exists(target + "/at/" + file));
}

TEST_F(ExportJobTest, TargetInsideOrAroundTheWorkingDirectoryIsRefused)
{
    // Both files are possible sources of the export, so they would be the first to suffer if the
    // job wrote into its own input.
    put("Products/las/cloud.las", "keep");
    put("output/pointcloud/las/cloud.las", "keep too");
    job.las = true;
    // The cases are the directory itself, a source folder, one with a trailing slash, one that
    // does not exist yet, the parent folder and the root.
    for (const QString& t : {work, work + "/Products", work + "/output/", work + "/new/deeper", scratch.filePath("project"), QString("/")}) {
        job.targetDir = t;
        const QString summary = runExportJob(job);
        EXPECT_TRUE(summary.startsWith("导出目录不能是工程目录本身")) << t.toStdString() << summary.toStdString();
        EXPECT_EQ(exportTargetConflict(t, work).isEmpty(), false) << t.toStdString();
    }
    EXPECT_EQ(readFile(work + "/Products/las/cloud.las"), "keep");
    EXPECT_EQ(readFile(work + "/output/pointcloud/las/cloud.las"), "keep too");
    // The refusal comes before any folder is created.
    EXPECT_FALSE(QFileInfo::exists(work + "/new"));

    // Through a symbolic link to the working directory, too.
    ASSERT_TRUE(QFile::link(work, scratch.filePath("alias")));
    // The path is resolved before it is compared: alias/Products is really Products in the working
    // directory.
    EXPECT_FALSE(exportTargetConflict(scratch.filePath("alias/Products"), work).isEmpty());
    // Neither this folder nor the next one contains the working directory or lies in it, so both
    // are allowed, even the one that shares its parent.
    EXPECT_TRUE(exportTargetConflict(scratch.filePath("project-export"), work).isEmpty());
    EXPECT_TRUE(exportTargetConflict(scratch.filePath("project/elsewhere"), work).isEmpty());
}

using testing_support::FileSizeLimit;

TEST_F(ExportJobTest, ACopyThatFailsHalfWayKeepsTheOldFileAndIsListed)
{
    // At 3 MiB this file is over the 1 MiB limit set below, while the other two fit easily.
    put("output/model/obj/mesh.obj", QByteArray(3 << 20, 'n'));
    put("output/model/obj/mesh.mtl", "small");
    put("output/pointcloud/las/cloud.las", "las");
    ASSERT_TRUE(writeFile(target + "/obj/mesh.obj", "older export"));
    job.obj = job.las = true;
    QString summary;
    {
        // The limit covers only this block, because the second export further down has to write
        // the full 3 MiB.
        FileSizeLimit limit(1 << 20);
        summary = runExportJob(job);
    }
    // One failed file is enough to list the whole product as failed, although mesh.mtl did arrive.
    EXPECT_EQ(summary, "LAS；失败：OBJ（1 个文件拷贝失败）");
    EXPECT_EQ(readFile(target + "/obj/mesh.obj"), "older export");
    EXPECT_EQ(readFile(target + "/obj/mesh.mtl"), "small");
    EXPECT_EQ(targetFiles(), (QStringList{"las/cloud.las", "obj/mesh.mtl", "obj/mesh.obj"})); // no temporary file left

    // A destination taken by a folder fails the same way.
    QFile::remove(target + "/las/cloud.las");
    QDir().mkpath(target + "/las/cloud.las");
    EXPECT_EQ(runExportJob(job), "OBJ；失败：LAS（1 个文件拷贝失败）");
    // With the limit gone, the large file now replaces the older export.
    EXPECT_EQ(readFile(target + "/obj/mesh.obj"), QByteArray(3 << 20, 'n'));
}

TEST_F(ExportJobTest, CopyHelpersCountWhatArrived)
{
    put("src/a.txt");
    put("src/sub/b.txt");
    put("src/.hidden");
    // The flat copy takes a.txt alone: b.txt lies in a sub-folder and .hidden is passed over.
    EXPECT_EQ(copyFlatFiles(work + "/src", target + "/flat").copied, 1);
    const CopyCount tree = copyTreeFiles(work + "/src", target + "/tree");
    // The tree copy adds sub/b.txt but still leaves out the hidden file.
    EXPECT_EQ(tree.copied, 2);
    EXPECT_EQ(tree.failed, 0);
    // A missing source folder counts as zero files and not as a failure.
    EXPECT_EQ(copyTreeFiles(work + "/missing", target + "/empty").files(), 0);
    EXPECT_TRUE(QFileInfo(target + "/empty").isDir()); // made even when nothing is copied
    EXPECT_FALSE(copyFileReplacing(work + "/missing", target + "/x"));
    EXPECT_FALSE(QFileInfo::exists(target + "/x"));
}

} // namespace
