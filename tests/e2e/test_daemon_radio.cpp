// The real daemon with the board on a pseudo-terminal and the server peer:
// squelch to transmission, member list to PTT, and PTT released whatever
// ends the session.
#include "tests/support/peers/gatewayfixture.h"

#include <QFile>
#include <QtTest>

class TestDaemonRadio : public QObject
{
    Q_OBJECT

    GatewayFixture f;

private slots:
    void init()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
    }
    void cleanup() { f.stop(); }

    void squelchTransmitsAndMemberTalkKeys()
    {
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        QVERIFY(f.daemon->waitForLog("[TX] \"YB1ABC\" TX — \"Lobby\"", 2000));
        QTRY_VERIFY_WITH_TIMEOUT(DaemonProcess::statusFile().value("transmitting").toBool(), 3000);
        f.board->sendLine("COS:0");
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 3000));

        f.board->clearLines();
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        QVERIFY(f.daemon->waitForLog("[TX] \"YC2XYZ\" TX", 2000));
        f.peer->setTalking("YC2XYZ", false);
        QVERIFY(f.board->waitForLine("PTT:0", 3000));
        QVERIFY(f.daemon->waitForLog("[TX] \"YC2XYZ\" RX", 2000));

        // Keyed when the server goes away: the transmitter is released at once.
        f.board->clearLines();
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        f.peer->dropConnections();
        QVERIFY(f.board->waitForLine("PTT:0", 3000));
        QVERIFY(f.daemon->waitForLog("[Server] Terputus dari server", 2000));
        QVERIFY(f.daemon->isRunning());
    }

    void terminationWhileKeyedAndTransmitting()
    {
        QVERIFY(f.keyAndTransmit());
        f.board->clearLines();
        QCOMPARE(f.daemon->terminate(5000), 0);
        f.board->readNow();
        QVERIFY2(f.board->lines().contains("PTT:0"), qPrintable(f.board->lines().join(',')));
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 2000));
        QVERIFY(f.peer->waitForLine("QUIT", 2000));
        QVERIFY(GatewayFixture::credentialsKept());
        QCOMPARE(DaemonProcess::readJson(DaemonProcess::configPath()).value("last_room").toString(),
                 QStringLiteral("Lobby"));
    }

    // The web UI's restart: PTT released and the session closed as on
    // SIGTERM, exit status 0; the test plays the service manager, which
    // starts the daemon again, and the gateway comes back on the air.
    void restartCommandEndsCleanlyAndComesBack()
    {
        QVERIFY(f.keyAndTransmit());
        f.board->clearLines();
        QFile command(DaemonProcess::exchangeDir() + QStringLiteral("/.restart.tmp"));
        QVERIFY(command.open(QIODevice::WriteOnly));
        command.write(R"({"action": "restart"})");
        command.close();
        QVERIFY(command.rename(DaemonProcess::exchangeDir() +
                               QStringLiteral("/vokar-cmd-1718700000123-restart.json")));
        QCOMPARE(f.daemon->waitForExit(5000), 0);
        QVERIFY(f.daemon->indexOf(QStringLiteral("[Appliance] Restart requested from the web UI")) >= 0);
        f.board->readNow();
        QVERIFY2(f.board->lines().contains("PTT:0"), qPrintable(f.board->lines().join(',')));
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 2000));
        QVERIFY(f.peer->waitForLine("QUIT", 2000));
        QVERIFY(GatewayFixture::credentialsKept());

        QVERIFY(f.startDaemon());
        QVERIFY(f.waitForGateway());
        QVERIFY(f.daemon->isRunning());
    }
};

QTEST_GUILESS_MAIN(TestDaemonRadio)
#include "test_daemon_radio.moc"
