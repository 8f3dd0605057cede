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
    // Latest preview, in file order: the matched lines whose position is valid in the declared
    // CRS, what "pos.json" gets. The preview also shows the others, marked.
    QList<PosAlignEntry> entries;
    int epsg = 4326; // declared CRS of the file
    // Matched lines left out because their position is out of range.
    int outOfRange() const { return range.outOfRange; }

    // "确认对齐": refused, with a warning, when every matched line is out of range in the
    // declared CRS (nothing would be aligned); the check uses the CRS declared now.
    void accept() override;

private:
    QComboBox* makeColumnCombo(const QString& name, int defaultColumn, bool optional);
    QDoubleSpinBox* makeSigmaSpin(const QString& name, double initial);
    void pickCrs();

    bool declaredGeographic() const;
    // Splits `matched` into the valid `entries` and the range check, for the declared CRS.
    void checkRange();

    int columnCount = 0;
    QList<PosAlignEntry> matched; // every matched line of the latest preview
    PosRangeCheck range;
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
