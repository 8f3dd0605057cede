// The import dialog driven through its widgets: photographs as files and as a folder tree, POS
// data through the alignment dialog into "pos.json", and what a failed store write leaves.
#include "app/import_dialog.h"

#include "workflow/image_folder_walk.h"

#include "app/pos_align_dialog.h"
#include "core/project_record.h"
#include "studio/app/dialog_test_support.h"
#include "support/scripted_prompts.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QImage>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <memory>

using dialog_testing::child;
using testing_support::readFile;
using testing_support::writeFile;

namespace {

// Drives the import dialog as a user would, against a fresh project and a small photograph tree
// made for each test. A test queues the paths the choosers will return in prompts, clicks a
// button, waits for background reading or answers the nested alignment dialog, then compares log
// lines, labels, the project record and the files on disk. Image reading runs off the GUI thread,
// so results may be checked only once the button is enabled again. Later tests cover files that
// are no photographs and a dialog closed while its walk is still running.
class ImportDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(project.initNew(dir.filePath("project"), "north-field", "at_ortho"));
        photos = dir.filePath("photos");
        // Five names count as photographs, with mixed case and at three folder depths. The text
        // file, the .bak file and the name with a leading dot must not be counted, so a complete
        // folder import finds exactly five.
        for (const char* name : {"TS_0001.JPG", "TS_0002.jpeg", "sub/TS_0003.Tif", "sub/deep/TS_0004.PNG",
                                 "sub/deep/TS_0005.tiff", "notes.txt", "sub/TS_0006.jpg.bak", ".TS_hidden.jpg"})
            ASSERT_TRUE(writeFile(photos + "/" + name, "\xFF\xD8\xFF\xD9"));
        // A link to a folder is not walked into (it would list the same photographs again).
        ASSERT_TRUE(QFile::link(photos + "/sub", photos + "/sub-link"));
    }

    // Needs start() first: logSpy is null until then and is dereferenced here without a check.
    QStringList logs() const
    {
        QStringList lines;
        for (const QList<QVariant>& args : *logSpy)
            lines << args.at(0).toString();
        return lines;
    }

    // Each call installs a new spy, so logs() holds only what this dialog has reported since
    // start().
    void start(ImportDialog& dlg)
    {
        dlg.show();
        logSpy = std::make_unique<QSignalSpy>(&dlg, &ImportDialog::logMessage);
    }

    // Clicks the folder button and waits for the walk to deliver.
    void importFolder(ImportDialog& dlg)
    {
        auto* button = child<QPushButton>(&dlg, "importImageFolderButton");
        QTest::mouseClick(button, Qt::LeftButton);
        // The button is disabled while the walk runs, so its return to enabled marks the end.
        // After a cancelled chooser it is enabled already and the wait ends at once. A failed
        // ASSERT in this helper leaves only the helper, not the calling test.
        ASSERT_TRUE(QTest::qWaitFor([button] { return button->isEnabled(); }, 60000));
    }

    // Declared first and therefore destroyed last: the folder is removed only after the members
    // below are gone.
    QTemporaryDir dir;
    ProjectRecord project;
    QString photos;
    ScriptedPrompts prompts;
    std::unique_ptr<QSignalSpy> logSpy;
};

} // namespace

TEST_F(ImportDialogTest, PagesAndClosing)
{
    ImportDialog dlg(nullptr, project);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("导入数据 — north-field"));
    auto* tabs = child<QTabWidget>(&dlg, "importTabs");
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("影像"));
    EXPECT_EQ(tabs->tabText(3), QStringLiteral("初始点云"));
    // The third page can be opened while the fourth is present but disabled.
    EXPECT_TRUE(tabs->isTabEnabled(2));
    EXPECT_FALSE(tabs->isTabEnabled(3));
    EXPECT_EQ(child<QLabel>(&dlg, "imageCountLabel")->text(), QStringLiteral("工程当前共 0 张影像"));
    EXPECT_EQ(child<QLabel>(&dlg, "posLabel")->text(),
              QStringLiteral("尚未导入 POS 数据。\n导入后将弹出对齐工具：列映射、坐标系声明、影像匹配确认。"));

    QSignalSpy gcp(&dlg, &ImportDialog::gcpEditorRequested);
    QTest::mouseClick(child<QPushButton>(&dlg, "gcpEditorButton"), Qt::LeftButton);
    EXPECT_EQ(gcp.count(), 1);

    auto* done = child<QDialogButtonBox>(&dlg, "dialogButtons")->button(QDialogButtonBox::Close);
    EXPECT_EQ(done->text(), QStringLiteral("完成"));
    dlg.show();
    QTest::mouseClick(done, Qt::LeftButton);
    // The Close button of a QDialogButtonBox has the reject role, yet here it must end the dialog
    // with Accepted. Escape, tried below on the same dialog shown again, still gives Rejected.
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
    dlg.show();
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);

    // A path already stored in the record is shown alone; the line with match count and EPSG code
    // is expected only after an alignment, as in PosDataIsAlignedIntoThePosStore.
    project.posFile = "/data/pos.txt";
    ImportDialog again(nullptr, project);
    EXPECT_EQ(child<QLabel>(&again, "posLabel")->text(), QStringLiteral("已导入：/data/pos.txt"));
    EXPECT_EQ(again.imagesAdded(), 0);
}

TEST_F(ImportDialogTest, FilesThenTheirFolderAreAddedOnce)
{
    ImportDialog dlg(nullptr, project);
    start(dlg);
    const QString a = photos + "/TS_0001.JPG";
    const QString b = photos + "/TS_0002.jpeg";
    // The first file is chosen twice, so duplicates within one selection are tested too: three
    // paths give two added and one skipped.
    prompts.paths.enqueue({a, b, a});
    auto* files = child<QPushButton>(&dlg, "addImageFilesButton");
    QTest::mouseClick(files, Qt::LeftButton);
    EXPECT_EQ(prompts.asked.last().title, QStringLiteral("导入影像"));
    // The headers are read off the GUI thread; the buttons wait for that.
    ASSERT_TRUE(QTest::qWaitFor([files] { return files->isEnabled(); }, 60000));
    EXPECT_EQ(logs(), QStringList{QStringLiteral("导入影像 2 张（重复 1 张已跳过）")});
    EXPECT_EQ(dlg.imagesAdded(), 2);

    // The folder holds five photographs and two are in the project already, so three are added and
    // two skipped. imagesAdded() sums over the dialog's life: 2 + 3 = 5.
    prompts.paths.enqueue({photos});
    importFolder(dlg);
    EXPECT_EQ(prompts.asked.last().title, QStringLiteral("导入影像文件夹"));
    ASSERT_EQ(logs().size(), 2);
    EXPECT_EQ(logs().last(), QStringLiteral("导入影像 3 张（重复 2 张已跳过）"));
    EXPECT_EQ(dlg.imagesAdded(), 5);
    EXPECT_EQ(project.images.size(), 5);
    // Files chosen earlier keep their place and order at the front. The order in which the walk
    // delivers the others is not fixed here, which is why the names are sorted before they are
    // compared.
    EXPECT_EQ(project.images.mid(0, 2), (QStringList{a, b}));
    QStringList names;
    for (const QString& p : project.images)
        names << QFileInfo(p).fileName();
    names.sort();
    EXPECT_EQ(names, (QStringList{"TS_0001.JPG", "TS_0002.jpeg", "TS_0003.Tif", "TS_0004.PNG", "TS_0005.tiff"}));
    auto* added = child<QListWidget>(&dlg, "addedList");
    ASSERT_EQ(added->count(), 5);
    EXPECT_EQ(added->item(0)->text(), "TS_0001.JPG");
    EXPECT_EQ(child<QLabel>(&dlg, "imageCountLabel")->text(), QStringLiteral("工程当前共 5 张影像"));

    // The same folder again: everything skipped, nothing counted as added.
    prompts.paths.enqueue({photos});
    importFolder(dlg);
    // An import that adds nothing still logs its line when duplicates were found.
    EXPECT_EQ(logs().last(), QStringLiteral("导入影像 0 张（重复 5 张已跳过）"));
    EXPECT_EQ(dlg.imagesAdded(), 5);
    EXPECT_EQ(added->count(), 5);

    // Cancelled choosers and a folder without photographs log nothing.
    const int lines = logs().size();
    // Nothing is queued in prompts for this click and the next, which stands for a chooser the
    // user cancels.
    QTest::mouseClick(child<QPushButton>(&dlg, "addImageFilesButton"), Qt::LeftButton);
    importFolder(dlg);
    ASSERT_TRUE(QDir().mkpath(dir.filePath("empty/sub")));
    prompts.paths.enqueue({dir.filePath("empty")});
    importFolder(dlg);
    prompts.paths.enqueue({dir.filePath("no-such-folder")});
    importFolder(dlg);
    EXPECT_EQ(logs().size(), lines);
    EXPECT_EQ(dlg.imagesAdded(), 5);
}

TEST_F(ImportDialogTest, ClosingBeforeTheWalkEndsAddsNothingAndDoesNotCrash)
{
    // The 300 extra files lengthen the walk, so that it is likely to be still running when the
    // dialog is destroyed. The number is padded to four digits: 7 becomes TS_0007.JPG.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(writeFile(photos + QStringLiteral("/many/TS_%1.JPG").arg(i, 4, 10, QLatin1Char('0')), "x"));
    {
        // There is no wait after the click: the dialog goes out of scope at the closing brace
        // while the project lives on. A late result must therefore neither touch the dead dialog
        // nor reach the project.
        ImportDialog dlg(nullptr, project);
        prompts.paths.enqueue({photos});
        QTest::mouseClick(child<QPushButton>(&dlg, "importImageFolderButton"), Qt::LeftButton);
    }
    QTest::qWait(200); // let the pool finish the walk with nobody listening
    EXPECT_TRUE(project.images.isEmpty());
}

TEST_F(ImportDialogTest, PosDataIsAlignedIntoThePosStore)
{
    // POS records are matched to images of the project, so the project needs some before the
    // dialog opens.
    project.addImages({photos + "/TS_0001.JPG", photos + "/TS_0002.jpeg"});
    const QString pos = dir.filePath("survey.pos");
    // Three records but only two have an image: TS_0042 matches nothing, which gives the 2 in the
    // label, the log and the store below.
    ASSERT_TRUE(writeFile(pos, "TS_0001 500100.5 2494000.25 101.5\nTS_0002 500110 2494010 102\nTS_0042 1 2 3\n"));
    ImportDialog dlg(nullptr, project);
    start(dlg);

    // Cancelled alignment: nothing written, nothing changed.
    prompts.paths.enqueue({pos});
    // The handler must be set up before the click, because the click does not return until the
    // modal alignment dialog has closed. The flag behind acted shows that the handler really ran.
    auto acted = dialog_testing::whenModal<PosAlignDialog>([](PosAlignDialog* align) { align->reject(); });
    QTest::mouseClick(child<QPushButton>(&dlg, "importPosButton"), Qt::LeftButton);
    EXPECT_TRUE(*acted);
    EXPECT_EQ(prompts.asked.last().title, QStringLiteral("导入 POS 数据"));
    EXPECT_FALSE(QFile::exists(project.posJsonPath()));
    EXPECT_TRUE(project.posFile.isEmpty());
    EXPECT_TRUE(logs().isEmpty());

    prompts.paths.enqueue({pos});
    acted = dialog_testing::whenModal<PosAlignDialog>([](PosAlignDialog* align) {
        EXPECT_EQ(align->projectImages.size(), 2);
        // The code is set on the dialog directly, without the CRS picker. Confirming must carry it
        // into both inputEpsg and posEpsg() of the project.
        align->epsg = 32650;
        child<QDialogButtonBox>(align, "dialogButtons")->button(QDialogButtonBox::Ok)->click();
    });
    QTest::mouseClick(child<QPushButton>(&dlg, "importPosButton"), Qt::LeftButton);
    EXPECT_TRUE(*acted);
    EXPECT_EQ(project.posFile, pos);
    EXPECT_EQ(project.inputEpsg, 32650);
    EXPECT_EQ(project.posEpsg(), 32650);
    EXPECT_EQ(child<QLabel>(&dlg, "posLabel")->text(), QStringLiteral("已导入：%1\n匹配 2 张影像（EPSG:32650）").arg(pos));
    EXPECT_EQ(logs(), QStringList{QStringLiteral("POS 对齐完成：2 条记录匹配到影像（EPSG:32650），重建时将覆写影像 EXIF GPS")});
    // The store is read back from disk, so this checks what was really written and not what the
    // dialog holds in memory.
    const QJsonObject store = QJsonDocument::fromJson(readFile(project.posJsonPath())).object();
    EXPECT_EQ(store.value("entries").toArray().size(), 2);
    EXPECT_EQ(store.value("source_file").toString(), pos);
    EXPECT_TRUE(project.buildTaskSpec().contains("pos_file"));
}

TEST_F(ImportDialogTest, AFailedStoreWriteIsReportedAndChangesNothing)
{
    project.addImages({photos + "/TS_0001.JPG"});
    const QString first = dir.filePath("first.txt");
    ASSERT_TRUE(writeFile(first, "TS_0001,114.05,22.55,100\n"));
    const QString second = dir.filePath("second.txt");
    QByteArray many;
    // The 400 records serve to make the second store larger than the first, whose size is used as
    // the limit below.
    for (int i = 0; i < 400; ++i)
        many += "TS_0001,114.06,22.56,120\n";
    ASSERT_TRUE(writeFile(second, many));

    ImportDialog dlg(nullptr, project);
    start(dlg);
    prompts.paths.enqueue({first});
    auto acted = dialog_testing::whenModal<PosAlignDialog>([](PosAlignDialog* align) { align->accept(); });
    QTest::mouseClick(child<QPushButton>(&dlg, "importPosButton"), Qt::LeftButton);
    ASSERT_TRUE(*acted);
    ASSERT_EQ(project.posFile, first);
    // Bytes and label after the first, successful import are the baseline that the failed one must
    // leave as they are.
    const QByteArray before = readFile(project.posJsonPath());
    const QString labelBefore = child<QLabel>(&dlg, "posLabel")->text();

    // The disk fills up while the new store is written.
    std::unique_ptr<dialog_testing::FileSizeLimit> limit;
    prompts.paths.enqueue({second});
    acted = dialog_testing::whenModal<PosAlignDialog>([&limit, &before](PosAlignDialog* align) {
        align->epsg = 4547;
        // The limit starts inside the handler, just before accept(), so that only the writing of
        // the store meets it. It equals the size of the existing store, which a longer one cannot
        // fit into.
        limit = std::make_unique<dialog_testing::FileSizeLimit>(static_cast<rlim_t>(before.size()));
        align->accept();
    });
    QTest::mouseClick(child<QPushButton>(&dlg, "importPosButton"), Qt::LeftButton);
    // Dropped as soon as the click returns, so the checks below run without the limit.
    limit.reset();
    ASSERT_TRUE(*acted);

    EXPECT_EQ(logs().last(), QStringLiteral("警告：POS 数据写入失败：%1").arg(project.posJsonPath()));
    EXPECT_EQ(project.posFile, first);
    // Still the code of the first import: the 4547 declared in the failed attempt must not reach
    // the project, nor may the new path.
    EXPECT_EQ(project.inputEpsg, 4326);
    EXPECT_EQ(child<QLabel>(&dlg, "posLabel")->text(), labelBefore);
    EXPECT_EQ(readFile(project.posJsonPath()), before);
    // Hidden files are listed too, so a partly written temporary file left beside the store would
    // show up here.
    EXPECT_EQ(QDir(project.cacheDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"pos.json"});
}

namespace {

// A real PNG (no EXIF), a JPEG under a .png name, and ten bytes of text under a .JPG name.
void writeMixedFolder(const QString& folder, QString* unreadable)
{
    QImage image(32, 24, QImage::Format_RGB32);
    image.fill(QColor(90, 140, 60));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(image.save(folder + "/TS_0101.png", "PNG"));
    // The extension says PNG but the format argument makes the content JPEG. Such a file still
    // counts as a photograph, which gives the two added images in the test below.
    ASSERT_TRUE(image.save(folder + "/TS_0102.png", "JPG"));
    *unreadable = folder + "/TS_0103.JPG";
    ASSERT_TRUE(writeFile(*unreadable, "not a jpg!"));
}

} // namespace

// Each file's header decides, not its name: what is no photograph is skipped and listed.
TEST_F(ImportDialogTest, FilesThatAreNoPhotographsAreSkippedAndListed)
{
    QString unreadable;
    writeMixedFolder(dir.filePath("mixed"), &unreadable);
    ImportDialog dlg(nullptr, project);
    start(dlg);
    prompts.paths.enqueue({dir.filePath("mixed")});
    importFolder(dlg);
    // Order of the log: the import summary first, then the number of unreadable files, then one
    // line for each with its reason.
    EXPECT_EQ(logs(), (QStringList{QStringLiteral("导入影像 2 张（重复 0 张已跳过）"),
                                   QStringLiteral("已跳过 1 个无法读取的文件："),
                                   QStringLiteral("  %1（不是 JPEG/PNG/TIFF 影像）").arg(unreadable)}));
    EXPECT_EQ(dlg.imagesAdded(), 2);
    EXPECT_FALSE(project.images.contains(unreadable));

    // Chosen as files: the same reading.
    const QString missing = dir.filePath("mixed/TS_0199.JPG");
    // Neither file can be added, but for different reasons: one opens and has a wrong header, the
    // other does not exist. Each must be listed with its own reason.
    prompts.paths.enqueue({unreadable, missing});
    auto* files = child<QPushButton>(&dlg, "addImageFilesButton");
    QTest::mouseClick(files, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([files] { return files->isEnabled(); }, 60000));
    // The first three lines belong to the folder import above. With nothing added and no duplicate
    // there is no summary line this time, so the list of skipped files comes directly after them.
    EXPECT_EQ(logs().mid(3), (QStringList{QStringLiteral("已跳过 2 个无法读取的文件："),
                                          QStringLiteral("  %1（不是 JPEG/PNG/TIFF 影像）").arg(unreadable),
                                          QStringLiteral("  %1（无法打开）").arg(missing)}));
    EXPECT_EQ(project.images.size(), 2);

    // An empty folder path gives no lines at all, while a named folder with an empty result gives
    // one line naming it.
    EXPECT_EQ(folderImportLog(QString(), ImageFileCheck()), QStringList());
    EXPECT_EQ(folderImportLog(dir.filePath("empty"), ImageFileCheck()),
              QStringList{QStringLiteral("未在所选文件夹中找到影像：%1").arg(dir.filePath("empty"))});
    ImageFileCheck many;
    for (int i = 0; i < kListedSkippedFiles + 3; ++i)
        many.skipped.append({QStringLiteral("/f/%1.JPG").arg(i), QStringLiteral("无法打开")});
    const QStringList lines = skippedFilesLog(many.skipped);
    // Three files more than may be listed: one heading, kListedSkippedFiles file lines and one
    // closing line for the other 3, hence the + 2.
    ASSERT_EQ(lines.size(), kListedSkippedFiles + 2);
    EXPECT_EQ(lines.last(), QStringLiteral("  …另有 3 个"));
}

// Closing the dialog while its walk still runs: nothing is added later, and the log says so.
TEST_F(ImportDialogTest, ClosingDuringTheWalkLogsThatTheImportWasCancelled)
{
    // The pool's one thread is held, so the walk cannot end before the dialog closes.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The global pool is shared by the whole process, so its size is kept and put back at the end
    // for the tests that follow.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore hold;
    // The semaphore starts at zero, so this task occupies the only thread until release() is
    // called, and the walk has to queue behind it.
    QThreadPool::globalInstance()->start([&hold] { hold.acquire(); });
    {
        ImportDialog dlg(nullptr, project);
        start(dlg);
        prompts.paths.enqueue({photos});
        QTest::mouseClick(child<QPushButton>(&dlg, "importImageFolderButton"), Qt::LeftButton);
        QTest::mouseClick(child<QDialogButtonBox>(&dlg, "dialogButtons")->button(QDialogButtonBox::Close),
                          Qt::LeftButton);
        EXPECT_FALSE(dlg.isVisible());
        // The message must be there right after closing, while the walk has not even started.
        EXPECT_EQ(logs(), QStringList{QStringLiteral("已取消导入影像：对话框关闭时仍在读取 %1")
                                          .arg(QDir::toNativeSeparators(photos))});
        // From here the walk can run. waitForDone() waits for it in the pool, and the short
        // qWait() then runs the event loop so that queued results could still reach the dialog,
        // which is hidden but alive. Without both, the two checks below would pass for want of
        // time.
        hold.release();
        pool->waitForDone(30000);
        QTest::qWait(50);
        EXPECT_TRUE(project.images.isEmpty());
        EXPECT_EQ(logs().size(), 1);
    }
    pool->setMaxThreadCount(threads);
}
