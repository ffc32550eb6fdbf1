// The voice side of ServerPeer, kept apart so that tests of the control
// protocol alone need neither the UDP peer nor the transport library.
#include "tests/support/peers/serverpeer.h"
#include "tests/support/peers/udppeer.h"

bool ServerPeer::enableVoice(quint16 udpPort)
{
    if (!m_voice) {
        m_voice = new UdpVoicePeer(this);
        connect(this, &ServerPeer::memberRoomChanged, m_voice,
                [this](int userId, const QString &room) { m_voice->setRoomOf(quint32(userId), room); });
        for (const ServerPeerMember &m : m_members)
            m_voice->setRoomOf(quint32(m.userId), m.room);
    }
    return m_voice->listen(udpPort, m_host);
}

bool ServerPeer::voiceRegistered(int userId) const
{
    const QString token = tokenFor(userId);
    return m_voice && !token.isEmpty() && m_voice->endpointOf(quint32(userId)).isValid() &&
           m_voice->tokenOf(quint32(userId)) == token;
}

int ServerPeer::sendVoice(int speakerId, const QByteArray &payload)
{
    const QString room = roomOf(speakerId);
    if (!m_voice || room.isEmpty())
        return 0;
    int sent = 0;
    for (const ServerPeerMember &m : m_members)
        if (m.room == room && m.userId != speakerId &&
            m_voice->injectAudio(quint32(speakerId), quint32(m.userId), payload))
            ++sent;
    return sent;
}
