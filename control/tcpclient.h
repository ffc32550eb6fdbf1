#pragma once

#include "control/controllines.h"
#include "control/listschedule.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QTcpSocket;
class QTimer;

// The daemon's one control connection to the central server: a text line
// protocol with binary audio frames in between. It never reconnects by itself.
class TcpClient : public QObject
{
    Q_OBJECT

public:
    // A peer that sends more than this without completing a line is broken.
    static constexpr int kMaxReceiveBuffer = 8 * 1024 * 1024;
    // Frames handled in one turn of the event loop before the rest waits.
    static constexpr int kFramesPerTurn = 256;
    // A server that sends nothing for this long, though every heartbeat
    // asks for a PONG, is gone (a silent peer, a half-open connection).
    static constexpr int kSilenceLimitMs = 30000;
    // A LOGIN left unanswered this long was lost (a server restarting while
    // the connection came up): the connection is given up and dialled
    // again, though the server may go on answering PINGs.
    static constexpr int kLoginAnswerLimitMs = 20000;

    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    void connectToServer(const QString &host, quint16 port);
    // The host of the latest connectToServer, and the address the socket
    // reached (null while not connected).
    QString serverHost() const { return m_serverHost; }
    QHostAddress peerAddress() const;
    void disconnectFromServer();
    bool isConnected() const { return m_connected; }
    // Tests shorten the silence after which the connection is given up.
    void setSilenceLimitMs(int ms) { m_silenceLimitMs = ms; }
    void setLoginAnswerLimitMs(int ms) { m_loginAnswerLimitMs = ms; }
    QAbstractSocket::SocketState state() const;

    void sendPing();
    void sendAudio(const QByteArray &data);

    // The commands. A line that carries values is formed by its formatter in
    // controllines.h; while the connection is down any line is dropped
    // without a word.
    //
    // An operation whose values the formatter checks returns false, sending
    // nothing, when a value may not go into its line. login, joinRoom and
    // requestUserInfo log that refusal too, since the daemon calls them on
    // its own with stored values; the callers of the others say why.
    [[nodiscard]] bool login(const QString &callsign, const QString &password, const QString &hwid);
    [[nodiscard]] bool joinRoom(const QString &room);
    [[nodiscard]] bool requestUserInfo(const QString &callsign);
    [[nodiscard]] bool resetHwid(const QString &callsign);
    [[nodiscard]] bool moveUser(int userId, const QString &room);
    [[nodiscard]] bool updateUser(const AccountUpdate &update);
    [[nodiscard]] bool resetPassword(int userId, const QString &password);
    [[nodiscard]] bool createRoom(const QString &name, int capacity);
    [[nodiscard]] bool deleteRoom(const QString &name);
    [[nodiscard]] bool editRoom(const QString &oldName, const QString &newName, int capacity);
    [[nodiscard]] bool setRoomOrder(const QString &order);
    [[nodiscard]] bool setAudioQuality(const QString &preset);

    // Lines that are always formed: fixed keywords, account ids, and the
    // transmit lines, whose room is the one the server's join answer named.
    void leaveRoom();
    void startTransmit(const QString &room);
    void stopTransmit(const QString &room);
    void approveUser(int userId);
    void unapproveUser(int userId);
    void kickUser(int userId);
    void deleteUser(int userId);
    void muteUser(int userId, bool muted);
    void requestRooms();
    void requestOnlineUsers();
    // Asks whatever the login said; the server decides who may see the list.
    void requestAccounts();
    // The account list, only for an administrator; nothing otherwise.
    void requestAllUsers();
    void requestPendingUsers();
    // The list schedule (listschedule.h); a refused own callsign is logged.
    void requestList(ListRequest list, const QString &ownCallsign = QString());
    void requestListsAfter(ListEvent event, const QString &ownCallsign = QString());

    QString sessionToken() const { return m_sessionToken; }
    int userId() const { return m_userId; }
    bool isAdmin() const { return m_isAdmin; }
    // The room field of the member list being reported by roomUsersReceived.
    QString userListRoom() const { return m_userListRoom; }

    // Dispatches one complete, trimmed line from the server.
    void processLine(const QString &line);

signals:
    void connected();
    void disconnected();
    void loginResult(bool success, QString message);
    void registerResult(bool success, QString message);
    void roomListReceived(QStringList rooms);
    void roomUsersReceived(QList<QVariantMap> users);
    void onlineUsersReceived(QList<QVariantMap> users);
    void allUsersReceived(QList<QVariantMap> users);
    void userInfoReceived(QVariantMap info);
    void joinRoomResult(bool success, QString room);
    void leaveRoomResult(bool success, QString room);
    void transmitStarted();
    void transmitStopped();
    void transmitFailed(QString reason);
    void audioReceived(QByteArray data, uint userId);
    void pingUpdated(float latencyMs);
    void serverInfoReceived(QVariantMap info);
    void audioQualityReceived(QVariantMap quality);
    void sessionKeyReceived(QString key);
    void roomKeyReceived(QString key);
    void gatewayInfoReceived(QVariantMap info);
    void hwidReset(QString callsign);
    void errorOccurred(QString error);
    void kicked(QString reason);
    void banned(QString reason);
    void adminMuted(bool muted, QString reason);
    void adminMuteStatusChanged(int userId, bool muted);
    void userPasswordChanged(bool success, QString message);
    void userProfileReceived(QVariantMap profile);
    void adminNotification(QString type, QString message);
    void pendingUsersReceived(QList<QVariantMap> users);
    void announcementReceived(QVariantMap announcement);
    void announcementsListReceived(QList<QVariantMap> list);

private slots:
    void onConnected();
    void onDisconnected();
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    void onHeartbeat();

private:
    // A peer that sends more than the bound without a line end is broken.
    void abortOversized();
    // Frames the received bytes, at most `maxFrames` of them, reading the
    // socket again whenever only an incomplete frame is left.
    void frameReceived(int maxFrames);
    void onPong();
    void dispatchReply(const QString &keyword, const QStringList &fields);
    // Every line leaves here: UTF-8 with CR LF, refused with a warning when it
    // holds a line break itself, dropped while the connection is down.
    void sendLine(const QString &line);
    enum class Refusal { Quiet, Logged };
    // Sends a formed line; nothing, and false, for a refused one.
    bool sendFormed(const std::optional<QString> &line, Refusal refusal);
    // Tests put raw lines on the connection (markers, lines no formatter forms).
    friend struct RawControlLine;

    QTcpSocket *m_socket = nullptr;
    QTimer *m_heartbeatTimer = nullptr;
    QByteArray m_receiveBuffer;
    int m_framedUpTo = 0; // bytes of the buffer already framed in this turn
    bool m_framing = false;
    bool m_turnScheduled = false;
    bool m_destroying = false; // nothing is handled from the destructor on
    bool m_connected = false;
    QString m_pendingLine;
    // Runs from the outstanding PING; invalid when none is outstanding. A
    // monotonic clock: a step of the wall clock (NTP on a board without a
    // real-time clock) must not turn into a latency.
    QElapsedTimer m_pingClock;
    QString m_serverHost;
    QElapsedTimer m_lastReceived; // since the last bytes from the server
    int m_silenceLimitMs = kSilenceLimitMs;
    QElapsedTimer m_loginClock; // runs from an unanswered LOGIN; invalid when none is
    int m_loginAnswerLimitMs = kLoginAnswerLimitMs;
    QString m_sessionToken;
    int m_userId = 0;
    bool m_isAdmin = false;
    QString m_userListRoom;
};
