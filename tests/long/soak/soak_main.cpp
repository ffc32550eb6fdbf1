// Soak run of the real daemon on the demo network: three room members take
// turns (two members of the server peer and the gateway's own squelch), the
// squelch toggling every few seconds, while the daemon's resident memory,
// open descriptors and CPU time are sampled once a second from /proc.
// Passes when memory and descriptors stay flat after the first minute
// (growth under 2 %). Usage: vokar-soak [--seconds N]  (default 600)
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/peers/gatewayfixture.h"

#include <QCoreApplication>
#include <QHash>
#include <QRegularExpression>
#include <QTimer>

#include <sodium.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kSecondMember = 901;
constexpr int kTurnMs = 3000;
constexpr int kWarmUpSeconds = 60;

struct Sample
{
    int second = 0;
    ProcStats stats;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    int seconds = 600;
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--seconds"));
    if (at >= 0 && at + 1 < args.size())
        seconds = args.at(at + 1).toInt();
    if (seconds < kWarmUpSeconds + 10) {
        std::fprintf(stderr, "soak: --seconds must be at least the %d s warm-up and 10 s more\n",
                     kWarmUpSeconds);
        return 2;
    }
    if (sodium_init() < 0)
        return 2;

    GatewayFixture f;
    if (!f.prepare())
        return 2;
    f.peer->addVirtualMember(QStringLiteral("Lobby"), QStringLiteral("YD3ABC"), kSecondMember);
    if (!f.start()) {
        std::fprintf(stderr, "soak: the gateway did not come up\n");
        return 1;
    }
    const QByteArray key = f.peer->roomKey(QStringLiteral("Lobby"));
    EncoderPtr encoder = createEncoder(48000, 1, 32000, 5);

    // Turns: member 900, member 901, then the gateway's squelch; a pause after each.
    const QString callsigns[] = {QStringLiteral("YC2XYZ"), QStringLiteral("YD3ABC")};
    const int ids[] = {kMemberId, kSecondMember};
    int turn = -1;
    int frame = 0;
    QTimer voice;
    voice.setTimerType(Qt::PreciseTimer);
    QObject::connect(&voice, &QTimer::timeout, [&] {
        if (turn < 0 || turn > 1)
            return;
        const QByteArray opus =
            encodeFrame(encoder.get(), sineFrame(960, 500.0 + 200 * turn, 48000, 8000.0, 960 * frame), 960);
        ++frame;
        f.peer->sendVoice(ids[turn], sealFrame(key, opus));
    });
    voice.start(20);

    int step = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] {
        const int phase = step++ % 6; // talk, pause, talk, pause, squelch, pause
        if (phase % 2 == 1) {
            if (turn == 0 || turn == 1)
                f.peer->setTalking(callsigns[turn], false);
            else if (turn == 2)
                f.board->sendLine(QStringLiteral("COS:0"));
            turn = -1;
            return;
        }
        turn = phase / 2;
        if (turn < 2)
            f.peer->setTalking(callsigns[turn], true);
        else
            f.board->sendLine(QStringLiteral("COS:1"));
    });
    turns.start(kTurnMs);

    QVector<Sample> samples;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        samples.append(Sample{samples.size() + 1, f.stats()});
        f.board->clearLines();
        if (samples.size() >= seconds || !f.daemon->isRunning())
            app.quit();
    });
    const ProcStats start = f.stats();
    sampler.start(1000);
    app.exec();

    if (!f.daemon->isRunning() || samples.size() < seconds) {
        std::fprintf(stderr, "soak: the daemon stopped after %d s\n", int(samples.size()));
        return 1;
    }
    const Sample &warm = samples.at(kWarmUpSeconds - 1);
    const Sample &end = samples.last();
    // A leak raises the floor; a descriptor open for a moment (a file being
    // rewritten, a reconnect) only makes a spike. Compare the lowest reading
    // of the ten seconds up to the first minute with that of the last ten.
    auto floorOf = [&](int from, int to, auto value) {
        auto lowest = value(samples.at(from));
        for (int i = from + 1; i < to; ++i)
            lowest = std::min(lowest, value(samples.at(i)));
        return lowest;
    };
    auto rss = [](const Sample &s) { return s.stats.rssKb; };
    auto fds = [](const Sample &s) { return s.stats.fds; };
    const int n = int(samples.size());
    const qint64 warmRss = floorOf(kWarmUpSeconds - 10, kWarmUpSeconds, rss);
    const qint64 endRss = floorOf(n - 10, n, rss);
    const int warmFds = floorOf(kWarmUpSeconds - 10, kWarmUpSeconds, fds);
    const int endFds = floorOf(n - 10, n, fds);
    qint64 peakRss = 0;
    int peakFds = 0;
    for (const Sample &s : samples.mid(kWarmUpSeconds - 1)) {
        peakRss = std::max(peakRss, s.stats.rssKb);
        peakFds = std::max(peakFds, s.stats.fds);
    }
    const double rssGrowth = 100.0 * (endRss - warmRss) / warmRss;
    const double fdGrowth = 100.0 * (endFds - warmFds) / warmFds;
    // Audio flows the whole run: a member's voice or the captured squelch audio in four of six turns.
    const double audioSeconds = seconds * 4.0 / 6.0;
    const double cpu = end.stats.cpuSeconds - start.cpuSeconds;
    std::printf("soak: %d s, %d log lines\n", seconds, int(f.daemon->log().size()));
    // The lines that make up most of the log, numbers folded, to spot a chatty path.
    QHash<QString, int> kinds;
    for (const QString &line : f.daemon->log())
        ++kinds[QString(line).replace(QRegularExpression(QStringLiteral("[0-9]+")), QStringLiteral("N"))];
    QList<QPair<int, QString>> ranked;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it)
        ranked.append({it.value(), it.key()});
    std::sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &r : ranked.mid(0, 3))
        std::printf("  %6d x %s\n", r.first, qPrintable(r.second.left(120)));
    std::printf("memory: %lld kB at 1 min, %lld kB at the end, peak after 1 min %lld kB; "
                "floor %lld -> %lld kB (%+.2f %%)\n",
                warm.stats.rssKb, end.stats.rssKb, peakRss, warmRss, endRss, rssGrowth);
    std::printf("descriptors: %d at 1 min, %d at the end, peak after 1 min %d; floor %d -> %d (%+.2f %%)\n",
                warm.stats.fds, end.stats.fds, peakFds, warmFds, endFds, fdGrowth);
    std::printf("cpu: %.2f s in %d s, %.4f CPU s per second of audio\n", cpu, seconds, cpu / audioSeconds);
    const bool flat = rssGrowth < 2.0 && fdGrowth < 2.0;
    std::printf("soak: %s\n", flat ? "PASS" : "FAIL (growth of 2 % or more after the first minute)");
    return flat ? 0 : 1;
}
