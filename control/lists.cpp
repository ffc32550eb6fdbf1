/*
 * Turns messages already split into fields into variant maps keyed by name. Two forms are handled:
 * delimited text, read column by column or record by record, and JSON, which goes through
 * parseJsonDocument and is converted recursively. Field 0 is not read by these functions. Input
 * that is too short or malformed gives an empty list or no value rather than an error message.
 */
#include "control/lists.h"

#include "config/jsonread.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Declared ahead because toVariant and toRecord call each other for nested objects.
QVariantMap toRecord(const QJsonObject &object);

QStringList splitColumn(const QStringList &fields, int index)
{
    // A missing field gives an empty list. Empty entries are dropped, so "a,,b" yields two
    // entries.
    return fields.value(index).split(QLatin1Char(','), Qt::SkipEmptyParts);
}

// JSON numbers all become doubles and null an empty value, so a record reads
// the same whichever way the server wrote a number.
QVariant toVariant(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array: {
        QVariantList list;
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (const QJsonValue &element : array)
            list.append(toVariant(element));
        return list;
    }
    case QJsonValue::Object:
        return toRecord(value.toObject());
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // Null becomes an invalid QVariant, but its key stays in the record, so contains() still finds
    // it.
    return QVariant();
}

QVariantMap toRecord(const QJsonObject &object)
{
    QVariantMap record;
    for (auto it = object.begin(); it != object.end(); ++it)
        record.insert(it.key(), toVariant(it.value()));
    return record;
}

} // namespace

QStringList parseRoomList(const QStringList &fields)
{
    return splitColumn(fields, 1);
}

QList<QVariantMap> parseRoomUsers(const QStringList &fields)
{
    QList<QVariantMap> users;
    // The muted column is optional, so seven fields are enough; without the eighth, everyone reads
    // as not muted.
    if (fields.size() < 7)
        return users;
    const QStringList ids = splitColumn(fields, 2);
    const QStringList callsigns = splitColumn(fields, 3);
    const QStringList names = splitColumn(fields, 4);
    const QStringList transmitting = splitColumn(fields, 5);
    const QStringList approved = splitColumn(fields, 6);
    const QStringList muted = fields.size() >= 8 ? splitColumn(fields, 7) : QStringList();

    // The callsign column sets the number of users, and an entry without an id is left out. The
    // other columns may be shorter: with ids "4,9", callsigns "AA,BB", names "Ann" and states
    // "TX", user 9 is named "BB" and is not transmitting.
    for (int i = 0; i < callsigns.size(); ++i) {
        if (i >= ids.size() || callsigns.at(i).isEmpty())
            continue;
        QVariantMap user;
        user.insert(QStringLiteral("user_id"), ids.at(i).toInt());
        user.insert(QStringLiteral("callsign"), callsigns.at(i).trimmed());
        user.insert(QStringLiteral("name"), names.value(i, callsigns.at(i)).trimmed());
        user.insert(QStringLiteral("is_transmitting"),
                    transmitting.value(i).trimmed() == QLatin1String("TX"));
        user.insert(QStringLiteral("approved"), approved.value(i) == QLatin1String("1"));
        user.insert(QStringLiteral("is_muted"), muted.value(i) == QLatin1String("1"));
        users.append(user);
    }
    return users;
}

QList<QVariantMap> parseOnlineUsers(const QStringList &fields)
{
    QList<QVariantMap> users;
    const QStringList pieces = fields.value(1).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        // Empty items are kept here, since each has a fixed place: "7,AA,,Lobby,True" is a user
        // with an empty name, not a record of four items.
        const QStringList items = piece.split(QLatin1Char(','));
        if (items.size() < 5)
            continue;
        QVariantMap user;
        user.insert(QStringLiteral("id"), items.at(0).toInt());
        user.insert(QStringLiteral("callsign"), items.at(1));
        user.insert(QStringLiteral("name"), items.at(2));
        user.insert(QStringLiteral("room"), items.at(3));
        // The comparison is exact, so "true" or "1" does not make an admin.
        user.insert(QStringLiteral("is_admin"), items.at(4) == QLatin1String("True"));
        users.append(user);
    }
    return users;
}

QList<QVariantMap> parseRecordArray(const QStringList &fields)
{
    QList<QVariantMap> records;
    if (fields.size() < 2)
        return records;
    const QJsonDocument doc = parseJsonDocument(fields.at(1).toUtf8());
    const QJsonArray array = doc.array(); // empty unless the document is an array
    records.reserve(array.size());
    // An element that is not an object becomes an empty record, so the result has as many entries
    // as the array.
    for (const QJsonValue &element : array)
        records.append(toRecord(element.toObject()));
    return records;
}

std::optional<QVariantMap> parseRecord(const QString &json)
{
    const QJsonDocument doc = parseJsonDocument(json.toUtf8());
    // Invalid text, a repeated key and a top-level array all end here, while "{}" gives an empty
    // record, which is a value.
    if (!doc.isObject())
        return std::nullopt;
    return toRecord(doc.object());
}

std::optional<QVariantMap> parseAudioQuality(const QStringList &fields)
{
    // Only the number of fields is checked. A number that does not parse is stored as 0, so all
    // five keys are present in a returned record.
    if (fields.size() < 6)
        return std::nullopt;
    QVariantMap quality;
    quality.insert(QStringLiteral("preset"), fields.at(1));
    quality.insert(QStringLiteral("bitrate"), fields.at(2).toInt());
    quality.insert(QStringLiteral("sample_rate"), fields.at(3).toInt());
    quality.insert(QStringLiteral("frame_duration"), fields.at(4).toInt());
    quality.insert(QStringLiteral("complexity"), fields.at(5).toInt());
    return quality;
}
