// The published lists: the files and their conversions, the carried mute
// flags, the audio-quality change detection and the own profile.
#include "exchange/publish.h"

#include "state/members.h"

#include "tests/support/peers/webuipeer.h"
#include "tests/unit/exchange/exchangefixture.h"

#include <QtTest>

// Each test calls the server-message handlers directly, such as onRoomList or onAllUsers, and then
// checks the JSON files they leave in the tmp directory, the log and the shared state. WebUiPeer
// reads the files as parsed JSON, while readFile gives the raw bytes where a file must stay
// untouched. The handlers keep their state outside this class (gw, the mute flags, the
// configuration), so init() has to reset it before each test and each data row.
class TestPublish : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<ServerSide> m_server;
    // Reads the same tmp directory that file() points into, so what a test plants there is also
    // what this peer sees.
    std::unique_ptr<WebUiPeer> m_webui;

    QString file(const QString &name) const { return m_root->path() + "/tmp/" + name; }
    // A failed QVERIFY returns from this helper alone: the test is marked as failed, but its
    // caller carries on. Truncation matters when a shorter content replaces a longer one, since a
    // leftover tail would make the JSON invalid.
    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // A file that cannot be opened and an empty one both give an empty array, so tests about
    // absence ask QFile::exists instead.
    QByteArray readFile(const QString &name)
    {
        QFile f(file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The "is_muted" flags of a published array, by account id.
    QMap<int, bool> mutedFlags(const QJsonArray &list)
    {
        // The map sorts by account id, so comparisons do not depend on the order of the published
        // array. An entry without a user_id lands under 0, a missing is_muted reads as false, and
        // of two entries with one id the later wins.
        QMap<int, bool> flags;
        for (const QJsonValue &v : list)
            flags.insert(v["user_id"].toInt(), v["is_muted"].toBool());
        return flags;
    }

private slots:
    // Runs before every data row too. If a QVERIFY fails here, Qt Test skips the test function but
    // still calls cleanup(), where resetting an empty m_server does nothing.
    void init()
    {
        resetGatewayState();
        resetPublishState();
        // Assigning the new directory destroys the previous QTemporaryDir, which removes its
        // files, so no published list leaks into the next test.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(makeRoot(*m_root, QJsonObject{{"callsign", "YB1GW"}, {"gateway_name", "GW Lama"}}));
        m_webui = std::make_unique<WebUiPeer>(m_root->path() + "/tmp");
        m_server = std::make_unique<ServerSide>();
    }
    // Also runs after a failed check, so the server peer is gone before the next init() resets the
    // shared state and replaces the directory.
    void cleanup() { m_server.reset(); }

    void refresh_data();
    void refresh();
    void roomList();
    void onlineUsers();
    void muteFlagsCarried();
    void adminMutedBeforeLogin();
    void adminMutedGateway();
    void patchLeavesBadFilesAlone();
    void readBacksBeyondOneMebibyteAreNotRead_data();
    void readBacksBeyondOneMebibyteAreNotRead();
    void hostileReadBacksAreNotRead_data();
    void hostileReadBacksAreNotRead();
    void audioQuality();
    void refusedAudioQuality_data();
    void refusedAudioQuality();
    void userInfo();
    void ownProfileFromAllUsers();
};

void TestPublish::refresh_data()
{
    QTest::addColumn<bool>("online");
    QTest::addColumn<bool>("admin");
    QTest::addColumn<QStringList>("sent");

    // Offline is paired with an administrator, the role with the most requests, so the empty list
    // can come from the connection flag alone.
    QTest::newRow("offline") << false << true << QStringList();
    QTest::newRow("operator") << true << false << QStringList{"ROOMS"};
    QTest::newRow("administrator") << true << true
                                   << QStringList{"ROOMS", "ONLINE_USERS", "ADMIN_GET_ALL_USERS"};
}

void TestPublish::refresh()
{
    QFETCH(bool, online);
    QFETCH(bool, admin);
    QFETCH(QStringList, sent);
    QVERIFY(m_server->connect());
    m_server->login(admin, 42);
    // Overrides the flag after a real connect and login. In the offline row the peer could still
    // receive lines, so an empty result shows that refreshLists looks at this flag.
    gw.serverConnected = online;
    // Compares the whole list, so an extra request or a different order fails as well.
    QCOMPARE(m_server->linesSentBy(refreshLists), sent);
}

void TestPublish::roomList()
{
    // An empty list must still be published as an empty array.
    onRoomList({});
    QCOMPARE(m_webui->read("vokar-rooms.json")->array(), QJsonArray());
    // The second list replaces the first and keeps the server's order: "Akhir" stays last instead
    // of being sorted to the front.
    onRoomList({"Lobby", "Net 2", "Akhir"});
    QCOMPARE(m_webui->rooms(), QJsonArray({"Lobby", "Net 2", "Akhir"}));
    // Indented, keys sorted: the layout of the other exchange files.
    QVERIFY(readFile("vokar-rooms.json").contains("\n    \"Lobby\""));
}

void TestPublish::onlineUsers()
{
    // The two entries name their account id differently on purpose: the online list takes it from
    // "id", so the 9 under "user_id" is not picked up.
    onOnlineUsers({{{"id", 4}, {"callsign", "YB1AA"}, {"name", "A"}, {"room", "Lobby"}, {"is_admin", true}},
                   {{"user_id", 9}, {"callsign", "YB2BB"}}});
    QCOMPARE(gw.onlineUserCount, 2);
    QCOMPARE(m_webui->status().value("users").toInt(), 2);
    const QJsonArray list = m_webui->onlineUsers();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0)["user_id"].toInt(), 4);
    QCOMPARE(list.at(0)["is_admin"].toBool(), true);
    // The default of -1 tells a missing key from a published 0: the entry without "id" must still
    // carry a user_id, with the value 0.
    QCOMPARE(list.at(1)["user_id"].toInt(-1), 0);
}

void TestPublish::muteFlagsCarried()
{
    // The ids are doubles, the way JSON numbers arrive, and must still match the integer ids used
    // for the mute flags.
    const QList<QVariantMap> accounts{{{"id", 9.0}, {"callsign", "YB9"}}, {{"id", 4.0}, {"callsign", "YB4"}}};
    // The room list is planted by hand because onAllUsers writes the admin list alone, while the
    // mute status has to patch both files.
    writeFile("vokar-userlist.json",
              R"([{"user_id": 9, "is_muted": false}, {"user_id": 4, "is_muted": false}])");
    // The names the room's last member list gave.
    setMemberNames({{9, "YB1AA - GW X"}});
    onAllUsers(accounts);
    QCOMPARE(mutedFlags(m_webui->adminUsers()), (QMap<int, bool>{{9, false}, {4, false}}));

    LogCapture capture;
    // One status message has three effects: the flag in the admin file, the flag in the room file
    // and an entry in mutedUsers(). Account 4 shows that the other entries keep their value.
    onAdminMuteStatus(9, true);
    // The log takes the name from the member list, not the callsign "YB9" of the account list.
    QCOMPARE(capture.matching("[Admin]"), QStringList{"I [Admin] \"YB1AA - GW X\" di-mute"});
    QCOMPARE(mutedFlags(m_webui->adminUsers()), (QMap<int, bool>{{9, true}, {4, false}}));
    QCOMPARE(mutedFlags(m_webui->roomUsers()), (QMap<int, bool>{{9, true}, {4, false}}));
    QCOMPARE(mutedUsers(), (QMap<int, bool>{{9, true}}));

    // The server's next list does not say so, the flag stays.
    onAllUsers(accounts);
    QCOMPARE(mutedFlags(m_webui->adminUsers()), (QMap<int, bool>{{9, true}, {4, false}}));
    // Also after a restart, when only the file remembers it.
    resetPublishState();
    onAllUsers(accounts);
    QCOMPARE(mutedFlags(m_webui->adminUsers()), (QMap<int, bool>{{9, true}, {4, false}}));

    // The admin file still says true for account 9 at this point, so the unmute must reach the
    // file as well as the memory. Otherwise the next onAllUsers would carry the old flag back.
    onAdminMuteStatus(9, false);
    QCOMPARE(capture.count("I [Admin] \"YB1AA - GW X\" unmute"), 1);
    onAllUsers(accounts);
    QCOMPARE(mutedFlags(m_webui->adminUsers()), (QMap<int, bool>{{9, false}, {4, false}}));
    QCOMPARE(mutedFlags(m_webui->roomUsers()), (QMap<int, bool>{{9, false}, {4, false}}));
    // An unmuted account is removed from the map rather than kept with false.
    QVERIFY(mutedUsers().isEmpty());
}

void TestPublish::adminMutedBeforeLogin()
{
    // The entry has account id 0, the id a gateway has before its login is answered. A patch that
    // did not check for 0 would match it and change the file.
    const QByteArray roomUsers = R"([{"user_id": 0, "is_muted": false}])";
    writeFile("vokar-userlist.json", roomUsers);
    LogCapture capture;
    onAdminMuted(true, "no client");
    QVERIFY(m_server->connect()); // connected, but no login answer: account id 0
    onAdminMuted(true, "no account");
    QVERIFY(!gw.mutedByAdmin);
    QVERIFY(mutedUsers().isEmpty());
    // An ignored message must not write the status file either.
    QVERIFY(!QFile::exists(file("vokar-status.json")));
    QCOMPARE(readFile("vokar-userlist.json"), roomUsers);
    QCOMPARE(bridgeLog(capture), QStringList());
}

void TestPublish::adminMutedGateway()
{
    QVERIFY(m_server->connect());
    m_server->login(false, 42);
    writeFile("vokar-userlist.json", R"([{"user_id": 42, "is_muted": false}])");
    // Planted to show the difference from onAdminMuteStatus: a mute of this gateway patches the
    // room list and leaves the admin list byte for byte as it was.
    const QByteArray adminUsers = R"([{"user_id": 42, "is_muted": false}])";
    writeFile("vokar-admin-users.json", adminUsers);
    LogCapture capture;
    onAdminMuted(true, "spam");
    QVERIFY(gw.mutedByAdmin);
    QCOMPARE(capture.matching("[Admin]"), QStringList{"I [Admin] Gateway ini di-mute oleh admin: \"spam\""});
    QCOMPARE(mutedFlags(m_webui->roomUsers()), (QMap<int, bool>{{42, true}}));
    QCOMPARE(readFile("vokar-admin-users.json"), adminUsers);
    QCOMPARE(m_webui->status().value("admin_muted"), QJsonValue(true));

    // The status file is written even without a room users file.
    QFile::remove(file("vokar-userlist.json"));
    onAdminMuted(false, "");
    QVERIFY(!gw.mutedByAdmin);
    QCOMPARE(capture.count("I [Admin] Gateway ini di-unmute oleh admin: \"\""), 1);
    // Comparing with QJsonValue(false) demands that the key is present: a missing one would be
    // undefined, which is not equal to false.
    QCOMPARE(m_webui->status().value("admin_muted"), QJsonValue(false));
    // Patching must not create a file that is absent.
    QVERIFY(!QFile::exists(file("vokar-userlist.json")));
}

void TestPublish::patchLeavesBadFilesAlone()
{
    // The file does not exist yet, and a patch must not bring it into being.
    patchMutedFlag(file("vokar-userlist.json"), 5, true);
    QVERIFY(!QFile::exists(file("vokar-userlist.json")));
    // Valid JSON with a matching id, but an object at the top instead of an array, so it is no
    // list and must keep its exact bytes.
    const QByteArray object = R"({"user_id": 5, "is_muted": false})";
    writeFile("vokar-userlist.json", object);
    patchMutedFlag(file("vokar-userlist.json"), 5, true);
    QCOMPARE(readFile("vokar-userlist.json"), object);
}

// A valid list padded to a size around the bound: 1 MiB is read back, one
// byte more is not (the flag is neither patched nor carried).
void TestPublish::readBacksBeyondOneMebibyteAreNotRead_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("read");
    QTest::newRow("1 MiB") << 1024 * 1024 << true;
    QTest::newRow("1 MiB and one byte") << 1024 * 1024 + 1 << false;
}

void TestPublish::readBacksBeyondOneMebibyteAreNotRead()
{
    QFETCH(int, size);
    QFETCH(bool, read);
    // Spaces after the closing bracket are valid JSON, so the size is all that differs between the
    // rows. The room list below has 35 bytes, so 1048541 spaces bring it to 1 MiB. The list must
    // be shorter than the size, or the count would turn negative.
    auto padded = [size](const QByteArray &list) { return list + QByteArray(size - list.size(), ' '); };

    const QByteArray roomUsers = padded(R"([{"user_id": 5, "is_muted": false}])");
    writeFile("vokar-userlist.json", roomUsers);
    patchMutedFlag(file("vokar-userlist.json"), 5, true);
    // A patched file is judged by its parsed flag, since the rewrite changes its layout. A refused
    // one must keep every byte, padding included.
    if (read)
        QCOMPARE(mutedFlags(m_webui->roomUsers()), (QMap<int, bool>{{5, true}}));
    else
        QCOMPARE(readFile("vokar-userlist.json"), roomUsers);

    // After a restart only the file remembers the flag.
    writeFile("vokar-admin-users.json", padded(R"([{"user_id": 9, "is_muted": true}])"));
    // Nothing is held in memory here, as init() reset the publish state, so the flag can come from
    // the padded file alone.
    onAllUsers({{{"id", 9.0}, {"callsign", "YB9"}}});
    // The account is published in both rows. When the old file is too large to read back, its flag
    // falls back to false.
    QCOMPARE(mutedFlags(m_webui->adminUsers()), (QMap<int, bool>{{9, read}}));
}

namespace {
// Peak resident memory since the last reset, in KiB; the reset makes the
// peak of this test its own.
qint64 peakRssKb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line looks like "VmHWM:    1234 kB": cutting the six characters of the label, trimming
    // and taking the first word gives 1234.
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
bool resetPeakRss()
{
    // On Linux, writing 5 here sets the peak resident size of the process back to its current
    // size. Without it, the peak of an earlier test could hide growth in this one.
    QFile clear("/proc/self/clear_refs");
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}
} // namespace

// The web UI's group may write into the exchange directory: a published list
// replaced by a flood of brackets must neither grow the daemon nor hold its
// loop, and is not read at all.
void TestPublish::hostileReadBacksAreNotRead_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("2 MiB of [") << QByteArray(2 * 1024 * 1024, '[');
    // Passes the size check, so a limit on bytes alone would still hand 900 KiB of open brackets
    // to the parser.
    QTest::newRow("900 KiB of [ (within the size bound)") << QByteArray(900 * 1024, '[');
    // Balanced, well-formed and just 144 bytes long, so neither size nor syntax can be the reason
    // to refuse it, only the depth of nesting.
    QTest::newRow("65 levels") << QByteArray(65, '[') + "{\"user_id\": 9}" + QByteArray(65, ']');
}

void TestPublish::hostileReadBacksAreNotRead()
{
    QFETCH(QByteArray, content);
    QVERIFY(m_server->connect());
    m_server->login(true, 42);
    writeFile("vokar-userlist.json", content);
    writeFile("vokar-admin-users.json", content);
    // Done after the connection, the login and the test's own buffers, so that these count in the
    // baseline and not as growth.
    if (!resetPeakRss())
        QSKIP("this kernel cannot reset the peak resident memory");
    const qint64 before = peakRssKb();

    // Shares the thread's event loop with the work timer. A handler that blocked the loop would
    // hold back the beats too, and the wait below would time out.
    QTimer beat;
    int beats = 0;
    connect(&beat, &QTimer::timeout, [&beats] { ++beats; });
    beat.start(1);
    int rounds = 0;
    QTimer work;
    connect(&work, &QTimer::timeout, [&] {
        // Calls 1 to 10 find rounds at 0 to 9 and do the work. Call 11 finds 10, raises it to 11
        // and returns, which meets the rounds > 10 of the wait.
        if (rounds++ == 10)
            return;
        // The first call goes for both files and the second for the room list. The third replaces
        // the admin file with a proper list, so from the second round on the room file is the one
        // still holding the planted content.
        onAdminMuteStatus(9, true);
        onAdminMuted(true, "x");
        onAllUsers({QVariantMap{{"id", 9}, {"callsign", "YB9X"}}});
    });
    work.start(2);
    QTRY_VERIFY(rounds > 10 && beats >= 10);

    const qint64 grownKb = peakRssKb() - before;
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed blocks in quarantine, so the peak
    // counts every read buffer ever made; the bound holds only without it.
    qInfo("peak memory grew by %lld KiB (not checked under the address sanitizer)", grownKb);
#else
    // The bound is 16 MiB for all rounds together, measured from the peak just after the reset.
    QVERIFY2(grownKb < 16 * 1024, qPrintable(QString("peak memory grew by %1 KiB").arg(grownKb)));
#endif
    // Not patched (never read); the all-accounts list rebuilt its file from memory.
    QCOMPARE(readFile("vokar-userlist.json"), content);
    // The flag comes from the onAdminMuteStatus calls, which are remembered in memory even though
    // the planted file could not be patched.
    QCOMPARE(mutedFlags(m_webui->adminUsers()), (QMap<int, bool>{{9, true}}));
}

void TestPublish::audioQuality()
{
    // Must exist before the first onAudioQuality, because the checks read the applied settings
    // from its engine.
    EngineSide audio;
    LogCapture capture;
    const QVariantMap first{{"preset", "high"},
                            {"sample_rate", 48000},
                            {"bitrate", 64000},
                            {"frame_duration", 40},
                            {"complexity", 8}};
    onAudioQuality(first);
    // The log line leaves out the complexity, and so does the published file below, which adds the
    // codec instead.
    QCOMPARE(
        capture.matching("Kualitas audio diubah"),
        QStringList{"I [Audio] Kualitas audio diubah: preset: \"high\" | SR: 48000 | BR: 64000 | fd: 40 ms"});
    QCOMPARE(audio.engine.bitrate(), 64000);
    QCOMPARE(audio.engine.complexity(), 8);
    QCOMPARE(m_webui->serverInfo(), QJsonObject({{"codec", "Opus"},
                                                 {"preset", "high"},
                                                 {"sample_rate", 48000},
                                                 {"bitrate", 64000},
                                                 {"frame_duration", 40}}));

    // Only the complexity differs: no change, but the file is written again.
    QFile::remove(file("vokar-server-info.json"));
    QVariantMap second = first;
    second["complexity"] = 10;
    // The preset differs as well, and neither it nor the complexity counts as a change. The new
    // preset is still published, while the engine keeps complexity 8.
    second["preset"] = "custom";
    onAudioQuality(second);
    QCOMPARE(capture.count("Kualitas audio diubah"), 1);
    QCOMPARE(audio.engine.complexity(), 8);
    QCOMPARE(m_webui->serverInfo().value("preset").toString(), QString("custom"));

    QVariantMap third = second;
    // A new bitrate does count, and then the whole set is applied: complexity 10, held back in the
    // previous step, reaches the engine together with 24000.
    third["bitrate"] = 24000;
    onAudioQuality(third);
    QCOMPARE(capture.count("Kualitas audio diubah"), 2);
    QCOMPARE(audio.engine.bitrate(), 24000);
    QCOMPARE(audio.engine.complexity(), 10);
}

void TestPublish::refusedAudioQuality_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("value");
    // Each row spoils one field of an otherwise good set. Opus works at 8, 12, 16, 24 or 48 kHz,
    // so 44100 is out.
    QTest::newRow("rate") << "sample_rate" << 44100;
    QTest::newRow("duration") << "frame_duration" << 100000;
    QTest::newRow("duration 0") << "frame_duration" << 0;
    QTest::newRow("bitrate") << "bitrate" << 400;
    // One above the top of the Opus range of 0 to 10.
    QTest::newRow("complexity") << "complexity" << 11;
}

void TestPublish::refusedAudioQuality()
{
    QFETCH(QString, field);
    QFETCH(int, value);
    EngineSide audio;
    LogCapture capture;
    const QVariantMap good{{"preset", "low"},
                           {"sample_rate", 16000},
                           {"bitrate", 24000},
                           {"frame_duration", 40},
                           {"complexity", 3}};
    onAudioQuality(good);
    QCOMPARE(audio.engine.serverSampleRate(), 16000);

    QVariantMap bad = good;
    bad[field] = value;
    bad["preset"] = "odd";
    onAudioQuality(bad);
    QCOMPARE(
        capture.matching("[Audio] Kualitas audio ditolak:"),
        QStringList{QStringLiteral(
                        "W [Audio] Kualitas audio ditolak: \"%1\" \"%2\" — kualitas sekarang tetap dipakai")
                        .arg(field)
                        .arg(value)});
    // Still the one change logged for the good set: a refused one is reported as refused and not
    // as a change too.
    QCOMPARE(capture.count("Kualitas audio diubah"), 1);
    // All four values are checked because a refusal must be complete: the three good fields next
    // to the bad one, and the engine's earlier value for that one, stay as they were.
    QCOMPARE(audio.engine.serverSampleRate(), 16000);
    QCOMPARE(audio.engine.bitrate(), 24000);
    QCOMPARE(audio.engine.frameDurationMs(), 40);
    QCOMPARE(audio.engine.complexity(), 3);

    // The good quality again is no change.
    onAudioQuality(good);
    QCOMPARE(capture.count("Kualitas audio diubah"), 1);
}

void TestPublish::userInfo()
{
    // Compact on disk: any save would rewrite it indented.
    QFile configFile(m_root->path() + "/config/config.json");
    QVERIFY(configFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
    configFile.write(R"({"callsign":"YB1GW","gateway_name":"GW Lama"})");
    // Closing flushes the bytes to disk, which must happen before reloadConfig() reads them.
    configFile.close();
    reloadConfig();
    // Opens the file afresh on every call, so it sees what is on disk at that moment.
    const auto onDisk = [&] {
        QFile f(configFile.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray before = onDisk();

    LogCapture capture;
    const QVariantMap empty{
        {"gateway_name", ""},         {"frequency", ""}, {"location", ""}, {"responsible_name", ""},
        {"responsible_callsign", ""}, {"email", ""},     {"whatsapp", ""}};
    // Empty strings and, in the next call, missing keys must both count as nothing to save.
    onUserInfo(empty);
    onUserInfo({});
    // Comparing bytes and not values also catches a save that writes the same settings again.
    QCOMPARE(onDisk(), before);
    QCOMPARE(capture.count("Gateway info saved"), 0);

    QVariantMap info = empty;
    info["frequency"] = "145.500";
    info["email"] = "gw@example.org";
    onUserInfo(info);
    const QJsonObject saved = savedConfig(*m_root);
    QCOMPARE(saved.value("frequency").toString(), QString("145.500"));
    QCOMPARE(saved.value("email").toString(), QString("gw@example.org"));
    QCOMPARE(saved.value("gateway_name").toString(), QString("GW Lama")); // empty never clears
    QCOMPARE(capture.matching("Gateway info saved"),
             QStringList{"I [Appliance] Gateway info saved to config.json"});
}

void TestPublish::ownProfileFromAllUsers()
{
    QVERIFY(m_server->connect());
    m_server->login(true, 42);
    LogCapture capture;
    // The account with id 7 comes first, so taking the first entry instead of the own one would
    // store "Not mine". The own entry is found here through "user_id", while other tests give the
    // id as "id".
    const QList<QVariantMap> accounts{
        {{"id", 7.0}, {"gateway_name", "Not mine"}},
        {{"user_id", 42.0}, {"gateway_name", "GW Baru"}, {"frequency", "145.500"}, {"location", ""}},
    };
    onAllUsers(accounts);
    // Checked in the file and, on the next line, in the loaded configuration, since both must
    // follow the server.
    QCOMPARE(savedConfig(*m_root).value("gateway_name").toString(), QString("GW Baru"));
    QCOMPARE(config().value("frequency").toString(), QString("145.500"));
    QCOMPARE(capture.count("I [Appliance] Gateway info saved to config.json (admin)"), 1);

    // Nothing new: the configuration is left alone.
    onAllUsers(accounts);
    QCOMPARE(capture.count("Gateway info saved"), 1);
    // Without an account id of its own nothing is copied.
    m_server->login(true, 0);
    // The listed id equals the gateway's own id of 0, so a plain comparison would match and copy
    // "Zero".
    onAllUsers({{{"id", 0.0}, {"gateway_name", "Zero"}}});
    QCOMPARE(config().value("gateway_name").toString(), QString("GW Baru"));
}

// This main creates an application object, which the sockets, the timers and the QTRY_VERIFY wait
// need for their event loop.
QTEST_MAIN(TestPublish)
#include "test_publish.moc"
