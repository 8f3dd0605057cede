#pragma once
// Copies the finished products of one project into a folder the user chooses. Offers only
// what exists on disk, remembers the last target ("export/lastDir"), runs the copying as one
// job on the global thread pool, and when it ends shows the summary, sends it to the session
// log through `logMessage` and opens the target folder.

#include <QDialog>

class ProjectRecord;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;

class ExportDialog : public QDialog {
    Q_OBJECT
public:
    // The record is only read; the dialog never changes or saves it.
    ExportDialog(QWidget* parent, ProjectRecord& project);
    ~ExportDialog() override;

signals:
    void logMessage(QString line);

private:
    void doExport();
    void onExportFinished(const QString& summary, const QString& target);
    void refreshCrsButton();
    void browseTargetFolder();
    void chooseCrs();

    ProjectRecord& project_;
    QLineEdit* targetEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QCheckBox* exportAtBox_ = nullptr;
    QComboBox* formatCombo_ = nullptr;
    QCheckBox* tiePointsBox_ = nullptr;
    QPushButton* crsButton_ = nullptr;
    QCheckBox* undistortBox_ = nullptr;
    QCheckBox* b3dmBox_ = nullptr;
    QCheckBox* objBox_ = nullptr;
    QCheckBox* osgbBox_ = nullptr;
    QCheckBox* lasBox_ = nullptr;
    QCheckBox* orthoBox_ = nullptr;
    QCheckBox* reportBox_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* exportButton_ = nullptr;
    QDialogButtonBox* buttons_ = nullptr;
    int epsg_ = 0; // 0: the block's own local east-north-up frame
};
