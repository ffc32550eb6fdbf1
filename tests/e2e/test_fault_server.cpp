// The server misbehaves: it goes away mid-over, is gone at the reconnect,
// floods the connection with lines, sends a line that never ends and lists
// that do not parse.
#include "tests/support/peers/gatewayfixture.h"

class TestFaultServer : public QObject
{
    Q_OBJECT

    GatewayFixture f;

private slots:
    void init() { QVERIFY(f.prepare()); }
    void cleanup() { f.stop(); }

    void closedMidOverUnkeysAndReconnects()
    {
        QVERIFY(f.start());
        QVERIFY(f.keyAndTransmit());
        QTRY_VERIFY_WITH_TIMEOUT(DaemonProcess::statusFile().value("transmitting").toBool(), 3000);
        f.board->clearLines();
        f.peer->dropConnections();
        QVERIFY(f.board->waitForLine(QStringLiteral("PTT:0"), 3000));
        QTRY_VERIFY_WITH_TIMEOUT(!DaemonProcess::statusFile().value("transmitting").toBool(), 3000);
        QTRY_VERIFY_WITH_TIMEOUT(!DaemonProcess::statusFile().value("connected").toBool(), 3000);
        // Back after the reconnect delay, into the same room.
        QVERIFY(f.peer->waitForConnections(2, 8000));
        QVERIFY(f.peer->waitForLine(QStringLiteral("JOIN Lobby"), 5000));
        QVERIFY(f.runsOn());
        QVERIFY(GatewayFixture::credentialsKept());
    }

    void unreachableAtReconnectIsRetried()
    {
        QVERIFY(f.start());
        f.peer->stopListening();
        f.peer->dropConnections();
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[Server] Terputus dari server"), 3000));
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[TCP] Error:"), 8000));
        QVERIFY(f.runsOn());
        QVERIFY(!DaemonProcess::statusFile().value("connected").toBool());
        QVERIFY(f.peer->resumeListening());
        QVERIFY(f.peer->waitForConnections(2, 12000));
        QVERIFY(f.peer->waitForLine(QStringLiteral("JOIN Lobby"), 5000));
        QVERIFY(GatewayFixture::credentialsKept());
    }

    void floodOfLines()
    {
        QVERIFY(f.start());
        const ProcStats before = f.stats();
        // Thousands of lines a second for two seconds: lists, unknown keywords, pongs.
        const LogRate rate = f.logRate([this] {
            for (int burst = 0; burst < 20; ++burst) {
                QByteArray bytes;
                for (int i = 0; i < 1000; ++i) {
                    bytes += "ROOMS|Lobby,Jawa,Bali\n";
                    bytes += "FLOOD_" + QByteArray::number(i) + "|x\n";
                    bytes += "PONG\n";
                }
                f.peer->sendRaw(0, bytes);
                QTest::qWait(100);
            }
        });
        reportRate("a flood of 30000 lines/s", rate);
        QVERIFY(f.runsOn());
        // It still answers: the squelch starts a transmission.
        f.board->sendLine(QStringLiteral("COS:1"));
        QVERIFY(f.peer->waitForLine(QStringLiteral("TX_START \"Lobby\""), 5000));
        qInfo("memory before %lld kB, after %lld kB", before.rssKb, f.stats().rssKb);
    }

    void endlessLineIsCutOff()
    {
        QVERIFY(f.start());
        // Nothing of the peer's own may end the line: no answers meanwhile.
        f.peer->setSilent(true);
        const ProcStats before = f.stats();
        const QByteArray mib(1024 * 1024, 'x');
        const LogRate rate = f.logRate([&] {
            for (int i = 0; i < 10 && f.peer->openConnectionCount() > 0; ++i) {
                f.peer->sendRaw(0, mib);
                QTest::qWait(50);
            }
        });
        reportRate("a line of 10 MiB without an end", rate);
        // The connection is given up and made again; the peer answers the
        // new login (an answer on the old connection would come too late to
        // end the line: the client refuses a line beyond its bound anyway).
        f.peer->setSilent(false);
        QVERIFY(f.peer->waitForConnections(2, 10000));
        QVERIFY(f.peer->waitForLine(QStringLiteral("JOIN Lobby"), 5000));
        QVERIFY(f.runsOn());
        const ProcStats after = f.stats();
        qInfo("memory before %lld kB, after %lld kB", before.rssKb, after.rssKb);
        QVERIFY(GatewayFixture::credentialsKept());
    }

    void malformedLists()
    {
        QVERIFY(f.start());
        QVERIFY(f.keyAndTransmit());
        f.board->clearLines();
        const QStringList junk = {
            "USER_LIST|Lobby|1,2,3|YC2XYZ|,,|TX,TX,TX",  // too few columns
            "USER_LIST|Lobby|abc|YC2XYZ,YB1ABC||TX|1|1", // ids not numbers, short columns
            "USER_LIST|Lobby|||||||",                    // every column empty
            "ONLINE_USERS|;;;,,,,;1,2",                  // pieces too short
            "ADMIN_ALL_USERS|[{\"id\":",                 // cut JSON
            "ADMIN_PENDING|{\"not\":\"an array\"}",
            "USER_INFO|[1,2,3]",
            "AUDIO_QUALITY|x|-1|0|-20|999", // absurd quality
            "AUDIO_QUALITY|x|99999999999|99999999999|99999999999|99999999999",
            "ROOMS|" + QString(20000, ','),
        };
        const LogRate rate = f.logRate(
            [&] {
                for (const QString &line : junk)
                    f.peer->send(0, line);
            },
            1500);
        reportRate("malformed lists", rate);
        QVERIFY(f.runsOn());
        // The last well-formed list keyed the radio; the junk lists hold
        // nobody else talking, so the radio is released.
        QVERIFY(f.board->waitForLine(QStringLiteral("PTT:0"), 3000));
        // The squelch still reaches the room.
        f.board->sendLine(QStringLiteral("COS:0"));
        QVERIFY(f.peer->waitForLine(QStringLiteral("TX_STOP \"Lobby\""), 3000));
        QVERIFY(GatewayFixture::credentialsKept());
    }
};

QTEST_GUILESS_MAIN(TestFaultServer)
#include "test_fault_server.moc"
