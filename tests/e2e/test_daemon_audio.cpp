// Voice end to end: the real daemon with the test sound device (file plugin),
// the board on a pseudo-terminal and the server peer with its voice side.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/peers/gatewayfixture.h"

#include <QTimer>
#include <QtTest>

#include <sodium.h>

namespace {
// 960 samples at 48 kHz are 20 ms, the interval the voice timer runs at. As 16-bit mono a frame
// takes kFrame * 2 = 1920 bytes, the factor behind the byte counts below.
constexpr int kRate = 48000;
constexpr int kFrame = 960;

// A new QFileInfo on each call reads the current size, so the result can be polled while the file
// grows; a file that does not exist counts as 0.
qint64 playbackSize()
{
    return QFileInfo(alsaDir() + "/playback.raw").size();
}
} // namespace

// The tests share one fixture, encoder and voice timer. Each test calls startGateway first, and
// cleanup puts the timer and the fixture back for the next one.
class TestDaemonAudio : public QObject
{
    Q_OBJECT

    GatewayFixture f;
    EncoderPtr m_encoder;
    QTimer m_voice;
    // Frames sent so far, which gives each tone frame its sample offset. It runs on across overs
    // and tests.
    int m_sent = 0;

    static QByteArray toneFrame(int i) { return sineFrame(kFrame, 1000.0, kRate, 8000.0, i * kFrame); }

    // Thirty seconds of capture input, by default a 1 kHz tone.
    void startGateway(int totSeconds, const std::function<QByteArray(int)> &captureFrame = toneFrame)
    {
        // A failed QVERIFY in here returns from this helper only, so each caller checks
        // currentTestFailed() before going on.
        QVERIFY(f.prepare({{"tot_duration", totSeconds}}));
        QFile capture(alsaDir() + "/capture.raw");
        QVERIFY(capture.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // 30 * 48000 / 960 = 1500 frames, written and closed before the daemon starts.
        for (int i = 0; i < 30 * kRate / kFrame; ++i)
            capture.write(captureFrame(i));
        capture.close();
        QVERIFY(f.start());

        QVERIFY(sodium_init() >= 0);
        m_encoder = createEncoder(kRate, 1, 32000, 5);
        QVERIFY(m_encoder);
        m_voice.setTimerType(Qt::PreciseTimer);
        // With `this` as the context object, cleanup can drop the connection; otherwise the next
        // startGateway would add a second one and every tick would send two frames.
        connect(&m_voice, &QTimer::timeout, this, [this] {
            const QByteArray opus = encodeFrame(
                m_encoder.get(), sineFrame(kFrame, 600.0, kRate, 8000.0, m_sent * kFrame), kFrame);
            ++m_sent;
            f.peer->sendVoice(kMemberId, sealFrame(f.peer->roomKey("Lobby"), opus));
        });
    }

    // Sets the talking state at the server and the stream of voice frames together, one frame
    // every 20 ms while on.
    void memberTalks(bool on)
    {
        f.peer->setTalking("YC2XYZ", on);
        if (on)
            m_voice.start(20);
        else
            m_voice.stop();
    }

private slots:
    void cleanup()
    {
        // Runs after failed tests too, where the timer may still be going. It stops before the
        // fixture does, because its handler uses f.peer.
        m_voice.stop();
        m_voice.disconnect(this);
        f.stop();
    }

    void uplinkToneArrivesSealedAndDownlinkIsPlayed()
    {
        startGateway(0);
        if (QTest::currentTestFailed())
            return;

        // Uplink: the squelch opens, the captured tone reaches the room sealed.
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        // 50 frames are one second of audio.
        QVERIFY(ServerPeer::waitUntil([this] { return f.peer->voice()->audioFrom(kGatewayId).size() >= 50; },
                                      5000));
        f.board->sendLine("COS:0");
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 3000));

        const QByteArray key = f.peer->roomKey("Lobby");
        DecoderPtr decoder = createDecoder(kRate, 1);
        QByteArray pcm;
        int opened = 0;
        for (const QByteArray &sealed : f.peer->voice()->audioFrom(kGatewayId)) {
            QByteArray opus;
            // Frames that do not open under the room key are left out here; the count below still
            // demands 50 that do.
            if (!openFrame(key, sealed, opus))
                continue;
            ++opened;
            QByteArray frame;
            if (decodeFrame(decoder.get(), opus, kFrame, frame) > 0)
                pcm += frame;
        }
        QVERIFY2(opened >= 50, qPrintable(QString::number(opened)));
        // Skip the codec's start-up, then measure.
        const double freq = zeroCrossingFrequency(pcm.mid(20 * kFrame * 2), kRate);
        QVERIFY2(qAbs(freq - 1000.0) < 30.0, qPrintable(QString::number(freq)));

        // Downlink: a member talks, PTT keys and the voice is played after priming.
        const qint64 before = playbackSize();
        memberTalks(true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        // Growth of 50 * 1920 = 96000 bytes, one second of sound, counted from the size before the
        // member talked so that earlier output does not pass for his voice.
        QVERIFY(ServerPeer::waitUntil([&] { return playbackSize() > before + 50 * kFrame * 2; }, 5000));
        memberTalks(false);
        QVERIFY(f.board->waitForLine("PTT:0", 3000));

        QFile played(alsaDir() + "/playback.raw");
        QVERIFY(played.open(QIODevice::ReadOnly));
        const QByteArray all = played.readAll();
        // The loudest stretch of what was played is the member's 600 Hz tone.
        int best = 0;
        double bestEnergy = 0;
        // Ten frames, 19200 bytes or 200 ms, hold 120 periods of a 600 Hz tone. A shorter
        // remainder at the end of the file is not examined.
        const int chunk = kFrame * 2 * 10;
        for (int off = 0; off + chunk <= all.size(); off += chunk) {
            const auto *s = reinterpret_cast<const qint16 *>(all.constData() + off);
            double e = 0;
            for (int i = 0; i < chunk / 2; ++i)
                e += double(s[i]) * s[i];
            if (e > bestEnergy) {
                bestEnergy = e;
                best = off;
            }
        }
        // Stays 0 if everything played was silence, and then there is no tone to measure.
        QVERIFY(bestEnergy > 0);
        const double pf = zeroCrossingFrequency(all.mid(best, chunk), kRate);
        QVERIFY2(qAbs(pf - 600.0) < 30.0, qPrintable(QString::number(pf)));
        QCOMPARE(f.daemon->terminate(), 0);
    }

    void meterFileFollowsTheCaptureLevel()
    {
        // Stretches of 50 frames (half a second at one frame a poll), loud
        // tone and silence in turn.
        startGateway(0,
                     [](int i) { return (i / 50) % 2 == 0 ? toneFrame(i) : QByteArray(kFrame * 2, '\0'); });
        if (QTest::currentTestFailed())
            return;

        const QString path = DaemonProcess::exchangeDir() + "/vokar-vu.json";
        QStringList phases; // each change of the metered input between loud and quiet
        QElapsedTimer clock;
        clock.start();
        while (phases.size() < 4 && clock.elapsed() < 8000) {
            // A missing file or value reads as -1, which counts as neither loud nor quiet.
            const int input = DaemonProcess::readJson(path).value("input").toInt(-1);
            // Readings from 11 to 49 are ignored, so a level passing between the two states adds
            // no phase. Four entries mean three changes, whichever state came first.
            const QString phase = input >= 50 ? "loud" : input >= 0 && input <= 10 ? "quiet" : QString();
            if (!phase.isEmpty() && (phases.isEmpty() || phases.last() != phase))
                phases.append(phase);
            QTest::qWait(20);
        }
        QVERIFY2(phases.size() >= 4, qPrintable(phases.join(' ')));
        QCOMPARE(f.daemon->terminate(), 0);
    }

    void downlinkTimeoutReleasesPtt()
    {
        startGateway(2);
        if (QTest::currentTestFailed())
            return;
        memberTalks(true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        // The PTT:0 awaited below has to come after the key-up. The member is still talking then,
        // so his going quiet cannot be the cause.
        f.board->clearLines();
        QVERIFY(f.daemon->waitForLog("[TOT] PTT dimatikan — downlink di-mute oleh TOT", 6000));
        QVERIFY(f.board->waitForLine("PTT:0", 2000));
        memberTalks(false);
        QCOMPARE(f.daemon->terminate(), 0);
    }

    void timeoutHoldsWhenTheNextListStillShowsTheTalker()
    {
        startGateway(3);
        if (QTest::currentTestFailed())
            return;
        memberTalks(true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        QVERIFY(f.board->waitForLine("PTT:0", 6000));
        QVERIFY(f.daemon->waitForLog("[TOT] PTT dimatikan — downlink di-mute oleh TOT", 2000));
        // Drops the first keying's PTT:1, which would fail the check below. Voice frames keep
        // arriving meanwhile, as the member has not stopped.
        f.board->clearLines();
        // Someone joins: the server sends the list, the talker still in it.
        f.peer->addVirtualMember("Lobby", "YD3QQQ", kMemberId + 1);
        // The log line shows that the daemon has handled the join; the half second after it gives
        // a wrong PTT:1 time to appear.
        QVERIFY(f.daemon->waitForLog("[Room] \"YD3QQQ\" join", 3000));
        QTest::qWait(500);
        f.board->readNow();
        QVERIFY2(!f.board->lines().contains("PTT:1"), qPrintable(f.board->lines().join(',')));
        // His over ends; the next one keys again.
        memberTalks(false);
        // The pause keeps the two overs apart, with neither the talking state nor voice frames in
        // between.
        QTest::qWait(700);
        memberTalks(true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        memberTalks(false);
        QVERIFY(f.board->waitForLine("PTT:0", 3000));
    }
};

QTEST_GUILESS_MAIN(TestDaemonAudio)
#include "test_daemon_audio.moc"
