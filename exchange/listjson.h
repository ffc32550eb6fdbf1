#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QVariantMap>

#include <optional>

// The published lists built from the server's records (no I/O).
QByteArray roomUsersJson(const QList<QVariantMap> &users);
QJsonArray onlineUsersJson(const QList<QVariantMap> &users);
int accountId(const QVariantMap &record); // "id", else "user_id"
QJsonObject adminUserJson(const QVariantMap &record, bool muted);
// The "is_muted" flags of an administrator users file, by account id.
QHash<int, bool> carriedMuteFlags(const QByteArray &adminUsersFile);
QJsonArray adminUsersJson(const QList<QVariantMap> &users, const QHash<int, bool> &carried,
                          const QMap<int, bool> &muted);
QJsonObject serverInfoJson(const QVariantMap &quality);
// The file content with the flag set, or nothing when it holds no array.
std::optional<QByteArray> withMutedFlag(const QByteArray &arrayFile, int userId, bool muted);
