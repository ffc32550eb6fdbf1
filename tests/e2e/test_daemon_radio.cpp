// The real daemon with the board on a pseudo-terminal and the server peer:
// squelch to transmission, member list to PTT, and PTT released whatever
// ends the session.
#include "tests/support/peers/gatewayfixture.h"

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
};

QTEST_GUILESS_MAIN(TestDaemonRadio)
#include "test_daemon_radio.moc"
