#pragma once
// The import dialog of a project: photographs (chosen as files or found by walking a folder
// tree), a POS file aligned by the POS alignment dialog and stored as "pos.json", a way into the
// control-point editor, and the coming initial point clouds. Every import changes the project
// record at once and is reported as one log line; the dialog never saves the project (its opener
// does, when it closes).

#include <QDialog>
#include <QString>
#include <QStringList>

class ProjectRecord;
class QLabel;
class QListWidget;
class QPushButton;

class ImportDialog : public QDialog {
    Q_OBJECT
public:
    ImportDialog(QWidget* parent, ProjectRecord& project);
    ~ImportDialog() override;

    // Photographs added to the project while the dialog was open.
    int imagesAdded() const { return addedCount; }

    void addImageFiles();
    // Walks the chosen folder on the thread pool; the photographs are added (and the log line
    // sent) when the walk is done. Closing the dialog before then adds nothing.
    void importImageFolder();
    // Adds the paths the project does not have yet and logs how many were added and skipped.
    void addImages(const QStringList& paths);
    void importPos();

signals:
    void gcpEditorRequested();
    void logMessage(QString line);

private:
    QWidget* buildImagesPage();
    QWidget* buildPosPage();
    QWidget* buildGcpPage();
    QWidget* buildPointCloudPage();
    void updateImageCount();
    void setImageButtonsEnabled(bool enabled);

    ProjectRecord& project;
    int addedCount = 0;
    QLabel* imageCountLabel = nullptr;
    QListWidget* addedList = nullptr;
    QLabel* posLabel = nullptr;
    QPushButton* addFilesButton = nullptr;
    QPushButton* addFolderButton = nullptr;
    bool walkingFolder = false;
};
