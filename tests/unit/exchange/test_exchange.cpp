/*
 * Checks, against real files in a temporary root, what the daemon puts into its exchange
 * directory: the status JSON, the level meter text and the way a file is replaced. Before a test,
 * a new root, configuration and gateway state are set up; the test then fills the globals gw,
 * tcpClient and audioEngine, calls a writer and reads the file back. The formatting functions are
 * also called directly with hand-made values, so exact bytes can be compared without clock or
 * connection. The globals only borrow objects the fixture owns, so they are cleared before those
 * objects go.
 */
#include "audio/engine.h"
#include "config/config.h"
#include "config/paths.h"
#include "config/safefile.h"
#include "control/tcpclient.h"
#include "exchange/exchange.h"
#include "exchange/status.h"
#include "state/gateway.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/testroot.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Gives a marker text when the file can't be opened, so that a missing file isn't mistaken for an
// empty one in a comparison.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Creates the parent directories and replaces old content. A failure or a short write ends the
// whole run through qFatal, because a test that goes on without its prepared file would report
// something misleading.
void writeAll(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Uses lstat, so a symbolic link is described itself and not the file it points to. If the path
// doesn't exist the structure stays zeroed, and S_ISREG on it is false.
struct stat statOf(const QString &path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Hidden is needed to see names with a leading dot, such as leftover temporary files, and System
// to see links whose target is missing. The result is sorted by name, so expected lists must be
// written in that order.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
} // namespace

// Lets MeterReading travel through the QVariant-based test tables in vuFormat. The macro has to
// stand at global scope, hence after the unnamed namespace.
Q_DECLARE_METATYPE(MeterReading)

class TestExchange : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    // Client and engine are owned here, while the globals tcpClient and audioEngine hold plain
    // pointers to them. Both stay empty in tests that want to see the defaults.
    std::unique_ptr<TcpClient> m_client;
    std::unique_ptr<AudioEngine> m_engine;

    // A control connection that has seen a login reply of an administrator.
    void loggedInClient(bool admin, int id)
    {
        m_client = std::make_unique<TcpClient>();
        // The reply is handed straight to the parser, so no socket or server is involved. For an
        // administrator with id 17 the line is LOGIN_OK|token|x|true|17.
        m_client->processLine(QStringLiteral("LOGIN_OK|token|x|%1|%2").arg(admin ? "true" : "false").arg(id));
        QCOMPARE(m_client->isAdmin(), admin);
        QCOMPARE(m_client->userId(), id);
        tcpClient = m_client.get();
    }

    // A missing or malformed file turns into an empty object. Its values are then undefined, which
    // equals none of the expected values, so such a file can't pass a comparison.
    QJsonObject statusFileObject() const
    {
        return QJsonDocument::fromJson(readAll(statusFilePath())).object();
    }

private slots:
    // Runs before each test function and again before each row of a data table. The root must be
    // set before the first path is asked for, and the configuration must be written before it is
    // reloaded.
    void init()
    {
        // Assigning the new directory destroys the previous object and with it the previous tree,
        // so no file carries over from one test to the next.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        setTestRoot(m_root->path());
        QVERIFY(QDir().mkpath(exchangeDir()));
        writeAll(configFileName(), R"({"callsign": "YB0ABC"})");
        reloadConfig();
        resetGatewayState();
    }

    // Runs after a failed test too. A failing QCOMPARE returns from the test at once, so clean-up
    // at the end of the test body would be skipped.
    void cleanup()
    {
        resetGatewayState();
        // The next test must not reach the objects through stale pointers.
        tcpClient = nullptr;
        audioEngine = nullptr;
        m_client.reset();
        m_engine.reset();
    }

    void replacesWholeFileWithMode0664()
    {
        const QString target = exchangeFilePath(QStringLiteral("vokar-rooms.json"));
        // The old content is much longer than the new one, so a writer that overwrote in place
        // without truncating would leave a visible tail.
        writeAll(target, QByteArray(4096, 'x'));
        // With this mask a file created with mode 0664 ends up as 0600, so finding 0664 shows that
        // the mode is set independently of the mask. The old mask is put back before the
        // comparisons, which may leave the test early.
        const mode_t oldMask = ::umask(077);
        writeExchangeFile(target, "[\"Lobby\"]\n");
        ::umask(oldMask);
        QCOMPARE(readAll(target), QByteArray("[\"Lobby\"]\n"));
        const struct stat st = statOf(target);
        QVERIFY(S_ISREG(st.st_mode));
        // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so none
        // of those may be set either.
        QCOMPARE(uint(st.st_mode & 07777), 0664u);
        QCOMPARE(entries(exchangeDir()), QStringList{"vokar-rooms.json"}); // no temporary file left
    }

    void handsFileToWebGroup()
    {
        if (::geteuid() != 0)
            QSKIP("changing the owner to user 0 and group www-data needs root");
        // The group is looked up by the same function the program offers, and its number differs
        // between machines, so it is compared with the lookup and not with a fixed value.
        const std::optional<gid_t> group = webGroupId();
        if (!group)
            QSKIP("group www-data does not exist on this machine");
        writeExchangeFile(vuFilePath(), vuText({1, 0, 0}, {2, 0, 0}));
        const struct stat st = statOf(vuFilePath());
        QCOMPARE(st.st_uid, uid_t(0));
        QCOMPARE(st.st_gid, *group);
    }

    void plantedLinkIsReplacedNotFollowed_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("symlink") << false;
        QTest::newRow("hard link") << true;
    }
    void plantedLinkIsReplacedNotFollowed()
    {
        QFETCH(bool, hardLink);
        const QString victim = m_root->filePath(QStringLiteral("victim"));
        writeAll(victim, "precious");
        // Mode 0600 differs from the 0664 that exchange files get, so a mode change that reached
        // the victim through the link would show up below.
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        const struct stat before = statOf(victim);
        const QByteArray target = QFile::encodeName(victim);
        const QByteArray planted = QFile::encodeName(statusFilePath());
        // The link sits at the status file's path and leads to the victim. Writing into the
        // existing entry would change the victim in both variants; replacing the directory entry
        // leaves it alone.
        QCOMPARE(hardLink ? ::link(target.constData(), planted.constData())
                          : ::symlink(target.constData(), planted.constData()),
                 0);

        writeStatusFile();

        QCOMPARE(readAll(victim), QByteArray("precious"));
        const struct stat after = statOf(victim);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        const struct stat written = statOf(statusFilePath());
        QVERIFY(S_ISREG(written.st_mode));
        // A hard link left in place would give a count of 2 here, as the victim shares the inode.
        // A count of 1 together with the regular file type proves a new file for both rows.
        QCOMPARE(written.st_nlink, nlink_t(1));
        QCOMPARE(statusFileObject().value("callsign"), QJsonValue("YB0ABC"));
    }

    void failuresAreSilent_data()
    {
        QTest::addColumn<bool>("removeDir");
        QTest::newRow("exchange directory removed") << true;
        QTest::newRow("target is a directory") << false;
    }
    void failuresAreSilent()
    {
        QFETCH(bool, removeDir);
        // In the second case a directory occupies the status file's own name, so a finished
        // temporary file can't be renamed over it.
        if (removeDir)
            QVERIFY(QDir(exchangeDir()).removeRecursively());
        else
            QVERIFY(QDir().mkpath(statusFilePath()));
        LogCapture log;
        writeStatusFile();
        // Called after the failed status write to show that one failure doesn't hold up the next
        // file. With the blocked target, the listing below holds the directory and the new meter
        // file but no temporary leftover.
        writeVuFile();
        QCOMPARE(log.lines(), QStringList());
        if (removeDir)
            QVERIFY(!QFileInfo::exists(exchangeDir())); // never created by the daemon
        else
            QCOMPARE(entries(exchangeDir()), (QStringList{"vokar-status.json", "vokar-vu.json"}));
    }

    void staleTemporaryFilesRemovedAtStart()
    {
        const QString dir = exchangeDir();
        // Dates an entry back, links included (the link itself, not its target).
        auto age = [&](const QString &name, int seconds) {
            struct timespec times[2];
            ::clock_gettime(CLOCK_REALTIME, &times[0]);
            // Both the access time and the modification time are moved back, so the age is the
            // same whichever of them is looked at.
            times[0].tv_sec -= seconds;
            times[1] = times[0];
            const QByteArray native = QFile::encodeName(dir + QLatin1Char('/') + name);
            QCOMPARE(::utimensat(AT_FDCWD, native.constData(), times, AT_SYMLINK_NOFOLLOW), 0);
        };
        // The two temporary files put the age limit somewhere between 5 and 120 seconds: the older
        // must go, the newer may still be in use by a writer. The last two are far older but don't
        // carry the prefix, so they must stay.
        const QList<QPair<QString, int>> files{{".vokar-tmp-old123", 120},
                                               {".vokar-tmp-new456", 5},
                                               {"vokar-rooms.json", 3600},
                                               {".cmd-1718700000123.tmp", 3600}}; // the web UI's own
        // Writing sets the modification time to now, so an entry can be aged only after its
        // content is written.
        for (const auto &[name, seconds] : files) {
            writeAll(dir + QLatin1Char('/') + name, "x");
            age(name, seconds);
        }
        // Old enough and with the right prefix, but a directory, so it must survive: age and name
        // alone don't decide.
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/.vokar-tmp-dir")));
        age(QStringLiteral(".vokar-tmp-dir"), 120);
        // The target doesn't exist, so a check that followed the link would find nothing to
        // examine. The link itself is old and has the prefix, and it is expected to be removed.
        QCOMPARE(::symlink("/nonexistent",
                           QFile::encodeName(dir + QStringLiteral("/.vokar-tmp-link")).constData()),
                 0);
        age(QStringLiteral(".vokar-tmp-link"), 120);

        removeStaleExchangeTemps(dir);
        QCOMPARE(entries(dir), (QStringList{".cmd-1718700000123.tmp", ".vokar-tmp-dir", ".vokar-tmp-new456",
                                            "vokar-rooms.json"}));
    }

    // Pins the complete text, including indentation and final newline. QJsonObject keeps its keys
    // sorted, so the order follows the key names and not the order of the assignments here.
    void statusLayout()
    {
        StatusSnapshot status;
        status.connected = true;
        status.room = QStringLiteral("Jawa Barat");
        status.transmitting = true;
        status.mutedMic = true;
        status.mutedSpk = false;
        status.adminMuted = true;
        status.isAdmin = true;
        status.userId = 17;
        status.callsign = QStringLiteral("YB0ABC");
        status.pingMs = 37.9;
        status.users = 12;
        status.usersInRoom = 3;
        status.loggedIn = true;
        status.loginError = QStringLiteral("Gagal join room");
        status.loginRefusedCallsign = QStringLiteral("YB0NEW");
        status.loginKeptCallsign = QStringLiteral("YB0ABC");
        status.reconnectBlocked = false;
        status.udpReady = true;
        status.boardOpen = true;
        status.boardReady = false;
        status.ptt = true;
        status.cos = true;
        status.cosTimeout = true;
        status.version = QStringLiteral("4.1.7");
        status.serverAddress = QStringLiteral("voice.example.org");
        status.mqtt = QStringLiteral("refused");
        status.mqttError = QStringLiteral("refused: Connection Refused: not authorised.");
        // Millisecond times of this size don't fit into 32 bits. They must come out as plain whole
        // numbers, without an exponent.
        status.writtenAtMs = 1718700000123;
        status.startedAtMs = 1718699000000;
        status.connectedSinceMs = 1718699005000;
        status.identMode = QStringLiteral("cw");
        // The interval and the last ident aren't assigned here, so the 600 and the null in the
        // expected text are what an untouched snapshot yields.
        status.identDueInS = 240;
        QCOMPARE(statusJson(status),
                 QByteArray("{\n"
                            "    \"admin_muted\": true,\n"
                            "    \"board_open\": true,\n"
                            "    \"board_ready\": false,\n"
                            "    \"callsign\": \"YB0ABC\",\n"
                            "    \"connected\": true,\n"
                            "    \"connected_since\": 1718699005000,\n"
                            "    \"cos\": true,\n"
                            "    \"cos_timeout\": true,\n"
                            "    \"ident_due_in_s\": 240,\n"
                            "    \"ident_interval_s\": 600,\n"
                            "    \"ident_mode\": \"cw\",\n"
                            "    \"is_admin\": true,\n"
                            "    \"last_ident\": null,\n"
                            "    \"logged_in\": true,\n"
                            "    \"login_error\": \"Gagal join room\",\n"
                            "    \"login_kept_callsign\": \"YB0ABC\",\n"
                            "    \"login_refused_callsign\": \"YB0NEW\",\n"
                            "    \"mqtt\": \"refused\",\n"
                            "    \"mqtt_error\": \"refused: Connection Refused: not authorised.\",\n"
                            "    \"muted_mic\": true,\n"
                            "    \"muted_spk\": false,\n"
                            "    \"ping_ms\": 37,\n"
                            "    \"ptt\": true,\n"
                            "    \"reconnect_blocked\": false,\n"
                            "    \"room\": \"Jawa Barat\",\n"
                            "    \"server_address\": \"voice.example.org\",\n"
                            "    \"started_at\": 1718699000000,\n"
                            "    \"transmitting\": true,\n"
                            "    \"udp_ready\": true,\n"
                            "    \"user_id\": 17,\n"
                            "    \"users\": 12,\n"
                            "    \"users_in_room\": 3,\n"
                            "    \"version\": \"4.1.7\",\n"
                            "    \"written_at\": 1718700000123\n"
                            "}\n"));
    }

    void pingIsCutTowardZero_data()
    {
        QTest::addColumn<double>("pingMs");
        QTest::addColumn<int>("expected");
        QTest::newRow("37.9") << 37.9 << 37;
        QTest::newRow("0.99") << 0.99 << 0;
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("whole") << 250.0 << 250;
        // Never a conversion beyond int, whatever the measurement says.
        QTest::newRow("negative") << -5.0 << 0;
        // Converting a NaN or an out-of-range double to int is undefined in C++, so these rows
        // need a check before the cast. Expected are 0 for NaN and the largest int for 1e12 and
        // infinity.
        QTest::newRow("not a number") << std::nan("") << 0;
        QTest::newRow("beyond int") << 1e12 << std::numeric_limits<int>::max();
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity()
                                  << std::numeric_limits<int>::max();
    }
    void pingIsCutTowardZero()
    {
        QFETCH(double, pingMs);
        StatusSnapshot status;
        status.pingMs = pingMs;
        QTEST(QJsonDocument::fromJson(statusJson(status)).object().value("ping_ms").toVariant().toInt(),
              "expected");
    }

    void statusBeforeAnyConnection()
    {
        // Neither a client nor an engine exists at this point, so the writer has to cope with null
        // globals and fall back to defaults.
        writeStatusFile();
        const QJsonObject status = statusFileObject();
        // The same number of keys as in the text of statusLayout. A key added or dropped must be
        // changed in both tests.
        QCOMPARE(status.size(), 34);
        // Written now: a reader compares it with its clock to tell a stopped daemon.
        const qint64 writtenAt = qint64(status.value("written_at").toDouble());
        // The minute of tolerance allows for a slow machine while still catching a wrong unit,
        // such as seconds in place of milliseconds.
        QVERIFY(std::llabs(QDateTime::currentMSecsSinceEpoch() - writtenAt) < 60000);
        QVERIFY(qint64(status.value("started_at").toDouble()) <= writtenAt);
        QCOMPARE(status.value("mqtt"), QJsonValue("off"));
        QCOMPARE(status.value("ident_mode"), QJsonValue("off"));
        // Null and not 0, so a reader can tell that no ident is scheduled from one that is due
        // right now.
        QCOMPARE(status.value("ident_due_in_s"), QJsonValue(QJsonValue::Null));
        QCOMPARE(status.value("last_ident"), QJsonValue(QJsonValue::Null));
        QCOMPARE(status.value("mqtt_error"), QJsonValue(""));
        QCOMPARE(status.value("connected"), QJsonValue(false));
        QCOMPARE(status.value("connected_since"), QJsonValue(0));
        QCOMPARE(status.value("logged_in"), QJsonValue(false));
        QCOMPARE(status.value("login_error"), QJsonValue(""));
        QCOMPARE(status.value("reconnect_blocked"), QJsonValue(false));
        QCOMPARE(status.value("udp_ready"), QJsonValue(false));
        QCOMPARE(status.value("board_open"), QJsonValue(false));
        QCOMPARE(status.value("board_ready"), QJsonValue(false));
        QCOMPARE(status.value("ptt"), QJsonValue(false));
        QCOMPARE(status.value("cos"), QJsonValue(false));
        QCOMPARE(status.value("cos_timeout"), QJsonValue(false));
        // Here the version comes from the program itself, unlike in statusLayout where the test
        // supplies it, so this literal has to follow a version change.
        QCOMPARE(status.value("version"), QJsonValue("4.1.7"));
        QCOMPARE(status.value("room"), QJsonValue(""));
        QCOMPARE(status.value("is_admin"), QJsonValue(false));
        QCOMPARE(status.value("user_id"), QJsonValue(0));
        QCOMPARE(status.value("ping_ms"), QJsonValue(0));
        QCOMPARE(status.value("muted_mic"), QJsonValue(false));
        QCOMPARE(status.value("callsign"), QJsonValue("YB0ABC"));
    }

    void statusFollowsGatewayState()
    {
        loggedInClient(true, 17);
        m_engine = std::make_unique<AudioEngine>();
        m_engine->micMuted = true;
        m_engine->speakerMuted = true;
        audioEngine = m_engine.get();
        gw.serverConnected = true;
        gw.loggedIn = true;
        gw.currentRoom = QStringLiteral("Lobby");
        gw.pingMs = 37.9f;
        gw.onlineUserCount = 5;
        gw.roomUserCount = 2;
        gw.mutedByAdmin = true;
        // Taken before the first write, as the lower bound for the connection time that this write
        // is expected to record.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        writeStatusFile();
        QJsonObject status = statusFileObject();
        // Since the first status written with the connection up, not since each rewrite.
        const double since = status.value("connected_since").toDouble();
        QVERIFY(since >= double(before));
        // The writer must remember the start between calls. The second file is read afresh, while
        // the comparisons after it still use the object from the first write.
        writeStatusFile();
        QCOMPARE(statusFileObject().value("connected_since").toDouble(), since);
        QCOMPARE(status.value("is_admin"), QJsonValue(true));
        QCOMPARE(status.value("user_id"), QJsonValue(17));
        QCOMPARE(status.value("room"), QJsonValue("Lobby"));
        QCOMPARE(status.value("ping_ms"), QJsonValue(37));
        QCOMPARE(status.value("users"), QJsonValue(5));
        QCOMPARE(status.value("users_in_room"), QJsonValue(2));
        QCOMPARE(status.value("admin_muted"), QJsonValue(true));
        QCOMPARE(status.value("muted_mic"), QJsonValue(true));
        QCOMPARE(status.value("muted_spk"), QJsonValue(true));

        // The connection keeps its login values after a disconnect; the file must not.
        gw.serverConnected = false;
        writeStatusFile();
        status = statusFileObject();
        // Shows that the client really still reports an administrator, so the false in the file
        // can only come from the writer taking gw.serverConnected into account.
        QCOMPARE(m_client->isAdmin(), true);
        QCOMPARE(status.value("connected"), QJsonValue(false));
        QCOMPARE(status.value("connected_since"), QJsonValue(0));
        QCOMPARE(status.value("is_admin"), QJsonValue(false));
        QCOMPARE(status.value("user_id"), QJsonValue(0));
        // The callsign comes from the configuration, so losing the connection doesn't blank it.
        QCOMPARE(status.value("callsign"), QJsonValue("YB0ABC"));
    }

    void vuFormat_data()
    {
        QTest::addColumn<MeterReading>("in");
        QTest::addColumn<MeterReading>("out");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("silent") << MeterReading{} << MeterReading{}
                                << QByteArray("{\"input\":0,\"output\":0,\"input_peak\":0,\"output_peak\":0,"
                                              "\"input_clips\":0,\"output_clips\":0}\n");
        QTest::newRow("input only") << MeterReading{42, 55, 0} << MeterReading{}
                                    << QByteArray(
                                           "{\"input\":42,\"output\":0,\"input_peak\":55,\"output_peak\":0,"
                                           "\"input_clips\":0,\"output_clips\":0}\n");
        // Peaks and counters stay apart per direction.
        QTest::newRow("clipped output") << MeterReading{7, 9, 1} << MeterReading{100, 100, 4294967295u}
                                        << QByteArray("{\"input\":7,\"output\":100,\"input_peak\":9,"
                                                      "\"output_peak\":100,\"input_clips\":1,"
                                                      "\"output_clips\":4294967295}\n");
    }
    void vuFormat()
    {
        QFETCH(MeterReading, in);
        QFETCH(MeterReading, out);
        QFETCH(QByteArray, expected);
        const QByteArray text = vuText(in, out);
        QCOMPARE(text, expected);
        QVERIFY(!text.contains(' '));
        // A JSON reader sees the same numbers.
        const QJsonObject o = QJsonDocument::fromJson(text).object();
        QCOMPARE(o.value("input_peak").toInt(), in.peak);
        // Read as a double because 4294967295 is beyond int, for which toInt would give its
        // default of 0. A double holds this value exactly.
        QCOMPARE(o.value("output_clips").toDouble(), double(out.clips));
    }

    void vuFileFollowsEngine()
    {
        writeVuFile();
        // Without an engine the file is still written, with all six numbers at 0.
        QCOMPARE(readAll(vuFilePath()), vuText({}, {}));
        m_engine = std::make_unique<AudioEngine>();
        // The values set differ from each other, so two swapped fields would be noticed. The
        // output clip count is left alone and must appear as 0.
        m_engine->inputLevel = 42;
        m_engine->outputLevel = 3;
        m_engine->inputPeak = 50;
        m_engine->outputPeak = 8;
        m_engine->inputClips = 2;
        audioEngine = m_engine.get();
        writeVuFile();
        QCOMPARE(readAll(vuFilePath()),
                 QByteArray("{\"input\":42,\"output\":3,\"input_peak\":50,\"output_peak\":8,"
                            "\"input_clips\":2,\"output_clips\":0}\n"));
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestExchange)
#include "test_exchange.moc"
