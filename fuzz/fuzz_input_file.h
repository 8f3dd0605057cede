#pragma once
// Fuzz targets of path-based readers write each input to one scratch file first.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <unistd.h>

inline QString fuzzInputFile(const uint8_t* data, size_t size, const char* suffix)
{
    static const QString dir = [] {
        const QString d = QDir::tempPath() + QStringLiteral("/tessaly-fuzz-%1").arg(getpid());
        QDir().mkpath(d);
        return d;
    }();
    const QString path = dir + QStringLiteral("/input") + QLatin1String(suffix);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return path;
}
