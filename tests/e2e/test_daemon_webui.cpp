// The real daemon driven through the exchange directory only, as the web UI
// drives it: first setup by login trigger, a command file, the published lists.
#include "tests/support/peers/boardpeer.h"
#include "tests/support/peers/daemonprocess.h"
#include "tests/support/peers/serverpeer.h"
#include "tests/support/peers/webuipeer.h"

#include <QtTest>

namespace {
const char *kHwid = "0123456789abcdef0123456789abcdef";
}

class TestDaemonWebUi : public QObject
{
    Q_OBJECT

private slots:
    void firstSetupCommandsAndLists()
    {
        ServerPeer peer;
        QVERIFY(peer.listen());
        peer.addAccount("YB1ABC", "s3cret", kHwid, true, 17);
        peer.setRooms({"Lobby", "Net 2"});
        // Not set up yet: no credentials.
        QVERIFY(DaemonProcess::prepareRoot(QJsonObject{{"server_address", "127.0.0.1"},
                                                       {"server_port", int(peer.port())},
                                                       {"hwid", kHwid},
                                                       {"default_room", "Lobby"},
                                                       {"serial_port", ""},
                                                       {"audio_input", "vokar_test"}}));
        DaemonProcess daemon;
        QVERIFY(daemon.start());
        QVERIFY(daemon.waitForLog("Cannot login — callsign or password empty", 5000));

        WebUiPeer webui(DaemonProcess::exchangeDir());
        QVERIFY(webui.dropLogin("yb1abc", "s3cret"));
        QVERIFY(peer.waitForLine(QString("LOGIN YB1ABC s3cret ") + kHwid, 5000));
        QVERIFY(!webui.loginPending());
        QCOMPARE(DaemonProcess::readJson(DaemonProcess::configPath()).value("callsign").toString(),
                 QString("YB1ABC"));
        QVERIFY(peer.waitForLine("JOIN Lobby", 3000));

        // Lists asked for after the login reach their files.
        QVERIFY(WebUiPeer::waitFor([&] { return webui.rooms() == QJsonArray({"Lobby", "Net 2"}); }, 5000));
        QVERIFY(WebUiPeer::waitFor([&] { return !webui.adminUsers().isEmpty(); }, 5000));
        QCOMPARE(webui.adminUsers().at(0)["callsign"].toString(), QString("YB1ABC"));

        // Two commands dropped together run in name order at the next tick.
        QVERIFY(!webui.dropCommand("join", {{"room", "Net 2"}}).isEmpty());
        QVERIFY(!webui.dropCommand("admin_create_room", {{"name", "Net 3"}}).isEmpty());
        QVERIFY(peer.waitForLine("JOIN Net 2", 3000));
        QVERIFY(peer.waitForLine("ADMIN_CREATE_ROOM \"Net 3\" 50", 3000));
        QVERIFY(WebUiPeer::waitFor([&] { return webui.status().value("room").toString() == "Net 2"; }, 5000));
        QVERIFY(webui.pendingCommands().isEmpty());

        QVERIFY(!webui.dropCommand("tx_stop_emergency").isEmpty());
        QVERIFY(daemon.waitForLog("[TX] Emergency TX_STOP — siap shutdown", 3000));
        QCOMPARE(daemon.terminate(), 0);
    }

    // An administrator's gateway on air with a board: the operator's gain
    // reaches the file with the next save, the emergency stop ends the
    // transmission and releases PTT, and the server's lists are published.
    void operatorCommandsOnAir()
    {
        ServerPeer peer;
        peer.setHost(ServerPeer::uniqueLoopbackAddress());
        QVERIFY(peer.listen());
        QVERIFY(peer.enableVoice(8082));
        peer.addAccount("YB9ADM", "adm1n", QString(), true, 18);
        peer.setRooms({"Lobby", "Net 2"});
        BoardPeer board;
        QVERIFY(board.open());
        board.setAutoReply(true);
        connect(&board, &BoardPeer::slaveOpened, &board, [&board] { board.sendReady(); });
        QVERIFY(DaemonProcess::prepareRoot(QJsonObject{{"server_address", peer.host().toString()},
                                                       {"server_port", int(peer.port())},
                                                       {"callsign", "YB9ADM"},
                                                       {"password", "adm1n"},
                                                       {"hwid", kHwid},
                                                       {"default_room", "Lobby"},
                                                       {"serial_port", board.slavePath()},
                                                       {"audio_input", "vokar_test"}}));
        DaemonProcess daemon;
        QVERIFY(daemon.start());
        QVERIFY(peer.waitForLine("JOIN Lobby", 5000));
        QVERIFY(board.waitForLine("CONFIG:COS_HIGH:1", 5000));
        WebUiPeer webui(DaemonProcess::exchangeDir());

        // Logged in, voice link up, board open and announced.
        QVERIFY(WebUiPeer::waitFor([&] { return webui.status().value("udp_ready").toBool(); }, 5000));
        QJsonObject status = webui.status();
        QCOMPARE(status.value("logged_in"), QJsonValue(true));
        QCOMPARE(status.value("login_error"), QJsonValue(""));
        QCOMPARE(status.value("board_open"), QJsonValue(true));
        QCOMPARE(status.value("board_ready"), QJsonValue(true));

        // The server's lists as files.
        QVERIFY(WebUiPeer::waitFor([&] { return !webui.onlineUsers().isEmpty(); }, 5000));
        QCOMPARE(webui.onlineUsers().at(0)["callsign"].toString(), QString("YB9ADM"));
        peer.sendToAll("AUDIO_QUALITY|high|64000|48000|20|8");
        QVERIFY(WebUiPeer::waitFor([&] { return webui.serverInfo().value("preset").toString() == "high"; },
                                   5000));

        // The gain is set at once and written with the next save (the join).
        QVERIFY(!webui.dropCommand("set_mic_gain", {{"value", 150}}).isEmpty());
        QVERIFY(daemon.waitForLog("[Appliance] Mic gain set to 150", 3000));
        QVERIFY(DaemonProcess::readJson(DaemonProcess::configPath()).value("mic_gain").toInt() != 150);
        QVERIFY(!webui.dropCommand("join", {{"room", "Net 2"}}).isEmpty());
        QVERIFY(peer.waitForLine("JOIN Net 2", 3000));
        QVERIFY(WebUiPeer::waitFor(
            [&] {
                return DaemonProcess::readJson(DaemonProcess::configPath()).value("mic_gain").toInt() == 150;
            },
            3000));

        // On air both ways, then the emergency stop before a shutdown.
        board.sendLine("COS:1");
        QVERIFY(peer.waitForLine("TX_START \"Net 2\"", 3000));
        peer.addVirtualMember("Net 2", "YC2XYZ", 900);
        peer.setTalking("YC2XYZ", true);
        QVERIFY(board.waitForLine("PTT:1", 3000));
        board.clearLines();
        QVERIFY(!webui.dropCommand("tx_stop_emergency").isEmpty());
        QVERIFY(peer.waitForLine("TX_STOP \"Net 2\"", 3000));
        QVERIFY(board.waitForLine("PTT:0", 3000));
        QVERIFY(WebUiPeer::waitFor([&] { return !webui.status().value("transmitting").toBool(); }, 3000));
        QCOMPARE(daemon.terminate(), 0);
    }
};

QTEST_MAIN(TestDaemonWebUi)
#include "test_daemon_webui.moc"
