#pragma once
// The readers under fuzzing take a path, so each input is written to one scratch file first.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

#include <cstddef>
#include <cstdint>

inline QString writeFuzzInput(const char* suffix, const uint8_t* data, size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/tessaly_fuzz_%1%2").arg(getpid()).arg(QLatin1String(suffix));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return path;
}
