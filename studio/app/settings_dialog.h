#pragma once
// The processing settings of a project in four tabs (triangulation, orthophoto, mesh,
// splatting), loaded from the project record when the dialog is built and written back only by
// `apply` (the opener calls it when the dialog was accepted). Tabs of products the task type
// does not make are disabled but still carry their values; options the engine does not take yet
// are disabled with their stored value kept. The dialog also reaches the output-CRS picker and
// the camera step.

#include <QDialog>

class ProjectRecord;
class ProjectSession;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

class SettingsDialog : public QDialog {
    Q_OBJECT
public:
    // `session`, when given, is the project's session; the camera step holds its runs while the
    // engine packs.
    SettingsDialog(QWidget* parent, ProjectRecord& project, ProjectSession* session = nullptr);
    ~SettingsDialog() override;

    // Writes every widget's value into the record, whatever tab it is on.
    void apply();
    void refreshCrsLabels();

private:
    QWidget* buildAtTab();
    QWidget* buildOrthoTab();
    QWidget* buildMeshTab();
    QWidget* buildGaussianTab();
    void pickOutputCrs();

    ProjectRecord& project;
    ProjectSession* session = nullptr;
    QTabWidget* tabs = nullptr;
    QComboBox* featureDensityCombo = nullptr;
    QComboBox* sceneModeCombo = nullptr;
    QComboBox* shutterCombo = nullptr;
    QPushButton* cameraButton = nullptr;
    QLabel* imagePosCrsLabel = nullptr;
    QPushButton* outputCrsButton = nullptr;
    QComboBox* outputVerticalCombo = nullptr;
    int outputEpsg = 4326;
    QRadioButton* qualityHighRadio = nullptr;
    QRadioButton* qualityMediumRadio = nullptr;
    QRadioButton* qualityLowRadio = nullptr;
    QCheckBox* b3dmCheck = nullptr;
    QCheckBox* objCheck = nullptr;
    QCheckBox* osgbCheck = nullptr;
    QCheckBox* lasCheck = nullptr;
    QPushButton* roiButton = nullptr;
    QCheckBox* waterFlattenCheck = nullptr;
    QDoubleSpinBox* orthoResolutionSpin = nullptr;
    QCheckBox* tile2dCheck = nullptr;
    QCheckBox* sheetOutputCheck = nullptr;
    QCheckBox* smartHoleFillCheck = nullptr;
    QSpinBox* splattingIterationsSpin = nullptr;
};

// Disables an option the engine does not take yet; its stored value stays as loaded.
void markComingSoon(QWidget* widget);
