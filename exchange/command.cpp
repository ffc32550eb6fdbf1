#include "exchange/command.h"

#include "config/jsonread.h"

Command Command::from(const QJsonObject &object)
{
    return Command{object, jsonString(object, QStringLiteral("action")),
                   jsonString(object, QStringLiteral("room")), jsonInt(object, QStringLiteral("user_id")),
                   jsonInt(object, QStringLiteral("value"))};
}

QString Command::text(const char *key, const QString &def) const
{
    return jsonString(object, QLatin1String(key), def);
}

int Command::number(const char *key, int def) const
{
    return jsonInt(object, QLatin1String(key), def);
}

bool Command::flag(const char *key, bool def) const
{
    return jsonBool(object, QLatin1String(key), def);
}

float Command::real(const char *key) const
{
    return float(jsonNumber(object, QLatin1String(key), 0.0));
}
