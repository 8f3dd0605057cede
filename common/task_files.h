#pragma once
// The studio's task-file helpers: the scrambled task-text format on byte arrays, and the
// readers, the writer and the locations of task files. Free of state; safe on any thread.

#include <QByteArray>
#include <QJsonDocument>
#include <QString>

// direction: 0 scrambles a plain text, 1 unscrambles it (TaskTextCodec::Encode / Decode).
QByteArray transformTaskText(const QByteArray& text, int direction);
QByteArray encodeTaskText(const QByteArray& plain);
QByteArray decodeTaskText(const QByteArray& scrambled);
// Plain JSON (after an optional BOM and blanks, "{" or "[") comes back unchanged, byte-order
// mark included; anything else is unscrambled.
QByteArray decodeTaskTextIfScrambled(const QByteArray& text);

// The file read whole, plain or unscrambled; empty when it cannot be opened.
QByteArray readFileMaybeScrambled(const QString& path);
// Null when the file is missing, empty or does not parse.
QJsonDocument readJsonFile(const QString& path);
// Writes the document as indented JSON, scrambled. The file is replaced whole or not at all;
// false when the folder cannot be made or the file cannot be written.
bool writeScrambledJson(const QString& path, const QJsonDocument& document);

QString stageTaskFileName(const QString& stage);
QString legacyStageTaskFileName(const QString& stage);
// The stage's file in the folder under its name, else under its legacy name, else the new name.
QString stageTaskFilePath(const QString& folder, const QString& stage);
// "task.json" in the folder, else the legacy "task_spec.json", else "task.json".
QString specFilePath(const QString& folder);
