// The login trigger: what is stored, what is sent, and the triggers that are
// consumed without effect.
#include "exchange/logintrigger.h"

#include "app/connection.h"
#include "app/ptt.h"
#include "app/timing.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/peers/webuipeer.h"
#include "tests/unit/exchange/exchangefixture.h"

#include <QtTest>

class TestLoginTrigger : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ServerSide> m_server;

    QString triggerPath() const { return m_root->path() + "/tmp/login-cred.json"; }
    void writeTrigger(const QByteArray &bytes)
    {
        QFile f(triggerPath());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // A listening server and a control connection that has not connected yet;
    // the configuration names the server.
    bool startUnconnected()
    {
        m_server->peer.setSilent(true);
        if (!m_server->peer.listen())
            return false;
        m_server->client = std::make_unique<TcpClient>();
        tcpClient = m_server->client.get();
        config()["server_address"] = "127.0.0.1";
        config()["server_port"] = m_server->peer.port();
        return true;
    }

private slots:
    void init()
    {
        resetGatewayState();
        resetPtt();
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(makeRoot(*m_root, QJsonObject{{"callsign", "OLD1"},
                                              {"password", "oldpw"},
                                              {"hwid", "0123456789abcdef0123456789abcdef"}}));
        m_server = std::make_unique<ServerSide>();
    }
    void cleanup() { m_server.reset(); }

    void voidTriggers_data();
    void voidTriggers();
    void loginOnExistingConnection();
    void roomRejoinedAfterRelogin();
    void blockLiftedAndConnected();
    void alreadyConnecting();
    void serverEditedByWebUiUsed();
    void hwidComputedWhenEmpty();
    void unreadableKept();
    void undeletableUsedOnce();
    void symlinkRefused();
    void socketRefusedOnce();
};

void TestLoginTrigger::voidTriggers_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("log");

    const QStringList refusedPassword{"W [Appliance] Login trigger refused: the password holds a space or a "
                                      "control character, which the LOGIN line cannot carry"};
    const QStringList refusedCallsign{
        "W [Appliance] Login trigger refused: the callsign holds a space or a control character"};
    QTest::newRow("action in capitals")
        << QByteArray(R"({"action":"LOGIN","callsign":"yb1","password":"pw"})") << QStringList();
    QTest::newRow("no action") << QByteArray(R"({"callsign":"yb1","password":"pw"})") << QStringList();
    QTest::newRow("empty password") << QByteArray(R"({"action":"login","callsign":"yb1","password":""})")
                                    << QStringList();
    QTest::newRow("empty callsign") << QByteArray(R"({"action":"login","callsign":"","password":"pw"})")
                                    << QStringList();
    QTest::newRow("callsign not a string")
        << QByteArray(R"({"action":"login","callsign":7,"password":"pw"})") << QStringList();
    QTest::newRow("empty file") << QByteArray() << QStringList();
    QTest::newRow("truncated") << QByteArray(R"({"action":"login","callsign":"yb1")") << QStringList();
    QTest::newRow("array") << QByteArray(R"([{"action":"login","callsign":"yb1","password":"pw"}])")
                           << QStringList();
    QTest::newRow("line feed in password")
        << QByteArray(R"({"action":"login","callsign":"yb1","password":"pw\nJOIN x"})") << refusedPassword;
    QTest::newRow("carriage return in callsign")
        << QByteArray(R"({"action":"login","callsign":"yb1\r","password":"pw"})") << refusedCallsign;
    // Unquoted fields: "word" would reach the server as the hardware id.
    QTest::newRow("space in password")
        << QByteArray(R"({"action":"login","callsign":"yb1","password":"pass word"})") << refusedPassword;
}

void TestLoginTrigger::voidTriggers()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, log);

    QVERIFY(m_server->connect());
    gw.serverConnected = true;
    gw.reconnectBlocked = true;
    writeTrigger(content);
    LogCapture capture;
    QCOMPARE(m_server->linesSentBy([] { pollLoginTrigger(); }), QStringList());
    QCOMPARE(bridgeLog(capture), log);
    QVERIFY(!QFile::exists(triggerPath()));
    QCOMPARE(config().value("callsign").toString(), QString("OLD1"));
    QCOMPARE(config().value("password").toString(), QString("oldpw"));
    QVERIFY(!config().contains("setup_completed"));
    QVERIFY(gw.reconnectBlocked);
}

void TestLoginTrigger::loginOnExistingConnection()
{
    QVERIFY(m_server->connect());
    gw.serverConnected = true;
    WebUiPeer webui(m_root->path() + "/tmp");
    QVERIFY(webui.dropLogin("yb1abc", "pass\"word"));
    LogCapture capture;
    QCOMPARE(m_server->linesSentBy([] { pollLoginTrigger(); }),
             QStringList{"LOGIN YB1ABC pass\"word 0123456789abcdef0123456789abcdef"});
    QVERIFY(!webui.loginPending());
    QCOMPARE(m_server->peer.connectionCount(), 1);

    const QJsonObject saved = savedConfig(*m_root);
    QCOMPARE(saved.value("callsign").toString(), QString("YB1ABC"));
    QCOMPARE(saved.value("password").toString(), QString("pass\"word"));
    QCOMPARE(saved.value("setup_completed"), QJsonValue(true));
    QCOMPARE(bridgeLog(capture), (QStringList{"D [Appliance] Login trigger: \"YB1ABC\"",
                                              "D [Appliance] Credentials saved to config"}));
    QCOMPARE(capture.count("pass\"word"), 0);
    QVERIFY(gw.rejoinRoom.isEmpty()); // no room to come back to

    // The file was consumed: the next poll does nothing.
    QCOMPARE(m_server->linesSentBy([] { pollLoginTrigger(); }), QStringList());
}

void TestLoginTrigger::roomRejoinedAfterRelogin()
{
    QVERIFY(m_server->connect());
    QObject::connect(m_server->client.get(), &TcpClient::loginResult, onLoginResult);
    AppTiming &timing = appTiming();
    const AppTiming saved = timing;
    timing.joinDelayMs = timing.roomsAfterJoinMs = timing.userInfoDelayMs = 0;

    gw.serverConnected = true;
    gw.currentRoom = "Net 2";
    WebUiPeer webui(m_root->path() + "/tmp");
    QVERIFY(webui.dropLogin("yb1abc", "pw"));
    LogCapture capture;
    pollLoginTrigger();
    QCOMPARE(gw.rejoinRoom, QString("Net 2"));
    QCOMPARE(capture.count("D [Appliance] Saving current room for rejoin after re-login: \"Net 2\""), 1);

    // The server's answer to the new login joins the room again.
    m_server->client->processLine("LOGIN_OK|token||false|42");
    QVERIFY(m_server->peer.waitForLine("LOGIN YB1ABC pw", 5000));
    QVERIFY(m_server->peer.waitForLine("JOIN Net 2", 5000));
    QVERIFY(gw.rejoinRoom.isEmpty());
    timing = saved;
}

void TestLoginTrigger::blockLiftedAndConnected()
{
    QVERIFY(startUnconnected());
    gw.reconnectBlocked = true;

    WebUiPeer webui(m_root->path() + "/tmp");
    QVERIFY(webui.dropLogin("yb1abc", "pw"));
    pollLoginTrigger();
    QVERIFY(!gw.reconnectBlocked);
    QVERIFY(m_server->peer.waitForConnections(1, 5000));
}

void TestLoginTrigger::alreadyConnecting()
{
    QVERIFY(startUnconnected());
    tcpClient->connectToServer("127.0.0.1", m_server->peer.port());
    QVERIFY(tcpClient->state() != QAbstractSocket::UnconnectedState);

    WebUiPeer webui(m_root->path() + "/tmp");
    QVERIFY(webui.dropLogin("yb1abc", "pw"));
    LogCapture capture;
    pollLoginTrigger();
    QCOMPARE(capture.count("D [Appliance] Already connecting — login will proceed after connected"), 1);
    QVERIFY(m_server->peer.waitForConnections(1, 5000));
    QVERIFY(ServerPeer::waitUntil([] { return tcpClient->isConnected(); }, 5000));
    QCOMPARE(m_server->peer.connectionCount(), 1);
    QCOMPARE(config().value("callsign").toString(), QString("YB1ABC"));
}

void TestLoginTrigger::serverEditedByWebUiUsed()
{
    // First setup: the web UI writes the server into the file after start,
    // then drops the trigger. The save keeps its values and the connect goes there.
    QVERIFY(makeRoot(*m_root, QJsonObject{{"callsign", "OLD1"},
                                          {"password", "oldpw"},
                                          {"hwid", "0123456789abcdef0123456789abcdef"},
                                          {"server_address", "192.0.2.1"},
                                          {"server_port", 9}}));
    m_server->peer.setSilent(true);
    QVERIFY(m_server->peer.listen());
    m_server->client = std::make_unique<TcpClient>();
    tcpClient = m_server->client.get();

    QJsonObject edited = savedConfig(*m_root);
    edited["server_address"] = "127.0.0.1";
    edited["server_port"] = m_server->peer.port();
    QFile file(m_root->path() + "/config/config.json");
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(edited).toJson());
    file.close();
    QCOMPARE(getServerAddress(config()), QString("192.0.2.1"));

    WebUiPeer webui(m_root->path() + "/tmp");
    QVERIFY(webui.dropLogin("yb1abc", "pw"));
    pollLoginTrigger();
    QVERIFY(m_server->peer.waitForConnections(1, 5000));
    const QJsonObject saved = savedConfig(*m_root);
    QCOMPARE(saved.value("server_address").toString(), QString("127.0.0.1"));
    QCOMPARE(saved.value("server_port").toInt(), int(m_server->peer.port()));
    QCOMPARE(saved.value("callsign").toString(), QString("YB1ABC"));
}

void TestLoginTrigger::hwidComputedWhenEmpty()
{
    config().remove("hwid");
    writeTrigger(R"({"action":"login","callsign":"yb1abc","password":"pw"})");
    pollLoginTrigger(); // no connection object: stored only
    const QString hwid = savedConfig(*m_root).value("hwid").toString();
    QCOMPARE(hwid.size(), 32);
    QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(hwid).hasMatch());
    QCOMPARE(savedConfig(*m_root).value("callsign").toString(), QString("YB1ABC"));
}

void TestLoginTrigger::unreadableKept()
{
    writeTrigger(R"({"action":"login","callsign":"yb1abc","password":"pw"})");
    QVERIFY(QFile::setPermissions(m_root->path(), QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(m_root->path() + "/tmp", QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(triggerPath(), QFileDevice::Permissions()));
    LogCapture capture;
    {
        AsNobody nobody;
        pollLoginTrigger();
    }
    QCOMPARE(bridgeLog(capture),
             QStringList{"W [Appliance] Cannot read login trigger: \"Permission denied\""});
    QVERIFY(QFile::exists(triggerPath()));
    QCOMPARE(config().value("callsign").toString(), QString("OLD1"));

    QVERIFY(QFile::setPermissions(triggerPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    pollLoginTrigger();
    QVERIFY(!QFile::exists(triggerPath()));
    QCOMPARE(config().value("callsign").toString(), QString("YB1ABC"));
}

void TestLoginTrigger::undeletableUsedOnce()
{
    writeTrigger(R"({"action":"login","callsign":"yb1abc","password":"pw"})");
    QVERIFY(QFile::setPermissions(m_root->path(), QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::setPermissions(triggerPath(), QFileDevice::Permissions(0x6644)));
    // Readable, but the directory refuses the deletion.
    QVERIFY(QFile::setPermissions(m_root->path() + "/tmp", QFileDevice::Permissions(0x5555)));
    LogCapture capture;
    {
        AsNobody nobody;
        for (int tick = 0; tick < 3; ++tick)
            pollLoginTrigger();
    }
    QVERIFY(QFile::setPermissions(m_root->path() + "/tmp", QFileDevice::Permissions(0x7755)));
    QVERIFY(QFile::exists(triggerPath()));
    QCOMPARE(capture.count("W [Appliance] Cannot delete login trigger"), 1);
    QCOMPARE(capture.count("D [Appliance] Login trigger: \"YB1ABC\""), 1);
    QCOMPARE(config().value("callsign").toString(), QString("YB1ABC"));
}

void TestLoginTrigger::symlinkRefused()
{
    const QString target = m_root->path() + "/elsewhere.json";
    QFile f(target);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"action":"login","callsign":"yb1abc","password":"pw"})");
    f.close();
    QVERIFY(QFile::link(target, triggerPath()));
    LogCapture capture;
    pollLoginTrigger();
    QCOMPARE(bridgeLog(capture), QStringList{"W [Appliance] Login trigger refused, not a regular file"});
    QVERIFY(!QFileInfo(triggerPath()).isSymLink());
    QVERIFY(QFile::exists(target));
    QCOMPARE(config().value("callsign").toString(), QString("OLD1"));
}

void TestLoginTrigger::socketRefusedOnce()
{
    // It cannot be opened; left in place it would warn at every poll.
    QVERIFY(bindSocketAt(triggerPath()));
    LogCapture capture;
    pollLoginTrigger();
    pollLoginTrigger();
    QCOMPARE(bridgeLog(capture), QStringList{"W [Appliance] Login trigger refused, not a regular file"});
    QVERIFY(!QFileInfo::exists(triggerPath()));
}

QTEST_MAIN(TestLoginTrigger)
#include "test_logintrigger.moc"
