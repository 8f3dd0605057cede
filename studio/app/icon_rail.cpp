/*
 * Builds the rail's buttons and turns their clicks into signals without acting on them. A
 * scrolling area holds the logo and the commands, while the run button sits below it in the outer
 * layout. The buttons are also filed in a hash by command, through which availability results
 * reach them. The run button has two writers: one sets its icon, text and enabled state from the
 * session, the other sets just the enabled state, so the later call decides whether it can be
 * pressed.
 */
#include "app/icon_rail.h"

#include "app/app_style.h"

#include <QLabel>
#include <QPixmap>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

// The icon and text name what a press will do, not the present state: a running project shows the
// pause icon, a paused one shows play with "继续". Queued is the exception, as it names the wait
// itself. States without a case of their own, such as Idle, get the start look.
RunButtonLook runButtonLook(bool hasSession, ProjectSession::State state)
{
    if (!hasSession)
        return {false, QStringLiteral("play"), QStringLiteral("开始重建")};
    switch (state) {
    case ProjectSession::Queued: return {true, QStringLiteral("queue"), QStringLiteral("排队中")};
    case ProjectSession::Running: return {true, QStringLiteral("pause"), QStringLiteral("暂停")};
    case ProjectSession::Paused: return {true, QStringLiteral("play"), QStringLiteral("继续")};
    default: return {true, QStringLiteral("play"), QStringLiteral("开始重建")};
    }
}

IconRail::IconRail(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(kWidth);
    setObjectName(QStringLiteral("iconRail"));
    // Without this a plain QWidget ignores the background of its own #id rule.
    setAttribute(Qt::WA_StyledBackground, true);
    // The five colours are filled in by one arg call. Place %4 is used twice, as the hover fill
    // and as the disabled run button's fill, so changing that colour changes both.
    setStyleSheet(QStringLiteral("#iconRail { background: %1; border-right: 1px solid %2; }"
                                 "QToolButton { color: %3; border: none; border-radius: 6px;"
                                 "              padding: 6px 2px; font-size: 11px; }"
                                 "QToolButton:hover { background: %4; }"
                                 "QToolButton#runButton { background: #2a9d4e; color: white;"
                                 "                        font-size: 12px; font-weight: bold; }"
                                 "QToolButton#runButton:hover { background: #37b45d; }"
                                 "QToolButton#runButton:disabled { background: %4; color: %5; }")
                      .arg(QStringLiteral("#20232a"), QStringLiteral("#32363f"), QStringLiteral("#d6d8de"),
                           QStringLiteral("#262a33"), QStringLiteral("#8b8f99")));

    auto* layout = new QVBoxLayout(this);
    // The side margins leave 76 - 4 - 4 = 68 pixels, enough for the 64 pixel wide buttons.
    // Widening the buttons beyond that means raising kWidth too, since the rail's width is fixed.
    layout->setContentsMargins(4, 10, 4, 8);
    layout->setSpacing(2);

    // The logo and the commands scroll when the window is lower than they are (a small screen, or
    // a scale factor of 2): the run button below them always stays in sight. Without a scroll bar:
    // the wheel and the keyboard focus scroll them.
    auto* commandArea = new QScrollArea(this);
    commandArea->setObjectName(QStringLiteral("railCommands"));
    commandArea->setFrameShape(QFrame::NoFrame);
    commandArea->setWidgetResizable(true);
    commandArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    commandArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport, reached by the child selector, and the body are made transparent so that the
    // rail's own background shows through them.
    commandArea->setStyleSheet(QStringLiteral("#railCommands, #railCommands > QWidget, #railCommandBody { background: transparent; }"));
    auto* body = new QWidget(commandArea);
    body->setObjectName(QStringLiteral("railCommandBody"));
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(2);

    auto* logo = new QLabel(body);
    logo->setObjectName(QStringLiteral("railLogo"));
    // The logo is drawn at the screen's real pixel count and then tagged with the ratio: at 1.5 it
    // is rendered 66 pixels wide and still takes 44 in the layout. Without the tag it would be
    // laid out at 66.
    const qreal dpr = devicePixelRatioF();
    QImage logoImage = renderLogoImage(int(std::lround(kLogoSize * dpr)));
    logoImage.setDevicePixelRatio(dpr);
    logo->setPixmap(QPixmap::fromImage(logoImage));
    logo->setAlignment(Qt::AlignCenter);
    logo->setToolTip(QStringLiteral("Tessaly"));
    bodyLayout->addWidget(logo, 0, Qt::AlignHCenter);
    bodyLayout->addSpacing(18);

    // The member pointer names one of the rail's own signals, which lets the loop forward a click
    // straight to it without a slot for each button.
    struct Entry {
        const char* label;
        const char* icon;
        const char* objectName;
        void (IconRail::*signal)();
        Command command;
    };
    // The order here is the order on the rail. A new entry needs its own Command value, because a
    // repeated one would replace the earlier button in the hash.
    const Entry commands[] = {
        {"新建", "new", "railNew", &IconRail::newProjectClicked, Command::NewProject},
        {"打开", "open", "railOpen", &IconRail::openProjectClicked, Command::OpenProject},
        {"导入", "import", "railImport", &IconRail::importClicked, Command::Import},
        {"导出", "export", "railExport", &IconRail::exportClicked, Command::Export},
        {"设置", "settings", "railSettings", &IconRail::settingsClicked, Command::Settings},
        {"分析", "analysis", "railAnalysis", &IconRail::analysisClicked, Command::Analysis},
        {"联系我们", "contact", "railContact", &IconRail::contactClicked, Command::Contact},
    };
    for (const Entry& c : commands) {
        auto* button = new QToolButton(body);
        button->setObjectName(QLatin1String(c.objectName));
        button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        button->setIcon(makeLineIcon(QLatin1String(c.icon), QColor(0xd6, 0xd8, 0xde)));
        button->setIconSize(QSize(22, 22));
        // The label holds Chinese text and must be decoded as UTF-8; the icon and object names are
        // plain ASCII, so Latin-1 is enough for them.
        button->setText(QString::fromUtf8(c.label));
        button->setFixedWidth(64);
        connect(button, &QToolButton::clicked, this, c.signal);
        commandButtons.insert(c.command, button);
        bodyLayout->addWidget(button);
    }
    bodyLayout->addStretch(1);
    // Handed over after the layout is filled, since a scroll area expects its widget to have a
    // layout by then. The stretch of 1 below gives this area the spare height and keeps the run
    // button at the bottom.
    commandArea->setWidget(body);
    layout->addWidget(commandArea, 1);

    runButton = new QToolButton(this);
    runButton->setObjectName(QStringLiteral("runButton"));
    runButton->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    runButton->setIconSize(QSize(18, 18));
    runButton->setFixedSize(64, 56);
    runButton->setIcon(makeLineIcon(QStringLiteral("play"), Qt::white));
    runButton->setText(QStringLiteral("开始重建"));
    connect(runButton, &QToolButton::clicked, this, &IconRail::runToggled);
    commandButtons.insert(Command::Run, runButton);
    layout->addWidget(runButton, 0, Qt::AlignHCenter);
}

void IconRail::updateRunButton(ProjectSession* session)
{
    // Idle is a mere filler for a null session: runButtonLook returns the disabled look before it
    // reads the state.
    const RunButtonLook look = runButtonLook(session != nullptr, session ? session->state() : ProjectSession::Idle);
    runButton->setEnabled(look.enabled);
    runButton->setIcon(makeLineIcon(look.iconName, Qt::white));
    runButton->setText(look.text);
}

void IconRail::showAvailability(Command command, const CommandAvailability& availability)
{
    QToolButton* button = commandButtons.value(command, nullptr);
    // A command that has no button on the rail is ignored.
    if (!button)
        return;
    // For the other commands an empty reason clears an earlier tool tip, so the call is needed
    // when a command becomes allowed again, not just when it is refused.
    if (command == Command::Run)
        button->setEnabled(availability.allowed);
    else
        button->setToolTip(availability.reason);
}
