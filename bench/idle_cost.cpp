// CPU of the daemon on a sound card with a clock (the JACK test card).
//
// Idle: logged in, in a room, nobody talking. Next to it, in the same run
// and on the same card, ALSA's own arecord and aplay (both directions,
// half-second buffers) for as long. Printed as percent of one core.
//
// Full duplex: the same daemon in an over both ways, the radio's audio
// going up to the room while a member's voice plays out. Printed as CPU
// seconds per audio second, and as a ratio to the bare codec work for the
// same audio (encoding the uplink, decoding the downlink) measured in this
// process in the same run.
//
// On a shared machine only the comparisons within one run mean something.
//
// Usage: idle_cost [seconds] [idle|duplex|both]   (defaults 20, both)

#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/peers/gatewayfixture.h"
#include "tests/support/peers/procstats.h"
#include "tests/support/peers/udppeer.h"
#include "tests/support/sim/jackcard.h"
#include "tests/support/sim/playoutprobe.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

double cpuPercent(qint64 pid, int seconds)
{
    const double before = readProcStats(pid).cpuSeconds;
    QElapsedTimer t;
    t.start();
    QTest::qWait(seconds * 1000);
    const double after = readProcStats(pid).cpuSeconds;
    if (before < 0.0 || after < 0.0)
        return -1.0;
    return 100.0 * (after - before) / (t.elapsed() / 1000.0);
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// The uplink's audio on the card's capture side: the probe voice, sample by sample.
float voiceSample(qint64 sample)
{
    const double t = double(sample) / ProbeVoice::kRate;
    return float(ProbeVoice::kAmplitude / 32768.0 * std::sin(2.0 * M_PI * ProbeVoice::kToneHz * t));
}

QByteArray voiceFrame(int frame)
{
    QByteArray pcm(ProbeVoice::kFrame * 2, Qt::Uninitialized);
    auto *s = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < ProbeVoice::kFrame; ++i)
        s[i] = qint16(std::lround(32768.0 * voiceSample(qint64(frame) * ProbeVoice::kFrame + i)));
    return pcm;
}

// Encoding `frames` frames of the uplink's audio and decoding as many of the
// downlink's, at the daemon's codec settings: the fastest of a few rounds.
double bareCodecSeconds(const std::vector<QByteArray> &opus, int frames)
{
    std::vector<QByteArray> pcm;
    for (int k = 0; k < frames; ++k)
        pcm.push_back(voiceFrame(k));
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        EncoderPtr encoder = createEncoder(ProbeVoice::kRate, 1, 32000, 5);
        DecoderPtr decoder = createDecoder(ProbeVoice::kRate, 1);
        QByteArray out;
        const double start = threadCpuSeconds();
        for (int k = 0; k < frames; ++k) {
            encodeFrame(encoder.get(), pcm[size_t(k)], ProbeVoice::kFrame);
            decodeFrame(decoder.get(), opus[size_t(k) % opus.size()], ProbeVoice::kFrame, out);
        }
        best = std::min(best, threadCpuSeconds() - start);
    }
    return best;
}

struct Duplex
{
    double daemonSeconds = -1.0; // CPU
    double audioSeconds = 0.0;
    double codecSeconds = 0.0; // CPU of the bare codec for the same audio
    int sent = 0;
    int uplink = 0;
};

// Keys the gateway both ways and measures it for `seconds` of the over,
// after two seconds of settling.
Duplex measureDuplex(GatewayFixture &f, JackCard &card, int seconds)
{
    Duplex d;
    card.setRecording(false);
    card.setCaptureSignal(voiceSample);
    const int frames = (seconds + 4) * 50;
    std::vector<QByteArray> opus;
    std::vector<QByteArray> sealed;
    {
        EncoderPtr encoder = createEncoder(ProbeVoice::kRate, 1, 32000, 5);
        const QByteArray key = f.peer->roomKey(QStringLiteral("Lobby"));
        for (int k = 0; k < frames; ++k) {
            opus.push_back(encodeFrame(encoder.get(), ProbeVoice::pcm(k), ProbeVoice::kFrame));
            sealed.push_back(sealFrame(key, opus.back()));
        }
    }
    if (!f.keyAndTransmit()) {
        std::fprintf(stderr, "the gateway did not key and transmit\n");
        return d;
    }
    int uplink = 0;
    QObject::connect(f.peer->voice(), &UdpVoicePeer::audioArrived, f.peer.get(), [&](quint32 userId) {
        if (int(userId) == kGatewayId)
            ++uplink;
    });
    // The member's frames leave every 20 ms on the system clock.
    const qint64 start = JackCard::nowUsec();
    int next = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        while (next < frames && start + qint64(next) * 20000 <= JackCard::nowUsec())
            f.peer->sendVoice(kMemberId, sealed[size_t(next++)]);
    });
    pace.start(5);
    QTest::qWait(2000);
    const int uplinkBefore = uplink;
    const int sentBefore = next;
    const double before = readProcStats(f.daemon->pid()).cpuSeconds;
    QElapsedTimer t;
    t.start();
    QTest::qWait(seconds * 1000);
    const double after = readProcStats(f.daemon->pid()).cpuSeconds;
    d.audioSeconds = t.elapsed() / 1000.0;
    d.sent = next - sentBefore;
    d.uplink = uplink - uplinkBefore;
    pace.stop();
    if (before >= 0.0 && after >= 0.0)
        d.daemonSeconds = after - before;
    d.codecSeconds = bareCodecSeconds(opus, int(std::lround(d.audioSeconds * 50)));
    return d;
}

double toolsPercent(const JackCard &card, int seconds)
{
    // Both tools on the same card, as a recorder and a player would use it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : card.environment())
        env.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    const QStringList common{QStringLiteral("-q"),     QStringLiteral("-D"),
                             JackCard::deviceName(),   QStringLiteral("-f"),
                             QStringLiteral("S16_LE"), QStringLiteral("-r"),
                             QStringLiteral("48000"),  QStringLiteral("-c"),
                             QStringLiteral("1"),      QStringLiteral("--buffer-time=500000"),
                             QStringLiteral("-t"),     QStringLiteral("raw")};
    QProcess rec;
    QProcess play;
    rec.setProcessEnvironment(env);
    play.setProcessEnvironment(env);
    rec.setStandardOutputFile(QProcess::nullDevice());
    play.setStandardInputFile(QStringLiteral("/dev/zero"));
    rec.start(QStringLiteral("arecord"), common);
    play.start(QStringLiteral("aplay"), common);
    if (!rec.waitForStarted(3000) || !play.waitForStarted(3000)) {
        std::fprintf(stderr, "arecord or aplay did not start\n");
        return -1.0;
    }
    QTest::qWait(2000);
    const double recBefore = readProcStats(rec.processId()).cpuSeconds;
    const double playBefore = readProcStats(play.processId()).cpuSeconds;
    QElapsedTimer t;
    t.start();
    QTest::qWait(seconds * 1000);
    const double tools = 100.0 *
                         (readProcStats(rec.processId()).cpuSeconds - recBefore +
                          readProcStats(play.processId()).cpuSeconds - playBefore) /
                         (t.elapsed() / 1000.0);
    rec.kill();
    play.kill();
    rec.waitForFinished(2000);
    play.waitForFinished(2000);
    return tools;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;
    const QString mode = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("both");
    const bool idle = mode != QLatin1String("duplex");
    const bool duplex = mode != QLatin1String("idle");
    if (seconds < 1 || (!idle && !duplex) || sodium_init() < 0) {
        std::fprintf(stderr, "usage: idle_cost [seconds] [idle|duplex|both]\n");
        return 2;
    }
    JackCard card;
    if (!card.start()) {
        std::fprintf(stderr, "the JACK test card did not start\n");
        return 1;
    }

    GatewayFixture f;
    f.daemonEnv = card.environment();
    if (!f.prepare({{"audio_input", JackCard::deviceName()}}) || !f.start()) {
        std::fprintf(stderr, "the gateway did not come up\n");
        return 1;
    }
    QTest::qWait(2000); // start-up settles
    const double daemon = idle ? cpuPercent(f.daemon->pid(), seconds) : 0.0;
    const Duplex over = duplex ? measureDuplex(f, card, seconds) : Duplex();
    f.stop();
    const double tools = idle ? toolsPercent(card, seconds) : 0.0;
    card.stop();

    if (idle) {
        std::printf("idle cost over %d s on the JACK test card (percent of one core):\n", seconds);
        std::printf("  daemon, logged in, in a room, nobody talking: %6.2f %%\n", daemon);
        std::printf("  arecord + aplay, half-second buffers:         %6.2f %%\n", tools);
        std::printf("  difference:                                   %6.2f %% (target <= 0.50)\n",
                    daemon - tools);
    }
    if (duplex) {
        if (over.daemonSeconds < 0.0 || over.codecSeconds <= 0.0) {
            std::fprintf(stderr, "the full-duplex over was not measured\n");
            return 1;
        }
        const double perAudio = over.daemonSeconds / over.audioSeconds;
        const double codecPerAudio = over.codecSeconds / over.audioSeconds;
        std::printf("full-duplex over of %.1f s on the JACK test card (CPU seconds per audio second):\n",
                    over.audioSeconds);
        std::printf("  daemon, uplink and downlink:                  %8.4f (%.2f %% of a core)\n", perAudio,
                    100.0 * perAudio);
        std::printf("  bare codec, encode and decode the same audio: %8.4f\n", codecPerAudio);
        std::printf("  ratio:                                        %8.2f\n", perAudio / codecPerAudio);
        std::printf("  frames: %d sent to the daemon, %d received from it\n", over.sent, over.uplink);
    }
    return 0;
}
