/*
 * Adds images and positions to an open project from a tabbed dialog and reports the outcome
 * through log signals. Picked files and scanned folders meet in one method, which updates the
 * record, the list of new names and the count together. Folder scans run in the background with
 * the image buttons disabled until the result returns. A position import goes through an alignment
 * dialog and changes the record only once its store has been written. Control points are passed on
 * as a request signal.
 */
#include "app/import_dialog.h"

#include "app/pos_align_dialog.h"
#include "core/background_task.h"
#include "core/project_record.h"
#include "ui/user_prompts.h"
#include "workflow/image_folder_walk.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

ImportDialog::ImportDialog(QWidget* parent, ProjectRecord& record)
    : QDialog(parent), project(record)
{
    setWindowTitle(QStringLiteral("导入数据 — %1").arg(project.name));
    resize(640, 460);

    auto* tabs = new QTabWidget(this);
    tabs->setObjectName(QStringLiteral("importTabs"));
    tabs->addTab(buildImagesPage(), QStringLiteral("影像"));
    tabs->addTab(buildPosPage(), QStringLiteral("POS"));
    tabs->addTab(buildGcpPage(), QStringLiteral("控制点"));
    const int cloudTab = tabs->addTab(buildPointCloudPage(), QStringLiteral("初始点云"));
    tabs->setTabEnabled(cloudTab, false);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->setObjectName(QStringLiteral("dialogButtons"));
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("完成"));
    // Close carries the reject role, yet it is joined to accept: imports are applied to the record
    // as they happen, so there is nothing left to discard when the dialog ends.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs, 1);
    layout->addWidget(buttons);
}

ImportDialog::~ImportDialog() = default;

QWidget* ImportDialog::buildImagesPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    imageCountLabel = new QLabel(page);
    imageCountLabel->setObjectName(QStringLiteral("imageCountLabel"));
    layout->addWidget(imageCountLabel);
    addFilesButton = new QPushButton(QStringLiteral("添加影像文件…"), page);
    addFilesButton->setObjectName(QStringLiteral("addImageFilesButton"));
    connect(addFilesButton, &QPushButton::clicked, this, &ImportDialog::addImageFiles);
    layout->addWidget(addFilesButton);
    addFolderButton = new QPushButton(QStringLiteral("添加影像文件夹（含子目录）…"), page);
    addFolderButton->setObjectName(QStringLiteral("importImageFolderButton"));
    connect(addFolderButton, &QPushButton::clicked, this, &ImportDialog::importImageFolder);
    layout->addWidget(addFolderButton);
    layout->addWidget(new QLabel(QStringLiteral("本次新增："), page));
    addedList = new QListWidget(page);
    addedList->setObjectName(QStringLiteral("addedList"));
    layout->addWidget(addedList, 1);
    // Must come after the label is created, as it writes into it. The same call follows each later
    // addition.
    updateImageCount();
    return page;
}

QWidget* ImportDialog::buildPosPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    posLabel = new QLabel(page);
    posLabel->setObjectName(QStringLiteral("posLabel"));
    posLabel->setWordWrap(true);
    // Shows the import already recorded in the project when the dialog opens; importPos replaces
    // this text after a successful import.
    posLabel->setText(project.posFile.isEmpty()
                          ? QStringLiteral("尚未导入 POS 数据。\n导入后将弹出对齐工具：列映射、坐标系声明、影像匹配确认。")
                          : QStringLiteral("已导入：%1").arg(project.posFile));
    layout->addWidget(posLabel);
    auto* button = new QPushButton(QStringLiteral("导入 POS 文件并对齐…"), page);
    button->setObjectName(QStringLiteral("importPosButton"));
    connect(button, &QPushButton::clicked, this, &ImportDialog::importPos);
    layout->addWidget(button);
    layout->addStretch(1);
    return page;
}

QWidget* ImportDialog::buildGcpPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* text = new QLabel(QStringLiteral("控制点管理（导入文本 / 手动添加 / 刺点标记）在控制点编辑器中完成。\n"
                                           "编辑器内可导入控制点文件并逐点确认，空三时自动参与平差。"),
                            page);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* button = new QPushButton(QStringLiteral("打开控制点编辑器…"), page);
    button->setObjectName(QStringLiteral("gcpEditorButton"));
    // Signal to signal: the dialog just passes the request on, and whoever is connected opens the
    // editor.
    connect(button, &QPushButton::clicked, this, &ImportDialog::gcpEditorRequested);
    layout->addWidget(button);
    layout->addStretch(1);
    return page;
}

QWidget* ImportDialog::buildPointCloudPage()
{
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* text = new QLabel(QStringLiteral("即将支持：导入激光/深度点云，与影像联合重建。"), page);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch(1);
    return page;
}

void ImportDialog::updateImageCount()
{
    imageCountLabel->setText(QStringLiteral("工程当前共 %1 张影像").arg(project.images.size()));
}

// Both buttons change together because both lead to addImages; leaving one enabled would let files
// be added in the middle of a folder scan.
void ImportDialog::setImageButtonsEnabled(bool enabled)
{
    addFilesButton->setEnabled(enabled);
    addFolderButton->setEnabled(enabled);
}

void ImportDialog::addImageFiles()
{
    const QStringList paths = UserPrompts::current().openFileNames(
        this, QStringLiteral("导入影像"), QString(),
        QStringLiteral("影像文件 (*.jpg *.jpeg *.png *.tif *.tiff);;所有文件 (*.*)"));
    // A cancelled prompt gives an empty list, which addImages ignores, so no test is needed here.
    addImages(paths);
}

void ImportDialog::importImageFolder()
{
    // Guards against a second scan however this method is reached, in addition to the disabled
    // buttons.
    if (walkingFolder)
        return;
    const QString folder = UserPrompts::current().existingDirectory(this, QStringLiteral("导入影像文件夹"), QString());
    // Cancelling leaves before the buttons and the flag are touched; past this point both have to
    // be restored by the callback.
    if (folder.isEmpty())
        return;
    // A large tree on a slow card must not freeze the window; the buttons wait for the walk.
    setImageButtonsEnabled(false);
    walkingFolder = true;
    // The worker gets its own copy of the folder path and touches no widget. The callback restores
    // the flag and the buttons before looking at the result, so a folder without images leaves the
    // dialog usable too.
    runInBackground(this, [folder] { return findImageFiles(folder); }, [this](const QStringList& found) {
        walkingFolder = false;
        setImageButtonsEnabled(true);
        if (!found.isEmpty())
            addImages(found);
    });
}

// The shared end of both image paths. It logs one line per call, even when every path was a
// duplicate.
void ImportDialog::addImages(const QStringList& paths)
{
    if (paths.isEmpty())
        return;
    // The old size marks where the new images begin, which relies on the record appending them at
    // the end. With 20 images present and 10 paths of which 3 are duplicates, 7 are added, entries
    // 20 to 26 are listed and the log reports 7 new and 3 skipped.
    const qsizetype before = project.images.size();
    const int added = project.addImages(paths);
    // Sums over the dialog's whole life, while the log line reports a single call.
    addedCount += added;
    for (qsizetype i = before; i < project.images.size(); ++i)
        addedList->addItem(QFileInfo(project.images.at(i)).fileName());
    updateImageCount();
    emit logMessage(QStringLiteral("导入影像 %1 张（重复 %2 张已跳过）").arg(added).arg(paths.size() - added));
}

void ImportDialog::importPos()
{
    const QString posPath = UserPrompts::current().openFileName(this, QStringLiteral("导入 POS 数据"), QString(),
                                                                QStringLiteral("POS 文件 (*.txt *.csv *.pos);;所有文件 (*.*)"));
    if (posPath.isEmpty())
        return;
    // Gets the project's current images to match against, so images added afterwards are not part
    // of this alignment. The object stays alive to the end of the method because its entries and
    // EPSG code are read after it closes.
    PosAlignDialog align(this, posPath, project.images);
    if (align.exec() != QDialog::Accepted)
        return;

    const QString store = project.posJsonPath();
    // Creates the store's folder ahead of the write, since it may not exist yet.
    QDir().mkpath(QFileInfo(store).absolutePath());
    // Only a store written whole counts as imported: the run would otherwise read the old one.
    if (project.projectDir.isEmpty() || !align.writePosJson(store)) {
        emit logMessage(QStringLiteral("警告：POS 数据写入失败：%1").arg(store));
        return;
    }
    // Set after the write has succeeded, so a failed write leaves the previously recorded file and
    // EPSG code in place. The source path kept here is what the tab shows when the dialog is
    // opened again.
    project.posFile = posPath;
    project.inputEpsg = align.epsg;
    const int matched = static_cast<int>(align.entries.size());
    // The strings go in through one arg call, so a percent sign followed by a digit in the file
    // path is not replaced by a later value.
    posLabel->setText(QStringLiteral("已导入：%1\n匹配 %2 张影像（EPSG:%3）")
                          .arg(posPath, QString::number(matched), QString::number(align.epsg)));
    emit logMessage(QStringLiteral("POS 对齐完成：%1 条记录匹配到影像（EPSG:%2），重建时将覆写影像 EXIF GPS")
                        .arg(matched)
                        .arg(align.epsg));
}
