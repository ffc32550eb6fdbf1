#pragma once

#include <QByteArray>
#include <QString>

// Layout of the voice-link datagrams. Audio: the speaker's user id as a
// signed 32-bit big-endian integer, then one frame; a datagram of 4 bytes or
// fewer is never audio. Control datagrams are short ASCII texts without a
// line terminator.

constexpr int kAudioHeaderSize = 4;

// Replies of the server that the link reacts to.
enum class UdpReply {
    None,        // not a control reply: possibly audio
    Pong,        // "PONG"
    Registered,  // starts with "REGISTERED:"
    Confirmed,   // "OK" or "TOKEN_OK"
    KeepaliveOk, // "KEEPALIVE_OK"
};

QByteArray encodeUserId(qint32 userId);
// The first four bytes as an id, reinterpreted unsigned; 0 when shorter.
quint32 decodeUserId(const QByteArray &datagram);

QByteArray buildAudioDatagram(qint32 userId, const QByteArray &payload);
// Splits an audio datagram; false when it is 4 bytes or shorter.
bool parseAudioDatagram(const QByteArray &datagram, quint32 &userId, QByteArray &payload);

// The datagram read as UTF-8 up to its first NUL byte, trimmed.
QString datagramText(const QByteArray &datagram);
// Exact, case-sensitive match of a datagram's text.
UdpReply classifyReply(const QString &text);

QByteArray pingDatagram();
QByteArray keepaliveDatagram();
// "TOKEN:<token>" for an id below 1, else "TOKEN:<token>:<id>".
QByteArray tokenDatagram(const QString &token, qint32 userId);
