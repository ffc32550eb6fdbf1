/*
 * Plays the voice server's end of a UDP link. Each datagram goes from onReadyRead to handle, which
 * works out the sender's user id, logs the datagram, signals it, sends the scripted answer and
 * passes audio on to relay. Two tables meet there: rooms, filled through setRoomOf, and endpoints,
 * learned from TOKEN datagrams. A member hears relayed audio only when it is in both. Bind with
 * listen first, since the sockets and port() depend on it.
 */
#include "tests/support/peers/udppeer.h"

#include "transport/datagram.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

UdpVoicePeer::UdpVoicePeer(QObject *parent)
    : QObject(parent), m_socket(new QUdpSocket(this)), m_foreign(new QUdpSocket(this))
{
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpVoicePeer::onReadyRead);
}

UdpVoicePeer::~UdpVoicePeer() = default;

bool UdpVoicePeer::listen(quint16 port, const QHostAddress &host)
{
    // The second socket takes whatever port is free, so its datagrams carry the peer's address but
    // another source port. It is not tried when the first bind fails.
    return m_socket->bind(host, port) && m_foreign->bind(host, 0);
}

quint16 UdpVoicePeer::port() const
{
    return m_socket->localPort();
}

void UdpVoicePeer::setRoomOf(quint32 userId, const QString &room)
{
    // Dropping the entry keeps a user without a room out of relay's loop, both as speaker and as
    // listener.
    if (room.isEmpty())
        m_roomOf.remove(userId);
    else
        m_roomOf.insert(userId, room);
}

bool UdpVoicePeer::injectAudio(quint32 speakerId, quint32 toUserId, const QByteArray &payload)
{
    const Endpoint to = m_endpointOf.value(toUserId);
    // An unknown user yields a default Endpoint with port 0, so nothing is sent. True means the
    // datagram was handed to the socket, not that it arrived.
    if (!to.isValid())
        return false;
    sendTo(to, buildAudioDatagram(qint32(speakerId), payload));
    return true;
}

void UdpVoicePeer::sendTo(const Endpoint &to, const QByteArray &datagram)
{
    m_socket->writeDatagram(datagram, to.address, to.port);
}

void UdpVoicePeer::sendFromForeignSocket(const Endpoint &to, const QByteArray &datagram)
{
    m_foreign->writeDatagram(datagram, to.address, to.port);
}

bool UdpVoicePeer::sendFromForeignAddress(const Endpoint &to, const QByteArray &datagram)
{
    if (!m_foreignAddress) {
        m_foreignAddress = new QUdpSocket(this);
        // Reuses the port number of the main socket, so only the address tells the two senders
        // apart.
        if (!m_foreignAddress->bind(QHostAddress(QStringLiteral("127.0.0.2")), port()))
            return false;
    }
    return m_foreignAddress->writeDatagram(datagram, to.address, to.port) == datagram.size();
}

QList<QByteArray> UdpVoicePeer::receivedFrom(quint32 userId) const
{
    QList<QByteArray> out;
    for (const Received &r : m_received)
        if (r.userId == userId)
            out.append(r.data);
    return out;
}

namespace {
// What a client sends besides audio.
bool isClientControl(const QString &text)
{
    return text == QLatin1String("PING") || text == QLatin1String("KEEPALIVE") ||
           text.startsWith(QLatin1String("TOKEN:"));
}
} // namespace

QList<QByteArray> UdpVoicePeer::audioFrom(quint32 userId) const
{
    QList<QByteArray> out;
    for (const Received &r : m_received) {
        quint32 speaker = 0;
        QByteArray payload;
        // Control texts are ruled out before parsing, so none is reported as audio even if its
        // bytes would parse.
        if (r.userId == userId && !isClientControl(datagramText(r.data)) &&
            parseAudioDatagram(r.data, speaker, payload))
            out.append(payload);
    }
    return out;
}

int UdpVoicePeer::countOf(const QByteArray &datagram) const
{
    int n = 0;
    for (const Received &r : m_received)
        n += r.data == datagram ? 1 : 0;
    return n;
}

quint32 UdpVoicePeer::userAt(const Endpoint &from) const
{
    // isEqual also matches an IPv4 address with its IPv6-mapped form. The port must match too, as
    // clients on one host share the address.
    for (auto it = m_endpointOf.cbegin(); it != m_endpointOf.cend(); ++it)
        if (it->address.isEqual(from.address) && it->port == from.port)
            return it.key();
    return 0;
}

void UdpVoicePeer::onReadyRead()
{
    // Drains the queue, because readyRead is not emitted again while a datagram is left unread.
    while (m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram();
        handle(Endpoint{datagram.senderAddress(), quint16(datagram.senderPort())}, datagram.data());
    }
}

void UdpVoicePeer::handle(const Endpoint &from, const QByteArray &data)
{
    m_lastSender = from;
    const QString text = datagramText(data);

    quint32 userId = userAt(from);
    if (text.startsWith(QLatin1String("TOKEN:"))) {
        // "TOKEN:<token>" or "TOKEN:<token>:<user id>"
        const QStringList parts = text.mid(6).split(QLatin1Char(':'));
        bool numeric = false;
        const quint32 claimed = parts.size() > 1 ? parts.last().toUInt(&numeric) : 0;
        // "TOKEN:abc:7" gives user 7 and token "abc"; "TOKEN:a:b:7" keeps the inner colon, token
        // "a:b". If the last part is no number, as in "TOKEN:a:b", all of it is the token and the
        // id is 0.
        userId = numeric ? claimed : 0;
        const QString token =
            numeric ? parts.mid(0, parts.size() - 1).join(QLatin1Char(':')) : parts.join(QLatin1Char(':'));
        m_endpointOf.insert(userId, from);
        m_tokenOf.insert(userId, token);
    }

    // Logged after the registration above, so a TOKEN datagram is already listed under the id it
    // claims, and before the signal, so a directly connected slot finds it in received().
    m_received.append(Received{from, userId, data});
    emit datagramReceived(userId, data);

    if (text == QLatin1String("PING")) {
        if (m_answerPing)
            sendTo(from, QByteArrayLiteral("PONG"));
    } else if (text.startsWith(QLatin1String("TOKEN:"))) {
        switch (m_confirmation) {
        case Confirmation::Registered:
            sendTo(from, "REGISTERED:" + QByteArray::number(userId));
            break;
        case Confirmation::Ok:
            sendTo(from, QByteArrayLiteral("OK"));
            break;
        case Confirmation::TokenOk:
            sendTo(from, QByteArrayLiteral("TOKEN_OK"));
            break;
        case Confirmation::Silent:
            break;
        }
        // Emitted after the answer, and also when the confirmation is Silent.
        emit registered(userId);
    } else if (text == QLatin1String("KEEPALIVE")) {
        if (m_answerKeepalive)
            sendTo(from, QByteArrayLiteral("KEEPALIVE_OK"));
    } else {
        quint32 speaker = 0;
        QByteArray payload;
        // The speaker is who the sender registered as, not what its header claims.
        if (userId != 0 && parseAudioDatagram(data, speaker, payload)) {
            emit audioArrived(userId, payload);
            relay(userId, payload);
        }
    }
}

void UdpVoicePeer::relay(quint32 speakerId, const QByteArray &payload)
{
    const QString room = m_roomOf.value(speakerId);
    if (room.isEmpty())
        return;
    // With 1 and 2 in "Lobby" and 3 elsewhere, audio from 1 goes to 2 alone. Members not yet
    // registered are passed over by injectAudio.
    for (auto it = m_roomOf.cbegin(); it != m_roomOf.cend(); ++it)
        if (it.key() != speakerId && it.value() == room)
            injectAudio(speakerId, it.key(), payload);
}
