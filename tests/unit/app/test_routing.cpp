// Squelch-driven transmission and the routing of frames, against the server peer.
#include "app/connection.h"
#include "app/ptt.h"
#include "app/routing.h"
#include "app/startup.h"
#include "app/timing.h"
#include "audio/codec.h"
#include "audio/engine.h"
#include "audio/sealing.h"
#include "config/config.h"
#include "control/tcpclient.h"
#include "state/gateway.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/testroot.h"
#include "tests/support/peers/serverpeer.h"

#include <QDir>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

// The tests drive one global gateway: gw, tcpClient, audioEngine and the board link outlive a
// single test. For that reason init() resets the state and makes a new peer, while cleanup()
// unhooks whatever the test installed. A test that sets another global must put it back itself.
class TestRouting : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // Made anew in init() and deleted at the end of cleanup(), after the client has disconnected,
    // so that accounts, rooms and received lines do not carry over between tests.
    std::unique_ptr<ServerPeer> m_peer;

    // Without a readable file this gives an empty object, in which toBool() reads false. A check
    // for false therefore means something only after the same value has been seen as true.
    QJsonObject statusFile() const
    {
        QFile f(m_root.path() + "/tmp/vokar-status.json");
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
    }

    // Connected and logged in; joined to Lobby when asked.
    void bringUp(bool join)
    {
        // The configuration goes through a real file, as the daemon reads it. The port comes from
        // the peer, so listen() must have succeeded before this helper runs.
        QDir().mkpath(m_root.path() + "/config");
        QFile f(m_root.path() + "/config/config.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(QJsonObject{{"server_address", "127.0.0.1"},
                                          {"server_port", int(m_peer->port())},
                                          {"callsign", "YB1ABC"},
                                          {"password", "pw"},
                                          {"hwid", "0123456789abcdef0123456789abcdef"},
                                          {"default_room", join ? "Lobby" : ""}})
                    .toJson());
        f.close();
        // The file has to be written and closed by now, because the connection below uses the
        // address, port and login that this call loads.
        reloadConfig();
        connectToConfiguredServer();
        QVERIFY(m_peer->waitForLine("LOGIN ", 3000));
        if (join) {
            QVERIFY(m_peer->waitForLine("JOIN Lobby", 3000));
            QTRY_COMPARE(gw.currentRoom, QString("Lobby"));
        } else {
            // With an empty default room there is no JOIN to wait for. The user info request
            // serves as the sign that the login is through.
            QTRY_VERIFY(!m_peer->lines().filter("USER_GET_INFO").isEmpty());
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // The root is set before the network is set up and before any test reads or writes a file,
        // so that paths resolve inside the temporary directory.
        setTestRoot(m_root.path());
        QDir().mkpath(m_root.path() + "/tmp");
        // appTiming() hands out a reference, so these writes change the running values. Each delay
        // is at most 40 ms, below the 50 ms that tests wait before checking that nothing more has
        // come and the 60 ms wait in cleanup(). Raise those waits along with the delays.
        AppTiming &t = appTiming();
        t.joinDelayMs = 20;
        t.roomsAfterJoinMs = 30;
        t.roomsWhenInRoomMs = 10;
        t.userInfoDelayMs = 40;
        t.onlineUsersAfterJoinMs = 10;
        setupNetwork();
    }

    void init()
    {
        // Resets come before the new peer, so a test starts with no room, no pending squelch and
        // no keyed radio from its predecessor.
        resetGatewayState();
        resetSquelchGate();
        resetPtt();
        m_peer = std::make_unique<ServerPeer>();
        QVERIFY(m_peer->listen());
        // Callsign and password must match what bringUp() writes to the configuration. The 17
        // returns in the LOGIN_OK and USER_LIST rows as the number of YB1ABC.
        m_peer->addAccount("YB1ABC", "pw", QString(), false, 17);
        m_peer->setRooms({"Lobby", "Jawa"});
    }

    void cleanup()
    {
        // The Recorder of a keying test is a local object and is gone by now, so the link is
        // dropped before the disconnect can cause a write to it.
        setPttLink(nullptr);
        // Set ahead of the disconnect, since a reconnect started here would aim at the peer that
        // is deleted below.
        gw.reconnectBlocked = true;
        tcpClient->disconnectFromServer();
        QTRY_VERIFY(tcpClient->state() == QAbstractSocket::UnconnectedState);
        // Delayed requests of up to 40 ms run out here, while the peer still exists, and not in
        // the middle of the next test.
        QTest::qWait(60);
        m_peer.reset();
    }

    // What the server says after a member keyed the radio: the lines to the board.
    void serverLinesAfterKeying_data()
    {
        // "lines" are fed to the client in order once the radio is keyed; "ptt" is what the board
        // must receive after that, without the PTT:1 of the keying itself.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("ptt");
        const QStringList released{"PTT:0"};
        QTest::newRow("leave") << QStringList{"LEAVE_OK"} << released;
        QTest::newRow("moved") << QStringList{"MOVED|Jawa"} << released;
        QTest::newRow("join of another room") << QStringList{"JOIN_OK|Jawa"} << released;
        // The room does not change, so the member who is talking keeps the radio keyed and nothing
        // is written.
        QTest::newRow("join of the same room") << QStringList{"JOIN_OK|Lobby"} << QStringList();
        QTest::newRow("kicked") << QStringList{"KICKED|bye"} << released;
        QTest::newRow("a new login on the connection")
            << QStringList{"LOGIN_OK|0123456789abcdef|YB1ABC|false|17"} << released;
        QTest::newRow("list of another room changes nothing")
            << QStringList{"USER_LIST|Jawa|5|YC3AAA|YC3AAA|RX|1"} << QStringList();
        // The single PTT:0 belongs to LEAVE_OK. The list that follows has a talker, but for a room
        // the gateway is not in, so no PTT:1 may come.
        QTest::newRow("after the leave another room's talker keys nothing")
            << QStringList{"LEAVE_OK", "USER_LIST|Jawa|5|YC3AAA|YC3AAA|TX|1"} << released;
        // The comma lists run in parallel: yb1abc goes with TX and YC2XYZ with RX. The gateway's
        // own entry must be recognised whatever its case and must not count as a talker, which
        // leaves nobody talking and releases the radio.
        QTest::newRow("own entry in lower case, member silent")
            << QStringList{"USER_LIST|Lobby|17,9|yb1abc,YC2XYZ|a,b|TX,RX|1,1"} << released;
    }
    void serverLinesAfterKeying()
    {
        QFETCH(QStringList, lines);
        QFETCH(QStringList, ptt);
        // Stands in for the board and keeps each write as text, in order, so that a repeated or
        // surplus write shows up in the comparison.
        struct Recorder : PttLink
        {
            bool usable() const override { return true; }
            void write(bool keyed) override { sent << (keyed ? "PTT:1" : "PTT:0"); }
            QStringList sent;
        } board;
        setPttLink(&board);
        bringUp(true);
        // Lines go straight into the client's parser and skip the socket. The keying is thus
        // visible on the next line without a wait.
        tcpClient->processLine("USER_LIST|Lobby|9|YC2XYZ|YC2XYZ|TX|1");
        QCOMPARE(board.sent, QStringList{"PTT:1"});
        board.sent.clear();
        for (const QString &line : lines)
            tcpClient->processLine(line);
        QTRY_COMPARE(board.sent, ptt);
        // QTRY_COMPARE succeeds at the first match, which for an empty list is at once. The wait
        // and the second comparison catch a write that comes late.
        QTest::qWait(50);
        QCOMPARE(board.sent, ptt);
    }

    void cosInRoomStartsAndStops()
    {
        bringUp(true);
        LogCapture log;
        onCosChanged(true);
        // The status file says transmitting by the time the line leaves.
        QCOMPARE(statusFile().value("transmitting").toBool(), true);
        QVERIFY(m_peer->waitForLine("TX_START \"Lobby\"", 2000));
        QVERIFY(log.lines().contains("I [TX] \"YB1ABC\" TX — \"Lobby\""));
        // Stopping is checked from three sides as well: the line to the server, the status file
        // and the log.
        onCosChanged(false);
        QVERIFY(m_peer->waitForLine("TX_STOP \"Lobby\"", 2000));
        QCOMPARE(statusFile().value("transmitting").toBool(), false);
        QVERIFY(log.lines().contains("I [TX] \"YB1ABC\" RX"));
    }

    void cosBeforeJoinWaitsForTheJoin()
    {
        bringUp(false);
        LogCapture log;
        onCosChanged(true);
        // A second opening while pending is logged again, hence the count of 2, but must not queue
        // a second start: one TX_START is expected at the end.
        onCosChanged(true);
        QCOMPARE(log.count("[COS] ACTIVE — room belum join, TX pending"), 2);
        QVERIFY(gw.cosPending);
        QVERIFY(!gw.transmitting);
        // Joining is what turns the pending squelch into a transmission, with no further squelch
        // edge. The start names Jawa, the room just joined.
        QVERIFY(tcpClient->joinRoom("Jawa"));
        QVERIFY(m_peer->waitForLine("TX_START \"Jawa\"", 2000));
        QVERIFY(gw.transmitting);
        QVERIFY(!gw.cosPending);
        QCOMPARE(m_peer->lines().filter("TX_START").size(), 1);
    }

    void cosFallingWhilePendingCancelsIt()
    {
        bringUp(false);
        onCosChanged(true);
        onCosChanged(false);
        QVERIFY(!gw.cosPending);
        QVERIFY(tcpClient->joinRoom("Jawa"));
        QTRY_COMPARE(gw.currentRoom, QString("Jawa"));
        // The join would have started a pending transmission, so a wrong one gets 50 ms to reach
        // the peer. The filter "TX_" covers starts and stops alike.
        QTest::qWait(50);
        QVERIFY(m_peer->lines().filter("TX_").isEmpty());
    }

    void cosWithTheServerDownSendsNothing()
    {
        // The room is set by hand and no connection is made. The transmitting flag must follow the
        // squelch all the same, and the squelch must not open a connection.
        gw.currentRoom = "Lobby"; // as if the link had just gone
        onCosChanged(true);
        QVERIFY(gw.transmitting);
        onCosChanged(false);
        QVERIFY(!gw.transmitting);
        QCOMPARE(m_peer->connectionCount(), 0);
    }

    void framesWithoutUdpAreDroppedAndWarnedThreeTimes()
    {
        LogCapture log;
        onEncodedFrame(QByteArray(40, 'x')); // not transmitting: silent, not counted
        QCOMPARE(gw.droppedFrameWarnings, 0);
        gw.transmitting = true;
        // Six frames, so that the counter and the log part ways: the counter goes on to 6 while
        // the log stops after the third warning.
        for (int i = 0; i < 6; ++i)
            onEncodedFrame(QByteArray(40, 'x'));
        QCOMPARE(gw.droppedFrameWarnings, 6);
        QCOMPARE(log.count("[Appliance] TX tapi UDP belum ready — frame dropped"), 3);
    }

    // The engine encodes the uplink while the gateway transmits, from
    // whichever start to whichever end.
    void uplinkIsEncodedOnlyWhileTransmitting_data()
    {
        // "pending" opens the squelch before the room is joined; "end" names the event that
        // finishes the transmission.
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("end");
        QTest::newRow("squelch in the room, squelch closes") << false << "squelch";
        QTest::newRow("squelch before the join, room left") << true << "leave";
        QTest::newRow("squelch in the room, server lost") << false << "server";
    }
    void uplinkIsEncodedOnlyWhileTransmitting()
    {
        QFETCH(bool, pending);
        QFETCH(QString, end);
        FakeBackend backend;
        std::unique_ptr<AudioEngine> engine = makeDrivenEngine(backend, FakeDeviceSpec());
        QVERIFY(engine);
        // audioEngine does not own the engine. The guard is declared after the unique_ptr and so
        // runs before it, clearing the pointer before the engine is destroyed, also when a failed
        // check returns early.
        audioEngine = engine.get();
        const auto uninstall = qScopeGuard([] { audioEngine = nullptr; });
        engine->setUplinkWanted(gw.transmitting); // as start-up does
        bringUp(!pending);
        QVERIFY(!engine->isUplinkWanted());
        onCosChanged(true);
        if (pending) {
            // An open squelch alone is not enough: until the join there is no transmission, and
            // the engine must not encode.
            QVERIFY(!engine->isUplinkWanted());
            QVERIFY(tcpClient->joinRoom("Lobby"));
            QVERIFY(m_peer->waitForLine("TX_START \"Lobby\"", 2000));
        }
        QVERIFY(engine->isUplinkWanted());
        if (end == "squelch")
            onCosChanged(false);
        else if (end == "leave")
            tcpClient->processLine("LEAVE_OK");
        else
            m_peer->dropConnections();
        // A dropped connection is noticed only through the event loop, hence the retry. The uplink
        // is then checked without one, as it must go off together with the flag.
        QTRY_VERIFY(!gw.transmitting);
        QVERIFY(!engine->isUplinkWanted());
    }

    // Frames that cannot be sealed are withheld: one warning per over.
    void withheldVoiceIsWarnedOncePerOver()
    {
        FakeBackend backend;
        std::unique_ptr<AudioEngine> engine = makeDrivenEngine(backend, FakeDeviceSpec());
        QVERIFY(engine && engine->openCapture());
        audioEngine = engine.get();
        const auto uninstall = qScopeGuard([] { audioEngine = nullptr; });
        connect(engine.get(), &AudioEngine::voiceWithheld, onVoiceWithheld);
        // The key has 31 bytes, one fewer than the 32-byte key with which
        // newRoomKeyStartsTheDownlinkAfresh seals a frame.
        engine->setRoomKey(QByteArray(31, 'r').toBase64());
        engine->setUplinkWanted(false);
        gw.currentRoom = "Lobby"; // no server: the squelch still makes an over
        LogCapture log;
        // One round is 960 samples at 48000 Hz, 20 ms of tone, placed in the fake device and read
        // by calling the capture slot directly.
        const auto frames = [&](int n) {
            for (int i = 0; i < n; ++i) {
                backend.capture->captureData = sineFrame(960, 1000.0, 48000, 8000.0);
                engine->capturePath().onInputReadyRead();
            }
        };
        const QString warning = "[TX] Room key cannot be used for sealing — voice not sent";
        frames(2);
        QCOMPARE(log.count(warning), 0);
        // Three frames in the first over give one warning, and the two after it add none, so the
        // count is 1. The second over must warn again and bring it to 2.
        for (int over = 1; over <= 2; ++over) {
            onCosChanged(true);
            frames(3);
            onCosChanged(false);
            frames(2);
            QCOMPARE(log.count(warning), over);
        }
    }

    // A closed port can report neither a ready board nor an open squelch.
    void closedBoardPortClearsReadyAndSquelch()
    {
        // The three values are first seen as true, so that false further down is a change and not
        // a missing file.
        onBoardPortChanged(true);
        onBoardReadyChanged(true);
        onCosChanged(true);
        QJsonObject status = statusFile();
        QCOMPARE(status.value("board_open").toBool(), true);
        QCOMPARE(status.value("board_ready").toBool(), true);
        QCOMPARE(status.value("cos").toBool(), true);

        onBoardPortChanged(false);
        status = statusFile();
        QCOMPARE(status.value("board_open").toBool(), false);
        QCOMPARE(status.value("board_ready").toBool(), false);
        QCOMPARE(status.value("cos").toBool(), false);
    }

    void timeoutAndRoomKeyWithoutObjectsChangeNothing()
    {
        gw.pttKeyed = true;
        // With no link there is nothing to release the radio through, so the timeout must leave
        // the flag as it was.
        onDownlinkTimeout(); // no board link
        QVERIFY(gw.pttKeyed);
        onRoomKey("AAAA"); // no engine
        // No engine is installed, and the test passes if both calls simply return.
        onUdpAudio(5, QByteArray(50, 'x'));
    }

    void newRoomKeyStartsTheDownlinkAfresh()
    {
        FakeBackend backend;
        std::unique_ptr<AudioEngine> engine = makeDrivenEngine(backend, FakeDeviceSpec());
        QVERIFY(engine && engine->openPlayback());
        audioEngine = engine.get();
        const auto uninstall = qScopeGuard([] { audioEngine = nullptr; });
        EncoderPtr encoder = createEncoder(48000, 1, 32000, 5);
        auto frame = [&] { return encodeFrame(encoder.get(), sineFrame(960, 1000.0, 48000, 8000.0), 960); };
        for (int i = 0; i < 3; ++i)
            onUdpAudio(7, frame());
        // One decoded frame is 960 samples of two bytes, 1920 bytes. All three come from sender 7
        // and share one decoder.
        QCOMPARE(engine->bufferedBytes(), 3 * 1920);
        QCOMPARE(engine->decoderCount(), 1);

        const QByteArray key(32, 'n');
        onRoomKey(QString::fromLatin1(key.toBase64()));
        // Audio buffered under the old key and the decoder's state both go when the key changes. A
        // frame sealed with the new key then starts from zero and leaves exactly 1920 bytes.
        QCOMPARE(engine->bufferedBytes(), 0);
        QCOMPARE(engine->decoderCount(), 0);
        onUdpAudio(7, ::sealFrame(key, frame()));
        QCOMPARE(engine->bufferedBytes(), 1920);
    }
};

// The sockets and timers need an event loop, which this main provides without a GUI.
QTEST_GUILESS_MAIN(TestRouting)
#include "test_routing.moc"
