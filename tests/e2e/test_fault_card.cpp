// A sound card that goes away under a running gateway and comes back: a
// JACK server with a real clock that ends and starts again under its name,
// with nothing else happening (no quality change, no restart). The gateway
// must find the card again by itself, in both directions.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/peers/gatewayfixture.h"
#include "tests/support/sim/jackcard.h"

#include <sodium.h>

#include <cmath>

class TestFaultCard : public QObject
{
    Q_OBJECT

    GatewayFixture f;
    JackCard card;
    EncoderPtr m_encoder;
    int m_frames = 0;

    bool streamsConnected(int timeoutMs)
    {
        return ServerPeer::waitUntil([this] { return card.playbackConnected() && card.captureConnected(); },
                                     timeoutMs);
    }

    // The member talks for a second; true when the card played his voice.
    bool memberVoicePlays()
    {
        card.clearRecording();
        f.peer->setTalking(QStringLiteral("YC2XYZ"), true);
        const QByteArray key = f.peer->roomKey(QStringLiteral("Lobby"));
        for (int i = 0; i < 50; ++i) {
            const QByteArray frame =
                encodeFrame(m_encoder.get(), sineFrame(960, 600.0, 48000, 8000.0, 960 * m_frames++), 960);
            f.peer->voice()->injectAudio(kMemberId, kGatewayId, sealFrame(key, frame));
            QTest::qWait(20);
        }
        QTest::qWait(300);
        f.peer->setTalking(QStringLiteral("YC2XYZ"), false);
        const std::vector<float> played = card.recording();
        double peak = 0.0;
        for (float s : played)
            peak = std::max(peak, double(std::fabs(s)));
        return peak > 0.05;
    }

    // The squelch opens: the gateway's voice reaches the server.
    bool gatewayVoiceArrives()
    {
        f.peer->voice()->clearReceived();
        f.board->sendLine(QStringLiteral("COS:1"));
        const bool arrived = ServerPeer::waitUntil(
            [this] { return f.peer->voice()->audioFrom(kGatewayId).size() >= 10; }, 3000);
        f.board->sendLine(QStringLiteral("COS:0"));
        f.peer->waitForLine(QStringLiteral("TX_STOP \"Lobby\""), 3000);
        return arrived;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(sodium_init() >= 0);
        m_encoder = createEncoder(48000, 1, 32000, 5);
    }

    void cleanup() { f.stop(); }

    void cardServerEndsAndComesBack()
    {
        QVERIFY2(card.start(), "the JACK test card did not start");
        card.setCaptureSignal(
            [](qint64 n) { return float(0.3 * std::sin(2.0 * M_PI * 440.0 * n / 48000.0)); });
        f.daemonEnv = card.environment();
        QVERIFY(f.prepare({{"audio_input", JackCard::deviceName()}}));
        QVERIFY(f.start());
        QVERIFY(streamsConnected(5000));
        QVERIFY(memberVoicePlays());
        QVERIFY(gatewayVoiceArrives());

        card.stop();
        QTest::qWait(2000);
        QVERIFY(card.start());
        card.setCaptureSignal(
            [](qint64 n) { return float(0.3 * std::sin(2.0 * M_PI * 440.0 * n / 48000.0)); });
        // The retry of a failed open runs every 3 s in each direction.
        QVERIFY2(streamsConnected(12000), "the gateway did not find the card again");
        QVERIFY(memberVoicePlays());
        QVERIFY(gatewayVoiceArrives());
    }
};

QTEST_GUILESS_MAIN(TestFaultCard)
#include "test_fault_card.moc"
