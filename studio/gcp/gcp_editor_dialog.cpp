/*
 * Edits a set of control points in place and ties four views to it. Choosing a table row ranks the
 * photographs for that point, choosing a photograph loads it with its mark and predicted position,
 * and a click there is written back to the point's observations and re-ranks the list. Two flags,
 * updating and fillingCandidates, keep the program's own changes to the widgets from being taken
 * as the user's. Photograph positions load on a worker thread, after which the ranking and
 * warnings are worked out again. A copy of the opening points decides whether closing has to ask.
 */
#include "gcp/gcp_editor_dialog.h"

#include "gcp/gcp_column_guess.h"
#include "gcp/gcp_mark_view.h"
#include "gcp/gcp_plausibility.h"
#include "gcp/gcp_thumb_strip.h"
#include "scene/at_result_binary.h"
#include "scene/crs_database.h"
#include "scene/crs_label.h"
#include "scene/gcp_set.h"
#include "scene/text_fields.h"
#include "ui/dialog_buttons.h"
#include "ui/user_prompts.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <cmath>

namespace {

// These lines are also what the columns are guessed from, so the guessed skip can't exceed 8,
// though the user may raise it to 20. The preview label spells out the same 8 in its text; change
// both together.
constexpr int kPreviewLines = 8;

// Surveyors' text: the first lines shown, the guessed columns offered for correction.
class GcpImportDialog : public QDialog
{
public:
    GcpImportDialog(QWidget* parent, const QString& path) : QDialog(parent)
    {
        setWindowTitle(QStringLiteral("导入控制点 — 列映射"));
        resize(560, 400);
        auto* box = new QVBoxLayout(this);
        box->addWidget(new QLabel(QStringLiteral("文件预览（前 8 行）："), this));
        const QStringList lines = readFirstLines(path, kPreviewLines);
        auto* preview = new QPlainTextEdit(this);
        preview->setObjectName(QStringLiteral("previewText"));
        preview->setReadOnly(true);
        preview->setStyleSheet(QStringLiteral("font-family: Consolas, monospace;"));
        preview->setPlainText(lines.join(QLatin1Char('\n')));
        box->addWidget(preview, 1);

        const GcpColumnGuess guess = guessGcpColumns(lines);
        auto* form = new QFormLayout;
        skipLinesSpin = new QSpinBox(this);
        skipLinesSpin->setObjectName(QStringLiteral("skipLinesSpin"));
        // The upper end matches the cap in guessGcpColumns. QSpinBox clamps what it is given, so a
        // higher cap there would be cut here silently.
        skipLinesSpin->setRange(0, 20);
        skipLinesSpin->setValue(guess.mapping.skipLines);
        form->addRow(QStringLiteral("跳过头部行数"), skipLinesSpin);
        // Builds one column chooser. Labels count from 1 while the index counts from 0, as in the
        // mapping: CASS east, index 2, shows as "第 3 列". The guess keeps its columns below
        // columnCount, so the index has an entry.
        auto column = [&](const char* name, int index) {
            auto* combo = new QComboBox(this);
            combo->setObjectName(QString::fromLatin1(name));
            for (int i = 1; i <= guess.columnCount; ++i)
                combo->addItem(QStringLiteral("第 %1 列").arg(i));
            combo->setCurrentIndex(index);
            return combo;
        };
        nameColumnCombo = column("nameColumnCombo", guess.mapping.nameColumn);
        eastColumnCombo = column("eastColumnCombo", guess.mapping.eastColumn);
        northColumnCombo = column("northColumnCombo", guess.mapping.northColumn);
        heightColumnCombo = column("heightColumnCombo", guess.mapping.altColumn);
        form->addRow(QStringLiteral("点名"), nameColumnCombo);
        form->addRow(QStringLiteral("东坐标 / 经度"), eastColumnCombo);
        form->addRow(QStringLiteral("北坐标 / 纬度"), northColumnCombo);
        form->addRow(QStringLiteral("高程"), heightColumnCombo);
        box->addLayout(form);

        auto* note = new QLabel(QStringLiteral("注意：若测量文件为“点名 X(北) Y(东) H”格式，请把北坐标映射到 X 列；CASS 格式“点名,编码,Y(东),X(北),H”已自动识别。导入后若与影像相距过远，对话框会提示并可一键交换东北列。"),
                                this);
        note->setStyleSheet(QStringLiteral("color:#888;"));
        note->setWordWrap(true);
        box->addWidget(note);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        box->addWidget(buttons);
    }

    // Reads the user's choice back from the widgets, so call it while the dialog object still
    // exists. An entry's position in a combo is the zero-based column number itself.
    GcpColumnMapping mapping() const
    {
        GcpColumnMapping m;
        m.nameColumn = nameColumnCombo->currentIndex();
        m.eastColumn = eastColumnCombo->currentIndex();
        m.northColumn = northColumnCombo->currentIndex();
        m.altColumn = heightColumnCombo->currentIndex();
        m.skipLines = skipLinesSpin->value();
        return m;
    }

private:
    QSpinBox* skipLinesSpin = nullptr;
    QComboBox* nameColumnCombo = nullptr;
    QComboBox* eastColumnCombo = nullptr;
    QComboBox* northColumnCombo = nullptr;
    QComboBox* heightColumnCombo = nullptr;
};

QString fileNameOf(const QString& path)
{
    return QFileInfo(path).fileName();
}

// Order counts: the same marks in another sequence are reported as different. Pixel values are
// compared exactly, without a tolerance.
bool sameObservations(const QList<GcpObservation>& a, const QList<GcpObservation>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].imagePath != b[i].imagePath || a[i].u != b[i].u || a[i].v != b[i].v)
            return false;
    return true;
}

// Backs the question asked on closing. A field the dialog learns to edit must be compared here
// too, or a change to it alone would be lost without asking. Values are compared, not edits, so
// typing the old number back counts as unchanged.
bool samePoints(const QList<GcpPoint>& a, const QList<GcpPoint>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const GcpPoint& p = a[i];
        const GcpPoint& q = b[i];
        if (p.id != q.id || p.east != q.east || p.north != q.north || p.alt != q.alt || p.usage != q.usage ||
            p.horAcc != q.horAcc || p.verAcc != q.verAcc || !sameObservations(p.observations, q.observations))
            return false;
    }
    return true;
}

} // namespace

// The set must be non-null and outlive the dialog, which keeps the pointer and writes through it.
// openedPoints is copied from it before anything can be edited.
GcpEditorDialog::GcpEditorDialog(QWidget* parent, GcpSet* set, const QStringList& paths, int code,
                                 const QString& atResultPath, const QString& cache)
    : QDialog(parent), gcps(set), openedPoints(set->points), openedEpsg(code), imagePaths(paths), cacheDir(cache),
      epsgCode(code)
{
    setWindowTitle(QStringLiteral("控制点管理与刺点"));
    resize(1380, 860);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);

    // The load runs on this thread, hence the wait cursor. Without an existing result file
    // atResult keeps no photographs, and the candidate notes may then show distances instead.
    if (!atResultPath.isEmpty() && QFileInfo::exists(atResultPath)) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        atResult = scene::loadAtResult(atResultPath, false, false);
        QApplication::restoreOverrideCursor();
    }

    auto* box = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto button = [this](const QString& text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    QPushButton* importButton = button(QStringLiteral("导入控制点文件…"), "importButton");
    QPushButton* addButton = button(QStringLiteral("添加点"), "addButton");
    QPushButton* removeButton = button(QStringLiteral("删除点"), "removeButton");
    QPushButton* crsButton = button(QStringLiteral("控制点/成果坐标系…"), "crsButton");
    crsLabel = new QLabel(this);
    crsLabel->setObjectName(QStringLiteral("crsLabel"));
    crsLabel->setStyleSheet(QStringLiteral("color:#8be9fd;"));
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    statusLabel->setStyleSheet(QStringLiteral("color:#888;"));
    top->addWidget(importButton);
    top->addWidget(addButton);
    top->addWidget(removeButton);
    top->addSpacing(12);
    top->addWidget(crsButton);
    top->addWidget(crsLabel);
    top->addStretch();
    top->addWidget(statusLabel);
    box->addLayout(top);

    // Starts hidden; checkPlausibility decides when it appears and whether the swap button is
    // offered with it.
    warningPanel = new QWidget(this);
    warningPanel->setObjectName(QStringLiteral("warningPanel"));
    warningPanel->setStyleSheet(QStringLiteral("background:#3a2f1a; border:1px solid #ffb86c; border-radius:3px;"));
    auto* warn = new QHBoxLayout(warningPanel);
    warn->setContentsMargins(8, 4, 8, 4);
    warningLabel = new QLabel(warningPanel);
    warningLabel->setObjectName(QStringLiteral("warningLabel"));
    warningLabel->setStyleSheet(QStringLiteral("color:#ffb86c; border:none; background:transparent;"));
    warningLabel->setWordWrap(true);
    swapButton = new QPushButton(QStringLiteral("交换东北列"), warningPanel);
    swapButton->setObjectName(QStringLiteral("swapButton"));
    swapButton->setStyleSheet(QStringLiteral("background:#5a4520; color:#ffd; border:1px solid #ffb86c; padding:2px 10px;"));
    warn->addWidget(warningLabel, 1);
    warn->addWidget(swapButton);
    warningPanel->hide();
    box->addWidget(warningPanel);

    auto* split = new QSplitter(Qt::Horizontal, this);
    auto* left = new QWidget(split);
    left->setMinimumWidth(400);
    auto* leftBox = new QVBoxLayout(left);
    leftBox->setContentsMargins(0, 0, 0, 0);
    pointTable = new QTreeWidget(left);
    pointTable->setObjectName(QStringLiteral("pointTable"));
    candidateList = new QListWidget(left);
    candidateList->setObjectName(QStringLiteral("candidateList"));
    leftBox->addWidget(pointTable, 3);
    leftBox->addWidget(new QLabel(QStringLiteral("影像（● 已刺，◎ 候选）："), left));
    leftBox->addWidget(candidateList, 4);
    auto* right = new QSplitter(Qt::Vertical, split);
    markView = new GcpMarkView(right);
    markView->setObjectName(QStringLiteral("markView"));
    thumbStrip = new GcpThumbStrip(cacheDir + QStringLiteral("/thumbs"), right);
    thumbStrip->setObjectName(QStringLiteral("thumbStrip"));
    thumbStrip->setMinimumHeight(160);
    right->addWidget(markView);
    right->addWidget(thumbStrip);
    right->setStretchFactor(0, 1);
    right->setStretchFactor(1, 0);
    right->setSizes({640, 160});
    split->addWidget(left);
    split->addWidget(right);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 3);
    split->setSizes({420, 960});
    box->addWidget(split, 1);

    auto* bottom = new QHBoxLayout;
    hintLabel = new QLabel(QStringLiteral("左键单击落点，拖动平移，滚轮缩放，右键清除本影像观测"), this);
    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    hintLabel->setTextFormat(Qt::PlainText);  // it shows point names and file names
    hintLabel->setStyleSheet(QStringLiteral("color:#888;"));
    QDialogButtonBox* buttons = addOkCancelRow(this, QStringLiteral("保存"));
    bottom->addWidget(hintLabel);
    bottom->addStretch();
    bottom->addWidget(buttons);
    box->addLayout(bottom);

    pointTable->setColumnCount(6);
    pointTable->setHeaderLabels({QStringLiteral("点名"), QStringLiteral("东/经度"), QStringLiteral("北/纬度"),
                                 QStringLiteral("高程"), QStringLiteral("类型"), QStringLiteral("观测")});
    pointTable->setRootIsDecorated(false);
    // A cell of its own is current, so the arrow keys reach every column and an edit by keyboard
    // lands in the cell the frame shows (with whole rows selected they only scrolled sideways).
    pointTable->setSelectionBehavior(QAbstractItemView::SelectItems);
    pointTable->header()->setSectionResizeMode(QHeaderView::ResizeToContents);

    connect(importButton, &QPushButton::clicked, this, &GcpEditorDialog::importPoints);
    connect(addButton, &QPushButton::clicked, this, &GcpEditorDialog::addPoint);
    connect(removeButton, &QPushButton::clicked, this, &GcpEditorDialog::removePoint);
    connect(crsButton, &QPushButton::clicked, this, &GcpEditorDialog::chooseCrs);
    connect(swapButton, &QPushButton::clicked, this, &GcpEditorDialog::swapEastNorth);
    // Another point starts at its own first-ranked photograph, so the old photograph selection is
    // not kept.
    connect(pointTable, &QTreeWidget::currentItemChanged, this, [this] { refreshCandidates(false); });
    connect(pointTable, &QTreeWidget::itemChanged, this, &GcpEditorDialog::onCellEdited);
    connect(candidateList, &QListWidget::currentItemChanged, this, &GcpEditorDialog::showCandidateImage);
    connect(thumbStrip, &GcpThumbStrip::pathActivated, this, &GcpEditorDialog::selectCandidateByPath);
    connect(markView, &GcpMarkView::markPlaced, this, &GcpEditorDialog::onMarkPlaced);
    connect(markView, &GcpMarkView::markCleared, this, &GcpEditorDialog::onMarkCleared);

    // The order matters. setCrs comes first because the table's decimals and the ranking depend on
    // it, and the signals are already connected, so selecting row 0 fills the candidate list. With
    // no points, -1 makes rebuildTable fill it directly. Positions arrive later and refresh both
    // list and warnings.
    setCrs(epsgCode);
    rebuildTable(gcps->points.isEmpty() ? -1 : 0);
    startGeoLoad();
}

// geoWatcher is non-null only while a load is pending. Disconnecting first keeps the finished
// signal from reaching a dialog being destroyed; then the shared flag asks the worker to stop, and
// the wait blocks until it has returned.
GcpEditorDialog::~GcpEditorDialog()
{
    if (geoWatcher) {
        geoWatcher->disconnect(this);
        if (geoCancel)
            geoCancel->exchange(true);
        geoWatcher->waitForFinished();
    }
}

bool GcpEditorDialog::hasUnsavedChanges() const
{
    return epsgCode != openedEpsg || !samePoints(gcps->points, openedPoints);
}

void GcpEditorDialog::reject()
{
    // Saving goes through accept(), since the caller saves on acceptance. Discarding falls through
    // to the base reject but does not put openedPoints back: the caller's set still holds the
    // edits, and it is for the caller to drop them.
    if (hasUnsavedChanges()) {
        const QMessageBox::StandardButton answer = UserPrompts::current().saveDiscardCancel(
            this, QStringLiteral("控制点管理与刺点"), QStringLiteral("保存对控制点的修改吗？"));
        if (answer == QMessageBox::Save) {
            accept();
            return;
        }
        if (answer == QMessageBox::Cancel)
            return;
    }
    QDialog::reject();
}

void GcpEditorDialog::keyPressEvent(QKeyEvent* event)
{
    // The cell's editor has already committed its text; the key must not reach the default
    // button as well.
    QWidget* focus = focusWidget();
    // The focus may be the table itself or a widget inside it, such as a cell's editor or a type
    // combo, so both are tested.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && focus &&
        (focus == pointTable || pointTable->isAncestorOf(focus))) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Packs the values cached by setCrs, which spares a database query for each ranking or prediction.
GcpCrs GcpEditorDialog::crs() const
{
    GcpCrs c;
    c.isGeographic = isGeographic;
    c.tm = tmParams;
    return c;
}

// Table rows follow the order of gcps->points, so a row number is also an index into that list.
// This holds as long as whoever adds or removes points rebuilds the table. Returns -1 when no cell
// is current.
int GcpEditorDialog::currentRow() const
{
    QTreeWidgetItem* item = pointTable->currentItem();
    return item ? pointTable->indexOfTopLevelItem(item) : -1;
}

// The pointer goes into the list's own storage, so adding or removing a point can invalidate it.
// Fetch it anew in each operation instead of keeping it.
GcpPoint* GcpEditorDialog::currentPoint()
{
    const int row = currentRow();
    return row >= 0 && row < gcps->points.size() ? &gcps->points[row] : nullptr;
}

// Changes how the coordinates are read, not the numbers themselves. It leaves the table and
// ranking as they are; chooseCrs rebuilds them afterwards.
void GcpEditorDialog::setCrs(int code)
{
    epsgCode = code;
    CrsDatabase& db = CrsDatabase::instance();
    isGeographic = db.isGeographicEpsg(code);
    // Reset first, so that a geographic system doesn't carry the projection of the previous one.
    tmParams = TmParams();
    if (!isGeographic)
        tmParams = db.queryTmParams(code);
    crsLabel->setText(crsLabelText(code, db.lookupEpsg(code).name));
    updateCandidateStatus();
}

void GcpEditorDialog::rebuildTable(int row)
{
    // Setting cell text emits itemChanged, which onCellEdited would otherwise write back to the
    // points in its rounded form.
    updating = true;
    pointTable->clear();
    // Degrees need more digits than metres: 0.00000001 degree of latitude is about 1.1 mm on the
    // ground, close to the 0.001 m shown for projected values.
    const int decimals = isGeographic ? 8 : 3;
    for (int i = 0; i < gcps->points.size(); ++i) {
        const GcpPoint& p = gcps->points[i];
        auto* item = new QTreeWidgetItem(pointTable);
        item->setText(0, p.id);
        item->setText(1, QString::number(p.east, 'f', decimals));
        item->setText(2, QString::number(p.north, 'f', decimals));
        item->setText(3, QString::number(p.alt, 'f', 3));
        item->setText(5, QString::number(p.observations.size()));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        auto* combo = new QComboBox;
        combo->addItems({QStringLiteral("控制点"), QStringLiteral("检查点"), QStringLiteral("不启用")});
        // Combo entries 0, 1 and 2 are the usage values themselves. A value outside that range is
        // shown as the nearest end, while the point keeps what it has until the user picks
        // another.
        combo->setCurrentIndex(p.usage < 1 ? 0 : p.usage > 2 ? 2 : p.usage);
        pointTable->setItemWidget(item, 4, combo);
        // Connected after the index is set, so filling the combo doesn't count as a change. The
        // lambda holds the row number of this moment, which is why adding or removing a point has
        // to rebuild the whole table.
        connect(combo, &QComboBox::currentIndexChanged, this, [this, i](int index) { onUsageChanged(i, index); });
    }
    updating = false;
    // Selecting a row reaches refreshCandidates through currentItemChanged. With no row to select
    // there is no such signal to rely on, so the list is refreshed here by hand.
    if (row >= 0 && row < pointTable->topLevelItemCount())
        pointTable->setCurrentItem(pointTable->topLevelItem(row));
    else
        refreshCandidates(true);
}

// Takes one edited cell into its point. Only that column is read back, so the other coordinates
// keep their full precision rather than the rounded text on screen.
void GcpEditorDialog::onCellEdited(QTreeWidgetItem* item, int column)
{
    if (updating || !item || item->parent())
        return;
    const int row = pointTable->indexOfTopLevelItem(item);
    if (row < 0 || row >= gcps->points.size())
        return;
    GcpPoint& p = gcps->points[row];
    bool ok = true;
    switch (column) {
    case 0:
        p.id = item->text(0).trimmed();
        return;
    case 1:
        p.east = item->text(1).toDouble(&ok);
        break;
    case 2:
        p.north = item->text(2).toDouble(&ok);
        break;
    case 3:
        p.alt = item->text(3).toDouble(&ok);
        break;
    default:
        return;
    }
    if (!ok) {
        // The table is inside its own change signal here: rebuild it once the edit is done.
        QTimer::singleShot(0, this, [this, row] { rebuildTable(row); });
        return;
    }
    // A moved point changes the ranking, but the photograph being viewed stays selected if it is
    // still listed.
    refreshCandidates(true);
    checkPlausibility();
}

void GcpEditorDialog::onUsageChanged(int row, int index)
{
    if (row >= 0 && row < gcps->points.size())
        gcps->points[row].usage = index;
}

void GcpEditorDialog::importPoints()
{
    UserPrompts& prompts = UserPrompts::current();
    const QString path = prompts.openFileName(this, QStringLiteral("选择控制点文件"), QString(),
                                              QStringLiteral("文本文件 (*.txt *.csv *.dat);;所有文件 (*)"));
    if (path.isEmpty())
        return;
    // This dialog reads just the head of the file for its preview; importText is then given the
    // path and the confirmed mapping.
    GcpImportDialog mapping(this, path);
    mapping.setObjectName(QStringLiteral("gcpImportDialog"));
    if (mapping.exec() != QDialog::Accepted)
        return;
    // A negative count means failure. The table is rebuilt in either case, so it shows whatever
    // the set now holds.
    const int n = gcps->importText(path, mapping.mapping());
    if (n < 0)
        prompts.warning(this, QStringLiteral("导入失败"), QStringLiteral("无法打开文件。"));
    // The statistics include the heights of the points, so they are renewed before rebuildTable
    // ranks photographs with them.
    computeGeoStats();
    rebuildTable(0);
    checkPlausibility();
    // Said last: selecting the first point shows its photograph, whose hint would hide the count.
    if (n >= 0)
        hintLabel->setText(QStringLiteral("导入 %1 个控制点").arg(n));
}

// The suggested name counts on from the list size: with 4 points it is GCP5. The new point is
// appended, so its row is the last one, and the rebuild selects it.
void GcpEditorDialog::addPoint()
{
    bool ok = false;
    const QString id = UserPrompts::current().textInput(this, QStringLiteral("添加控制点"), QStringLiteral("点名："),
                                                         QStringLiteral("GCP%1").arg(gcps->points.size() + 1), &ok);
    if (!ok || id.isEmpty())
        return;
    GcpPoint p;
    p.id = id;
    gcps->points.append(p);
    rebuildTable(int(gcps->points.size()) - 1);
}

void GcpEditorDialog::removePoint()
{
    const int row = currentRow();
    if (row < 0 || row >= gcps->points.size())
        return;
    gcps->points.removeAt(row);
    // The row below moves up into the gap and becomes current. Removing row 2 of three leaves size
    // 2 and min(2, 1) = 1, the new last row; removing the sole point gives -1, no selection.
    rebuildTable(std::min(row, int(gcps->points.size()) - 1));
    checkPlausibility();
}

void GcpEditorDialog::chooseCrs()
{
    const int code = UserPrompts::current().chooseCrs(this, epsgCode);
    // A code of zero or less counts as no choice. Picking the present system again returns as
    // well, which spares the rebuild.
    if (code <= 0 || code == epsgCode)
        return;
    setCrs(code);
    // Needed after setCrs because the number of decimals and the ranking both depend on the
    // system. The coordinates keep their values and are merely read differently.
    rebuildTable(currentRow());
    checkPlausibility();
}

void GcpEditorDialog::swapEastNorth()
{
    // Applies to the whole set, not just the points under warning, so pressing it twice restores
    // the original values.
    for (GcpPoint& p : gcps->points)
        std::swap(p.east, p.north);
    rebuildTable(currentRow());
    checkPlausibility();
    // Set after the rebuild, since selecting the point again shows its photograph and writes that
    // photograph's own hint.
    hintLabel->setText(QStringLiteral("已交换全部控制点的东/北坐标"));
}

// Empty both when nothing is selected and when the current line carries no path, as with the line
// explaining an unplaceable point. Callers take empty as "no photograph".
QString GcpEditorDialog::currentCandidatePath() const
{
    QListWidgetItem* item = candidateList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

// Updates the one cell instead of rebuilding the table, which would drop the user's current cell.
// The flag marks the write as the program's own.
void GcpEditorDialog::showObservationCount(int row)
{
    if (QTreeWidgetItem* item = pointTable->topLevelItem(row)) {
        updating = true;
        item->setText(5, QString::number(gcps->points[row].observations.size()));
        updating = false;
    }
}

// Shows the selected photograph for the current point: thumbnail first, then the image, then mark
// and prediction. refreshCandidates also ends here through the selection it makes, so this runs
// after each mark placed or cleared.
void GcpEditorDialog::showCandidateImage()
{
    if (fillingCandidates)
        return;
    const QString path = currentCandidatePath();
    if (path.isEmpty())
        return;
    if (QListWidgetItem* thumb = thumbStrip->itemForPath(path)) {
        thumbStrip->setSyncing(true);
        thumbStrip->setCurrentItem(thumb);
        thumbStrip->scrollToItem(thumb);
        thumbStrip->setSyncing(false);
    }
    // Same photograph, possibly another point: the image needn't be read again, but the mark and
    // prediction on it may belong to the previous point and must go.
    if (path == currentImagePath && markView->hasImage()) {
        markView->setMark(QPointF(), false);
        markView->setPredicted(QPointF(), false);
    } else {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool loaded = markView->setImage(path);
        QApplication::restoreOverrideCursor();
        if (!loaded) {
            // Forgetting the path makes the next selection of this photograph try the load again
            // instead of taking it for the one on show.
            currentImagePath.clear();
            hintLabel->setText(QStringLiteral("无法加载影像：%1").arg(path));
            return;
        }
        currentImagePath = path;
    }
    const GcpPoint* point = currentPoint();
    if (!point)
        return;
    // A stored mark decides where the view centres; the predicted position does so only when this
    // photograph has no mark for the point.
    const int obs = point->findObservation(path);
    if (obs >= 0) {
        const QPointF mark(point->observations[obs].u, point->observations[obs].v);
        markView->setMark(mark, true);
        markView->centerOn(mark);
    }
    QPointF predicted;
    // The prediction is tried only when no reason speaks against placing the point. If
    // predictPixel then reports failure, the photograph stays without a predicted position.
    if (gcpPointUnplaceableReason(*point, crs(), atResult, geoLoaded, geo).isEmpty() &&
        predictPixel(atResult, path, *point, crs(), predicted)) {
        markView->setPredicted(predicted, true);
        if (obs < 0)
            markView->centerOn(predicted);
    }
    hintLabel->setText(QStringLiteral("%1 @ %2 — 左键落点，右键清除").arg(point->id, fileNameOf(path)));
}

void GcpEditorDialog::onMarkPlaced(const QPointF& pixel)
{
    GcpPoint* point = currentPoint();
    const QString path = currentCandidatePath();
    if (!point || path.isEmpty())
        return;
    // A point keeps one mark per photograph: a second click on the same image moves the existing
    // observation, and a new one is appended only when there is none.
    const int obs = point->findObservation(path);
    if (obs >= 0) {
        point->observations[obs].u = pixel.x();
        point->observations[obs].v = pixel.y();
    } else {
        point->observations.append(GcpObservation{path, pixel.x(), pixel.y()});
    }
    markView->setMark(pixel, true);
    showObservationCount(currentRow());
    hintLabel->setText(QStringLiteral("%1 @ %2 = (%3, %4)")
                           .arg(point->id, fileNameOf(path), QString::number(pixel.x(), 'f', 1),
                                QString::number(pixel.y(), 'f', 1)));
    // Marking changes the photograph's state, so list and thumbnails are rebuilt with the same
    // photograph still selected.
    refreshCandidates(true);
}

void GcpEditorDialog::onMarkCleared()
{
    GcpPoint* point = currentPoint();
    const QString path = currentCandidatePath();
    if (!point || path.isEmpty())
        return;
    // Clearing where this point has no mark does nothing, which also avoids a needless rebuild of
    // the list.
    const int obs = point->findObservation(path);
    if (obs < 0)
        return;
    point->observations.removeAt(obs);
    markView->setMark(QPointF(), false);
    showObservationCount(currentRow());
    refreshCandidates(true);
}

void GcpEditorDialog::selectCandidateByPath(const QString& path)
{
    // Stopping at a path that is already current keeps the list and the thumbnail strip from
    // answering each other's selection. While the list is being filled its rows are incomplete, so
    // requests are ignored then too.
    if (fillingCandidates || path.isEmpty() || path == currentCandidatePath())
        return;
    for (int i = 0; i < candidateList->count(); ++i) {
        if (candidateList->item(i)->data(Qt::UserRole).toString() == path) {
            candidateList->setCurrentRow(i);
            return;
        }
    }
}

// Rebuilds the candidate list and the thumbnail strip from one ranking, so both show the same
// photographs in the same order, then makes a selection that loads the image. With keepSelection
// the photograph is found again by path, since its row may have changed.
void GcpEditorDialog::refreshCandidates(bool keepSelection)
{
    // Read before clear(), which destroys the item holding the path.
    const QString previous = keepSelection ? currentCandidatePath() : QString();
    fillingCandidates = true;
    candidateList->clear();
    const GcpPoint* point = currentPoint();
    const QList<GcpCandidate> ranked = rankCandidates(point, imagePaths, atResult, crs(), geoLoaded, geo);
    // Distances appear in the notes only when there is no solved photograph to work from and the
    // image positions gave a valid centroid.
    const bool showDistance = atResult.photos.isEmpty() && geo.centroidValid;
    QList<ThumbEntry> entries;
    entries.reserve(ranked.size());
    int previousRow = -1;
    int firstPhotoRow = 0;
    // Why the point has no candidates, as the list's first line (not a photograph to pick).
    const QString unplaceable = point ? gcpPointUnplaceableReason(*point, crs(), atResult, geoLoaded, geo) : QString();
    if (!unplaceable.isEmpty()) {
        auto* why = new QListWidgetItem(unplaceable, candidateList);
        // Without flags the line can't be selected or clicked into being the current photograph.
        why->setFlags(Qt::NoItemFlags);
        why->setForeground(QColor(QStringLiteral("#ffb86c")));
        why->setToolTip(unplaceable);
        firstPhotoRow = 1;
    }
    for (const GcpCandidate& c : ranked) {
        const QString note = candidateNote(c, showDistance);
        auto* item = new QListWidgetItem(candidateText(c, note), candidateList);
        item->setData(Qt::UserRole, c.path);
        if (c.state == GcpCandidate::Marked)
            item->setForeground(QColor(QStringLiteral("#50fa7b")));
        else if (c.state == GcpCandidate::Candidate)
            item->setForeground(QColor(QStringLiteral("#f1fa8c")));
        // The count includes the explanatory line, so this is the true list row: with that line
        // present, the third photograph makes count 4 and row 3. If a path occurs twice, the first
        // one wins.
        if (!previous.isEmpty() && previousRow < 0 && c.path == previous)
            previousRow = candidateList->count() - 1;
        entries.append(ThumbEntry{c.path, c.state, note});
    }
    // Passed on while fillingCandidates is still set, so a selection the strip reports meanwhile
    // is ignored.
    thumbStrip->setEntries(entries);
    // Must be cleared before a row is chosen below, or showCandidateImage would return at once and
    // the new selection would show no image.
    fillingCandidates = false;
    if (previousRow >= 0) {
        candidateList->setCurrentRow(previousRow);
    } else if (candidateList->count() > firstPhotoRow && point) {
        candidateList->scrollToTop();
        candidateList->setCurrentRow(firstPhotoRow);
    }
}

void GcpEditorDialog::updateCandidateStatus()
{
    statusLabel->setText(candidateStatusText(!atResult.photos.isEmpty(), crs(), geoLoaded, geo));
}

void GcpEditorDialog::startGeoLoad()
{
    geoLoaded = false;
    updateCandidateStatus();
    // With no photographs there is nothing to read, so the load counts as done at once and no
    // watcher is created.
    if (imagePaths.isEmpty()) {
        geoLoaded = true;
        computeGeoStats();
        updateCandidateStatus();
        return;
    }
    int posEpsg = 4326;
    const PosTable table = readPosJson(cacheDir + QStringLiteral("/pos.json"), posEpsg);
    bool posGeographic = true;
    if (!table.isEmpty())
        posGeographic = CrsDatabase::instance().isGeographicEpsg(posEpsg);
    TmParams posTm;
    if (!table.isEmpty() && !posGeographic)
        posTm = CrsDatabase::instance().queryTmParams(posEpsg);
    // A position table in a projected system helps only if its projection parameters were found; a
    // geographic one needs none. The worker is told the outcome along with the table.
    const bool posUsable = !table.isEmpty() && (posGeographic || posTm.ok);

    geoWatcher = new QFutureWatcher<QList<scene::ImageGeo>>(this);
    // Connected before setFuture, so that a load finishing very quickly can't go unnoticed.
    connect(geoWatcher, &QFutureWatcher<QList<scene::ImageGeo>>::finished, this, &GcpEditorDialog::onGeoLoaded);
    geoCancel = std::make_shared<std::atomic_bool>(false);
    // The arguments are copied into the task, so the worker has its own lists and doesn't read the
    // dialog's members. The cancel flag alone is shared, and its shared_ptr keeps it alive for
    // both sides.
    geoWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), loadImageGeo, imagePaths,
                                            cacheDir + QStringLiteral("/image_gps.json"), table, posUsable,
                                            posGeographic, posTm, geoCancel));
}

void GcpEditorDialog::onGeoLoaded()
{
    imageGeo = geoWatcher->result();
    // Deleted later because this runs inside the watcher's own signal. The null pointer then tells
    // the destructor that there is no load left to wait for.
    geoWatcher->deleteLater();
    geoWatcher = nullptr;
    geoLoaded = true;
    // Statistics first, since the status text, the ranking and the warnings below all read them.
    // The selection is not kept, so the view moves to the first photograph of the new ranking.
    computeGeoStats();
    updateCandidateStatus();
    refreshCandidates(false);
    checkPlausibility();
}

void GcpEditorDialog::computeGeoStats()
{
    QList<double> heights;
    for (const GcpPoint& p : gcps->points)
        heights.append(p.alt);
    ::computeGeoStats(imageGeo, int(imagePaths.size()), heights, geo);
}

void GcpEditorDialog::checkPlausibility()
{
    // The colours and tooltips set below also emit itemChanged. Unguarded, a coordinate cell would
    // lead onCellEdited back into this method without end. The earlier value is restored instead
    // of false, so a caller that had set the flag keeps it.
    const bool wasUpdating = updating;
    updating = true;
    for (int r = 0; r < pointTable->topLevelItemCount(); ++r) {
        QTreeWidgetItem* item = pointTable->topLevelItem(r);
        for (int c = 0; c < pointTable->columnCount(); ++c) {
            // An empty value returns the cell to its default colour, so marks of an earlier check
            // don't remain on points that have since been corrected.
            item->setData(c, Qt::ForegroundRole, QVariant());
            item->setToolTip(c, QString());
        }
    }
    if (gcps->points.isEmpty()) {
        warningPanel->hide();
        updating = wasUpdating;
        return;
    }
    const GcpPlausibility found = checkGcpPlausibility(gcps->points, crs(), geo);
    // The map's keys are row numbers in point order, which are the table's rows too; the value is
    // the tooltip explaining why the row is greyed.
    for (auto it = found.outsideRows.constBegin(); it != found.outsideRows.constEnd(); ++it) {
        QTreeWidgetItem* item = pointTable->topLevelItem(it.key());
        if (!item)
            continue;
        for (int c = 0; c < pointTable->columnCount(); ++c) {
            item->setForeground(c, QColor(120, 120, 120));
            item->setToolTip(c, it.value());
        }
    }
    // The panel depends on the message lines alone, separately from the greyed rows. The swap
    // button inside it shows only when the check offers a swap.
    if (found.lines.isEmpty()) {
        warningPanel->hide();
    } else {
        warningLabel->setText(found.lines.join(QLatin1Char('\n')));
        swapButton->setVisible(found.swapOffered);
        warningPanel->show();
    }
    updating = wasUpdating;
}
