#include "config/jsonread.h"

#include <QJsonValue>

#include <cmath>
#include <limits>

QString jsonString(const QJsonObject &object, const QString &key, const QString &def)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? value.toString() : def;
}

int jsonInt(const QJsonObject &object, const QString &key, int def)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return def;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number)
        return def;
    if (number < double(std::numeric_limits<int>::min()) || number > double(std::numeric_limits<int>::max()))
        return def;
    return int(number);
}

bool jsonBool(const QJsonObject &object, const QString &key, bool def)
{
    const QJsonValue value = object.value(key);
    return value.isBool() ? value.toBool() : def;
}

double jsonNumber(const QJsonObject &object, const QString &key, double def)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : def;
}
