/*
 * Builds and takes apart the voice link's datagrams, without keeping state. Audio goes through the
 * pair buildAudioDatagram and parseAudioDatagram, which share the user id header; received text
 * goes through datagramText and then classifyReply, and the remaining functions build the control
 * texts to send.
 */
#include "transport/datagram.h"

#include <QtEndian>

QByteArray encodeUserId(qint32 userId)
{
    QByteArray bytes(kAudioHeaderSize, Qt::Uninitialized);
    // Id 258 becomes 00 00 01 02; an id of -1 is read back by decodeUserId as 4294967295.
    qToBigEndian<qint32>(userId, bytes.data());
    return bytes;
}

quint32 decodeUserId(const QByteArray &datagram)
{
    if (datagram.size() < kAudioHeaderSize)
        return 0;
    return qFromBigEndian<quint32>(datagram.constData());
}

QByteArray buildAudioDatagram(qint32 userId, const QByteArray &payload)
{
    QByteArray datagram = encodeUserId(userId);
    datagram.append(payload);
    return datagram;
}

bool parseAudioDatagram(const QByteArray &datagram, quint32 &userId, QByteArray &payload)
{
    // A bare header without a frame is refused as well, and both output arguments are then left
    // unchanged.
    if (datagram.size() <= kAudioHeaderSize)
        return false;
    userId = decodeUserId(datagram);
    payload = datagram.mid(kAudioHeaderSize);
    return true;
}

QString datagramText(const QByteArray &datagram)
{
    const int nul = datagram.indexOf('\0');
    // "PONG", a NUL and further bytes read as just "PONG".
    const int length = nul < 0 ? datagram.size() : nul;
    return QString::fromUtf8(datagram.constData(), length).trimmed();
}

UdpReply classifyReply(const QString &text)
{
    if (text == QLatin1String("PONG"))
        return UdpReply::Pong;
    if (text == QLatin1String("OK") || text == QLatin1String("TOKEN_OK"))
        return UdpReply::Confirmed;
    if (text == QLatin1String("KEEPALIVE_OK"))
        return UdpReply::KeepaliveOk;
    if (text.startsWith(QLatin1String("REGISTERED:")))
        return UdpReply::Registered;
    return UdpReply::None;
}

QByteArray pingDatagram()
{
    return QByteArrayLiteral("PING");
}

QByteArray keepaliveDatagram()
{
    return QByteArrayLiteral("KEEPALIVE");
}

QByteArray tokenDatagram(const QString &token, qint32 userId)
{
    if (userId < 1)
        return QStringLiteral("TOKEN:%1").arg(token).toUtf8();
    // One pass, so a "%1" inside the token is not taken for the id's place.
    return QStringLiteral("TOKEN:%1:%2").arg(token, QString::number(userId)).toUtf8();
}
