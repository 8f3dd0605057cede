#pragma once
// The engine's image keys by photograph: image path key (imagePathKey) -> the engine's key,
// read from the "image_meta_data" of a stage task file (plain or scrambled).

#include <QByteArray>
#include <QHash>
#include <QString>

using ImageKeyMap = QHash<QString, QString>;

// Empty when the file is missing or not a JSON object. Entries without a usable "id" (a string,
// or an integral number written in decimal) or without a "path" are left out; of two entries
// with the same path key the later one wins.
ImageKeyMap readImageKeyMap(const QString& stageTaskFile);
// The same from the stage task file's bytes in memory, plain or scrambled.
ImageKeyMap readImageKeyMapFromBytes(const QByteArray& taskText);
