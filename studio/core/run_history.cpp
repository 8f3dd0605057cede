#include "core/run_history.h"

#include "common/whole_file.h"
#include "core/json_fields.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace {

const QString kUiVersion = QStringLiteral("1.0.0");

// Renames an unreadable history beside itself; the name carries the time so repeated faults
// never overwrite an earlier copy.
bool moveAside(const QString& path)
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    QString target = base;
    for (int n = 1; QFileInfo::exists(target); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, target);
}

} // namespace

QString runHistoryPath(const QString& workingDir)
{
    return workingDir + QStringLiteral("/run_history.json");
}

QJsonObject makeRunHistoryEntry(const QJsonObject& result, int code, const QString& stage)
{
    QJsonObject entry;
    entry.insert(QStringLiteral("code"), code);
    entry.insert(QStringLiteral("duration_ms"), jsonDouble(result, "duration_ms", 0.0));
    entry.insert(QStringLiteral("finished_at"),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    entry.insert(QStringLiteral("function"), jsonString(result, "function"));
    entry.insert(QStringLiteral("name"), jsonString(result, "name"));
    entry.insert(QStringLiteral("stage"), stage);
    entry.insert(QStringLiteral("ui_version"), kUiVersion);
    return entry;
}

bool appendRunHistoryEntry(const QString& workingDir, const QJsonObject& entry)
{
    if (workingDir.isEmpty())
        return false;
    const QString path = runHistoryPath(workingDir);

    QJsonArray history;
    if (QFileInfo::exists(path)) {
        bool readable = false;
        QByteArray bytes;
        // A FIFO, a device or an oversized file in its place is moved aside like damaged content.
        if (readWholeFile(path, kRunHistoryMaxBytes, &bytes)) {
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
            if (error.error == QJsonParseError::NoError && doc.isArray()) {
                history = doc.array();
                readable = true;
            } else if (bytes.trimmed().isEmpty()) {
                readable = true; // an empty file holds nothing worth keeping
            }
        }
        if (!readable && !moveAside(path))
            return false; // neither readable nor movable: leave it exactly as it is
    }

    history.append(entry);
    while (history.size() > kRunHistoryLimit)
        history.removeFirst();

    return saveWholeFile(path, QJsonDocument(history).toJson(QJsonDocument::Indented), nullptr, MissingFolder::Fail);
}
