#pragma once

#include <QByteArray>

// The room key and what it does to voice frames: sealed on the way out,
// opened on the way in. The crypto library is loaded with the first usable key.
class RoomSeal
{
public:
    // The key as the server sends it (Base64); an empty text: the room has none.
    void setRoomKey(const QByteArray &keyText);
    void ensureCrypto();
    // Empty when the frame must not go out (canSendVoice() is false); the
    // frame itself without a key to seal it with.
    QByteArray seal(const QByteArray &frame) const;
    // Empty when the payload does not open under the key; the payload itself
    // without a usable key.
    QByteArray open(const QByteArray &payload) const;
    // False while the room has a key that cannot be used (it does not decode
    // to 32 bytes, or the crypto library did not load): no frame goes out
    // then, since the room would get it in the clear.
    bool canSendVoice() const { return !m_roomKeySet || (m_keyValid && m_cryptoLoaded); }
    bool isKeyValid() const { return m_keyValid; }

private:
    QByteArray m_key;
    bool m_keyValid = false;
    bool m_roomKeySet = false; // the room has a key, usable or not
    bool m_cryptoLoaded = false;
};
