/*
 * Renders the daemon's live state as two small JSON files. For the status file, the state is first
 * copied into a StatusSnapshot, then serialised and passed to writeExchangeFile(); the level file
 * takes the same route with just two numbers. statusJson() and vuText() depend on their arguments
 * alone, while the other functions read the global objects.
 */
#include "webui/status.h"

#include "app/gateway.h"
#include "audio/engine.h"
#include "config/config.h"
#include "config/paths.h"
#include "control/tcpclient.h"
#include "webui/exchange.h"

#include <QJsonDocument>
#include <QJsonObject>

StatusSnapshot currentStatus()
{
    StatusSnapshot status;
    status.connected = gw.serverConnected;
    status.room = gw.currentRoom;
    status.transmitting = gw.transmitting;
    // Without an engine both mute flags keep their default, false.
    if (audioEngine) {
        status.mutedMic = audioEngine->micMuted;
        status.mutedSpk = audioEngine->speakerMuted;
    }
    status.adminMuted = gw.mutedByAdmin;
    // The connection keeps its login values after a disconnect; they only
    // count while it is up.
    if (tcpClient && gw.serverConnected) {
        status.isAdmin = tcpClient->isAdmin();
        status.userId = tcpClient->userId();
    }
    // Comes from the configuration, so it is filled in even while disconnected.
    status.callsign = getCallsign(config());
    status.pingMs = gw.pingMs;
    status.users = gw.onlineUserCount;
    status.usersInRoom = gw.roomUserCount;
    return status;
}

QByteArray statusJson(const StatusSnapshot &status)
{
    // The ping loses its fraction here: 23.9 ms is written as 23.
    const QJsonObject object{
        {QStringLiteral("connected"), status.connected},
        {QStringLiteral("room"), status.room},
        {QStringLiteral("transmitting"), status.transmitting},
        {QStringLiteral("muted_mic"), status.mutedMic},
        {QStringLiteral("muted_spk"), status.mutedSpk},
        {QStringLiteral("admin_muted"), status.adminMuted},
        {QStringLiteral("is_admin"), status.isAdmin},
        {QStringLiteral("user_id"), status.userId},
        {QStringLiteral("callsign"), status.callsign},
        {QStringLiteral("ping_ms"), int(status.pingMs)},
        {QStringLiteral("users"), status.users},
        {QStringLiteral("users_in_room"), status.usersInRoom},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

QByteArray vuText(int inputLevel, int outputLevel)
{
    return QStringLiteral("{\"input\":%1,\"output\":%2}\n").arg(inputLevel).arg(outputLevel).toUtf8();
}

void writeStatusFile()
{
    writeExchangeFile(statusFilePath(), statusJson(currentStatus()));
}

void writeVuFile()
{
    // With no engine the file is still written, with both levels 0, so that it does not keep
    // showing the last ones.
    int in = 0;
    int out = 0;
    if (audioEngine) {
        in = audioEngine->inputLevel;
        out = audioEngine->outputLevel;
    }
    writeExchangeFile(vuFilePath(), vuText(in, out));
}
