// The station identification and the courtesy tone on the JACK test card:
// the real daemon plays a member's over, and what the card played is read
// back as a listener on the radio would: the CW decoded into text, speed
// and pitch by the tests' own Morse decoder, the tones found by their
// pitch, and PTT on the board set against the card's clock.
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/fakes/morsedecoder.h"
#include "tests/support/peers/gatewayfixture.h"
#include "tests/support/sim/jackcard.h"
#include "tests/support/sim/playoutprobe.h"

#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <sodium.h>

#include <cmath>

namespace {

constexpr int kWindow = 480; // 10 ms at 48 kHz: the pitches below fall on whole bins
constexpr double kHeard = 0.05;
constexpr double kCourtesyHigh = 1200.0;
constexpr double kCourtesyLow = 800.0;
constexpr qint64 kTailLimitUsec = 300000;

// Amplitude (full scale 1.0) at hz over one window of the recording.
double amplitudeAt(const std::vector<float> &x, qint64 from, double hz, int rate)
{
    double re = 0.0;
    double im = 0.0;
    for (int i = 0; i < kWindow && from + i < qint64(x.size()); ++i) {
        const double phase = 2.0 * M_PI * hz * i / rate;
        re += x[size_t(from + i)] * std::cos(phase);
        im += x[size_t(from + i)] * std::sin(phase);
    }
    return 2.0 * std::hypot(re, im) / kWindow;
}

// Windows where hz is heard: first and last, and how many.
struct Heard
{
    qint64 first = -1; // sample index of the window's start
    qint64 last = -1;
    int windows = 0;
};

Heard heardAt(const std::vector<float> &x, double hz, int rate, qint64 from = 0, qint64 to = -1)
{
    Heard h;
    if (to < 0)
        to = qint64(x.size());
    for (qint64 w = from; w + kWindow <= to; w += kWindow) {
        if (amplitudeAt(x, w, hz, rate) < kHeard)
            continue;
        if (h.first < 0)
            h.first = w;
        h.last = w;
        ++h.windows;
    }
    return h;
}

QVector<qint16> samplesOf(const std::vector<float> &x, qint64 from)
{
    QVector<qint16> out;
    for (qint64 i = std::max<qint64>(0, from); i < qint64(x.size()); ++i)
        out.append(qint16(std::lround(std::clamp(x[size_t(i)], -1.0f, 1.0f) * 32767.0f)));
    return out;
}

// A canonical 44-byte RIFF header and mono 16-bit samples: a tone of hz.
QByteArray toneWav(int rate, int ms, double hz)
{
    const int n = rate * ms / 1000;
    QByteArray data(n * 2, '\0');
    for (int i = 0; i < n; ++i)
        qToLittleEndian<qint16>(qint16(std::lround(12000.0 * std::sin(2.0 * M_PI * hz * i / rate))),
                                reinterpret_cast<uchar *>(data.data()) + 2 * i);
    QByteArray wav;
    auto u32 = [&wav](quint32 v) {
        uchar b[4];
        qToLittleEndian(v, b);
        wav.append(reinterpret_cast<const char *>(b), 4);
    };
    auto u16 = [&wav](quint16 v) {
        uchar b[2];
        qToLittleEndian(v, b);
        wav.append(reinterpret_cast<const char *>(b), 2);
    };
    wav.append("RIFF");
    u32(quint32(36 + data.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1); // PCM
    u16(1); // mono
    u32(quint32(rate));
    u32(quint32(rate * 2));
    u16(2);
    u16(16);
    wav.append("data");
    u32(quint32(data.size()));
    return wav + data;
}

struct PttEdge
{
    bool keyed = false;
    qint64 usec = 0;
};

} // namespace

class TestDaemonIdent : public QObject
{
    Q_OBJECT

    GatewayFixture f;
    JackCard card;
    QVector<PttEdge> ptt; // as the board received them, on the test's clock

    void startGateway(QJsonObject overrides, const QByteArray &voiceFile = {})
    {
        QVERIFY2(card.start({}), "the JACK test card did not start");
        f.daemonEnv = card.environment();
        overrides.insert("audio_input", JackCard::deviceName());
        QVERIFY(f.prepare(overrides));
        if (!voiceFile.isEmpty()) {
            QFile wav(DaemonProcess::root() + "/sounds/ident.wav");
            QVERIFY(wav.open(QIODevice::WriteOnly));
            wav.write(voiceFile);
        }
        ptt.clear();
        connect(f.board.get(), &BoardPeer::lineReceived, this, [this](const QString &line) {
            if (line == QLatin1String("PTT:1") || line == QLatin1String("PTT:0"))
                ptt.append({line == QLatin1String("PTT:1"), JackCard::nowUsec()});
        });
        QVERIFY(f.start());
        QVERIFY(sodium_init() >= 0);
    }

    // A member's over of `frames` frames of the probe voice, sent in real
    // time; the list says he stopped as soon as the last frame is out, with
    // the over's end still in the playout's buffer.
    void talk(int frames, const std::function<void()> &during = {})
    {
        EncoderPtr encoder = createEncoder(ProbeVoice::kRate, 1, 32000, 5);
        const QByteArray key = f.peer->roomKey("Lobby");
        ptt.clear();
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        const ProbeSchedule schedule = ProbeSchedule::make(frames, JackCard::nowUsec() + 50000, 0.0, 0, 1);
        size_t next = 0;
        QTimer pace;
        pace.setTimerType(Qt::PreciseTimer);
        connect(&pace, &QTimer::timeout, this, [&] {
            while (next < schedule.entries.size() && schedule.entries[next].dueUsec <= JackCard::nowUsec()) {
                const ProbeSchedule::Entry &e = schedule.entries[next++];
                f.peer->sendVoice(
                    kMemberId,
                    sealFrame(key, encodeFrame(encoder.get(), ProbeVoice::pcm(e.frame), ProbeVoice::kFrame)));
                if (next == schedule.entries.size() / 2 && during)
                    during();
            }
        });
        pace.start(1);
        QVERIFY(ServerPeer::waitUntil([&] { return next >= schedule.entries.size(); }, frames * 20 + 5000));
        pace.stop();
        f.peer->setTalking("YC2XYZ", false);
    }

    // Waits until the board was released after being keyed `keyings` times.
    bool waitForRelease(int keyings, int timeoutMs)
    {
        return ServerPeer::waitUntil(
            [&] {
                return std::count_if(ptt.cbegin(), ptt.cend(), [](const PttEdge &e) { return e.keyed; }) >=
                           keyings &&
                       !ptt.isEmpty() && !ptt.last().keyed;
            },
            timeoutMs);
    }

    // Monotonic µs at which the card played sample `frame` of the recording.
    qint64 playedAt(qint64 frame) const { return JackCard::usecOf(card.stamps(), frame, card.rate()); }

    // The CW in the recording from `from` on, decoded, checked against what
    // was configured; the played time of its first and last mark.
    std::pair<qint64, qint64> verifyCw(const std::vector<float> &rec, qint64 from, const QString &text,
                                       int wpm, int hz)
    {
        const MorseReading r = decodeMorse(samplesOf(rec, from), card.rate());
        qInfo("decoded \"%s\" at %.2f wpm, %.1f Hz, %d marks", qPrintable(r.text), r.wpm, r.hz,
              int(r.marks.size()));
        [&] {
            QCOMPARE(r.text, text);
            QVERIFY2(std::abs(r.wpm - wpm) <= wpm * 0.02, qPrintable(QString::number(r.wpm)));
            QVERIFY2(std::abs(r.hz - hz) <= hz * 0.02, qPrintable(QString::number(r.hz)));
        }();
        if (r.marks.isEmpty())
            return {-1, -1};
        return {playedAt(from + r.marks.first().start),
                playedAt(from + r.marks.last().start + r.marks.last().length)};
    }

    // Where the decoding starts: a window before the first where the CW's
    // pitch is heard, so that its first mark's rise is in, and the faint
    // end of the over's concealment before it is not.
    qint64 cwOnset(const std::vector<float> &rec, double hz) const
    {
        const qint64 heard =
            heardAt(rec, hz, card.rate(), heardAt(rec, ProbeVoice::kToneHz, card.rate()).last).first;
        return std::max<qint64>(0, heard - kWindow);
    }

    // PTT was released once, after `lastUsec` and within the allowed tail.
    void verifyReleasedAfter(qint64 lastUsec)
    {
        QVERIFY(!ptt.isEmpty() && !ptt.last().keyed);
        const qint64 tail = ptt.last().usec - lastUsec;
        qInfo("PTT:0 %.1f ms after the last sample played", tail / 1000.0);
        QVERIFY2(tail > 0 && tail <= kTailLimitUsec, qPrintable(QString::number(tail)));
    }

private slots:
    void cleanup()
    {
        f.stop();
        card.stop();
    }

    // The over's audio, the courtesy tone, the callsign in CW, then PTT:0:
    // the transmitter stays keyed from the over to the end of its tail.
    void cwAndCourtesyToneAfterAnOver()
    {
        startGateway({{"ident_mode", "cw"},
                      {"ident_interval_s", 60},
                      {"ident_callsign", "yb1abc/p"},
                      {"ident_cw_wpm", 20},
                      {"ident_cw_hz", 1000},
                      {"courtesy_tone", "network"}});
        if (QTest::currentTestFailed())
            return;
        card.clearRecording();
        talk(50);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitForRelease(1, 15000));
        QTest::qWait(100);
        const std::vector<float> rec = card.recording();

        const Heard voice = heardAt(rec, ProbeVoice::kToneHz, card.rate());
        const Heard high = heardAt(rec, kCourtesyHigh, card.rate());
        QVERIFY2(voice.windows > 80, qPrintable(QString::number(voice.windows)));
        QVERIFY2(high.first > voice.last, "the courtesy tone is not after the over's audio");
        // It follows the over's end (its last frames concealed) at once,
        // its two notes falling.
        QVERIFY2(high.first - voice.last <= 15 * kWindow,
                 qPrintable(QString::number(high.first - voice.last)));
        const Heard low =
            heardAt(rec, kCourtesyLow, card.rate(), high.first, high.first + card.rate() * 3 / 10);
        QVERIFY(low.first > high.last);
        QVERIFY2(high.windows >= 9 && high.windows <= 11, qPrintable(QString::number(high.windows)));
        QVERIFY2(low.windows >= 9 && low.windows <= 11, qPrintable(QString::number(low.windows)));

        const auto [first, last] = verifyCw(rec, low.last + kWindow + card.rate() / 10, "YB1ABC/P", 20, 1000);
        if (QTest::currentTestFailed())
            return;
        Q_UNUSED(first);
        // One keying for the over and its tail: the beep and the callsign
        // lie before PTT:0.
        QCOMPARE(ptt.size(), 2);
        QVERIFY(playedAt(low.last) < ptt.last().usec);
        verifyReleasedAfter(last);

        QVERIFY(f.daemon->indexOf("[Ident] Station ID in CW: YB1ABC/P at 20 wpm, 1000 Hz") >= 0);
        QVERIFY(ServerPeer::waitUntil(
            [] { return !DaemonProcess::statusFile().value("last_ident").toString().isEmpty(); }, 3000));
        const QJsonObject status = DaemonProcess::statusFile();
        QCOMPARE(status.value("ident_mode"), QJsonValue("cw"));
        // Nothing is owed until the transmitter is keyed again.
        QCOMPARE(status.value("ident_due_in_s"), QJsonValue(QJsonValue::Null));
    }

    // Another station on the frequency at the end of the over: the
    // identification waits for the squelch, then keys the transmitter for
    // itself alone, from just before its first mark to its tail.
    void waitsForTheLocalSquelchThenKeysForItsLength()
    {
        startGateway(
            {{"ident_mode", "cw"}, {"ident_interval_s", 60}, {"ident_cw_wpm", 15}, {"ident_cw_hz", 1100}});
        if (QTest::currentTestFailed())
            return;
        card.clearRecording();
        talk(50, [this] { f.board->sendLine("COS:1"); });
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitForRelease(1, 3000));
        QTest::qWait(1500);
        QCOMPARE(ptt.size(), 2);
        QVERIFY(decodeMorse(samplesOf(card.recording(), 0), card.rate()).marks.size() < 2);
        QCOMPARE(heardAt(card.recording(), 1100.0, card.rate()).windows, 0);

        const qint64 closed = JackCard::nowUsec();
        f.board->sendLine("COS:0");
        QVERIFY(waitForRelease(2, 15000));
        QTest::qWait(100);
        const std::vector<float> rec = card.recording();
        const auto [first, last] = verifyCw(rec, cwOnset(rec, 1100.0), "YB1ABC", 15, 1100);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ptt.size(), 4);
        const qint64 keyed = ptt[2].usec;
        qInfo("PTT:1 %.1f ms after the squelch closed, %.1f ms before the first mark",
              (keyed - closed) / 1000.0, (first - keyed) / 1000.0);
        QVERIFY(first > keyed);
        QVERIFY2(first - keyed <= kTailLimitUsec, qPrintable(QString::number(first - keyed)));
        verifyReleasedAfter(last);
    }

    void voiceFileAfterAnOver()
    {
        startGateway({{"ident_mode", "voice"}, {"ident_interval_s", 60}}, toneWav(16000, 400, 1500.0));
        if (QTest::currentTestFailed())
            return;
        card.clearRecording();
        talk(50);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitForRelease(1, 5000));
        QTest::qWait(100);
        const std::vector<float> rec = card.recording();
        const Heard voice = heardAt(rec, ProbeVoice::kToneHz, card.rate());
        const Heard file = heardAt(rec, 1500.0, card.rate());
        // 400 ms of the file, converted to the card's rate, after the over.
        QVERIFY2(file.windows >= 38 && file.windows <= 41, qPrintable(QString::number(file.windows)));
        QVERIFY(file.first > voice.last);
        QCOMPARE(ptt.size(), 2);
        verifyReleasedAfter(playedAt(file.last + kWindow));
        QVERIFY(f.daemon->indexOf("[Ident] Station ID in voice") >= 0);
    }

    // A callsign that cannot be sent is refused and the one before it kept
    // (here the login callsign), from the file and from the operator's
    // command alike; a voice file that is missing falls back to CW with one
    // warning.
    void refusedCallsignAndMissingVoiceFile()
    {
        startGateway({{"ident_mode", "voice"},
                      {"ident_interval_s", 60},
                      {"ident_callsign", "YB1ABC-9"},
                      {"ident_cw_wpm", 20},
                      {"ident_cw_hz", 1000}});
        if (QTest::currentTestFailed())
            return;
        QVERIFY(f.daemon->indexOf("ident_callsign \"YB1ABC-9\" refused") >= 0);
        card.clearRecording();
        talk(25);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(waitForRelease(1, 10000));
        QTest::qWait(100);
        const std::vector<float> rec = card.recording();
        verifyCw(rec, cwOnset(rec, 1000.0), "YB1ABC", 20, 1000);
        QVERIFY(f.daemon->indexOf("cannot be opened — identifying in CW") >= 0);

        QFile command(DaemonProcess::exchangeDir() + "/vokar-cmd-1.json");
        QVERIFY(command.open(QIODevice::WriteOnly));
        command.write(R"({"action":"set_ident","ident_callsign":"BAD CALL","ident_cw_wpm":12})");
        command.close();
        QVERIFY(f.daemon->waitForLog("ident_callsign \"BAD CALL\" refused", 3000));
        QVERIFY(ServerPeer::waitUntil(
            [] {
                return DaemonProcess::readJson(DaemonProcess::configPath()).value("ident_cw_wpm").toInt() ==
                       12;
            },
            3000));
        QCOMPARE(DaemonProcess::readJson(DaemonProcess::configPath()).value("ident_callsign"),
                 QJsonValue(""));

        // The second identification warns no more about the file.
        talk(25);
        QVERIFY(waitForRelease(1, 15000));
        QCOMPARE(f.daemon->log().filter("identifying in CW").size(), 1);
        QVERIFY(f.daemon->isRunning());
    }
};

QTEST_GUILESS_MAIN(TestDaemonIdent)
#include "test_daemon_ident.moc"
