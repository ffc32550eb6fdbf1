/*
 * Decides from the room key whether a voice frame is sealed, passed on or held back, and leaves
 * the byte work to sealFrame() and openFrame().
 */
#include "audio/roomseal.h"

#include "audio/sealing.h"
#include "transport/sodium.h"

void RoomSeal::setRoomKey(const QByteArray &keyText)
{
    // Judged by the text, not the decoded key: a key that does not decode must block sending
    // rather than count as none.
    m_roomKeySet = !keyText.trimmed().isEmpty();
    const QByteArray key = decodeRoomKey(keyText);
    if (key.size() != kRoomKeySize) {
        m_keyValid = false;
        return;
    }
    m_key = key;
    m_keyValid = true;
    ensureCrypto();
}

// After a failed load the flag stays false, so the next call tries again.
void RoomSeal::ensureCrypto()
{
    if (!m_cryptoLoaded)
        m_cryptoLoaded = CryptoLibrary::instance().load();
}

QByteArray RoomSeal::seal(const QByteArray &frame) const
{
    if (!canSendVoice())
        return {};
    if (!m_cryptoLoaded || m_key.isEmpty())
        return frame;
    return sealFrame(m_key, frame);
}

QByteArray RoomSeal::open(const QByteArray &payload) const
{
    if (!m_cryptoLoaded || m_key.size() != kRoomKeySize)
        return payload;
    QByteArray plain;
    if (!openFrame(m_key, payload, plain))
        return {};
    return plain;
}
