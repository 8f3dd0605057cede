/*
 * Lists the recent projects as cards and turns the user's clicks into signals. `refresh` rebuilds
 * the list from the database and stores two things on each item: the project folder, which
 * selecting, deleting and opening work from, and the full card text, from which `elideCards`
 * derives what is shown. The placeholder of an empty list carries neither, so the handlers and the
 * eliding pass over it. Resizing the list only elides again and does not read the database.
 */
#include "app/start_page.h"

#include "app/app_style.h"
#include "workflow/recent_projects_db.h"
#include "workflow/session_tab_look.h"

#include <QDir>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int kLogoHeight = 60;
// The card's whole text, of which the list shows an elided copy.
constexpr int kFullTextRole = Qt::UserRole + 1;
}

// The line break separates the name from the details, and `elidedCardText` relies on it to shorten
// the two separately. A row without a status gets no status part at all.
QString startPageRowText(const RecentProjectRow& row)
{
    // One `arg` call with all three values replaces the markers in a single pass, so a project
    // name or folder that contains "%2" is shown as it is.
    QString text = QStringLiteral("%1\n%2    最近打开：%3").arg(row.name, QDir::toNativeSeparators(row.dir), row.lastOpened);
    if (!row.status.isEmpty())
        text += QStringLiteral("    状态：%1").arg(row.status);
    return text;
}

// Splits first because each line has the full `width` to itself; a line that already fits comes
// back unchanged.
QString elidedCardText(const QString& text, const QFontMetrics& metrics, int width)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideMiddle, width);
    return lines.join(QLatin1Char('\n'));
}

// Scales to a height of 60 and keeps the proportions: 300 x 120 becomes 150 x 60. A height of zero
// or less, as for an SVG that did not load, gives a fixed size and avoids the division by zero.
QSize startPageLogoSize(QSize svgDefaultSize)
{
    if (svgDefaultSize.height() <= 0)
        return QSize(150, kLogoHeight);
    return QSize(int(std::lround(double(svgDefaultSize.width()) * kLogoHeight / svgDefaultSize.height())), kLogoHeight);
}

StartPage::StartPage(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("startPage"));
    ensureAppResources();

    auto* logo = new QLabel(this);
    logo->setObjectName(QStringLiteral("startLogo"));
    {
        QSvgRenderer renderer(QStringLiteral(":/logo-cyan.svg"));
        const QSize logical = startPageLogoSize(renderer.defaultSize());
        const qreal dpr = devicePixelRatioF();
        // The image is made in device pixels to stay sharp on scaled screens: a logo of 150 x 60
        // at a ratio of 1.5 needs 225 x 90 pixels. With the ratio set on the image, the painter
        // below works in logical units.
        QImage image(int(std::lround(logical.width() * dpr)), int(std::lround(logical.height() * dpr)),
                     QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        // A new `QImage` has undefined content, so it is cleared even when the SVG is invalid; the
        // label then shows an empty area of the same size.
        image.fill(Qt::transparent);
        if (renderer.isValid()) {
            // The painter ends with this block, before the image is turned into a pixmap.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, logical.width(), logical.height()));
        }
        logo->setPixmap(QPixmap::fromImage(image));
    }

    auto* subtitle = new QLabel(QStringLiteral("摄影测量三维重建"), this);
    subtitle->setStyleSheet(QStringLiteral("color: #8b8f99; font-size: 13px;"));

    auto* newButton = new QPushButton(QStringLiteral("＋ 新建工程"), this);
    newButton->setObjectName(QStringLiteral("startNewButton"));
    newButton->setProperty("accent", true);
    newButton->setMinimumHeight(38);
    connect(newButton, &QPushButton::clicked, this, &StartPage::newProjectRequested);

    auto* openButton = new QPushButton(QStringLiteral("打开工程…"), this);
    openButton->setObjectName(QStringLiteral("startOpenButton"));
    openButton->setMinimumHeight(38);
    connect(openButton, &QPushButton::clicked, this, &StartPage::openDialogRequested);

    auto* brand = new QVBoxLayout;
    brand->setSpacing(4);
    brand->addWidget(logo);
    brand->addWidget(subtitle);
    auto* header = new QHBoxLayout;
    header->addLayout(brand);
    header->addStretch();
    header->addWidget(openButton);
    header->addWidget(newButton);

    auto* section = new QLabel(QStringLiteral("最近工程"), this);
    section->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: 600; color: #9aa8c0; margin-top: 8px;"));

    recentList = new QListWidget(this);
    recentList->setObjectName(QStringLiteral("recentList"));
    recentList->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; }"
        "QListWidget::item { background: #20232a; border: 1px solid #2c303a;  border-radius: 8px; margin: 4px 2px; "
        "padding: 12px 14px; }"
        "QListWidget::item:hover { border-color: #2d8cf0; background: #232732; }"
        "QListWidget::item:selected { border-color: #2d8cf0; background: #253750; }"));
    connect(recentList, &QListWidget::itemDoubleClicked, this, &StartPage::onItemDoubleClicked);
    connect(recentList, &QListWidget::itemSelectionChanged, this, &StartPage::onSelectionChanged);
    recentList->installEventFilter(this);
    recentList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);   // the cards are elided to fit

    deleteButton = new QPushButton(QStringLiteral("删除工程"), this);
    deleteButton->setObjectName(QStringLiteral("deleteProjectButton"));
    deleteButton->setMinimumHeight(32);
    // Stays disabled until `onSelectionChanged` finds a card with a folder.
    deleteButton->setEnabled(false);
    deleteButton->setStyleSheet(QStringLiteral(
        "QPushButton { background: #c0392b; color: #ffffff; border: none;  border-radius: 6px; padding: 4px 18px; "
        "font-weight: 600; }"
        "QPushButton:hover { background: #e74c3c; }QPushButton:pressed { background: #96281b; }"
        "QPushButton:disabled { background: #3a3d45; color: #6b6f78; }"));
    connect(deleteButton, &QPushButton::clicked, this, &StartPage::onDeleteClicked);

    auto* footer = new QHBoxLayout;
    footer->addStretch();
    footer->addWidget(deleteButton);

    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 32, 40, 32);
    page->setSpacing(12);
    page->addLayout(header);
    page->addWidget(section);
    page->addWidget(recentList, 1);
    page->addLayout(footer);

    // The list is not visible yet, so these cards keep their full text; `showEvent` refreshes
    // again and can elide them.
    refresh();
}

void StartPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    refresh();
}

// Clearing deletes the old items, so `QListWidgetItem` pointers must not be kept across a call,
// and the user's selection is lost.
void StartPage::refresh()
{
    recentList->clear();
    const QList<RecentProjectRow> rows = RecentProjectsDb::list();
    for (const RecentProjectRow& row : rows) {
        const QString text = startPageRowText(row);
        // Passing the list to the constructor adds the item and makes the list its owner.
        auto* item = new QListWidgetItem(text, recentList);
        item->setData(Qt::UserRole, row.dir);
        item->setData(kFullTextRole, text);
        item->setToolTip(plainToolTip(text));
    }
    elideCards();
    if (rows.isEmpty()) {
        auto* placeholder = new QListWidgetItem(QStringLiteral("暂无最近工程，点击右上角「新建工程」开始"), recentList);
        // Without flags the line can be neither selected nor activated, so it does not pass for a
        // project.
        placeholder->setFlags(Qt::NoItemFlags);
    }
}

// Passes the event on to the base class, so the list still handles its own resize.
bool StartPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == recentList && event->type() == QEvent::Resize)
        elideCards();
    return QWidget::eventFilter(watched, event);
}

void StartPage::elideCards()
{
    // What a card's padding, margin, borders and text margins take from the list's width.
    constexpr int kCardInset = 56;
    // A viewport 656 pixels wide leaves 600 for the text. If nothing is left, or the list is not
    // visible, the cards get their full text instead.
    const int width = recentList->viewport()->width() - kCardInset;
    const bool shown = recentList->isVisible() && width > 0;
    for (int i = 0; i < recentList->count(); ++i) {
        QListWidgetItem* item = recentList->item(i);
        // Starting from the stored full text lets a card regain its characters when the list
        // grows; eliding the shown text again would lose them for good. Items without stored text
        // are skipped.
        const QString full = item->data(kFullTextRole).toString();
        if (!full.isEmpty())
            item->setText(shown ? elidedCardText(full, recentList->fontMetrics(), width) : full);
    }
}

// An empty result means that no project is current, either because there is no current item or
// because the item carries no folder.
QString StartPage::currentDir() const
{
    const QListWidgetItem* item = recentList->currentItem();
    return item ? item->data(Qt::UserRole).toString() : QString();
}

void StartPage::onSelectionChanged()
{
    deleteButton->setEnabled(!currentDir().isEmpty());
}

// Asks for the folder at the time of the click and emits nothing if there is none. The card stays
// until the next `refresh`.
void StartPage::onDeleteClicked()
{
    const QString dir = currentDir();
    if (!dir.isEmpty())
        emit deleteProjectRequested(dir);
}

// Uses the item that was clicked rather than the current one, and ignores an item without a
// folder.
void StartPage::onItemDoubleClicked(QListWidgetItem* item)
{
    const QString dir = item ? item->data(Qt::UserRole).toString() : QString();
    if (!dir.isEmpty())
        emit openProjectRequested(dir);
}
