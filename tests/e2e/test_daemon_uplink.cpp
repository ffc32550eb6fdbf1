// The uplink through the real daemon among its peers: a squelch held open
// past cos_timeout is cut and keeps the room silent until it has closed for
// 2 s; cos_min_ms sends nothing of a short opening and the whole of a long
// one; cos_hang_ms bridges a short drop.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/peers/gatewayfixture.h"

#include <QtTest>

#include <cmath>
#include <sodium.h>

namespace {
constexpr int kRate = 48000;
constexpr int kFrame = 960;
constexpr int kTones = 16;

// Capture frame i carries a tone of its own among kTones, so that a frame
// the room receives tells which captured frame it was.
double toneOf(int i)
{
    return 500.0 + 150.0 * (i % kTones);
}

// Energy of `frequency` in the samples, by Goertzel.
double energyAt(const qint16 *s, int n, double frequency)
{
    const double w = 2.0 * M_PI * frequency / kRate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

struct Heard
{
    int tone = -1;      // which of the tones, by the frame's second half
    double share = 0.0; // that tone's part of the energy of all tones
};

// The decoder's output lags by the encoder's look-ahead: the second half of
// a decoded frame is the captured frame's own.
Heard hear(const QByteArray &pcm)
{
    const auto *s = reinterpret_cast<const qint16 *>(pcm.constData()) + kFrame / 2;
    Heard h;
    double total = 0, best = 0;
    for (int t = 0; t < kTones; ++t) {
        const double e = energyAt(s, kFrame / 2, toneOf(t));
        total += e;
        if (e > best) {
            best = e;
            h.tone = t;
        }
    }
    h.share = total > 0 ? best / total : 0;
    return h;
}
} // namespace

class TestDaemonUplink : public QObject
{
    Q_OBJECT

    GatewayFixture f;

    void startGateway(const QJsonObject &keys)
    {
        QVERIFY(f.prepare(keys));
        QFile capture(alsaDir() + "/capture.raw");
        QVERIFY(capture.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (int i = 0; i < 30 * kRate / kFrame; ++i)
            capture.write(sineFrame(kFrame, toneOf(i), kRate, 8000.0));
        capture.close();
        QVERIFY(f.start());
        QVERIFY(sodium_init() >= 0);
    }

    int framesFromGateway() const { return f.peer->voice()->audioFrom(kGatewayId).size(); }

    int count(const QString &line) const { return f.peer->lines().filter(line).size(); }

private slots:
    void cleanup() { f.stop(); }

    void aStuckSquelchIsCutAndHoldsTheRoomSilent()
    {
        startGateway({{"cos_timeout", 2}});
        if (QTest::currentTestFailed())
            return;
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 4000));
        QVERIFY(f.daemon->waitForLog("[COS] Squelch open for 2 s — uplink time-out", 1000));
        QVERIFY(ServerPeer::waitUntil(
            [] { return DaemonProcess::statusFile().value("cos_timeout") == QJsonValue(true); }, 3000));
        // Frames on their way when the stop went out may still land; none after.
        QTest::qWait(200);
        const int atStop = framesFromGateway();
        QVERIFY(atStop > 50);
        // Still open: silent, no new start.
        QTest::qWait(2000);
        QCOMPARE(framesFromGateway(), atStop);
        QCOMPARE(count("TX_START"), 1);
        // Open again within 2 s of closing: still silent.
        f.board->sendLine("COS:0");
        QTest::qWait(1000);
        f.board->sendLine("COS:1");
        QTest::qWait(500);
        f.board->sendLine("COS:0");
        QTest::qWait(1000);
        QCOMPARE(count("TX_START"), 1);
        QCOMPARE(framesFromGateway(), atStop);
        // Closed for 2 s: the next opening transmits.
        QVERIFY(ServerPeer::waitUntil(
            [] { return DaemonProcess::statusFile().value("cos_timeout") == QJsonValue(false); }, 3000));
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        QVERIFY(ServerPeer::waitUntil([&] { return framesFromGateway() > atStop + 10; }, 3000));
        QCOMPARE(f.daemon->log().filter("[COS] Squelch open for").size(), 1);
    }

    void aShortOpeningSendsNothingAndALongOneArrivesWhole()
    {
        startGateway({{"cos_min_ms", 500}});
        if (QTest::currentTestFailed())
            return;
        // A kerchunk of 100 ms.
        f.board->sendLine("COS:1");
        QTest::qWait(100);
        f.board->sendLine("COS:0");
        QTest::qWait(1000);
        QCOMPARE(count("TX_"), 0);
        QCOMPARE(framesFromGateway(), 0);

        // An over of 2 s.
        QElapsedTimer over;
        f.board->sendLine("COS:1");
        over.start();
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        QVERIFY(over.elapsed() >= 400);
        QTest::qWait(int(2000 - over.elapsed()));
        f.board->sendLine("COS:0");
        const qint64 openMs = over.elapsed();
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 3000));
        QTest::qWait(300);

        const QList<QByteArray> sealed = f.peer->voice()->audioFrom(kGatewayId);
        // Every frame of the opening, the first half second's held ones too.
        const int expected = int(openMs / 20);
        QVERIFY2(qAbs(sealed.size() - expected) <= 6,
                 qPrintable(QStringLiteral("%1 frames, %2 expected").arg(sealed.size()).arg(expected)));
        const QByteArray key = f.peer->roomKey("Lobby");
        DecoderPtr decoder = createDecoder(kRate, 1);
        QVector<Heard> heard;
        for (const QByteArray &s : sealed) {
            QByteArray opus, pcm;
            QVERIFY(openFrame(key, s, opus));
            QCOMPARE(decodeFrame(decoder.get(), opus, kFrame, pcm), kFrame);
            heard.append(hear(pcm));
        }
        // The first frame is a captured frame, with its tone and no other.
        QVERIFY2(heard.first().share > 0.8, qPrintable(QString::number(heard.first().share)));
        // And the frames follow the capture one after the other, none lost.
        for (int i = 1; i < heard.size(); ++i)
            QVERIFY2(heard.at(i).tone == (heard.first().tone + i) % kTones,
                     qPrintable(QStringLiteral("frame %1: tone %2 after %3")
                                    .arg(i)
                                    .arg(heard.at(i).tone)
                                    .arg(heard.first().tone)));
    }

    void aShortDropIsOneOver()
    {
        startGateway({{"cos_hang_ms", 500}});
        if (QTest::currentTestFailed())
            return;
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        QTest::qWait(700);
        f.board->sendLine("COS:0");
        QTest::qWait(200);
        f.board->sendLine("COS:1");
        QTest::qWait(800);
        QCOMPARE(count("TX_STOP"), 0);
        QElapsedTimer closed;
        f.board->sendLine("COS:0");
        closed.start();
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 3000));
        QVERIFY2(closed.elapsed() >= 400, qPrintable(QString::number(closed.elapsed())));
        QCOMPARE(count("TX_START"), 1);
        QCOMPARE(count("TX_STOP"), 1);
    }
};

QTEST_GUILESS_MAIN(TestDaemonUplink)
#include "test_daemon_uplink.moc"
