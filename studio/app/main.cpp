#include "app/app_shell.h"
#include "app/app_style.h"
#include "app/startup.h"

#include <QApplication>
#include <QMovie>
#include <QSplashScreen>

#include <cstdio>

int main(int argc, char** argv)
{
    // The build information needs no display: it is answered before the GUI application exists,
    // so it also works on a machine without one.
    QByteArray info;
    if (answerBuildInfo(argc, argv, &info)) {
        std::fwrite(info.constData(), 1, size_t(info.size()), stdout);
        std::fflush(stdout);
        return 0;
    }

    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QApplication::setWindowIcon(appIcon());
    installQtTranslations();

    applyAppStyle(app);
    QMovie* movie = nullptr;
    QSplashScreen* splash = createSplash(&movie);
    splash->show();
    QCoreApplication::processEvents();

    AppShell window;
    window.show();
    splash->finish(&window);
    if (movie)
        movie->stop();
    delete splash;
    delete movie;

    armStartupUpdateCheck(&window);
    return app.exec();
}
