#pragma once
// The dialog of the new-project command: the project's name and parent location, an optional
// folder of photographs and the task type, with a preview of the project folder. It creates
// nothing; the main window reads the answers after an accepted exec. The last accepted location
// is remembered in the settings ("newProject/location").

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;

// What the default-location rule needs to know of one mounted volume.
struct VolumeCandidate {
    QString rootPath;
    bool valid = false;
    bool ready = false;
    bool readOnly = true;
    bool writable = false;     // the user can create a folder in its root
    bool memoryBacked = false; // tmpfs and the like: gone at the next start
    qint64 bytesAvailable = 0;
};

class NewProjectDialog : public QDialog {
    Q_OBJECT
public:
    explicit NewProjectDialog(QWidget* parent = nullptr);

    QString projectName() const;
    QString projectDir() const;
    QString imagesDir() const;
    QString taskType() const;

    // The initial location: the saved one when it still exists, else "TessalyProjects" on the
    // writable volume with the most free space, else in the home folder.
    static QString defaultLocation();
    // The same rule over given inputs.
    static QString defaultLocationFrom(const QString& saved, const QList<VolumeCandidate>& volumes,
                                       const QString& homePath);
    static QList<VolumeCandidate> mountedVolumes();

    // Why a typed name cannot be a project's folder, empty when it can: the name is the folder's
    // own name, so it may not be empty after trimming, hold a path separator ("/" or "\\"), ".."
    // or a control character, or be ".".
    static QString nameProblem(const QString& typedName);

    QLineEdit* nameEdit = nullptr;
    QLineEdit* locationEdit = nullptr;
    QLineEdit* imagesEdit = nullptr;
    QLineEdit* pointCloudEdit = nullptr;
    QComboBox* taskCombo = nullptr;
    QLabel* dirPreview = nullptr;
    QLabel* nameError = nullptr; // why "创建" refused the name; hidden while there is none

private:
    void updateDirPreview();
    void onAccept();
};
