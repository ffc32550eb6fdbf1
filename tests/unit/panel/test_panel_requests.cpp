// The files the panel writes: command files and the login trigger (checked,
// complete, in order), the configuration under its lock with unknown keys
// kept, and the password hash.
#include "config/config.h"
#include "config/paths.h"
#include "panel/dropfile.h"
#include "panel/exchangeview.h"
#include "panel/password.h"
#include "panel/requests.h"
#include "tests/support/fakes/testroot.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// JSON written with single quotes, so that the tables stay readable.
QJsonObject parse(QString json)
{
    // Every single quote is replaced, so a row cannot hold an apostrophe as text. Text that is not
    // valid JSON gives an empty object without a warning, so a typing error in a row reads like
    // {}.
    return QJsonDocument::fromJson(json.replace('\'', '"').toUtf8()).object();
}
// A file that cannot be opened reads as empty, so comparing with non-empty bytes also checks that
// the file is there.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// Checks both halves of the panel's writing: the builders that turn page input into commands, and
// the functions that put files on disk. Builders are compared as JSON objects; written files are
// read back and checked for content, permissions and leftovers. All slots share one temporary
// directory that lives as long as the object, so a slot that needs a certain file content writes
// it first and does not rely on what an earlier slot left.
class TestPanelRequests : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

private slots:
    void initTestCase()
    {
        // libsodium must be initialised before the password functions are used. It returns 0 the
        // first time and 1 when already initialised; only a negative value is a failure.
        QVERIFY(sodium_init() >= 0);
        setTestRoot(m_root.path());
        QVERIFY(QDir().mkpath(exchangeDir()));
        QVERIFY(QDir().mkpath(configDir()));
        // settingsWaitForTheLock holds the configuration lock and expects saveConfigKeys to give
        // up, so the attempts are kept few here.
        setConfigLockAttempts(3, 1);
    }

    void commands_data()
    {
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("expected"); // empty: refused
        // The command is built from the fields its action knows, not copied from the request:
        // 'extra' is dropped without an error.
        QTest::newRow("join") << "{'action':'join','room':'Net 2','extra':1}"
                              << "{'action':'join','room':'Net 2'}";
        QTest::newRow("join without room") << "{'action':'join'}"
                                           << "";
        // The doubled backslash reaches the JSON parser as \n, so the room holds a real line
        // break. The whole command is refused; the text is not cut at the break.
        QTest::newRow("join with a line break") << "{'action':'join','room':'Lobby\\nADMIN_KICK 5'}"
                                                << "";
        QTest::newRow("emergency stop") << "{'action':'tx_stop_emergency'}"
                                        << "{'action':'tx_stop_emergency'}";
        QTest::newRow("gain") << "{'action':'set_mic_gain','value':120}"
                              << "{'action':'set_mic_gain','value':120}";
        QTest::newRow("gain too high") << "{'action':'set_mic_gain','value':250}"
                                       << "";
        // 80 would be a fine gain as a number, but text is not converted.
        QTest::newRow("gain as text") << "{'action':'set_spk_gain','value':'80'}"
                                      << "";
        QTest::newRow("time-out") << "{'action':'set_tot','value':90}"
                                  << "{'action':'set_tot','value':90}";
        // 30 is refused although the larger 90 passes, so an upper limit alone would not be
        // enough.
        QTest::newRow("time-out unsupported") << "{'action':'set_tot','value':30}"
                                              << "";
        QTest::newRow("ptt config") << "{'action':'set_ptt_config','cos_logic_high':false,'ptt_invert':true}"
                                    << "{'action':'set_ptt_config','cos_logic_high':false,'ptt_invert':true}";
        QTest::newRow("uplink squelch")
            << "{'action':'set_squelch','cos_timeout':3600,'cos_min_ms':0,'cos_hang_ms':2000}"
            << "{'action':'set_squelch','cos_timeout':3600,'cos_min_ms':0,'cos_hang_ms':2000}";
        // Only cos_min_ms is at fault: the row above passes 2000 for cos_hang_ms and 0 as a lower
        // end, and 180 is an ordinary time-out.
        QTest::newRow("uplink squelch out of its key's range")
            << "{'action':'set_squelch','cos_timeout':180,'cos_min_ms':2001,'cos_hang_ms':0}"
            << "";
        // A squelch command needs all three values. That is why settingCommands fills in the
        // unchanged ones when a single key is edited.
        QTest::newRow("uplink squelch incomplete") << "{'action':'set_squelch','cos_timeout':180}"
                                                   << "";
        QTest::newRow("tone") << "{'action':'set_rx_tone','bass':3,'mid':0,'treble':-2.5}"
                              << "{'action':'set_rx_tone','bass':3,'mid':0,'treble':-2.5}";
        QTest::newRow("tone out of range") << "{'action':'set_tx_tone','bass':13,'mid':0,'treble':0}"
                                           << "";
        // Unlike the squelch, a profile may come incomplete: each absent field is sent as an empty
        // string, so the command has the same set of fields every time.
        QTest::newRow("profile fills missing fields") << "{'action':'user_update_profile','location':'Bogor'}"
                                                      << "{'action':'user_update_profile','responsible_name':"
                                                         "'','responsible_callsign':'','frequency':'',"
                                                         "'location':'Bogor','email':'','whatsapp':''}";
        // After C++ and JSON unescaping the value is a"b. The JSON is valid; it is the quote
        // inside the value that is refused.
        QTest::newRow("profile with a quote") << "{'action':'user_update_profile','location':'a\\\"b'}"
                                              << "";
        QTest::newRow("ban") << "{'action':'admin_ban','user_id':17}"
                             << "{'action':'admin_ban','user_id':17}";
        QTest::newRow("ban without id") << "{'action':'admin_ban'}"
                                        << "";
        QTest::newRow("ban id as text") << "{'action':'admin_ban','user_id':'17'}"
                                        << "";
        // Zero is also what QJsonValue::toInt gives for a missing or non-numeric value, so
        // refusing it keeps such input from naming a user.
        QTest::newRow("ban id 0") << "{'action':'admin_ban','user_id':0}"
                                  << "";
        QTest::newRow("move") << "{'action':'admin_move','user_id':17,'room':'Bandung'}"
                              << "{'action':'admin_move','user_id':17,'room':'Bandung'}";
        // The flags arrive as booleans and leave as 1 and 0. An absent status becomes 'active',
        // while the other absent text fields become empty strings.
        QTest::newRow("update: flags from booleans, status default")
            << "{'action':'admin_update_user','user_id':17,'name':'Budi','approved':true,'is_admin':false}"
            << "{'action':'admin_update_user','user_id':17,'name':'Budi','responsible_callsign':'','status':'"
               "active',"
               "'gateway_name':'','frequency':'','location':'','email':'','whatsapp':'','approved':1,'is_"
               "admin':0,"
               "'license_expiry':''}";
        QTest::newRow("create room") << "{'action':'admin_create_room','name':'Surabaya','max':30}"
                                     << "{'action':'admin_create_room','name':'Surabaya','max':30}";
        QTest::newRow("create room with a quote") << "{'action':'admin_create_room','name':'a\\\"b'}"
                                                  << "";
        // The order is one comma-separated text. Net_2 passes with its underscore; the next row is
        // refused for its spaces, after the comma and within the name.
        QTest::newRow("room order") << "{'action':'admin_set_room_order','order':'Lobby,Net_2'}"
                                    << "{'action':'admin_set_room_order','order':'Lobby,Net_2'}";
        QTest::newRow("room order with spaces") << "{'action':'admin_set_room_order','order':'Lobby, Net 2'}"
                                                << "";
        QTest::newRow("preset") << "{'action':'admin_set_audio_quality','preset':'high'}"
                                << "{'action':'admin_set_audio_quality','preset':'high'}";
        QTest::newRow("preset with a space") << "{'action':'admin_set_audio_quality','preset':'a b'}"
                                             << "";
        QTest::newRow("reset password empty") << "{'action':'admin_reset_password','user_id':3,'password':''}"
                                              << "";
        // A space is allowed in this password, while buildLoginTrigger refuses one; a quote is the
        // other way round. The two checks are separate and must not be merged.
        QTest::newRow("reset password")
            << "{'action':'admin_reset_password','user_id':3,'password':'n3w pass'}"
            << "{'action':'admin_reset_password','user_id':3,'password':'n3w pass'}";
        QTest::newRow("reset password with a quote")
            << "{'action':'admin_reset_password','user_id':3,'password':'a\\\"b'}"
            << "";
        QTest::newRow("unknown action") << "{'action':'format_disk'}"
                                        << "";
        QTest::newRow("no action") << "{}"
                                   << "";
    }
    void commands()
    {
        QFETCH(QString, fields);
        QFETCH(QString, expected);
        QString error;
        const std::optional<QJsonObject> command = buildCommand(parse(fields), &error);
        if (expected.isEmpty()) {
            // A refusal has to come with a text for the operator, not only with an empty result.
            QVERIFY(!command);
            QVERIFY(!error.isEmpty());
        } else {
            QVERIFY2(command, qPrintable(error));
            // QJsonObject compares without regard to key order, but a field too many or too few
            // fails the row.
            QCOMPARE(*command, parse(expected));
        }
    }

    void loginTrigger()
    {
        QString error;
        // The quote in the password is accepted here and must survive as part of the value.
        const std::optional<QJsonObject> trigger = buildLoginTrigger("yb0abc", "pass\"word", &error);
        QVERIFY(trigger);
        QCOMPARE(*trigger, parse("{'action':'login','callsign':'yb0abc','password':'pass\\\"word'}"));
        QVERIFY(!buildLoginTrigger("yb0abc", "pass word", &error));
        // The message has to name the space, so that the operator can tell which character was
        // refused.
        QVERIFY2(error.contains("space"), qPrintable(error));
        QVERIFY(!buildLoginTrigger("yb0abc", "pw\nQUIT", &error));
        QVERIFY(!buildLoginTrigger("", "pw", &error));
    }

    // 'after' lists just the keys being saved; 'commands' lists what the running daemon must be
    // sent for them, in order.
    void settingsReachTheRunningDaemon_data()
    {
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("commands");
        // mic_gain is saved with the value it already has, 80, and so gives no command.
        QTest::newRow("unchanged") << "{'mic_gain':80,'server_port':8080}" << QStringList();
        QTest::newRow("restart keys only") << "{'server_port':9090,'baudrate':19200}" << QStringList();
        QTest::newRow("gains") << "{'mic_gain':120,'speaker_gain':60}"
                               << QStringList({"{'action':'set_mic_gain','value':120}",
                                               "{'action':'set_spk_gain','value':60}"});
        // The edit holds rx_mid alone; bass 1 and treble 0 are taken from the configuration before
        // it, since the tone command carries all three bands.
        QTest::newRow("one tone band sends all three")
            << "{'rx_mid':-2.5}" << QStringList({"{'action':'set_rx_tone','bass':1,'mid':-2.5,'treble':0}"});
        // ptt_invert travels in the same command as cos_logic_high. Its old value, true, must be
        // sent along, or changing the squelch polarity would also flip the PTT line.
        QTest::newRow("squelch polarity keeps the PTT line")
            << "{'cos_logic_high':false}"
            << QStringList({"{'action':'set_ptt_config','cos_logic_high':false,'ptt_invert':true}"});
        QTest::newRow("one squelch key sends all three")
            << "{'cos_hang_ms':300}"
            << QStringList({"{'action':'set_squelch','cos_timeout':60,'cos_min_ms':0,'cos_hang_ms':300}"});
        QTest::newRow("agc and time-out")
            << "{'agc_enabled':true,'tot_duration':120}"
            << QStringList({"{'action':'set_agc','enabled':true}", "{'action':'set_tot','value':120}"});
    }
    void settingsReachTheRunningDaemon()
    {
        QFETCH(QString, after);
        QFETCH(QStringList, commands);
        // The full configuration before the edit, from which values missing in 'after' are filled.
        // A key absent from 'after' counts as unchanged, not as removed.
        const QJsonObject before =
            parse("{'mic_gain':80,'speaker_gain':80,'agc_enabled':false,'tot_duration':0,"
                  "'rx_bass':1,'rx_mid':0,'rx_treble':0,'cos_logic_high':true,"
                  "'ptt_invert':true,'server_port':8080,'baudrate':9600,'cos_timeout':60,'cos_min_ms':0,"
                  "'cos_hang_ms':0}");
        QList<QJsonObject> expected;
        for (const QString &c : commands)
            expected << parse(c);
        // The lists are compared in order, so commands sent in another sequence fail as well.
        QCOMPARE(settingCommands(before, parse(after)), expected);
        // Each of them is a command the panel may write.
        for (const QJsonObject &c : expected) {
            QString error;
            // Ties the two functions together: a range or field that buildCommand refuses must not
            // come out of settingCommands.
            QVERIFY2(buildCommand(c, &error), qPrintable(error));
        }
    }

    void commandNamesSortInTheOrderGiven()
    {
        // One namer makes all four names, because it has to remember the last one to keep the
        // order when the clock does not advance.
        CommandNamer namer;
        const QString a = namer.next(1700000000000, "join");
        // With an equal number "admin_ban" would sort before "join", so the time alone is not
        // enough to keep these two in order.
        const QString b = namer.next(1700000000000, "admin_ban"); // same millisecond
        const QString c = namer.next(1699999999000, "leave");     // the clock stepped back
        // Half a second after the first name. It must still sort last, so the names made in
        // between may not run far ahead of the clock.
        const QString d = namer.next(1700000000500, "mute_mic");
        QCOMPARE(a, QString("vokar-cmd-1700000000000-join.json"));
        // Plain text comparison, as in a sorted directory listing. It agrees with the order of the
        // numbers as long as they have the same count of digits, here 13.
        QVERIFY(a < b && b < c && c < d);
        for (const QString &name : {a, b, c, d})
            QVERIFY(name.startsWith(commandFilePrefix) && name.endsWith(commandFileSuffix));
    }

    // The file appears under its final name complete, or not at all; no
    // temporary file stays behind.
    void commandFileWrittenComplete()
    {
        const QByteArray bytes = "{\"action\":\"tx_stop_emergency\"}";
        QString error;
        QVERIFY(dropFile(exchangeDir(), "vokar-cmd-1-a.json", bytes, 0640, &error));
        QCOMPARE(readAll(exchangeFilePath("vokar-cmd-1-a.json")), bytes);
        // Hidden files are listed too, so a leftover temporary file with a leading dot would show.
        // The exchange directory must hold nothing else at this point.
        QCOMPARE(QDir(exchangeDir()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"vokar-cmd-1-a.json"}));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(exchangeFilePath("vokar-cmd-1-a.json")).constData(), &st), 0);
        // The low three bits are the rights of other users; none may be set, whatever the umask
        // leaves of the owner's and group's.
        QCOMPARE(st.st_mode & 0007, 0u);
        // A missing directory is a failure with a message; dropFile does not create it.
        QVERIFY(!dropFile(m_root.filePath("missing"), "x.json", bytes, 0640, &error));
        QVERIFY(!error.isEmpty());
        QFile::remove(exchangeFilePath("vokar-cmd-1-a.json"));
    }

    void settingsKeepUnknownKeys()
    {
        QFile file(configFileName());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(
            QJsonDocument(parse("{'server_port': 8080, 'site_note': 'kept', 'password': 'pw'}")).toJson());
        // Closing flushes QFile's buffer; without it saveConfigKeys could read an empty or partial
        // file.
        file.close();
        QVERIFY(saveConfigKeys({{"server_port", 9090}, {"cos_logic_high", false}}));
        const QJsonObject saved = QJsonDocument::fromJson(readAll(configFileName())).object();
        QCOMPARE(saved.value("server_port").toInt(), 9090);
        // The default is true, so a key that was not written at all fails here too instead of
        // passing as false.
        QCOMPARE(saved.value("cos_logic_high").toBool(true), false);
        QCOMPARE(saved.value("site_note").toString(), QString("kept"));
        QCOMPARE(saved.value("password").toString(), QString("pw"));
        QVERIFY(!QFile::exists(configFileName() + ".tmp"));
    }

    void settingsWaitForTheLock()
    {
        const QByteArray before = "{\"server_port\": 8080}";
        QFile file(configFileName());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(before);
        file.close();
        // The lock is taken on a file of its own beside the configuration, which therefore can be
        // replaced while the lock is held.
        const int fd =
            ::open(QFile::encodeName(configDir() + "/config.lock").constData(), O_RDWR | O_CREAT, 0664);
        QVERIFY(fd >= 0);
        // flock belongs to the open file description, so this lock also stops another open of the
        // same file within this process. LOCK_NB makes the test fail rather than hang if the lock
        // is already taken.
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        // With the lock held elsewhere the save gives up and returns false, and the file keeps its
        // old bytes.
        QVERIFY(!saveConfigKeys({{"server_port", 9090}}));
        QCOMPARE(readAll(configFileName()), before);
        ::flock(fd, LOCK_UN);
        ::close(fd);
        // The same call passes once the lock is free, which shows that the lock alone caused the
        // refusal above.
        QVERIFY(saveConfigKeys({{"server_port", 9090}}));
    }

    // A file that a hand edit broke is never replaced by an edit of a few keys.
    void settingsLeaveAnUnloadableFileAlone()
    {
        // The comma before the closing brace makes this invalid JSON. Saving one key over it would
        // lose everything else the operator had typed.
        const QByteArray broken = "{\"server_port\": 8080,}\n";
        QFile file(configFileName());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(broken);
        file.close();
        QVERIFY(!saveConfigKeys({{"server_port", 9090}}));
        QCOMPARE(readAll(configFileName()), broken);
    }

    // A published file caught half replaced, or gone, shows the previous reading.
    void publishedFilesReadTolerantly()
    {
        // The same view is used throughout, since the fallback to the previous reading depends on
        // what it has read before.
        ExchangeView view;
        const QString path = exchangeFilePath("vokar-status.json");
        // With no file and no earlier reading there is nothing to fall back on: the age is -1 and
        // the value null.
        QCOMPARE(view.read(path, 0).ageMs, -1LL);
        QVERIFY(view.read(path, 0).value.isNull());
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{\"room\": \"Lobby\"}");
        file.close();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const ExchangeView::Reading first = view.read(path, now);
        QCOMPARE(first.value.toObject().value("room").toString(), QString("Lobby"));
        // The upper bound is wide on purpose: it shows that the age is counted from the file just
        // written, without depending on the machine's speed.
        QVERIFY(first.ageMs >= 0 && first.ageMs < 60000);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Cut off in the middle of a string, as a reader might catch it. The next read must still
        // give "Lobby", not "Net" or an empty value.
        file.write("{\"room\": \"Net");
        file.close();
        QCOMPARE(view.read(path, now).value.toObject().value("room").toString(), QString("Lobby"));
        QFile::remove(path);
        // The broken read before this one must not have cleared the kept value either.
        QCOMPARE(view.read(path, now).value.toObject().value("room").toString(), QString("Lobby"));
    }

    void passwordHashFile()
    {
        const QString path = m_root.filePath("state/password");
        const std::optional<std::string> hash = hashPanelPassword("correct horse");
        QVERIFY(hash);
        QVERIFY(verifyPanelPassword(*hash, "correct horse"));
        QVERIFY(!verifyPanelPassword(*hash, "correct hors"));
        QString error;
        // The third argument set to true means "only if there is none yet": it passes here and
        // fails for the second hash below. With false an existing file is replaced.
        QVERIFY(writePasswordFile(path, *hash, true, &error));
        QCOMPARE(readPasswordFile(path).value_or(""), *hash);
        QVERIFY(!readAll(path).contains("correct horse"));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Exactly read and write for the owner: the mask covers all nine permission bits, so a
        // missing right fails as well as an extra one.
        QCOMPARE(st.st_mode & 0777, 0600u);
        // The first visit cannot replace a password; --set-password can.
        QVERIFY(!writePasswordFile(path, "$argon2id$other", true, &error));
        // The refused write must leave the first hash in place, not an empty or half-written file.
        QCOMPARE(readPasswordFile(path).value_or(""), *hash);
        QVERIFY(writePasswordFile(path, *hashPanelPassword("new one!"), false, &error));
        QVERIFY(verifyPanelPassword(*readPasswordFile(path), "new one!"));
        // After one write, one refusal and one replacement only the password file remains; hidden
        // files are listed so that a temporary one would be seen.
        QCOMPARE(QDir(m_root.filePath("state")).entryList(QDir::Files | QDir::Hidden),
                 QStringList({"password"}));
    }
};

QTEST_MAIN(TestPanelRequests)
#include "test_panel_requests.moc"
