#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

class QUdpSocket;

// The voice side of the central-server peer, on 127.0.0.1. Answers the link's
// handshake and keep-alives, learns each client's user id from its TOKEN
// datagram and relays audio between the members of a room, each relayed
// datagram naming its speaker. Tests script its answers, inject datagrams and
// read what it received.
class UdpVoicePeer : public QObject
{
    Q_OBJECT

public:
    // How the peer answers a TOKEN datagram.
    enum class Confirmation {
        Registered, // "REGISTERED:<user id>"
        Ok,         // "OK"
        TokenOk,    // "TOKEN_OK"
        Silent,     // no answer
    };

    struct Endpoint
    {
        QHostAddress address;
        quint16 port = 0;
        bool isValid() const { return port != 0; }
    };

    struct Received
    {
        Endpoint from;
        quint32 userId = 0; // 0 while the sender has not registered
        QByteArray data;
    };

    explicit UdpVoicePeer(QObject *parent = nullptr);
    ~UdpVoicePeer() override;

    // Binds host:port (0 = any free port); host defaults to 127.0.0.1.
    bool listen(quint16 port = 0, const QHostAddress &host = QHostAddress(QHostAddress::LocalHost));
    quint16 port() const;

    void setAnswerPing(bool answer) { m_answerPing = answer; }
    void setConfirmation(Confirmation confirmation) { m_confirmation = confirmation; }
    void setAnswerKeepalive(bool answer) { m_answerKeepalive = answer; }

    // Room membership as the control side knows it; an empty room removes
    // the user from every room.
    void setRoomOf(quint32 userId, const QString &room);
    QString roomOf(quint32 userId) const { return m_roomOf.value(userId); }

    // Where a registered user's datagrams come from (invalid when unknown),
    // and the sender of the latest datagram.
    Endpoint endpointOf(quint32 userId) const { return m_endpointOf.value(userId); }
    Endpoint lastSender() const { return m_lastSender; }

    // The token a user registered with, empty when none.
    QString tokenOf(quint32 userId) const { return m_tokenOf.value(userId); }

    // An audio datagram in the name of `speakerId` to a registered user.
    bool injectAudio(quint32 speakerId, quint32 toUserId, const QByteArray &payload);
    // Raw datagrams from the peer's own socket, or from senders the client
    // must ignore: a second socket on another port of 127.0.0.1, or one on
    // the peer's own port of another address (127.0.0.2; false when that
    // cannot be bound).
    void sendTo(const Endpoint &to, const QByteArray &datagram);
    void sendFromForeignSocket(const Endpoint &to, const QByteArray &datagram);
    bool sendFromForeignAddress(const Endpoint &to, const QByteArray &datagram);

    // Every datagram received, in order of arrival.
    const QList<Received> &received() const { return m_received; }
    // The datagrams of one user (0: of senders not registered).
    QList<QByteArray> receivedFrom(quint32 userId) const;
    // The audio payloads of one user, header removed.
    QList<QByteArray> audioFrom(quint32 userId) const;
    // How many datagrams with exactly this content arrived.
    int countOf(const QByteArray &datagram) const;
    void clearReceived() { m_received.clear(); }

signals:
    void datagramReceived(quint32 userId, QByteArray data);
    void registered(quint32 userId);
    void audioArrived(quint32 userId, QByteArray payload);

private:
    void onReadyRead();
    void handle(const Endpoint &from, const QByteArray &data);
    void relay(quint32 speakerId, const QByteArray &payload);
    quint32 userAt(const Endpoint &from) const;

    QUdpSocket *m_socket = nullptr;
    QUdpSocket *m_foreign = nullptr;
    QUdpSocket *m_foreignAddress = nullptr;
    bool m_answerPing = true;
    bool m_answerKeepalive = true;
    Confirmation m_confirmation = Confirmation::Registered;
    QHash<quint32, QString> m_roomOf;
    QHash<quint32, Endpoint> m_endpointOf;
    QHash<quint32, QString> m_tokenOf;
    Endpoint m_lastSender;
    QList<Received> m_received;
};
