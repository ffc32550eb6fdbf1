// vokar-board-peer: the interface board on a pseudo-terminal for the demo.
// Prints the slave path as its first line on stdout (give it to the daemon
// as serial_port), announces itself when the daemon opens the port, answers
// like the firmware and, with --cos-period-ms, opens and closes the squelch
// in turn. Lines from the daemon go to stderr.

#include "boardpeer.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

int intArgument(const QStringList &args, const QString &name, int fallback)
{
    const int at = args.indexOf(name);
    if (at < 0 || at + 1 >= args.size())
        return fallback;
    bool ok = false;
    const int value = args.at(at + 1).toInt(&ok);
    return ok && value >= 0 ? value : fallback;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--help"))) {
        std::fprintf(stdout, "usage: vokar-board-peer [--cos-period-ms N] [--duration-ms N]\n");
        return 0;
    }
    const int cosPeriodMs = intArgument(args, QStringLiteral("--cos-period-ms"), 0);
    const int durationMs = intArgument(args, QStringLiteral("--duration-ms"), 0);

    BoardPeer peer;
    if (!peer.open()) {
        std::fprintf(stderr, "vokar-board-peer: cannot create a pseudo-terminal\n");
        return 1;
    }
    peer.setAutoReply(true);
    std::fprintf(stdout, "%s\n", qPrintable(peer.slavePath()));
    std::fflush(stdout);

    QObject::connect(&peer, &BoardPeer::lineReceived,
                     [](const QString &line) { std::fprintf(stderr, "board <- %s\n", qPrintable(line)); });

    bool cosOpen = false;
    QTimer cosTimer;
    QObject::connect(&cosTimer, &QTimer::timeout, [&] {
        cosOpen = !cosOpen;
        const QString line = cosOpen ? QStringLiteral("COS:1") : QStringLiteral("COS:0");
        peer.sendLine(line);
        std::fprintf(stderr, "board -> %s\n", qPrintable(line));
    });

    QObject::connect(&peer, &BoardPeer::slaveOpened, [&] {
        std::fprintf(stderr, "board: port opened\n");
        peer.sendReady();
        if (cosPeriodMs > 0)
            cosTimer.start(cosPeriodMs);
    });
    QObject::connect(&peer, &BoardPeer::slaveClosed, [&] {
        std::fprintf(stderr, "board: port closed\n");
        cosTimer.stop();
        cosOpen = false;
    });

    if (durationMs > 0) {
        QTimer::singleShot(durationMs, &app, [&] {
            if (cosOpen)
                peer.sendLine(QStringLiteral("COS:0"));
            app.quit();
        });
    }
    return app.exec();
}
