// The processing settings dialog: which tabs a task type enables, loading and applying every
// option (with the values the widgets bring into range), the options kept as stored, and the
// CRS texts with the real CRS database.
#include "app/settings_dialog.h"

#include "core/project_record.h"
#include "scene/crs_database.h"
#include "studio/app/dialog_test_support.h"
#include "support/scripted_prompts.h"
#include "ui/crs_selector_dialog.h"
#include "workflow/crs_display_text.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

using dialog_testing::child;

namespace {

// A check box takes clicks on its box and text only, at its left end.
void clickCheck(QWidget* box)
{
    // The vertical middle keeps the click on the indicator whatever height the layout gives the
    // box.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

} // namespace

namespace {

class SettingsDialogTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the database stays open for every test here. The expected
    // CRS names, such as "WGS 84 / UTM zone 50N", depend on it.
    static void SetUpTestSuite() { ASSERT_TRUE(CrsDatabase::instance().open(testing_support::projDbPath())); }
    // Each test gets a new project of type "at" in its own folder. Tests that need the product
    // tabs change taskType before they build the dialog.
    void SetUp() override { ASSERT_TRUE(project.initNew(dir.filePath("p"), "east-field", "at")); }

    // Declared before the project, so the folder is removed only after the record is gone.
    QTemporaryDir dir;
    ProjectRecord project;
};

// Every read-and-written field set away from its default.
void setUnusual(ProjectRecord& r)
{
    r.featureDensity = 1;
    r.sceneMode = 2;
    r.rollingShutter = true;
    // Quality 3 is the low radio button and 1 the high one; a stored value the dialog does not
    // know comes back as 2.
    r.quality = 3;
    r.osgb = false;
    r.obj = true;
    r.las = false;
    r.waterFlatten = true;
    r.orthoCmPerPixel = 2.5;
    r.tile2d = false;
    r.sheetOutput = true;
    r.smartHoleFill = true;
    r.outputEpsg = 4547;
    r.outputVertical = 1;
    // These two are the exceptions: apply() turns b3dm and geotiff back on, while the fields above
    // must come back unchanged.
    r.b3dm = false;
    r.geotiff = false;
}

} // namespace

TEST_F(SettingsDialogTest, TabsFollowTheTaskType)
{
    // One row for each task type, with the product tabs it opens. The first tab has no column
    // because it is enabled for all of them.
    struct Case {
        const char* type;
        bool ortho, mesh, gaussian;
    } cases[] = {
        {"at", false, false, false},
        {"at_ortho", true, false, false},
        {"at_mesh", false, true, false},
        {"at_ortho_mesh", true, true, false},
        {"at_gaussian", false, false, true},
    };
    for (const Case& c : cases) {
        project.taskType = c.type;
        SettingsDialog dlg(nullptr, project);
        auto* tabs = child<QTabWidget>(&dlg, "settingsTabs");
        ASSERT_EQ(tabs->count(), 4);
        // The order must match the tab order: the general tab, then ortho, mesh and gaussian.
        const bool enabled[4] = {true, c.ortho, c.mesh, c.gaussian};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(tabs->isTabEnabled(i), enabled[i]) << c.type << " tab " << i;
            // A disabled tab explains itself in its tool tip; an enabled one must have an empty
            // tool tip, so the explanation cannot linger on a usable page.
            EXPECT_EQ(tabs->tabToolTip(i), enabled[i] ? QString() : QStringLiteral("当前工程任务类型不含此产品，页面不可设置"))
                << c.type;
        }
    }
    project.taskType = "at_gaussian";
    SettingsDialog dlg(nullptr, project);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("项目设置 — east-field"));
    // The gaussian tab itself is enabled for this type, yet the field on it stays locked and shows
    // its value of 30000 with a tool tip of its own.
    auto* iterations = child<QSpinBox>(&dlg, "splattingIterationsSpin");
    EXPECT_EQ(iterations->value(), 30000);
    EXPECT_FALSE(iterations->isEnabled());
    EXPECT_EQ(iterations->toolTip(), QStringLiteral("即将支持（引擎升级后开放，当前取值已保存）"));
}

TEST_F(SettingsDialogTest, ApplyOnATriangulationProjectForcesTheTilesAndKeepsTheRest)
{
    setUnusual(project);
    // Copied after the unusual values are set and before the dialog exists, so the comparison
    // below shows what a load followed by apply() does to each field.
    ProjectRecord before = project;
    SettingsDialog dlg(nullptr, project);
    EXPECT_EQ(child<QComboBox>(&dlg, "featureDensityCombo")->currentIndex(), 1);
    EXPECT_TRUE(child<QRadioButton>(&dlg, "qualityLowRadio")->isChecked());
    // The record says false here, but the box is shown checked and locked. The user therefore sees
    // the value that apply() will write.
    EXPECT_TRUE(child<QCheckBox>(&dlg, "b3dmCheck")->isChecked());
    EXPECT_FALSE(child<QCheckBox>(&dlg, "b3dmCheck")->isEnabled());
    // isVisibleTo() tells whether the group would appear if the dialog were shown. isVisible()
    // would be false for every child here, since the dialog is never shown.
    EXPECT_FALSE(child<QGroupBox>(&dlg, "detailGroup")->isVisibleTo(&dlg));
    // These boxes cannot be edited, but their stored value of true must still survive apply(),
    // which the comparisons below check.
    for (const char* name : {"sheetOutputCheck", "smartHoleFillCheck", "waterFlattenCheck"})
        EXPECT_FALSE(child<QCheckBox>(&dlg, name)->isEnabled()) << name;

    dlg.apply();
    // Only the two forced outputs are changed in the expected copy; any other difference is a lost
    // setting.
    before.b3dm = true;
    before.geotiff = true;
    EXPECT_EQ(project.featureDensity, before.featureDensity);
    EXPECT_EQ(project.sceneMode, before.sceneMode);
    EXPECT_EQ(project.rollingShutter, before.rollingShutter);
    EXPECT_EQ(project.quality, before.quality);
    EXPECT_EQ(project.osgb, before.osgb);
    EXPECT_EQ(project.obj, before.obj);
    EXPECT_EQ(project.las, before.las);
    EXPECT_EQ(project.waterFlatten, before.waterFlatten);
    EXPECT_EQ(project.orthoCmPerPixel, before.orthoCmPerPixel);
    EXPECT_EQ(project.tile2d, before.tile2d);
    EXPECT_EQ(project.sheetOutput, before.sheetOutput);
    EXPECT_EQ(project.smartHoleFill, before.smartHoleFill);
    EXPECT_EQ(project.outputEpsg, before.outputEpsg);
    EXPECT_EQ(project.outputVertical, before.outputVertical);
    EXPECT_TRUE(project.b3dm);
    EXPECT_TRUE(project.geotiff);
}

TEST_F(SettingsDialogTest, EditedWidgetsReachTheRecordOnlyThroughApply)
{
    // This type opens both the ortho and the mesh tab. With "at" their pages would be disabled and
    // the simulated clicks ignored.
    project.taskType = "at_ortho_mesh";
    SettingsDialog dlg(nullptr, project);
    // Shown first so the widgets have their final layout; clickCheck works out its click point
    // from the height of the box.
    dlg.show();
    child<QComboBox>(&dlg, "sceneModeCombo")->setCurrentIndex(1);
    child<QComboBox>(&dlg, "shutterCombo")->setCurrentIndex(1);
    child<QComboBox>(&dlg, "outputVerticalCombo")->setCurrentIndex(1);
    QTest::mouseClick(child<QRadioButton>(&dlg, "qualityHighRadio"), Qt::LeftButton);
    // A click toggles the stored value: obj starts off and ends true, tile2d starts on and ends
    // false.
    clickCheck(child<QCheckBox>(&dlg, "objCheck"));
    clickCheck(child<QCheckBox>(&dlg, "tile2dCheck"));
    auto* resolution = child<QDoubleSpinBox>(&dlg, "orthoResolutionSpin");
    // Selecting the old text makes the typed digits replace it. Without this they would be
    // inserted into the text already shown.
    resolution->selectAll();
    QTest::keyClicks(resolution, "3.5");
    EXPECT_EQ(resolution->value(), 3.5);
    EXPECT_EQ(project.sceneMode, 0); // nothing yet

    dlg.apply();
    EXPECT_EQ(project.sceneMode, 1);
    EXPECT_TRUE(project.rollingShutter);
    EXPECT_EQ(project.outputVertical, 1);
    EXPECT_EQ(project.quality, 1);
    EXPECT_TRUE(project.obj);
    EXPECT_FALSE(project.tile2d);
    EXPECT_EQ(project.orthoCmPerPixel, 3.5);
}

TEST_F(SettingsDialogTest, StoredValuesOutOfRangeAreBroughtIntoRange)
{
    // Each case stores a bad value, passes it through a dialog and apply(), and checks what comes
    // back. Not every field goes to its nearest limit: density -3 becomes 0, but quality 7 becomes
    // 2 although 3 is valid, and vertical -1 becomes 1. The resolution is held between 0 and 100
    // with one decimal, so 12.34 becomes 12.3.
    struct Case {
        const char* what;
        std::function<void(ProjectRecord&)> set;
        std::function<void(const ProjectRecord&)> check;
    };
    const Case cases[] = {
        {"density 5", [](ProjectRecord& r) { r.featureDensity = 5; }, [](const ProjectRecord& r) { EXPECT_EQ(r.featureDensity, 1); }},
        {"density -3", [](ProjectRecord& r) { r.featureDensity = -3; }, [](const ProjectRecord& r) { EXPECT_EQ(r.featureDensity, 0); }},
        {"scene 9", [](ProjectRecord& r) { r.sceneMode = 9; }, [](const ProjectRecord& r) { EXPECT_EQ(r.sceneMode, 2); }},
        {"quality 7", [](ProjectRecord& r) { r.quality = 7; }, [](const ProjectRecord& r) { EXPECT_EQ(r.quality, 2); }},
        {"resolution 123.45", [](ProjectRecord& r) { r.orthoCmPerPixel = 123.45; }, [](const ProjectRecord& r) { EXPECT_EQ(r.orthoCmPerPixel, 100.0); }},
        {"resolution 12.34", [](ProjectRecord& r) { r.orthoCmPerPixel = 12.34; }, [](const ProjectRecord& r) { EXPECT_DOUBLE_EQ(r.orthoCmPerPixel, 12.3); }},
        {"resolution -4", [](ProjectRecord& r) { r.orthoCmPerPixel = -4; }, [](const ProjectRecord& r) { EXPECT_EQ(r.orthoCmPerPixel, 0.0); }},
        {"vertical 7", [](ProjectRecord& r) { r.outputVertical = 7; }, [](const ProjectRecord& r) { EXPECT_EQ(r.outputVertical, 1); }},
        {"vertical -1", [](ProjectRecord& r) { r.outputVertical = -1; }, [](const ProjectRecord& r) { EXPECT_EQ(r.outputVertical, 1); }},
    };
    for (const Case& c : cases) {
        // A new copy for each case, so one bad value cannot carry over into the next.
        ProjectRecord r = project;
        c.set(r);
        SettingsDialog dlg(nullptr, r);
        dlg.apply();
        // The check lambdas do not know which case they belong to; the trace adds its name to
        // their failure messages.
        SCOPED_TRACE(c.what);
        c.check(r);
    }
    ProjectRecord automatic = project;
    SettingsDialog dlg(nullptr, automatic);
    // A new project has no fixed resolution, and the spin box shows the automatic text in place of
    // a number.
    EXPECT_EQ(child<QDoubleSpinBox>(&dlg, "orthoResolutionSpin")->text(), QStringLiteral("自动（按 GSD）"));
    EXPECT_GE(child<QComboBox>(&dlg, "outputVerticalCombo")->currentIndex(), 0);
}

TEST_F(SettingsDialogTest, OutputCrsIsChosenInTheSelectorAndKeptUntilApply)
{
    SettingsDialog dlg(nullptr, project);
    auto* button = child<QPushButton>(&dlg, "outputCrsButton");
    EXPECT_EQ(button->text(), QStringLiteral("EPSG:4326  WGS 84"));
    EXPECT_EQ(child<QLabel>(&dlg, "imagePosCrsLabel")->text(), QStringLiteral("EPSG:4326  WGS 84 · 椭球高（来自 EXIF）"));

    // The handler has to be set up before the click, because the click opens a modal dialog and
    // does not return until that dialog closes. The handler then acts as the user inside it.
    auto acted = dialog_testing::whenModal<CrsSelectorDialog>([](CrsSelectorDialog* picker) {
        EXPECT_EQ(picker->findChild<QLineEdit*>()->text(), "4326");
        picker->findChild<QLineEdit*>()->setText("32650");
        // The search must run before the selection is accepted, since it is what turns the typed
        // code into a row to choose.
        picker->runSearch();
        picker->acceptSelection();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // If the selector never opened, the expectations inside the handler would be skipped in
    // silence; this flag makes that a failure.
    ASSERT_TRUE(*acted);
    EXPECT_EQ(button->text(), QStringLiteral("EPSG:32650  WGS 84 / UTM zone 50N"));
    EXPECT_EQ(project.outputEpsg, 4326); // cancelling the settings now would keep it

    // Rejecting the second selector must leave the first choice on the button, and it is this
    // choice that apply() stores.
    acted = dialog_testing::whenModal<CrsSelectorDialog>([](CrsSelectorDialog* picker) { picker->reject(); });
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(*acted);
    EXPECT_EQ(button->text(), QStringLiteral("EPSG:32650  WGS 84 / UTM zone 50N"));
    dlg.apply();
    EXPECT_EQ(project.outputEpsg, 32650);
}

TEST_F(SettingsDialogTest, ImagePositionCrsComesFromThePosStore)
{
    // Written before the dialog is built, because the label is read right after construction. The
    // epsg value alone is enough; the list of entries may be empty.
    ASSERT_TRUE(testing_support::writeFile(project.posJsonPath(), R"({"epsg": 4547, "entries": []})"));
    SettingsDialog dlg(nullptr, project);
    EXPECT_EQ(child<QLabel>(&dlg, "imagePosCrsLabel")->text(),
              crsDisplayText(4547) + QStringLiteral(" · 椭球高（来自 pos.json）"));
    // The expectation above uses crsDisplayText() itself, so this line pins its text separately. A
    // code the database does not know is shown without a name, as 999999 is below.
    EXPECT_TRUE(crsDisplayText(4547).startsWith(QStringLiteral("EPSG:4547  CGCS2000")));
    EXPECT_EQ(crsDisplayText(999999), "EPSG:999999");
}

TEST_F(SettingsDialogTest, CameraButtonRunsTheCameraStep)
{
    // Created before the click so that the message of the camera step is recorded in asked. A
    // project without images gets this one message.
    ScriptedPrompts prompts;
    SettingsDialog dlg(nullptr, project);
    QTest::mouseClick(child<QPushButton>(&dlg, "cameraButton"), Qt::LeftButton);
    ASSERT_EQ(prompts.asked.size(), 1);
    EXPECT_EQ(prompts.asked[0].title, QStringLiteral("相机参数"));
    EXPECT_EQ(prompts.asked[0].text, QStringLiteral("工程还没有影像，请先导入影像。"));
}
