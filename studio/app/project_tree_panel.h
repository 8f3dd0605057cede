#pragma once
// The upper pane of the project dock: the open project as a tree of its photographs (grouped by
// the camera the packed "at" stage assigns them, else by folder), its five result products and
// its control points. Clicks tell the main window what was selected; the main window selects a
// photograph picked in a view through `selectImageByPath`.
//
// Every item carries its meaning in column 0: Qt::UserRole the kind ("group", "camera", "image",
// "result", "gcp"), Qt::UserRole + 1 the payload (camera id or folder name, photograph path as
// stored, result key), Qt::UserRole + 2 whether a result product exists.
//
// Large projects stay smooth: the stage task file is parsed once per change of its modification
// time (not at every rebuild), the grouping is one pass over the photographs, the items are made
// before they enter the tree, and the lookup for `selectImageByPath` is built on its first use.
// GUI thread only.

#include "scene/image_meta_index.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

class ProjectRecord;
class QTreeWidget;
class QTreeWidgetItem;

// One photograph group of the tree: what its item shows and which photographs fall into it.
struct ProjectTreeGroup {
    QString key;         // "id:<camera id>" or "dir:<folder name>"
    QString text;        // "相机 · …（n）" or "相机组 · …（n）"
    QString payload;     // the camera id in decimal, or the folder name
    QList<int> images;   // indices into the record's photographs, in the record's order
};

// The photograph groups of a project in the order of the first photograph of each; photographs
// the index does not know (or gives camera id 0) are grouped by their folder.
QList<ProjectTreeGroup> groupProjectImages(const QStringList& images, const scene::ImageMetaIndex& index);

// The camera index of a stage task file, read again only when the file's size or modification
// time changed since the last read (or its path did).
class StageIndexCache {
public:
    const scene::ImageMetaIndex& indexFor(const QString& stageTaskFile);
    int reads() const { return readCount; }

private:
    QString path;
    QDateTime modified;
    qint64 size = -1;
    bool present = false;
    scene::ImageMetaIndex index;
    int readCount = 0;
};

class ProjectTreePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kKindRole = Qt::UserRole;
    static constexpr int kPayloadRole = Qt::UserRole + 1;
    static constexpr int kAvailableRole = Qt::UserRole + 2;

    explicit ProjectTreePanel(QWidget* parent = nullptr);

    // Rebuilds the tree from nothing; a null record leaves it empty.
    void rebuild(const ProjectRecord* record, int controlPointCount);
    // Colours a result item and records its flag; unknown keys are ignored.
    void setResultAvailable(const QString& key, bool available);
    // While the flags may be stale (the dock's walk is still looking), a click on a result not
    // marked available is kept; when they are settled (false), that result opens if it exists.
    // A rebuild for another project drops the kept click.
    void setAvailabilityPending(bool pending);
    // Selects and reveals the photograph with the same path key, else the first one of that file
    // name (case ignored), and asks for its info; false when there is none.
    bool selectImageByPath(const QString& path);

    QTreeWidget* treeWidget() const { return tree; }
    const StageIndexCache& stageIndexCache() const { return stageIndex; }

signals:
    void imageActivated(QString path);
    void resultActivated(QString key);
    void gcpActivated();
    void selectionInfoRequested(QString kind, QString payload);

public slots:
    void onItemClicked(QTreeWidgetItem* item);

private:
    void buildImageLookup();

    QTreeWidget* tree = nullptr;
    QTreeWidgetItem* imagesRoot = nullptr;
    QTreeWidgetItem* gcpItem = nullptr;
    QHash<QString, QTreeWidgetItem*> resultItems;
    QString shownProjectDir;
    bool availabilityPending = false;
    QString keptResultClick;  // result key clicked while the flags were pending

    StageIndexCache stageIndex;
    // Built on the first `selectImageByPath` after a rebuild: the first photograph item of each
    // path key and of each case-folded file name, in tree order.
    bool lookupBuilt = false;
    QHash<QString, QTreeWidgetItem*> imageByKey;
    QHash<QString, QTreeWidgetItem*> imageByName;
};
