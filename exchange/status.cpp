/*
 * Gathers the daemon's state into a snapshot and writes it, and separately the level meters, to
 * exchange files. writeStatusFile passes currentStatus through statusJson to the file and then
 * reports the change. Reading the globals is kept apart from formatting, so statusJson and vuText
 * depend on their arguments alone. currentStatus is not a pure read, however: it also moves the
 * connection start time that connectedSince keeps between calls.
 */
#include "exchange/status.h"
#include "metrics/events.h"

#include "audio/engine.h"
#include "config/config.h"
#include "config/paths.h"
#include "control/tcpclient.h"
#include "exchange/exchange.h"
#include "state/gateway.h"
#include "state/version.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {
// Set while the process starts, before the event loop runs.
const qint64 processStartedAtMs = QDateTime::currentMSecsSinceEpoch();

// The status is written at once when the connection comes up or goes, so
// the change seen here is the moment itself.
qint64 connectedSince(bool connected, qint64 now)
{
    // Kept across calls: connected at 1000 gives 1000, and a call at 5000 still gives 1000. A call
    // while disconnected resets it to 0, so a reconnect seen at 9000 starts from 9000.
    static qint64 since = 0;
    if (!connected)
        since = 0;
    else if (since == 0)
        since = now;
    return since;
}
} // namespace

StatusSnapshot currentStatus()
{
    StatusSnapshot status;
    status.connected = gw.serverConnected;
    status.room = gw.currentRoom;
    status.transmitting = gw.transmitting;
    // Without an engine both flags keep their default, false.
    if (audioEngine) {
        status.mutedMic = audioEngine->micMuted;
        status.mutedSpk = audioEngine->speakerMuted;
    }
    status.adminMuted = gw.mutedByAdmin;
    // The connection keeps its login values after a disconnect; they only
    // count while it is up.
    // ... and while the login they came from holds.
    if (tcpClient && gw.serverConnected && gw.loggedIn) {
        // When the condition fails, the snapshot's defaults stand: no administrator and user id 0.
        status.isAdmin = tcpClient->isAdmin();
        status.userId = tcpClient->userId();
    }
    // Taken from the configuration, so it does not depend on the connection being up.
    status.callsign = getCallsign(config());
    status.pingMs = gw.pingMs;
    status.users = gw.onlineUserCount;
    status.usersInRoom = gw.roomUserCount;
    status.loggedIn = gw.loggedIn;
    status.loginError = gw.loginError;
    status.loginRefusedCallsign = gw.refusedLoginCallsign;
    status.loginKeptCallsign = gw.keptLoginCallsign;
    status.reconnectBlocked = gw.reconnectBlocked;
    // Ready means voice can flow: a link that could only send in the clear
    // carries none.
    status.udpReady = gw.udpReady && (!audioEngine || audioEngine->canSendVoice());
    status.boardOpen = gw.boardOpen;
    status.boardReady = gw.boardReady;
    status.ptt = gw.pttKeyed;
    status.cos = gw.cosOpen;
    status.cosTimeout = gw.cosTimedOut;
    status.version = QString::fromLatin1(kAppVersion);
    status.serverAddress = gw.serverAddress;
    // An empty state is shown as a word, so that readers need not treat an empty string as a case
    // of its own.
    status.mqtt = gw.mqttState.isEmpty() ? QStringLiteral("off") : gw.mqttState;
    status.mqttError = gw.mqttError;
    status.writtenAtMs = QDateTime::currentMSecsSinceEpoch();
    status.startedAtMs = processStartedAtMs;
    // Needs writtenAtMs from above: with one shared clock reading, the first snapshot of a
    // connection has equal times for both fields.
    status.connectedSinceMs = connectedSince(gw.serverConnected, status.writtenAtMs);
    status.identMode = gw.identMode;
    status.identIntervalS = gw.identIntervalS;
    status.identDueInS = gw.identDueInS;
    status.lastIdent = gw.lastIdent;
    return status;
}

namespace {
int wholeMilliseconds(double ms)
{
    // The negated test catches NaN, for which every ordered comparison is false; zero and negative
    // values such as -3.0 give 0 as well.
    if (!(ms > 0.0)) // also NaN
        return 0;
    // Converting a double beyond the range of int is undefined behaviour, so large values and
    // infinity are held at the maximum first.
    if (ms >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    // Cuts towards zero: 23.9 becomes 23 and 0.4 becomes 0.
    return int(ms);
}
} // namespace

QByteArray statusJson(const StatusSnapshot &status)
{
    // The order of entries here does not affect the output, as QJsonObject sorts its keys. A
    // negative identDueInS and an empty lastIdent become null, which lets a reader tell nothing
    // due from due in 0 seconds.
    const QJsonObject object{
        {QStringLiteral("connected"), status.connected},
        {QStringLiteral("connected_since"), QJsonValue(status.connectedSinceMs)},
        {QStringLiteral("room"), status.room},
        {QStringLiteral("transmitting"), status.transmitting},
        {QStringLiteral("muted_mic"), status.mutedMic},
        {QStringLiteral("muted_spk"), status.mutedSpk},
        {QStringLiteral("admin_muted"), status.adminMuted},
        {QStringLiteral("is_admin"), status.isAdmin},
        {QStringLiteral("user_id"), status.userId},
        {QStringLiteral("callsign"), status.callsign},
        {QStringLiteral("ping_ms"), wholeMilliseconds(status.pingMs)},
        {QStringLiteral("users"), status.users},
        {QStringLiteral("users_in_room"), status.usersInRoom},
        {QStringLiteral("logged_in"), status.loggedIn},
        {QStringLiteral("login_error"), status.loginError},
        {QStringLiteral("login_refused_callsign"), status.loginRefusedCallsign},
        {QStringLiteral("login_kept_callsign"), status.loginKeptCallsign},
        {QStringLiteral("reconnect_blocked"), status.reconnectBlocked},
        {QStringLiteral("udp_ready"), status.udpReady},
        {QStringLiteral("board_open"), status.boardOpen},
        {QStringLiteral("board_ready"), status.boardReady},
        {QStringLiteral("ptt"), status.ptt},
        {QStringLiteral("cos"), status.cos},
        {QStringLiteral("cos_timeout"), status.cosTimeout},
        {QStringLiteral("version"), status.version},
        {QStringLiteral("server_address"), status.serverAddress},
        {QStringLiteral("mqtt"), status.mqtt},
        {QStringLiteral("mqtt_error"), status.mqttError},
        {QStringLiteral("started_at"), QJsonValue(status.startedAtMs)},
        {QStringLiteral("written_at"), QJsonValue(status.writtenAtMs)},
        {QStringLiteral("ident_mode"), status.identMode},
        {QStringLiteral("ident_interval_s"), status.identIntervalS},
        {QStringLiteral("ident_due_in_s"),
         status.identDueInS < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(status.identDueInS)},
        {QStringLiteral("last_ident"),
         status.lastIdent.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(status.lastIdent)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// Each arg call fills the lowest placeholder still open, so the calls must stay in the order of %1
// to %6. Levels 40 and 35 with peaks 60 and 55 give input 40, output 35, input_peak 60 and
// output_peak 55.
QByteArray vuText(const MeterReading &input, const MeterReading &output)
{
    // The first two keys stay where readers of the plain levels expect them.
    return QStringLiteral("{\"input\":%1,\"output\":%2,\"input_peak\":%3,\"output_peak\":%4,"
                          "\"input_clips\":%5,\"output_clips\":%6}\n")
        .arg(input.level)
        .arg(output.level)
        .arg(input.peak)
        .arg(output.peak)
        .arg(input.clips)
        .arg(output.clips)
        .toUtf8();
}

void writeStatusFile()
{
    // The snapshot is taken at this moment, so callers change the gateway state first and call
    // this afterwards.
    writeExchangeFile(statusFilePath(), statusJson(currentStatus()));
    // Whatever the status shows may be a gauge or the broker's state as well.
    reportStateChanged();
}

void writeVuFile()
{
    // Both readings start at zero, so without an engine the file is still written, with zeros
    // throughout.
    MeterReading in;
    MeterReading out;
    if (audioEngine) {
        in = {audioEngine->inputLevel, audioEngine->inputPeak, audioEngine->inputClips};
        out = {audioEngine->outputLevel, audioEngine->outputPeak, audioEngine->outputClips};
    }
    writeExchangeFile(vuFilePath(), vuText(in, out));
}
