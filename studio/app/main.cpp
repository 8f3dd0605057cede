#include "app/session_services.h"
#include "core/algorithm_client.h"

#include <QFileInfo>

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tessaly"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tessaly"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    const QString engine = locateEngine();
    // The main window's SessionManager takes these (SessionManager::setServices) once it exists.
    const SessionServices services =
        studioSessionServices(engine.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(engine).absolutePath());
    Q_UNUSED(services);
    return 0;
}
