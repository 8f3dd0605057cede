/*
 * Gives the application its dark look and draws its icons from SVG. `applyAppStyle` layers the
 * Fusion style, a palette, a font and the style sheet; the palette repeats main colours of the
 * sheet, so a change of colour has to be made in both. The logo and the line icons both end in
 * `renderSvg`, which rasterises one size at a time. The logo and the sheet's arrows come from
 * embedded resources and need `ensureAppResources` first, while the line icons are built from path
 * strings held in the code. Fonts and pixmaps need a live application object, so these functions
 * are called after it exists.
 */
#include "app/app_style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QSvgRenderer>

// The macro declares the initialiser function that it calls, so it has to expand at global scope.
// Moved into the anonymous namespace below, the declaration would name a different function and
// fail to link.
static void initAppResources() { Q_INIT_RESOURCE(app_resources); }

void ensureAppResources()
{
    // The initialiser of a local static runs once, on the first call, and the language makes other
    // threads wait for it. Later calls only pass over the finished variable.
    static const bool done = [] {
        initAppResources();
        return true;
    }();
    (void)done;
}

namespace {

constexpr int kAppIconSizes[] = {16, 24, 32, 48, 64, 128, 256};
// Each size doubles the one before, so a 22 px slot finds an exact pixmap at scale factors 1, 2
// and 4 and Qt need not stretch one.
constexpr int kLineIconSizes[] = {22, 44, 88};

// The application style sheet; section comments name what each block settles.
constexpr char kStyleSheet[] = R"CSS(
/* 基础 */
QWidget { background: #1a1c22; color: #d6d8de; font-size: 13px; }
QToolTip { background: #262a33; color: #d6d8de; border: 1px solid #3a3f4a; padding: 4px 8px; }
QLabel { background: transparent; }

/* 菜单 */
QMenuBar { background: #1f222a; border-bottom: 1px solid #2a2e37; }
QMenuBar::item { background: transparent; padding: 4px 10px; }
QMenuBar::item:selected { background: #2d323d; }
QMenu { background: #23262e; border: 1px solid #3a3f4a; padding: 5px; }
QMenu::item { padding: 6px 28px 6px 16px; border-radius: 4px; }
QMenu::item:selected { background: #2d8cf0; color: white; }
QMenu::separator { height: 1px; background: #32363f; margin: 4px 6px; }

/* 工具栏 */
QToolBar { background: #1f222a; border: none; border-bottom: 1px solid #2a2e37; spacing: 4px; }
QToolButton { background: transparent; border: 1px solid transparent; border-radius: 6px; padding: 5px 10px; color: #c3c7cf; }
QToolButton:hover { background: #2a2e38; border-color: #363b46; }
QToolButton:pressed { background: #242832; }
QToolButton:checked { background: #253750; border-color: #2d8cf0; color: #7cbdff; }
QToolButton:disabled { color: #5a5e68; }
QToolButton:focus { border-color: #2d8cf0; }

/* 按钮 */
QPushButton { background: #2a2e38; border: 1px solid #3a3f4a; border-radius: 6px; padding: 7px 18px; color: #d6d8de; }
QPushButton:hover { background: #323744; border-color: #454b58; }
QPushButton:pressed { background: #262a33; }
QPushButton:disabled { color: #5a5e68; background: #23262d; }
QPushButton:focus { border-color: #2d8cf0; }
QPushButton[accent="true"] { background: #2d8cf0; border: 1px solid #2d8cf0; color: white; font-weight: 600; }
QPushButton[accent="true"]:hover { background: #4ca1ff; border-color: #4ca1ff; }
QPushButton[accent="true"]:pressed { background: #2478d4; border-color: #2478d4; }
QPushButton[accent="true"]:focus { border-color: #d6e6ff; }

/* 输入控件 */
QLineEdit, QSpinBox, QDoubleSpinBox, QComboBox, QPlainTextEdit, QTextEdit {
    background: #262a33; border: 1px solid #363b46; border-radius: 5px; padding: 5px 8px;
    selection-background-color: #2d8cf0; selection-color: white;
}
QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus, QComboBox:focus, QPlainTextEdit:focus, QTextEdit:focus { border-color: #2d8cf0; }
QLineEdit:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { color: #5a5e68; }
QComboBox { color: #4ca1ff; padding-right: 26px; }
QComboBox:disabled { color: #5a5e68; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 24px; border: none; }
QComboBox::down-arrow { image: url(:/ui/chevron-down.svg); width: 12px; height: 12px; }
QComboBox::down-arrow:disabled { image: url(:/ui/chevron-down-disabled.svg); }
QComboBox::down-arrow:on { top: 1px; }
QComboBox QAbstractItemView { background: #23262e; border: 1px solid #3a3f4a; color: #d6d8de; selection-background-color: #2d8cf0; selection-color: white; outline: none; padding: 3px; }
QComboBox QAbstractItemView::item { min-height: 24px; padding: 2px 6px; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button { background: #2e333d; width: 16px; border: none; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/ui/chevron-up.svg); width: 9px; height: 9px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/ui/chevron-down.svg); width: 9px; height: 9px; }
QSpinBox::down-arrow:disabled, QDoubleSpinBox::down-arrow:disabled { image: url(:/ui/chevron-down-disabled.svg); }

/* 勾选 / 单选 */
QCheckBox, QRadioButton { spacing: 7px; background: transparent; }
QCheckBox::indicator, QRadioButton::indicator { width: 15px; height: 15px; background: #262a33; border: 1px solid #4a505c; }
QCheckBox::indicator { border-radius: 3px; }
QRadioButton::indicator { border-radius: 8px; }
QCheckBox::indicator:hover, QRadioButton::indicator:hover, QCheckBox::indicator:focus, QRadioButton::indicator:focus { border-color: #2d8cf0; }
QCheckBox::indicator:checked { image: url(:/ui/check.svg); border-color: #2d8cf0; }
QCheckBox::indicator:checked:disabled { image: url(:/ui/check-disabled.svg); border-color: #3a3f4a; }
QCheckBox::indicator:indeterminate { border-color: #2d8cf0; background: #253750; }
QRadioButton::indicator:checked { border-color: #2d8cf0; background: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 #2d8cf0, stop: 0.55 #2d8cf0, stop: 0.7 #262a33, stop: 1 #262a33); }

/* 分组框 */
QGroupBox { background: #20232a; border: 1px solid #2c303a; border-radius: 8px; margin-top: 12px; padding: 10px 10px 8px 10px; font-weight: 600; }
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; color: #9aa8c0; }

/* 停靠面板 */
QDockWidget { titlebar-close-icon: none; titlebar-normal-icon: none; }
QDockWidget::title { background: #23262e; border-bottom: 1px solid #2a2e37; padding: 6px 10px; text-align: left; font-weight: 600; }
QDockWidget > QWidget { border: none; }

/* 树 / 表 */
QTreeWidget, QTreeView, QTableWidget, QTableView, QListWidget, QListView {
    background: #1e2128; alternate-background-color: #21242c; border: none; outline: none;
}
QTreeView::item, QTreeWidget::item { height: 26px; }
QTreeView::item:hover, QTreeWidget::item:hover, QListView::item:hover, QListWidget::item:hover, QTableView::item:hover { background: #262b35; }
QTreeView::item:selected, QTreeWidget::item:selected, QListView::item:selected, QListWidget::item:selected, QTableView::item:selected { background: #253750; color: #d6e6ff; }
QTreeView::item, QTreeWidget::item, QListView::item, QListWidget::item, QTableView::item { border: 1px solid transparent; }
QTreeView::item:focus, QTreeWidget::item:focus, QListView::item:focus, QListWidget::item:focus, QTableView::item:focus { border-color: #2d8cf0; }
QHeaderView::section { background: #23262e; color: #9aa0ac; border: none; border-right: 1px solid #2a2e37; border-bottom: 1px solid #2a2e37; padding: 5px 8px; }

/* 标签页 */
QTabWidget::pane { border: none; background: #1e2128; }
QTabBar::tab { background: transparent; color: #8b8f99; padding: 7px 18px; border: none; border-bottom: 2px solid transparent; }
QTabBar::tab:hover { color: #c3c7cf; }
QTabBar::tab:selected { color: #7cbdff; border-bottom: 2px solid #2d8cf0; }

/* 进度条 */
QProgressBar { background: #262a33; border: none; border-radius: 4px; max-height: 8px; min-height: 8px; color: transparent; }
QProgressBar::chunk { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #2d8cf0, stop: 1 #4ca1ff); border-radius: 4px; }

/* 滚动条 */
QScrollBar:vertical { width: 10px; margin: 2px; background: transparent; }
QScrollBar:horizontal { height: 10px; margin: 2px; background: transparent; }
QScrollBar::handle { background: #3a3f4a; border-radius: 4px; }
QScrollBar::handle:hover { background: #4a505c; }
QScrollBar::handle:vertical { min-height: 30px; }
QScrollBar::handle:horizontal { min-width: 30px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

/* 其他 */
QStatusBar { background: #1f222a; border-top: 1px solid #2a2e37; color: #8b8f99; }
QStatusBar::item { border: none; }
QSplitter::handle { background: #2a2e37; }
QSplitter::handle:horizontal { width: 1px; }
QSplitter::handle:vertical { height: 1px; }
QScrollArea { border: none; }
)CSS";

// Maps an icon name to the inner SVG elements, without the `<svg>` element around them;
// `makeLineIcon` adds that. The hash keeps no order, so `lineIconNames` lists the same keys by
// hand: a new icon needs an entry in both places. Strokes inherit the wrapper's colour, so only
// filled parts carry "%1".
const QHash<QString, QString>& lineIconTable()
{
    // Shapes in the 24 x 24 box under the header's stroke; "%1" fills a part with the icon colour.
    static const QHash<QString, QString> table = {
        {QStringLiteral("new"),
         QStringLiteral("<path d=\"M6 3.2h8.2l4.6 4.6v12a1 1 0 0 1-1 1H6a1 1 0 0 1-1-1V4.2a1 1 0 0 1 1-1z\"/>"
                        "<path d=\"M14.2 3.2v4.6h4.6\"/><path d=\"M12 11.8v4.8M9.6 14.2h4.8\"/>")},
        {QStringLiteral("open"),
         QStringLiteral("<path d=\"M3.4 18.6V6a1 1 0 0 1 1-1h4.4l2 2.2h7.4a1 1 0 0 1 1 1v2.4\"/>"
                        "<path d=\"M3.4 18.6l2.8-7.2a1 1 0 0 1 .9-.6h13.6a.8.8 0 0 1 .7 1.1l-2.6 6.1a1 1 0 0 1-.9.6H3.4z\"/>")},
        {QStringLiteral("import"),
         QStringLiteral("<path d=\"M12 3.4v10.1\"/><path d=\"M8.2 9.8L12 13.5l3.8-3.7\"/>"
                        "<path d=\"M4.2 14.8v4.6a1 1 0 0 0 1 1h13.6a1 1 0 0 0 1-1v-4.6\"/>")},
        {QStringLiteral("export"),
         QStringLiteral("<path d=\"M12 13.5V3.4\"/><path d=\"M8.2 7.1L12 3.4l3.8 3.7\"/>"
                        "<path d=\"M4.2 14.8v4.6a1 1 0 0 0 1 1h13.6a1 1 0 0 0 1-1v-4.6\"/>")},
        {QStringLiteral("settings"),
         QStringLiteral("<path d=\"M4 7.2h9.4M17.6 7.2H20\"/><circle cx=\"15.5\" cy=\"7.2\" r=\"2.1\"/>"
                        "<path d=\"M4 12h2.4M10.6 12H20\"/><circle cx=\"8.5\" cy=\"12\" r=\"2.1\"/>"
                        "<path d=\"M4 16.8h9.4M17.6 16.8H20\"/><circle cx=\"15.5\" cy=\"16.8\" r=\"2.1\"/>")},
        {QStringLiteral("analysis"),
         QStringLiteral("<path d=\"M3.5 20h17\"/><path d=\"M4.5 16l4-6.5 4 4 6.5-8\"/>"
                        "<circle cx=\"8.5\" cy=\"9.5\" r=\"1.1\" fill=\"%1\"/>"
                        "<circle cx=\"19\" cy=\"5.5\" r=\"1.1\" fill=\"%1\"/>")},
        {QStringLiteral("contact"),
         QStringLiteral("<path d=\"M5.6 4.4h12.8a2.2 2.2 0 0 1 2.2 2.2v8.2a2.2 2.2 0 0 1-2.2 2.2H10l-4.6 3.6v-3.6h.2"
                        "a2.2 2.2 0 0 1-2.2-2.2V6.6a2.2 2.2 0 0 1 2.2-2.2z\"/>"
                        "<path d=\"M8 9h8\"/><path d=\"M8 12.6h5\"/>")},
        {QStringLiteral("play"), QStringLiteral("<path d=\"M9 5.6v12.8l9.4-6.4z\" fill=\"%1\"/>")},
        {QStringLiteral("pause"),
         QStringLiteral("<rect x=\"6.6\" y=\"5.8\" width=\"3.4\" height=\"12.4\" rx=\"1\" fill=\"%1\"/>"
                        "<rect x=\"14\" y=\"5.8\" width=\"3.4\" height=\"12.4\" rx=\"1\" fill=\"%1\"/>")},
        {QStringLiteral("queue"),
         QStringLiteral("<circle cx=\"12\" cy=\"12\" r=\"8.2\"/><path d=\"M12 12V7.2\"/><path d=\"M12 12l3.4 2.6\"/>")},
    };
    // The table is built on the first call and lives until the program ends, so the returned
    // reference stays valid.
    return table;
}

// Draws the whole SVG into a square image. A renderer that failed to load yields a fully
// transparent image of the requested size rather than a null one, so callers that must tell the
// two apart test the renderer themselves, as `appIcon` does.
QImage renderSvg(QSvgRenderer& renderer, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and the SVG does not have to cover every pixel;
    // without the fill, leftovers would show around the shape.
    image.fill(Qt::transparent);
    if (renderer.isValid()) {
        // The painter lives only in this block, so it has finished with the image before the image
        // is returned.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // The target rectangle scales the drawing to the image: a 24 x 24 line icon at size 44 is
        // enlarged by 44/24, about 1.83.
        renderer.render(&painter, QRectF(0, 0, size, size));
    }
    return image;
}

} // namespace

QString appFontFamily()
{
    // The lookup runs once and its answer is kept, so a font installed while the program runs is
    // not noticed until the next start.
    static const QString family = [] {
        const QString wanted = QStringLiteral("Microsoft YaHei UI");
        const QStringList installed = QFontDatabase::families();
        if (installed.contains(wanted))
            return wanted;
        // The first installed name wins, so the two Simplified Chinese faces are tried before the
        // Japanese one, which draws some shared characters in their Japanese form.
        for (const char* candidate : {"Noto Sans CJK SC", "Noto Sans SC", "Noto Sans CJK JP"}) {
            if (installed.contains(QLatin1String(candidate)))
                return QString::fromLatin1(candidate);
        }
        // With none of the four installed the wanted name is returned all the same, and Qt's own
        // font matching then picks a substitute.
        return wanted;
    }();
    return family;
}

void applyAppStyle(QApplication& app)
{
    // The style sheet points at ":/ui/..." images for arrows and check marks, so the resources
    // must be registered before it is put to use.
    ensureAppResources();
    // The application takes ownership of the style object, so it is not deleted here. The sheet
    // draws on top of Fusion, which behaves alike on every platform.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    // Starts from the palette in force after the style was set, so that roles not named below keep
    // usable values.
    QPalette palette = QApplication::palette();
    const QColor text(0xd6, 0xd8, 0xde);
    palette.setBrush(QPalette::Window, QColor(0x1a, 0x1c, 0x22));
    // `setBrush` without a colour group writes the active, inactive and disabled groups at once.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::ToolTipText})
        palette.setBrush(role, text);
    palette.setBrush(QPalette::Base, QColor(0x1e, 0x21, 0x28));
    palette.setBrush(QPalette::AlternateBase, QColor(0x21, 0x24, 0x2c));
    palette.setBrush(QPalette::Button, QColor(0x2a, 0x2e, 0x38));
    palette.setBrush(QPalette::Highlight, QColor(0x2d, 0x8c, 0xf0));
    palette.setBrush(QPalette::HighlightedText, QColor(Qt::white));
    palette.setBrush(QPalette::ToolTipBase, QColor(0x26, 0x2a, 0x33));
    palette.setBrush(QPalette::PlaceholderText, QColor(106, 110, 120));
    // These two must follow the calls above, which also filled the disabled group; placed earlier,
    // the grey would be overwritten by the normal text colour.
    palette.setBrush(QPalette::Disabled, QPalette::Text, QColor(0x5a, 0x5e, 0x68));
    palette.setBrush(QPalette::Disabled, QPalette::ButtonText, QColor(0x5a, 0x5e, 0x68));
    QApplication::setPalette(palette);

    // The Chinese interface needs a CJK face; where the Windows one is missing, Noto CJK stands in.
    QFont font(appFontFamily());
    // The sheet gives widgets a size of 13px but names no font family, so the family comes from
    // this font. The 9 points, 12 px at 96 dpi, count where the sheet's size does not reach.
    font.setPointSize(9);
    QApplication::setFont(font);

    // The text holds Chinese section comments, hence the UTF-8 conversion; it is done once and
    // shared by later calls.
    static const QString sheet = QString::fromUtf8(kStyleSheet);
    app.setStyleSheet(sheet);
}

// Builds the icon on the first call that succeeds and hands out the kept one afterwards. After a
// failed load the static icon is still null, so the next call tries again.
QIcon appIcon()
{
    static QIcon icon;
    if (icon.isNull()) {
        ensureAppResources();
        QSvgRenderer renderer(QStringLiteral(":/icon.svg"));
        // Without this test `renderSvg` would supply transparent pixmaps, the icon would no longer
        // be null, and a blank icon would be kept for good.
        if (renderer.isValid()) {
            for (int size : kAppIconSizes)
                icon.addPixmap(QPixmap::fromImage(renderSvg(renderer, size)), QIcon::Normal, QIcon::Off);
        }
    }
    return icon;
}

// Nothing is cached here: each call parses the SVG again and returns a fresh image. If the file
// does not load, the result is transparent, not null.
QImage renderLogoImage(int size)
{
    ensureAppResources();
    QSvgRenderer renderer(QStringLiteral(":/icon.svg"));
    return renderSvg(renderer, size);
}

QString lineIconBody(const QString& name)
{
    return lineIconTable().value(name);
}

// This list supplies the fixed order that the hash cannot give. Its names must match the table's
// keys exactly, since a name without an entry ends as a null icon in `makeLineIcon`.
QStringList lineIconNames()
{
    return {QStringLiteral("new"),    QStringLiteral("open"),     QStringLiteral("import"),  QStringLiteral("export"),
            QStringLiteral("settings"), QStringLiteral("analysis"), QStringLiteral("contact"), QStringLiteral("play"),
            QStringLiteral("pause"),  QStringLiteral("queue")};
}

// Puts the icon's body into an `<svg>` element that sets the 24 x 24 box and the stroke, then
// renders that text at each line icon size. Nothing is cached, so each call renders anew.
QIcon makeLineIcon(const QString& name, const QColor& colour)
{
    const QString body = lineIconBody(name);
    if (body.isEmpty())
        return QIcon();
    // `name()` gives "#rrggbb" and drops the alpha channel, so a translucent colour is drawn
    // opaque. For example, QColor(0x7c, 0xbd, 0xff) becomes "#7cbdff".
    const QString c = colour.name();
    // `arg` applies only to the wrapper, whose single "%1" is the stroke colour. The body goes
    // through `replace` because many bodies have no "%1", on which `arg` would print a warning:
    // "new" passes through unchanged, while "pause" gets the colour in both bars. `replace` edits
    // in place, so it works on a copy of the const body.
    const QString svg = QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
                                       "stroke=\"%1\" stroke-width=\"1.8\" stroke-linecap=\"round\" "
                                       "stroke-linejoin=\"round\">")
                            .arg(c) +
                        QString(body).replace(QStringLiteral("%1"), c) + QStringLiteral("</svg>");
    const QByteArray bytes = svg.toUtf8();
    QIcon icon;
    // Each size is drawn from the vector shapes instead of being scaled from another pixmap, so
    // lines stay sharp. The stroke of 1.8 units comes out at 1.65 px for size 22 and 3.3 px for
    // size 44.
    for (int size : kLineIconSizes) {
        QSvgRenderer renderer(bytes);
        icon.addPixmap(QPixmap::fromImage(renderSvg(renderer, size)), QIcon::Normal, QIcon::Off);
    }
    // Only the normal, off state is supplied; Qt derives the disabled look from it.
    return icon;
}
