/*
 * Turns clicks on three checkable buttons into one measuring mode and announces it through
 * measureModeSelected. chooseMode handles a click and endMeasuring handles closing; both set the
 * mode first, then the buttons' checked states, and emit last, so a receiver that reads
 * currentMode() already gets the new value. The buttons only mirror the mode, which is the one to
 * trust.
 */
#include "app/analysis_panel.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kButtonMinWidth = 64;
}

AnalysisPanel::AnalysisPanel(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setWindowTitle(QStringLiteral("分析工具"));

    pointButton = makeToolButton(QStringLiteral("点量测"), false);
    pointButton->setObjectName(QStringLiteral("pointButton"));
    lineButton = makeToolButton(QStringLiteral("线量测"), false);
    lineButton->setObjectName(QStringLiteral("lineButton"));
    areaButton = makeToolButton(QStringLiteral("面积"), false);
    areaButton->setObjectName(QStringLiteral("areaButton"));
    volumeButton = makeToolButton(QStringLiteral("体积"), true);
    volumeButton->setObjectName(QStringLiteral("volumeButton"));
    floodButton = makeToolButton(QStringLiteral("水淹分析"), true);
    floodButton->setObjectName(QStringLiteral("floodButton"));
    connect(pointButton, &QPushButton::clicked, this, [this] { chooseMode(1); });
    connect(lineButton, &QPushButton::clicked, this, [this] { chooseMode(2); });
    connect(areaButton, &QPushButton::clicked, this, [this] { chooseMode(3); });

    auto* row = new QHBoxLayout;
    for (QPushButton* b : {pointButton, lineButton, areaButton, volumeButton, floodButton})
        row->addWidget(b);

    hintLabel = new QLabel(QStringLiteral("在 2D 视图量测：左键加点，双击结束，Esc 清除。\n"
                                          "正射影像按米制，普通影像按像素。3D 量测即将支持。"),
                           this);
    hintLabel->setObjectName(QStringLiteral("hintLabel"));
    hintLabel->setStyleSheet(QStringLiteral("color: #8b8f99; font-size: 11px;"));
    hintLabel->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(hintLabel);
}

QPushButton* AnalysisPanel::makeToolButton(const QString& text, bool comingSoon)
{
    auto* button = new QPushButton(text, this);
    button->setMinimumWidth(kButtonMinWidth);
    button->setCheckable(!comingSoon);
    if (comingSoon) {
        button->setEnabled(false);
        button->setToolTip(QStringLiteral("即将支持"));
    }
    return button;
}

void AnalysisPanel::chooseMode(int clicked)
{
    // A second click on the active tool turns it off: from mode 2, clicking 2 gives 0, while
    // clicking 3 gives 3.
    mode = mode == clicked ? 0 : clicked;
    // The click has already toggled its own button; setting all three from the mode also clears
    // the previous one. setChecked does not emit clicked, so this does not lead back here.
    pointButton->setChecked(mode == 1);
    lineButton->setChecked(mode == 2);
    areaButton->setChecked(mode == 3);
    emit measureModeSelected(mode);
}

// Emits 0 even when no tool was active, so receivers must accept 0 twice running.
void AnalysisPanel::endMeasuring()
{
    mode = 0;
    pointButton->setChecked(false);
    lineButton->setChecked(false);
    areaButton->setChecked(false);
    emit measureModeSelected(0);
}

void AnalysisPanel::closeEvent(QCloseEvent* event)
{
    endMeasuring();
    inCloseEvent = true;
    QDialog::closeEvent(event);   // rejects the dialog, which must not end measuring twice
    inCloseEvent = false;
}

void AnalysisPanel::reject()
{
    // Escape arrives with the flag false and ends measuring here; the window button comes through
    // closeEvent, which has already done so.
    if (!inCloseEvent)
        endMeasuring();
    QDialog::reject();
}
