// Login, rooms and reconnects of the control logic against the server peer,
// with every delay of the control logic shortened.
#include "app/connection.h"
#include "app/ptt.h"
#include "app/startup.h"
#include "app/timing.h"
#include "config/config.h"
#include "config/paths.h"
#include "control/tcpclient.h"
#include "exchange/logintrigger.h"
#include "exchange/status.h"
#include "state/gateway.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/testroot.h"
#include "tests/support/peers/serverpeer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class TestConnection : public QObject
{
    Q_OBJECT

    static constexpr int kReconnectMs = 250;

    // Holds the config and tmp directories that setTestRoot points the code at. It is removed from
    // disk together with the test object.
    QTemporaryDir m_root;
    // Replaced in init for the next test. Its port is known after listen(), which is why the
    // config is written after that.
    std::unique_ptr<ServerPeer> m_peer;

    // Starts from the base set below on every call and lays extra over it, so nothing from an
    // earlier call or test, such as a stored last_room or user_id, survives in the file.
    void writeConfig(const QJsonObject &extra)
    {
        // The callsign is stored in lower case on purpose: the account and the LOGIN line use
        // YB1ABC, so the tests can see where the code upper-cases it and where it sends it as
        // stored.
        QJsonObject cfg{{"server_address", "127.0.0.1"},
                        {"server_port", int(m_peer->port())},
                        {"callsign", "yb1abc"},
                        {"password", "s3cret"},
                        {"hwid", "0123456789abcdef0123456789abcdef"},
                        {"serial_port", ""}};
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            if (it.value().isUndefined())
                cfg.remove(it.key());
            else
                cfg.insert(it.key(), it.value());
        }
        QDir().mkpath(m_root.path() + "/config");
        QFile f(m_root.path() + "/config/config.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(cfg).toJson());
        // Closed before reloadConfig reads the file, because QFile may still hold the written text
        // in its buffer.
        f.close();
        reloadConfig();
    }

    // Reads the file anew on each call, so it can be polled with QTRY_COMPARE. An absent or
    // unparsable file gives an empty object, whose missing keys read as "", 0 or false through
    // toString, toInt and toBool.
    QJsonObject statusFile() const
    {
        QFile f(m_root.path() + "/tmp/vokar-status.json");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    void connectNow() { connectToConfiguredServer(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        setTestRoot(m_root.path());
        QDir().mkpath(m_root.path() + "/tmp");
        // A reference to the shared values, not a copy: the writes below stay in force for the
        // whole run, and tests compute their own waits from the same fields.
        AppTiming &t = appTiming();
        t.reconnectMs = kReconnectMs;
        // The lower bound on the JOIN time in loginJoinAndRooms rests on this value.
        t.joinDelayMs = 100;
        t.roomsAfterJoinMs = 150;
        t.roomsWhenInRoomMs = 50;
        t.userInfoDelayMs = 200;
        t.onlineUsersAfterJoinMs = 50;
        // With doubling up to the maximum below, the waits come to 100, 200, 400 and then 400 ms
        // again, which failedAttemptsRetryWithBackoff expects.
        t.retryInitialMs = 100;
        t.retryMaxMs = 400;
        // Called once for the run. Doing this and the connect below per test would stack up
        // connections, and one ping update would then call onPingUpdated several times.
        setupNetwork();
        // Made by start-up right after the ping timer.
        QObject::connect(tcpClient, &TcpClient::pingUpdated, onPingUpdated);
    }

    void init()
    {
        // Also lifts the reconnectBlocked that cleanup of the previous test left set; without that
        // a lost connection would not be retried here.
        resetGatewayState();
        resetPtt();
        cancelConnectRetry();
        m_peer = std::make_unique<ServerPeer>();
        QVERIFY(m_peer->listen());
        // This account is bound to the hwid in the base config, so a login with another hwid is
        // refused. The admin account below has none and accepts the one from the config.
        m_peer->addAccount("YB1ABC", "s3cret", "0123456789abcdef0123456789abcdef", false, 17);
        m_peer->addAccount("YB9ADM", "adm1n", QString(), true, 3);
        writeConfig({});
    }

    void cleanup()
    {
        gw.reconnectBlocked = true; // no reconnect into the next test
        tcpClient->disconnectFromServer();
        // The disconnect may finish later in the event loop, so the socket state is polled before
        // the peer is taken away.
        QTRY_VERIFY(tcpClient->state() == QAbstractSocket::UnconnectedState);
        // Longer than the 250 ms reconnect and the 200 ms user info delay. A backoff wait can
        // reach 400 ms and more with jitter, so the retry is cancelled explicitly afterwards.
        QTest::qWait(300); // let the shortened single shots of this test run out
        cancelConnectRetry();
        // reconnectLeavesAConnectionMadeMeanwhileAlone raises this to 1000 ms. It is put back here
        // so that it is restored even when that test fails halfway.
        appTiming().reconnectMs = kReconnectMs;
        m_peer.reset();
    }

    void loginJoinAndRooms()
    {
        writeConfig({{"default_room", "Lobby"}});
        connectNow();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        QCOMPARE(m_peer->lines().filter("LOGIN").first(),
                 QString("LOGIN YB1ABC s3cret 0123456789abcdef0123456789abcdef"));
        // Started when the test has seen LOGIN, which is slightly after the client sent it. The
        // JOIN can therefore seem to come sooner than its 100 ms delay, and the check below
        // accepts 80 ms.
        QElapsedTimer sinceLogin;
        sinceLogin.start();
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 3000));
        const qint64 joinAt = sinceLogin.elapsed();
        QVERIFY(m_peer->waitForLine("ROOMS", 3000));
        const qint64 roomsAt = sinceLogin.elapsed();
        QVERIFY2(joinAt >= 80, qPrintable(QString::number(joinAt)));
        QVERIFY(roomsAt >= joinAt);
        // The peer sees JOIN before its answer has reached the client, so the room is polled
        // instead of compared at once.
        QTRY_COMPARE(gw.currentRoom, QString("Lobby"));
        QVERIFY(m_peer->waitForLine("USER_GET_INFO yb1abc", 3000)); // as stored, not upper-cased
        // The joined room is stored as last_room although the config named it as default_room, and
        // user_id is taken over from the peer's account. Both feed later logins and the status.
        QCOMPARE(config().value("last_room").toString(), QString("Lobby"));
        QCOMPARE(config().value("user_id").toInt(), 17);
        const QJsonObject status = statusFile();
        QCOMPARE(status.value("connected").toBool(), true);
        QCOMPARE(status.value("room").toString(), QString("Lobby"));
    }

    void lastRoomWinsAndEmptyRoomsJoinNothing_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QString>("joined");
        // The rows fix the order of choice: last_room before default_room, then "Lobby" when
        // neither key exists. Keys that exist but are empty mean something else, namely to join no
        // room.
        QTest::newRow("last_room") << QJsonObject{{"last_room", "Jawa"}, {"default_room", "Lobby"}} << "Jawa";
        QTest::newRow("default only") << QJsonObject{{"default_room", "Sumatra"}} << "Sumatra";
        QTest::newRow("no keys") << QJsonObject{} << "Lobby";
        QTest::newRow("both empty") << QJsonObject{{"last_room", ""}, {"default_room", ""}} << "";
    }
    void lastRoomWinsAndEmptyRoomsJoinNothing()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QString, joined);
        writeConfig(extra);
        connectNow();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        // USER_GET_INFO marks the point where the absence of a JOIN can be judged: it is due 200
        // ms after login, the JOIN already after 100 ms.
        QTRY_VERIFY(!m_peer->lines().filter("USER_GET_INFO").isEmpty());
        // Anchored at the start, so a line that merely contains the word is not counted as a join.
        const QStringList joins = m_peer->lines().filter(QRegularExpression("^JOIN"));
        if (joined.isEmpty())
            QVERIFY2(joins.isEmpty(), qPrintable(joins.join(',')));
        else
            QCOMPARE(joins, QStringList{"JOIN " + joined});
    }

    void missingHwidIsComputedOnceAndStored()
    {
        writeConfig({{"hwid", QJsonValue::Undefined}});
        m_peer->addAccount("YB2NEW", "pw", QString(), false, 21);
        writeConfig({{"hwid", QJsonValue::Undefined}, {"callsign", "YB2NEW"}, {"password", "pw"}});
        connectNow();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        const QString hwid = config().value("hwid").toString();
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(hwid).hasMatch());
        // The loaded config, the LOGIN line and the file on disk must agree on one value, since
        // the peer compares the hwid of an account with the one sent.
        QCOMPARE(m_peer->lines().filter("LOGIN").first(), "LOGIN YB2NEW pw " + hwid);
        QFile f(m_root.path() + "/config/config.json");
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(f.readAll()).object().value("hwid").toString(), hwid);
    }

    void emptyCredentialsWaitWithoutLeakingThePassword_data()
    {
        QTest::addColumn<QString>("callsign");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");
        // The expected text is the exact log output: a missing value is reported as EMPTY, and a
        // password that is set appears as three asterisks.
        QTest::newRow("no password") << "YB1ABC"
                                     << ""
                                     << "(callsign: \"YB1ABC\" password: EMPTY )";
        QTest::newRow("no callsign") << ""
                                     << "hunter2"
                                     << "(callsign: \"EMPTY\" password: *** )";
    }
    void emptyCredentialsWaitWithoutLeakingThePassword()
    {
        QFETCH(QString, callsign);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        writeConfig({{"callsign", callsign}, {"password", password}});
        // Created before connecting so that it sees the whole attempt; the search for the password
        // below covers every captured line, not just the warning.
        LogCapture log;
        connectNow();
        QTRY_VERIFY(gw.serverConnected);
        const QStringList warn = log.matching("Cannot login");
        QCOMPARE(warn.size(), 1);
        QVERIFY2(warn.first().contains(expected), qPrintable(warn.first()));
        QVERIFY(warn.first().endsWith("— waiting for login trigger from Web UI"));
        QVERIFY(!log.lines().join('\n').contains("hunter2"));
        // Gives a LOGIN sent by mistake time to reach the peer before its absence is checked.
        QTest::qWait(50);
        QVERIFY(m_peer->lines().filter("LOGIN").isEmpty());
    }

    void unregisteredDeviceBlocksReconnects()
    {
        // Differs from the hwid the account is bound to, so the peer refuses the device although
        // callsign and password are right.
        writeConfig({{"hwid", "ffffffffffffffffffffffffffffffff"}});
        connectNow();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        QVERIFY(m_peer->waitForLine("QUIT", 3000));
        QTRY_VERIFY(!gw.serverConnected);
        QVERIFY(gw.reconnectBlocked);
        // 250 + 2 * 100 = 450 ms, past both the reconnect delay and the first retry. A connection
        // count that is still 1 then shows that neither was started.
        QTest::qWait(appTiming().reconnectMs + appTiming().retryInitialMs * 2);
        QCOMPARE(m_peer->connectionCount(), 1);
        QVERIFY(!connectRetryPending());
    }

    void deviceRefusalMessages_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("refused"); // the device: no more reconnects
        // Either phrase alone is enough to count as a refusal of the device; the third row
        // contains neither and must leave the connection up.
        QTest::newRow("only Perangkat") << "Perangkat diblokir" << true;
        QTest::newRow("only tidak terdaftar") << "Akun tidak terdaftar" << true;
        QTest::newRow("neither") << "Password salah" << false;
    }
    void deviceRefusalMessages()
    {
        QFETCH(QString, message);
        QFETCH(bool, refused);
        // The wrong password makes the peer answer with an ordinary rejection, which keeps the
        // connection open. The test can then send the message under test over it.
        writeConfig({{"password", "wrong"}});
        connectNow();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        LogCapture log;
        m_peer->send(0, "LOGIN_FAILED|" + message);
        // The whole quoted message is matched, so the peer's own rejection, which has a different
        // text, is not counted.
        QTRY_COMPARE(log.count("W [Appliance] Login failed: \"" + message + "\""), 1);
        QCOMPARE(gw.reconnectBlocked, refused);
        if (refused) {
            QVERIFY(m_peer->waitForLine("QUIT", 3000));
            QTRY_VERIFY(!gw.serverConnected);
            QVERIFY(!connectRetryPending());
        } else {
            QCOMPARE(tcpClient->state(), QAbstractSocket::ConnectedState);
            QVERIFY(gw.serverConnected);
        }
    }

    void refusedJoinIsShownUntilAJoinSucceeds()
    {
        writeConfig({{"default_room", "Lobby"}});
        connectNow();
        QTRY_COMPARE(gw.currentRoom, QString("Lobby"));
        QCOMPARE(statusFile().value("login_error").toString(), QString());

        // The peer sends this unasked, while the client is in Lobby. The refusal lands in
        // login_error but leaves logged_in true, and the next JOIN_OK clears the text again.
        m_peer->send(0, "JOIN_FAILED|Room penuh");
        QTRY_COMPARE(statusFile().value("login_error").toString(), QString("Room penuh"));
        QCOMPARE(statusFile().value("logged_in").toBool(), true);

        m_peer->send(0, "JOIN_OK|Jawa");
        QTRY_COMPARE(statusFile().value("room").toString(), QString("Jawa"));
        QCOMPARE(statusFile().value("login_error").toString(), QString());
    }

    void ordinaryRejectionKeepsTheConnection()
    {
        writeConfig({{"password", "wrong"}});
        connectNow();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        // Time for the refusal to reach the client and for a wrong QUIT to get back to the peer.
        QTest::qWait(100);
        QVERIFY(gw.serverConnected);
        QVERIFY(!gw.reconnectBlocked);
        QCOMPARE(tcpClient->state(), QAbstractSocket::ConnectedState);
        QVERIFY(m_peer->lines().filter("QUIT").isEmpty());
    }

    // New credentials from the web UI that the server refuses do not cost
    // the login it accepted: they go back into the configuration and log in
    // again, and meanwhile the status shows no account, room or voice.
    void refusedNewLoginRestoresTheAcceptedOne()
    {
        writeConfig({{"default_room", "Lobby"}});
        connectNow();
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 3000));
        QTRY_COMPARE(statusFile().value("room").toString(), QString("Lobby"));
        QCOMPARE(statusFile().value("user_id").toInt(), 17);

        QJsonObject atRefusal;
        // The refused state lasts only until the old login is accepted again, so polling could
        // miss it. The snapshot is taken inside the signal instead, after the slots connected
        // earlier have run.
        const QMetaObject::Connection seen =
            QObject::connect(tcpClient, &TcpClient::loginResult, [&](bool ok, const QString &) {
                if (!ok)
                    atRefusal = statusFile();
            });
        QFile trigger(loginTriggerPath());
        QVERIFY(trigger.open(QIODevice::WriteOnly));
        trigger.write(R"({"action":"login","callsign":"yb1new","password":"typo"})");
        // Closed before the poll so that the login request is complete on disk. Calling
        // pollLoginTrigger directly avoids waiting for a timer.
        trigger.close();
        pollLoginTrigger();
        QVERIFY(m_peer->waitForLine("LOGIN YB1NEW typo", 3000));
        QVERIFY(m_peer->waitForLine("LOGIN YB1ABC s3cret 0123456789abcdef0123456789abcdef", 3000));
        // The lambda refers to a local of this test while tcpClient lives on, so the connection is
        // cut as soon as the snapshot is taken.
        QObject::disconnect(seen);

        // Compared as QJsonValue, because a missing key is Undefined and differs from false, 0 and
        // "". Converted with toBool or toInt, it would look the same as the expected value.
        QCOMPARE(atRefusal.value("logged_in"), QJsonValue(false));
        QCOMPARE(atRefusal.value("user_id"), QJsonValue(0));
        QCOMPARE(atRefusal.value("is_admin"), QJsonValue(false));
        QCOMPARE(atRefusal.value("room"), QJsonValue(""));
        QCOMPARE(atRefusal.value("udp_ready"), QJsonValue(false));
        QCOMPARE(atRefusal.value("login_refused_callsign"), QJsonValue("YB1NEW"));
        QCOMPARE(atRefusal.value("login_kept_callsign"), QJsonValue("YB1ABC"));
        QCOMPARE(config().value("callsign").toString(), QString("YB1ABC"));
        QCOMPARE(config().value("password").toString(), QString("s3cret"));

        // Logged in again as before, back in the room.
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 3000));
        QTRY_COMPARE(statusFile().value("room").toString(), QString("Lobby"));
        const QJsonObject status = statusFile();
        QCOMPARE(status.value("logged_in"), QJsonValue(true));
        QCOMPARE(status.value("user_id"), QJsonValue(17));
        // The names and the error text outlast the successful login with the old account, so the
        // web UI can still show what became of the new one.
        QCOMPARE(status.value("login_refused_callsign"), QJsonValue("YB1NEW"));
        QCOMPARE(status.value("login_kept_callsign"), QJsonValue("YB1ABC"));
        QCOMPARE(status.value("login_error"), QJsonValue("Callsign atau password salah"));
        QVERIFY(!QFile::exists(loginTriggerPath()));
    }

    void lostConnectionReconnectsAndRejoinsLastRoom()
    {
        writeConfig({{"default_room", "Lobby"}});
        connectNow();
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 3000));
        QTRY_COMPARE(gw.currentRoom, QString("Lobby"));
        // The room's members as last published.
        QFile members(m_root.path() + "/tmp/vokar-userlist.json");
        // The test plants a member and a count of 1 so that their clearing on the loss can be told
        // from a list that was empty anyway.
        QVERIFY(members.open(QIODevice::WriteOnly | QIODevice::Truncate));
        members.write(R"([{"user_id": 9, "callsign": "YB9XYZ"}])");
        members.close();
        gw.roomUserCount = 1;
        QElapsedTimer lost;
        lost.start();
        m_peer->dropConnections();
        QTRY_VERIFY(!gw.serverConnected);
        QCOMPARE(gw.currentRoom, QString());
        // Out of the room: no members, in the file and in the status.
        QVERIFY(members.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(members.readAll()), QJsonDocument(QJsonArray()));
        members.close();
        QCOMPARE(statusFile().value("users_in_room"), QJsonValue(0));
        QVERIFY(m_peer->waitForConnections(2, 3000));
        // Allows 20 ms below the configured 250 ms for timer inaccuracy. An immediate reconnect
        // would still fail.
        QVERIFY2(lost.elapsed() >= appTiming().reconnectMs - 20, qPrintable(QString::number(lost.elapsed())));
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 3000));
    }

    void reconnectLeavesAConnectionMadeMeanwhileAlone()
    {
        // With both rooms empty no join follows the login, and with automatic PING answers off the
        // only PONG is the one sent by hand below.
        writeConfig({{"last_room", ""}, {"default_room", ""}});
        m_peer->setAutoAnswer("PING", false);
        appTiming().reconnectMs = 1000; // room for the login traffic to settle first
        connectNow();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        QElapsedTimer lost;
        lost.start();
        m_peer->dropConnections();
        QTRY_VERIFY(!gw.serverConnected);
        // A login trigger connects before the reconnect is due.
        LogCapture log;
        connectNow();
        QVERIFY(m_peer->waitForConnections(2, 3000));
        QVERIFY(m_peer->waitForLine("USER_GET_INFO", 3000));
        QTest::qWait(50);
        // Guards the scenario itself: on a slow run the reconnect could already be due here, and
        // the half-line check would prove nothing.
        QVERIFY(lost.elapsed() < appTiming().reconnectMs);
        tcpClient->sendPing();
        QVERIFY(m_peer->waitForLine("PING", 3000));
        // The reconnect falls due while a line is only half received.
        m_peer->sendRaw(1, "PO");
        // Waits until about 1100 ms after the loss; with 300 ms gone, that is 800 ms more. A
        // reconnect that reopened the socket would lose the "PO", and the "NG" would no longer
        // complete a PONG.
        QTest::qWait(appTiming().reconnectMs + 100 - int(lost.elapsed()));
        m_peer->sendRaw(1, "NG\n");
        QTRY_VERIFY(gw.pingMs > 0.0f);
        // The capture began after the loss, so the one entry is connectNow's own attempt.
        QCOMPARE(log.count("[TCP] Connecting to"), 1);
        QCOMPARE(m_peer->connectionCount(), 2);
    }

    void failedAttemptsRetryWithBackoff()
    {
        m_peer->stopListening();
        LogCapture log;
        connectNow();
        // The fourth message is logged when its wait begins, so it appears after roughly 100 + 200
        // + 400 ms. Four entries are also what the indexing below needs.
        QTRY_VERIFY_WITH_TIMEOUT(log.count("[Server] Connect failed — retrying in") >= 4, 5000);
        QList<int> delays;
        const QRegularExpression re("retrying in (\\d+) ms");
        for (const QString &l : log.matching("retrying in"))
            delays.append(re.match(l).captured(1).toInt());
        // 100, 200, 400, 400 with about 10 % jitter.
        const int expected[] = {100, 200, 400, 400};
        // A tenth of the value plus 1 ms for rounding: 100 may be off by 11, 200 by 21 and 400 by
        // 41.
        for (int i = 0; i < 4; ++i)
            QVERIFY2(qAbs(delays[i] - expected[i]) <= expected[i] / 10 + 1,
                     qPrintable(QString::number(delays[i])));
        QVERIFY(log.matching("retrying in").first().startsWith("D [Server]"));

        // Back online: the next retry connects and the delay starts over.
        QVERIFY(m_peer->resumeListening());
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        QTRY_VERIFY(gw.serverConnected);
        // Compared exactly, so this is the base delay without jitter, back at 100 ms after having
        // reached 400.
        QCOMPARE(connectRetryDelayMs(), appTiming().retryInitialMs);
    }

    void failedReconnectIsRetriedFromTheFirstDelay()
    {
        connectNow();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        LogCapture log;
        // Listening stops before the connection is dropped, so the reconnect after 250 ms finds no
        // server and has to hand over to the retry, which begins at 100 ms.
        m_peer->stopListening();
        m_peer->dropConnections();
        QTRY_VERIFY(!gw.serverConnected);
        QTRY_VERIFY_WITH_TIMEOUT(log.count("retrying in") == 1, 3000);
        const QRegularExpression re("retrying in (\\d+) ms");
        const int delay = re.match(log.matching("retrying in").first()).captured(1).toInt();
        QVERIFY2(qAbs(delay - appTiming().retryInitialMs) <= appTiming().retryInitialMs / 10 + 1,
                 qPrintable(QString::number(delay)));
        QVERIFY(m_peer->resumeListening());
        QVERIFY(m_peer->waitForConnections(2, 3000));
        QTRY_VERIFY(gw.serverConnected);
    }

    void noRetryWhileBlocked()
    {
        m_peer->stopListening();
        // Set after init has cleared it. The failed attempt must then schedule nothing; 300 ms of
        // waiting would cover the first retry with its jitter.
        gw.reconnectBlocked = true;
        LogCapture log;
        connectNow();
        QTest::qWait(appTiming().retryInitialMs * 3);
        QCOMPARE(log.count("retrying in"), 0);
        QVERIFY(!connectRetryPending());
    }

    void reloginInRoomOnlyAsksForRooms()
    {
        m_peer->setRooms({"Lobby", "Jawa"});
        writeConfig({{"default_room", "Lobby"}});
        connectNow();
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 3000));
        QTRY_COMPARE(gw.currentRoom, QString("Lobby"));
        QVERIFY(m_peer->waitForLine("ROOMS", 3000));
        // A second login over the same connection, with the client still in Lobby. It asks for
        // ROOMS but must not join again.
        QVERIFY(tcpClient->login("YB1ABC", "s3cret", "0123456789abcdef0123456789abcdef"));
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        QVERIFY(m_peer->waitForLine("ROOMS", 3000));
        // 150 ms is past the join delay of 100, so a second JOIN would have been sent by now.
        QTest::qWait(appTiming().joinDelayMs + 50);
        QCOMPARE(m_peer->lines().filter(QRegularExpression("^JOIN")).size(), 1);

        // A re-login started by the web UI rejoins its room; an open squelch
        // transmits again into it.
        gw.rejoinRoom = "Jawa";
        gw.transmitting = true;
        QVERIFY(tcpClient->login("YB1ABC", "s3cret", "0123456789abcdef0123456789abcdef"));
        QVERIFY(m_peer->waitForLine("JOIN Jawa", 3000));
        // The wish to rejoin is used up by the join; left set, it would steer a later login as
        // well.
        QVERIFY(gw.rejoinRoom.isEmpty());
        QVERIFY(m_peer->waitForLine("TX_START \"Jawa\"", 3000));
        QVERIFY(gw.transmitting);
    }

    void adminGetsAccountListAndOnlineUsers()
    {
        writeConfig({{"callsign", "YB9ADM"}, {"password", "adm1n"}, {"default_room", "Lobby"}});
        connectNow();
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 3000));
        QVERIFY(m_peer->waitForLine("ONLINE_USERS", 3000));
        QVERIFY(m_peer->waitForLine("ADMIN_GET_ALL_USERS", 3000));
        // An admin login asks for the account list instead of its own user info, which the
        // ordinary account requests.
        QVERIFY(m_peer->lines().filter("USER_GET_INFO").isEmpty());
        QCOMPARE(config().value("is_admin").toBool(), true);
    }

    void pendingCosTransmitsOnJoinAndLeaveStopsIt()
    {
        writeConfig({{"default_room", "Lobby"}});
        // Set before there is a room to transmit into. The join turns it into a TX_START and
        // clears it, so the request is neither lost nor sent twice.
        gw.cosPending = true;
        connectNow();
        QVERIFY(m_peer->waitForLine("JOIN Lobby", 3000));
        QVERIFY(m_peer->waitForLine("TX_START \"Lobby\"", 3000));
        QVERIFY(gw.transmitting);
        QVERIFY(!gw.cosPending);
        tcpClient->leaveRoom();
        // The line still names Lobby, so transmission is stopped before the room is forgotten.
        QVERIFY(m_peer->waitForLine("TX_STOP \"Lobby\"", 3000));
        QTRY_VERIFY(gw.currentRoom.isEmpty());
        QVERIFY(!gw.transmitting);
        QCOMPARE(gw.roomUserCount, 0);
    }

    void pongGivesPingMs()
    {
        m_peer->setAutoAnswer("PING", false);
        connectNow();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        // Latency counts from the most recent PING, not from the first one
        // still unanswered.
        tcpClient->sendPing();
        QVERIFY(m_peer->waitForLine("PING", 3000));
        QTest::qWait(200);
        tcpClient->sendPing();
        // Both PINGs must have arrived, so that the 40 ms below start after the second one.
        QTRY_COMPARE(m_peer->lines().count("PING"), 2);
        QTest::qWait(40);
        m_peer->send(0, "PONG");
        QTRY_VERIFY(gw.pingMs >= 40.0f);
        // Counted from the second PING the result is a little over 40 ms, from the first it would
        // be at least 240. The bound of 150 separates the two with room for a slow run.
        QVERIFY2(gw.pingMs < 150.0f, qPrintable(QString::number(gw.pingMs)));
        writeStatusFile();
        // toInt gives 0 for a number with a fraction, so the file has to hold whole milliseconds,
        // cut off and not rounded: 41.7 becomes 41.
        QCOMPARE(statusFile().value("ping_ms").toInt(), int(gw.pingMs));
    }
};

// Sockets and timers need an event loop but no display, so the tests run on a QCoreApplication.
QTEST_GUILESS_MAIN(TestConnection)
#include "test_connection.moc"
