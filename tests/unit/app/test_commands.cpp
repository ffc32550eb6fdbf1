// Operator and administrator actions: the exact line each one sends, the
// state and configuration it leaves, and what it logs.
#include "app/dispatch.h"
#include "app/routing.h"

#include "app/ptt.h"
#include "state/members.h"

#include "radio/arduinocontroller.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/peers/boardpeer.h"
#include "tests/unit/exchange/exchangefixture.h"

#include <QtTest>

namespace {

// The interface board on a pty, with no traffic but PTT lines.
struct BoardSide
{
    // Declared before the controller, so it is destroyed after it: the controller closes its port
    // while the other end of the pty still exists.
    BoardPeer peer;
    std::unique_ptr<ArduinoController> controller;

    bool open()
    {
        if (!peer.open())
            return false;
        controller = std::make_unique<ArduinoController>();
        BoardIntervals quiet;
        // Ten minutes for each interval, far longer than a test runs, so no timed line mixes with
        // the PTT lines being compared.
        quiet.resetPreventionMs = quiet.configDelayMs = quiet.healthIntervalMs = 600000;
        controller->setIntervals(quiet);
        if (!controller->open(peer.slavePath(), 9600, true, false))
            return false;
        // The command handlers reach the board through this global, so it has to be set before an
        // action runs.
        arduino = controller.get();
        return ServerPeer::waitUntil([&] { return peer.slaveConnected(); }, 5000);
    }
    // The PTT lines the board received while the action ran. A configuration
    // sent after it marks the end: once it arrives, everything before it has.
    QStringList linesBy(const std::function<void()> &action)
    {
        // The first call discards what arrived earlier, such as lines from opening the port; the
        // second returns what the action caused.
        settle();
        action();
        return settle();
    }
    // Everything the board received up to the marker; the list is emptied.
    QStringList settle()
    {
        controller->updateConfig(true, false);
        ServerPeer::waitUntil(
            [&] {
                // The marker travels through the pty like the other lines, so reading repeats
                // until it is the last line received or 5 seconds have passed.
                peer.readNow();
                return !peer.lines().isEmpty() && peer.lines().last() == QLatin1String("CONFIG:PTT_INVERT:0");
            },
            5000);
        QStringList lines = peer.lines();
        peer.clearLines();
        // Removes these lines wherever they stand, not just at the end. If the board received
        // PTT:1 and then the marker, PTT:1 alone is returned; an action that sends the same
        // configuration itself would not show up.
        lines.removeAll(QStringLiteral("CONFIG:COS_HIGH:1"));
        lines.removeAll(QStringLiteral("CONFIG:PTT_INVERT:0"));
        return lines;
    }
    // This body runs before the members are destroyed, so the global is cleared while the
    // controller still exists. It is left alone if it points to another controller by then.
    ~BoardSide()
    {
        if (arduino == controller.get())
            arduino = nullptr;
    }
};

// Text that is not valid JSON gives an empty object, not an error.
QJsonObject parse(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// Passes JSON actions to handleCommand as the operator's interface would, and checks the effects
// outside it: lines received by a test server, PTT lines on a board peer, engine fields, the
// configuration in memory and on disk, and the log. The gateway state is global, so init() resets
// it and logs in anew before each data row.
class TestCommands : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    std::unique_ptr<ServerSide> m_server;

private slots:
    void init()
    {
        // These states are globals that outlive a test, so they are reset before the new
        // connection is made; otherwise a room or a keyed PTT from the previous row would carry
        // over.
        resetGatewayState();
        resetSquelchGate();
        resetPtt();
        // The gateway name matters later: updateProfile() expects it in the line sent, although
        // its command does not carry it.
        QVERIFY(makeRoot(m_root, QJsonObject{{"callsign", "YB1GW"}, {"gateway_name", "GW Bandung"}}));
        m_server = std::make_unique<ServerSide>();
        QVERIFY(m_server->connect());
        // Account 42 with administrator rights is the starting point. updateProfile() logs in
        // again where it needs another account state.
        m_server->login(true, 42);
    }
    void cleanup() { m_server.reset(); }

    void lines_data();
    void lines();
    void passwordNeverLogged();
    void gains_data();
    void gains();
    void timeout_data();
    void timeout();
    void agc_data();
    void agc();
    void pttConfig_data();
    void pttConfig();
    void tone();
    void updateProfile_data();
    void updateProfile();
    void speakerMute();
    void emergencyStop_data();
    void emergencyStop();
    void clearLog();
    void missingObjects();
};

void TestCommands::lines_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("online");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("log");

    // Shortens the table: a row that names neither a log nor a connection state expects silence in
    // the log and runs online.
    auto row = [](const char *name, const char *json, const QStringList &sent, const QStringList &log = {},
                  bool online = true) { QTest::newRow(name) << QByteArray(json) << online << sent << log; };

    const QString refused =
        QStringLiteral("W [Appliance] Command refused, a value may not go into a control line: ");

    row("join", R"({"action":"join","room":"Net 2"})", {"JOIN Net 2"});
    row("join with an empty room", R"({"action":"join","room":""})", {"JOIN Lobby"});
    // A missing room falls back to Lobby instead of being refused.
    row("join without a room", R"({"action":"join"})", {"JOIN Lobby"});
    // Text put together with chained QString::arg calls would take %3 in a room name for a place
    // to fill in, so the name has to come through unchanged.
    row("join holding %3", R"({"action":"join","room":"Net %3"})", {"JOIN Net %3"});
    // Commands to the server are single lines, so this value would arrive as two: JOIN Lobby and
    // QUIT. The whole command is refused and nothing is sent.
    row("join with a line feed", R"({"action":"join","room":"Lobby\nQUIT"})", {}, {refused + "\"join\""});
    // Action names are matched with their case, and an unknown one is dropped without a log line.
    row("join in capitals", R"({"action":"JOIN","room":"Lobby"})", {});
    row("join offline", R"({"action":"join","room":"Lobby"})", {}, {}, false);
    row("leave", R"({"action":"leave"})", {"LEAVE"});
    row("leave offline", R"({"action":"leave"})", {}, {}, false);
    row("no action", R"({"room":"Lobby"})", {});
    row("unknown action", R"({"action":"reboot"})", {});

    row("admin_approve", R"({"action":"admin_approve","user_id":5})", {"ADMIN_APPROVE_USER 5"});
    // Without a usable id no line goes out, so a malformed command cannot act on user 0.
    row("admin_approve without id", R"({"action":"admin_approve"})", {});
    row("admin_revoke", R"({"action":"admin_revoke","user_id":5})", {"ADMIN_UNAPPROVE_USER 5"});
    row("admin_mute", R"({"action":"admin_mute","user_id":7})", {"ADMIN_MUTE 7 1"});
    row("admin_unmute", R"({"action":"admin_unmute","user_id":7})", {"ADMIN_MUTE 7 0"});
    row("admin_mute offline", R"({"action":"admin_mute","user_id":7})", {}, {}, false);
    row("admin_kick", R"({"action":"admin_kick","user_id":5})", {"ADMIN_KICK 5"});
    // Sent while the state says offline: sendLine alone decides then.
    row("admin_kick offline", R"({"action":"admin_kick","user_id":5})", {"ADMIN_KICK 5"}, {}, false);
    row("admin_kick with id as string", R"({"action":"admin_kick","user_id":"5"})", {});
    // The id has to be a positive whole JSON number: 5.5, -5 and the string "5" each send nothing.
    row("admin_kick with fractional id", R"({"action":"admin_kick","user_id":5.5})", {});
    row("admin_kick with negative id", R"({"action":"admin_kick","user_id":-5})", {});
    // A ban sends the same line as a kick; the difference lies in the log entry.
    row("admin_ban", R"({"action":"admin_ban","user_id":5})", {"ADMIN_KICK 5"},
        {"I [Admin] BAN: \"YB1AA - GW X\""});
    // Blanks around the room are trimmed, so "  Net 2 " is sent and logged as "Net 2".
    row("admin_move", R"({"action":"admin_move","user_id":5,"room":"  Net 2 "})", {"ADMIN_MOVE 5 Net 2"},
        {"I [Admin] Pindah \"YB1AA - GW X\" ke room: \"Net 2\""});
    row("admin_move blank room", R"({"action":"admin_move","user_id":5,"room":"   "})", {},
        {"W [Appliance] Admin MOVE: room kosong, diabaikan"});
    // Trimming does not reach a line feed inside the name, so the check for control lines refuses
    // it.
    row("admin_move room with line feed", R"({"action":"admin_move","user_id":5,"room":"A\nB"})", {},
        {refused + "\"admin_move\""});
    // Trimming comes before the refusal check: the trailing CR and LF are gone by then, and the
    // command passes.
    row("admin_move room with a trailing line end",
        R"({"action":"admin_move","user_id":5,"room":"Net 2\r\n"})", {"ADMIN_MOVE 5 Net 2"},
        {"I [Admin] Pindah \"YB1AA - GW X\" ke room: \"Net 2\""});
    row("admin_move room of a line feed", R"({"action":"admin_move","user_id":5,"room":"\n"})", {},
        {"W [Appliance] Admin MOVE: room kosong, diabaikan"});
    row("admin_delete_user", R"({"action":"admin_delete_user","user_id":5})", {"ADMIN_DELETE_USER 5"},
        {"I [Admin] Hapus user: \"YB1AA - GW X\""});
    row("admin_reset_hwid", R"({"action":"admin_reset_hwid","callsign":"YB1AA"})", {"ADMIN_RESET_HWID YB1AA"},
        {"I [Admin] Reset HWID: \"YB1AA\""});
    // This action does not look at the connection state, as with admin_kick, so both the line and
    // the log entry appear while the state says offline.
    row("admin_reset_hwid offline logs", R"({"action":"admin_reset_hwid","callsign":"YB1AA"})",
        {"ADMIN_RESET_HWID YB1AA"}, {"I [Admin] Reset HWID: \"YB1AA\""}, false);
    row("admin_reset_hwid empty", R"({"action":"admin_reset_hwid","callsign":""})", {});
    row("admin_reset_hwid in capitals", R"({"action":"ADMIN_RESET_HWID","callsign":"caps"})", {});
    row("admin_reset_hwid with CR", R"({"action":"admin_reset_hwid","callsign":"YB1AA\rQUIT"})", {},
        {refused + "\"admin_reset_hwid\""});
    // The name goes out in quotes, and a missing max is sent as 50.
    row("admin_create_room", R"({"action":"admin_create_room","name":"Net 2"})",
        {"ADMIN_CREATE_ROOM \"Net 2\" 50"}, {"I [Admin] Buat room: \"Net 2\""});
    row("admin_create_room with max", R"({"action":"admin_create_room","name":"Net","max":10})",
        {"ADMIN_CREATE_ROOM \"Net\" 10"}, {"I [Admin] Buat room: \"Net\""});
    // A quote inside the name would end the quoted field early and shift the fields after it, so
    // the command is refused.
    row("admin_create_room quote in name", R"({"action":"admin_create_room","name":"Ne\"t"})", {},
        {refused + "\"admin_create_room\""});
    // Unlike admin_kick, this action stops at the offline state and logs nothing.
    row("admin_create_room offline", R"({"action":"admin_create_room","name":"Net"})", {}, {}, false);
    row("admin_delete_room", R"({"action":"admin_delete_room","name":"Net"})", {"ADMIN_DELETE_ROOM \"Net\""},
        {"I [Admin] Hapus room: \"Net\""});
    // The new name holds %1 while 20 is filled in after it; with chained QString::arg calls the
    // number could land inside the name.
    row("admin_edit_room", R"({"action":"admin_edit_room","old":"A","new":"B %1","max":20})",
        {"ADMIN_EDIT_ROOM \"A\" \"B %1\" 20 \"\""}, {"I [Admin] Rename room: \"A\" → \"B %1\""});
    row("admin_edit_room default max", R"({"action":"admin_edit_room","old":"A","new":"B"})",
        {"ADMIN_EDIT_ROOM \"A\" \"B\" 50 \"\""}, {"I [Admin] Rename room: \"A\" → \"B\""});
    row("admin_set_room_order", R"({"action":"admin_set_room_order","order":"Lobby,Net 2"})",
        {"ADMIN_SET_ROOM_ORDER Lobby,Net 2"}, {"D [Admin] Room order updated"});
    row("admin_set_audio_quality default", R"({"action":"admin_set_audio_quality"})",
        {"ADMIN_SET_AUDIO_QUALITY standard"}, {"I [Admin] Audio quality: \"standard\""});
    row("admin_set_audio_quality", R"({"action":"admin_set_audio_quality","preset":"high"})",
        {"ADMIN_SET_AUDIO_QUALITY high"}, {"I [Admin] Audio quality: \"high\""});
    // Distinct values in the text fields make a swapped pair visible. The two flags are given as
    // the numbers 1 and 1, in contrast to the next row.
    row("admin_update_user", R"({"action":"admin_update_user","user_id":5,"name":"Budi",
        "responsible_callsign":"YB1RS","status":"suspended","gateway_name":"GW","frequency":"145.5",
        "location":"Bdg","email":"a@b","whatsapp":"08","approved":1,"is_admin":1,"license_expiry":"2030"})",
        {"ADMIN_UPDATE_USER 5 \"Budi\" \"YB1RS\" \"suspended\" \"GW\" \"145.5\" \"Bdg\" \"a@b\" \"08\" 1 1 "
         "\"2030\""},
        {"I [Admin] Update user: \"YB1AA - GW X\""});
    // The flags are read as integers, and a JSON true is no number, so approved goes out as 0. A
    // missing status becomes "active", and responsible_name is not part of this line.
    row("admin_update_user defaults, JSON true counts 0",
        R"({"action":"admin_update_user","user_id":5,"approved":true,"responsible_name":"not sent"})",
        {"ADMIN_UPDATE_USER 5 \"\" \"\" \"active\" \"\" \"\" \"\" \"\" \"\" 0 0 \"\""},
        {"I [Admin] Update user: \"YB1AA - GW X\""});
    row("admin_update_user quote in name", R"({"action":"admin_update_user","user_id":5,"name":"Bu\"di"})",
        {}, {refused + "\"admin_update_user\""});
    row("admin_update_user offline", R"({"action":"admin_update_user","user_id":5})", {}, {}, false);
    // The log names the user id and leaves the password out; the %2 inside the password reaches
    // the server unchanged.
    row("admin_reset_password", R"({"action":"admin_reset_password","user_id":5,"password":"pw %2 x"})",
        {"ADMIN_RESET_PASSWORD 5 \"pw %2 x\""}, {"I [Admin] Reset password for uid: 5"});
    row("admin_reset_password empty", R"({"action":"admin_reset_password","user_id":5,"password":""})", {});
    row("admin_refresh", R"({"action":"admin_refresh"})", {"ADMIN_GET_ALL_USERS"});
    row("admin_pending", R"({"action":"admin_pending"})", {"ADMIN_PENDING"}, {"D [Admin] Get pending users"});
    row("admin_pending offline", R"({"action":"admin_pending"})", {}, {}, false);
}

void TestCommands::lines()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, online);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, log);

    const QJsonObject object = QJsonDocument::fromJson(command).object();
    // A typing error in a row's JSON would give an empty object, and the rows that expect nothing
    // to be sent would then pass without testing anything.
    QVERIFY(!object.isEmpty());
    // Log lines name the account as the room's last member list gave it.
    setMemberNames({{5, "YB1AA - GW X"}});
    // Changes the state flag and leaves the connection up, so a line sent in spite of the flag
    // still reaches the server and is seen.
    gw.serverConnected = online;
    LogCapture capture;
    QCOMPARE(m_server->linesSentBy([&] { handleCommand(object); }), sent);
    // The full list is compared, so an additional log line fails the row just as a missing one
    // does.
    QCOMPARE(bridgeLog(capture), log);
}

void TestCommands::passwordNeverLogged()
{
    LogCapture capture;
    // One password is accepted; the ones with a quote and a line feed take the refusal path, whose
    // warning must not repeat the value either.
    for (const char *json : {R"({"action":"admin_reset_password","user_id":5,"password":"Rahasia1"})",
                             R"({"action":"admin_reset_password","user_id":5,"password":"Raha\"sia1"})",
                             R"({"action":"admin_reset_password","user_id":5,"password":"Rahasia1\n"})"})
        m_server->linesSentBy([&] { handleCommand(parse(json)); });
    QCOMPARE(capture.count("Rahasia1"), 0);
    // The password with the quote does not contain "Rahasia1" in one piece, so the shorter part is
    // searched for as well.
    QCOMPARE(capture.count("Raha"), 0);
    // Shows that the first command did run and was logged; without this the zero counts would also
    // hold if nothing had happened.
    QCOMPARE(capture.count("[Admin] Reset password for uid: 5"), 1);
}

void TestCommands::gains_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("mic");
    QTest::addColumn<int>("speaker");

    // The other column stays at 100, the engine's starting gain, which shows that a command for
    // one direction leaves the other alone.
    QTest::newRow("mic 120") << QByteArray(R"({"action":"set_mic_gain","value":120})") << 120 << 100;
    QTest::newRow("mic 250 clamped") << QByteArray(R"({"action":"set_mic_gain","value":250})") << 200 << 100;
    QTest::newRow("mic -5 clamped") << QByteArray(R"({"action":"set_mic_gain","value":-5})") << 0 << 100;
    // A missing value reads as 0 and is applied, so the gain drops to 0 instead of keeping its
    // 100. A number given as a string ends the same way.
    QTest::newRow("mic missing") << QByteArray(R"({"action":"set_mic_gain"})") << 0 << 100;
    QTest::newRow("mic as string") << QByteArray(R"({"action":"set_mic_gain","value":"150"})") << 0 << 100;
    QTest::newRow("speaker 250 clamped")
        << QByteArray(R"({"action":"set_spk_gain","value":250})") << 100 << 200;
    QTest::newRow("speaker 80") << QByteArray(R"({"action":"set_spk_gain","value":80})") << 100 << 80;
}

void TestCommands::gains()
{
    QFETCH(QByteArray, command);
    QFETCH(int, mic);
    QFETCH(int, speaker);
    // The engine has to exist before the command runs: without one the gain commands are dropped,
    // as missingObjects() shows.
    EngineSide audio;
    LogCapture capture;
    handleCommand(QJsonDocument::fromJson(command).object());
    QCOMPARE(audio.engine.micGain, mic);
    QCOMPARE(audio.engine.speakerGain, speaker);
    const bool isMic = command.contains("set_mic_gain");
    const QString key = isMic ? "mic_gain" : "speaker_gain";
    // The fallback of -1 lies outside the gain range, so a missing key cannot pass for a stored 0.
    QCOMPARE(config().value(key).toInt(-1), isMic ? mic : speaker);
    QCOMPARE(capture.count(QString("D [Appliance] %1 gain set to %2")
                               .arg(isMic ? "Mic" : "Speaker")
                               .arg(isMic ? mic : speaker)),
             1);
    // Written into the configuration object only.
    QVERIFY(!savedConfig(m_root).contains(key));
}

void TestCommands::timeout_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<int>("seconds");

    QTest::newRow("90 kept") << QJsonValue(90) << 90;
    QTest::newRow("180 kept") << QJsonValue(180) << 180;
    QTest::newRow("0 unlimited") << QJsonValue(0) << 0;
    // A duration that is not on the accepted list becomes 0, unlimited; it is not rounded, so 100
    // does not turn into 90.
    QTest::newRow("100") << QJsonValue(100) << 0;
    QTest::newRow("30") << QJsonValue(30) << 0;
    QTest::newRow("300") << QJsonValue(300) << 0;
    QTest::newRow("-60") << QJsonValue(-60) << 0;
    // Undefined marks the row in which the key is left out of the command altogether.
    QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << 0;
}

void TestCommands::timeout()
{
    QFETCH(QJsonValue, value);
    QFETCH(int, seconds);
    EngineSide audio;
    // Starts at a value no row expects, so a result of 0 proves that the command wrote it.
    audio.engine.totSeconds = 120;
    QJsonObject command{{"action", "set_tot"}};
    if (!value.isUndefined())
        command.insert("value", value);
    LogCapture capture;
    handleCommand(command);
    QCOMPARE(audio.engine.totSeconds, seconds);
    // Unlike the gains, the time-out is written to the file at once, and it is the corrected value
    // that is stored: 100 in the command is saved as 0.
    QCOMPARE(savedConfig(m_root).value("tot_duration").toInt(-1), seconds);
    const QString expected = seconds == 0 ? QString("I [TOT] Duration set to 0 seconds (unlimited)")
                                          : QString("I [TOT] Duration set to %1 seconds").arg(seconds);
    QCOMPARE(capture.matching("[TOT]"), QStringList{expected});
}

void TestCommands::agc_data()
{
    QTest::addColumn<QJsonValue>("enabled");
    QTest::addColumn<bool>("on");

    QTest::newRow("true") << QJsonValue(true) << true;
    QTest::newRow("false") << QJsonValue(false) << false;
    // Reading a JSON number or string as a boolean gives false, so 1 and "true" switch the control
    // off.
    QTest::newRow("number 1 is no boolean") << QJsonValue(1) << false;
    QTest::newRow("string true") << QJsonValue("true") << false;
}

void TestCommands::agc()
{
    QFETCH(QJsonValue, enabled);
    QFETCH(bool, on);
    EngineSide audio;
    // Starts in the opposite state, so the command has to change the flag in each row.
    audio.engine.agcEnabled = !on;
    audio.engine.agcGain = 2.5f;
    LogCapture capture;
    handleCommand(QJsonObject{{"action", "set_agc"}, {"enabled", enabled}});
    QCOMPARE(audio.engine.agcEnabled, on);
    // Switching off returns the gain to 1.0, so no leftover boost stays on the audio; switching on
    // keeps the 2.5 reached so far.
    QCOMPARE(audio.engine.agcGain, on ? 2.5f : 1.0f);
    QCOMPARE(savedConfig(m_root).value("agc_enabled"), QJsonValue(on));
    QCOMPARE(capture.matching("[AGC]"),
             QStringList{on ? "I [AGC] Enabled — normalisasi level downlink aktif" : "I [AGC] Disabled"});
}

void TestCommands::pttConfig_data()
{
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<bool>("cosHigh");
    QTest::addColumn<bool>("invert");

    QTest::newRow("defaults, port closed")
        << QByteArray(R"({"action":"set_ptt_config"})") << false << true << false;
    QTest::newRow("defaults, port open")
        << QByteArray(R"({"action":"set_ptt_config"})") << true << true << false;
    QTest::newRow("both given, port open")
        << QByteArray(R"({"action":"set_ptt_config","cos_logic_high":false,"ptt_invert":true})") << true
        << false << true;
    // Here a value of the wrong type leaves the default in place: 0 for cos_logic_high still gives
    // true, and 1 for ptt_invert still gives false.
    QTest::newRow("numbers are no booleans")
        << QByteArray(R"({"action":"set_ptt_config","cos_logic_high":0,"ptt_invert":1})") << true << true
        << false;
}

void TestCommands::pttConfig()
{
    QFETCH(QByteArray, command);
    QFETCH(bool, portOpen);
    QFETCH(bool, cosHigh);
    QFETCH(bool, invert);

    BoardSide board;
    if (portOpen) {
        QVERIFY(board.open());
    } else {
        // A controller that exists but was never opened. BoardSide::open() is skipped here, so the
        // global has to be set by hand.
        board.controller = std::make_unique<ArduinoController>();
        arduino = board.controller.get();
    }
    LogCapture capture;
    handleCommand(QJsonDocument::fromJson(command).object());
    const QJsonObject saved = savedConfig(m_root);
    // The settings are saved whether or not the port is open; an open port adds the log line and
    // the lines to the board.
    QCOMPARE(saved.value("cos_logic_high"), QJsonValue(cosHigh));
    QCOMPARE(saved.value("ptt_invert"), QJsonValue(invert));
    const QStringList logged = capture.matching("[Arduino] Config updated —");
    if (portOpen) {
        QCOMPARE(logged, QStringList{QString("I [Arduino] Config updated — COS_HIGH: %1 PTT_INVERT: %2")
                                         .arg(cosHigh ? "true" : "false", invert ? "true" : "false")});
        // The line crosses a pty and may arrive after the command has returned, hence the wait
        // instead of an immediate look.
        QVERIFY(board.peer.waitForLine(invert ? "CONFIG:PTT_INVERT:1" : "CONFIG:PTT_INVERT:0", 5000));
    } else {
        QVERIFY(logged.isEmpty());
    }
}

void TestCommands::tone()
{
    EngineSide audio;
    // The treble is a string here and missing in the next command; both read as 0.
    handleCommand(parse(R"({"action":"set_tx_tone","bass":3.3,"mid":-2,"treble":"5"})"));
    handleCommand(parse(R"({"action":"set_rx_tone","bass":-12.5,"mid":0.1})"));
    const QJsonObject saved = savedConfig(m_root);
    // The single-precision values are what is stored.
    QCOMPARE(saved.value("tx_bass").toDouble(), double(3.3f));
    QCOMPARE(saved.value("tx_mid").toDouble(), -2.0);
    // With -1 as the fallback, a key that was not saved at all would fail instead of reading as 0.
    QCOMPARE(saved.value("tx_treble").toDouble(-1), 0.0);
    QCOMPARE(saved.value("rx_bass").toDouble(), -12.5);
    QCOMPARE(saved.value("rx_mid").toDouble(), double(0.1f));
    QCOMPARE(saved.value("rx_treble").toDouble(-1), 0.0);
    // The equaliser itself follows, not only the saved keys.
    QCOMPARE(audio.engine.txTone().bassDb, 3.3f);
    QCOMPARE(audio.engine.txTone().midDb, -2.0f);
    QCOMPARE(audio.engine.txTone().trebleDb, 0.0f);
    // The equaliser limits -12.5 to -12, while the saved value above keeps -12.5, so the file and
    // the engine differ for values out of range.
    QCOMPARE(audio.engine.rxTone().bassDb, -12.0f);
    QCOMPARE(audio.engine.rxTone().midDb, 0.1f);
    QCOMPARE(audio.engine.rxTone().trebleDb, 0.0f);
}

void TestCommands::updateProfile_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("flags"); // approved, then the account's own administrator flag
    QTest::newRow("administrator") << true << "1 1";
    QTest::newRow("not an administrator") << false << "1 0";
}

void TestCommands::updateProfile()
{
    QFETCH(bool, admin);
    QFETCH(QString, flags);
    // Replaces the administrator login made in init(), since the last flag of the line follows the
    // account's own right.
    m_server->login(admin, 42);
    const QJsonObject command = parse(R"({"action":"user_update_profile","responsible_name":"Budi",
        "responsible_callsign":"YB1RS","frequency":"145.500","location":"Bandung","whatsapp":"0812",
        "email":5})");
    // An address is stored beforehand, so the check below can tell clearing the key from never
    // having had it.
    config()["email"] = "old@example.org";
    LogCapture capture;
    // The id 42 comes from the login and "GW Bandung" from the configuration. The e-mail was sent
    // as the number 5 and goes out empty, between the location and the whatsapp number.
    QCOMPARE(m_server->linesSentBy([&] { handleCommand(command); }),
             QStringList{"ADMIN_UPDATE_USER 42 \"Budi\" \"YB1RS\" \"active\" \"GW Bandung\" \"145.500\" "
                         "\"Bandung\" \"\" \"0812\" " +
                         flags + " \"\""});
    const QJsonObject saved = savedConfig(m_root);
    QCOMPARE(saved.value("responsible_name").toString(), QString("Budi"));
    QCOMPARE(saved.value("location").toString(), QString("Bandung"));
    // A missing (or non-string) e-mail clears the stored one.
    QCOMPARE(saved.value("email"), QJsonValue(""));
    QCOMPARE(capture.matching("[User]"),
             QStringList{"I [User] Profile updated — sent ADMIN_UPDATE_USER for self uid: 42"});

    // Any refused value, the configured gateway name included, stores nothing.
    config()["gateway_name"] = "GW \"Bandung\"";
    const QJsonObject second = parse(R"({"action":"user_update_profile","responsible_name":"Other"})");
    QCOMPARE(m_server->linesSentBy([&] { handleCommand(second); }), QStringList());
    // Still the name from the first command: the values are checked before any is stored, so a
    // refusal leaves no half-updated profile.
    QCOMPARE(config().value("responsible_name").toString(), QString("Budi"));
    QCOMPARE(capture.count("W [Appliance] Command refused"), 1);

    // Without an account id (no login answer yet) nothing happens.
    config()["gateway_name"] = "GW";
    m_server->login(false, 0);
    QCOMPARE(m_server->linesSentBy([&] { handleCommand(second); }), QStringList());
}

void TestCommands::speakerMute()
{
    EngineSide audio;
    BoardSide board;
    QVERIFY(board.open());
    gw.currentRoom = "Lobby";
    // The talker's id 5 is not this gateway's account, 42, so the list counts as downlink traffic
    // and keys the radio. The mute steps below start from this keyed state.
    QCOMPARE(board.linesBy([] { pttRoomList("Lobby", {Talker{5, "YC2XYZ"}}); }), QStringList{"PTT:1"});
    LogCapture capture;

    QCOMPARE(board.linesBy([] { handleCommand(parse(R"({"action":"mute_spk"})")); }), QStringList{"PTT:0"});
    QVERIFY(audio.engine.speakerMuted);
    // The operator's wish is kept in the gateway state besides the engine's own flag, and both
    // have to follow the command.
    QVERIFY(gw.speakerMutedByOperator);
    QVERIFY(!gw.pttKeyed);
    QCOMPARE(capture.count("I [TX] PTT dimatikan — speaker muted"), 1);

    // A member still talks: unmuting keys again at once.
    QCOMPARE(board.linesBy([] { handleCommand(parse(R"({"action":"unmute_spk"})")); }), QStringList{"PTT:1"});
    QVERIFY(!audio.engine.speakerMuted);
    QVERIFY(!gw.speakerMutedByOperator);
    QVERIFY(gw.pttKeyed);
    QCOMPARE(capture.count("I [TX] PTT diaktifkan kembali — speaker unmuted"), 1);

    // In silence PTT stays released.
    handleCommand(parse(R"({"action":"mute_spk"})"));
    // The talker leaves while the speaker is muted, so the downlink state has to be tracked even
    // when PTT is not keyed.
    pttRoomList("Lobby", {});
    QVERIFY(!gw.downlinkActive);
    // An empty list means no PTT line at all: unmuting keys the radio because of downlink traffic,
    // not because it was keyed before the mute.
    QCOMPARE(board.linesBy([] { handleCommand(parse(R"({"action":"unmute_spk"})")); }), QStringList());
    QVERIFY(!gw.pttKeyed);

    // Mic mute is the engine's flag alone.
    handleCommand(parse(R"({"action":"mute_mic"})"));
    QVERIFY(audio.engine.micMuted);
    handleCommand(parse(R"({"action":"unmute_mic"})"));
    QVERIFY(!audio.engine.micMuted);
}

void TestCommands::emergencyStop_data()
{
    QTest::addColumn<bool>("transmitting");
    QTest::addColumn<QString>("room");
    QTest::addColumn<QStringList>("sent");

    QTest::newRow("transmitting") << true << "Lobby" << QStringList{"TX_STOP \"Lobby\""};
    QTest::newRow("not transmitting") << false << "Lobby" << QStringList();
    // TX_STOP names the room, so without one there is no line to send, although the gateway was
    // transmitting.
    QTest::newRow("no room") << true << "" << QStringList();
}

void TestCommands::emergencyStop()
{
    QFETCH(bool, transmitting);
    QFETCH(QString, room);
    QFETCH(QStringList, sent);

    BoardSide board;
    QVERIFY(board.open());
    gw.currentRoom = "Lobby";
    QCOMPARE(board.linesBy([] { pttRoomList("Lobby", {Talker{5, "YC2XYZ"}}); }), QStringList{"PTT:1"});
    // Set after the talker has keyed PTT in Lobby, so each row starts with the radio keyed,
    // whatever its own room and transmit state are.
    gw.transmitting = transmitting;
    gw.currentRoom = room;
    LogCapture capture;
    QStringList boardLines;
    // The two recorders are nested around a single call, so the server lines and the board lines
    // come from the same emergency stop.
    QCOMPARE(m_server->linesSentBy([&] {
        boardLines = board.linesBy([] { handleCommand(parse(R"({"action":"tx_stop_emergency"})")); });
    }),
             sent);
    // PTT is released in each row, also where no TX_STOP is sent: freeing the radio does not
    // depend on the server side.
    QCOMPARE(boardLines, QStringList{"PTT:0"});
    QVERIFY(!gw.transmitting);
    QVERIFY(!gw.pttKeyed); // and a list that still shows the talker keys nothing
    pttRoomList("Lobby", {Talker{5, "YC2XYZ"}});
    QVERIFY(!gw.pttKeyed);
    // Logged just when the line goes out, while the message checked next appears in each row.
    QCOMPARE(capture.count("W [Appliance] EMERGENCY TX_STOP before shutdown"), sent.isEmpty() ? 0 : 1);
    QCOMPARE(capture.count("I [TX] Emergency TX_STOP — siap shutdown"), 1);
    // If the status file cannot be read, the object is empty and its value is undefined, which is
    // not equal to false, so a file that was not written fails the test.
    const QJsonObject status = QJsonDocument::fromJson([&] {
                                   QFile f(m_root.path() + "/tmp/vokar-status.json");
                                   return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                               }())
                                   .object();
    QCOMPARE(status.value("transmitting"), QJsonValue(false));
}

void TestCommands::clearLog()
{
    LogCapture capture;
    handleCommand(parse(R"({"action":"clear_log"})"));
    // The capture sees this one entry and nothing else from the gateway, so the action leaves a
    // trace of itself in the log.
    QCOMPARE(bridgeLog(capture), QStringList{"I [Admin] Log dibersihkan via Web UI"});
}

void TestCommands::missingObjects()
{
    // No engine, no board, no connection: every action is dropped quietly.
    m_server.reset();
    // Confirms the starting point: dropping the server side has cleared the global client, and no
    // earlier test has left an engine or a board behind.
    QVERIFY(!tcpClient && !audioEngine && !arduino);
    LogCapture capture;
    for (const char *action :
         {"join", "leave", "mute_mic", "unmute_mic", "mute_spk", "unmute_spk", "set_mic_gain", "set_spk_gain",
          "set_agc", "set_tot", "set_ptt_config", "set_tx_tone", "set_rx_tone", "user_update_profile",
          "admin_kick", "admin_refresh", "admin_reset_hwid"})
        handleCommand(QJsonObject{{"action", action}, {"user_id", 5}, {"callsign", "YB1AA"}, {"value", 90}});
    QCOMPARE(capture.lines(), QStringList());
    QVERIFY(!savedConfig(m_root).contains("tot_duration"));
    // The gain commands must not touch the configuration in memory either when there is no engine
    // to apply them to.
    QVERIFY(!config().contains("mic_gain"));
}

QTEST_MAIN(TestCommands)
#include "test_commands.moc"
