/*
 * Reads one field of a JSON object by key and gives the caller's fallback when it is missing or
 * has another type.
 */
#include "core/json_fields.h"

#include <QJsonValue>

QString jsonString(const QJsonObject& o, const char* key, const QString& fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

int jsonInt(const QJsonObject& o, const char* key, int fallback)
{
    return o.value(QLatin1String(key)).toInt(fallback);
}

bool jsonBool(const QJsonObject& o, const char* key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

double jsonDouble(const QJsonObject& o, const char* key, double fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toDouble() : fallback;
}

QJsonObject jsonObject(const QJsonObject& o, const char* key)
{
    // A missing key or a non-object value gives an empty object, so reads nested in it simply
    // reach their own fallbacks.
    return o.value(QLatin1String(key)).toObject();
}
