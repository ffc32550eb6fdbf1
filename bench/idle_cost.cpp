// Idle cost of the daemon on a sound card with a clock (the JACK test card):
// logged in, in a room, nobody talking. Next to it, in the same run and on
// the same card, ALSA's own arecord and aplay (both directions, half-second
// buffers) for as long. Prints both as percent of one core; on a shared
// machine only the comparison within one run means something.
//
// Usage: idle_cost [seconds]   (default 20)

#include "tests/support/gatewayfixture.h"
#include "tests/support/jackcard.h"
#include "tests/support/procstats.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <cstdio>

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

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20;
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
    const double daemon = cpuPercent(f.daemon->pid(), seconds);
    f.stop();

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
        return 1;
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
    card.stop();

    std::printf("idle cost over %d s on the JACK test card (percent of one core):\n", seconds);
    std::printf("  daemon, logged in, in a room, nobody talking: %6.2f %%\n", daemon);
    std::printf("  arecord + aplay, half-second buffers:         %6.2f %%\n", tools);
    std::printf("  difference:                                   %6.2f %% (target <= 0.50)\n",
                daemon - tools);
    return 0;
}
