// The downlink on a card with a clock of its own (the JACK test card): the
// real daemon plays a member's over, and the recording of the card shows
// what a listener on the radio would hear: gaps, latency from datagram to
// card, the warning tone. Network faults (loss, jitter) are made by the
// sender's schedule, card faults by the card's clock.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/peers/gatewayfixture.h"
#include "tests/support/sim/jackcard.h"
#include "tests/support/sim/playoutprobe.h"

#include <QTimer>
#include <QtTest>

#include <sodium.h>

#include <algorithm>
#include <numeric>

namespace {

struct OverFigures
{
    ProbeResult probe;
    std::vector<double> latencies;
    double cardRate = 0.0;
    double spreadMs() const
    {
        if (latencies.empty())
            return 1e9;
        double worst = 0.0;
        for (double l : latencies)
            worst = std::max(worst, std::abs(l - latencies.front()));
        return worst;
    }
};

} // namespace

class TestDaemonPlayout : public QObject
{
    Q_OBJECT

    GatewayFixture f;
    JackCard card;

    void startGateway(double clockRate, int totSeconds = 0)
    {
        JackCardOptions options;
        options.clockRate = clockRate;
        QVERIFY2(card.start(options), "the JACK test card did not start");
        f.daemonEnv = card.environment();
        QVERIFY(f.prepare({{"audio_input", JackCard::deviceName()}, {"tot_duration", totSeconds}}));
        QVERIFY(f.start());
        QVERIFY(sodium_init() >= 0);
    }

    // One over of `frames` frames, sent on the schedule; returns the figures
    // of what the card played.
    OverFigures playOver(int frames, double lossRatio, int jitterMs, quint32 seed = 16)
    {
        EncoderPtr encoder = createEncoder(ProbeVoice::kRate, 1, 32000, 5);
        const QByteArray key = f.peer->roomKey("Lobby");
        f.peer->setTalking("YC2XYZ", true);
        if (!f.board->waitForLine("PTT:1", 3000))
            return {};
        card.clearRecording();
        const ProbeSchedule schedule =
            ProbeSchedule::make(frames, JackCard::nowUsec() + 100000, lossRatio, jitterMs, seed);
        std::vector<qint64> markerSent;
        size_t next = 0;
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        connect(&pace, &QTimer::timeout, this, [&] {
            const qint64 now = JackCard::nowUsec();
            while (next < schedule.entries.size() && schedule.entries[next].dueUsec <= now) {
                const ProbeSchedule::Entry &e = schedule.entries[next++];
                // The encoder sees every frame: a lost one is lost on the way.
                const QByteArray opus =
                    encodeFrame(encoder.get(), ProbeVoice::pcm(e.frame), ProbeVoice::kFrame);
                if (e.lost)
                    continue;
                f.peer->sendVoice(kMemberId, sealFrame(key, opus));
                // Latency counts from the sender's clock, so a path's jitter
                // is part of it: the playout must absorb it.
                if (ProbeVoice::isMarker(e.frame))
                    markerSent.push_back(e.nominalUsec +
                                         std::max<qint64>(0, JackCard::nowUsec() - e.dueUsec));
            }
        });
        pace.start(1);
        ServerPeer::waitUntil([&] { return next >= schedule.entries.size(); }, frames * 20 + 5000);
        pace.stop();
        QTest::qWait(600);
        f.peer->setTalking("YC2XYZ", false);

        OverFigures figures;
        const std::vector<float> recording = card.recording();
        const std::vector<JackStamp> stamps = card.stamps();
        figures.probe = analyseRecording(recording, card.rate());
        figures.latencies = markerLatenciesMs(figures.probe, stamps, markerSent, card.rate());
        figures.cardRate = JackCard::measuredRate(stamps);
        qInfo("markers sent %d, found %d", int(markerSent.size()), int(figures.probe.markerFrames.size()));
        return figures;
    }

    static void report(const char *what, const OverFigures &o)
    {
        const auto &l = o.latencies;
        const double mean = l.empty() ? 0.0 : std::accumulate(l.begin(), l.end(), 0.0) / l.size();
        qInfo("%s: card %.1f Hz, heard %.2f s, gaps %d (longest %d ms), latency first %.1f last %.1f "
              "mean %.1f ms, spread %.1f ms over %d markers",
              what, o.cardRate,
              o.probe.firstHeard < 0
                  ? 0.0
                  : (o.probe.lastHeard - o.probe.firstHeard + 1) * o.probe.windowMs / 1000.0,
              o.probe.gaps, o.probe.longestGapMs, l.empty() ? 0.0 : l.front(), l.empty() ? 0.0 : l.back(),
              mean, o.spreadMs(), int(l.size()));
    }

    // The latency may move by maxSpreadMs over the over: 40 ms on a true
    // clock; a card 1 % off drifts ten times faster than a real card may.
    static void verifyClean(const OverFigures &o, int frames, bool latency = true, double maxSpreadMs = 40.0)
    {
        QVERIFY2(o.probe.firstHeard >= 0, "nothing was played");
        const double heard = (o.probe.lastHeard - o.probe.firstHeard + 1) * o.probe.windowMs / 1000.0;
        QVERIFY2(heard > frames * 0.02 * 0.9, qPrintable(QString::number(heard)));
        QVERIFY2(o.probe.longestGapMs <= 10, qPrintable(QString::number(o.probe.longestGapMs)));
        if (!latency)
            return;
        QVERIFY2(!o.latencies.empty(), "markers not found");
        QVERIFY2(o.spreadMs() <= maxSpreadMs, qPrintable(QString::number(o.spreadMs())));
    }

private slots:
    void cleanup()
    {
        f.stop();
        card.stop();
    }

    void latencyFromDatagramToCard()
    {
        startGateway(1.0);
        if (QTest::currentTestFailed())
            return;
        const OverFigures o = playOver(500, 0.0, 0);
        report("perfect network", o);
        verifyClean(o, 500);
        if (QTest::currentTestFailed())
            return;
        // Priming (100 ms) and the card's few periods.
        QVERIFY2(o.latencies.front() < 200.0, qPrintable(QString::number(o.latencies.front())));
    }

    void overWithLosses()
    {
        startGateway(1.0);
        if (QTest::currentTestFailed())
            return;
        const OverFigures o = playOver(1000, 0.02, 0);
        report("2 % loss", o);
        verifyClean(o, 1000);
    }

    void overWithJitter()
    {
        startGateway(1.0);
        if (QTest::currentTestFailed())
            return;
        const OverFigures o = playOver(750, 0.0, 40);
        report("jitter +-40 ms", o);
        verifyClean(o, 750);
    }

    void cardOnePercentFast()
    {
        startGateway(1.01);
        if (QTest::currentTestFailed())
            return;
        const OverFigures o = playOver(1000, 0.0, 0);
        report("card 1 % fast", o);
        QVERIFY2(o.cardRate > 48000 * 1.005, qPrintable(QString::number(o.cardRate)));
        verifyClean(o, 1000, true, 100.0);
    }

    void cardOnePercentSlow()
    {
        startGateway(0.99);
        if (QTest::currentTestFailed())
            return;
        const OverFigures o = playOver(1000, 0.0, 0);
        report("card 1 % slow", o);
        QVERIFY2(o.cardRate < 48000 * 0.995, qPrintable(QString::number(o.cardRate)));
        verifyClean(o, 1000, true, 100.0);
    }

    // The warning comes 1 s into the over (limit 11 s) and is mixed over the
    // voice, which plays on without a gap while the loop serves both.
    void warningToneDuringAnOver()
    {
        startGateway(1.0, 11);
        if (QTest::currentTestFailed())
            return;
        const OverFigures o = playOver(150, 0.0, 0);
        report("warning tone", o);
        QVERIFY(f.daemon->indexOf("[TOT] Warning tone sintetis 880Hz, 3 beep, 90% vol") >= 0);
        int toneWindows = 0;
        int toneWithVoice = 0;
        for (const ProbeWindow &w : o.probe.windows) {
            if (w.warning > 0.3) {
                ++toneWindows;
                if (w.tone > 0.1)
                    ++toneWithVoice;
            }
        }
        // Three beeps of 150 ms in 5 ms windows, the voice under every one.
        QVERIFY2(toneWindows >= 80 && toneWindows <= 95, qPrintable(QString::number(toneWindows)));
        QVERIFY2(toneWithVoice >= toneWindows * 85 / 100, qPrintable(QString::number(toneWithVoice)));
        verifyClean(o, 150, false);
    }
};

QTEST_GUILESS_MAIN(TestDaemonPlayout)
#include "test_daemon_playout.moc"
