/*
 * Connects Qt's byte arrays, strings and JSON documents to TaskTextCodec and to whole-file reading
 * and saving. A read goes through the size cap, then the plain-or-scrambled test, then the JSON
 * parser, and a failure at any stage comes back as an empty value without a reason. Writing runs
 * the other way and always scrambles. The path helpers look at the disk on each call, so their
 * answer can change once a file is created.
 */
#include "common/task_files.h"

#include "common/whole_file.h"

#include <task_text_codec.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

QByteArray transformTaskText(const QByteArray& text, int direction)
{
    QByteArray out;
    // transformInto does no bounds check, so the buffer gets the largest possible size first and
    // is cut afterwards: "{}" without a line end grows from 2 bytes to 3.
    out.resize(static_cast<qsizetype>(TaskTextCodec::maxOutputSize(static_cast<std::size_t>(text.size()))));
    const std::size_t n = TaskTextCodec::transformInto(text.constData(), static_cast<std::size_t>(text.size()),
                                                       direction, out.data());
    out.truncate(static_cast<qsizetype>(n));
    return out;
}

QByteArray encodeTaskText(const QByteArray& plain)
{
    return transformTaskText(plain, TaskTextCodec::Encode);
}

QByteArray decodeTaskText(const QByteArray& scrambled)
{
    return transformTaskText(scrambled, TaskTextCodec::Decode);
}

QByteArray decodeTaskTextIfScrambled(const QByteArray& text)
{
    if (TaskTextCodec::isPlainText(std::string_view(text.constData(), static_cast<std::size_t>(text.size()))))
        return text;
    return decodeTaskText(text);
}

QByteArray readFileMaybeScrambled(const QString& path)
{
    QByteArray bytes;
    // A file over the cap is refused as well, so an empty result does not tell a missing file from
    // an oversized or empty one.
    if (!readWholeFile(path, kTaskFileMaxBytes, &bytes))
        return {};
    return decodeTaskTextIfScrambled(bytes);
}

QJsonDocument readJsonFile(const QString& path)
{
    const QByteArray bytes = readFileMaybeScrambled(path);
    if (bytes.isEmpty())
        return {};
    QJsonParseError error;
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return {};
    return doc;
}

bool writeScrambledJson(const QString& path, const QJsonDocument& document)
{
    return saveWholeFile(path, encodeTaskText(document.toJson(QJsonDocument::Indented)));
}

QString stageTaskFileName(const QString& stage)
{
    return QString::fromStdString(stageTaskFileNameFor(stage.toStdString()));
}

QString legacyStageTaskFileName(const QString& stage)
{
    return QString::fromStdString(legacyStageTaskFileNameFor(stage.toStdString()));
}

QString stageTaskFilePath(const QString& folder, const QString& stage)
{
    const QDir dir(folder);
    const QString current = dir.absoluteFilePath(stageTaskFileName(stage));
    // The current name wins when both files exist. For a stage without a name of its own the two
    // names are equal.
    if (QFileInfo::exists(current))
        return current;
    const QString legacy = dir.absoluteFilePath(legacyStageTaskFileName(stage));
    if (QFileInfo::exists(legacy))
        return legacy;
    return current;
}

QString specFilePath(const QString& folder)
{
    const QDir dir(folder);
    const QString current = dir.absoluteFilePath(QStringLiteral("task.json"));
    if (QFileInfo::exists(current))
        return current;
    const QString legacy = dir.absoluteFilePath(QStringLiteral("task_spec.json"));
    if (QFileInfo::exists(legacy))
        return legacy;
    return current;
}
