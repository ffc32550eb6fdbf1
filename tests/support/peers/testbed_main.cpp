// vokar-testbed: the real daemon between the server peer and the board peer,
// for tests written in other languages (the panel's browser tests). Prints
// one JSON line with the addresses once everything runs, then answers one
// JSON line per command read from standard input:
//   talk 1|0 [markup]
//                   the room member YB0ECHO talks (voice frames) or stops;
//                   with "markup", the member <i>YB7XSS</i> instead, whose
//                   name is markup as well (kMarkupName)
//   cos 1|0         the board opens or closes the squelch; the capture input
//                   carries a tone while it is open
//   board           the lines the board received so far
//   server          the lines the server received so far (passwords masked)
//   log             the daemon's log so far
//   daemon          the daemon's process id, how often it ended by itself and
//                   was started again, and its last exit code
//   quit            stops the daemon and ends
// Like the service manager (Restart=always), the test bed starts the daemon
// again 500 ms after it ended by itself (a restart the web UI asked for).
#include "audio/codec.h"
#include "audio/sealing.h"
#include "tests/support/peers/boardpeer.h"
#include "tests/support/peers/daemonprocess.h"
#include "tests/support/peers/serverpeer.h"
#include "tests/support/peers/udppeer.h"
#include "tools/demo/democapture.h"
#include "tools/demo/demoview.h"
#include "transport/sodium.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr int kRate = 48000;
constexpr int kFrameSamples = 960;
constexpr int kGatewayId = 101;
constexpr int kTalkerId = 900;
constexpr int kMarkupId = 901;
constexpr int kSpareId = 205;
const char *kHwid = "0123456789abcdef0123456789abcdef";
const char *kMarkupName = "<img src=x onerror=alert(2)>";

void printJson(const QJsonObject &object)
{
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The daemon between the server and board peers."));
    parser.addHelpOption();
    const QCommandLineOption passwordOpt("password", "The gateway account's password on the server peer.",
                                         "TEXT");
    const QCommandLineOption callsignOpt("callsign", "The gateway account's callsign.", "TEXT", "YC0GW");
    parser.addOptions({passwordOpt, callsignOpt});
    parser.process(app);
    if (!parser.isSet(passwordOpt)) {
        std::fputs("vokar-testbed: --password is required\n", stderr);
        return 2;
    }
    auto fail = [](const char *why) {
        std::fprintf(stderr, "vokar-testbed: %s\n", why);
        return 1;
    };

    if (!CryptoLibrary::instance().load())
        return fail("the crypto library failed to initialise");
    EncoderPtr encoder = createEncoder(kRate, 1, 32000, 5);
    if (!encoder)
        return fail("the codec refused its parameters");

    ServerPeer server;
    server.setRooms({"Lobby", "Regional", "<img src=x onerror=alert(1)>"});
    server.addAccount(parser.value(callsignOpt), parser.value(passwordOpt), QString(), true, kGatewayId);
    server.addAccount("YB0ECHO", "echo-pass", QString(), false, kTalkerId);
    server.addAccount("YB5BAN", "ban-pass", QString(), false, kSpareId);
    server.addAccount("<i>YB7XSS</i>", "xss-pass", QString(), false, kMarkupId);
    server.setHost(ServerPeer::uniqueLoopbackAddress());
    if (!server.listen())
        return fail("the server peer cannot listen");
    if (!server.enableVoice(8082))
        return fail("UDP port 8082 is in use on the peer's address");
    server.addVirtualMember("Lobby", "YB0ECHO", kTalkerId);
    server.addVirtualMember("Lobby", "<i>YB7XSS</i>", kMarkupId, kMarkupName);

    BoardPeer board;
    if (!board.open())
        return fail("cannot create a pseudo-terminal for the board peer");
    board.setAutoReply(true);
    QObject::connect(&board, &BoardPeer::slaveOpened, &board, [&board] { board.sendReady(); });

    QTemporaryDir alsaDir;
    CaptureFeed capture;
    if (!alsaDir.isValid() || !capture.open(alsaDir.filePath("capture.raw")))
        return fail("cannot create the capture FIFO");
    // ALSA splits its configuration path at spaces and colons, which a
    // checkout path may hold: the daemon and the panel read a copy.
    const QString alsaConfig = alsaDir.filePath("alsa-test.conf");
    if (!QFile::copy(QStringLiteral(VOKAR_TEST_ALSA_CONF), alsaConfig))
        return fail("cannot copy the test ALSA configuration");

    // No credentials: the operator logs in through the web UI. One key no
    // program knows, which every save must keep.
    const QJsonObject config{{"server_address", server.host().toString()},
                             {"server_port", int(server.port())},
                             {"hwid", kHwid},
                             {"default_room", "Lobby"},
                             {"serial_port", board.slavePath()},
                             {"audio_input", "vokar_test"},
                             {"site_note", "kept by every save"}};
    if (!DaemonProcess::prepareRoot(config))
        return fail("cannot prepare the daemon's root");
    DaemonProcess daemon;
    const QStringList daemonEnv{QStringLiteral("ALSA_CONFIG_PATH=") + alsaConfig,
                                QStringLiteral("VOKAR_ALSA_DIR=") + alsaDir.path()};
    if (!daemon.start(daemonEnv))
        return fail("the daemon did not start");
    bool stopping = false;
    int restarts = 0;
    int lastExit = -1;
    QTimer supervisor;
    supervisor.setInterval(500);
    QObject::connect(&supervisor, &QTimer::timeout, [&] {
        if (stopping || daemon.isRunning())
            return;
        lastExit = daemon.exitStatus() == QProcess::NormalExit ? daemon.exitCode() : -1;
        ++restarts;
        daemon.start(daemonEnv);
    });
    supervisor.start();

    QTimer voice;
    voice.setInterval(20);
    voice.setTimerType(Qt::PreciseTimer);
    qint64 sample = 0;
    int speaker = kTalkerId;
    QObject::connect(&voice, &QTimer::timeout, [&] {
        const QByteArray pcm = toneSamples(sample, kFrameSamples, kRate, 500.0, 3.0, 8000.0);
        sample += kFrameSamples;
        const QByteArray opus = encodeFrame(encoder.get(), pcm, kFrameSamples);
        if (!opus.isEmpty())
            server.sendVoice(speaker, sealFrame(server.roomKey(server.roomOf(speaker)), opus));
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    auto finish = [&] {
        input.setEnabled(false);
        stopping = true;
        supervisor.stop();
        voice.stop();
        capture.close();
        const int code = daemon.terminate(5000);
        if (daemon.isRunning())
            daemon.kill();
        printJson({{"stopped", true}, {"exit_code", code}});
        app.exit(code == 0 ? 0 : 1);
    };
    auto handle = [&](const QString &line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString what = words.value(0);
        const bool on = words.value(1) == QLatin1String("1");
        if (what == QLatin1String("talk")) {
            const bool markup = words.value(2) == QLatin1String("markup");
            speaker = markup ? kMarkupId : kTalkerId;
            server.setTalking(markup ? QStringLiteral("<i>YB7XSS</i>") : QStringLiteral("YB0ECHO"), on);
            on ? voice.start() : voice.stop();
            printJson({{"ok", true}});
        } else if (what == QLatin1String("cos")) {
            board.sendLine(on ? QStringLiteral("COS:1") : QStringLiteral("COS:0"));
            capture.setTone(on);
            printJson({{"ok", true}});
        } else if (what == QLatin1String("board")) {
            printJson({{"lines", QJsonArray::fromStringList(board.lines())}});
        } else if (what == QLatin1String("server")) {
            QStringList masked;
            for (const QString &l : server.lines())
                masked << maskServerLine(l);
            printJson({{"lines", QJsonArray::fromStringList(masked)}});
        } else if (what == QLatin1String("log")) {
            printJson({{"lines", QJsonArray::fromStringList(daemon.log())}});
        } else if (what == QLatin1String("daemon")) {
            printJson({{"daemon_pid", daemon.pid()},
                       {"restarts", restarts},
                       {"last_exit", lastExit},
                       {"running", daemon.isRunning()}});
        } else if (what == QLatin1String("quit")) {
            finish();
        } else {
            printJson({{"error", QStringLiteral("unknown command: ") + what}});
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[4096];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            finish();
            return;
        }
        pending.append(buf, int(n));
        int at;
        while ((at = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(at)).trimmed();
            pending.remove(0, at + 1);
            if (!line.isEmpty())
                handle(line);
        }
    });

    // Ready once the daemon holds the board's port and the server's connection.
    QTimer ready;
    ready.setInterval(50);
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (!board.slaveConnected() || server.connectionCount() == 0)
            return;
        ready.stop();
        printJson({{"ready", true},
                   {"root", DaemonProcess::root()},
                   {"exchange", DaemonProcess::exchangeDir()},
                   {"config", DaemonProcess::configPath()},
                   {"server", QStringLiteral("%1:%2").arg(server.host().toString()).arg(server.port())},
                   {"board", board.slavePath()},
                   {"alsa_config", alsaConfig},
                   {"daemon_pid", daemon.pid()},
                   {"gateway_id", kGatewayId},
                   {"spare_id", kSpareId}});
    });
    ready.start();
    return app.exec();
}
