/*
 * Separate helpers for the program's launch: the build information query, Qt's own Chinese texts,
 * the splash screen and the delayed update check. They share no state. The translation and splash
 * helpers need the application object to exist already, while the build information can be
 * answered before it is created.
 */
#include "app/startup.h"

#include "app/app_style.h"
#include "feedback/update_checker.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QLibraryInfo>
#include <QMovie>
#include <QPainter>
#include <QPixmap>
#include <QSplashScreen>
#include <QTimer>
#include <QTranslator>

namespace {
constexpr int kSplashWidth = 520;
constexpr int kSplashHeight = 300;
constexpr int kSplashLogo = 72;
}

QString buildInfoText()
{
    static const std::pair<const char*, const char*> kValues[] = {
        {"channel", "release"},
        {"version", "1.0.0"},
        {"ui_commit", "7852223"},
        {"build_date", "2026-09-24"},
    };
    QString text;
    for (const auto& [key, value] : kValues)
        text += QStringLiteral("%1=%2\n").arg(QLatin1String(key), QLatin1String(value));
    return text;
}

// The option counts only as the first argument. A second argument names a file that receives the
// same bytes, replacing its content. `out` must not be null; it is filled and true returned even
// when the file cannot be opened.
bool answerBuildInfo(int argc, char** argv, QByteArray* out)
{
    if (argc < 2 || QString::fromLocal8Bit(argv[1]) != QLatin1String("--build-info"))
        return false;
    const QByteArray bytes = buildInfoText().toUtf8();
    if (argc > 2) {
        QFile file(QString::fromLocal8Bit(argv[2]));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(bytes);
    }
    *out = bytes;
    return true;
}

bool installQtTranslations()
{
    // Owned by the application object, so a loaded translator lasts as long as it is needed; one
    // that fails to load is deleted at once.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

QImage drawnSplashImage()
{
    QImage image(kSplashWidth, kSplashHeight, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x1a, 0x1c, 0x22));
    QPainter painter(&image);
    // Centred horizontally: (520 - 72) / 2 puts the left edge at 224.
    painter.drawImage(QPoint((kSplashWidth - kSplashLogo) / 2, 60), renderLogoImage(kSplashLogo));

    QFont name = painter.font();
    name.setPixelSize(28);
    name.setWeight(QFont::Bold);
    painter.setFont(name);
    painter.setPen(QColor(0xea, 0xec, 0xf1));
    // Moving the rectangle down by 40 centres the text at 190 of 300; the line below, moved by
    // 110, is centred at 260.
    painter.drawText(image.rect().translated(0, 40), Qt::AlignCenter, QStringLiteral("Tessaly"));

    QFont line = painter.font();
    line.setPixelSize(13);
    line.setWeight(QFont::Normal);
    painter.setFont(line);
    painter.setPen(QColor(0x8b, 0x8f, 0x99));
    painter.drawText(image.rect().translated(0, 110), Qt::AlignCenter, QStringLiteral("正在启动…"));
    return image;
}

// Prefers the animated GIF beside the executable and falls back to the drawn image when it is
// absent or unreadable. The animation has no parent, so the caller receives it through `movie`,
// which is null for the drawn splash.
QSplashScreen* createSplash(QMovie** movie)
{
    *movie = nullptr;
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/logo-animation.gif");
    if (QFileInfo::exists(path)) {
        auto* animation = new QMovie(path);
        if (animation->isValid()) {
            auto* splash = new QSplashScreen(QPixmap());
            // With `splash` as the context object, the connection ends when the splash is
            // destroyed.
            QObject::connect(animation, &QMovie::frameChanged, splash,
                             [splash, animation](int) { splash->setPixmap(animation->currentPixmap()); });
            animation->setCacheMode(QMovie::CacheAll);
            animation->start();
            *movie = animation;
            return splash;
        }
        delete animation;
    }
    return new QSplashScreen(QPixmap::fromImage(drawnSplashImage()));
}

void startupUpdateCheck(QWidget* mainWindow)
{
    UpdateChecker::startupCheck(mainWindow);
}

void armStartupUpdateCheck(QWidget* mainWindow)
{
    // The window is the timer's context object: if it is destroyed before the delay is over, the
    // check does not run.
    QTimer::singleShot(kUpdateCheckDelayMs, mainWindow, [mainWindow] { startupUpdateCheck(mainWindow); });
}
