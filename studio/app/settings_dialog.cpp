/*
 * Fills each tab's controls from the project record as the tab is built, and `apply` later copies
 * them back in one pass. The output coordinate system is the edited value that no widget holds: it
 * sits in `outputEpsg`, which the picker replaces and the button text mirrors. The tabs are built
 * before `refreshCrsLabels` runs, because that method writes to widgets created by `buildAtTab`.
 * `apply` reads controls from three tabs without checking for null, so those tabs must be built
 * even when the task does not make their product.
 */
#include "app/settings_dialog.h"

#include "app/camera_params_dialog.h"
#include "core/project_record.h"
#include "ui/crs_selector_dialog.h"
#include "ui/dialog_buttons.h"
#include "workflow/crs_display_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Callers store and load the item's position, not its text, so the order of `items` is part of the
// saved format: inserting an entry in the middle would change the meaning of existing records.
// Adding items to the empty box makes the first one current.
QComboBox* combo(QWidget* parent, const QString& name, const QStringList& items, const QString& tip = QString())
{
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->addItems(items);
    if (!tip.isEmpty())
        box->setToolTip(tip);
    return box;
}

// The box belongs to `parent`; the caller keeps the pointer only to reach the widget later, for
// instance in `apply`.
QCheckBox* check(QWidget* parent, const QString& name, const QString& text, bool checked)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}

// The groups arrive as children of the dialog and become children of the page when its layout
// takes them in, so they then live and die with the page. Null groups are not expected; a null
// `heading` is simply left out.
QWidget* tabPage(QWidget* parent, const QList<QGroupBox*>& groups, QWidget* heading = nullptr)
{
    auto* page = new QWidget(parent);
    auto* layout = new QVBoxLayout(page);
    if (heading)
        layout->addWidget(heading);
    for (QGroupBox* group : groups)
        layout->addWidget(group);
    // The stretch takes the spare height, which keeps the groups at the top at their natural size.
    layout->addStretch(1);
    return page;
}

} // namespace

// A disabled check box still answers `isChecked`, which is how `apply` can write the loaded value
// back. The tool tip replaces one set earlier, so a tip of the widget's own would have to be set
// after this call.
void markComingSoon(QWidget* widget)
{
    widget->setEnabled(false);
    widget->setToolTip(QStringLiteral("即将支持（引擎升级后开放，当前取值已保存）"));
}

// `project` is a reference to the caller's record, which must therefore outlive the dialog.
// `outputEpsg` is a copy, so a coordinate system picked before cancelling is dropped with the
// dialog.
SettingsDialog::SettingsDialog(QWidget* parent, ProjectRecord& record, ProjectSession* projectSession)
    : QDialog(parent), project(record), session(projectSession), outputEpsg(record.outputEpsg)
{
    setWindowTitle(QStringLiteral("项目设置 — %1").arg(project.name));
    resize(420, 640);

    tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("settingsTabs"));
    tabs->addTab(buildAtTab(), QStringLiteral("空三"));
    tabs->addTab(buildOrthoTab(), QStringLiteral("正射"));
    tabs->addTab(buildMeshTab(), QStringLiteral("模型（Mesh）"));
    tabs->addTab(buildGaussianTab(), QStringLiteral("高斯泼溅"));
    // The entries follow the order of the `addTab` calls above, so a tab that is moved or added
    // needs the same change here and in the loop's bound. For the task type "at_gaussian" entry 3
    // is true; entry 0 is true for every task.
    const bool enabled[4] = {true, project.isOrthoTask(), project.isMeshTask(),
                             project.taskType == QLatin1String("at_gaussian")};
    for (int i = 0; i < 4; ++i) {
        tabs->setTabEnabled(i, enabled[i]);
        if (!enabled[i])
            tabs->setTabToolTip(i, QStringLiteral("当前工程任务类型不含此产品，页面不可设置"));
    }

    QDialogButtonBox* buttons = addOkCancelRow(this, QStringLiteral("确定"));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addWidget(buttons);

    refreshCrsLabels();
}

SettingsDialog::~SettingsDialog() = default;

// The coordinate system button and the image position label get no text here; `refreshCrsLabels`
// fills both once the constructor has finished the layout.
QWidget* SettingsDialog::buildAtTab()
{
    auto* algorithm = new QGroupBox(QStringLiteral("算法"), this);
    auto* algorithmForm = new QFormLayout(algorithm);
    featureDensityCombo = combo(algorithm, QStringLiteral("featureDensityCombo"),
                                {QStringLiteral("普通（20000 点，默认）"), QStringLiteral("密集（40000 点）")},
                                QStringLiteral("每张影像提取的特征点数量上限，密集更稳健但更慢"));
    // The clamp keeps a stored number outside the list from leaving the combo without a selection,
    // in which case `apply` would save -1. A stored 5 selects index 1 and a stored -1 selects
    // index 0.
    featureDensityCombo->setCurrentIndex(std::clamp(project.featureDensity, 0, 1));
    algorithmForm->addRow(QStringLiteral("特征点数量"), featureDensityCombo);
    sceneModeCombo = combo(algorithm, QStringLiteral("sceneModeCombo"),
                           {QStringLiteral("普通场景"), QStringLiteral("环绕场景"), QStringLiteral("巡检场景")});
    // Same guard with three entries: a stored 7 selects index 2, and `apply` then saves 2.
    sceneModeCombo->setCurrentIndex(std::clamp(project.sceneMode, 0, 2));
    algorithmForm->addRow(QStringLiteral("场景模式"), sceneModeCombo);
    shutterCombo = combo(algorithm, QStringLiteral("shutterCombo"), {QStringLiteral("否"), QStringLiteral("是")},
                         QStringLiteral("相机为卷帘快门（电子快门）时选“是”，空三会补偿曝光期间的机身运动；机械快门保持“否”"));
    shutterCombo->setCurrentIndex(project.rollingShutter ? 1 : 0);
    algorithmForm->addRow(QStringLiteral("快门补偿"), shutterCombo);

    auto* camera = new QGroupBox(QStringLiteral("相机"), this);
    auto* cameraLayout = new QVBoxLayout(camera);
    cameraButton = new QPushButton(QStringLiteral("相机参数设置…"), camera);
    cameraButton->setObjectName(QStringLiteral("cameraButton"));
    cameraButton->setToolTip(QStringLiteral("查看/修改各相机组初始内参，并可分项锁定焦距、主点、畸变"));
    // The camera step stores and saves its overrides itself; cancelling here does not undo them.
    connect(cameraButton, &QPushButton::clicked, this, [this] { openCameraParams(this, project, session); });
    cameraLayout->addWidget(cameraButton);

    auto* crs = new QGroupBox(QStringLiteral("坐标系统"), this);
    auto* crsForm = new QFormLayout(crs);
    outputCrsButton = new QPushButton(crs);
    outputCrsButton->setObjectName(QStringLiteral("outputCrsButton"));
    outputCrsButton->setToolTip(QStringLiteral("成果（DOM/点云/模型）输出坐标系。\n"
                                               "导入的控制点坐标也按此坐标系解释：有控制点时成果落在控制点基准上。"));
    connect(outputCrsButton, &QPushButton::clicked, this, &SettingsDialog::pickOutputCrs);
    crsForm->addRow(QStringLiteral("成果 / 控制点坐标系"), outputCrsButton);
    outputVerticalCombo = combo(crs, QStringLiteral("outputVerticalCombo"),
                                {QStringLiteral("椭球高"), QStringLiteral("正常高（暂按椭球高处理）")},
                                QStringLiteral("成果与控制点的高程基准"));
    // Any stored value other than 0 means normal height; the combo never shows "nothing".
    outputVerticalCombo->setCurrentIndex(project.outputVertical != 0 ? 1 : 0);
    crsForm->addRow(QStringLiteral("成果 / 控制点高程"), outputVerticalCombo);
    imagePosCrsLabel = new QLabel(crs);
    imagePosCrsLabel->setObjectName(QStringLiteral("imagePosCrsLabel"));
    imagePosCrsLabel->setStyleSheet(QStringLiteral("color:#888;"));
    imagePosCrsLabel->setToolTip(
        QStringLiteral("由数据决定，不可更改：EXIF GPS 为 WGS 84；导入 POS 时取 POS 对齐工具声明的坐标系（pos.json）"));
    crsForm->addRow(QStringLiteral("影像位置坐标系"), imagePosCrsLabel);

    return tabPage(this, {algorithm, camera, crs});
}

// Options marked as coming soon are still created and loaded here, since `apply` reads them like
// the others.
QWidget* SettingsDialog::buildOrthoTab()
{
    auto* group = new QGroupBox(QStringLiteral("正射影像"), this);
    auto* form = new QFormLayout(group);
    orthoResolutionSpin = new QDoubleSpinBox(group);
    orthoResolutionSpin->setObjectName(QStringLiteral("orthoResolutionSpin"));
    // Range and decimals come before `setValue`, which limits and rounds by the settings in force
    // at that moment. A stored 2.34 is shown as 2.3, and 2.3 is what `apply` writes back.
    orthoResolutionSpin->setRange(0.0, 100.0);
    orthoResolutionSpin->setDecimals(1);
    orthoResolutionSpin->setSuffix(QStringLiteral(" cm/px"));
    // Qt shows this text in place of the number when the value equals the minimum, so 0.0 in the
    // record stands for automatic resolution, not for a pixel size of zero.
    orthoResolutionSpin->setSpecialValueText(QStringLiteral("自动（按 GSD）"));
    orthoResolutionSpin->setToolTip(QStringLiteral("引擎分辨率透传待接通，当前取值已保存"));
    orthoResolutionSpin->setStyleSheet(QStringLiteral("QAbstractSpinBox { color: #2d8cf0; font-weight: 600; }"));
    orthoResolutionSpin->setValue(project.orthoCmPerPixel);
    form->addRow(QStringLiteral("分辨率"), orthoResolutionSpin);
    tile2dCheck = check(group, QStringLiteral("tile2dCheck"), QStringLiteral("二维瓦片（在线地图叠加用）"), project.tile2d);
    form->addRow(tile2dCheck);
    sheetOutputCheck = check(group, QStringLiteral("sheetOutputCheck"), QStringLiteral("分幅输出"), project.sheetOutput);
    markComingSoon(sheetOutputCheck);
    form->addRow(sheetOutputCheck);
    smartHoleFillCheck = check(group, QStringLiteral("smartHoleFillCheck"), QStringLiteral("智能补洞"), project.smartHoleFill);
    markComingSoon(smartHoleFillCheck);
    form->addRow(smartHoleFillCheck);
    return tabPage(this, {group});
}

// Loads the quality as one of three radio buttons and the export formats as separate check boxes.
QWidget* SettingsDialog::buildMeshTab()
{
    auto* quality = new QGroupBox(QStringLiteral("模型质量"), this);
    auto* qualityLayout = new QVBoxLayout(quality);
    // Radio buttons exclude each other among siblings, so all three need `quality` as their parent
    // for one choice to clear the others.
    qualityHighRadio = new QRadioButton(QStringLiteral("高（慢，细节最好）"), quality);
    qualityHighRadio->setObjectName(QStringLiteral("qualityHighRadio"));
    qualityMediumRadio = new QRadioButton(QStringLiteral("中（推荐）"), quality);
    qualityMediumRadio->setObjectName(QStringLiteral("qualityMediumRadio"));
    qualityLowRadio = new QRadioButton(QStringLiteral("低（快速预览）"), quality);
    qualityLowRadio->setObjectName(QStringLiteral("qualityLowRadio"));
    qualityLayout->addWidget(qualityHighRadio);
    qualityLayout->addWidget(qualityMediumRadio);
    qualityLayout->addWidget(qualityLowRadio);
    // Quality is stored as 1 for high, 2 for medium and 3 for low. Any other number, such as 0,
    // selects medium and is saved as 2 by `apply`.
    if (project.quality == 1)
        qualityHighRadio->setChecked(true);
    else if (project.quality == 3)
        qualityLowRadio->setChecked(true);
    else
        qualityMediumRadio->setChecked(true);

    auto* formats = new QGroupBox(QStringLiteral("模型格式"), this);
    auto* formatsLayout = new QVBoxLayout(formats);
    // The viewport shows the 3D Tiles: they are always made.
    b3dmCheck = check(formats, QStringLiteral("b3dmCheck"), QStringLiteral("3D Tiles / B3DM（默认，视口渲染格式）"), true);
    // Locked in the checked state; `apply` sets the matching field to true without reading this
    // box.
    b3dmCheck->setEnabled(false);
    osgbCheck = check(formats, QStringLiteral("osgbCheck"), QStringLiteral("OSGB（倾斜模型）"), project.osgb);
    objCheck = check(formats, QStringLiteral("objCheck"), QStringLiteral("OBJ"), project.obj);
    lasCheck = check(formats, QStringLiteral("lasCheck"), QStringLiteral("LAS 点云"), project.las);
    formatsLayout->addWidget(b3dmCheck);
    formatsLayout->addWidget(osgbCheck);
    formatsLayout->addWidget(objCheck);
    formatsLayout->addWidget(lasCheck);

    auto* detail = new QGroupBox(QStringLiteral("范围与细节"), this);
    detail->setObjectName(QStringLiteral("detailGroup"));
    auto* detailLayout = new QVBoxLayout(detail);
    roiButton = new QPushButton(QStringLiteral("重建区域（视口框选）…"), detail);
    roiButton->setObjectName(QStringLiteral("roiButton"));
    waterFlattenCheck = check(detail, QStringLiteral("waterFlattenCheck"), QStringLiteral("水面平整"), project.waterFlatten);
    markComingSoon(waterFlattenCheck);
    detailLayout->addWidget(roiButton);
    detailLayout->addWidget(waterFlattenCheck);

    QWidget* page = tabPage(this, {quality, formats, detail});
    // A group hidden explicitly stays hidden when its page is shown. The water check box inside it
    // still exists, so `apply` can read the loaded value from it.
    detail->hide();
    return page;
}

QWidget* SettingsDialog::buildGaussianTab()
{
    auto* heading = new QLabel(QStringLiteral("3D 高斯重建引擎改造中：将直接使用本引擎空三成果（非 COLMAP 格式），无需重复计算位姿。\n"
                                              "以下参数为占位，引擎接入后开放。"),
                               this);
    heading->setWordWrap(true);
    auto* training = new QGroupBox(QStringLiteral("训练参数"), this);
    auto* form = new QFormLayout(training);
    splattingIterationsSpin = new QSpinBox(training);
    splattingIterationsSpin->setObjectName(QStringLiteral("splattingIterationsSpin"));
    // The range must be set first: a new spin box has a maximum of 99, so 30000 set before it
    // would be cut to 99 and then raised to the new minimum of 1000.
    splattingIterationsSpin->setRange(1000, 100000);
    splattingIterationsSpin->setValue(30000);
    markComingSoon(splattingIterationsSpin);
    form->addRow(QStringLiteral("迭代次数"), splattingIterationsSpin);
    return tabPage(this, {training}, heading);
}

// Only assigns fields of the record and makes no call to save it. Calling it again with unchanged
// controls writes the same values.
void SettingsDialog::apply()
{
    project.featureDensity = featureDensityCombo->currentIndex();
    project.sceneMode = sceneModeCombo->currentIndex();
    project.rollingShutter = shutterCombo->currentIndex() == 1;
    // The inverse of the choice made in `buildMeshTab`; both places must agree on the numbers 1, 2
    // and 3.
    project.quality = qualityHighRadio->isChecked() ? 1 : (qualityLowRadio->isChecked() ? 3 : 2);
    project.b3dm = true;
    project.obj = objCheck->isChecked();
    project.osgb = osgbCheck->isChecked();
    project.las = lasCheck->isChecked();
    project.waterFlatten = waterFlattenCheck->isChecked();
    // Set to true on each call, like `b3dm` above, because no control in the dialog offers a
    // choice for it.
    project.geotiff = true;
    project.orthoCmPerPixel = orthoResolutionSpin->value();
    project.tile2d = tile2dCheck->isChecked();
    project.sheetOutput = sheetOutputCheck->isChecked();
    project.smartHoleFill = smartHoleFillCheck->isChecked();
    project.outputEpsg = outputEpsg;
    // The combo has just two entries, so a stored 2, shown as normal height, is saved as 1.
    project.outputVertical = outputVerticalCombo->currentIndex();
}

// Hands the current code to the selector and takes a positive result as the new choice. Zero or a
// negative result leaves both the code and the labels as they were.
void SettingsDialog::pickOutputCrs()
{
    const int code = CrsSelectorDialog::selectCrs(this, outputEpsg);
    if (code <= 0)
        return;
    // Changes the dialog's own copy; the record gets the code in `apply`.
    outputEpsg = code;
    refreshCrsLabels();
}

// Call again after each change of `outputEpsg`, since the button text does not follow it by
// itself.
void SettingsDialog::refreshCrsLabels()
{
    outputCrsButton->setText(crsDisplayText(outputEpsg));
    QString source;
    // The image code comes from the record and not from `outputEpsg`, so picking another output
    // system leaves this label's coordinate system alone. `posEpsg` also fills in the source named
    // at the end of the label.
    const int imageEpsg = project.posEpsg(&source);
    imagePosCrsLabel->setText(QStringLiteral("%1 · 椭球高（来自 %2）").arg(crsDisplayText(imageEpsg), source));
}
