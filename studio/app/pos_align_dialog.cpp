/*
 * Matches the rows of a POS text file to the project's images under a column mapping the user
 * adjusts, and writes the result as a POS store. The combos and the skip count are gathered by
 * columns(), and a change to one of them makes updatePreview align the file again and refill
 * entries, the summary and the table. The coordinate system and the default sigmas do not affect
 * the matching and are read when writePosJson stores the entries. That method therefore writes
 * what the last preview matched.
 */
#include "app/pos_align_dialog.h"

#include "ui/crs_selector_dialog.h"
#include "ui/dialog_buttons.h"
#include "workflow/crs_display_text.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kNoteStyle = QStringLiteral("color:#9aa;");

QLabel* note(QWidget* parent, const QString& text, const QString& style = QString())
{
    auto* label = new QLabel(text, parent);
    if (!style.isEmpty())
        label->setStyleSheet(style);
    return label;
}

// Returns the 0-based file column, or -1 both for the "无" entry, whose data is -1, and for a combo
// with nothing selected, as when the file has no columns.
int comboColumn(const QComboBox* combo)
{
    return combo->currentIndex() < 0 ? -1 : combo->currentData().toInt();
}

QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // Clears just the editable bit, so the cell can still be selected and copied from.
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

} // namespace

PosAlignDialog::PosAlignDialog(QWidget* parent, const QString& posFile, const QStringList& images)
    : QDialog(parent), posFilePath(posFile), projectImages(images)
{
    setWindowTitle(QStringLiteral("POS 对齐 — %1").arg(QFileInfo(posFilePath).fileName()));
    resize(900, 580);
    // Must be read before the combos are made, since makeColumnCombo offers exactly this many
    // columns.
    columnCount = posColumnCount(posFilePath);

    auto* form = new QFormLayout;

    skipRowsSpin = new QSpinBox(this);
    skipRowsSpin->setObjectName(QStringLiteral("skipRowsSpin"));
    skipRowsSpin->setRange(0, 100);
    skipRowsSpin->setValue(0);
    skipRowsSpin->setFixedWidth(90);
    form->addRow(QStringLiteral("跳过行数"), skipRowsSpin);

    // The defaults assume the order image, east, north, height in the first four columns; the user
    // corrects them for a file laid out differently.
    imageColumnCombo = makeColumnCombo(QStringLiteral("imageColumnCombo"), 0, false);
    eastColumnCombo = makeColumnCombo(QStringLiteral("eastColumnCombo"), 1, false);
    northColumnCombo = makeColumnCombo(QStringLiteral("northColumnCombo"), 2, false);
    heightColumnCombo = makeColumnCombo(QStringLiteral("heightColumnCombo"), 3, false);
    auto* columnRow = new QHBoxLayout;
    columnRow->addWidget(note(this, QStringLiteral("影像名")));
    columnRow->addWidget(imageColumnCombo);
    columnRow->addWidget(note(this, QStringLiteral("经度/东")));
    columnRow->addWidget(eastColumnCombo);
    columnRow->addWidget(note(this, QStringLiteral("纬度/北")));
    columnRow->addWidget(northColumnCombo);
    columnRow->addWidget(note(this, QStringLiteral("高度")));
    columnRow->addWidget(heightColumnCombo);
    form->addRow(QStringLiteral("列映射"), columnRow);

    // The -1 has no effect here: an optional combo starts on "无" whatever default it is given.
    sigmaEastColumnCombo = makeColumnCombo(QStringLiteral("sigmaEastColumnCombo"), -1, true);
    sigmaNorthColumnCombo = makeColumnCombo(QStringLiteral("sigmaNorthColumnCombo"), -1, true);
    sigmaHeightColumnCombo = makeColumnCombo(QStringLiteral("sigmaHeightColumnCombo"), -1, true);
    auto* sigmaRow = new QHBoxLayout;
    sigmaRow->addWidget(note(this, QStringLiteral("σ东")));
    sigmaRow->addWidget(sigmaEastColumnCombo);
    sigmaRow->addWidget(note(this, QStringLiteral("σ北")));
    sigmaRow->addWidget(sigmaNorthColumnCombo);
    sigmaRow->addWidget(note(this, QStringLiteral("σ高")));
    sigmaRow->addWidget(sigmaHeightColumnCombo);
    sigmaRow->addWidget(note(this, QStringLiteral("（米；文件无精度列时留「无」）"), kNoteStyle));
    sigmaRow->addStretch(1);
    form->addRow(QStringLiteral("精度列"), sigmaRow);

    // This text is fixed and pickCrs replaces it only after a choice, so it has to agree with the
    // value epsg starts with.
    crsButton = new QPushButton(QStringLiteral("EPSG:4326  WGS 84（经纬度）"), this);
    crsButton->setObjectName(QStringLiteral("crsButton"));
    connect(crsButton, &QPushButton::clicked, this, &PosAlignDialog::pickCrs);
    form->addRow(QStringLiteral("POS 坐标系"), crsButton);

    defaultSigmaEastSpin = makeSigmaSpin(QStringLiteral("defaultSigmaEastSpin"), 0.03);
    defaultSigmaNorthSpin = makeSigmaSpin(QStringLiteral("defaultSigmaNorthSpin"), 0.03);
    defaultSigmaHeightSpin = makeSigmaSpin(QStringLiteral("defaultSigmaHeightSpin"), 0.05);
    auto* defaultsRow = new QHBoxLayout;
    defaultsRow->addWidget(note(this, QStringLiteral("东")));
    defaultsRow->addWidget(defaultSigmaEastSpin);
    defaultsRow->addWidget(note(this, QStringLiteral("北")));
    defaultsRow->addWidget(defaultSigmaNorthSpin);
    defaultsRow->addWidget(note(this, QStringLiteral("高")));
    defaultsRow->addWidget(defaultSigmaHeightSpin);
    defaultsRow->addWidget(
        note(this, QStringLiteral("（1σ；无精度列或该行精度缺失时使用；默认为后处理固定解量级）"), kNoteStyle));
    defaultsRow->addStretch(1);
    form->addRow(QStringLiteral("默认精度"), defaultsRow);

    summaryLabel = new QLabel(this);
    summaryLabel->setObjectName(QStringLiteral("summaryLabel"));

    // The seven columns are filled by index in updatePreview, so their order and the header labels
    // must change together with the setItem calls there.
    previewTable = new QTableWidget(0, 7, this);
    previewTable->setObjectName(QStringLiteral("previewTable"));
    previewTable->setHorizontalHeaderLabels({QStringLiteral("影像"), QStringLiteral("经度/东"), QStringLiteral("纬度/北"),
                                             QStringLiteral("高度"), QStringLiteral("σ东"), QStringLiteral("σ北"),
                                             QStringLiteral("σ高")});
    previewTable->setColumnWidth(0, 240);
    previewTable->setColumnWidth(1, 140);
    previewTable->setColumnWidth(2, 140);
    previewTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    previewTable->horizontalHeader()->setStretchLastSection(true);
    previewTable->setEditTriggers(QAbstractItemView::NoEditTriggers);

    QDialogButtonBox* buttons = addOkCancelRow(this, QStringLiteral("确认对齐"));

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(summaryLabel);
    layout->addWidget(previewTable, 1);
    layout->addWidget(buttons);

    // Every setting that changes the matching re-runs the preview.
    for (QComboBox* combo : {imageColumnCombo, eastColumnCombo, northColumnCombo, heightColumnCombo,
                             sigmaEastColumnCombo, sigmaNorthColumnCombo, sigmaHeightColumnCombo})
        connect(combo, &QComboBox::currentIndexChanged, this, &PosAlignDialog::updatePreview);
    // Connected after the widgets have their starting values, so building the dialog does not read
    // the file again for each of them. The default sigma boxes are left out because the preview
    // does not show their values.
    connect(skipRowsSpin, &QSpinBox::valueChanged, this, &PosAlignDialog::updatePreview);

    updatePreview();
}

PosAlignDialog::~PosAlignDialog() = default;

QComboBox* PosAlignDialog::makeColumnCombo(const QString& name, int defaultColumn, bool optional)
{
    auto* combo = new QComboBox(this);
    combo->setObjectName(name);
    if (optional)
        combo->addItem(QStringLiteral("无"), -1);
    // Labels count from 1 and the data from 0: "第 3 列" carries 2, the index that comboColumn
    // returns.
    for (int k = 1; k <= columnCount; ++k)
        combo->addItem(QStringLiteral("第 %1 列").arg(k), k - 1);
    // The default is limited to the columns there are. In a file with three columns the height
    // default 3 becomes 2, the last column, which the north combo also starts on. With no columns
    // the combo stays empty.
    if (optional)
        combo->setCurrentIndex(0);
    else if (columnCount > 0)
        combo->setCurrentIndex(std::max(0, std::min(defaultColumn, columnCount - 1)));
    return combo;
}

QDoubleSpinBox* PosAlignDialog::makeSigmaSpin(const QString& name, double initial)
{
    auto* spin = new QDoubleSpinBox(this);
    spin->setObjectName(name);
    // The lower limit keeps a default sigma above zero. Range and decimals are set before the
    // value because setValue clamps and rounds to them.
    spin->setRange(0.01, 50.0);
    spin->setDecimals(3);
    spin->setSingleStep(0.01);
    spin->setSuffix(QStringLiteral(" m"));
    spin->setFixedWidth(100);
    spin->setValue(initial);
    return spin;
}

void PosAlignDialog::pickCrs()
{
    const int code = CrsSelectorDialog::selectCrs(this, epsg);
    // A code of zero or less counts as no choice: the system and the button text stay as they
    // were.
    if (code <= 0)
        return;
    // No new preview is needed, because columns() does not include the code and the coordinates
    // are shown as read; it is passed on when the store is written.
    epsg = code;
    crsButton->setText(crsDisplayText(code));
}

PosColumns PosAlignDialog::columns() const
{
    PosColumns c;
    c.skipRows = skipRowsSpin->value();
    c.image = comboColumn(imageColumnCombo);
    c.east = comboColumn(eastColumnCombo);
    c.north = comboColumn(northColumnCombo);
    c.height = comboColumn(heightColumnCombo);
    c.sigmaEast = comboColumn(sigmaEastColumnCombo);
    c.sigmaNorth = comboColumn(sigmaNorthColumnCombo);
    c.sigmaHeight = comboColumn(sigmaHeightColumnCombo);
    return c;
}

void PosAlignDialog::updatePreview()
{
    // The combos are still being built: the constructor runs the first preview.
    if (!previewTable)
        return;
    // Emptied before the checks, so that leaving early does not keep matches of an earlier mapping
    // for writePosJson.
    entries.clear();
    const PosColumns c = columns();
    // Without a column to read the file offers nothing to match.
    if (c.image < 0 || c.east < 0 || c.north < 0 || c.height < 0)
        return;
    PosAlignment alignment = alignPosFile(posFilePath, projectImages, c);
    if (!alignment.opened)
        return;
    entries = alignment.entries;
    summaryLabel->setText(posSummaryText(alignment, c.sigmaInUse()));

    // Holds back repainting while the cells are filled. Nothing between here and the matching call
    // may return, or the table would stay frozen.
    previewTable->setUpdatesEnabled(false);
    // Going through zero rows deletes the old items before the table grows to the new size.
    previewTable->setRowCount(0);
    previewTable->setRowCount(entries.size());
    for (int row = 0; row < entries.size(); ++row) {
        const PosAlignEntry& e = entries.at(row);
        previewTable->setItem(row, 0, cell(QFileInfo(e.imagePath).fileName()));
        // Eight decimals suit degrees, where 0.00000001 of latitude is about 1 mm on the ground;
        // projected metres get the same format.
        previewTable->setItem(row, 1, cell(QString::number(e.x, 'f', 8)));
        previewTable->setItem(row, 2, cell(QString::number(e.y, 'f', 8)));
        previewTable->setItem(row, 3, cell(QString::number(e.z, 'f', 4)));
        // One flag covers the three sigmas of a row, so they appear together or as three dashes. A
        // dash marks a row without its own accuracy, and the defaults are not filled in here.
        previewTable->setItem(row, 4, cell(e.hasSigma ? QString::number(e.sx, 'f', 3) : QStringLiteral("-")));
        previewTable->setItem(row, 5, cell(e.hasSigma ? QString::number(e.sy, 'f', 3) : QStringLiteral("-")));
        previewTable->setItem(row, 6, cell(e.hasSigma ? QString::number(e.sz, 'f', 3) : QStringLiteral("-")));
    }
    previewTable->setUpdatesEnabled(true);
}

bool PosAlignDialog::writePosJson(const QString& path) const
{
    // Read at the time of writing, so edits made after the last preview count. The order is east,
    // north, height.
    const double sigma[3] = {defaultSigmaEastSpin->value(), defaultSigmaNorthSpin->value(),
                             defaultSigmaHeightSpin->value()};
    // The result is that of writePosStore, so the caller learns from it whether the store was
    // written.
    return writePosStore(path, posStoreObject(entries, epsg, sigma, posFilePath));
}
