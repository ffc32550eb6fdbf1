/*
 * Seals and opens voice frames with libsodium's secretbox and keeps no state between calls:
 * sealing puts the nonce in front of its output, and opening reads it back from there.
 */
#include "audio/sealing.h"

#include <sodium.h>

// The header states these sizes as plain numbers; a mismatch with libsodium's own stops the build.
static_assert(SealNonceSize == crypto_secretbox_NONCEBYTES, "nonce size of the secretbox");
static_assert(SealTagSize == crypto_secretbox_MACBYTES, "authenticator size of the secretbox");
static_assert(RoomKeySize == crypto_secretbox_KEYBYTES, "key size of the secretbox");

namespace {
const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}
} // namespace

QByteArray decodeRoomKey(const QByteArray &keyText)
{
    const QByteArray key = QByteArray::fromBase64(keyText);
    return key.size() == RoomKeySize ? key : QByteArray();
}

QByteArray sealFrame(const QByteArray &key32, const QByteArray &plain)
{
    if (key32.size() != RoomKeySize)
        return plain;
    QByteArray sealed(SealOverhead + plain.size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    randombytes_buf(out, SealNonceSize);
    // The nonce must already be in place, as it is read from the buffer's start. A 100-byte frame
    // fills 140 bytes, with the tag at offset 24.
    if (crypto_secretbox_easy(out + SealNonceSize, bytes(plain), plain.size(), out, bytes(key32)) != 0)
        return QByteArray();
    return sealed;
}

bool openFrame(const QByteArray &key32, const QByteArray &sealed, QByteArray &plain)
{
    if (key32.size() != RoomKeySize) {
        plain = sealed;
        return true;
    }
    plain.clear();
    if (sealed.size() <= SealOverhead)
        return false;
    QByteArray opened(sealed.size() - SealOverhead, Qt::Uninitialized);
    const unsigned char *in = bytes(sealed);
    // The length counts the tag but not the nonce: 116 for a 140-byte payload.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(opened.data()), in + SealNonceSize,
                                   sealed.size() - SealNonceSize, in, bytes(key32)) != 0)
        return false;
    plain = opened;
    return true;
}
