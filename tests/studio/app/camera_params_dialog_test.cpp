// The camera parameter dialog driven through its widgets: one tab per group, the focal lengths
// that follow each other, ranges and decimals, reset to the pack step's values, and what it
// hands back.
#include "app/camera_params_dialog.h"
#include "app/app_style.h"
#include "support/test_paths.h"

#include "studio/app/dialog_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using dialog_testing::child;

namespace {

// The first group holds ordinary values; the second has values beyond the boxes' limits, more
// decimals than they keep and no camera name. Each call builds a fresh list, so a test can compare
// against untouched values after editing the dialog.
QList<CameraGroupInfo> twoGroups()
{
    CameraGroupInfo a;
    a.group = "D:/flights/north";
    a.cameraName = "Tessaly TS-20";
    a.exifId = "TS-20";
    a.width = 5472;
    a.height = 3648;
    a.focalSource = 5;
    a.parameters = {3650, 3650, 2736, 1824, -0.01, 0.002, 0, 0.0001, -0.0002};
    // The lock flags are bits: 1 for the focal length, 2 for the principal point, 4 for
    // distortion. So 2 locks the principal point alone, and the 5 below is 1 + 4.
    a.lockFlags = 2;
    CameraGroupInfo b;
    b.group = "flights/";
    b.focalSource = 1;
    b.parameters = {2.5e7, 2.5e7, -5, 1000.1234567, 20, -30, 0.123456789, 0, 0};
    b.lockFlags = 5;
    return {a, b};
}

// Page object names count from 0, while the fallback tab captions count from 1.
QWidget* page(CameraParamsDialog& dlg, int i) { return dlg.findChild<QWidget*>(QStringLiteral("cameraPage%1").arg(i)); }
QDoubleSpinBox* spin(QWidget* page, const char* name) { return child<QDoubleSpinBox>(page, name); }
QCheckBox* lock(QWidget* page, const char* name) { return child<QCheckBox>(page, name); }

} // namespace

TEST(CameraParamsDialog, PagesShowEachGroup)
{
    CameraParamsDialog dlg(nullptr, twoGroups());
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("相机参数确认"));
    auto* tabs = child<QTabWidget>(&dlg, "cameraTabs");
    ASSERT_EQ(tabs->count(), 2);
    // The caption is the last part of the group's path, with the whole path in the tooltip.
    // "flights/" has nothing after its slash, so the second tab falls back to its number.
    EXPECT_EQ(tabs->tabText(0), "north");
    EXPECT_EQ(tabs->tabToolTip(0), "D:/flights/north");
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("相机 2"));

    QWidget* first = page(dlg, 0);
    // The heading shows the EXIF id, not the longer cameraName that the group also carries.
    // Without either, as in the second group, it names an unknown model.
    EXPECT_EQ(child<QLabel>(first, "headingLabel")->text(), QStringLiteral("<b>TS-20</b>\u30005472×3648"));
    EXPECT_EQ(child<QLabel>(first, "sourceLabel")->text(), QStringLiteral("参数来源：默认估计 1.2×max(宽,高)，建议核对"));
    // An estimated focal length (source 5) is marked in a stand-out colour because the user should
    // check it; source 1 on the second page gets a muted grey.
    EXPECT_EQ(child<QLabel>(first, "sourceLabel")->styleSheet(), "color: #d98032;");
    EXPECT_EQ(spin(first, "fx")->value(), 3650);
    EXPECT_EQ(spin(first, "cy")->value(), 1824);
    EXPECT_EQ(spin(first, "k1")->value(), -0.01);
    EXPECT_EQ(spin(first, "p2")->value(), -0.0002);
    EXPECT_EQ(spin(first, "fx")->prefix(), "fx ");
    EXPECT_FALSE(lock(first, "lockFocal")->isChecked());
    EXPECT_TRUE(lock(first, "lockPrincipalPoint")->isChecked());
    EXPECT_FALSE(lock(first, "lockDistortion")->isChecked());

    QWidget* second = page(dlg, 1);
    EXPECT_EQ(child<QLabel>(second, "headingLabel")->text(), QStringLiteral("<b>未知机型</b>\u30000×0"));
    EXPECT_EQ(child<QLabel>(second, "sourceLabel")->styleSheet(), "color: #8b8f99;");
    // Values outside the boxes' ranges are shown clamped, with 3 and 8 decimals.
    EXPECT_EQ(spin(second, "fx")->value(), 10000000);
    // The input was -5, below the lower limit of 0 for this box.
    EXPECT_EQ(spin(second, "cx")->value(), 0);
    EXPECT_DOUBLE_EQ(spin(second, "cy")->value(), 1000.123);
    EXPECT_EQ(spin(second, "k1")->value(), 10);
    EXPECT_EQ(spin(second, "k2")->value(), -10);
    // 0.123456789 rounded to eight decimals.
    EXPECT_DOUBLE_EQ(spin(second, "k3")->value(), 0.12345679);
    EXPECT_TRUE(lock(second, "lockFocal")->isChecked());
    EXPECT_FALSE(lock(second, "lockPrincipalPoint")->isChecked());
    EXPECT_TRUE(lock(second, "lockDistortion")->isChecked());

    // The values are read back from the boxes, so an untouched page still returns clamped and
    // rounded numbers: 2.5e7 went in as fx and 10000000 comes out.
    const QList<CameraGroupInfo> out = dlg.collectOverrides();
    ASSERT_EQ(out.size(), 2);
    const double stored[9] = {10000000, 10000000, 0, 1000.123, 10, -10, 0.12345679, 0, 0};
    ASSERT_EQ(out[1].parameters.size(), 9);
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(out[1].parameters[i], stored[i]) << i;
    EXPECT_EQ(out[1].lockFlags, 5);
    // Group and EXIF id pass through unchanged, so the caller can match each result to its camera.
    EXPECT_EQ(out[0].group, "D:/flights/north");
    EXPECT_EQ(out[0].exifId, "TS-20");
}

TEST(CameraParamsDialog, FocalLengthsFollowEachOtherAndResetRestoresThePackValues)
{
    CameraParamsDialog dlg(nullptr, twoGroups());
    dlg.show();
    QWidget* first = page(dlg, 0);
    QDoubleSpinBox* fx = spin(first, "fx");
    // The selection leaves out the "fx " prefix, so the typed digits replace just the number.
    fx->selectAll();
    QTest::keyClicks(fx, "3200");
    EXPECT_EQ(fx->value(), 3200);
    EXPECT_EQ(spin(first, "fy")->value(), 3200);
    // The link works in both directions: here fy drives fx.
    spin(first, "fy")->setValue(3210.5);
    EXPECT_EQ(fx->value(), 3210.5);
    spin(first, "k2")->setValue(0.5);
    // Clicks 8 pixels from the left edge, on the check mark, because a click in the empty space
    // beside the caption may not toggle the box.
    for (const char* name : {"lockDistortion", "lockPrincipalPoint"})
        QTest::mouseClick(lock(first, name), Qt::LeftButton, {}, QPoint(8, lock(first, name)->height() / 2));

    QList<CameraGroupInfo> out = dlg.collectOverrides();
    EXPECT_EQ(out[0].parameters, (QList<double>{3210.5, 3210.5, 2736, 1824, -0.01, 0.5, 0, 0.0001, -0.0002}));
    // The group began with flags 2; the clicks add 4 and take away 2, which leaves 4.
    EXPECT_EQ(out[0].lockFlags, 4);

    auto* reset = child<QPushButton>(first, "resetButton");
    EXPECT_EQ(reset->toolTip(), QStringLiteral("恢复为初始读取/估计的数值与锁定状态"));
    QTest::mouseClick(reset, Qt::LeftButton);
    out = dlg.collectOverrides();
    // Exact comparison works because the first group's values fit the boxes' decimals, so rounding
    // does not alter them.
    EXPECT_EQ(out[0].parameters, twoGroups()[0].parameters);
    EXPECT_EQ(out[0].lockFlags, 2);

    // The page's own "确定" moves on to the next camera, and stays on the last one.
    auto* tabs = child<QTabWidget>(&dlg, "cameraTabs");
    QTest::mouseClick(child<QPushButton>(first, "nextButton"), Qt::LeftButton);
    EXPECT_EQ(tabs->currentIndex(), 1);
    QTest::mouseClick(child<QPushButton>(page(dlg, 1), "nextButton"), Qt::LeftButton);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_TRUE(dlg.isVisible());

    auto* buttons = child<QDialogButtonBox>(&dlg, "dialogButtons");
    EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

// In the studio's style every value shows whole: prefix, sign and all eight decimals of the
// widest distortion value fit in its box's text field (the dialog grows rather than cutting).
TEST(CameraParamsDialog, EveryValueFitsItsBoxInTheStudioStyle)
{
    // Font and padding come from the style, and they decide how much text a box can show.
    applyAppStyle(*qApp);
    CameraGroupInfo g;
    g.group = "flights/north";
    g.exifId = "TS-20";
    g.width = 5472;
    g.height = 3648;
    // fx and fy are equal because the dialog ties them; the rest use signs and many decimals to
    // make the texts long.
    g.parameters = {3650.123, 3650.123, 2736.5, 1824.25, -9.87654321, 9.87654321, -0.00012345, -1.23456789, -0.00000001};
    CameraParamsDialog dlg(nullptr, {g});
    dlg.show();
    // Widths are final only after the window has been laid out and shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg, 10000));
    QWidget* first = page(dlg, 0);
    for (const char* name : {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "p1", "p2"}) {
        QDoubleSpinBox* box = spin(first, name);
        auto* edit = box->findChild<QLineEdit*>();
        ASSERT_NE(edit, nullptr) << name;
        // The box's text includes the prefix, so the measured width covers "k1 " as well as the
        // number.
        const int needed = edit->fontMetrics().horizontalAdvance(box->text());
        EXPECT_GE(edit->contentsRect().width() - 4, needed) << name << " " << box->text().toStdString();
    }
    // The page's own "确定" stays beside the dialog's.
    EXPECT_EQ(first->findChildren<QPushButton*>().size(), 2);
    // The picture is there to be looked at; no check depends on it.
    dlg.grab().save(testing_support::buildDir() + QStringLiteral("/tests/screenshot-camera-params.png"));
}
