// The run-history reader on arbitrary bytes: whatever "run_history.json" holds, appending an
// entry leaves a readable array (or the old file kept aside) and never crashes.
#include "core/run_history.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = runHistoryPath(dir.path());
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
        QFile::remove(dir.path() + QLatin1Char('/') + name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    file.close();
    appendRunHistoryEntry(dir.path(), makeRunHistoryEntry({}, 11000, QStringLiteral("at")));
    return 0;
}
