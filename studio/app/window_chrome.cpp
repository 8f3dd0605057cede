/*
 * Gives a frameless window its title bar, and moves and resizes it by its own hit test. An event
 * filter on the application catches presses before the child widgets get them, and one on the
 * native window follows the pointer. `hitTest` sorts a press into border, caption or client; the
 * first two go to `WindowSystemActions`, the last passes through. The cursor over the border is an
 * application-wide override, with `frameCursorCode` recording what is in force.
 * `composeWithOpenGLFromTheStart` stands apart and has to run before the window is first shown.
 */
#include "app/window_chrome.h"

#include "app/app_style.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QPainter>
#include <QSvgRenderer>
#include <QTabBar>
#include <QToolButton>
#include <QWindow>

namespace {

// An unknown code gives an empty path, which cannot be opened, so `captionGlyphIcon` then returns
// an empty icon.
QString glyphResource(ushort glyph)
{
    switch (glyph) {
    case WindowChrome::kGlyphMinimize: return QStringLiteral(":/ui/caption-minimize.svg");
    case WindowChrome::kGlyphMaximize: return QStringLiteral(":/ui/caption-maximize.svg");
    case WindowChrome::kGlyphRestore: return QStringLiteral(":/ui/caption-restore.svg");
    case WindowChrome::kGlyphClose: return QStringLiteral(":/ui/caption-close.svg");
    default: return {};
    }
}

// The caption glyphs are drawn from our own SVG: light on the bar, white when hovered (the
// close button's red hover needs it).
QIcon captionGlyphIcon(ushort glyph)
{
    // Comes before the file is opened, because the path lies in Qt's resource system.
    ensureAppResources();
    QFile file(glyphResource(glyph));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray normal = file.readAll();
    // The hover picture is the same SVG with one colour exchanged as text. The drawing must spell
    // that colour exactly "#d6d8de", in lower case, or both states look alike.
    const QByteArray hovered = QByteArray(normal).replace("#d6d8de", "#ffffff");
    QIcon icon;
    // The buttons show the icon at 10 x 10; the 20 and 30 pixel versions keep it sharp on screens
    // scaled by 2 and 3.
    for (int size : {10, 20, 30}) {
        for (const auto& [bytes, mode] : {std::pair{normal, QIcon::Normal}, std::pair{hovered, QIcon::Active}}) {
            QSvgRenderer renderer(bytes);
            QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            renderer.render(&painter, QRectF(0, 0, size, size));
            // The painter has to let go of the image before the image is converted.
            painter.end();
            icon.addPixmap(QPixmap::fromImage(image), mode, QIcon::Off);
        }
    }
    return icon;
}

} // namespace

// The window is the QObject parent, so the chrome goes with it. The bar is created first because
// `makeTitleBarButton` parents its buttons to it.
WindowChrome::WindowChrome(QWidget* window, QTabBar* tabs) : QObject(window), window(window), tabs(tabs)
{
    bar = new QWidget(window);
    bar->setObjectName(QStringLiteral("titleBar"));
    // Lets a plain QWidget paint the background and border from the style sheet below.
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setFixedHeight(kTitleBarHeight);
    bar->setStyleSheet(
        QStringLiteral("#titleBar { background: %1; border-bottom: 1px solid %2; }"
                       "QToolButton { border: none; color: %3; background: transparent; }"
                       "QToolButton:hover { background: %4; }"
                       "QToolButton#winClose:hover { background: #c42b1c; color: white; }")
            .arg(QStringLiteral("#20232a"), QStringLiteral("#32363f"), QStringLiteral("#d6d8de"),
                 QStringLiteral("#262a33")));

    auto* plus = new QToolButton(bar);
    plus->setObjectName(QStringLiteral("newTabButton"));
    plus->setText(QStringLiteral("＋"));
    plus->setAutoRaise(true);
    plus->setToolTip(QStringLiteral("新建工程"));
    connect(plus, &QToolButton::clicked, this, &WindowChrome::newProjectRequested);

    QToolButton* minButton = makeTitleBarButton(kGlyphMinimize, QStringLiteral("winMin"), QStringLiteral("最小化"));
    maxButton = makeTitleBarButton(kGlyphMaximize, QStringLiteral("winMax"), QStringLiteral("最大化"));
    QToolButton* closeButton = makeTitleBarButton(kGlyphClose, QStringLiteral("winClose"), QStringLiteral("关闭"));
    connect(minButton, &QToolButton::clicked, window, &QWidget::showMinimized);
    connect(maxButton, &QToolButton::clicked, this, &WindowChrome::toggleMaximized);
    connect(closeButton, &QToolButton::clicked, window, &QWidget::close);

    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(0);
    tabs->setParent(bar);
    // Aligned to the bottom without stretch, the tab bar leaves the space above and beside it to
    // the bar, where `hitTest` reports caption and the window can be dragged.
    layout->addWidget(tabs, 0, Qt::AlignBottom);
    layout->addWidget(plus, 0, Qt::AlignVCenter);
    layout->addStretch();
    layout->addWidget(minButton);
    layout->addWidget(maxButton);
    layout->addWidget(closeButton);

    // Presses on the title area and the border reach children first; the chrome looks at them
    // all before they do. The window's own events bring its state changes and its first show.
    qApp->installEventFilter(this);
}

WindowChrome::~WindowChrome()
{
    // The override cursor belongs to the application and would outlive the chrome if it were left
    // in place.
    showFrameCursor(HitClient);
    qApp->removeEventFilter(this);
}

QToolButton* WindowChrome::makeTitleBarButton(ushort glyph, const QString& objectName, const QString& toolTip)
{
    auto* button = new QToolButton(bar);
    button->setObjectName(objectName);
    // The glyph stays the button's text (it names the button's state); what is drawn is our SVG.
    button->setText(QString(QChar(glyph)));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(captionGlyphIcon(glyph));
    button->setIconSize(QSize(10, 10));
    button->setAutoRaise(true);
    button->setFixedSize(kCaptionButtonWidth, kTitleBarHeight);
    button->setToolTip(toolTip);
    // A click on a caption button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

// Leaves the button's look alone. The state change comes back as a WindowStateChange event and
// `syncMaxButton` follows it, so a maximise from the window manager is covered too.
void WindowChrome::toggleMaximized()
{
    if (window->isMaximized())
        window->showNormal();
    else
        window->showMaximized();
}

// Keeps at most one override cursor of ours on Qt's stack. From HitLeft to HitTop the old one is
// popped and a new one pushed; from HitLeft to HitClient it is just popped.
void WindowChrome::showFrameCursor(int code)
{
    // Pointer moves arrive in quick succession; without this test the cursor would be replaced at
    // every one of them.
    if (code == frameCursorCode)
        return;
    // Client and caption codes pushed no cursor. Popping for them would remove an override set
    // elsewhere in the program.
    if (frameCursorCode != HitClient && frameCursorCode != HitCaption)
        QGuiApplication::restoreOverrideCursor();
    frameCursorCode = code;
    Qt::CursorShape shape = Qt::ArrowCursor;
    switch (code) {
    case HitLeft:
    case HitRight: shape = Qt::SizeHorCursor; break;
    case HitTop:
    case HitBottom: shape = Qt::SizeVerCursor; break;
    case HitTopLeft:
    case HitBottomRight: shape = Qt::SizeFDiagCursor; break;
    case HitTopRight:
    case HitBottomLeft: shape = Qt::SizeBDiagCursor; break;
    default: return;
    }
    QGuiApplication::setOverrideCursor(QCursor(shape));
}

void WindowChrome::syncMaxButton()
{
    const bool maximized = window->isMaximized();
    const ushort glyph = maximized ? kGlyphRestore : kGlyphMaximize;
    maxButton->setText(QString(QChar(glyph)));
    maxButton->setIcon(captionGlyphIcon(glyph));
    maxButton->setToolTip(maximized ? QStringLiteral("还原") : QStringLiteral("最大化"));
}

// The border is asked first, so a point where it overlaps the title bar resizes instead of
// dragging. `bar->geometry()` is compared with `p` directly, which holds while the bar is a direct
// child of the window.
int WindowChrome::hitTest(QPoint p) const
{
    const int code = frameHitTest(p, window->size(), window->isMaximized());
    if (code != HitClient)
        return code;
    if (bar->geometry().contains(p)) {
        QWidget* child = window->childAt(p);
        if (!child || child == bar)
            return HitCaption;
        // `tabAt` expects the tab bar's own coordinates and gives -1 beside the tabs. A press on a
        // tab stays with the tab bar.
        if (child == tabs && tabs->tabAt(tabs->mapFrom(window, p)) < 0)
            return HitCaption;
    }
    return HitClient;
}

// Sees events for the whole application. It returns true, which swallows the event, just for a
// left press it has turned into a move, a resize or a maximise toggle.
bool WindowChrome::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if (watched == window) {
        if (type == QEvent::WindowStateChange) {
            syncMaxButton();
        } else if (type == QEvent::Show && !windowFilterInstalled && window->windowHandle()) {
            // The native window sees every pointer move, also over children that do not track the mouse.
            window->windowHandle()->installEventFilter(this);
            windowFilterInstalled = true;
        }
    }
    // Before the native window exists the handle is null and matches no watched object.
    if (watched == window->windowHandle()) {
        if (type == QEvent::MouseMove) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // With a button held the cursor stays as it is, so it does not change in the middle of
            // a drag.
            if (mouse->buttons() == Qt::NoButton)
                showFrameCursor(frameHitTest(mouse->position().toPoint(), window->size(), window->isMaximized()));
        } else if (type == QEvent::Leave) {
            // No further move will arrive to clear the resize cursor once the pointer is outside.
            showFrameCursor(HitClient);
        }
        return false;
    }
    // The application filter also sees presses sent to objects that are not widgets, so the type
    // is tested before the casts.
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Dialogs and popups are top-level windows of their own and are left alone, as are the
        // other mouse buttons.
        if (widget->window() == window && mouse->button() == Qt::LeftButton) {
            // The event's own position is relative to whichever child was hit, so it goes through
            // global coordinates to reach the window's.
            const int code = hitTest(window->mapFromGlobal(mouse->globalPosition().toPoint()));
            if (code == HitCaption) {
                if (type == QEvent::MouseButtonDblClick)
                    toggleMaximized();
                else
                    WindowSystemActions::current().startMove(window->windowHandle());
                return true;
            }
            // What remains here is a border code. A double click on the border also starts a
            // resize.
            if (code != HitClient) {
                WindowSystemActions::current().startResize(window->windowHandle(), frameHitEdges(code));
                return true;
            }
        }
    }
    return false;
}

void composeWithOpenGLFromTheStart(QWidget* window)
{
    auto* anchor = new QOpenGLWidget(window);
    anchor->setObjectName(QStringLiteral("openGLCompositionAnchor"));
    anchor->setAttribute(Qt::WA_DontShowOnScreen);
    anchor->setFixedSize(0, 0);
    // Hidden explicitly, because a child merely left unshown would appear together with its
    // parent.
    anchor->hide();
}
