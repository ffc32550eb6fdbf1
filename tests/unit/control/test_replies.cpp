/*
 * Feeds single server lines to an unconnected TcpClient and compares the exact signals, members
 * and log lines that result. Most cases sit in the table of dispatch_data(), which dispatch()
 * replays with a new client per row; separate tests cover state that outlives one line, such as
 * the login members and the start time of a ping. All checks follow processLine directly, without
 * an event loop, so the signals have to be emitted inside that call. Expected signals are written
 * as text in the form SignalRecorder gives them.
 */
#include "control/replies.h"
#include "control/tcpclient.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/rawcontrolline.h"
#include "tests/support/fakes/signalrecorder.h"

#include <QtTest>

// Dispatch of server lines on a client that has no connection: what is
// checked here is the signal sequence, the members and the log lines. The
// lines that replies send back are checked over a socket in test_tcpclient.
class TestReplies : public QObject
{
    Q_OBJECT

private slots:
    void metaObjectOrder();
    void dispatch_data();
    void dispatch();
    void loginFillsMembers_data();
    void loginFillsMembers();
    void loginFailedKeepsMembers();
    void loginRefusal_data();
    void loginRefusal();
    void pongMeasuresFromLastPing();
    void secretsStayOutOfLog();
};

namespace {
// Rows of the dispatch table name the log level: 0 none, 1 debug, 2 info.
enum LogLevel { NoLog, Debug, Info };
} // namespace

// Walks the client's own meta-methods and compares their signatures with a fixed list. The index
// follows the declaration order, signals before slots, so inserting, removing, reordering or
// retyping one in the header fails here. A new signal or slot needs an entry at the matching
// place.
void TestReplies::metaObjectOrder()
{
    // Receivers and tools find signals and slots by index; the order is fixed.
    const QMetaObject &meta = TcpClient::staticMetaObject;
    QStringList methods;
    // Starting at methodOffset() leaves out the methods inherited from QObject, whose number is
    // not this class's concern.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i)
        methods << QString::fromLatin1(meta.method(i).methodSignature());
    QCOMPARE(methods, (QStringList{"connected()",
                                   "disconnected()",
                                   "loginResult(bool,QString)",
                                   "registerResult(bool,QString)",
                                   "roomListReceived(QStringList)",
                                   "roomUsersReceived(QList<QVariantMap>)",
                                   "onlineUsersReceived(QList<QVariantMap>)",
                                   "allUsersReceived(QList<QVariantMap>)",
                                   "userInfoReceived(QVariantMap)",
                                   "joinRoomResult(bool,QString)",
                                   "leaveRoomResult(bool,QString)",
                                   "transmitStarted()",
                                   "transmitStopped()",
                                   "transmitFailed(QString)",
                                   "audioReceived(QByteArray,uint)",
                                   "pingUpdated(float)",
                                   "serverInfoReceived(QVariantMap)",
                                   "audioQualityReceived(QVariantMap)",
                                   "sessionKeyReceived(QString)",
                                   "roomKeyReceived(QString)",
                                   "gatewayInfoReceived(QVariantMap)",
                                   "hwidReset(QString)",
                                   "errorOccurred(QString)",
                                   "kicked(QString)",
                                   "banned(QString)",
                                   "adminMuted(bool,QString)",
                                   "adminMuteStatusChanged(int,bool)",
                                   "userPasswordChanged(bool,QString)",
                                   "userProfileReceived(QVariantMap)",
                                   "adminNotification(QString,QString)",
                                   "pendingUsersReceived(QList<QVariantMap>)",
                                   "announcementReceived(QVariantMap)",
                                   "announcementsListReceived(QList<QVariantMap>)",
                                   "onConnected()",
                                   "onDisconnected()",
                                   "onReadyRead()",
                                   "onError(QAbstractSocket::SocketError)",
                                   "onHeartbeat()"}));
}

// Each row is one server line, the signals it must emit in order, and the single log line it must
// write, if there is one. Rows cover three shapes of a field that often behave differently:
// missing, present but empty, and filled.
void TestReplies::dispatch_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<int>("logLevel");
    QTest::addColumn<QString>("logText");

    // Rows that give no level expect a silent log. The level is stored as int because the column
    // is an int, which spares the enum a metatype declaration.
    auto row = [](const char *name, const QString &line, const QStringList &emitted, LogLevel level = NoLog,
                  const QString &log = QString()) {
        QTest::newRow(name) << line << emitted << int(level) << log;
    };

    // Special lines
    row("PONG without PING", "PONG", {});
    // The greeting is recognised by its beginning, so the trailing "2.0" does not matter.
    row("greeting", "ROIP SERVER READY 2.0", {}, Debug, "[TCP] Server siap");
    // Ordinary keywords are folded to upper case before the lookup, but the greeting and PONG are
    // matched as received. The lower-case line therefore misses the greeting, falls through to the
    // keyword lookup and is logged there in upper case. Without a bar, the whole line counts as
    // the keyword.
    row("greeting is case-sensitive", "roip server ready", {}, Debug,
        "[TCP] Unknown command: \"ROIP SERVER READY\"");
    row("pong in lower case is unknown", "pong", {}, Debug, "[TCP] Unknown command: \"PONG\"");
    row("unknown keyword", "WHATEVER|x|y", {}, Debug, "[TCP] Unknown command: \"WHATEVER\"");
    // An empty line is not skipped: it yields an empty keyword, which is reported like another
    // unknown one.
    row("empty line", "", {}, Debug, "[TCP] Unknown command: \"\"");

    // Session and registration
    row("LOGIN_OK", "LOGIN_OK|tok|x|true|17", {"loginResult(true, \"Login berhasil\")"}, Debug,
        "[TCP] Login successful, user_id: 17 is_admin: true");
    // Missing fields do not turn the login into a failure. The id reads as 0 and the flag as
    // false, while the result is still success.
    row("LOGIN_OK alone", "LOGIN_OK", {"loginResult(true, \"Login berhasil\")"}, Debug,
        "[TCP] Login successful, user_id: 0 is_admin: false");
    // With the keyword as field 0, the token is field 1, the admin flag field 3, the user id field
    // 4 and the session key field 15. The key is announced before loginResult, so a receiver of
    // the result already has it.
    row("LOGIN_OK with session key", "LOGIN_OK|tok||false|3|5|6|7|8|9|10|11|12|13|14|SKEY",
        {"sessionKeyReceived(\"SKEY\")", "loginResult(true, \"Login berhasil\")"}, Debug,
        "[TCP] Login successful, user_id: 3 is_admin: false");
    // Field 15 exists here but is empty, and an empty key is not announced.
    row("LOGIN_OK with empty session key", "LOGIN_OK|tok||false|3|5|6|7|8|9|10|11|12|13|14|",
        {"loginResult(true, \"Login berhasil\")"}, Debug,
        "[TCP] Login successful, user_id: 3 is_admin: false");
    // A missing message falls back to a default text, while an empty one, as in the next row, is
    // passed on as empty. The same distinction holds for REGISTER_FAILED.
    row("LOGIN_FAILED alone", "LOGIN_FAILED", {"loginResult(false, \"Login gagal\")"});
    row("LOGIN_FAILED empty", "LOGIN_FAILED|", {"loginResult(false, \"\")"});
    // Only the first field after the keyword is the message; the trailing "x" is ignored. KICKED,
    // BANNED and USER_CHANGE_PASSWORD_FAIL differ: they join the remaining fields again.
    row("LOGIN_FAILED message", "LOGIN_FAILED|Perangkat tidak terdaftar|x",
        {"loginResult(false, \"Perangkat tidak terdaftar\")"});
    row("REGISTER_OK alone", "REGISTER_OK", {"registerResult(true, \"Registrasi berhasil\")"});
    row("REGISTER_OK message", "REGISTER_OK|Tunggu", {"registerResult(true, \"Tunggu\")"});
    row("REGISTER_FAILED alone", "REGISTER_FAILED", {"registerResult(false, \"Registrasi gagal\")"});
    // The lower-case keyword shows that the lookup ignores case.
    row("REGISTER_FAILED empty", "register_failed|", {"registerResult(false, \"\")"});
    row("ERROR alone", "ERROR", {"errorOccurred(\"Server error\")"});
    row("ERROR message", "ERROR|Sibuk|x", {"errorOccurred(\"Sibuk\")"});

    // Rooms
    row("ROOMS", "ROOMS|Lobby,Net", {"roomListReceived([\"Lobby\",\"Net\"])"});
    // No field gives an empty list, not a list holding one empty name, and the signal is still
    // emitted.
    row("ROOMS alone", "ROOMS", {"roomListReceived([])"});
    // The room key comes out before the join result, so it is known by the time a receiver learns
    // that the room was entered. An empty or missing key, as in the two rows below, emits no key
    // signal at all.
    row("JOIN_OK with key", "JOIN_OK|Lobby|S0VZ",
        {"roomKeyReceived(\"S0VZ\")", "joinRoomResult(true, \"Lobby\")"}, Debug,
        "[TCP] JOIN room: \"Lobby\"");
    row("JOIN_OK empty key", "JOIN_OK|Lobby|", {"joinRoomResult(true, \"Lobby\")"}, Debug,
        "[TCP] JOIN room: \"Lobby\"");
    row("JOIN_OK alone", "JOIN_OK", {"joinRoomResult(true, \"\")"}, Debug, "[TCP] JOIN room: \"\"");
    row("JOIN_FAILED alone", "JOIN_FAILED", {"joinRoomResult(false, \"Gagal join room\")"});
    row("JOIN_FAILED reason", "JOIN_FAILED|Room penuh", {"joinRoomResult(false, \"Room penuh\")"});
    // The room name in the reply is not passed on; the second argument stays empty.
    row("LEAVE_OK", "LEAVE_OK|Lobby", {"leaveRoomResult(true, \"\")"});
    // A move is reported to receivers as a successful join of the room in field 1. The key is in
    // field 3, not in field 2 as for JOIN_OK, and unlike a join nothing is logged.
    row("MOVED with key", "MOVED|Net|Lobby|S0VZ",
        {"roomKeyReceived(\"S0VZ\")", "joinRoomResult(true, \"Net\")"});
    row("MOVED without key", "MOVED|Net|Lobby", {"joinRoomResult(true, \"Net\")"});
    row("MOVED alone", "MOVED", {"joinRoomResult(true, \"\")"});

    // Transmission
    row("TX_START_OK", "TX_START_OK", {"transmitStarted()"});
    row("TX_STOP_OK", "tx_stop_ok|x", {"transmitStopped()"});
    row("TX_START_FAILED alone", "TX_START_FAILED", {"transmitFailed(\"TX gagal\")"});
    row("TX_START_FAILED reason", "TX_START_FAILED|Sedang dipakai", {"transmitFailed(\"Sedang dipakai\")"});

    // Lists and records (the parsers' own cases are in test_lists)
    row("USER_LIST", "USER_LIST|Lobby|4|YB4D|Dewi|TX|1|1",
        {"roomUsersReceived([{\"approved\":true,\"callsign\":\"YB4D\",\"is_muted\":true,\"is_transmitting\":"
         "true,"
         "\"name\":\"Dewi\",\"user_id\":4}])"});
    // A line that ends after the room name still emits, with an empty list.
    row("USER_LIST short", "USER_LIST|Lobby", {"roomUsersReceived([])"});
    // QVariantMap sorts by key, so the expected text lists the keys alphabetically and not in wire
    // order: the line starts with the id 1, the text with the callsign.
    row("ONLINE_USERS", "ONLINE_USERS|1,YB1A,Andi,Lobby,True",
        {"onlineUsersReceived([{\"callsign\":\"YB1A\",\"id\":1,\"is_admin\":true,\"name\":\"Andi\",\"room\":"
         "\"Lobby\"}])"});
    row("ONLINE_USERS alone", "ONLINE_USERS", {"onlineUsersReceived([])"});
    row("ADMIN_ALL_USERS", "ADMIN_ALL_USERS|[{\"id\":1}]", {"allUsersReceived([{\"id\":1}])"});
    // Two keywords lead to the same signal.
    row("ADMIN_GET_ALL_USERS", "ADMIN_GET_ALL_USERS|[{\"id\":2}]", {"allUsersReceived([{\"id\":2}])"});
    row("ADMIN_ALL_USERS alone", "ADMIN_ALL_USERS", {"allUsersReceived([])"});
    row("ADMIN_PENDING", "ADMIN_PENDING|[{\"id\":3}]", {"pendingUsersReceived([{\"id\":3}])"});
    // A JSON object where an array is expected counts as an empty list. List replies emit even
    // then, whereas the single-record replies below stay silent on unusable input.
    row("ADMIN_PENDING object", "ADMIN_PENDING|{\"id\":3}", {"pendingUsersReceived([])"});
    row("ANNOUNCEMENTS", "ANNOUNCEMENTS|[{\"t\":\"a\"}]", {"announcementsListReceived([{\"t\":\"a\"}])"});
    row("ANNOUNCEMENTS alone", "ANNOUNCEMENTS", {"announcementsListReceived([])"});
    row("USER_INFO", "USER_INFO|{\"gateway_name\":\"GW\"}", {"userInfoReceived({\"gateway_name\":\"GW\"})"});
    // Records such as USER_INFO, SERVER_INFO and ANNOUNCEMENT emit only for a JSON object. A
    // missing, empty, invalid or array payload produces neither a signal nor a log line.
    row("USER_INFO alone", "USER_INFO", {});
    row("USER_INFO array", "USER_INFO|[{}]", {});
    // USER_INFO reads just the field up to the next bar. Here that is {"a":"x, which is not valid
    // JSON, so the record is dropped. USER_INFO_RESULT and USER_PROFILE take the whole rest of the
    // line and keep such values.
    row("USER_INFO cut at bar", "USER_INFO|{\"a\":\"x|y\"}", {});
    row("SERVER_INFO", "SERVER_INFO|{\"v\":\"2\"}", {"serverInfoReceived({\"v\":\"2\"})"});
    row("SERVER_INFO invalid", "SERVER_INFO|{", {});
    row("ANNOUNCEMENT", "ANNOUNCEMENT|{\"t\":\"b\"}", {"announcementReceived({\"t\":\"b\"})"});
    row("ANNOUNCEMENT empty", "ANNOUNCEMENT|", {});
    row("USER_INFO_RESULT keeps bars", "USER_INFO_RESULT|{\"a\":\"x|y\"}",
        {"userInfoReceived({\"a\":\"x|y\"})"});
    row("USER_INFO_RESULT alone", "USER_INFO_RESULT", {});
    row("USER_PROFILE keeps bars", "user_profile|{\"a\":\"x|y|z\",\"b\":1}",
        {"userProfileReceived({\"a\":\"x|y|z\",\"b\":1})"});
    row("USER_PROFILE alone", "USER_PROFILE", {});
    row("USER_PROFILE not an object", "USER_PROFILE|[]", {});
    // The fields are preset, bitrate, sample rate, frame duration and complexity, so
    // "hd|64000|48000|20|8" becomes the map shown, with the last four as numbers. All five are
    // required: the next row lacks the complexity and emits nothing.
    row("AUDIO_QUALITY", "AUDIO_QUALITY|hd|64000|48000|20|8",
        {"audioQualityReceived({\"bitrate\":64000,\"complexity\":8,\"frame_duration\":20,\"preset\":\"hd\","
         "\"sample_rate\":48000})"});
    row("AUDIO_QUALITY five fields", "AUDIO_QUALITY|hd|64000|48000|20", {});

    // Own account
    row("USER_CHANGE_PASSWORD_OK", "USER_CHANGE_PASSWORD_OK",
        {"userPasswordChanged(true, \"Password berhasil diubah\")"}, Debug, "[TCP] Password berubah");
    row("USER_CHANGE_PASSWORD_FAIL alone", "USER_CHANGE_PASSWORD_FAIL",
        {"userPasswordChanged(false, \"Gagal\")"}, Debug, "[TCP] Password gagal diubah: \"Gagal\"");
    // The text after the keyword is kept whole, bars included, both in the signal and in the log.
    row("USER_CHANGE_PASSWORD_FAIL joined", "USER_CHANGE_PASSWORD_FAIL|lama|salah",
        {"userPasswordChanged(false, \"lama|salah\")"}, Debug, "[TCP] Password gagal diubah: \"lama|salah\"");
    row("USER_REQUEST_HWID_RESET_OK", "USER_REQUEST_HWID_RESET_OK", {}, Debug,
        "[TCP] Permintaan reset HWID Terkirim");
    row("MUTED alone", "MUTED", {"adminMuted(false, \"\")"});
    row("MUTED on, no reason", "MUTED|1", {"adminMuted(true, \"\")"});
    row("MUTED off, reason joined", "MUTED|0|a|b", {"adminMuted(false, \"a|b\")"});
    // The flag is compared with "1" alone. The login's admin flag works the other way round: there
    // the word true counts and "1" does not.
    row("MUTED only 1 means on", "MUTED|true|x", {"adminMuted(false, \"x\")"});
    // Two signals in fixed order: the specific one first, then errorOccurred with the keyword as
    // prefix. No disconnected() follows because this client was never connected; over a socket it
    // comes as the third signal.
    row("KICKED alone", "KICKED",
        {"kicked(\"Dikeluarkan oleh admin\")", "errorOccurred(\"KICKED: Dikeluarkan oleh admin\")"});
    row("KICKED empty reason", "KICKED|", {"kicked(\"\")", "errorOccurred(\"KICKED: \")"});
    row("KICKED reason joined", "KICKED|spam|lagi",
        {"kicked(\"spam|lagi\")", "errorOccurred(\"KICKED: spam|lagi\")"});
    row("BANNED alone", "BANNED",
        {"banned(\"Akun dibanned oleh admin\")", "errorOccurred(\"BANNED: Akun dibanned oleh admin\")"});
    row("BANNED reason", "BANNED|x", {"banned(\"x\")", "errorOccurred(\"BANNED: x\")"});

    // Administrator notices and confirmations
    row("ADMIN_NOTIFICATION HWID", "ADMIN_NOTIFICATION|HWID_RESET_REQUEST|YB1A|hw-9|extra",
        {"adminNotification(\"HWID_RESET_REQUEST\", \"YB1A:hw-9\")"});
    // A device reset request needs both details, which are joined as "YB1A:hw-9" in the row above.
    // With one missing, or with another type, the line is dropped without a log entry.
    row("ADMIN_NOTIFICATION one detail", "ADMIN_NOTIFICATION|HWID_RESET_REQUEST|YB1A", {});
    row("ADMIN_NOTIFICATION other type", "ADMIN_NOTIFICATION|NEW_USER|YB1A|x", {});
    row("ADMIN_NOTIFICATION type case-sensitive", "ADMIN_NOTIFICATION|hwid_reset_request|YB1A|x", {});
    row("ADMIN_MUTE_OK", "ADMIN_MUTE_OK|12|1", {"adminMuteStatusChanged(12, true)"}, Info,
        "[TCP] Admin mute/unmute OK — uid: 12 muted: true");
    // Missing fields read as id 0 and not muted, and the signal is emitted all the same.
    row("ADMIN_MUTE_OK alone", "ADMIN_MUTE_OK", {"adminMuteStatusChanged(0, false)"}, Info,
        "[TCP] Admin mute/unmute OK — uid: 0 muted: false");
    row("ADMIN_RESET_HWID_OK", "ADMIN_RESET_HWID_OK|YB1A", {"hwidReset(\"YB1A\")"});
    row("ADMIN_RESET_HWID_OK alone", "ADMIN_RESET_HWID_OK", {"hwidReset(\"\")"});
    row("ADMIN_KICK_OK", "ADMIN_KICK_OK", {}, Debug, "[TCP] Admin kick");
    row("ADMIN_APPROVE_USER_OK", "ADMIN_APPROVE_USER_OK", {}, Debug, "[TCP] Admin approve");
    row("ADMIN_UNAPPROVE_USER_OK", "ADMIN_UNAPPROVE_USER_OK", {}, Debug, "[TCP] Admin unapprove");
    row("ADMIN_UPDATE_USER_OK", "ADMIN_UPDATE_USER_OK", {}, Info, "[TCP] Admin update user");
    row("ADMIN_DELETE_USER_OK", "ADMIN_DELETE_USER_OK", {}, Info, "[TCP] Admin delete user OK -- refreshing");
    row("ADMIN_APPROVE_OK", "ADMIN_APPROVE_OK", {}, Info, "[TCP] Admin approve OK (alt) -- refreshing");
    row("ADMIN_UNAPPROVE_OK", "ADMIN_UNAPPROVE_OK", {}, Info, "[TCP] Admin unapprove (alt) -- refreshing");
    row("ADMIN_BAN_OK", "ADMIN_BAN_OK", {}, Info, "[TCP] Admin ban -- refreshing");
    row("ADMIN_MOVE_OK", "ADMIN_MOVE_OK", {}, Info, "[TCP] Admin move -- refreshing");
    // This reply also asks for the room list. While unconnected that request is dropped, and
    // dropping it must not log, or the comparison in dispatch() would find a second line.
    row("ADMIN_SET_ROOM_ORDER_OK", "ADMIN_SET_ROOM_ORDER_OK", {}, Debug, "[TCP] Room order saved");
    row("ADMIN_CREATE_ROOM_OK", "ADMIN_CREATE_ROOM_OK|Net", {}, Debug, "[TCP] Admin create room: \"Net\"");
    row("ADMIN_DELETE_ROOM_OK", "admin_delete_room_ok|Net", {}, Debug, "[TCP] Admin delete room: \"Net\"");
    row("ADMIN_EDIT_ROOM_OK alone", "ADMIN_EDIT_ROOM_OK", {}, Debug, "[TCP] Admin edit room: \"\"");
    row("ADMIN_SET_AUDIO_QUALITY_OK", "ADMIN_SET_AUDIO_QUALITY_OK|hd", {}, Debug,
        "[TCP] Admin set audio quality: \"hd\"");
    row("ADMIN_RESET_PASSWORD_OK", "ADMIN_RESET_PASSWORD_OK|YB1A", {}, Debug,
        "[TCP] Admin reset password for user: \"YB1A\"");
}

// Replays one row on a new client, so neither login state nor a pending ping can leak from one row
// into the next.
void TestReplies::dispatch()
{
    QFETCH(QString, line);
    QFETCH(QStringList, emitted);
    QFETCH(int, logLevel);
    QFETCH(QString, logText);

    TcpClient client;
    SignalRecorder recorder(&client);
    LogCapture log;
    client.processLine(line);
    // Compares the complete sequence: an extra, missing or reordered signal fails the row.
    QCOMPARE(recorder.log, emitted);
    // A row without a log line asserts that nothing at all was logged.
    const QStringList expected =
        logLevel == NoLog ? QStringList() : QStringList{(logLevel == Info ? "I " : "D ") + logText};
    // The prefix "D " or "I " carries the level, so a message logged at the wrong level fails even
    // if its text is right.
    QCOMPARE(log.lines(), expected);
}

void TestReplies::loginFillsMembers_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("token");
    QTest::addColumn<int>("userId");
    QTest::addColumn<bool>("admin");

    // Keyword and flag are both accepted in another case: "login_ok" is looked up in upper case,
    // and "TRUE" counts as true.
    QTest::newRow("lower-case keyword, TRUE") << "login_ok|tok-1|x|TRUE|17"
                                              << "tok-1" << 17 << true;
    QTest::newRow("not admin") << "LOGIN_OK|tok-2|x|false|3"
                               << "tok-2" << 3 << false;
    QTest::newRow("admin flag must be the word true") << "LOGIN_OK|t|x|1|4"
                                                      << "t" << 4 << false;
    // An id that does not parse becomes 0; token and flag are still taken from the line.
    QTest::newRow("id not a number") << "LOGIN_OK|t|x|true|abc"
                                     << "t" << 0 << true;
    QTest::newRow("nothing after keyword") << "LOGIN_OK"
                                           << "" << 0 << false;
}

// The first login fills the members with "old", 99 and true, so the second must overwrite each of
// them. For a bare LOGIN_OK that means "", 0 and false; without the first login, members left
// untouched would pass as well.
void TestReplies::loginFillsMembers()
{
    QFETCH(QString, line);
    QFETCH(QString, token);
    QFETCH(int, userId);
    QFETCH(bool, admin);

    TcpClient client;
    client.processLine(QStringLiteral("LOGIN_OK|old|x|true|99"));
    client.processLine(line);
    QCOMPARE(client.sessionToken(), token);
    QCOMPARE(client.userId(), userId);
    QCOMPARE(client.isAdmin(), admin);
}

// A refused login leaves token, id and admin flag of the earlier one in place. Code that reads
// these members after a failure still sees the previous account.
void TestReplies::loginFailedKeepsMembers()
{
    TcpClient client;
    client.processLine(QStringLiteral("LOGIN_OK|tok|x|true|17"));
    client.processLine(QStringLiteral("LOGIN_FAILED|Password salah"));
    QCOMPARE(client.sessionToken(), QStringLiteral("tok"));
    QCOMPARE(client.userId(), 17);
    QVERIFY(client.isAdmin());
}

// The kind is derived from the message text alone. Either "Perangkat" or "tidak terdaftar" is
// enough for DeviceRefused, in exactly this case, and everything else, the empty text included, is
// Other. Rewording a server message can therefore change its kind.
void TestReplies::loginRefusal_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("deviceRefused");

    QTest::newRow("device not registered") << "Perangkat tidak terdaftar untuk akun ini" << true;
    QTest::newRow("Perangkat alone") << "Perangkat lain sedang aktif" << true;
    QTest::newRow("tidak terdaftar alone") << "Callsign tidak terdaftar" << true;
    QTest::newRow("wrong password") << "Callsign atau password salah" << false;
    QTest::newRow("not approved") << "Akun belum disetujui admin" << false;
    QTest::newRow("case as written") << "perangkat TIDAK TERDAFTAR" << false;
    QTest::newRow("empty") << "" << false;
}

void TestReplies::loginRefusal()
{
    QFETCH(QString, message);
    QFETCH(bool, deviceRefused);

    const LoginRefusal refusal = loginRefusalFrom(message);
    QCOMPARE(refusal.kind, deviceRefused ? LoginRefusal::DeviceRefused : LoginRefusal::Other);
    // The message is handed on unchanged whatever the kind.
    QCOMPARE(refusal.text, message);
}

// A PONG yields a latency only if a ping is pending, and it uses that ping up. The sequence checks
// a PONG before a ping, one after two pings, and a surplus one.
void TestReplies::pongMeasuresFromLastPing()
{
    TcpClient client;
    QSignalSpy spy(&client, &TcpClient::pingUpdated);

    client.processLine(QStringLiteral("PONG"));
    QCOMPARE(spy.count(), 0);

    // The time is taken even while unconnected; only the line is dropped.
    client.sendPing();
    client.sendPing();
    client.processLine(QStringLiteral("PONG"));
    // Two pings and one PONG give one measurement.
    QCOMPARE(spy.count(), 1);
    const float latency = spy.at(0).at(0).toFloat();
    QVERIFY(latency >= 0.0f);
    // The real time between the calls is unknown, so only a plausible range is checked. An epoch
    // time in milliseconds reported in place of a difference would be far above the limit.
    QVERIFY(latency < 60000.0f);

    client.processLine(QStringLiteral("PONG"));
    // The count stays at 1 because the previous PONG cleared the start time.
    QCOMPARE(spy.count(), 1);
}

namespace {
// A Qt message handler is a plain function and cannot carry state, so it reaches the test's list
// through this pointer. It has to be set whenever captureMessage is installed.
QStringList *capturedMessages = nullptr;
void captureMessage(QtMsgType, const QMessageLogContext &, const QString &message)
{
    capturedMessages->append(message);
}
} // namespace

// Sends tokens, keys and a password through the client and checks that no log message repeats
// them. Each value contains the word SECRET, so one search finds them all.
void TestReplies::secretsStayOutOfLog()
{
    QStringList messages;
    capturedMessages = &messages;
    // The pointer is set first, since a message may arrive as soon as the handler is installed.
    const QtMessageHandler previous = qInstallMessageHandler(captureMessage);
    {
        // The inner block destroys the client while the handler is still active, so messages from
        // its destruction are examined too.
        TcpClient client;
        client.processLine(QStringLiteral("LOGIN_OK|TOKEN-SECRET||true|5|||||||||||SESSION-SECRET"));
        client.processLine(QStringLiteral("JOIN_OK|Lobby|ROOMKEY-SECRET"));
        client.processLine(QStringLiteral("MOVED|Net|Lobby|ROOMKEY-SECRET"));
        // The line holds a password and a line feed. Whatever the client logs about it must not
        // quote the text.
        RawControlLine::send(client, QStringLiteral("LOGIN YB1A PASS-SECRET\nQUIT"));
    }
    // The handler is restored before the pointer is cleared; the other way round, a message in
    // between would go through a null pointer.
    qInstallMessageHandler(previous);
    capturedMessages = nullptr;

    // Without captured messages the loop below would pass without checking a thing.
    QVERIFY(!messages.isEmpty());
    for (const QString &message : messages)
        QVERIFY2(!message.contains(QLatin1String("SECRET")), qPrintable(message));
}

QTEST_GUILESS_MAIN(TestReplies)
#include "test_replies.moc"
