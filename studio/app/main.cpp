#include "app/session_hooks.h"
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
    installSessionHooks(engine.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(engine).absolutePath());
    return 0;
}
