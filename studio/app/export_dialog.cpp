/*
 * Gathers the user's export choices and hands them as one job to a background task. The
 * constructor looks up which results the project has and enables the matching boxes, so the later
 * steps can rely on the check states alone. An export first validates and creates the target
 * folder, then copies the choices into the job, and the finish handler brings the dialog back to
 * its ready state. The chosen coordinate system is kept as a plain code, with its button text
 * refreshed after each change.
 */
#include "app/export_dialog.h"

#include "app/app_style.h"
#include "core/background_task.h"
#include "core/project_record.h"
#include "core/studio_settings.h"
#include "scene/crs_database.h"
#include "ui/crs_selector_dialog.h"
#include "ui/user_prompts.h"
#include "workflow/export_job.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Enabled and checked go together: a product that was not found is both greyed out and unchecked.
// The user cannot turn it on, so doExport reads isChecked without testing for the product again.
QCheckBox* productBox(const QString& text, const char* objectName, bool available, QWidget* parent)
{
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(objectName));
    box->setEnabled(available);
    box->setChecked(available);
    return box;
}

} // namespace

ExportDialog::ExportDialog(QWidget* parent, ProjectRecord& project) : QDialog(parent), project_(project)
{
    setObjectName(QStringLiteral("exportDialog"));
    setWindowTitle(QStringLiteral("导出数据 — %1").arg(project.name));
    setWindowIcon(makeLineIcon(QStringLiteral("export"), QColor(QStringLiteral("#d6d8de"))));
    setMinimumWidth(560);

    // The field starts with the remembered folder but stays editable, so doExport has to handle
    // typed text as well as a picked folder.
    targetEdit_ = new QLineEdit(StudioSettings::exportFolder(), this);
    targetEdit_->setObjectName(QStringLiteral("exportTarget"));
    targetEdit_->setPlaceholderText(QStringLiteral("请选择导出目录…"));
    browseButton_ = new QPushButton(QStringLiteral("浏览…"), this);
    browseButton_->setObjectName(QStringLiteral("exportBrowse"));
    connect(browseButton_, &QPushButton::clicked, this, &ExportDialog::browseTargetFolder);

    const QString workingDir = project.workingDir();
    // Looked up once while the dialog is built. It gates both the triangulation box and the
    // quality report box, so a result that appears while the dialog is open does not enable them.
    const bool hasAt = !project.atResultPath().isEmpty();

    auto* atGroup = new QGroupBox(QStringLiteral("空三结果"), this);
    auto* atForm = new QFormLayout(atGroup);
    exportAtBox_ = new QCheckBox(QStringLiteral("导出空三成果"), atGroup);
    exportAtBox_->setObjectName(QStringLiteral("exportAt"));
    exportAtBox_->setEnabled(hasAt);
    // Unlike the product boxes, this one starts unchecked even when a result exists, so the user
    // has to ask for it.
    exportAtBox_->setChecked(false);
    atForm->addRow(exportAtBox_);
    formatCombo_ = new QComboBox(atGroup);
    formatCombo_->addItem(QStringLiteral("BlocksExchange XML（通用交换格式）"));
    atForm->addRow(QStringLiteral("格式"), formatCombo_);
    tiePointsBox_ = new QCheckBox(QStringLiteral("包含连接点"), atGroup);
    tiePointsBox_->setObjectName(QStringLiteral("exportTiePoints"));
    tiePointsBox_->setChecked(true);
    atForm->addRow(tiePointsBox_);
    crsButton_ = new QPushButton(atGroup);
    crsButton_->setObjectName(QStringLiteral("exportCrs"));
    crsButton_->setToolTip(QStringLiteral("空三成果（影像位置、连接点）输出到该坐标系；\n默认取工程设置里的成果 / 控制点坐标系，高程为椭球高"));
    // The code has to be set before the refresh, which builds the button text from it. The
    // project's own value is just the starting point: a later choice changes this member and not
    // the record.
    epsg_ = project.outputEpsg;
    refreshCrsButton();
    connect(crsButton_, &QPushButton::clicked, this, &ExportDialog::chooseCrs);
    atForm->addRow(QStringLiteral("坐标系"), crsButton_);
    undistortBox_ = new QCheckBox(QStringLiteral("导出去畸变影像（即将支持）"), atGroup);
    undistortBox_->setEnabled(false);
    atForm->addRow(undistortBox_);

    auto* productGroup = new QGroupBox(QStringLiteral("重建成果"), this);
    auto* productLayout = new QVBoxLayout(productGroup);
    // Either of two folders is enough: the model output under the working directory or the one
    // under Products. The test asks for a directory, so a plain file of that name does not count,
    // but an empty folder does.
    const bool hasOsgb = QFileInfo(workingDir + QStringLiteral("/output/model/osgb")).isDir() ||
                         QFileInfo(workingDir + QStringLiteral("/Products/osgb")).isDir();
    b3dmBox_ = productBox(QStringLiteral("3D Tiles（b3dm）"), "exportB3dm", !project.b3dmTilesetPath().isEmpty(), productGroup);
    objBox_ = productBox(QStringLiteral("OBJ 模型"), "exportObj", !project.objPath().isEmpty(), productGroup);
    osgbBox_ = productBox(QStringLiteral("OSGB 倾斜模型"), "exportOsgb", hasOsgb, productGroup);
    lasBox_ = productBox(QStringLiteral("LAS 点云"), "exportLas", !project.lasPath().isEmpty(), productGroup);
    orthoBox_ = productBox(QStringLiteral("正射影像（GeoTIFF + 世界文件）"), "exportOrtho", !project.orthoTifPath().isEmpty(), productGroup);
    for (QCheckBox* box : {b3dmBox_, objBox_, osgbBox_, lasBox_, orthoBox_})
        productLayout->addWidget(box);

    auto* reportGroup = new QGroupBox(QStringLiteral("重建报告"), this);
    auto* reportLayout = new QVBoxLayout(reportGroup);
    reportBox_ = productBox(QStringLiteral("质量报告（HTML；重建设置/耗时/热力图等完善中）"), "exportReport", hasAt, reportGroup);
    reportLayout->addWidget(reportBox_);

    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("exportStatus"));
    statusLabel_->setWordWrap(true);
    buttons_ = new QDialogButtonBox(this);
    exportButton_ = buttons_->addButton(QStringLiteral("导出"), QDialogButtonBox::AcceptRole);
    exportButton_->setObjectName(QStringLiteral("exportButton"));
    exportButton_->setProperty("accent", true);
    QPushButton* close = buttons_->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("exportClose"));
    // Exporting never closes the dialog: only the button's own click is connected.
    connect(exportButton_, &QPushButton::clicked, this, &ExportDialog::doExport);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* main = new QVBoxLayout(this);
    auto* targetForm = new QFormLayout;
    auto* targetRow = new QHBoxLayout;
    targetRow->addWidget(targetEdit_, 1);
    targetRow->addWidget(browseButton_);
    targetForm->addRow(QStringLiteral("导出到"), targetRow);
    main->addLayout(targetForm);
    main->addWidget(atGroup);
    main->addWidget(productGroup);
    main->addWidget(reportGroup);
    main->addWidget(statusLabel_);
    main->addWidget(buttons_);
}

ExportDialog::~ExportDialog() = default;

void ExportDialog::refreshCrsButton()
{
    // Zero or below means no EPSG system, so the database is not asked. A positive code without a
    // known name falls back to the number: 32650 would read "EPSG:32650".
    if (epsg_ <= 0) {
        crsButton_->setText(QStringLiteral("块自身坐标系（局部 ENU）"));
        return;
    }
    const QString name = CrsDatabase::instance().lookupEpsg(epsg_).name;
    crsButton_->setText(name.isEmpty() ? QStringLiteral("EPSG:%1").arg(epsg_) : QStringLiteral("EPSG:%1  %2").arg(QString::number(epsg_), name));
}

void ExportDialog::browseTargetFolder()
{
    const QString dir = UserPrompts::current().existingDirectory(this, QStringLiteral("选择导出目录"), targetEdit_->text());
    // An empty answer means no folder was picked, and the text already in the field is kept.
    if (!dir.isEmpty())
        targetEdit_->setText(dir);
}

void ExportDialog::chooseCrs()
{
    const int code = CrsSelectorDialog::selectCrs(this, epsg_);
    // A result of zero or below leaves the present choice and its button text as they are.
    if (code > 0) {
        epsg_ = code;
        refreshCrsButton();
    }
}

// Checks the target in steps that each end with a status text and no side effect on the remembered
// folder, then snapshots the choices and starts the background job.
void ExportDialog::doExport()
{
    // Trimming makes a field of blanks count as empty and drops stray spaces around a pasted path.
    const QString target = targetEdit_->text().trimmed();
    if (target.isEmpty()) {
        statusLabel_->setText(QStringLiteral("请先选择导出目录"));
        return;
    }
    // Refused before anything is made or copied: an export must never write into its own source.
    const QString refusal = exportTargetConflict(target, project_.workingDir());
    // An empty string means there is no conflict; otherwise it is the message to show. Testing
    // before mkpath keeps a refused target from leaving a new folder behind.
    if (!refusal.isEmpty()) {
        statusLabel_->setText(refusal);
        return;
    }
    if (!QDir().mkpath(target)) {
        statusLabel_->setText(QStringLiteral("无法创建导出目录：%1").arg(target));
        return;
    }
    // Remembered only after the folder exists, so a mistyped path that could not be created is not
    // offered next time.
    StudioSettings::setExportFolder(target);

    // Everything the work needs is copied here, and the lambda below captures the job by value.
    // The background function thus reads neither the widgets nor the project record, which belong
    // to the GUI side.
    ExportJob job;
    job.atXmlPath = project_.atXmlPath();
    job.atResultPath = project_.atResultPath();
    job.cacheDir = project_.cacheDir();
    job.projectName = project_.name;
    job.workingDir = project_.workingDir();
    job.targetDir = target;
    job.epsg = epsg_;
    job.exportAt = exportAtBox_->isChecked();
    job.tiePoints = tiePointsBox_->isChecked();
    job.b3dm = b3dmBox_->isChecked();
    job.obj = objBox_->isChecked();
    job.osgb = osgbBox_->isChecked();
    job.las = lasBox_->isChecked();
    job.ortho = orthoBox_->isChecked();
    job.report = reportBox_->isChecked();

    // Disabled until onExportFinished runs, so a second click cannot start another copy into the
    // same folder. The target is captured as well: editing the field meanwhile does not change
    // which folder is logged and opened at the end.
    exportButton_->setEnabled(false);
    statusLabel_->setText(QStringLiteral("正在导出…"));
    runInBackground(this, [job] { return runExportJob(job); },
                    [this, target](const QString& summary) { onExportFinished(summary, target); });
}

// Touches widgets, so it has to run on the GUI thread. It is the counterpart of the disabling in
// doExport: without the first line here the dialog could export just once.
void ExportDialog::onExportFinished(const QString& summary, const QString& target)
{
    exportButton_->setEnabled(true);
    statusLabel_->setText(summary);
    emit logMessage(QStringLiteral("导出完成：%1 → %2").arg(summary, target));
    UserPrompts::current().openUrl(QUrl::fromLocalFile(target));
}
