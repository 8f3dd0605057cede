// The export dialog driven as a user would: what it offers for the products on disk, the
// refusals of its target, and a whole export through the pool that ends in the summary, the
// session-log line, the remembered folder and the folder handed to the desktop.
#include "support/scripted_prompts.h"
#include "support/test_paths.h"

#include "app/export_dialog.h"
#include "core/project_record.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives each test a fresh project in a temporary folder and scripted prompts, which answer the
// folder picker and record the folders handed to the desktop.
class ExportDialogTest : public ::testing::Test {
protected:
    QTemporaryDir scratch;
    ProjectRecord project;
    ScriptedPrompts prompts;

    void SetUp() override
    {
        // These settings live outside the temporary folder and survive between tests and runs. A
        // remembered folder would otherwise fill the target field that the first test expects to
        // be empty.
        QSettings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly")).remove(QStringLiteral("export/lastDir"));
        ASSERT_TRUE(project.initNew(scratch.filePath("project"), QStringLiteral("测区"), QStringLiteral("at_ortho_mesh")));
        // With code 0 the dialog offers the block's own local coordinate system, which the first
        // test reads from the button.
        project.outputEpsg = 0;
    }

    // Places a small product file below the working directory; its content, "data", is compared
    // later to see that files were copied or left alone.
    void put(const QString& relative) { ASSERT_TRUE(testing_support::writeFile(project.workingDir() + "/" + relative, "data")); }

    template <typename T>
    static T* child(QWidget& w, const char* name)
    {
        T* found = w.findChild<T*>(QLatin1String(name));
        // A fatal assertion cannot be used in a function that returns a value, so this records the
        // failure with the widget's name and goes on.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(ExportDialogTest, OffersOnlyWhatExists)
{
    put("output/model/obj/mesh.obj");
    put("output/images/dom.tif");
    // Built after the products are in place, because what exists decides which boxes are enabled
    // and ticked.
    ExportDialog dialog(nullptr, project);
    EXPECT_EQ(dialog.windowTitle(), "导出数据 — 测区");
    EXPECT_FALSE(child<QCheckBox>(dialog, "exportAt")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(dialog, "exportReport")->isEnabled());
    EXPECT_FALSE(child<QCheckBox>(dialog, "exportB3dm")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(dialog, "exportObj")->isChecked());
    EXPECT_TRUE(child<QCheckBox>(dialog, "exportOrtho")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(dialog, "exportLas")->isEnabled());
    EXPECT_EQ(child<QPushButton>(dialog, "exportCrs")->text(), "块自身坐标系（局部 ENU）");
    EXPECT_EQ(child<QLineEdit>(dialog, "exportTarget")->text(), "");

    // The answer is queued before the click, since the folder picker asks for it during the click.
    prompts.paths.enqueue({scratch.filePath("chosen")});
    QTest::mouseClick(child<QPushButton>(dialog, "exportBrowse"), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(dialog, "exportTarget")->text(), scratch.filePath("chosen"));
    EXPECT_EQ(prompts.asked.last().title, "选择导出目录");
}

TEST_F(ExportDialogTest, RefusesAnEmptyTargetAndTheProjectsOwnFolders)
{
    put("Products/las/cloud.las");
    ExportDialog dialog(nullptr, project);
    QLineEdit* target = child<QLineEdit>(dialog, "exportTarget");
    QLabel* status = child<QLabel>(dialog, "exportStatus");
    QPushButton* exportButton = child<QPushButton>(dialog, "exportButton");
    // Blanks alone count as no target.
    target->setText("   ");
    QTest::mouseClick(exportButton, Qt::LeftButton);
    EXPECT_EQ(status->text(), "请先选择导出目录");

    // A folder inside the project is refused with the same message as the project folder itself,
    // so an export cannot write over its own sources.
    target->setText(project.workingDir() + "/Products");
    QTest::mouseClick(exportButton, Qt::LeftButton);
    EXPECT_TRUE(status->text().startsWith("导出目录不能是工程目录本身")) << status->text().toStdString();
    EXPECT_EQ(testing_support::readFile(project.workingDir() + "/Products/las/cloud.las"), "data");
    EXPECT_TRUE(prompts.openedUrls.isEmpty());
    // A refused target is not remembered for the next dialog.
    EXPECT_FALSE(QSettings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly")).contains("export/lastDir"));

    // No folder can be created below a plain file, so this target passes the earlier checks and
    // fails at creation.
    testing_support::writeFile(scratch.filePath("file"), "x");
    target->setText(scratch.filePath("file/sub"));
    QTest::mouseClick(exportButton, Qt::LeftButton);
    EXPECT_EQ(status->text(), "无法创建导出目录：" + scratch.filePath("file/sub"));
    EXPECT_TRUE(dialog.isVisible() == false); // never shown; nothing closed it either
}

TEST_F(ExportDialogTest, AnExportEndsInTheSummaryTheLogAndTheOpenedFolder)
{
    put("output/model/obj/mesh.obj");
    put("output/pointcloud/las/cloud.las");
    ExportDialog dialog(nullptr, project);
    // Connected before the click, so the signal cannot be missed.
    QSignalSpy logged(&dialog, &ExportDialog::logMessage);
    const QString target = scratch.filePath("导出 1");
    // The blanks around the path are trimmed, while the space and the Chinese characters inside it
    // have to survive.
    child<QLineEdit>(dialog, "exportTarget")->setText("  " + target + " ");
    child<QCheckBox>(dialog, "exportLas")->setChecked(false);
    QPushButton* exportButton = child<QPushButton>(dialog, "exportButton");
    QTest::mouseClick(exportButton, Qt::LeftButton);
    // The click returns while the export is still running on the pool; the disabled button keeps a
    // second export from starting meanwhile.
    EXPECT_FALSE(exportButton->isEnabled());
    // wait() only notices signals that arrive after it is called, so the count is checked first in
    // case the export is already done.
    ASSERT_TRUE(logged.count() == 1 || logged.wait(60000));
    // takeFirst also empties the spy, so the second export below can again wait for a count of 1.
    EXPECT_EQ(logged.takeFirst().at(0).toString(), "导出完成：OBJ → " + target);
    EXPECT_EQ(child<QLabel>(dialog, "exportStatus")->text(), "OBJ");
    EXPECT_TRUE(exportButton->isEnabled());
    EXPECT_EQ(prompts.openedUrls, QList<QUrl>{QUrl::fromLocalFile(target)});
    EXPECT_EQ(testing_support::readFile(target + "/obj/mesh.obj"), "data");
    // The LAS product exists but was unticked, so not even its folder is created.
    EXPECT_FALSE(QFileInfo::exists(target + "/las"));
    EXPECT_EQ(QSettings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly")).value("export/lastDir").toString(), target);

    // Nothing checked: still logged, and the folder still opens.
    child<QCheckBox>(dialog, "exportObj")->setChecked(false);
    QTest::mouseClick(exportButton, Qt::LeftButton);
    ASSERT_TRUE(logged.count() == 1 || logged.wait(60000));
    EXPECT_EQ(logged.takeFirst().at(0).toString(), "导出完成：没有可导出的内容 → " + target);
    EXPECT_EQ(prompts.openedUrls.size(), 2);

    // A new dialog starts with the folder of the last export.
    ExportDialog again(nullptr, project);
    EXPECT_EQ(child<QLineEdit>(again, "exportTarget")->text(), target);
}

} // namespace
