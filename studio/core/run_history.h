#pragma once
// "run_history.json" of a working directory: one entry per finished engine stage, oldest first,
// at most kRunHistoryLimit entries. Plain indented JSON, replaced whole on every write.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

inline constexpr int kRunHistoryLimit = 200;

QString runHistoryPath(const QString& workingDir);

// The entry the history keeps for a "finish" line: its "code", and "duration_ms", "function" and
// "name" of its "result" object, the stage, the local time and the studio's version.
QJsonObject makeRunHistoryEntry(const QJsonObject& result, int code, const QString& stage);

// Appends the entry, dropping the oldest beyond the limit. A history that exists but cannot be
// read as an array is moved aside (renamed, never overwritten) and a new one is started, so no
// earlier record is lost. False when nothing could be written.
bool appendRunHistoryEntry(const QString& workingDir, const QJsonObject& entry);
