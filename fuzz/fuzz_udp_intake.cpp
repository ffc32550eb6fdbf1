// The voice link's intake: datagrams from the server's address (and from a
// foreign port) through the link's handshake replies and audio sorting into
// the engine's receive path, with the room key set or not. Payloads may be
// sealed under the room key so that they reach the decoder.
#include "audio/engine.h"
#include "audio/sealing.h"
#include "fuzz/fuzzsupport.h"
#include "tests/support/fakes/audiofake.h"
#include "transport/datagram.h"
#include "transport/udpaudio.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cstdlib>

namespace {

constexpr int kMaxDatagrams = 64;
constexpr int kMaxDatagramSize = 1500;

const QByteArray roomKey(kRoomKeySize, 'k');

struct Harness
{
    qint64 now = 1'000'000;
    int clockReads = 0; // the link reads the clock once per datagram from the server
    FakeBackend backend;
    std::unique_ptr<AudioEngine> engine;
    std::unique_ptr<UdpAudio> link;
    QUdpSocket server;
    QUdpSocket foreign;

    Harness()
    {
        UdpIntervals quiet;
        quiet.handshakeStepMs = 3600 * 1000;
        quiet.healthCheckMs = 3600 * 1000;
        link = std::make_unique<UdpAudio>(quiet, [this] {
            ++clockReads;
            return now;
        });
        engine = makeDrivenEngine(backend, FakeDeviceSpec());
        if (!engine || !engine->openPlayback())
            std::abort();
        engine->setClock([this] { return now; });
        QObject::connect(link.get(), &UdpAudio::audioReceivedFrom, engine.get(),
                         &AudioEngine::onAudioReceivedFrom);
        if (!server.bind(QHostAddress(QHostAddress::LocalHost), 0) ||
            !foreign.bind(QHostAddress(QHostAddress::LocalHost), 0))
            std::abort();
    }

    void fromServer(const QByteArray &datagram)
    {
        server.writeDatagram(datagram, QHostAddress::LocalHost, link->localPort());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Harness h;
    FuzzInput in(data, size);
    const uint8_t flags = in.byte();
    const bool keyed = flags & 1;
    const bool ready = flags & 2;

    h.engine->resetDecoder();
    h.engine->clearBuffers();
    h.engine->setRoomKey(keyed ? roomKey.toBase64() : QByteArray());
    h.link->setUserId(42);
    if (!h.link->enableUdp(QStringLiteral("127.0.0.1"), h.server.localPort(), QStringLiteral("tok")))
        std::abort();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    int expected = h.clockReads;
    if (ready) {
        h.fromServer(QByteArrayLiteral("OK"));
        ++expected;
        pumpUntil([&] { return h.clockReads >= expected; });
    }

    for (int i = 0; i < kMaxDatagrams && !in.atEnd(); ++i) {
        const uint8_t how = in.byte();
        QByteArray datagram = in.chunk().left(kMaxDatagramSize);
        if (how & 4) // an audio datagram whose payload is sealed under the room key
            datagram =
                buildAudioDatagram(qint32(decodeUserId(datagram)), sealFrame(roomKey, datagram.mid(4)));
        h.now += how >> 3; // 0 to 31 ms between arrivals
        if (how & 1) {
            h.foreign.writeDatagram(datagram, QHostAddress::LocalHost, h.link->localPort());
        } else {
            h.fromServer(datagram);
            ++expected;
        }
        if (how & 2)
            pumpUntil([&] { return h.clockReads >= expected; });
    }
    pumpUntil([&] { return h.clockReads >= expected; });
    for (int tick = 0; tick < 12; ++tick)
        h.engine->playout().onOutputBufferTimer();
    if (h.backend.playback)
        h.backend.playback->written.clear();
    // What the link sent to the server (handshake) is of no interest here.
    while (h.server.hasPendingDatagrams())
        h.server.receiveDatagram();
    return 0;
}
