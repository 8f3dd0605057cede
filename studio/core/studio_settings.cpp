/*
 * Gives each setting a typed getter, and some a setter, over two private helpers, text() and
 * setText(), so the key strings and fallbacks stay in one place. Each call opens its own QSettings
 * handle, so callers keep no settings object alive. A fallback applies only when the key is
 * absent: a key stored as an empty string comes back empty, not as the default.
 */
#include "core/studio_settings.h"

#include <QSettings>

namespace StudioSettings {

namespace {

// Named explicitly rather than taken from the application object, so that a tool that never
// names itself (run_chain, remember_project) reads the studio's own file.
QSettings studioFile()
{
    // QSettings cannot be copied, so the object is built directly in the return statement; a named
    // local returned from here would not compile.
    return QSettings(QStringLiteral("Tessaly"), QStringLiteral("Tessaly"));
}

QString text(const char* key, const QString& fallback = {})
{
    return studioFile().value(QLatin1String(key), fallback).toString();
}

void setText(const char* key, const QString& value)
{
    studioFile().setValue(QLatin1String(key), value);
}

} // namespace

QString enginePath()
{
    return text("engine/path");
}

void setEnginePath(const QString& path)
{
    setText("engine/path", path);
}

QString gaodeImageryHost()
{
    return text("map/gaodeImageryHost", QString::fromLatin1(kDefaultGaodeImageryHost));
}

QString gaodeRoadHost()
{
    return text("map/gaodeRoadHost", QString::fromLatin1(kDefaultGaodeRoadHost));
}

QString osmHost()
{
    return text("map/osmHost", QString::fromLatin1(kDefaultOsmHost));
}

QString apiBase()
{
    return text("account/apiBase", QString::fromLatin1(kDefaultApiBase));
}

QString feedbackUrl()
{
    return text("feedback/url", QString::fromLatin1(kDefaultFeedbackUrl));
}

QString feedbackAccount()
{
    return text("feedback/account");
}

QString newProjectLocation()
{
    return text("newProject/location");
}

void setNewProjectLocation(const QString& folder)
{
    setText("newProject/location", folder);
}

QString exportFolder()
{
    return text("export/lastDir");
}

void setExportFolder(const QString& folder)
{
    setText("export/lastDir", folder);
}

void forgetLegacyRecentProjects()
{
    QSettings legacy(QStringLiteral("Vorn"), QStringLiteral("VornStudio"));
    // QSettings::remove also drops keys nested under this one, and does nothing when the key is
    // absent.
    legacy.remove(QStringLiteral("recentProjects"));
}

} // namespace StudioSettings
