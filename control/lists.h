#pragma once

#include <QList>
#include <QStringList>
#include <QVariantMap>

#include <optional>

// Parsers for the list and record payloads of server lines. `fields` is the
// whole line split at every "|" with empty fields kept; field 0 is the keyword.

// "ROOMS": room names in the server's order, untrimmed.
QStringList parseRoomList(const QStringList &fields);

// "USER_LIST": the members of the current room, sent column by column.
QList<QVariantMap> parseRoomUsers(const QStringList &fields);

// "ONLINE_USERS": everyone the server lists as online.
QList<QVariantMap> parseOnlineUsers(const QStringList &fields);

// A JSON array of objects in field 1 ("ADMIN_ALL_USERS", "ADMIN_PENDING",
// "ANNOUNCEMENTS"). Anything that is not an array gives an empty list.
QList<QVariantMap> parseRecordArray(const QStringList &fields);

// One JSON object, converted member by member; nothing when `json` is not an object.
std::optional<QVariantMap> parseRecord(const QString &json);

// "AUDIO_QUALITY": the codec parameters in fields 1 to 5; nothing with fewer fields.
std::optional<QVariantMap> parseAudioQuality(const QStringList &fields);
