#pragma once

#include <QByteArray>

// Sealed voice frame: a 24-byte nonce, the 16-byte authenticator, then the
// encrypted frame (XSalsa20-Poly1305 secretbox), so 40 bytes longer than the
// plain Opus frame. The room key is the 32-byte secretbox key.
constexpr int kSealNonceSize = 24;
constexpr int kSealTagSize = 16;
constexpr int kSealOverhead = kSealNonceSize + kSealTagSize;
constexpr int kRoomKeySize = 32;

// The room key as the server sends it: Base64 text (standard alphabet,
// characters outside it skipped). Returns the 32 key bytes, or an empty array
// when the text does not decode to exactly 32 bytes (sealing is then off).
QByteArray decodeRoomKey(const QByteArray &keyText);

// The pure cores of the room seal (roomseal.h). Inside an AudioEngine member
// call them as ::sealFrame / ::openFrame, since the engine's members of the
// same name hide them. The crypto library must be loaded first
// (CryptoLibrary::instance().load(), transport/sodium.h).

// Seals one frame under a fresh random nonce. With a key that is not 32 bytes
// (no room key) the frame is returned unchanged: it travels in the clear.
QByteArray sealFrame(const QByteArray &key32, const QByteArray &plain);

// Opens one sealed payload into `plain`. Returns false, with `plain` empty,
// when the payload is too short to hold a frame (40 bytes or fewer) or fails
// verification: the frame is to be dropped. With a key that is not 32 bytes
// the payload is passed through unchanged and true is returned.
bool openFrame(const QByteArray &key32, const QByteArray &sealed, QByteArray &plain);
