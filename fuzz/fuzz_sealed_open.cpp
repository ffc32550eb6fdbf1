// The sealed-frame open: arbitrary payloads under a key from the input.
// A frame the gateway seals must open to itself, and must not open once a
// byte of it is changed.
#include "audio/sealing.h"
#include "fuzz/fuzzsupport.h"
#include "transport/sodium.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool loaded = CryptoLibrary::instance().load();
    if (!loaded)
        std::abort();
    FuzzInput in(data, size);
    // The key as the server hands it out; most inputs give no valid key.
    const QByteArray key = decodeRoomKey(in.take(in.byte() % 64));
    const int flip = in.u16();
    const QByteArray payload = in.rest();

    QByteArray plain;
    const bool opened = openFrame(key, payload, plain);
    if (!opened && !plain.isEmpty())
        std::abort();
    if (key.isEmpty())
        return 0;
    if (opened && plain.size() != payload.size() - kSealOverhead)
        std::abort();

    const QByteArray sealed = sealFrame(key, payload);
    if (sealed.size() != payload.size() + kSealOverhead)
        std::abort();
    if (!openFrame(key, sealed, plain) || plain != payload) {
        // A frame of at least one byte round-trips; an empty one is never accepted.
        if (!payload.isEmpty())
            std::abort();
    }
    QByteArray forged = sealed;
    forged[flip % forged.size()] = char(forged.at(flip % forged.size()) ^ 0x01);
    if (openFrame(key, forged, plain))
        std::abort();
    return 0;
}
