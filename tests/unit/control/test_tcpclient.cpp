/*
 * Runs TcpClient over real loopback connections and checks the bytes it writes, the signals it
 * emits and the ways a connection ends. For each row init() starts a server and creates a client,
 * connectClient() joins the two, and from then on m_received collects what the client sends. Tests
 * wait on conditions with the QTRY macros, which keep the event loop running for both ends. To
 * show that something was not sent, they send a MARK line afterwards and compare all that arrived
 * before it.
 */
#include "control/tcpclient.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/rawcontrolline.h"
#include "tests/support/fakes/signalrecorder.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

// The client against a QTcpServer on loopback that plays the central server
// and records every byte the client writes.
class TestTcpClient : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void repliesThatSendLines_data();
    void repliesThatSendLines();
    void heartbeatFollowsConnection();
    void silentServerIsGivenUp();
    void unansweredLoginIsGivenUp();
    void nothingSentBeforeConnected();
    void disconnectSendsQuitAndCloses();
    void disconnectWhileUnconnectedStopsHeartbeat();
    void kickOrBanClosesConnection_data();
    void kickOrBanClosesConnection();
    void framesArriveOverSocket();
    void connectErrorReported();
    void overlongLineClosesConnection_data();
    void overlongLineClosesConnection();
    void completeLinesBeyondBoundKeepConnection();
    void leftoverDiscardedOnDisconnect_data();
    void leftoverDiscardedOnDisconnect();
    void floodIsFramedInTurns();
    void linesBeforeCloseHeardBeforeDisconnect();

private:
    void connectClient();
    void acceptPeer(); // waits for the connection and takes the server side
    // Everything the server side has received until it ends with `marker`.
    QByteArray receivedUntil(const QByteArray &marker);
    // Finds the timer as a child object of the client, so tests can inspect it without an
    // accessor. findChild returns the first match, so a second QTimer under the client could be
    // found in its place.
    QTimer *heartbeat() const { return m_client->findChild<QTimer *>(); }

    QTcpServer m_server;
    std::unique_ptr<TcpClient> m_client;
    // Owned by the test once acceptPeer() has detached it from the server, and null until then.
    QTcpSocket *m_peer = nullptr;
    // Grows with every read and is emptied by init() and acceptPeer(); a test that starts a new
    // exchange on the same connection clears it itself.
    QByteArray m_received;
};

// Runs before every row, so each has its own client and server. No port is given, so the system
// picks a free one, which the tests read from serverPort().
void TestTcpClient::init()
{
    QVERIFY(m_server.listen(QHostAddress::LocalHost));
    m_client = std::make_unique<TcpClient>();
    m_peer = nullptr;
    m_received.clear();
}

// Runs after failed rows too. Deleting a null m_peer is harmless, which covers the tests that
// never accept a connection.
void TestTcpClient::cleanup()
{
    m_client.reset();
    delete m_peer;
    m_peer = nullptr;
    m_server.close();
}

void TestTcpClient::connectClient()
{
    m_client->connectToServer(QStringLiteral("127.0.0.1"), m_server.serverPort());
    acceptPeer();
}

// Needs a connectToServer call beforehand. It waits for both ends, since the client may report the
// connection before the server has it ready, and it replaces the peer of an earlier connection, so
// a test can connect more than once.
void TestTcpClient::acceptPeer()
{
    m_received.clear();
    QTRY_VERIFY(m_client->isConnected());
    QTRY_VERIFY(m_server.hasPendingConnections());
    delete m_peer;
    m_peer = m_server.nextPendingConnection();
    // The server is the parent of the sockets it hands out. Clearing the parent leaves m_peer as
    // the sole owner, in line with the deletes here and in cleanup().
    m_peer->setParent(nullptr);
    connect(m_peer, &QTcpSocket::readyRead, this, [this] { m_received += m_peer->readAll(); });
}

// Runs the event loop until the collected bytes end with the marker, then returns all of them, not
// just the newest. The buffer is left as it is, so clear m_received before waiting for the same
// marker a second time.
QByteArray TestTcpClient::receivedUntil(const QByteArray &marker)
{
    // The QTRY macros leave the enclosing function with a plain return, which a function returning
    // QByteArray does not allow, hence the void lambda. On a timeout the row is marked as failed
    // and the bytes received so far are still returned.
    [this, &marker] { QTRY_VERIFY2(m_received.endsWith(marker), m_received.constData()); }();
    return m_received;
}

namespace {

// What an operation returned: its verdict on the values, or nothing for the
// operations whose line is always formed.
enum class Returned { Nothing, True, False };

using Action = std::function<std::optional<bool>(TcpClient &)>;

// An operation without a result.
template <typename F> Action sends(F f)
{
    // Adapts a void operation to Action. The empty optional becomes Returned::Nothing in
    // commands(). The callable is captured by value because the wrapper is kept in a static table,
    // long after this call has ended.
    return [f](TcpClient &c) -> std::optional<bool> {
        f(c);
        return std::nullopt;
    };
}

// Sets the fields the updateUser rows need and leaves the others at their defaults, which show up
// as "" in the expected line.
AccountUpdate account(const QString &name, const QString &email = QString())
{
    AccountUpdate u;
    u.userId = 3;
    u.name = name;
    u.status = "active";
    u.email = email;
    u.approved = 1;
    return u;
}

} // namespace

// The macro specialises a Qt template and so has to stand at global scope, after the unnamed
// namespace is closed.
Q_DECLARE_METATYPE(Returned)

void TestTcpClient::commands_data()
{
    // The action name links the two halves of a row: here it brings the expected bytes, result and
    // warning, and in commands() it selects the call to make.
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<Returned>("returned");
    QTest::addColumn<QString>("warning");

    const QString refused = QStringLiteral("[TCP] Baris ditolak: berisi CR/LF, tidak dikirim");
    auto row = [](const char *action, const QByteArray &sent, Returned returned = Returned::Nothing,
                  const QString &warning = QString()) {
        // The same text serves as row name and as lookup key, so renaming a row means renaming its
        // entry in commands() as well.
        QTest::newRow(action) << QString::fromLatin1(action) << sent << returned << warning;
    };
    // A refused line: nothing sent, false returned.
    auto refusedRow = [&row](const char *action, const QString &warning = QString()) {
        // Without a warning text the row asserts that the refusal is silent, as for resetHwid; the
        // caller then has only the returned false to go by.
        row(action, "", Returned::False, warning);
    };
    const Returned yes = Returned::True;

    // Operations whose values are checked.
    row("login", "LOGIN YB1ABC rahasia hw-01\r\n", yes);
    // An empty hwid leaves the third word out altogether, without a trailing space.
    row("login without hwid", "LOGIN YB1ABC rahasia\r\n", yes);
    // Values containing place markers must go out unchanged. Chained arg() calls would break this:
    // "LOGIN %1 %2 %3" with "YB%2" becomes "LOGIN YB%2 %2 %3", and the next call would then put
    // the password into the callsign too.
    row("login substitutes once", "LOGIN YB%2 p%1%3 h%1\r\n", yes);
    // LOGIN separates its values by spaces, so a space inside one would shift the rest. Callsign
    // and password are checked for that, each with its own warning, which names the value's role
    // and not its content.
    refusedRow("login with LF in the callsign",
               "[TCP] LOGIN not sent: the callsign holds a space or a control character");
    refusedRow("login with CR in the password", "[TCP] LOGIN not sent: the password holds a space or a "
                                                "control character, which the LOGIN line cannot carry");
    refusedRow("login with a space in the password", "[TCP] LOGIN not sent: the password holds a space or a "
                                                     "control character, which the LOGIN line cannot carry");
    // A line feed in the hwid is reported with the general CR/LF warning, not with one of the
    // login's own.
    refusedRow("login with LF in the hwid", refused);
    // The room name ends the line unquoted, so spaces inside it are allowed.
    row("joinRoom with spaces", "JOIN Ruang Satu\r\n", yes);
    row("joinRoom substitutes once", "JOIN %1 %2\r\n", yes);
    // U+00D1 goes out as the two UTF-8 bytes C3 91.
    row("joinRoom UTF-8", "JOIN Ruang \xc3\x91\r\n", yes);
    refusedRow("joinRoom with LF refused", refused);
    row("requestUserInfo", "USER_GET_INFO YB1ABC\r\n", yes);
    refusedRow("requestUserInfo with CR", refused);
    row("resetHwid", "ADMIN_RESET_HWID YB2XYZ\r\n", yes);
    refusedRow("resetHwid with LF");
    row("moveUser substitutes once", "ADMIN_MOVE 12 Ruang %1\r\n", yes);
    refusedRow("moveUser with CR in the room");
    row("updateUser", "ADMIN_UPDATE_USER 3 \"Budi\" \"\" \"active\" \"\" \"\" \"\" \"\" \"\" 1 0 \"\"\r\n",
        yes);
    // Values stand between double quotes and are not escaped, so a quote inside one would end it
    // early. Such a value is refused, and nothing is sent.
    refusedRow("updateUser with a quote");
    refusedRow("updateUser with LF");
    row("resetPassword", "ADMIN_RESET_PASSWORD 4 \"baru\"\r\n", yes);
    refusedRow("resetPassword with a quote");
    row("createRoom", "ADMIN_CREATE_ROOM \"Net\" 50\r\n", yes);
    refusedRow("createRoom with a quote refused");
    refusedRow("createRoom with LF");
    row("deleteRoom", "ADMIN_DELETE_ROOM \"Net\"\r\n", yes);
    refusedRow("deleteRoom with a quote");
    row("editRoom", "ADMIN_EDIT_ROOM \"Net\" \"Net 2\" 20 \"\"\r\n", yes);
    refusedRow("editRoom with a quote in the old name");
    refusedRow("editRoom with CR in the new name");
    row("setRoomOrder", "ADMIN_SET_ROOM_ORDER 2,1\r\n", yes);
    refusedRow("setRoomOrder with LF");
    row("setAudioQuality", "ADMIN_SET_AUDIO_QUALITY high\r\n", yes);
    refusedRow("setAudioQuality with CR");

    // Lines that are always formed.
    row("leaveRoom", "LEAVE\r\n");
    row("requestRooms", "ROOMS\r\n");
    row("startTransmit", "TX_START \"Lobby\"\r\n");
    row("startTransmit empty room", "TX_START \"\"\r\n");
    row("stopTransmit", "TX_STOP \"Lobby\"\r\n");
    row("stopTransmit of a room with a quote", "TX_STOP \"Net \"2\"\r\n");
    row("sendPing", "PING\r\n");
    row("approveUser", "ADMIN_APPROVE_USER 7\r\n");
    row("unapproveUser", "ADMIN_UNAPPROVE_USER 8\r\n");
    row("kickUser", "ADMIN_KICK 9\r\n");
    row("muteUser on", "ADMIN_MUTE 12 1\r\n");
    row("muteUser off", "ADMIN_MUTE 5 0\r\n");
    row("deleteUser", "ADMIN_DELETE_USER 4\r\n");
    // requestAllUsers depends on the admin flag of the latest login: it sends nothing before a
    // login, for a user, or once a user login has replaced an admin one.
    row("requestAllUsers before login", "");
    row("requestAllUsers as user", "");
    row("requestAllUsers as admin", "ADMIN_GET_ALL_USERS\r\n");
    row("requestAllUsers after admin login replaced", "");
    row("requestOnlineUsers", "ONLINE_USERS\r\n");
    // Unlike requestAllUsers, this sends its line whether or not an administrator is logged in.
    row("requestAccounts before login", "ADMIN_GET_ALL_USERS\r\n");
    row("requestPendingUsers", "ADMIN_PENDING\r\n");
    row("refresh lists as user", "ROOMS\r\n");
    row("refresh lists as admin", "ROOMS\r\nONLINE_USERS\r\nADMIN_GET_ALL_USERS\r\n");
    // The callsign is sent as the caller gave it, without folding to upper case.
    row("own info after login", "USER_GET_INFO yb1abc\r\n");
    // requestListsAfter returns no verdict, so a refused callsign shows only in the warning and in
    // the missing line.
    row("own info with LF refused", "", Returned::Nothing, refused);

    // The one way out, under the formatters.
    row("sendLine UTF-8", "JOIN Ruang \xc3\x91\r\n");
    row("sendLine with CR refused", "", Returned::Nothing, refused);
    row("sendAudio drops the frame", "", Returned::Nothing,
        "[TCP] sendAudio called but TCP audio not supported - drop frame");
}

// Looks up the row's action, runs it on a connected client and checks the result, the warnings and
// the exact bytes. The order matters: connect first, since an unconnected client drops its lines,
// and announce an expected warning before the call that logs it.
void TestTcpClient::commands()
{
    QFETCH(QString, action);
    QFETCH(QByteArray, sent);
    QFETCH(Returned, returned);
    QFETCH(QString, warning);

    // Static, so the table is built once and shared by all rows; the actions get the client as a
    // parameter and keep no state of their own.
    static const QHash<QString, Action> actions = {
        {"login", [](TcpClient &c) { return c.login("YB1ABC", "rahasia", "hw-01"); }},
        {"login without hwid", [](TcpClient &c) { return c.login("YB1ABC", "rahasia", ""); }},
        {"login substitutes once", [](TcpClient &c) { return c.login("YB%2", "p%1%3", "h%1"); }},
        {"login with LF in the callsign", [](TcpClient &c) { return c.login("YB1\nQUIT", "rahasia", "hw"); }},
        {"login with CR in the password", [](TcpClient &c) { return c.login("YB1ABC", "pw\r", "hw"); }},
        {"login with a space in the password",
         [](TcpClient &c) { return c.login("YB1ABC", "pw two", "hw"); }},
        {"login with LF in the hwid", [](TcpClient &c) { return c.login("YB1ABC", "rahasia", "hw\n"); }},
        {"joinRoom with spaces", [](TcpClient &c) { return c.joinRoom("Ruang Satu"); }},
        {"joinRoom substitutes once", [](TcpClient &c) { return c.joinRoom("%1 %2"); }},
        {"joinRoom UTF-8", [](TcpClient &c) { return c.joinRoom(QStringLiteral("Ruang \u00d1")); }},
        {"joinRoom with LF refused", [](TcpClient &c) { return c.joinRoom("Lobby\nQUIT"); }},
        {"requestUserInfo", [](TcpClient &c) { return c.requestUserInfo("YB1ABC"); }},
        {"requestUserInfo with CR", [](TcpClient &c) { return c.requestUserInfo("YB1ABC\rQUIT"); }},
        {"resetHwid", [](TcpClient &c) { return c.resetHwid("YB2XYZ"); }},
        {"resetHwid with LF", [](TcpClient &c) { return c.resetHwid("YB2\nXYZ"); }},
        {"moveUser substitutes once", [](TcpClient &c) { return c.moveUser(12, "Ruang %1"); }},
        {"moveUser with CR in the room", [](TcpClient &c) { return c.moveUser(12, "Net\r"); }},
        {"updateUser", [](TcpClient &c) { return c.updateUser(account("Budi")); }},
        {"updateUser with a quote", [](TcpClient &c) { return c.updateUser(account("Bu\"di")); }},
        {"updateUser with LF", [](TcpClient &c) { return c.updateUser(account("Budi", "a@b\nQUIT")); }},
        {"resetPassword", [](TcpClient &c) { return c.resetPassword(4, "baru"); }},
        {"resetPassword with a quote", [](TcpClient &c) { return c.resetPassword(4, "ba\"ru"); }},
        {"createRoom", [](TcpClient &c) { return c.createRoom("Net", 50); }},
        {"createRoom with a quote refused", [](TcpClient &c) { return c.createRoom("N\"et", 50); }},
        {"createRoom with LF", [](TcpClient &c) { return c.createRoom("Net\n", 50); }},
        {"deleteRoom", [](TcpClient &c) { return c.deleteRoom("Net"); }},
        {"deleteRoom with a quote", [](TcpClient &c) { return c.deleteRoom("\"Net"); }},
        {"editRoom", [](TcpClient &c) { return c.editRoom("Net", "Net 2", 20); }},
        {"editRoom with a quote in the old name",
         [](TcpClient &c) { return c.editRoom("N\"et", "Net 2", 20); }},
        {"editRoom with CR in the new name", [](TcpClient &c) { return c.editRoom("Net", "Net\r2", 20); }},
        {"setRoomOrder", [](TcpClient &c) { return c.setRoomOrder("2,1"); }},
        {"setRoomOrder with LF", [](TcpClient &c) { return c.setRoomOrder("2,1\nQUIT"); }},
        {"setAudioQuality", [](TcpClient &c) { return c.setAudioQuality("high"); }},
        {"setAudioQuality with CR", [](TcpClient &c) { return c.setAudioQuality("high\r"); }},

        {"leaveRoom", sends([](TcpClient &c) { c.leaveRoom(); })},
        {"requestRooms", sends([](TcpClient &c) { c.requestRooms(); })},
        {"startTransmit", sends([](TcpClient &c) { c.startTransmit("Lobby"); })},
        {"startTransmit empty room", sends([](TcpClient &c) { c.startTransmit(""); })},
        {"stopTransmit", sends([](TcpClient &c) { c.stopTransmit("Lobby"); })},
        {"stopTransmit of a room with a quote", sends([](TcpClient &c) { c.stopTransmit("Net \"2"); })},
        {"sendPing", sends([](TcpClient &c) { c.sendPing(); })},
        {"approveUser", sends([](TcpClient &c) { c.approveUser(7); })},
        {"unapproveUser", sends([](TcpClient &c) { c.unapproveUser(8); })},
        {"kickUser", sends([](TcpClient &c) { c.kickUser(9); })},
        {"muteUser on", sends([](TcpClient &c) { c.muteUser(12, true); })},
        {"muteUser off", sends([](TcpClient &c) { c.muteUser(5, false); })},
        {"deleteUser", sends([](TcpClient &c) { c.deleteUser(4); })},
        {"requestAllUsers before login", sends([](TcpClient &c) { c.requestAllUsers(); })},
        {"requestAllUsers as user", sends([](TcpClient &c) {
             // The login reply is handed straight to the client, which sets the admin flag without
             // involving the server. It sends nothing itself, as the empty expectation of this row
             // shows.
             c.processLine("LOGIN_OK|tok||false|3");
             c.requestAllUsers();
         })},
        {"requestAllUsers as admin", sends([](TcpClient &c) {
             c.processLine("LOGIN_OK|tok||true|1");
             c.requestAllUsers();
         })},
        {"requestAllUsers after admin login replaced", sends([](TcpClient &c) {
             c.processLine("LOGIN_OK|tok||true|1");
             // The second reply takes the admin flag away again, so the request that follows must
             // send nothing.
             c.processLine("LOGIN_OK|tok||false|1");
             c.requestAllUsers();
         })},
        {"requestOnlineUsers", sends([](TcpClient &c) { c.requestOnlineUsers(); })},
        {"requestAccounts before login", sends([](TcpClient &c) { c.requestAccounts(); })},
        {"requestPendingUsers", sends([](TcpClient &c) { c.requestPendingUsers(); })},
        {"refresh lists as user", sends([](TcpClient &c) {
             c.processLine("LOGIN_OK|tok||false|3");
             c.requestListsAfter(ListEvent::Refresh);
         })},
        {"refresh lists as admin", sends([](TcpClient &c) {
             c.processLine("LOGIN_OK|tok||true|1");
             c.requestListsAfter(ListEvent::Refresh);
         })},
        {"own info after login", sends([](TcpClient &c) {
             c.processLine("LOGIN_OK|tok||false|3");
             c.requestListsAfter(ListEvent::LoginSettled, "yb1abc");
         })},
        {"own info with LF refused", sends([](TcpClient &c) {
             c.processLine("LOGIN_OK|tok||false|3");
             c.requestListsAfter(ListEvent::LoginSettled, "yb1abc\nQUIT");
         })},

        {"sendLine UTF-8",
         sends([](TcpClient &c) { RawControlLine::send(c, QStringLiteral("JOIN Ruang \u00d1")); })},
        {"sendLine with CR refused", sends([](TcpClient &c) { RawControlLine::send(c, "PING\r"); })},
        {"sendAudio drops the frame", sends([](TcpClient &c) { c.sendAudio("opus"); })},
    };
    // A row without an entry stops here. Otherwise value() would return an empty function, and
    // calling that throws std::bad_function_call.
    QVERIFY(actions.contains(action));

    connectClient();
    // Besides hiding the warning from the output, ignoreMessage fails the row if the warning never
    // comes.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, warning.toUtf8().constData());
    LogCapture log;
    const std::optional<bool> result = actions.value(action)(*m_client);
    // Translates the optional: empty becomes Nothing, otherwise True or False. A refusal is thus
    // kept apart from an operation that has no result.
    QCOMPARE(result ? (*result ? Returned::True : Returned::False) : Returned::Nothing, returned);
    // A refusal says why only where the header says it does.
    QCOMPARE(log.matching("W "), warning.isEmpty() ? QStringList() : QStringList{"W " + warning});
    // TCP keeps the order of bytes, so once MARK has arrived, everything the action wrote has
    // arrived too. A row that expects no bytes is proved this way without waiting for a fixed
    // time.
    RawControlLine::send(*m_client, QStringLiteral("MARK"));
    QCOMPARE(receivedUntil("MARK\r\n"), sent + "MARK\r\n");
}

// Three groups of replies: account changes, which make an administrator's client fetch all users
// and a user's client nothing; room changes, which make both fetch the rooms; and replies that
// send nothing.
void TestTcpClient::repliesThatSendLines_data()
{
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QByteArray>("sent");

    const QByteArray refresh = "ADMIN_GET_ALL_USERS\r\n";
    const QByteArray rooms = "ROOMS\r\n";
    for (const char *keyword :
         {"ADMIN_MUTE_OK|3|1", "ADMIN_RESET_HWID_OK|YB1A", "ADMIN_KICK_OK", "ADMIN_APPROVE_USER_OK",
          "ADMIN_UNAPPROVE_USER_OK", "ADMIN_UPDATE_USER_OK", "ADMIN_DELETE_USER_OK", "ADMIN_APPROVE_OK",
          "ADMIN_UNAPPROVE_OK", "ADMIN_BAN_OK", "ADMIN_MOVE_OK"}) {
        // The role goes into the row name because each reply appears once per role, which keeps
        // the names distinct.
        QTest::addRow("admin %s", keyword) << true << keyword << refresh;
        QTest::addRow("user %s", keyword) << false << keyword << QByteArray();
    }
    for (const char *keyword : {"ADMIN_SET_ROOM_ORDER_OK", "ADMIN_CREATE_ROOM_OK|Net",
                                "ADMIN_DELETE_ROOM_OK|Net", "ADMIN_EDIT_ROOM_OK|Net"}) {
        QTest::addRow("admin %s", keyword) << true << keyword << rooms;
        QTest::addRow("user %s", keyword) << false << keyword << rooms;
    }
    // None of these changes a list the client asks for again, so even an administrator's client
    // stays quiet.
    for (const char *keyword : {"ADMIN_SET_AUDIO_QUALITY_OK|hd", "ADMIN_RESET_PASSWORD_OK|YB1A",
                                "ADMIN_NOTIFICATION|HWID_RESET_REQUEST|YB1A|hw", "USER_CHANGE_PASSWORD_OK"})
        QTest::addRow("admin %s", keyword) << true << keyword << QByteArray();
}

// The login comes first because it sets the flag that decides what the reply sends. Both lines go
// in through processLine, so only the answers travel over the socket.
void TestTcpClient::repliesThatSendLines()
{
    QFETCH(bool, admin);
    QFETCH(QString, reply);
    QFETCH(QByteArray, sent);

    connectClient();
    m_client->processLine(admin ? "LOGIN_OK|tok||true|1" : "LOGIN_OK|tok||false|2");
    m_client->processLine(reply);
    RawControlLine::send(*m_client, QStringLiteral("MARK"));
    QCOMPARE(receivedUntil("MARK\r\n"), sent + "MARK\r\n");
}

// The silence limit is cut to 300 ms and onHeartbeat is invoked by hand, because the timer's own
// period of 5000 ms would not fire within the test.
void TestTcpClient::silentServerIsGivenUp()
{
    LogCapture log;
    connectClient();
    m_client->setSilenceLimitMs(300);
    QSignalSpy disconnected(m_client.get(), &TcpClient::disconnected);
    QSignalSpy pong(m_client.get(), &TcpClient::pingUpdated);

    // Bytes from the server keep the connection, however far apart the heartbeats.
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "onHeartbeat"));
    QCOMPARE(receivedUntil("PING\r\n"), QByteArray("PING\r\n"));
    // The two waits of 200 ms add up to more than the limit of 300 ms, but the PONG between them
    // restarts the count. At the second heartbeat the server has been quiet for about 200 ms only.
    QTest::qWait(200);
    m_peer->write("PONG\r\n");
    // Waits until the client has handled the PONG; the next pause must not start before the bytes
    // have counted.
    QTRY_COMPARE(pong.count(), 1);
    QTest::qWait(200);
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "onHeartbeat"));
    QCOMPARE(receivedUntil("PING\r\n"), QByteArray("PING\r\n"));
    QCOMPARE(disconnected.count(), 0);

    // Then nothing for longer than the limit: the next heartbeat gives it up.
    QTest::qWait(350);
    // The limit is examined when a heartbeat runs, so it takes this call, after 350 ms of silence,
    // to end the connection.
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "onHeartbeat"));
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(!m_client->isConnected());
    QCOMPARE(log.count(QStringLiteral("[TCP] Server tidak menjawab selama")), 1);
    // The server side must see the close as well, not just the client's own state.
    QTRY_COMPARE(m_peer->state(), QAbstractSocket::UnconnectedState);
}

// A LOGIN has a limit of its own, separate from the silence limit. The first half shows that an
// answer settles it for good, the second that a PONG does not count as an answer.
void TestTcpClient::unansweredLoginIsGivenUp()
{
    LogCapture log;
    connectClient();
    m_client->setLoginAnswerLimitMs(300);
    QSignalSpy disconnected(m_client.get(), &TcpClient::disconnected);
    QSignalSpy pong(m_client.get(), &TcpClient::pingUpdated);

    // An answered login holds, however long ago it was sent.
    m_received.clear();
    QVERIFY(m_client->login(QStringLiteral("YB1ABC"), QStringLiteral("pw"), QStringLiteral("0123")));
    QVERIFY(receivedUntil("\r\n").startsWith("LOGIN YB1ABC"));
    m_peer->write("LOGIN_OK|tok|YB1ABC|false|17\r\n");
    // Longer than the limit of 300 ms. Had LOGIN_OK not ended the wait for an answer, the next
    // heartbeat would close the connection.
    QTest::qWait(350);
    m_received.clear();
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "onHeartbeat"));
    QCOMPARE(receivedUntil("PING\r\n"), QByteArray("PING\r\n"));
    m_peer->write("PONG\r\n");
    QTRY_COMPARE(pong.count(), 1);
    QCOMPARE(disconnected.count(), 0);

    // One the server never answers is given up, though its PONGs keep coming.
    m_received.clear();
    QVERIFY(m_client->login(QStringLiteral("YB1ABC"), QStringLiteral("pw"), QStringLiteral("0123")));
    QVERIFY(receivedUntil("\r\n").startsWith("LOGIN YB1ABC"));
    // Removes the LOGIN line, so that the comparison below sees the PING alone.
    m_received.clear();
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "onHeartbeat"));
    QCOMPARE(receivedUntil("PING\r\n"), QByteArray("PING\r\n"));
    m_peer->write("PONG\r\n");
    QTRY_COMPARE(pong.count(), 2);
    // Within the limit an unanswered login is tolerated: the heartbeat went out and its PONG was
    // heard.
    QCOMPARE(disconnected.count(), 0);
    QTest::qWait(350);
    // Bytes arriving just before the deciding heartbeat rule out silence as the cause; what is
    // left is the login sent more than 350 ms ago.
    m_peer->write("PONG\r\n");
    QTest::qWait(50);
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "onHeartbeat"));
    QTRY_COMPARE(disconnected.count(), 1);
    // The word LOGIN in the message tells this ending apart from the one for a silent server.
    QCOMPARE(log.count(QStringLiteral("[TCP] Server tidak menjawab LOGIN selama")), 1);
}

// The timer exists from construction but runs only between connecting and disconnecting. It has to
// stop when the server closes the connection too, not just when the client does.
void TestTcpClient::heartbeatFollowsConnection()
{
    QVERIFY(heartbeat());
    QVERIFY(!heartbeat()->isActive());
    connectClient();
    QVERIFY(heartbeat()->isActive());
    QCOMPARE(heartbeat()->interval(), 5000);
    QCOMPARE(m_client->state(), QAbstractSocket::ConnectedState);

    // Invoking the slot by name saves waiting for the period of 5000 ms.
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "onHeartbeat"));
    QCOMPARE(receivedUntil("PING\r\n"), QByteArray("PING\r\n"));

    QSignalSpy disconnected(m_client.get(), &TcpClient::disconnected);
    m_peer->disconnectFromHost();
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(!heartbeat()->isActive());
    QVERIFY(!m_client->isConnected());
    // A heartbeat that fires late must not write into a closed connection.
    QVERIFY(QMetaObject::invokeMethod(m_client.get(), "onHeartbeat"));
}

void TestTcpClient::nothingSentBeforeConnected()
{
    // Between connectToServer and the connected notification the socket
    // already accepts writes; the client must not queue commands there.
    m_client->connectToServer(QStringLiteral("127.0.0.1"), m_server.serverPort());
    // connectToServer returns before the connection stands; no event loop has run since, so the
    // client cannot be connected yet.
    QVERIFY(!m_client->isConnected());
    // Formed, and dropped: they are not refused.
    QVERIFY(m_client->login("YB1ABC", "rahasia", "hw"));
    QVERIFY(m_client->joinRoom("Lobby"));
    m_client->sendPing();
    RawControlLine::send(*m_client, "ROOMS");
    // Runs the event loop for the first time in this test, which lets the pending connection
    // complete.
    acceptPeer();
    RawControlLine::send(*m_client, QStringLiteral("MARK"));
    // MARK on its own proves that the four earlier lines were dropped; queued ones would arrive
    // ahead of it.
    QCOMPARE(receivedUntil("MARK\r\n"), QByteArray("MARK\r\n"));
}

// An orderly close: the timer stops at once, QUIT still reaches the server, and disconnected is
// emitted exactly once when the socket has closed.
void TestTcpClient::disconnectSendsQuitAndCloses()
{
    connectClient();
    m_client->processLine("LOGIN_OK|tok||true|9");
    QSignalSpy disconnected(m_client.get(), &TcpClient::disconnected);
    m_client->disconnectFromServer();
    QVERIFY(!heartbeat()->isActive());
    QTRY_COMPARE(m_client->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(disconnected.count(), 1);
    QVERIFY(!m_client->isConnected());
    // Only the token is cleared. The user id and the admin flag keep the values of the last login
    // until another one replaces them.
    QCOMPARE(m_client->sessionToken(), QString());
    QCOMPARE(m_client->userId(), 9);
    QVERIFY(m_client->isAdmin());
    QCOMPARE(receivedUntil("QUIT\r\n"), QByteArray("QUIT\r\n"));
    QTRY_COMPARE(m_peer->state(), QAbstractSocket::UnconnectedState);
}

// Without a connection the socket reports no disconnect that could stop the timer, so
// disconnectFromServer has to stop it itself. The timer is started by hand to set up that state.
void TestTcpClient::disconnectWhileUnconnectedStopsHeartbeat()
{
    heartbeat()->start();
    m_client->disconnectFromServer();
    QVERIFY(!heartbeat()->isActive());
    QCOMPARE(m_client->state(), QAbstractSocket::UnconnectedState);
}

void TestTcpClient::kickOrBanClosesConnection_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QStringList>("emitted");
    QTest::newRow("KICKED") << QByteArray("KICKED\r\n")
                            << QStringList{"kicked(\"Dikeluarkan oleh admin\")",
                                           "errorOccurred(\"KICKED: Dikeluarkan oleh admin\")",
                                           "disconnected()"};
    QTest::newRow("BANNED with reason")
        << QByteArray("BANNED|spam\r\n")
        << QStringList{"banned(\"spam\")", "errorOccurred(\"BANNED: spam\")", "disconnected()"};
}

// The client ends the connection itself after KICKED or BANNED. The peer does not close first; it
// receives QUIT and then sees the socket go down.
void TestTcpClient::kickOrBanClosesConnection()
{
    QFETCH(QByteArray, line);
    QFETCH(QStringList, emitted);

    connectClient();
    // Attached after connecting, so connected() is not part of the recorded sequence.
    SignalRecorder recorder(m_client.get());
    m_peer->write(line);
    QCOMPARE(receivedUntil("QUIT\r\n"), QByteArray("QUIT\r\n"));
    // disconnected() is the last expected signal, so waiting for it means the full sequence is
    // there to compare.
    QTRY_VERIFY(recorder.log.contains("disconnected()"));
    QCOMPARE(recorder.log, emitted);
    QTRY_COMPARE(m_peer->state(), QAbstractSocket::UnconnectedState);
}

// Mixes the framings on one stream, with an audio frame split over two writes. "AUDIO 7 5"
// announces five payload bytes: "ab", then "c", CR and LF. That CR LF belongs to the payload and
// ends no line, so USER_PROFILE starts right after it. A bare USER_PROFILE takes the next line as
// its payload, and a lone LF is accepted as a line end.
void TestTcpClient::framesArriveOverSocket()
{
    connectClient();
    SignalRecorder recorder(m_client.get());
    m_peer->write("ROIP SERVER READY\r\nAUDIO 7 5\r\nab");
    m_peer->flush();
    m_peer->write("c\r\nUSER_PROFILE\n{\"a\":\"x|y\"}\nJOIN_OK|Lobby|S0VZ\r\n");
    // Four signals, because the greeting emits none and JOIN_OK with a key emits two.
    QTRY_COMPARE(recorder.log.size(), 4);
    QCOMPARE(recorder.log,
             (QStringList{"audioReceived(\"abc\r\n\", 7)", "userProfileReceived({\"a\":\"x|y\"})",
                          "roomKeyReceived(\"S0VZ\")", "joinRoomResult(true, \"Lobby\")"}));
}

// Closing the server frees a port that nobody listens on, so the connection is refused.
void TestTcpClient::connectErrorReported()
{
    // Read before closing, since a server that is not listening reports port 0.
    const quint16 port = m_server.serverPort();
    m_server.close();
    QSignalSpy errors(m_client.get(), &TcpClient::errorOccurred);
    QSignalSpy connected(m_client.get(), &TcpClient::connected);
    m_client->connectToServer(QStringLiteral("127.0.0.1"), port);
    // Accepts more than one report; what counts is that the first carries a text and connected is
    // never emitted.
    QTRY_VERIFY(errors.count() >= 1);
    QVERIFY(!errors.at(0).at(0).toString().isEmpty());
    QCOMPARE(connected.count(), 0);
    QVERIFY(!m_client->isConnected());
}

void TestTcpClient::overlongLineClosesConnection_data()
{
    QTest::addColumn<QByteArray>("end");
    QTest::newRow("no end") << QByteArray();
    // Read in one go, the end does not make the line acceptable.
    QTest::newRow("end in the same write") << QByteArray("\r\n");
}

// A single line one byte over the bound must end the connection with a warning and without
// dispatching anything, whether or not its end has already arrived.
void TestTcpClient::overlongLineClosesConnection()
{
    QFETCH(QByteArray, end);
    connectClient();
    SignalRecorder recorder(m_client.get());
    // The warning must state the bound; the test fails if no such warning appears.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^\\[TCP\\] .*8388608"));
    LogCapture log;
    m_peer->write(QByteArray(TcpClient::kMaxReceiveBuffer + 1, 'x') + end);
    // The default timeout could be short for moving more than eight million bytes, so this wait
    // allows 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.log.contains("disconnected()"), 20000);
    // Neither a line's signal nor errorOccurred accompanies this close.
    QCOMPARE(recorder.log, QStringList{"disconnected()"});
    // The one warning is the client's own; the aborted socket is not read on.
    const QStringList lines = log.lines();
    QCOMPARE(std::count_if(lines.begin(), lines.end(), [](const QString &l) { return l.startsWith("W "); }),
             1);
    QVERIFY(!m_client->isConnected());
}

// The bound is for what cannot be framed yet, not for the total. Nine lines of 1048584 bytes make
// 9437256, more than 8388608, yet each is complete and is taken out of the buffer, so the
// connection stays.
void TestTcpClient::completeLinesBeyondBoundKeepConnection()
{
    connectClient();
    QSignalSpy rooms(m_client.get(), &TcpClient::roomListReceived);
    const QByteArray line = "ROOMS|" + QByteArray(1024 * 1024, 'a') + "\r\n";
    for (int i = 0; i < 9; ++i)
        m_peer->write(line);
    QTRY_COMPARE_WITH_TIMEOUT(rooms.count(), 9, 20000);
    QVERIFY(m_client->isConnected());
}

// Three ways to be caught in the middle of a frame: a keyword still waiting for its payload line,
// a line without an end, and audio with 3 of 50 bytes.
void TestTcpClient::leftoverDiscardedOnDisconnect_data()
{
    QTest::addColumn<QByteArray>("leftover");
    QTest::newRow("bare keyword waiting for its payload") << QByteArray("USER_PROFILE\r\n");
    QTest::newRow("unterminated line") << QByteArray("ROOMS|sisa");
    QTest::newRow("incomplete audio frame") << QByteArray("AUDIO 7 50\r\nabc");
}

// The same client connects twice, and nothing of the first connection may affect how the second is
// read.
void TestTcpClient::leftoverDiscardedOnDisconnect()
{
    QFETCH(QByteArray, leftover);

    connectClient();
    QSignalSpy disconnected(m_client.get(), &TcpClient::disconnected);
    m_peer->write(leftover);
    m_peer->disconnectFromHost();
    // The client must have noticed the close before it connects again, as the discarding is tied
    // to that.
    QTRY_COMPARE(disconnected.count(), 1);

    connectClient();
    SignalRecorder recorder(m_client.get());
    // The first line exposes each leftover. A waiting USER_PROFILE would take it as payload,
    // "ROOMS|sisa" would fuse with it, and the audio frame, 47 bytes short, would swallow all 22
    // bytes. In a fresh state it is an unknown command without a signal, and only the room list is
    // heard.
    m_peer->write("{\"a\":1}\r\nROOMS|Lobby\r\n");
    QTRY_VERIFY(!recorder.log.isEmpty());
    QCOMPARE(recorder.log, QStringList{"roomListReceived([\"Lobby\"])"});
}

// Checks that a long backlog is handled in portions of at most kFramesPerTurn, with other events
// getting their turn in between, and that the portions neither lose nor reorder lines.
void TestTcpClient::floodIsFramedInTurns()
{
    connectClient();
    constexpr int kLines = 5000;
    QByteArray flood;
    for (int i = 0; i < kLines; ++i)
        flood += "ROOMS|R" + QByteArray::number(i) + "\r\n";
    // All of it waits in the client's socket before the client reads once.
    m_peer->write(flood);
    // Writes the data out without running the event loop, so the client cannot start reading yet.
    QVERIFY(m_peer->waitForBytesWritten(1000));

    QStringList order;
    // The value -1 means the timer has not run, which the check below rejects.
    int heardWhenTimerRan = -1;
    connect(m_client.get(), &TcpClient::roomListReceived, this, [&](const QStringList &rooms) {
        // Started on the first line heard, this zero timer fires when the client returns to the
        // event loop. The count at that moment is the size of the first portion; handling
        // everything in one go would give 5000.
        if (order.isEmpty())
            QTimer::singleShot(0, this, [&] { heardWhenTimerRan = order.size(); });
        order += rooms.value(0);
    });
    QTRY_COMPARE(order.size(), kLines);
    // A timer due meanwhile got its turn long before the flood was through.
    QVERIFY2(heardWhenTimerRan > 0 && heardWhenTimerRan <= TcpClient::kFramesPerTurn,
             qPrintable(QString::number(heardWhenTimerRan)));
    // Compares every entry, so a line lost, doubled or moved at the border between two portions is
    // found.
    for (int i = 0; i < kLines; ++i)
        QCOMPARE(order.at(i), QStringLiteral("R%1").arg(i));
}

// The lines fill more than three turns, so the server's close can arrive while some still wait.
// They must all be delivered before disconnected is emitted, the KICKED at the end included.
void TestTcpClient::linesBeforeCloseHeardBeforeDisconnect()
{
    connectClient();
    SignalRecorder recorder(m_client.get());
    QByteArray lines;
    for (int i = 0; i < 3 * TcpClient::kFramesPerTurn; ++i)
        lines += "ROOMS|Lobby\r\n";
    m_peer->write(lines + "KICKED|bye\r\n");
    m_peer->disconnectFromHost();
    QTRY_VERIFY(recorder.log.contains("disconnected()"));
    QCOMPARE(recorder.log.count("roomListReceived([\"Lobby\"])"), 3 * TcpClient::kFramesPerTurn);
    // Looks at the last three entries only, since the count above has covered the room lists;
    // disconnected must be the very last.
    QCOMPARE(recorder.log.mid(recorder.log.size() - 3),
             (QStringList{"kicked(\"bye\")", "errorOccurred(\"KICKED: bye\")", "disconnected()"}));
}

// Provides a QCoreApplication, whose event loop the sockets, the timers and the QTRY waits depend
// on.
QTEST_GUILESS_MAIN(TestTcpClient)
#include "test_tcpclient.moc"
