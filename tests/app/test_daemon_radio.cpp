// The real daemon with the board on a pseudo-terminal and the server peer:
// squelch to transmission, member list to PTT, and PTT released whatever
// ends the session.
#include "tests/support/boardpeer.h"
#include "tests/support/daemonprocess.h"
#include "tests/support/serverpeer.h"

#include <QtTest>

// Follows the session through its outer ends: lines at the board, lines at the server, the
// daemon's log and its status file.
class TestDaemonRadio : public QObject
{
    Q_OBJECT

    std::unique_ptr<ServerPeer> m_peer;
    std::unique_ptr<BoardPeer> m_board;
    std::unique_ptr<DaemonProcess> m_daemon;

    // Returns only when the room is joined, the board configured and voice registered, so a test
    // can send squelch or talk changes straight away.
    void startGateway()
    {
        m_peer = std::make_unique<ServerPeer>();
        // The voice port is fixed; an address of our own keeps parallel runs apart.
        m_peer->setHost(ServerPeer::uniqueLoopbackAddress());
        QVERIFY(m_peer->listen());
        QVERIFY(m_peer->enableVoice(8082));
        m_peer->addAccount("YB1ABC", "s3cret", QString(), false, 17);
        m_peer->addVirtualMember("Lobby", "YC2XYZ", 900);
        m_board = std::make_unique<BoardPeer>();
        QVERIFY(m_board->open());
        // Connected before the daemon starts, so the ready line answers the very first opening of
        // the terminal and each later one.
        connect(m_board.get(), &BoardPeer::slaveOpened, this, [this] { m_board->sendReady(); });

        // The server port and the terminal path exist only after listen() and open() above, which
        // is why the configuration is written this late.
        QVERIFY(DaemonProcess::prepareRoot(QJsonObject{{"server_address", m_peer->host().toString()},
                                                       {"server_port", int(m_peer->port())},
                                                       {"callsign", "YB1ABC"},
                                                       {"password", "s3cret"},
                                                       {"hwid", "0123456789abcdef0123456789abcdef"},
                                                       {"default_room", "Lobby"},
                                                       {"serial_port", m_board->slavePath()},
                                                       {"audio_input", "vokar_test"}}));
        m_daemon = std::make_unique<DaemonProcess>();
        QVERIFY(m_daemon->start());
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 5000));
        QVERIFY(m_daemon->waitForLog("[Room] Bergabung ke room: \"Lobby\"", 3000));
        // The board is configured 2 s after the port opens.
        QVERIFY(m_board->waitForLine("CONFIG:COS_HIGH:1", 4000));
        QVERIFY(ServerPeer::waitUntil([this] { return m_peer->voiceRegistered(17); }, 5000));
    }

private slots:
    void cleanup()
    {
        // Runs after a failed test too, when the daemon may not have been created or may still be
        // running.
        if (m_daemon)
            m_daemon->kill();
        m_daemon.reset();
        m_board.reset();
        m_peer.reset();
    }

    // One session in three steps: squelch to transmission, talk to PTT, then loss of the server
    // while keyed.
    void squelchTransmitsAndMemberTalkKeys()
    {
        startGateway();
        m_board->sendLine("COS:1");
        QVERIFY(m_peer->waitForLine("TX_START \"Lobby\"", 3000));
        QVERIFY(m_daemon->waitForLog("[TX] \"YB1ABC\" TX — \"Lobby\"", 2000));
        // The status file is polled, as it may be written some time after the log line.
        QTRY_VERIFY_WITH_TIMEOUT(DaemonProcess::statusFile().value("transmitting").toBool(), 3000);
        m_board->sendLine("COS:0");
        QVERIFY(m_peer->waitForLine("TX_STOP \"Lobby\"", 3000));

        // Forgets earlier lines so that the waits below match only what this talk causes.
        m_board->clearLines();
        m_peer->setTalking("YC2XYZ", true);
        QVERIFY(m_board->waitForLine("PTT:1", 3000));
        QVERIFY(m_daemon->waitForLog("[TX] \"YC2XYZ\" TX", 2000));
        m_peer->setTalking("YC2XYZ", false);
        QVERIFY(m_board->waitForLine("PTT:0", 3000));
        QVERIFY(m_daemon->waitForLog("[TX] \"YC2XYZ\" RX", 2000));

        // Keyed when the server goes away: the transmitter is released at once.
        m_board->clearLines();
        // Talking is never switched off after this, so the PTT:0 below must come from the lost
        // connection.
        m_peer->setTalking("YC2XYZ", true);
        QVERIFY(m_board->waitForLine("PTT:1", 3000));
        m_peer->dropConnections();
        QVERIFY(m_board->waitForLine("PTT:0", 3000));
        QVERIFY(m_daemon->waitForLog("[Server] Terputus dari server", 2000));
        // Losing the server must not end the process.
        QVERIFY(m_daemon->isRunning());
    }

    // Both directions are active at once when the daemon is told to end: PTT is keyed for the
    // member while the open squelch transmits.
    void terminationWhileKeyedAndTransmitting()
    {
        startGateway();
        m_peer->setTalking("YC2XYZ", true);
        QVERIFY(m_board->waitForLine("PTT:1", 3000));
        m_board->sendLine("COS:1");
        QVERIFY(m_peer->waitForLine("TX_START \"Lobby\"", 3000));
        // A PTT:0 from before the termination must not satisfy the check after it.
        m_board->clearLines();

        QCOMPARE(m_daemon->terminate(5000), 0);
        // The process has ended, but its last bytes may still wait in the terminal; they are read
        // before the lines are examined.
        m_board->readNow();
        // On failure the message lists the lines the board did receive.
        QVERIFY2(m_board->lines().contains("PTT:0"), qPrintable(m_board->lines().join(',')));
        // The server has to see the transmission stopped as well as the session closed with QUIT.
        QVERIFY(m_peer->waitForLine("TX_STOP \"Lobby\"", 2000));
        QVERIFY(m_peer->waitForLine("QUIT", 2000));
    }
};

QTEST_GUILESS_MAIN(TestDaemonRadio)
#include "test_daemon_radio.moc"
