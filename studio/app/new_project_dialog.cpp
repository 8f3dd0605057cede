/*
 * Asks for a project's name, parent folder, photograph folder and task type, and hands the answers
 * back through getters that read the widgets directly, so there is no second copy to keep in step.
 * The location starts from a rule that weighs the saved folder, the mounted volumes and the home
 * folder. Edits of the name or location run updateDirPreview, which shows the path projectDir
 * would return at that moment. Accepting stores the location as the starting point for the next
 * dialog.
 */
#include "app/new_project_dialog.h"

#include "core/studio_settings.h"
#include "ui/dialog_buttons.h"
#include "ui/user_prompts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStorageInfo>
#include <QVBoxLayout>

namespace {

} // namespace

NewProjectDialog::NewProjectDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("新建工程"));
    setMinimumWidth(560);

    nameEdit = new QLineEdit(QStringLiteral("未命名工程"), this);
    nameEdit->setObjectName(QStringLiteral("nameEdit"));
    locationEdit = new QLineEdit(defaultLocation(), this);
    locationEdit->setObjectName(QStringLiteral("locationEdit"));
    imagesEdit = new QLineEdit(this);
    imagesEdit->setObjectName(QStringLiteral("imagesEdit"));
    imagesEdit->setPlaceholderText(QStringLiteral("可跳过，稍后用「导入数据」补充"));
    pointCloudEdit = new QLineEdit(this);
    pointCloudEdit->setObjectName(QStringLiteral("pointCloudEdit"));
    pointCloudEdit->setPlaceholderText(QStringLiteral("即将支持：点云 + 影像联合重建"));
    pointCloudEdit->setEnabled(false);

    taskCombo = new QComboBox(this);
    taskCombo->setObjectName(QStringLiteral("taskCombo"));
    // The order matters: the disabled entry and the preselected one are picked below by index, 3
    // and 4, so inserting or moving a type means adjusting both numbers.
    const std::pair<const char*, const char*> types[] = {
        {"空三", "at"},
        {"空三 + 正射", "at_ortho"},
        {"空三 + 模型（Mesh）", "at_mesh"},
        {"空三 + 高斯泼溅（即将支持）", "at_gaussian"},
        {"空三 + 正射 + 模型（Mesh）", "at_ortho_mesh"},
    };
    for (const auto& [text, data] : types)
        taskCombo->addItem(QString::fromUtf8(text), QString::fromLatin1(data));
    // Keeps "at_gaussian" visible but not selectable. The cast succeeds because a QComboBox uses a
    // QStandardItemModel by default; with another kind of model the entry would stay selectable.
    if (auto* model = qobject_cast<QStandardItemModel*>(taskCombo->model()))
        model->item(3)->setEnabled(false);
    taskCombo->setCurrentIndex(4);

    dirPreview = new QLabel(this);
    dirPreview->setObjectName(QStringLiteral("dirPreview"));
    dirPreview->setStyleSheet(QStringLiteral("color: #8b8f99;"));

    auto* locationBrowse = new QPushButton(QStringLiteral("浏览…"), this);
    locationBrowse->setObjectName(QStringLiteral("locationBrowse"));
    connect(locationBrowse, &QPushButton::clicked, this, [this] {
        const QString dir =
            UserPrompts::current().existingDirectory(this, QStringLiteral("选择工程位置"), locationEdit->text());
        if (!dir.isEmpty())
            locationEdit->setText(dir);
    });
    auto* imagesBrowse = new QPushButton(QStringLiteral("浏览…"), this);
    imagesBrowse->setObjectName(QStringLiteral("imagesBrowse"));
    connect(imagesBrowse, &QPushButton::clicked, this, [this] {
        const QString dir = UserPrompts::current().existingDirectory(this, QStringLiteral("选择影像目录"), QString());
        if (!dir.isEmpty())
            imagesEdit->setText(dir);
    });
    auto* locationRow = new QHBoxLayout;
    locationRow->addWidget(locationEdit, 1);
    locationRow->addWidget(locationBrowse);
    auto* imagesRow = new QHBoxLayout;
    imagesRow->addWidget(imagesEdit, 1);
    imagesRow->addWidget(imagesBrowse);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("工程名称"), nameEdit);
    form->addRow(QStringLiteral("工程位置"), locationRow);
    form->addRow(QStringLiteral("影像目录"), imagesRow);
    form->addRow(QStringLiteral("点云目录"), pointCloudEdit);
    form->addRow(QStringLiteral("任务类型"), taskCombo);
    form->addRow(QStringLiteral("工程目录"), dirPreview);

    QDialogButtonBox* buttons = addOkCancelRow(this, QStringLiteral("创建"), [this] { onAccept(); });
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("createButton"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    connect(nameEdit, &QLineEdit::textChanged, this, &NewProjectDialog::updateDirPreview);
    connect(locationEdit, &QLineEdit::textChanged, this, &NewProjectDialog::updateDirPreview);
    // The initial texts were set before the signals were connected, so the first preview has to be
    // made by hand.
    updateDirPreview();
}

QString NewProjectDialog::projectName() const
{
    return nameEdit->text().trimmed();
}

QString NewProjectDialog::projectDir() const
{
    // cleanPath drops a trailing slash, so the join does not double it: "D:/work/" with the name "
    // Site A " gives "D:/work/Site A".
    return QDir::cleanPath(locationEdit->text()) + QLatin1Char('/') + projectName();
}

QString NewProjectDialog::imagesDir() const
{
    return imagesEdit->text().trimmed();
}

QString NewProjectDialog::taskType() const
{
    // addItem keeps its second argument under Qt::UserRole, so this returns a word such as
    // "at_ortho_mesh" and not the text on screen.
    return taskCombo->currentData(Qt::UserRole).toString();
}

void NewProjectDialog::updateDirPreview()
{
    dirPreview->setText(QDir::toNativeSeparators(projectDir()));
}

void NewProjectDialog::onAccept()
{
    if (projectName().isEmpty() || locationEdit->text().isEmpty())
        return;
    // Written after the check above and before accept(), so cancelling the dialog leaves the saved
    // location as it was.
    StudioSettings::setNewProjectLocation(locationEdit->text());
    accept();
}

QString NewProjectDialog::defaultLocationFrom(const QString& saved, const QList<VolumeCandidate>& volumes,
                                              const QString& homePath)
{
    // A saved folder wins however little space its volume has. One that was deleted, or whose
    // drive is not mounted, fails isDir() and the volumes are compared instead.
    if (!saved.isEmpty() && QFileInfo(saved).isDir())
        return saved;
    const VolumeCandidate* best = nullptr;
    for (const VolumeCandidate& v : volumes) {
        // A project folder must be one the user can make and that survives a restart.
        if (!v.valid || !v.ready || v.readOnly || !v.writable || v.memoryBacked)
            continue;
        // Of writable volumes with 50 GB and 80 GB free and a read-only one with 200 GB, the 80 GB
        // volume is chosen. The strict comparison keeps the first of two equals.
        if (!best || v.bytesAvailable > best->bytesAvailable)
            best = &v;
    }
    if (best)
        return QDir::cleanPath(best->rootPath + QStringLiteral("/TessalyProjects"));
    return homePath + QStringLiteral("/TessalyProjects");
}

QList<VolumeCandidate> NewProjectDialog::mountedVolumes()
{
    static const QByteArrayList kMemoryTypes = {"tmpfs", "ramfs", "devtmpfs"};
    QList<VolumeCandidate> volumes;
    for (const QStorageInfo& info : QStorageInfo::mountedVolumes()) {
        VolumeCandidate v;
        v.rootPath = info.rootPath();
        v.valid = info.isValid();
        v.ready = info.isReady();
        v.readOnly = info.isReadOnly();
        const QFileInfo root(v.rootPath);
        // The root itself must be writable because the default folder goes directly into it; a
        // volume where the user may write only in some subfolder does not qualify.
        v.writable = root.isDir() && root.isWritable();
        v.memoryBacked = kMemoryTypes.contains(info.fileSystemType());
        v.bytesAvailable = info.bytesAvailable();
        volumes.append(v);
    }
    return volumes;
}

QString NewProjectDialog::defaultLocation()
{
    return defaultLocationFrom(StudioSettings::newProjectLocation(), mountedVolumes(), QDir::homePath());
}
