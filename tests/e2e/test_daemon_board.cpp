// The real daemon with the firmware in the simulator as its board, joined
// through a pseudo-terminal, and the server peer: squelch to transmission,
// member talk to the PTT pin, the board releasing PTT on its own after the
// daemon is killed, the PTT sense set by the daemon, and a board reset while
// keyed.
#include "tests/support/peers/gatewayfixture.h"
#include "tests/support/sim/boardsim.h"

#include <QtTest>

#include <algorithm>
#include <memory>

using Pin = BoardSim::Pin;

class TestDaemonBoard : public QObject
{
    Q_OBJECT

    GatewayFixture f;
    std::unique_ptr<BoardSim> sim;

    bool hostSent(const char *line) const
    {
        const auto lines = sim->hostLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Peer, simulated board and daemon up; the daemon logged in, in the room
    // and the board configured.
    bool startGateway(const QJsonObject &overrides = {})
    {
        if (!f.preparePeer())
            return false;
        sim = std::make_unique<BoardSim>(VOKAR_FIRMWARE_ELF);
        if (!sim->ok())
            return false;
        const std::string pty = sim->openPty();
        if (pty.empty())
            return false;
        sim->start();
        if (!GatewayFixture::prepareRoot(*f.peer, QString::fromStdString(pty), overrides) || !f.startDaemon())
            return false;
        return f.peer->waitForLine(QStringLiteral("JOIN Lobby"), 8000) &&
               ServerPeer::waitUntil(
                   [this] { return hostSent("CONFIG:PTT_INVERT:0") || hostSent("CONFIG:PTT_INVERT:1"); },
                   5000) &&
               f.daemon->waitForLog(QStringLiteral("[Arduino] Ready"), 1000);
    }

    bool waitForPtt(Pin level, int timeoutMs = 3000)
    {
        return ServerPeer::waitUntil([&] { return sim->ptt() == level; }, timeoutMs);
    }

private slots:
    void cleanup()
    {
        f.stop();
        sim.reset();
    }

    void squelchTransmitsAndTalkKeys()
    {
        QVERIFY(startGateway());
        QCOMPARE(sim->ptt(), Pin::Low);
        sim->setSquelch(true);
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        sim->setSquelch(false);
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 3000));

        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(waitForPtt(Pin::High));
        f.peer->setTalking("YC2XYZ", false);
        QVERIFY(waitForPtt(Pin::Low));
    }

    // No stop hook runs after a SIGKILL: the board's host watchdog releases
    // PTT, within 15 s of the daemon's last line.
    void killedWhileKeyedReleases()
    {
        QVERIFY(startGateway());
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(waitForPtt(Pin::High));
        f.daemon->kill();
        QVERIFY(!f.daemon->isRunning());
        const uint64_t killedUs = sim->nowUs();
        sim->clearHostLines();
        sim->clearLines();
        QCOMPARE(sim->ptt(), Pin::High);

        sim->setFast(true);
        QVERIFY(sim->waitUntilUs(killedUs + 15000000, 20000));
        QCOMPARE(sim->ptt(), Pin::Low);
        QVERIFY(sim->hostLines().empty());                    // nobody else released it
        QVERIFY(sim->waitUntilUs(killedUs + 15100000, 2000)); // the line takes a few ms to send
        QVERIFY(sim->hasLine("PTT_OFF"));
    }

    void daemonSetsInvertedPtt()
    {
        QVERIFY(startGateway({{"ptt_invert", true}}));
        QVERIFY(hostSent("CONFIG:PTT_INVERT:1"));
        QVERIFY(waitForPtt(Pin::High)); // released, inverted
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(waitForPtt(Pin::Low));
        f.peer->setTalking("YC2XYZ", false);
        QVERIFY(waitForPtt(Pin::High));
    }

    // The board resets while keyed: it comes up released and announces
    // itself; the daemon sends its configuration again and keys once more.
    void boardResetWhileKeyed()
    {
        QVERIFY(startGateway());
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(waitForPtt(Pin::High));
        sim->clearHostLines();
        sim->reset();
        QVERIFY(sim->ptt() != Pin::High);
        QVERIFY(f.daemon->waitForLog("[Arduino] UNEXPECTED RESET detected! (count: 2 )", 3000));
        QVERIFY(waitForPtt(Pin::High));
        const auto lines = sim->hostLines();
        const std::vector<std::string> resent{"CONFIG:COS_HIGH:1", "CONFIG:PTT_INVERT:0", "PTT:1"};
        auto at = std::search(lines.begin(), lines.end(), resent.begin(), resent.end());
        QVERIFY2(at != lines.end(), qPrintable(QString::number(lines.size())));
    }
};

QTEST_GUILESS_MAIN(TestDaemonBoard)
#include "test_daemon_board.moc"
