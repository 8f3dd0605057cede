/*
 * Builds the tree of photographs, result products and control points, and turns clicks into
 * signals. rebuild reads the camera index through a cache, groups the photographs by camera or
 * folder and creates all items anew. Roles on the items carry kind, payload and availability, and
 * the click handler decides from these alone. A click on a result whose availability is still
 * being looked up is kept and replayed when the lookup ends. The tables for finding a photograph
 * by path are made on the first search after a rebuild.
 */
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

#include <utility>

namespace {

const QColor kPresentColour(QStringLiteral("#37b45d"));
const QColor kAbsentColour(QStringLiteral("#8b8f99"));

struct ResultKind {
    const char* key;
    const char* text;
};

// The order here is the order in the tree. The keys must equal those the callers give to
// setResultAvailable; one that matches no entry is silently ignored.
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
    // For "/data/north/a.jpg" the inner call gives "/data/north" and the outer one "north".
    return QFileInfo(QFileInfo(path).path()).fileName();
}

// The item has no parent yet; the caller owns it until it is added to a parent item or to the
// tree.
QTreeWidgetItem* makeItem(const QString& text, const QVariant& kind)
{
    auto* item = new QTreeWidgetItem;
    item->setText(0, text);
    item->setData(0, ProjectTreePanel::kKindRole, kind);
    return item;
}

// The file name of a path (what QFileInfo::fileName gives), without building a QFileInfo for each
// of ten thousand photographs.
QString fileNameOf(const QString& path)
{
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

// Puts each photograph in exactly one group, in the order in which groups first appear.
// Photographs with a known camera are grouped by its id, the others by folder name, so both sorts
// of group can occur in one project.
QList<ProjectTreeGroup> groupProjectImages(const QStringList& images, const scene::ImageMetaIndex& index)
{
    // Both tables are needed: one maps a photograph to a camera id, the other describes that
    // camera. If either is empty, grouping is by folder throughout.
    const bool haveCameras = !index.cameras.isEmpty() && !index.cameraIdByPathKey.isEmpty();

    // A camera model shared by several cameras is told apart by the folder of each one's first image.
    QHash<QString, int> camerasPerModel;
    for (const scene::ImageMetaCamera& camera : index.cameras)
        ++camerasPerModel[camera.exifId];

    QList<ProjectTreeGroup> groups;
    // Groups by camera id and by folder name; their key texts are made once per group.
    QHash<int, qsizetype> groupByCamera;
    QHash<QString, qsizetype> groupByFolder;

    for (qsizetype i = 0; i < images.size(); ++i) {
        const QString& path = images[i];
        const int cameraId = haveCameras ? index.cameraIdByPathKey.value(scene::imagePathKey(path), -1) : -1;

        qsizetype group = -1;
        // Valid camera ids start at 1; the default of -1 for an unlisted photograph lands here
        // too.
        if (cameraId < 1) {
            const QString folder = folderNameOf(path);
            auto found = groupByFolder.constFind(folder);
            if (found == groupByFolder.cend()) {
                // The size before the append is the index of the group about to be added. Indexes
                // are stored and not pointers, because the list may move its elements as it grows.
                found = groupByFolder.insert(folder, groups.size());
                groups.append({QStringLiteral("dir:") + folder, QStringLiteral("相机组 · %1").arg(folder), folder, {}});
            }
            group = *found;
        } else {
            auto found = groupByCamera.constFind(cameraId);
            if (found == groupByCamera.cend()) {
                const scene::ImageMetaCamera* camera = index.findCamera(cameraId);
                QString name = camera && !camera->exifId.isEmpty() ? camera->exifId : QStringLiteral("Camera-%1").arg(cameraId);
                // If cameras 1 and 2 both have model X and their first images lie in "north" and
                // "south", the names become "X · north" and "X · south". Cameras without a model
                // share the empty key and get the folder in the same way.
                if (camera && !camera->images.isEmpty() && camerasPerModel.value(camera->exifId) > 1)
                    name = QStringLiteral("%1 · %2").arg(name, folderNameOf(camera->images.first()));
                found = groupByCamera.insert(cameraId, groups.size());
                groups.append({QStringLiteral("id:%1").arg(cameraId), QStringLiteral("相机 · %1").arg(name),
                               QString::number(cameraId), {}});
            }
            group = *found;
        }
        // Stores the position in the project's image list, which rebuild uses to fetch the path.
        groups[group].images.append(static_cast<int>(i));
    }

    // The counts are known only after the loop over all photographs, so they are added to the
    // titles last.
    for (ProjectTreeGroup& group : groups)
        group.text += QStringLiteral("（%1）").arg(group.images.size());
    return groups;
}

// Reads the index file again only when its path, existence, modification time or size differs from
// the last call. A missing file is remembered too, as an empty index with size -1. The returned
// reference points to the member, so its content changes with the next reread.
const scene::ImageMetaIndex& StageIndexCache::indexFor(const QString& stageTaskFile)
{
    const QFileInfo info(stageTaskFile);
    const bool exists = !stageTaskFile.isEmpty() && info.isFile();
    const QDateTime stamp = exists ? info.lastModified() : QDateTime();
    const qint64 bytes = exists ? info.size() : -1;
    // The count guards the first call, when the stored values do not yet describe any read.
    if (readCount > 0 && stageTaskFile == path && exists == present && stamp == modified && bytes == size)
        return index;

    path = stageTaskFile;
    present = exists;
    modified = stamp;
    size = bytes;
    index = exists ? scene::readImageMetaIndex(stageTaskFile) : scene::ImageMetaIndex();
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
    // Deletes all items, so every stored pointer to one has to be dropped with it: the result
    // items, the two roots and the photograph lookups.
    tree->clear();
    resultItems.clear();
    imagesRoot = nullptr;
    gcpItem = nullptr;
    lookupBuilt = false;
    imageByKey.clear();
    imageByName.clear();
    const QString dir = record ? record->projectDir : QString();
    // A refresh of the same project keeps a waiting click; changing to another project drops it,
    // as the result key would otherwise open something there.
    if (dir != shownProjectDir)
        keptResultClick.clear();
    shownProjectDir = dir;

    if (!record) {
        // Updates were switched off above and must be switched on again on this path too, or the
        // emptied tree would not repaint.
        tree->setUpdatesEnabled(true);
        return;
    }

    // The whole tree is assembled before it enters the widget, so the model announces it once.
    QList<QTreeWidgetItem*> topLevel;
    imagesRoot = makeItem(QStringLiteral("影像数据（%1）").arg(record->images.size()), QVariant(QStringLiteral("group")));
    topLevel.append(imagesRoot);

    const scene::ImageMetaIndex& index = stageIndex.indexFor(record->stageTaskFilePath(QStringLiteral("at")));
    const QList<ProjectTreeGroup> groups = groupProjectImages(record->images, index);
    // One shared value per kind: every item refers to the same text.
    const QVariant cameraKind(QStringLiteral("camera"));
    const QVariant imageKind(QStringLiteral("image"));
    QList<QTreeWidgetItem*> groupItems;
    groupItems.reserve(groups.size());
    for (const ProjectTreeGroup& group : groups) {
        QTreeWidgetItem* groupItem = makeItem(group.text, cameraKind);
        groupItem->setData(0, kPayloadRole, group.payload);
        QList<QTreeWidgetItem*> photos;
        photos.reserve(group.images.size());
        for (int i : group.images) {
            const QString& path = record->images[i];
            QTreeWidgetItem* photo = makeItem(fileNameOf(path), imageKind);
            photo->setData(0, kPayloadRole, path);
            photos.append(photo);
        }
        groupItem->addChildren(photos);
        groupItems.append(groupItem);
    }
    imagesRoot->addChildren(groupItems);

    for (const ResultKind& kind : kResults) {
        const QString key = QLatin1String(kind.key);
        QTreeWidgetItem* item = makeItem(QString::fromUtf8(kind.text), QVariant(QStringLiteral("result")));
        // No availability role is set yet; an unset role reads as false, so a new result item does
        // not open until setResultAvailable marks it.
        item->setData(0, kPayloadRole, key);
        item->setForeground(0, QBrush(kAbsentColour));
        resultItems.insert(key, item);
        topLevel.append(item);
    }

    gcpItem = makeItem(QStringLiteral("控制点（%1）").arg(controlPointCount), QVariant(QStringLiteral("gcp")));
    gcpItem->setForeground(0, QBrush(controlPointCount > 0 ? kPresentColour : kAbsentColour));
    topLevel.append(gcpItem);

    tree->addTopLevelItems(topLevel);
    // Expansion is a state of the view, so it can be set only once the item belongs to the tree.
    imagesRoot->setExpanded(true);
    tree->setUpdatesEnabled(true);
}

void ProjectTreePanel::setResultAvailable(const QString& key, bool available)
{
    QTreeWidgetItem* item = resultItems.value(key);
    if (!item)
        return;
    item->setForeground(0, QBrush(available ? kPresentColour : kAbsentColour));
    // The colour is for the eye; this role is what the click handler and the replay test.
    item->setData(0, kAvailableRole, available);
}

void ProjectTreePanel::setAvailabilityPending(bool pending)
{
    availabilityPending = pending;
    if (pending)
        return;
    // Taking the key out and clearing it in one step makes the replay happen at most once. If the
    // result turned out to be absent, the click is forgotten.
    const QString key = std::exchange(keptResultClick, QString());
    const QTreeWidgetItem* item = resultItems.value(key);
    if (item && item->data(0, kAvailableRole).toBool())
        emit resultActivated(key);
}

void ProjectTreePanel::onItemClicked(QTreeWidgetItem* item)
{
    if (!item)
        return;
    const QString kind = item->data(0, kKindRole).toString();
    const QString payload = item->data(0, kPayloadRole).toString();
    // Sent for every kind of item, so the information view follows the selection even where
    // nothing is opened. Group nodes and the control point item open or activate differently: the
    // former do nothing more.
    emit selectionInfoRequested(kind, payload);
    if (kind == QLatin1String("image")) {
        emit imageActivated(payload);
    } else if (kind == QLatin1String("result")) {
        if (item->data(0, kAvailableRole).toBool())
            emit resultActivated(payload);
        else if (availabilityPending)
            keptResultClick = payload;
    } else if (kind == QLatin1String("gcp")) {
        emit gcpActivated();
    }
}

void ProjectTreePanel::buildImageLookup()
{
    // Set even when there is no tree, so an empty lookup is not rebuilt on each search; rebuild
    // resets it.
    lookupBuilt = true;
    if (!imagesRoot)
        return;
    for (int g = 0; g < imagesRoot->childCount(); ++g) {
        QTreeWidgetItem* group = imagesRoot->child(g);
        for (int p = 0; p < group->childCount(); ++p) {
            QTreeWidgetItem* photo = group->child(p);
            const QString path = photo->data(0, kPayloadRole).toString();
            // The first photograph in tree order wins both lookups.
            const QString key = scene::imagePathKey(path);
            if (!imageByKey.contains(key))
                imageByKey.insert(key, photo);
            // Names are case-folded, so "IMG_1.JPG" and "img_1.jpg" meet in one entry.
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

    QTreeWidgetItem* photo = imageByKey.value(scene::imagePathKey(path));
    // The name is the second choice, for a path whose folder differs from the one in the project.
    // Where several photographs share a name, this finds the first in tree order.
    if (!photo)
        photo = imageByName.value(QFileInfo(path).fileName().toCaseFolded());
    if (!photo)
        return false;

    imagesRoot->setExpanded(true);
    if (photo->parent())
        photo->parent()->setExpanded(true);
    tree->setCurrentItem(photo);
    tree->scrollToItem(photo, QAbstractItemView::PositionAtCenter);
    // Selecting from code does not emit itemClicked, so the information request is sent by hand.
    // imageActivated is not sent: the photograph is shown as selected but not opened.
    emit selectionInfoRequested(QStringLiteral("image"), photo->data(0, kPayloadRole).toString());
    return true;
}
