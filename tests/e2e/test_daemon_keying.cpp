// The real daemon among its peers: the transmitter is keyed exactly while
// another member of its room talks, every stop reaches the board, a release
// never waits for the server, and one daemon runs per radio.
#include "tests/e2e/confinement.h"
#include "tests/support/peers/gatewayfixture.h"
#include "tests/support/peers/webuipeer.h"

#include "radio/arduinocontroller.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

class TestDaemonKeying : public QObject
{
    Q_OBJECT

    GatewayFixture f;

    // No "PTT:1" reaches the board for `ms`.
    bool staysReleased(int ms)
    {
        QTest::qWait(ms);
        f.board->readNow();
        return !f.board->lines().contains("PTT:1");
    }

    // Brings the board into `state`: "keyed" for a talking member,
    // "released" with nobody talking, "keyed behind" the daemon's back.
    void bringBoardInto(const QString &state)
    {
        if (state == QLatin1String("keyed")) {
            f.peer->setTalking("YC2XYZ", true);
            QVERIFY(f.board->waitForLine("PTT:1", 3000));
        } else if (state == QLatin1String("keyed behind")) {
            f.board->setKeyed(true);
        }
        QTest::qWait(200);
        f.board->clearLines();
    }

private slots:
    void cleanup() { f.stop(); }

    // A stop is written to the board whatever the daemon believes of it.
    void everyStopReachesTheBoard_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("state");
        for (const char *stop : {"emergency", "shutdown"})
            for (const char *state : {"keyed", "released", "keyed behind"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(stop, state))) << stop << state;
    }
    void everyStopReachesTheBoard()
    {
        QFETCH(QString, stop);
        QFETCH(QString, state);
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        bringBoardInto(state);
        if (QTest::currentTestFailed())
            return;
        if (stop == QLatin1String("emergency")) {
            WebUiPeer webui(DaemonProcess::exchangeDir());
            QVERIFY(!webui.dropCommand("tx_stop_emergency").isEmpty());
            QVERIFY(f.board->waitForLine("PTT:0", 2000));
            QVERIFY(f.daemon->isRunning());
        } else {
            QCOMPARE(f.daemon->terminate(), 0);
            f.board->readNow();
            QVERIFY2(f.board->lines().contains("PTT:0"), qPrintable(f.board->lines().join(',')));
        }
        QVERIFY(!f.board->keyed());
    }

    // Nothing of the room will come again once the gateway asked to leave
    // it: PTT is released then, and the server's answer is not awaited.
    void aReleaseNeverWaitsForTheServer_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("keyword");
        QTest::newRow("leave") << "leave"
                               << "LEAVE";
        QTest::newRow("join of another room") << "join"
                                              << "JOIN";
    }
    void aReleaseNeverWaitsForTheServer()
    {
        QFETCH(QString, action);
        QFETCH(QString, keyword);
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        f.peer->setAutoAnswer(keyword, false);
        bringBoardInto("keyed");
        if (QTest::currentTestFailed())
            return;
        WebUiPeer webui(DaemonProcess::exchangeDir());
        QJsonObject fields;
        if (action == QLatin1String("join"))
            fields.insert("room", "Jawa");
        QElapsedTimer asked;
        asked.start();
        QVERIFY(!webui.dropCommand(action, fields).isEmpty());
        QVERIFY(f.peer->waitForLine(keyword, 2000));
        QVERIFY(f.board->waitForLine("PTT:0", 1000));
        QVERIFY2(asked.elapsed() <= 1000, qPrintable(QString::number(asked.elapsed())));
        // The room's lists go on (the server never moved the gateway): they key nothing.
        f.peer->addVirtualMember("Lobby", "YD3QQQ", kMemberId + 1);
        QVERIFY(f.daemon->waitForLog("[Room] \"YD3QQQ\" join", 3000));
        QVERIFY(staysReleased(500));
        QVERIFY(!f.board->keyed());
    }

    // The board's key-down limit refuses PTT:1: the daemon believes it,
    // and asks again only after the verdict has changed.
    void aKeyRefusedByTheBoardIsBelieved()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        WebUiPeer webui(DaemonProcess::exchangeDir());
        f.board->setRefuseKeying(true);
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        QVERIFY(f.daemon->waitForLog("[Arduino] Board released PTT on its own (PTT_OFF)", 3000));
        QVERIFY(ServerPeer::waitUntil(
            [] { return DaemonProcess::statusFile().value("ptt") == QJsonValue(false); }, 3000));
        f.board->clearLines();
        // Another list with the talker: no PTT:1 argues with the board.
        f.peer->addVirtualMember("Lobby", "YD3QQQ", kMemberId + 1);
        QVERIFY(f.daemon->waitForLog("[Room] \"YD3QQQ\" join", 3000));
        QVERIFY(staysReleased(500));
        // The over ends; the next one keys as usual.
        f.board->setRefuseKeying(false);
        f.peer->setTalking("YC2XYZ", false);
        QTest::qWait(300);
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        QVERIFY(f.board->keyed());
        QCOMPARE(f.daemon->log().filter("[Arduino] Board released PTT on its own").size(), 1);
    }

    void leaveWhileAMemberTalksReleases()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        f.board->clearLines();
        WebUiPeer webui(DaemonProcess::exchangeDir());
        QVERIFY(!webui.dropCommand("leave").isEmpty());
        QVERIFY(f.peer->waitForLine("LEAVE", 3000));
        QVERIFY(f.board->waitForLine("PTT:0", 3000));
        QVERIFY(f.daemon->isRunning());
    }

    void ownTransmissionWithALowerCaseCallsignDoesNotKey()
    {
        QVERIFY(f.prepare({{"callsign", "yb1abc"}}));
        QVERIFY(f.start());
        f.board->clearLines();
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        QVERIFY(ServerPeer::waitUntil([this] { return f.peer->isTransmitting(kGatewayId); }, 3000));
        QVERIFY(staysReleased(800));
        f.board->sendLine("COS:0");
        QVERIFY(f.peer->waitForLine("TX_STOP \"Lobby\"", 3000));
        QVERIFY(staysReleased(300));
        // A member still keys it.
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
    }

    void aBoardThatResetsWhileKeyedDoesNotLoop()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
        // Three resets a minute get PTT back, each once its configuration is in.
        for (int reset = 1; reset <= 3; ++reset) {
            f.board->clearLines();
            f.board->sendReady();
            QVERIFY(f.board->waitForLine("CONFIG:PTT_INVERT:0", 3000));
            QVERIFY2(f.board->waitForLine("PTT:1", 2000), qPrintable(QString::number(reset)));
        }
        // The fourth releases, with one warning, and so do the next ones.
        for (int reset = 4; reset <= 5; ++reset) {
            f.board->clearLines();
            f.board->sendReady();
            QVERIFY(f.board->waitForLine("CONFIG:PTT_INVERT:0", 3000));
            QTest::qWait(200);
            f.board->readNow();
            QCOMPARE(f.board->lines().filter("PTT:"), reset == 4 ? QStringList{"PTT:0"} : QStringList());
        }
        QCOMPARE(f.daemon->log().filter("[Arduino] Board resets while transmitting").size(), 1);
        // Once nobody talks, the next over keys as usual.
        f.peer->setTalking("YC2XYZ", false);
        QTest::qWait(300);
        f.board->clearLines();
        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
    }

    void portAndInstanceHoldUnderTheServiceConfinement()
    {
        const QString unavailable = Confinement::unavailable();
        if (!unavailable.isEmpty())
            QSKIP(qPrintable(unavailable));
        QVERIFY(f.prepare());
        // Under the shipped unit: a private /tmp, everything read-only but
        // the daemon's own directories (here its whole root, runtime
        // directory included) and /run/lock, where the serial port's lock
        // file of the Qt library has to go: a stale one there that the daemon
        // cannot remove keeps it off the port.
        const QString root = DaemonProcess::root();
        f.daemon = std::make_unique<DaemonProcess>();
        f.daemon->setCommand(QStringLiteral("sh"), Confinement::command(VOKAR_DAEMON_LOCAL, root, {root}));
        QVERIFY(f.daemon->start(Confinement::environment({"VOKAR_ALSA_DIR=" + alsaDir()})));
        QVERIFY(Confinement::waitForExec(f.daemon->pid(), VOKAR_DAEMON_LOCAL));
        QVERIFY(f.waitForGateway());

        // Outside the namespace the port is seen as taken: by the daemon's
        // lock file in the system's /run/lock, its lock and its exclusive mode.
        QString lockName = f.board->slavePath().mid(int(qstrlen("/dev/")));
        QFile lockFile("/run/lock/LCK.." + lockName.replace('/', '_'));
        QVERIFY(lockFile.open(QIODevice::ReadOnly));
        QCOMPARE(lockFile.readLine().trimmed().toLongLong(), f.daemon->pid());
        const QByteArray path = QFile::encodeName(f.board->slavePath());
        const int other = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(other >= 0); // root passes the exclusive mode
        int exclusive = 0;
        QCOMPARE(::ioctl(other, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), -1);
        QCOMPARE(errno, EWOULDBLOCK);
        ::close(other);
        ArduinoController intruder;
        QVERIFY(!intruder.open(f.board->slavePath(), 9600, true, false));

        // So is the instance.
        DaemonProcess second;
        QVERIFY(second.start());
        QCOMPARE(second.waitForExit(5000), 1);
        QCOMPARE(f.peer->connectionCount(), 1);

        f.peer->setTalking("YC2XYZ", true);
        QVERIFY(f.board->waitForLine("PTT:1", 3000));
    }

    void argumentsAnswerAndOpenNothing_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<int>("status");
        QTest::newRow("--help") << "--help" << 0;
        QTest::newRow("--version") << "--version" << 0;
        QTest::newRow("junk") << "--start-twice" << 2;
    }
    void argumentsAnswerAndOpenNothing()
    {
        QFETCH(QString, arg);
        QFETCH(int, status);
        QVERIFY(f.prepare());
        int boardOpens = 0;
        connect(f.board.get(), &BoardPeer::slaveOpened, this, [&boardOpens] { ++boardOpens; });
        f.daemon = std::make_unique<DaemonProcess>();
        QVERIFY(f.daemon->start({}, {arg}));
        QCOMPARE(f.daemon->waitForExit(5000), status);
        QTest::qWait(300);
        QCOMPARE(f.peer->connectionCount(), 0);
        QCOMPARE(boardOpens, 0);
        QVERIFY(!QFileInfo::exists(DaemonProcess::exchangeDir() + "/vokar-status.json"));
        QVERIFY(!QFileInfo::exists(DaemonProcess::root() + "/run"));
    }

    void aSecondInstanceExitsAndTheFirstRunsOn()
    {
        QVERIFY(f.prepare());
        QVERIFY(f.start());
        DaemonProcess second;
        QVERIFY(second.start());
        QCOMPARE(second.waitForExit(5000), 1);
        const QString running = QStringLiteral("Already running as pid %1").arg(f.daemon->pid());
        QVERIFY2(second.indexOf(running) >= 0, qPrintable(second.log().join('\n')));
        QCOMPARE(second.log().size(), 1);
        QTest::qWait(300);
        QCOMPARE(f.peer->connectionCount(), 1);
        f.board->sendLine("COS:1");
        QVERIFY(f.peer->waitForLine("TX_START \"Lobby\"", 3000));
        QVERIFY(f.daemon->isRunning());
    }
};

QTEST_GUILESS_MAIN(TestDaemonKeying)
#include "test_daemon_keying.moc"
