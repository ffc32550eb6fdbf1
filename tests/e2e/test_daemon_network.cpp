// The real daemon executable against the server peer on loopback.
#include "tests/support/peers/daemonprocess.h"
#include "tests/support/peers/serverpeer.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QtTest>

namespace {
// The account on the peer, the daemon's configuration and the expected LOGIN line all use this one
// value, so the three agree by construction.
const char *kHwid = "0123456789abcdef0123456789abcdef";
}

// Each test builds its own root and daemon. The peer must listen before the configuration is
// written, because its port is known only from then on.
class TestDaemonNetwork : public QObject
{
    Q_OBJECT

    QJsonObject baseConfig(quint16 port) const
    {
        // The callsign is lower case on purpose: the account and the expected LOGIN line have
        // YB1ABC, while the status file must still show yb1abc as configured.
        return QJsonObject{{"server_address", "127.0.0.1"},
                           {"server_port", int(port)},
                           {"callsign", "yb1abc"},
                           {"password", "s3cret"},
                           {"hwid", kHwid},
                           {"default_room", "Lobby"},
                           {"serial_port", ""},
                           {"audio_input", "vokar_test"}};
    }

private slots:
    void bannerLoginJoinAndReconnect()
    {
        ServerPeer peer;
        QVERIFY(peer.listen());
        peer.addAccount("YB1ABC", "s3cret", kHwid, false, 17);
        QVERIFY(DaemonProcess::prepareRoot(baseConfig(peer.port())));

        DaemonProcess daemon;
        // Started before the process, so connectedAt includes the launch time. A slow machine can
        // only make it longer, which the lower bound of 400 ms tolerates.
        QElapsedTimer sinceStart;
        sinceStart.start();
        QVERIFY(daemon.start());
        QVERIFY(daemon.waitForLog("[Appliance] Vokar Dravel Appliance berjalan", 5000));
        const QStringList log = daemon.log();
        // QStringList::at() must not go past the end, so the size is checked before the four
        // banner lines are read.
        QVERIFY(log.size() >= 4);
        QCOMPARE(log.at(0), QString(44, '='));
        QCOMPARE(log.at(1), QString("  Vokar Dravel Linux Appliance v 4.1.7"));
        QCOMPARE(log.at(2), QString("  Mode: Headless (Arduino COS/PTT)"));
        QCOMPARE(log.at(3), QString(44, '='));

        QVERIFY(peer.waitForConnections(1, 3000));
        const qint64 connectedAt = sinceStart.elapsed();
        QVERIFY2(connectedAt >= 400, qPrintable(QString::number(connectedAt)));
        QVERIFY(daemon.waitForLog("[Server] Terhubung ke server Vokar Dravel", 3000));
        QVERIFY(peer.waitForLine(QString("LOGIN YB1ABC s3cret ") + kHwid, 3000));
        // Runs from the moment the test sees the LOGIN line, so the 800 ms below is the least
        // pause between login and JOIN as seen from the server's side.
        QElapsedTimer sinceLogin;
        sinceLogin.start();
        QVERIFY(peer.waitForLine("JOIN Lobby", 3000));
        QVERIFY2(sinceLogin.elapsed() >= 800, qPrintable(QString::number(sinceLogin.elapsed())));
        QVERIFY(daemon.waitForLog("[Room] Bergabung ke room: \"Lobby\"", 3000));
        // The status file is polled because it need not be written at the same moment as the log
        // line. Once it shows the room, the fields below are read without further waiting.
        QTRY_COMPARE_WITH_TIMEOUT(DaemonProcess::statusFile().value("room").toString(), QString("Lobby"),
                                  3000);
        QCOMPARE(DaemonProcess::statusFile().value("connected").toBool(), true);
        QCOMPARE(DaemonProcess::statusFile().value("callsign").toString(), QString("yb1abc"));
        QVERIFY(QFileInfo::exists(DaemonProcess::exchangeDir() + "/vokar-vu.json"));

        // The server drops the connection: the daemon comes back 5 s later.
        QElapsedTimer sinceDrop;
        sinceDrop.start();
        peer.dropConnections();
        QVERIFY(daemon.waitForLog("[Server] Terputus dari server", 3000));
        // The count includes the first connection, so 2 means one reconnect. The wait is longer
        // than the 7500 ms allowed below, so a somewhat late return fails with its measured time
        // rather than as a bare timeout.
        QVERIFY(peer.waitForConnections(2, 9000));
        const qint64 back = sinceDrop.elapsed();
        QVERIFY2(back >= 4500 && back <= 7500, qPrintable(QString::number(back)));
        QVERIFY(peer.waitForLine("LOGIN YB1ABC", 3000));
        QVERIFY(peer.waitForLine("JOIN Lobby", 3000));

        QCOMPARE(daemon.terminate(), 0);
        QVERIFY(peer.waitForLine("QUIT", 2000));
    }

    void emptyServerAddressDialsNothing()
    {
        // No peer listens in this test, so the port only fills the field; the log alone shows
        // whether a dial was tried.
        QJsonObject config = baseConfig(8080);
        config.insert("server_address", "");
        QVERIFY(DaemonProcess::prepareRoot(config));

        DaemonProcess daemon;
        QVERIFY(daemon.start());
        QVERIFY(daemon.waitForLog("[Appliance] Vokar Dravel Appliance berjalan", 5000));
        QTest::qWait(1200); // past the first connect
        // An index of -1 means that no such line was logged.
        QCOMPARE(daemon.indexOf("[TCP] Connecting to"), -1);
        QCOMPARE(daemon.indexOf("[Server] Menghubungi server"), -1);
        QCOMPARE(daemon.terminate(), 0);
    }

    void statusBeforeConnectionAndRetryOfFailedAttempt()
    {
        ServerPeer peer;
        // Listening first obtains a port, and stopping frees it again: the daemon then dials a
        // port where nobody answers, and the peer can come back on it later.
        QVERIFY(peer.listen());
        peer.addAccount("YB1ABC", "s3cret", kHwid, false, 17);
        peer.stopListening();
        QVERIFY(DaemonProcess::prepareRoot(baseConfig(peer.port())));

        DaemonProcess daemon;
        QVERIFY(daemon.start());
        // Waiting for the error first ensures that the status is read after an attempt has failed,
        // not before one was made.
        QVERIFY(daemon.waitForLog("[TCP] Error:", 4000));
        QTRY_VERIFY_WITH_TIMEOUT(!DaemonProcess::statusFile().isEmpty(), 4000);
        // One snapshot, so the four checks below look at the same written state.
        const QJsonObject before = DaemonProcess::statusFile();
        QCOMPARE(before.value("connected").toBool(), false);
        QCOMPARE(before.value("room").toString(), QString());
        QCOMPARE(before.value("user_id").toInt(), 0);
        QCOMPARE(before.value("callsign").toString(), QString("yb1abc"));

        QVERIFY(peer.resumeListening());
        // The refused attempts never reached the peer, so the retry that succeeds is its
        // connection number 1.
        QVERIFY(peer.waitForConnections(1, 9000));
        QVERIFY(peer.waitForLine("LOGIN YB1ABC", 3000));
        QTRY_VERIFY_WITH_TIMEOUT(DaemonProcess::statusFile().value("connected").toBool(), 4000);
        QCOMPARE(daemon.terminate(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDaemonNetwork)
#include "test_daemon_network.moc"
