#pragma once
// Typed reads of the studio's own JSON files (the project file, the POS store, the engine's
// event lines): a value of another JSON type counts as absent and gives the fallback.

#include <QJsonObject>
#include <QString>

QString jsonString(const QJsonObject& o, const char* key, const QString& fallback = {});
// A number (a fraction is truncated toward zero as QJsonValue::toInt does), else the fallback.
int jsonInt(const QJsonObject& o, const char* key, int fallback);
bool jsonBool(const QJsonObject& o, const char* key, bool fallback);
double jsonDouble(const QJsonObject& o, const char* key, double fallback);
// An object, else an empty one.
QJsonObject jsonObject(const QJsonObject& o, const char* key);
