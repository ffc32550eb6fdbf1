#include "app/connection.h"

#include "app/ptt.h"
#include "app/roster.h"
#include "app/routing.h"
#include "app/timing.h"
#include "audio/engine.h"
#include "config/backoff.h"
#include "config/config.h"
#include "config/hwid.h"
#include "control/listschedule.h"
#include "control/replies.h"
#include "control/tcpclient.h"
#include "exchange/linkstate.h"
#include "exchange/status.h"
#include "metrics/events.h"
#include "state/gateway.h"
#include "transport/udpaudio.h"

#include <QDebug>
#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace {

constexpr quint16 kUdpPort = 8082;

// Retry state of failed connect attempts; reset by every established connection.
Backoff &retryBackoff()
{
    static Backoff backoff(0, 0);
    backoff.setLimits(appTiming().retryInitialMs, appTiming().retryMaxMs);
    return backoff;
}
QTimer *retryTimer = nullptr;

QTimer &retryTimerObject()
{
    if (!retryTimer) {
        // Lives as long as the process, like the other long-lived objects.
        retryTimer = new QTimer;
        retryTimer->setSingleShot(true);
        QObject::connect(retryTimer, &QTimer::timeout, [] {
            // Checked again on expiry, because reconnecting may have been blocked while the timer
            // ran.
            if (gw.reconnectBlocked)
                return;
            connectToConfiguredServer();
        });
    }
    return *retryTimer;
}

void scheduleConnectRetry()
{
    if (gw.reconnectBlocked)
        return;
    const int delay = retryBackoff().next(*QRandomGenerator::global());
    qDebug() << "[Server] Connect failed — retrying in" << delay << "ms";
    retryTimerObject().start(delay);
}

} // namespace

int connectRetryDelayMs()
{
    return retryBackoff().step();
}
bool connectRetryPending()
{
    return retryTimer && retryTimer->isActive();
}

void cancelConnectRetry()
{
    if (retryTimer)
        retryTimer->stop();
}

// Reconnect and retry timers both end up here. The state check turns a call into a no-op while the
// socket is connecting, connected or closing.
void connectToConfiguredServer()
{
    if (!tcpClient || tcpClient->state() != QAbstractSocket::UnconnectedState)
        return;
    const QJsonObject &cfg = config();
    tcpClient->connectToServer(getServerAddress(cfg), quint16(getServerPort(cfg)));
}

void onServerConnected()
{
    qInfo() << "[Server] Terhubung ke server Vokar Dravel";
    cancelConnectRetry();
    retryBackoff().reset();

    gw.serverConnected = true;
    reportLink(LinkKind::Server, true);
    setTransmitting(false);
    // Whoever started the connect (start-up, a reconnect, a login trigger
    // after the web UI changed the server) read the host then; voice goes
    // where the control connection went.
    if (tcpClient && !tcpClient->serverHost().isEmpty())
        gw.serverAddress = tcpClient->serverHost();
    writeStatusFile();

    QJsonObject &cfg = config();
    const QString callsign = getCallsign(cfg);
    const QString password = getPassword(cfg);
    QString hwid = getHwid(cfg);
    if (hwid.isEmpty()) {
        hwid = computeHwid();
        setHwid(cfg, hwid);
        saveConfig(cfg);
    }

    if (!callsign.isEmpty() && !password.isEmpty()) {
        qDebug() << "[Server] Auto-login:" << callsign.toUpper();
        // Stored values with a line break are refused, and logged, by the connection.
        if (tcpClient)
            (void)tcpClient->login(callsign.toUpper(), password, hwid);
        return;
    }
    // The password itself never reaches the log, only whether it is set.
    qWarning() << "[Appliance] Cannot login — callsign or password empty"
               << "(callsign:" << (callsign.isEmpty() ? QStringLiteral("EMPTY") : callsign)
               << "password:" << (password.isEmpty() ? "EMPTY" : "***") << ")"
               << "— waiting for login trigger from Web UI";
}

namespace {

// A refused login ends the session on the server: no account, no room, no
// voice link until a login succeeds again.
void endRefusedSession()
{
    if (!gw.currentRoom.isEmpty()) {
        gw.rejoinRoom = gw.currentRoom;
        if (gw.transmitting && tcpClient && gw.serverConnected)
            tcpClient->stopTransmit(gw.currentRoom);
        setTransmitting(false, "login_refused");
        gw.currentRoom.clear();
        clearRoomUsers();
        pttRoomLeft();
    }
    setUdpReady(false);
    if (udpAudio)
        udpAudio->stopRetrying();
}

// New credentials of the web UI that the server refused give way to the last
// ones it accepted, so that the next reconnect still logs in: they go back
// into the configuration and log in again. True when that happened.
bool restoreAcceptedCredentials(const LoginRefusal &refusal)
{
    const QString tried = gw.triggerCallsign;
    gw.triggerCallsign.clear();
    if (tried.isEmpty() || gw.acceptedCallsign.isEmpty() || refusal.kind == LoginRefusal::DeviceRefused)
        return false;
    QJsonObject &cfg = config();
    setCallsign(cfg, gw.acceptedCallsign);
    setPassword(cfg, gw.acceptedPassword);
    saveConfig(cfg);
    gw.refusedLoginCallsign = tried;
    gw.keptLoginCallsign = gw.acceptedCallsign;
    qWarning().noquote() << "[Appliance] The server refused the new login for" << tried
                         << "— logging in again as" << gw.acceptedCallsign;
    if (tcpClient && gw.serverConnected)
        (void)tcpClient->login(gw.acceptedCallsign, gw.acceptedPassword, getHwid(cfg));
    return true;
}

} // namespace

void onLoginResult(bool success, const QString &message)
{
    if (!success) {
        const LoginRefusal refusal = loginRefusalFrom(message);
        qWarning() << "[Appliance] Login failed:" << refusal.text;
        setLoggedIn(false);
        setLoginError(refusal.text);
        endRefusedSession();
        restoreAcceptedCredentials(refusal);
        writeStatusFile();
        if (refusal.kind == LoginRefusal::DeviceRefused) {
            setReconnectBlocked(true);
            cancelConnectRetry();
            if (tcpClient)
                tcpClient->disconnectFromServer();
        }
        return;
    }
    if (!tcpClient)
        return;

    const bool admin = tcpClient->isAdmin();
    const int userId = tcpClient->userId();
    qInfo() << "[Server] Login berhasil — admin:" << (admin ? "true" : "false") << "user_id:" << userId;

    QJsonObject &cfg = config();
    setIsAdmin(cfg, admin);
    setUserId(cfg, userId);
    saveConfig(cfg);
    gw.acceptedCallsign = getCallsign(cfg).toUpper();
    gw.acceptedPassword = getPassword(cfg);
    gw.triggerCallsign.clear();
    gw.loggedIn = true;
    // After restored credentials the refusal of the new ones stays in view.
    if (gw.refusedLoginCallsign.isEmpty())
        gw.loginError.clear();
    // A new handshake starts; the link is ready again when it completes.
    gw.udpReady = false;
    writeStatusFile();

    if (udpAudio) {
        udpAudio->setUserId(userId);
        // The address the connection reached needs no second, blocking lookup.
        const QHostAddress reached = tcpClient->peerAddress();
        const QString udpHost = reached.isNull() ? gw.serverAddress : reached.toString();
        udpAudio->enableUdp(udpHost, kUdpPort, tcpClient->sessionToken());
    }

    // A login on a connection that was in a room begins a new session: the
    // server may have taken the gateway out of the room, and the talkers
    // known so far belong to the old session. The room's next list keys
    // the transmitter again.
    if (!gw.currentRoom.isEmpty())
        pttRoomLeft();

    const AppTiming &t = appTiming();
    auto joinLater = [&t](const QString &room) {
        QTimer::singleShot(t.joinDelayMs, [room] {
            if (tcpClient)
                (void)tcpClient->joinRoom(room); // a refused room is logged by the connection
        });
        QTimer::singleShot(t.roomsAfterJoinMs, [] {
            if (tcpClient)
                tcpClient->requestListsAfter(ListEvent::LoginJoining);
        });
    };

    if (!gw.rejoinRoom.isEmpty()) {
        const QString room = gw.rejoinRoom;
        gw.rejoinRoom.clear();
        // An open squelch transmits again once the room is joined anew.
        if (gw.transmitting) {
            setTransmitting(false, "relogin");
            gw.cosPending = true;
        }
        qDebug() << "[Appliance] Rejoining previous room:" << room;
        joinLater(room);
    } else if (gw.currentRoom.isEmpty()) {
        QString room = getLastRoom(cfg);
        if (room.isEmpty())
            room = getDefaultRoom(cfg);
        if (!room.isEmpty()) {
            qDebug() << "[Appliance] Bergabung pada room (last/default):" << room;
            joinLater(room);
        }
    } else {
        qDebug() << "[Appliance] Already in room:" << gw.currentRoom << "— skip auto-join";
        QTimer::singleShot(t.roomsWhenInRoomMs, [] {
            if (tcpClient)
                tcpClient->requestListsAfter(ListEvent::LoginInRoom);
        });
    }

    // Decided now, on this login's administrator flag.
    const QList<ListRequest> lists = listsAfter(ListEvent::LoginSettled, admin);
    const QString storedCallsign = getCallsign(cfg);
    QTimer::singleShot(t.userInfoDelayMs, [lists, storedCallsign] {
        if (!tcpClient)
            return;
        for (ListRequest list : lists)
            tcpClient->requestList(list, storedCallsign);
    });
}

void onJoinResult(bool success, const QString &room)
{
    // On a failure the second argument is the server's reason.
    if (!success) {
        setLoginError(room);
        // Still in the room asked to leave: its lists key again.
        pttRoomKept();
        return;
    }
    if (gw.refusedLoginCallsign.isEmpty())
        gw.loginError.clear();
    // Another room (a join or a move): the talkers of the old one are gone.
    if (room != gw.currentRoom)
        pttRoomLeft();
    else
        pttRoomKept();
    gw.currentRoom = room;
    QJsonObject &cfg = config();
    setLastRoom(cfg, room);
    saveConfig(cfg);
    writeStatusFile();
    qInfo() << "[Room] Bergabung ke room:" << room;

    QTimer::singleShot(appTiming().onlineUsersAfterJoinMs, [] {
        if (tcpClient && gw.serverConnected)
            tcpClient->requestListsAfter(ListEvent::Joined);
    });

    if (gw.cosPending) {
        gw.cosPending = false;
        qDebug() << "[Appliance] COS was pending — sending TX_START now for room:" << room;
        setTransmitting(true);
        writeStatusFile();
        if (tcpClient && gw.serverConnected)
            tcpClient->startTransmit(room);
    }
}

void onLeaveResult(bool success, const QString &)
{
    if (!success)
        return;
    qInfo() << "[Room] Keluar dari room:" << gw.currentRoom;
    if (gw.transmitting && tcpClient && gw.serverConnected) {
        tcpClient->stopTransmit(gw.currentRoom);
        setTransmitting(false, "left_room");
    }
    gw.currentRoom.clear();
    gw.cosPending = false;
    clearRoomUsers();
    // No list of the room left behind will come to release PTT.
    pttRoomLeft();
    if (audioEngine) {
        audioEngine->clearBuffers();
        audioEngine->resetDecoder();
    }
    writeStatusFile();
}

void onServerDisconnected()
{
    qInfo() << "[Server] Terputus dari server";
    gw.serverConnected = false;
    reportLink(LinkKind::Server, false);
    gw.loggedIn = false;
    // Without a session the voice link carries nothing.
    gw.udpReady = false;
    gw.currentRoom.clear();
    setTransmitting(false, "link_lost");
    gw.cosPending = false;
    clearRoomUsers();
    writeStatusFile();

    // No more member lists arrive to release a keyed transmitter.
    pttConnectionLost();
    // The login has ended; the next one enables the voice link afresh.
    if (udpAudio)
        udpAudio->stopRetrying();

    if (gw.reconnectBlocked)
        return;
    // A login trigger may have connected again in the meantime; a second
    // connect on a live socket would throw away its half-received line.
    QTimer::singleShot(appTiming().reconnectMs, [] {
        if (!gw.reconnectBlocked)
            connectToConfiguredServer();
    });
}

void onServerError(const QString &)
{
    // Errors of an established connection (a server "ERROR" line, a kick, a
    // reset) are followed by disconnected(); only an attempt that never
    // connected is retried here. The socket settles its state after the
    // error report, so look at it once the event loop has come round.
    if (gw.serverConnected)
        return;
    QTimer::singleShot(0, [] {
        // Several errors from one attempt may each queue this check. The pending test lets only
        // the first schedule a retry; otherwise the delay would double more than once.
        if (gw.serverConnected || gw.reconnectBlocked || !tcpClient || connectRetryPending())
            return;
        if (tcpClient->state() == QAbstractSocket::UnconnectedState)
            scheduleConnectRetry();
    });
}

void onPingUpdated(float latencyMs)
{
    gw.pingMs = latencyMs;
}
