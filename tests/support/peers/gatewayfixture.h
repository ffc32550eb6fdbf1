#pragma once

// The real daemon among its peers for end-to-end tests: the server peer on a
// loopback address of its own with its voice side on the fixed port, the
// board on a pseudo-terminal and the test sound device. A fault test breaks one
// thing and checks that the daemon runs on, keeps what it had stored and
// leaves the radio unkeyed where it must.

#include "tests/support/peers/boardpeer.h"
#include "tests/support/peers/daemonprocess.h"
#include "tests/support/peers/procstats.h"
#include "tests/support/peers/serverpeer.h"
#include "tests/support/peers/udppeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtTest>

#include <memory>

constexpr int kGatewayId = 17;
constexpr int kMemberId = 900;

inline QString alsaDir()
{
    return DaemonProcess::root() + QStringLiteral("/alsa");
}

// The configuration every fault test starts from; tests override keys.
inline QJsonObject gatewayConfig(const ServerPeer &peer, const QString &serialPort)
{
    return QJsonObject{{"server_address", peer.host().toString()},
                       {"server_port", int(peer.port())},
                       {"callsign", "YB1ABC"},
                       {"password", "s3cret"},
                       {"hwid", "0123456789abcdef0123456789abcdef"},
                       {"default_room", "Lobby"},
                       {"serial_port", serialPort},
                       {"audio_input", "vokar_test"},
                       {"mic_gain", 100},
                       {"speaker_gain", 100}};
}

// Log lines per second the daemon wrote while `action` ran plus `settleMs`.
struct LogRate
{
    int lines = 0;
    double seconds = 0.0;
    double perSecond() const { return seconds > 0.0 ? lines / seconds : 0.0; }
};

class GatewayFixture
{
public:
    std::unique_ptr<ServerPeer> peer;
    std::unique_ptr<BoardPeer> board;
    std::unique_ptr<DaemonProcess> daemon;
    // More environment for the daemon (a test card's ALSA and JACK).
    QStringList daemonEnv;

    // Peers up, root prepared with `config` on top of the gateway's; the
    // daemon is not started yet.
    bool prepare(const QJsonObject &overrides = {})
    {
        if (!preparePeer())
            return false;
        board = std::make_unique<BoardPeer>();
        if (!board->open())
            return false;
        board->setAutoReply(true);
        QObject::connect(board.get(), &BoardPeer::slaveOpened, board.get(),
                         [b = board.get()] { b->sendReady(); });
        return prepareRoot(*peer, board->slavePath(), overrides);
    }

    // The server peer with the gateway's account and a member in its room.
    bool preparePeer()
    {
        peer = std::make_unique<ServerPeer>();
        // The voice port is fixed; an address of our own keeps parallel runs apart.
        peer->setHost(ServerPeer::uniqueLoopbackAddress());
        if (!peer->listen() || !peer->enableVoice(8082))
            return false;
        peer->addAccount(QStringLiteral("YB1ABC"), QStringLiteral("s3cret"), QString(), false, kGatewayId);
        peer->addVirtualMember(QStringLiteral("Lobby"), QStringLiteral("YC2XYZ"), kMemberId);
        return true;
    }

    // The daemon's root with the gateway's configuration for this peer and
    // board port, `overrides` on top, and a silent capture input.
    static bool prepareRoot(const ServerPeer &peer, const QString &serialPort, const QJsonObject &overrides)
    {
        QJsonObject cfg = gatewayConfig(peer, serialPort);
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            cfg.insert(it.key(), it.value());
        if (!DaemonProcess::prepareRoot(cfg) || !QDir().mkpath(alsaDir()))
            return false;
        QFile capture(alsaDir() + QStringLiteral("/capture.raw"));
        if (!capture.open(QIODevice::WriteOnly))
            return false;
        capture.write(QByteArray(48000 * 2 * 30, '\0')); // thirty seconds of silence
        return true;
    }

    bool start() { return startDaemon() && waitForGateway(); }

    bool startDaemon()
    {
        daemon = std::make_unique<DaemonProcess>();
        return daemon->start(QStringList{QStringLiteral("VOKAR_ALSA_DIR=") + alsaDir()} + daemonEnv);
    }

    // Logged in, in the room, voice registered and the board configured.
    bool waitForGateway()
    {
        return peer->waitForLine(QStringLiteral("JOIN Lobby"), 8000) &&
               ServerPeer::waitUntil([this] { return peer->voiceRegistered(kGatewayId); }, 8000) &&
               board->waitForLine(QStringLiteral("CONFIG:COS_HIGH:1"), 5000);
    }

    // Keys the radio with a member's talk and opens the squelch.
    bool keyAndTransmit()
    {
        peer->setTalking(QStringLiteral("YC2XYZ"), true);
        if (!board->waitForLine(QStringLiteral("PTT:1"), 3000))
            return false;
        board->sendLine(QStringLiteral("COS:1"));
        return peer->waitForLine(QStringLiteral("TX_START \"Lobby\""), 3000);
    }

    // The daemon still serves: alive, and its status file is rewritten.
    bool runsOn()
    {
        if (!daemon->isRunning())
            return false;
        const QString status = DaemonProcess::exchangeDir() + QStringLiteral("/vokar-status.json");
        QFile::remove(status);
        return ServerPeer::waitUntil([&] { return QFileInfo::exists(status) || !daemon->isRunning(); },
                                     4000) &&
               daemon->isRunning();
    }

    // The credentials the daemon was started with are still in the file.
    static bool credentialsKept()
    {
        const QJsonObject cfg = DaemonProcess::readJson(DaemonProcess::configPath());
        return cfg.value("callsign").toString() == QLatin1String("YB1ABC") &&
               cfg.value("password").toString() == QLatin1String("s3cret");
    }

    // Runs the action, then waits until the log has been quiet for
    // `quietMs` (10 s at most); the time runs to the last line logged.
    LogRate logRate(const std::function<void()> &action, int quietMs = 500)
    {
        const int before = daemon->log().size();
        QElapsedTimer t;
        t.start();
        action();
        qint64 lastLine = t.elapsed();
        int seen = daemon->log().size();
        while (t.elapsed() - lastLine < quietMs && t.elapsed() < 10000) {
            QTest::qWait(20);
            if (daemon->log().size() != seen) {
                seen = daemon->log().size();
                lastLine = t.elapsed();
            }
        }
        return LogRate{seen - before, std::max<qint64>(lastLine, 1) / 1000.0};
    }

    ProcStats stats() const { return readProcStats(daemon->pid()); }

    void stop()
    {
        // A failed test shows what the daemon said.
        if (daemon && QTest::currentTestFailed())
            for (const QString &line : daemon->log().mid(std::max(0, daemon->log().size() - 80)))
                qInfo("daemon: %s", qPrintable(line));
        if (daemon)
            daemon->kill();
        daemon.reset();
        board.reset();
        peer.reset();
    }
};

// Figures for the report, in the test's output.
inline void reportRate(const char *what, const LogRate &rate)
{
    qInfo("log rate under %s: %d lines in %.1f s = %.0f lines/s", what, rate.lines, rate.seconds,
          rate.perSecond());
}
