/*
 * Applies libsodium's secretbox to single voice frames. The nonce travels in front of each frame,
 * so opening needs only the payload and the key, and no state is kept between frames.
 */
#include "audio/sealing.h"

#include <sodium.h>

// A size that differs from the library's stops the build instead of shifting the offsets below.
static_assert(kSealNonceSize == crypto_secretbox_NONCEBYTES, "nonce size of the secretbox");
static_assert(kSealTagSize == crypto_secretbox_MACBYTES, "authenticator size of the secretbox");
static_assert(kRoomKeySize == crypto_secretbox_KEYBYTES, "key size of the secretbox");

namespace {
const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}
} // namespace

QByteArray decodeRoomKey(const QByteArray &keyText)
{
    const QByteArray key = QByteArray::fromBase64(keyText);
    return key.size() == kRoomKeySize ? key : QByteArray();
}

QByteArray sealFrame(const QByteArray &key32, const QByteArray &plain)
{
    if (key32.size() != kRoomKeySize)
        return plain;
    // A 100-byte frame becomes 140 bytes: the nonce in bytes 0 to 23, then the authenticator and
    // the ciphertext.
    QByteArray sealed(kSealOverhead + plain.size(), Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(sealed.data());
    randombytes_buf(out, kSealNonceSize);
    if (crypto_secretbox_easy(out + kSealNonceSize, bytes(plain), plain.size(), out, bytes(key32)) != 0)
        return QByteArray();
    return sealed;
}

bool openFrame(const QByteArray &key32, const QByteArray &sealed, QByteArray &plain)
{
    if (key32.size() != kRoomKeySize) {
        plain = sealed;
        return true;
    }
    plain.clear();
    if (sealed.size() <= kSealOverhead)
        return false;
    QByteArray opened(sealed.size() - kSealOverhead, Qt::Uninitialized);
    const unsigned char *in = bytes(sealed);
    // The length leaves out only the nonce, since the authenticator is part of what is verified:
    // 116 of 140 bytes go in and 100 come out. `plain` is filled only after this succeeds.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(opened.data()), in + kSealNonceSize,
                                   sealed.size() - kSealNonceSize, in, bytes(key32)) != 0)
        return false;
    plain = opened;
    return true;
}
