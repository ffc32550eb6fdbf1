// The radio side fails: the board is unplugged while keyed, sends garbage
// and a storm of start-up announcements; the sound card's devices do not
// exist. The gateway keeps serving the room.
#include "tests/support/peers/gatewayfixture.h"

#include <QRandomGenerator>

class TestFaultRadio : public QObject
{
    Q_OBJECT

    GatewayFixture f;

private slots:
    void cleanup() { f.stop(); }

    void boardUnpluggedWhileKeyed()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        QVERIFY(f.keyAndTransmit());
        const ProcStats before = f.stats();
        const LogRate rate = f.logRate([this] {
            f.board->closeMaster();
            QTest::qWait(2000);
        });
        reportRate("the board unplugged", rate);
        const ProcStats after = f.stats();
        // A hung-up port that kept the loop busy would show here.
        qInfo("CPU over 2 s after the unplug: %.2f s", after.cpuSeconds - before.cpuSeconds);
        QVERIFY(f.runsOn());
        // The room still hears the end of the over and the daemon stays logged in.
        f.peer->setTalking(QStringLiteral("YC2XYZ"), false);
        QVERIFY(f.daemon->waitForLog(QStringLiteral("[TX] \"YC2XYZ\" RX"), 3000));
        QVERIFY(DaemonProcess::statusFile().value("connected").toBool());
        QVERIFY(GatewayFixture::credentialsKept());
    }

    void garbageAndReadyStorm()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        QRandomGenerator random(11);
        QByteArray garbage(64 * 1024, Qt::Uninitialized);
        for (char &c : garbage)
            c = char(random.bounded(256));
        f.board->clearLines();
        QByteArray storm;
        for (int i = 0; i < 5000; ++i)
            storm += "ARDUINO:READY\n";
        // In pieces, with the peer reading the daemon's answers in between:
        // a pty does not take more than a few KiB ahead of its reader.
        const auto sendInPieces = [this](const QByteArray &bytes) {
            for (int pos = 0; pos < bytes.size(); pos += 1024) {
                f.board->sendBytes(bytes.mid(pos, 1024));
                QTest::qWait(1);
            }
        };
        const LogRate rate = f.logRate(
            [&] {
                sendInPieces(garbage);
                sendInPieces(storm);
            },
            1500);
        reportRate("64 KiB of garbage and 5000 ARDUINO:READY", rate);
        QVERIFY(f.runsOn());
        qInfo("CONFIG lines sent back to the board: %d", f.board->count(QStringLiteral("CONFIG:COS_HIGH:1")));
        // The board still reports the squelch and the radio can be keyed.
        f.board->sendLine(QStringLiteral("COS:1"));
        QVERIFY(f.peer->waitForLine(QStringLiteral("TX_START \"Lobby\""), 3000));
        f.peer->setTalking(QStringLiteral("YC2XYZ"), true);
        QVERIFY(f.board->waitForLine(QStringLiteral("PTT:1"), 3000));
    }

    void soundDevicesThatDoNotExist()
    {
        QVERIFY(f.prepare({{"audio_input", "hw:7,0"}}));
        QVERIFY(f.start());
        QVERIFY(f.daemon->waitForLog(QStringLiteral("not available"), 1000));
        QVERIFY(f.runsOn());
        // Signalling goes on without audio: squelch to the room, talk to PTT.
        QVERIFY(f.keyAndTransmit());
        f.peer->setTalking(QStringLiteral("YC2XYZ"), false);
        QVERIFY(f.board->waitForLine(QStringLiteral("PTT:0"), 3000));
        QVERIFY(GatewayFixture::credentialsKept());
    }
};

QTEST_GUILESS_MAIN(TestFaultRadio)
#include "test_fault_radio.moc"
