// vokar-demo: a whole gateway network on loopback. The real daemon runs
// between the central-server peer, the board peer on a pseudo-terminal and
// the web-UI peer; a terminal view follows the files it publishes. On
// Ctrl-C, SIGTERM or after --duration-s it prints a summary and leaves the
// audio the gateway played as a WAV file.
#include "tools/demo/demonetwork.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int signalFds[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(signalFds[0], &byte, 1);
}

bool installSignalHandler()
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalFds) != 0)
        return false;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    return sigaction(SIGINT, &sa, nullptr) == 0 && sigaction(SIGTERM, &sa, nullptr) == 0;
}

void print(const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
}

// A whole number of at least `minimum`, or 0 when zero is allowed.
bool readCount(const QCommandLineParser &parser, const QCommandLineOption &option, int minimum, int *out)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || (value != 0 && value < minimum) || value < 0) {
        std::fprintf(stderr, "vokar-demo: --%s wants 0 or a whole number of at least %d\n",
                     qPrintable(option.names().constFirst()), minimum);
        return false;
    }
    *out = value;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The gateway daemon against the project's own peers on loopback."));
    parser.addHelpOption();
    const QCommandLineOption durationOpt("duration-s", "Stop after N seconds (0 = until Ctrl-C).", "N", "0");
    const QCommandLineOption talkOpt("talk-period-ms", "The room member talks this often (0 = never).", "MS",
                                     "8000");
    const QCommandLineOption cosOpt("cos-period-ms", "The radio's squelch opens this often (0 = never).",
                                    "MS", "8000");
    const QCommandLineOption totOpt("tot-s", "The daemon's downlink time-out in seconds (0 = none).", "N",
                                    "0");
    const QCommandLineOption outOpt("out", "Directory for played.wav and daemon.log.", "DIR", "demo-out");
    const QCommandLineOption dropOpt(
        "drop-after-s", "The server drops the gateway's connection once after N seconds (0 = never).", "N",
        "0");
    parser.addOptions({durationOpt, talkOpt, cosOpt, totOpt, outOpt, dropOpt});
    parser.process(app);

    DemoOptions options;
    options.outDir = parser.value(outOpt);
    // An over is half a period; shorter than 200 ms it would not be one.
    if (!readCount(parser, durationOpt, 1, &options.durationS) ||
        !readCount(parser, talkOpt, 400, &options.talkPeriodMs) ||
        !readCount(parser, cosOpt, 400, &options.cosPeriodMs) || !readCount(parser, totOpt, 1, &options.totS))
        return 2;
    int dropAfterS = 0;
    if (!readCount(parser, dropOpt, 1, &dropAfterS))
        return 2;

    if (!installSignalHandler()) {
        std::fprintf(stderr, "vokar-demo: cannot install the signal handler\n");
        return 1;
    }
    DemoNetwork network(options);
    QString error;
    if (!network.start(&error)) {
        std::fprintf(stderr, "vokar-demo: %s\n", qPrintable(error));
        return 1;
    }

    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    QTimer view;
    QObject::connect(&view, &QTimer::timeout, [&] {
        const QString text = renderView(network.snapshot());
        print(terminal ? QStringLiteral("\033[H\033[2J") + text : text + QLatin1Char('\n'));
    });
    view.start(500);

    bool finishing = false;
    auto finish = [&] {
        if (finishing)
            return;
        finishing = true;
        view.stop();
        print(QStringLiteral("\nstopping the daemon...\n"));
        print(network.stop());
        // A daemon that did not stop in order fails the run.
        app.exit(network.daemonExitCode() == 0 ? 0 : 1);
    };
    QSocketNotifier signalNotifier(signalFds[1], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&] {
        char buf[16];
        [[maybe_unused]] ssize_t n = ::read(signalFds[1], buf, sizeof buf);
        finish();
    });
    QTimer duration;
    duration.setSingleShot(true);
    QObject::connect(&duration, &QTimer::timeout, finish);
    if (options.durationS > 0)
        duration.start(options.durationS * 1000);
    if (dropAfterS > 0)
        QTimer::singleShot(dropAfterS * 1000, &network, &DemoNetwork::dropServerConnection);
    return app.exec();
}
