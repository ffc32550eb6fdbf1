/*
 * Turns the server's list, quality, profile and mute events into JSON exchange files,
 * configuration values and gateway state. A list handler rewrites its whole file, while a mute
 * event goes into mutedAccounts and is patched into files already on disk, so that the next
 * account list, built with the same map, agrees with the patch. Audio quality is compared with
 * appliedQuality before the engine is touched, and profile values reach the configuration when
 * they are not empty.
 */
#include "exchange/publish.h"

#include "audio/engine.h"
#include "audio/quality.h"
#include "config/config.h"
#include "config/paths.h"
#include "config/safefile.h"
#include "control/listschedule.h"
#include "control/records.h"
#include "control/tcpclient.h"
#include "exchange/exchange.h"
#include "exchange/listjson.h"
#include "exchange/status.h"
#include "state/gateway.h"
#include "state/members.h"

#include <QDebug>
#include <QJsonDocument>

namespace {

// An entry exists while the account is known to be muted; an unmute removes it instead of storing
// false.
QMap<int, bool> mutedAccounts;

struct AudioQuality
{
    int sampleRate = 0;
    int bitrate = 0;
    int frameDurationMs = 0;
};
// Zero at start, so that the first report always counts as a change.
AudioQuality appliedQuality;

void publish(const QString &path, const QJsonArray &array)
{
    writeExchangeFile(path, QJsonDocument(array).toJson(QJsonDocument::Indented));
}

void rememberMute(int userId, bool muted)
{
    if (muted)
        mutedAccounts.insert(userId, true);
    else
        mutedAccounts.remove(userId);
}

} // namespace

const QMap<int, bool> &mutedUsers()
{
    return mutedAccounts;
}

void resetPublishState()
{
    mutedAccounts.clear();
    appliedQuality = AudioQuality();
}

void patchMutedFlag(const QString &path, int userId, bool muted)
{
    // A file beyond the bounds is left alone; the next list rewrites it.
    const std::optional<QByteArray> content = readPlainFile(path, kMaxReadBackBytes);
    if (!content)
        return;
    const std::optional<QByteArray> patched = withMutedFlag(*content, userId, muted);
    if (patched)
        writeExchangeFile(path, *patched);
}

void refreshLists()
{
    // Without a live connection the request is dropped, not queued; a later call asks again.
    if (!tcpClient || !gw.serverConnected)
        return;
    tcpClient->requestListsAfter(ListEvent::Refresh);
}

void onRoomList(const QStringList &rooms)
{
    publish(roomsFilePath(), QJsonArray::fromStringList(rooms));
}

void onOnlineUsers(const QList<QVariantMap> &users)
{
    // The count is set before writeStatusFile, which reads it through currentStatus; the other way
    // round the file would show the previous count.
    gw.onlineUserCount = users.size();
    writeStatusFile();
    publish(onlineUsersFilePath(), onlineUsersJson(users));
}

void onAllUsers(const QList<QVariantMap> &users)
{
    // The flags of the previous list are carried over: the server's records
    // do not always say who is muted, and mutedUsers does not survive a restart.
    const QHash<int, bool> carried =
        carriedMuteFlags(readPlainFile(adminUsersFilePath(), kMaxReadBackBytes).value_or(QByteArray()));
    // The old flags must have been read by now, because this write replaces the file they come
    // from.
    publish(adminUsersFilePath(), adminUsersJson(users, carried, mutedAccounts));

    // Without a positive user id no record can be recognised as the gateway's own, so the profile
    // part is skipped.
    if (!tcpClient || tcpClient->userId() <= 0)
        return;
    const int ownId = tcpClient->userId();
    for (const QVariantMap &u : users) {
        if (accountId(u) != ownId)
            continue;
        QJsonObject &cfg = config();
        // The first pass only looks for a difference, so that a list repeating the stored profile
        // does not rewrite the configuration file. An empty value in the record does not count as
        // one.
        bool differs = false;
        for (const char *key : profileKeys()) {
            const QString value = recordText(u, key);
            if (!value.isEmpty() && value != keyString(cfg, key))
                differs = true;
        }
        if (!differs)
            return;
        for (const char *key : profileKeys()) {
            const QString value = recordText(u, key);
            if (!value.isEmpty())
                setConfigValue(cfg, QLatin1String(key), value);
        }
        saveConfig(cfg);
        qInfo() << "[Appliance] Gateway info saved to config.json (admin)";
        return;
    }
}

void onAudioQuality(const QVariantMap &quality)
{
    // These three values decide together whether the engine is reconfigured. If 48000/24000/20 is
    // applied and 48000/32000/20 is accepted next, the bitrate differs and the engine is called;
    // the same report once more changes nothing.
    const AudioQuality reported{recordInt(quality, "sample_rate"), recordInt(quality, "bitrate"),
                                recordInt(quality, "frame_duration")};
    const int complexity = recordInt(quality, "complexity");
    const QString refused =
        refusedQualityField(reported.sampleRate, reported.bitrate, complexity, reported.frameDurationMs);
    // A non-empty result is the key of the offending field, which also fetches its value for the
    // log. appliedQuality stays as it was, so a later valid report is compared with what was last
    // accepted.
    if (!refused.isEmpty()) {
        qWarning() << "[Audio] Kualitas audio ditolak:" << refused << quality.value(refused).toString()
                   << "— kualitas sekarang tetap dipakai";
    } else if (reported.sampleRate != appliedQuality.sampleRate ||
               reported.bitrate != appliedQuality.bitrate ||
               reported.frameDurationMs != appliedQuality.frameDurationMs) {
        // The complexity alone does not re-open the devices.
        appliedQuality = reported;
        qInfo() << "[Audio] Kualitas audio diubah:"
                << "preset:" << recordText(quality, "preset") << "| SR:" << reported.sampleRate
                << "| BR:" << reported.bitrate << "| fd:" << reported.frameDurationMs << "ms";
        if (audioEngine)
            audioEngine->applyAudioQuality(reported.sampleRate, reported.bitrate, complexity,
                                           reported.frameDurationMs);
    }
    // Reached for refused and unchanged reports too: the file is built from the server's report,
    // not from appliedQuality.
    writeExchangeFile(serverInfoFilePath(),
                      QJsonDocument(serverInfoJson(quality)).toJson(QJsonDocument::Indented));
}

void onUserInfo(const QVariantMap &info)
{
    QJsonObject &cfg = config();
    // Set by any non-empty value, even one equal to what is stored; a record with nothing usable
    // causes no save.
    bool stored = false;
    for (const char *key : profileKeys()) {
        const QString value = recordText(info, key);
        // An empty value never clears what is stored.
        if (!value.isEmpty()) {
            setConfigValue(cfg, QLatin1String(key), value);
            stored = true;
        }
    }
    if (!stored)
        return;
    saveConfig(cfg);
    qInfo() << "[Appliance] Gateway info saved to config.json";
}

void onAdminMuteStatus(int userId, bool muted)
{
    // The map serves the next account list, the two patches below serve readers of the current
    // files until then.
    rememberMute(userId, muted);
    qInfo() << "[Admin]" << displayNameFor(userId) << (muted ? "di-mute" : "unmute");
    patchMutedFlag(adminUsersFilePath(), userId, muted);
    patchMutedFlag(roomUsersFilePath(), userId, muted);
}

void onAdminMuted(bool muted, const QString &reason)
{
    if (!tcpClient || tcpClient->userId() <= 0)
        return;
    if (muted)
        qInfo() << "[Admin]"
                << "Gateway ini di-mute oleh admin:" << reason;
    else
        qInfo() << "[Admin]"
                << "Gateway ini di-unmute oleh admin:" << reason;
    // State and map are updated before writeStatusFile, so that the snapshot already carries the
    // new flag. The account file is not patched here; the map passes the change on with the next
    // account list.
    gw.mutedByAdmin = muted;
    rememberMute(tcpClient->userId(), muted);
    patchMutedFlag(roomUsersFilePath(), tcpClient->userId(), muted);
    writeStatusFile();
}
