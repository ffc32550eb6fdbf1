#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <vector>

class QTcpSocket;
class UdpVoicePeer;

// Splits the arguments of a control line at spaces; a field in double quotes
// is one argument without its quotes and may hold spaces ("" is an empty one).
QStringList splitServerArgs(const QString &text);

// The line with the password of a LOGIN or ADMIN_RESET_PASSWORD replaced by
// "***", for logging what a client sent.
QString maskServerLine(const QString &line);

struct ServerPeerAccount
{
    QString callsign;
    QString password;
    QString hwid; // empty: any device may log in
    bool admin = false;
    int userId = 0;
    bool approved = true;
    bool muted = false;
    QJsonObject details; // name, gateway_name, frequency, ... as the account record shows them
};

// One member of a room as USER_LIST shows it. Members backed by a control
// connection carry its index; virtual members carry -1.
struct ServerPeerMember
{
    int userId = 0;
    QString callsign;
    QString name;
    QString room;
    bool transmitting = false;
    bool approved = true;
    bool muted = false;
    int connection = -1;
};

// "USER_LIST|room|ids|callsigns|names|flags|approved|muted" for the members
// given, in their order.
QString buildUserListLine(const QString &room, const std::vector<ServerPeerMember> &members);

// Plays the central server on 127.0.0.1 for tests and the demo: accounts,
// rooms with keys, member lists, and the replies the daemon relies on. Every
// received line is recorded; tests script the rest (silence, drops, refusal).
class ServerPeer : public QObject
{
    Q_OBJECT
public:
    explicit ServerPeer(QObject *parent = nullptr);
    ~ServerPeer() override;

    // Port 0 picks a free one. Listening again after stopListening() reuses
    // the port chosen first.
    bool listen(quint16 port = 0);
    // The loopback address the peer listens on (TCP and UDP), 127.0.0.1 by
    // default. Tests that need the fixed voice port take an address of their
    // own (uniqueLoopbackAddress) so that parallel runs never collide.
    void setHost(const QHostAddress &host) { m_host = host; }
    QHostAddress host() const { return m_host; }
    static QHostAddress uniqueLoopbackAddress();
    void stopListening();
    bool resumeListening();
    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_port; }

    void setGreeting(bool enabled) { m_greeting = enabled; }
    void setSilent(bool silent) { m_silent = silent; }
    bool isSilent() const { return m_silent; }
    // A keyword with auto-answer off is recorded and otherwise ignored.
    void setAutoAnswer(const QString &keyword, bool enabled);

    void addAccount(const QString &callsign, const QString &password, const QString &hwid, bool admin,
                    int userId);
    const ServerPeerAccount *account(int userId) const;
    void setAccountDetail(int userId, const QString &key, const QJsonValue &value);
    QString tokenFor(int userId) const;

    QStringList rooms() const { return m_rooms; }
    void setRooms(const QStringList &rooms);
    QByteArray roomKey(const QString &room);  // the 32 key bytes
    QString roomKeyText(const QString &room); // as JOIN_OK carries it (Base64)
    void setRoomKeyText(const QString &room, const QString &text);
    std::vector<ServerPeerMember> members(const QString &room) const;
    QString roomOf(int userId) const;
    bool isTransmitting(int userId) const;

    // The member list shows `name`, or the callsign without one.
    void addVirtualMember(const QString &room, const QString &callsign, int userId, const QString &name = {});
    void setTalking(const QString &callsign, bool talking);
    // Sends the room's current USER_LIST to its connected members.
    void sendUserList(const QString &room);

    // The voice side, built from serverpeer_voice.cpp and udppeer.cpp: a
    // UdpVoicePeer child on 127.0.0.1 (port 0 = any) that follows the room
    // membership of this peer. Null until enabled.
    bool enableVoice(quint16 udpPort = 0);
    UdpVoicePeer *voice() const { return m_voice; }
    // The user registered its UDP address with the token of its latest login.
    bool voiceRegistered(int userId) const;
    // One audio datagram in the speaker's name to every other member of its
    // room that registered on UDP (virtual members speak through this);
    // returns how many were sent.
    int sendVoice(int speakerId, const QByteArray &payload);

    int connectionCount() const { return int(m_connections.size()); }
    int openConnectionCount() const;
    bool isConnectionOpen(int connection) const;
    QStringList lines() const;
    QStringList lines(int connection) const;
    QByteArray rawBytes(int connection) const;
    int userIdOf(int connection) const;

    void send(int connection, const QString &line); // "\n" is appended
    void sendRaw(int connection, const QByteArray &bytes);
    void sendToAll(const QString &line);
    void dropConnections();

    // Waits for a line equal to, or starting with, the text among the lines
    // after the last match; a match moves the mark past it, so repeated waits
    // find successive lines.
    bool waitForLine(const QString &exactOrPrefix, int timeoutMs);
    bool waitForConnections(int count, int timeoutMs);
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs);

signals:
    void lineReceived(const QString &line);
    void connectionAccepted(int connection);
    void connectionClosed(int connection);
    void loggedIn(int userId, const QString &token);
    // Room membership for the voice side; an empty room means none.
    void memberRoomChanged(int userId, const QString &room);
    // A member's transmit flag changed; for virtual members this is where
    // their voice starts and stops.
    void talkingChanged(const QString &room, int userId, bool talking);

private:
    struct Connection
    {
        QTcpSocket *socket = nullptr; // child of the peer
        QByteArray buffer;
        QByteArray raw;
        QStringList lines;
        int userId = 0; // 0 until LOGIN_OK
        bool open = true;
    };

    void onNewConnection();
    void onReadyRead(int index);
    void onDisconnected(int index);
    void handleLine(int index, const QString &line);
    void answer(int index, const QString &keyword, const QString &args);
    void reply(int index, const QString &line);

    void doLogin(int index, const QStringList &args);
    void doJoin(int index, const QString &room);
    void doLeave(int index);
    void doTransmit(int index, const QString &keyword, const QStringList &args);
    bool doAdmin(int index, const QString &keyword, const QString &args);
    void doUpdateUser(int index, const QStringList &args);

    ServerPeerAccount *findAccount(int userId);
    ServerPeerAccount *findAccount(const QString &callsign);
    ServerPeerAccount *loggedInAccount(int index);
    int connectionOf(int userId) const;
    static ServerPeerMember memberFor(const ServerPeerAccount &account, const QString &room, int connection);
    void placeMember(ServerPeerMember member);
    QString removeMember(int connection);
    ServerPeerMember *findMember(int userId);
    void ensureRoom(const QString &room);
    QString accountsJson(bool pendingOnly) const;
    QString onlineUsersLine() const;

    QTcpServer m_server;
    QHostAddress m_host = QHostAddress(QHostAddress::LocalHost);
    UdpVoicePeer *m_voice = nullptr; // child
    quint16 m_port = 0;
    bool m_greeting = true;
    bool m_silent = false;
    QSet<QString> m_noAnswer;
    std::vector<Connection> m_connections;
    QList<QPair<int, QString>> m_allLines; // (connection, line) in arrival order
    int m_waitMark = 0;
    std::vector<ServerPeerAccount> m_accounts;
    QHash<int, QString> m_tokens;
    QStringList m_rooms;
    QHash<QString, QString> m_roomKeys;
    std::vector<ServerPeerMember> m_members; // in join order
};
