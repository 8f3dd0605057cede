#include "app/project_tree_panel.h"

#include "core/project_record.h"
#include "scene/image_path_key.h"

#include <QAbstractItemView>
#include <QBrush>
#include <QColor>
#include <QFileInfo>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

namespace {

const QColor kPresentColour(QStringLiteral("#37b45d"));
const QColor kAbsentColour(QStringLiteral("#8b8f99"));

struct ResultKind {
    const char* key;
    const char* text;
};

const ResultKind kResults[] = {
    {"at", "空三结果"},
    {"model", "网格模型"},
    {"pointcloud", "点云"},
    {"gaussian", "3D 高斯"},
    {"ortho", "二维地图"},
};

// The last component of the photograph's folder.
QString folderNameOf(const QString& path)
{
    return QFileInfo(QFileInfo(path).path()).fileName();
}

QTreeWidgetItem* makeItem(const QString& text, const QString& kind)
{
    auto* item = new QTreeWidgetItem(QStringList{text});
    item->setData(0, ProjectTreePanel::kKindRole, kind);
    return item;
}

} // namespace

QList<ProjectTreeGroup> groupProjectImages(const QStringList& images, const ImageMetaIndex& index)
{
    const bool haveCameras = !index.cameras.isEmpty() && !index.cameraIdByPathKey.isEmpty();

    // A camera model shared by several cameras is told apart by the folder of each one's first image.
    QHash<QString, int> camerasPerModel;
    for (const ImageMetaCamera& camera : index.cameras)
        ++camerasPerModel[camera.exifId];

    QList<ProjectTreeGroup> groups;
    QHash<QString, qsizetype> groupByKey;
    // Camera names by id, so each camera is looked up once however many photographs it took.
    QHash<int, QString> cameraNameById;

    for (qsizetype i = 0; i < images.size(); ++i) {
        const QString& path = images[i];
        int cameraId = -1;
        if (haveCameras)
            cameraId = index.cameraIdByPathKey.value(imagePathKey(path), -1);

        QString key;
        if (cameraId < 1) {
            const QString folder = folderNameOf(path);
            key = QStringLiteral("dir:") + folder;
            if (!groupByKey.contains(key)) {
                groupByKey.insert(key, groups.size());
                groups.append({key, QStringLiteral("相机组 · %1").arg(folder), folder, {}});
            }
        } else {
            key = QStringLiteral("id:%1").arg(cameraId);
            if (!groupByKey.contains(key)) {
                auto name = cameraNameById.constFind(cameraId);
                if (name == cameraNameById.cend()) {
                    const ImageMetaCamera* camera = index.findCamera(cameraId);
                    QString text = camera && !camera->exifId.isEmpty() ? camera->exifId
                                                                        : QStringLiteral("Camera-%1").arg(cameraId);
                    if (camera && !camera->images.isEmpty() && camerasPerModel.value(camera->exifId) > 1)
                        text = QStringLiteral("%1 · %2").arg(text, folderNameOf(camera->images.first()));
                    name = cameraNameById.insert(cameraId, text);
                }
                groupByKey.insert(key, groups.size());
                groups.append({key, QStringLiteral("相机 · %1").arg(*name), QString::number(cameraId), {}});
            }
        }
        groups[groupByKey.value(key)].images.append(static_cast<int>(i));
    }

    for (ProjectTreeGroup& group : groups)
        group.text += QStringLiteral("（%1）").arg(group.images.size());
    return groups;
}

const ImageMetaIndex& StageIndexCache::indexFor(const QString& stageTaskFile)
{
    const QFileInfo info(stageTaskFile);
    const bool exists = !stageTaskFile.isEmpty() && info.isFile();
    const QDateTime stamp = exists ? info.lastModified() : QDateTime();
    const qint64 bytes = exists ? info.size() : -1;
    if (readCount > 0 && stageTaskFile == path && exists == present && stamp == modified && bytes == size)
        return index;

    path = stageTaskFile;
    present = exists;
    modified = stamp;
    size = bytes;
    index = exists ? readImageMetaIndex(stageTaskFile) : ImageMetaIndex();
    ++readCount;
    return index;
}

ProjectTreePanel::ProjectTreePanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    tree = new QTreeWidget(this);
    tree->setObjectName(QStringLiteral("projectTree"));
    tree->setHeaderHidden(true);
    tree->setIndentation(14);
    // Every item has the same height: the view then lays out ten thousand rows without asking each.
    tree->setUniformRowHeights(true);
    layout->addWidget(tree);
    connect(tree, &QTreeWidget::itemClicked, this, &ProjectTreePanel::onItemClicked);
}

void ProjectTreePanel::rebuild(const ProjectRecord* record, int controlPointCount)
{
    tree->setUpdatesEnabled(false);
    tree->clear();
    resultItems.clear();
    imagesRoot = nullptr;
    gcpItem = nullptr;
    lookupBuilt = false;
    imageByKey.clear();
    imageByName.clear();

    if (!record) {
        tree->setUpdatesEnabled(true);
        return;
    }

    // The whole tree is assembled before it enters the widget, so the model announces it once.
    QList<QTreeWidgetItem*> topLevel;
    imagesRoot = makeItem(QStringLiteral("影像数据（%1）").arg(record->images.size()), QStringLiteral("group"));
    topLevel.append(imagesRoot);

    const ImageMetaIndex& index = stageIndex.indexFor(record->stageTaskFilePath(QStringLiteral("at")));
    const QList<ProjectTreeGroup> groups = groupProjectImages(record->images, index);
    QList<QTreeWidgetItem*> groupItems;
    groupItems.reserve(groups.size());
    for (const ProjectTreeGroup& group : groups) {
        QTreeWidgetItem* groupItem = makeItem(group.text, QStringLiteral("camera"));
        groupItem->setData(0, kPayloadRole, group.payload);
        QList<QTreeWidgetItem*> photos;
        photos.reserve(group.images.size());
        for (int i : group.images) {
            const QString& path = record->images[i];
            QTreeWidgetItem* photo = makeItem(QFileInfo(path).fileName(), QStringLiteral("image"));
            photo->setData(0, kPayloadRole, path);
            photos.append(photo);
        }
        groupItem->addChildren(photos);
        groupItems.append(groupItem);
    }
    imagesRoot->addChildren(groupItems);

    for (const ResultKind& kind : kResults) {
        const QString key = QLatin1String(kind.key);
        QTreeWidgetItem* item = makeItem(QString::fromUtf8(kind.text), QStringLiteral("result"));
        item->setData(0, kPayloadRole, key);
        item->setForeground(0, QBrush(kAbsentColour));
        resultItems.insert(key, item);
        topLevel.append(item);
    }

    gcpItem = makeItem(QStringLiteral("控制点（%1）").arg(controlPointCount), QStringLiteral("gcp"));
    gcpItem->setForeground(0, QBrush(controlPointCount > 0 ? kPresentColour : kAbsentColour));
    topLevel.append(gcpItem);

    tree->addTopLevelItems(topLevel);
    imagesRoot->setExpanded(true);
    tree->setUpdatesEnabled(true);
}

void ProjectTreePanel::setResultAvailable(const QString& key, bool available)
{
    QTreeWidgetItem* item = resultItems.value(key);
    if (!item)
        return;
    item->setForeground(0, QBrush(available ? kPresentColour : kAbsentColour));
    item->setData(0, kAvailableRole, available);
}

void ProjectTreePanel::onItemClicked(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const QString kind = item->data(0, kKindRole).toString();
    const QString payload = item->data(0, kPayloadRole).toString();
    emit selectionInfoRequested(kind, payload);
    if (kind == QLatin1String("image")) {
        emit imageActivated(payload);
    } else if (kind == QLatin1String("result")) {
        if (item->data(0, kAvailableRole).toBool())
            emit resultActivated(payload);
    } else if (kind == QLatin1String("gcp")) {
        emit gcpActivated();
    }
}

void ProjectTreePanel::buildImageLookup()
{
    lookupBuilt = true;
    if (!imagesRoot)
        return;
    for (int g = 0; g < imagesRoot->childCount(); ++g) {
        QTreeWidgetItem* group = imagesRoot->child(g);
        for (int p = 0; p < group->childCount(); ++p) {
            QTreeWidgetItem* photo = group->child(p);
            const QString path = photo->data(0, kPayloadRole).toString();
            // The first photograph in tree order wins both lookups.
            const QString key = imagePathKey(path);
            if (!imageByKey.contains(key))
                imageByKey.insert(key, photo);
            const QString name = QFileInfo(path).fileName().toCaseFolded();
            if (!imageByName.contains(name))
                imageByName.insert(name, photo);
        }
    }
}

bool ProjectTreePanel::selectImageByPath(const QString& path)
{
    if (!imagesRoot)
        return false;
    if (!lookupBuilt)
        buildImageLookup();

    QTreeWidgetItem* photo = imageByKey.value(imagePathKey(path));
    if (!photo)
        photo = imageByName.value(QFileInfo(path).fileName().toCaseFolded());
    if (!photo)
        return false;

    imagesRoot->setExpanded(true);
    if (photo->parent())
        photo->parent()->setExpanded(true);
    tree->setCurrentItem(photo);
    tree->scrollToItem(photo, QAbstractItemView::PositionAtCenter);
    emit selectionInfoRequested(QStringLiteral("image"), photo->data(0, kPayloadRole).toString());
    return true;
}
