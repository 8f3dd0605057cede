#pragma once
// The POS alignment dialog: the user says which column of a POS text file holds the photograph's
// name, east, north, height and (optionally) their accuracies, how many leading lines to skip,
// in which CRS the positions are and which accuracies to assume where a line has none; the
// preview shows at once which lines match photographs of the project. On confirmation the
// opener has the dialog write the POS store "pos.json".

#include "workflow/pos_alignment.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

class PosAlignDialog : public QDialog {
    Q_OBJECT
public:
    PosAlignDialog(QWidget* parent, const QString& posFilePath, const QStringList& projectImages);
    ~PosAlignDialog() override;

    // Re-reads the file with the current settings and refills the summary and the table.
    void updatePreview();
    // Writes "pos.json" from the latest preview whole or not at all; false when it could not be
    // written (the previous file then stays as it was).
    bool writePosJson(const QString& path) const;
    // The column and skip settings as the combos and the spin box show them.
    PosColumns columns() const;

    QString posFilePath;
    QStringList projectImages;
    QList<PosAlignEntry> entries; // latest preview, in file order
    int epsg = 4326;              // declared CRS of the file

private:
    QComboBox* makeColumnCombo(const QString& name, int defaultColumn, bool optional);
    QDoubleSpinBox* makeSigmaSpin(const QString& name, double initial);
    void pickCrs();

    int columnCount = 0;
    QSpinBox* skipRowsSpin = nullptr;
    QComboBox* imageColumnCombo = nullptr;
    QComboBox* eastColumnCombo = nullptr;
    QComboBox* northColumnCombo = nullptr;
    QComboBox* heightColumnCombo = nullptr;
    QComboBox* sigmaEastColumnCombo = nullptr;
    QComboBox* sigmaNorthColumnCombo = nullptr;
    QComboBox* sigmaHeightColumnCombo = nullptr;
    QPushButton* crsButton = nullptr;
    QDoubleSpinBox* defaultSigmaEastSpin = nullptr;
    QDoubleSpinBox* defaultSigmaNorthSpin = nullptr;
    QDoubleSpinBox* defaultSigmaHeightSpin = nullptr;
    QLabel* summaryLabel = nullptr;
    QTableWidget* previewTable = nullptr;
};
