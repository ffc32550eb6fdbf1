#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The lists that only the server knows, published for the web UI as JSON
// files of the exchange directory, and the mute events patched into them.

// Every 10 s: asks the server for the rooms, and as administrator for the
// online users and all accounts.
void refreshLists();

// Handlers of the control connection's list events.
void onRoomList(const QStringList &rooms);
void onOnlineUsers(const QList<QVariantMap> &users);
void onAllUsers(const QList<QVariantMap> &users);
void onAudioQuality(const QVariantMap &quality);
void onUserInfo(const QVariantMap &info);
void onAdminMuteStatus(int userId, bool muted);
void onAdminMuted(bool muted, const QString &reason);

// Sets "is_muted" of the account's first element in a published array file;
// a missing or malformed file is left alone.
void patchMutedFlag(const QString &path, int userId, bool muted);

// Accounts that an administrator muted, as far as this daemon was told.
const QMap<int, bool> &mutedUsers();

// Forgets the muted accounts and the last applied audio quality (tests only).
void resetPublishState();
