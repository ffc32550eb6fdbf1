/*
 * Runs a ServerPeer on a local port and talks to it as ordinary clients would, checking both the
 * reply lines and the peer's own record of accounts, rooms and connections. Each test starts with
 * a new peer that has two rooms and two accounts. Clients log in, send one command per line and
 * wait for a reply by its first word. Since a wait discards the unread lines before its match, the
 * tests first use up older member lists before they look for the one a command causes.
 */
#include "tests/support/peers/serverpeer.h"
#include "tests/unit/peers/lineclient.h"

#include <QTcpSocket>
#include <QtTest>

namespace {

QStringList column(const QString &userList, int field)
{
    return userList.split('|').value(field).split(',');
}

} // namespace

class TestServerPeer : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void login_data();
    void login();
    void joinGivesKeyAndMemberList();
    void joinUnknownRoomFails();
    void transmitFlagFollowsTxStartAndStop();
    void virtualMemberTalks();
    void leaveAndDisconnectUpdateTheList();
    void silentAndMutedKeywordsAnswerNothing();
    void refusesWhileNotListening();
    void dropConnectionsClosesClients();
    void waitForLineFindsSuccessiveLines();
    void adminCommandsNeedAdmin();
    void adminConfirmations_data();
    void adminConfirmations();
    void listsAndRecords();
    void splitArgs_data();
    void splitArgs();

private:
    // Replaced by init before each test and each data row, so no account change, room or
    // connection carries over.
    std::unique_ptr<ServerPeer> peer;
    std::unique_ptr<Client> loggedInClient(const QString &callsign, const QString &password);
};

// Account 17 is an ordinary user without a registered device; account 3 is an administrator tied
// to hw-1234. The greeting is switched off so that the first line a client gets is the answer to
// its own command. The peer has to listen before a test asks for its port.
void TestServerPeer::init()
{
    peer = std::make_unique<ServerPeer>();
    peer->setGreeting(false);
    peer->setRooms({"Lobby", "Regional"});
    peer->addAccount("YC1AAA", "rahasia", "", false, 17);
    peer->addAccount("YC1ADM", "kunci", "hw-1234", true, 3);
    QVERIFY(peer->listen());
}

// Returns null when the login does not succeed, so callers check the pointer before using it. It
// always names the device hw-1234, which account 3 insists on and account 17 accepts like any
// other. The LOGIN_OK line is used up here.
std::unique_ptr<Client> TestServerPeer::loggedInClient(const QString &callsign, const QString &password)
{
    auto client = std::make_unique<Client>(peer->port());
    client->send(QStringLiteral("LOGIN %1 %2 hw-1234").arg(callsign, password));
    if (!client->next("LOGIN_OK").startsWith("LOGIN_OK"))
        return nullptr;
    return client;
}

// For failed logins the userId column only tells the kinds apart: -1 expects a message about an
// unregistered device, 0 any other refusal.
void TestServerPeer::login_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<int>("userId"); // expected id of a successful login
    QTest::addColumn<QString>("admin");

    QTest::newRow("any device") << "LOGIN YC1AAA rahasia whatever"
                                << "LOGIN_OK" << 17 << "false";
    QTest::newRow("no hwid, any device") << "LOGIN YC1AAA rahasia"
                                         << "LOGIN_OK" << 17 << "false";
    // The callsign is matched without regard to case, while the password row further down shows
    // that passwords are not.
    QTest::newRow("lower-case callsign") << "LOGIN yc1aaa rahasia x"
                                         << "LOGIN_OK" << 17 << "false";
    QTest::newRow("registered device") << "LOGIN YC1ADM kunci hw-1234"
                                       << "LOGIN_OK" << 3 << "true";
    QTest::newRow("wrong password") << "LOGIN YC1AAA salah x"
                                    << "LOGIN_FAILED" << 0 << "";
    QTest::newRow("password is case-sensitive") << "LOGIN YC1AAA RAHASIA x"
                                                << "LOGIN_FAILED" << 0 << "";
    QTest::newRow("unknown callsign") << "LOGIN YC9ZZZ rahasia x"
                                      << "LOGIN_FAILED" << 0 << "";
    QTest::newRow("other device") << "LOGIN YC1ADM kunci hw-9999"
                                  << "LOGIN_FAILED" << -1 << "";
    // For an account tied to a device, leaving the device out is refused in the same way as naming
    // a wrong one.
    QTest::newRow("device missing") << "LOGIN YC1ADM kunci"
                                    << "LOGIN_FAILED" << -1 << "";
    // The callsign and password are right, but one field too many makes the whole login fail.
    QTest::newRow("extra field") << "LOGIN YC1AAA rahasia x y"
                                 << "LOGIN_FAILED" << 0 << "";
}

void TestServerPeer::login()
{
    QFETCH(QString, line);
    QFETCH(QString, keyword);
    QFETCH(int, userId);
    QFETCH(QString, admin);

    Client client(peer->port());
    client.send(line);
    // If the other keyword comes back, next() gives an empty string after its timeout and value(0)
    // is empty too. The comparison then fails cleanly instead of reading past the end of the list.
    const QStringList f = client.next(keyword + '|').split('|');
    QCOMPARE(f.value(0), keyword);
    QVERIFY(peer->waitForLine("LOGIN", 1000));
    if (keyword == "LOGIN_OK") {
        QCOMPARE(f.size(), 16); // up to the session key in field 15
        QVERIFY(!f[1].isEmpty());
        // The token in the reply must be the one the peer keeps for this user id.
        QCOMPARE(f[1], peer->tokenFor(userId));
        QCOMPARE(f[3], admin);
        QCOMPARE(f[4].toInt(), userId);
    } else {
        // Both phrases must appear for a refused device and neither for other failures, so a wrong
        // password is not reported as a device problem.
        const bool unregistered = userId < 0;
        const QString message = f.value(1);
        QVERIFY(!message.isEmpty());
        QCOMPARE(message.contains("Perangkat"), unregistered);
        QCOMPARE(message.contains("tidak terdaftar"), unregistered);
    }
}

void TestServerPeer::joinGivesKeyAndMemberList()
{
    auto first = loggedInClient("YC1AAA", "rahasia");
    QVERIFY(first);
    first->send("JOIN Lobby");
    const QStringList ok = first->next("JOIN_OK").split('|');
    QCOMPARE(ok.value(1), QString("Lobby"));
    // The key travels as Base64 text and decodes to 32 bytes, which must be the key the peer
    // itself holds for the room.
    const QByteArray key = QByteArray::fromBase64(ok.value(2).toLatin1());
    QCOMPARE(key.size(), 32);
    QCOMPARE(key, peer->roomKey("Lobby"));
    QCOMPARE(first->next("USER_LIST"), QString("USER_LIST|Lobby|17|YC1AAA|YC1AAA|RX|1|0"));

    // A second member joining updates the first member's list; keys differ per room.
    auto second = loggedInClient("YC1ADM", "kunci");
    QVERIFY(second);
    second->send("JOIN Lobby");
    // The second member gets the same key text as the first, since both must share the key of the
    // room.
    QCOMPARE(second->next("JOIN_OK").split('|').value(2), ok.value(2));
    // The first list was used up above, so this one can only be the update caused by the second
    // join.
    QCOMPARE(column(first->next("USER_LIST"), 3), QStringList({"YC1AAA", "YC1ADM"}));
    QVERIFY(peer->roomKey("Regional") != key);
    QCOMPARE(peer->roomOf(3), QString("Lobby"));
}

void TestServerPeer::joinUnknownRoomFails()
{
    auto client = loggedInClient("YC1AAA", "rahasia");
    QVERIFY(client);
    client->send("JOIN Nowhere");
    // The short prefix catches success as well as failure, so a wrong answer is seen at once
    // instead of after a timeout.
    QVERIFY(client->next("JOIN_").startsWith("JOIN_FAILED|"));
    QCOMPARE(peer->roomOf(17), QString());

    // A client that has not logged in gets a general ERROR even for a room that exists, not a
    // JOIN_FAILED.
    Client anonymous(peer->port());
    anonymous.send("JOIN Lobby");
    QVERIFY(anonymous.next("ERROR|").startsWith("ERROR|"));
}

void TestServerPeer::transmitFlagFollowsTxStartAndStop()
{
    auto talker = loggedInClient("YC1AAA", "rahasia");
    auto listener = loggedInClient("YC1ADM", "kunci");
    QVERIFY(talker && listener);
    talker->send("JOIN Lobby");
    listener->send("JOIN Lobby");
    // The talker may first get a list with only itself in it. Asking for both ids skips that one
    // and waits for the complete list.
    QCOMPARE(column(talker->next("USER_LIST|Lobby|17,3"), 5), QStringList({"RX", "RX"}));
    // Uses up the list from the listener's own join, so that its next one is the change caused by
    // TX_START.
    QVERIFY(listener->next("USER_LIST").startsWith("USER_LIST"));

    talker->send("TX_START \"Lobby\"");
    QCOMPARE(talker->next("TX_START_"), QString("TX_START_OK"));
    // The talker stands first in the list, so its flag changes while the listener's stays RX.
    QCOMPARE(column(listener->next("USER_LIST"), 5), QStringList({"TX", "RX"}));
    QVERIFY(peer->isTransmitting(17));

    talker->send("TX_STOP \"Lobby\"");
    QCOMPARE(column(listener->next("USER_LIST"), 5), QStringList({"RX", "RX"}));

    // A start for a room the member is not in changes nothing.
    talker->send("TX_START \"Regional\"");
    // The talker is still in Lobby, so the refusal concerns the named room, and the transmit flag
    // stays off.
    QVERIFY(talker->next("TX_START_").startsWith("TX_START_FAILED|"));
    QVERIFY(!peer->isTransmitting(17));
}

void TestServerPeer::virtualMemberTalks()
{
    QSignalSpy talking(peer.get(), &ServerPeer::talkingChanged);
    // This member has an id and a callsign but no connection of its own, so the test switches its
    // talking on and off through the peer.
    peer->addVirtualMember("Lobby", "YB0ECHO", 900);
    auto client = loggedInClient("YC1AAA", "rahasia");
    QVERIFY(client);
    client->send("JOIN Lobby");
    // The virtual member fills every column like a real one, at the first position, so clients see
    // no difference in the format.
    QCOMPARE(client->next("USER_LIST"),
             QString("USER_LIST|Lobby|900,17|YB0ECHO,YC1AAA|YB0ECHO,YC1AAA|RX,RX|1,1|0,0"));

    peer->setTalking("YB0ECHO", true);
    QCOMPARE(column(client->next("USER_LIST"), 5), QStringList({"TX", "RX"}));
    peer->setTalking("YB0ECHO", false);
    QCOMPARE(column(client->next("USER_LIST"), 5), QStringList({"RX", "RX"}));
    // One signal for each change, and none from the client's login or join. The first carries the
    // room, the member's id and the new state.
    QCOMPARE(talking.size(), 2);
    QCOMPARE(talking[0], QVariantList({"Lobby", 900, true}));
}

void TestServerPeer::leaveAndDisconnectUpdateTheList()
{
    QSignalSpy rooms(peer.get(), &ServerPeer::memberRoomChanged);
    auto stays = loggedInClient("YC1AAA", "rahasia");
    auto goes = loggedInClient("YC1ADM", "kunci");
    QVERIFY(stays && goes);
    stays->send("JOIN Lobby");
    goes->send("JOIN Lobby");
    // The bar after the ids makes sure that the id column ends there, so the match is a list of
    // exactly these two members.
    QVERIFY(!stays->next("USER_LIST|Lobby|17,3|").isEmpty());

    goes->send("LEAVE");
    QCOMPARE(goes->next("LEAVE_"), QString("LEAVE_OK"));
    QCOMPARE(column(stays->next("USER_LIST"), 2), QStringList({"17"}));
    // Leaving is reported as a change to an empty room name, with the id of the member who left.
    QCOMPARE(rooms.last(), QVariantList({3, QString()}));

    goes->send("JOIN Lobby");
    QVERIFY(!stays->next("USER_LIST|Lobby|17,3|").isEmpty());
    // Abort drops the connection without sending LEAVE or QUIT, so the peer has to take the member
    // off the list because of the lost connection alone.
    goes->socket.abort();
    QCOMPARE(column(stays->next("USER_LIST"), 2), QStringList({"17"}));
}

void TestServerPeer::silentAndMutedKeywordsAnswerNothing()
{
    Client client(peer->port());
    // Only the answer to PING is switched off; ROOMS is still answered on the same connection.
    peer->setAutoAnswer("PING", false);
    client.send("PING");
    client.send("ROOMS");
    QCOMPARE(client.next("ROOMS"), QString("ROOMS|Lobby,Regional"));
    QVERIFY(!client.received.contains("PONG"));

    peer->setAutoAnswer("PING", true);
    peer->setSilent(true);
    client.send("PING");
    QVERIFY(peer->waitForLine("PING", 1000));
    // The first wait finds the PING sent at the beginning, the second the one sent while silent.
    // Without the second, silence could end before the peer has read that line, and it would be
    // answered after all.
    QVERIFY(peer->waitForLine("PING", 1000));
    peer->setSilent(false);
    client.send("PING");
    QCOMPARE(client.next("P"), QString("PONG"));
    QVERIFY(client.received.isEmpty());
    // Lines that got no answer are recorded all the same, in the order they arrived.
    QCOMPARE(peer->lines(0), QStringList({"PING", "ROOMS", "PING", "PING"}));
}

void TestServerPeer::refusesWhileNotListening()
{
    // Kept from before the stop, because both the refused attempt and the check after resuming
    // need the original number.
    const quint16 port = peer->port();
    peer->stopListening();
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(!refused.waitForConnected(1000));
    // The error must be a refusal. A mere timeout would also fail to connect but would not show
    // that the port is closed.
    QCOMPARE(refused.error(), QAbstractSocket::ConnectionRefusedError);

    QVERIFY(peer->resumeListening());
    // The peer comes back on the same port, so clients that keep trying the old one find it again.
    QCOMPARE(peer->port(), port);
    Client client(port);
    QVERIFY(client.connected());
    QVERIFY(peer->waitForConnections(1, 1000));
}

void TestServerPeer::dropConnectionsClosesClients()
{
    // Has to be switched on before the client connects, because the greeting is the first thing a
    // new connection receives.
    peer->setGreeting(true);
    Client client(peer->port());
    // Reading the greeting proves that the peer has taken up the connection. Otherwise
    // dropConnections() could run before there is anything to drop.
    QCOMPARE(client.next("ROIP"), QString("ROIP SERVER READY"));
    peer->dropConnections();
    QVERIFY(ServerPeer::waitUntil([&] { return client.socket.state() == QAbstractSocket::UnconnectedState; },
                                  3000));
    QCOMPARE(peer->openConnectionCount(), 0);
}

void TestServerPeer::waitForLineFindsSuccessiveLines()
{
    Client client(peer->port());
    client.send("PING");
    client.send("ROOMS");
    QVERIFY(peer->waitForLine("ROOMS", 1000));
    // Finding ROOMS moved the mark past the earlier PING, so that one no longer counts. The wait
    // is kept to 50 ms because it is expected to run out.
    QVERIFY(!peer->waitForLine("PING", 50)); // before the mark
    // A new PING arrives behind the mark and is found.
    client.send("PING");
    QVERIFY(peer->waitForLine("PING", 1000));
}

void TestServerPeer::adminCommandsNeedAdmin()
{
    auto user = loggedInClient("YC1AAA", "rahasia");
    auto admin = loggedInClient("YC1ADM", "kunci");
    QVERIFY(user && admin);
    user->send("ADMIN_GET_ALL_USERS");
    QVERIFY(user->next("ERROR|").startsWith("ERROR|"));
    user->send("ADMIN_MUTE 3 1");
    QVERIFY(user->next("ERROR|").startsWith("ERROR|"));
    // The account is checked as well as the reply, since an error alone would not show that
    // nothing was changed.
    QVERIFY(!peer->account(3)->muted);

    admin->send("ADMIN_GET_ALL_USERS");
    const QJsonDocument all =
        QJsonDocument::fromJson(admin->next("ADMIN_ALL_USERS|").section('|', 1).toUtf8());
    QCOMPARE(all.array().size(), 2);
    QCOMPARE(all.array().at(0).toObject().value("callsign").toString(), QString("YC1AAA"));

    admin->send("ADMIN_MUTE 17 1");
    QCOMPARE(admin->next("ADMIN_MUTE_OK"), QString("ADMIN_MUTE_OK|17|1"));
    // The muted user is told as well, on its own connection, while the administrator gets the
    // confirmation.
    QCOMPARE(user->next("MUTED"), QString("MUTED|1|Di-mute oleh admin"));

    // A user may edit its own profile but not promote itself.
    user->send(
        R"(ADMIN_UPDATE_USER 17 "Budi" "YC1BUD" "active" "GW Bandung" "145.500" "Bandung" "" "" 1 1 "")");
    // The same user was refused two admin commands above; this one is allowed because the id 17 is
    // its own.
    QCOMPARE(user->next("ADMIN_UPDATE_USER"), QString("ADMIN_UPDATE_USER_OK"));
    QCOMPARE(peer->account(17)->details.value("gateway_name").toString(), QString("GW Bandung"));
    QVERIFY(!peer->account(17)->admin);
}

// Each row runs against a new peer, so deleting the user or a room in one row does not disturb the
// next. The reply is the complete line, and its part before the first bar is also what the test
// waits for.
void TestServerPeer::adminConfirmations_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reply");
    QTest::newRow("approve") << "ADMIN_APPROVE_USER 17"
                             << "ADMIN_APPROVE_USER_OK";
    QTest::newRow("unapprove") << "ADMIN_UNAPPROVE_USER 17"
                               << "ADMIN_UNAPPROVE_USER_OK";
    // The callsign is sent in lower case, but the reply gives it as the account has it.
    QTest::newRow("reset hwid") << "ADMIN_RESET_HWID yc1aaa"
                                << "ADMIN_RESET_HWID_OK|YC1AAA";
    QTest::newRow("kick") << "ADMIN_KICK 17"
                          << "ADMIN_KICK_OK";
    QTest::newRow("unmute") << "ADMIN_MUTE 17 0"
                            << "ADMIN_MUTE_OK|17|0";
    QTest::newRow("move") << "ADMIN_MOVE 17 Regional"
                          << "ADMIN_MOVE_OK";
    // Refused commands answer with the keyword ERROR instead of their own, which is why the reply
    // column cannot be derived from the command.
    QTest::newRow("move to unknown room") << "ADMIN_MOVE 17 Nowhere"
                                          << "ERROR|Room tidak ditemukan";
    QTest::newRow("delete user") << "ADMIN_DELETE_USER 17"
                                 << "ADMIN_DELETE_USER_OK";
    QTest::newRow("unknown user") << "ADMIN_DELETE_USER 99"
                                  << "ERROR|User tidak ditemukan";
    QTest::newRow("create room") << R"(ADMIN_CREATE_ROOM "Jawa Barat" 50)"
                                 << "ADMIN_CREATE_ROOM_OK|Jawa Barat";
    QTest::newRow("create existing room") << R"(ADMIN_CREATE_ROOM "Lobby" 50)"
                                          << "ERROR|Room sudah ada";
    QTest::newRow("delete room") << R"(ADMIN_DELETE_ROOM "Regional")"
                                 << "ADMIN_DELETE_ROOM_OK|Regional";
    // The confirmation carries the new name of the room, not the one it was found by.
    QTest::newRow("edit room") << R"(ADMIN_EDIT_ROOM "Regional" "Wilayah" 20 "")"
                               << "ADMIN_EDIT_ROOM_OK|Wilayah";
    QTest::newRow("room order") << "ADMIN_SET_ROOM_ORDER Regional,Lobby"
                                << "ADMIN_SET_ROOM_ORDER_OK";
    // The order has to name all rooms. Here Lobby is left out, so the list is rejected as a whole.
    QTest::newRow("room order, missing room") << "ADMIN_SET_ROOM_ORDER Regional"
                                              << "ERROR|Urutan room tidak valid";
    QTest::newRow("audio quality") << "ADMIN_SET_AUDIO_QUALITY high"
                                   << "ADMIN_SET_AUDIO_QUALITY_OK|high";
    // Quotes keep the two words together as a single argument.
    QTest::newRow("reset password") << R"(ADMIN_RESET_PASSWORD 17 "baru sekali")"
                                    << "ADMIN_RESET_PASSWORD_OK|YC1AAA";
    // With nobody waiting the reply is still valid JSON, an empty array.
    QTest::newRow("pending, none") << "ADMIN_PENDING"
                                   << "ADMIN_PENDING|[]";
    QTest::newRow("unknown admin command") << "ADMIN_FOO 1"
                                           << "ERROR|Perintah tidak dikenal: ADMIN_FOO";
}

void TestServerPeer::adminConfirmations()
{
    QFETCH(QString, line);
    QFETCH(QString, reply);
    auto target = loggedInClient("YC1AAA", "rahasia");
    auto admin = loggedInClient("YC1ADM", "kunci");
    QVERIFY(target && admin);
    target->send("JOIN Lobby");
    // Waits until the member is in the room. The admin command comes over another connection, and
    // without this wait it could reach the peer before the join.
    QVERIFY(!target->next("USER_LIST").isEmpty());
    admin->send(line);
    // Waiting for the keyword alone and then comparing the full line means that a wrong detail
    // shows up in the failure message instead of as a timeout.
    QCOMPARE(admin->next(reply.section('|', 0, 0)), reply);
}

void TestServerPeer::listsAndRecords()
{
    auto user = loggedInClient("YC1AAA", "rahasia");
    auto admin = loggedInClient("YC1ADM", "kunci");
    QVERIFY(user && admin);
    user->send("JOIN Regional");
    user->send("ONLINE_USERS");
    // Users are separated by semicolons and their fields by commas. The administrator has joined
    // no room, so that field stays empty and two commas meet. The last field is written True or
    // False, unlike the lower-case form in the login reply.
    QCOMPARE(user->next("ONLINE_USERS"),
             QString("ONLINE_USERS|17,YC1AAA,YC1AAA,Regional,False;3,YC1ADM,YC1ADM,,True"));

    user->send("USER_GET_INFO YC1AAA");
    // The 10 characters cut off are the keyword USER_INFO and its bar; the rest is the JSON
    // record.
    const QJsonObject info = QJsonDocument::fromJson(user->next("USER_INFO|").mid(10).toUtf8()).object();
    QCOMPARE(info.value("id").toInt(), 17);
    QVERIFY(!info.contains("password"));
    user->send("USER_GET_INFO YC1ADM"); // someone else's record needs an administrator
    QVERIFY(user->next("ERROR|").startsWith("ERROR|"));

    // A move reaches the member as MOVED with the new room's key; a quality change reaches everyone.
    admin->send("ADMIN_MOVE 17 Lobby");
    // The new room comes before the old one, followed by the key of the new room, so the member
    // can go on without a join of its own.
    QCOMPARE(user->next("MOVED"), QString("MOVED|Lobby|Regional|") + peer->roomKeyText("Lobby"));
    admin->send("ADMIN_SET_AUDIO_QUALITY low");
    QCOMPARE(user->next("AUDIO_QUALITY"), QString("AUDIO_QUALITY|low|16000|16000|20|3"));

    user->send("QUIT");
    // The client does not close its socket itself, so reaching the unconnected state shows that
    // the peer ended the connection after QUIT.
    QVERIFY(ServerPeer::waitUntil([&] { return user->socket.state() == QAbstractSocket::UnconnectedState; },
                                  3000));
}

void TestServerPeer::splitArgs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("plain") << "5 1" << QStringList{"5", "1"};
    QTest::newRow("quoted with spaces") << R"("Room A" 50)" << QStringList{"Room A", "50"};
    // An empty pair of quotes counts as an argument. Dropping it would make a command with an
    // empty last field look one argument short.
    QTest::newRow("empty quoted last") << R"("a" "b" 50 "")" << QStringList{"a", "b", "50", ""};
    // A quote that is never closed runs to the end of the text, and the words read so far are
    // kept.
    QTest::newRow("unterminated quote") << R"("open end)" << QStringList{"open end"};
    // Empty text gives no arguments at all, not one empty argument.
    QTest::newRow("nothing") << "" << QStringList{};
}

void TestServerPeer::splitArgs()
{
    QFETCH(QString, text);
    QFETCH(QStringList, args);
    QCOMPARE(splitServerArgs(text), args);
}

// No window is needed, so the test runs without a display. The event loop it brings is still
// required for the sockets.
QTEST_GUILESS_MAIN(TestServerPeer)
#include "test_serverpeer.moc"
