#pragma once
// A stage task file's bytes, plain or scrambled, as JSON: null when empty or broken (what
// readJsonFile gives for the file).

#include "common/task_files.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace scene {

inline QJsonDocument taskJsonFromBytes(const QByteArray& taskText)
{
    const QByteArray bytes = decodeTaskTextIfScrambled(taskText);
    if (bytes.isEmpty())
        return {};
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    return error.error == QJsonParseError::NoError ? doc : QJsonDocument();
}

} // namespace scene
