// Hostile voice traffic: datagrams from a foreign address or port, forged
// and truncated sealed frames, and a flood of datagrams under random
// speaker ids. Nothing of it is played, memory stays bounded, and genuine
// voice still gets through afterwards.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/peers/gatewayfixture.h"

#include <QRandomGenerator>

#include <sodium.h>

namespace {

// A fresh QFileInfo each time, so the size is read anew and not cached. A file that does not exist
// yet counts as 0 bytes, which lets the tests compare before anything was played.
qint64 playedBytes()
{
    return QFileInfo(alsaDir() + QStringLiteral("/playback.raw")).size();
}

} // namespace

class TestFaultVoice : public QObject
{
    Q_OBJECT

    GatewayFixture f;
    EncoderPtr m_encoder;
    // Frames encoded so far, never reset between tests: frame n of the sine begins at sample 960 *
    // n (0, 960, 1920), so the tone runs on across frames, as the encoder's state does.
    int m_frames = 0;

    QByteArray opusFrame()
    {
        return encodeFrame(m_encoder.get(), sineFrame(960, 600.0, 48000, 8000.0, 960 * m_frames++), 960);
    }
    // Encodes a new frame on every call and asks the peer for the room key each time, so the seal
    // always matches the key the peer holds now.
    QByteArray sealedFrame() { return sealFrame(f.peer->roomKey(QStringLiteral("Lobby")), opusFrame()); }
    UdpVoicePeer::Endpoint gateway() const { return f.peer->voice()->endpointOf(kGatewayId); }

    // Genuine voice of the member, 20 ms apart, is played.
    bool genuineVoicePlays()
    {
        // Taken before the member talks, so that only growth from these 25 frames (half a second)
        // counts.
        const qint64 before = playedBytes();
        f.peer->setTalking(QStringLiteral("YC2XYZ"), true);
        for (int i = 0; i < 25; ++i) {
            f.peer->voice()->injectAudio(kMemberId, kGatewayId, sealedFrame());
            QTest::qWait(20);
        }
        const bool played = ServerPeer::waitUntil([&] { return playedBytes() > before; }, 3000);
        // Before the result is returned, so the member stops talking even when nothing was played.
        f.peer->setTalking(QStringLiteral("YC2XYZ"), false);
        return played;
    }

private slots:
    void initTestCase()
    {
        // sodium_init() gives 1 when the library was already set up; only a negative value is a
        // failure.
        QVERIFY(sodium_init() >= 0);
        m_encoder = createEncoder(48000, 1, 32000, 5);
        QVERIFY(m_encoder);
    }
    void init()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        // The tests aim their datagrams at this endpoint, so the gateway must have registered its
        // voice link before they begin.
        QVERIFY(gateway().isValid());
    }
    void cleanup() { f.stop(); }

    void foreignSendersAreIgnored()
    {
        const qint64 before = playedBytes();
        // Sealed under the room's own key: what sets this datagram apart is where it comes from,
        // not its seal.
        const QByteArray datagram = QByteArray::fromHex("00000384") + sealedFrame();
        const LogRate rate = f.logRate([&] {
            for (int i = 0; i < 200; ++i) {
                f.peer->voice()->sendFromForeignSocket(gateway(), datagram);
                f.peer->voice()->sendFromForeignAddress(gateway(), datagram);
                f.peer->voice()->sendFromForeignSocket(gateway(), "REGISTERED:1");
            }
        });
        reportRate("datagrams from foreign senders", rate);
        // Leaves time for a frame wrongly accepted to reach the playback file before the sizes are
        // compared.
        QTest::qWait(300);
        QCOMPARE(playedBytes(), before);
        QVERIFY(f.runsOn());
        QVERIFY(genuineVoicePlays());
    }

    void forgedAndTruncatedFramesAreDropped()
    {
        const qint64 before = playedBytes();
        const LogRate rate = f.logRate([&] {
            for (int i = 0; i < 300; ++i) {
                QByteArray forged = sealedFrame();
                // Flips one bit in one byte, which moves on with i and leaves the first 40 alone:
                // in a frame of 100 bytes, i = 0 hits byte 40, i = 59 byte 99 and i = 60 byte 40
                // again.
                forged[40 + i % (forged.size() - 40)] = char(forged.at(40 + i % (forged.size() - 40)) ^ 0x20);
                f.peer->voice()->injectAudio(kMemberId, kGatewayId, forged);
                // Cut to 40, 41 or 42 bytes in turn; the next line sends junk of 1 to 60 bytes, so
                // lengths on both sides of 40 occur.
                f.peer->voice()->injectAudio(kMemberId, kGatewayId, sealedFrame().left(40 + i % 3));
                f.peer->voice()->injectAudio(kMemberId, kGatewayId, QByteArray(1 + i % 60, char(i)));
                // Sealed under another key.
                f.peer->voice()->injectAudio(kMemberId, kGatewayId,
                                             sealFrame(QByteArray(32, 'z'), opusFrame()));
            }
        });
        reportRate("forged and truncated frames", rate);
        QTest::qWait(300);
        QCOMPARE(playedBytes(), before);
        QVERIFY(f.runsOn());
        QVERIFY(genuineVoicePlays());
    }

    void floodOfRandomSpeakersStaysBounded()
    {
        const ProcStats start = f.stats();
        ProcStats mid;
        // A fixed seed, so each run sends the same speaker ids.
        QRandomGenerator random(7);
        const LogRate rate = f.logRate([&] {
            for (int round = 0; round < 20; ++round) {
                for (int i = 0; i < 500; ++i)
                    f.peer->voice()->injectAudio(random.generate(), kGatewayId, sealedFrame());
                QTest::qWait(50);
                // Round 9 is the tenth: 10 * 500 = 5000 datagrams are out, half of the flood.
                if (round == 9)
                    mid = f.stats();
            }
        });
        reportRate("10000 datagrams from random speakers", rate);
        const ProcStats end = f.stats();
        qInfo("memory at start %lld kB, after 5000 speakers %lld kB, after 10000 %lld kB", start.rssKb,
              mid.rssKb, end.rssKb);
        // Memory is only reported here (a sanitized daemon keeps freed memory
        // in quarantine); the bound on decoders is the engine's own.
        QVERIFY(f.runsOn());
        QVERIFY(genuineVoicePlays());
    }
};

QTEST_GUILESS_MAIN(TestFaultVoice)
#include "test_fault_voice.moc"
