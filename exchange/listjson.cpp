#include "exchange/listjson.h"

#include "config/jsonread.h"
#include "control/records.h"

#include <QJsonDocument>

QJsonArray onlineUsersJson(const QList<QVariantMap> &users)
{
    QJsonArray array;
    for (const QVariantMap &u : users) {
        QJsonObject o;
        o.insert(QStringLiteral("user_id"), recordInt(u, "id"));
        o.insert(QStringLiteral("callsign"), recordText(u, "callsign"));
        o.insert(QStringLiteral("name"), recordText(u, "name"));
        o.insert(QStringLiteral("room"), recordText(u, "room"));
        o.insert(QStringLiteral("is_admin"), recordBool(u, "is_admin"));
        array.append(o);
    }
    return array;
}

int accountId(const QVariantMap &record)
{
    return variantInt(firstPresent(record, {"id", "user_id"}));
}

QJsonObject adminUserJson(const QVariantMap &r, bool muted)
{
    const QString name = variantText(firstPresent(r, {"gateway_name", "gatewayName", "name"}));
    QJsonObject o;
    o.insert(QStringLiteral("user_id"), accountId(r));
    o.insert(QStringLiteral("callsign"), variantText(firstPresent(r, {"callsign", "callSign"})));
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("gateway_name"), name);
    o.insert(QStringLiteral("is_muted"), muted);
    o.insert(QStringLiteral("approved"), variantBool(firstPresent(r, {"approved", "is_approved"})));
    o.insert(QStringLiteral("is_admin"), variantBool(firstPresent(r, {"is_admin", "isAdmin"})));
    for (const char *key : {"responsible_name", "responsible_callsign", "frequency", "location", "email",
                            "whatsapp", "status", "license_expiry", "registered_hwid"})
        o.insert(QLatin1String(key), recordText(r, key));
    return o;
}

QHash<int, bool> carriedMuteFlags(const QByteArray &adminUsersFile)
{
    QHash<int, bool> flags;
    const QJsonDocument doc = parseJsonDocument(adminUsersFile);
    if (!doc.isArray())
        return flags;
    for (const QJsonValue &element : doc.array()) {
        if (!element.isObject())
            continue;
        const QJsonObject o = element.toObject();
        const int id = jsonInt(o, QStringLiteral("user_id"));
        if (id > 0)
            flags.insert(id, jsonBool(o, QStringLiteral("is_muted"), false));
    }
    return flags;
}

QJsonArray adminUsersJson(const QList<QVariantMap> &users, const QHash<int, bool> &carried,
                          const QMap<int, bool> &muted)
{
    QJsonArray array;
    for (const QVariantMap &u : users) {
        const int id = accountId(u);
        array.append(adminUserJson(u, carried.value(id, false) || muted.value(id, false)));
    }
    return array;
}

QJsonObject serverInfoJson(const QVariantMap &q)
{
    QJsonObject o;
    o.insert(QStringLiteral("codec"), QStringLiteral("Opus"));
    o.insert(QStringLiteral("preset"), recordText(q, "preset"));
    o.insert(QStringLiteral("sample_rate"), recordInt(q, "sample_rate"));
    o.insert(QStringLiteral("bitrate"), recordInt(q, "bitrate"));
    o.insert(QStringLiteral("frame_duration"), recordInt(q, "frame_duration"));
    return o;
}

std::optional<QByteArray> withMutedFlag(const QByteArray &arrayFile, int userId, bool muted)
{
    const QJsonDocument doc = parseJsonDocument(arrayFile);
    if (!doc.isArray())
        return std::nullopt;
    QJsonArray array = doc.array();
    for (int i = 0; i < array.size(); ++i) {
        QJsonObject o = array.at(i).toObject();
        if (jsonInt(o, QStringLiteral("user_id")) == userId) {
            o.insert(QStringLiteral("is_muted"), muted);
            array.replace(i, o);
            break;
        }
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QByteArray roomUsersJson(const QList<QVariantMap> &users)
{
    QJsonArray array;
    for (const QVariantMap &u : users) {
        QJsonObject o;
        o.insert(QStringLiteral("user_id"), variantInt(u.value(QStringLiteral("user_id"))));
        o.insert(QStringLiteral("callsign"), u.value(QStringLiteral("callsign")).toString());
        o.insert(QStringLiteral("name"), u.value(QStringLiteral("name")).toString());
        o.insert(QStringLiteral("is_transmitting"), variantBool(u.value(QStringLiteral("is_transmitting"))));
        o.insert(QStringLiteral("approved"), variantBool(u.value(QStringLiteral("approved"))));
        o.insert(QStringLiteral("is_muted"), variantBool(u.value(QStringLiteral("is_muted"))));
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}
