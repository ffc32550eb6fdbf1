/*
 * Exercises loading, reading and saving of the JSON configuration against real files below a
 * temporary directory. A typical test puts bytes on disk, calls reloadConfig, changes the object
 * behind config(), rewrites the file as the web UI would, then calls saveConfig and compares file,
 * memory and log lines. That object, the test root and the lock attempts are shared by the whole
 * process, so init renews the root and the attempts, and a test that needs a known object loads it
 * first. The merge rule under test: keys the daemon changed since the last load or save win, and
 * the others follow the file.
 */
#include "config/config.h"
#include "config/paths.h"
#include "config/safefile.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/testroot.h"

#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Wraps the fragment in an object because QJsonDocument parses whole documents, not bare values: 5
// becomes {"v":5} and is read back as a number. The word undefined is not JSON and stands for a
// key that is absent. A fragment that does not parse gives Undefined as well.
QJsonValue jsonValue(const QByteArray &fragment)
{
    if (fragment == "undefined")
        return QJsonValue(QJsonValue::Undefined);
    return QJsonDocument::fromJson("{\"v\":" + fragment + "}").object().value(QStringLiteral("v"));
}

// Bytes that do not parse, or that hold an array, give an empty object, so a caller cannot tell
// them from {}.
QJsonObject jsonObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// What lstat tells about a path. The default values stand for a path that could not be examined,
// with exists left false.
struct FileFacts
{
    bool exists = false;
    uint mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

FileFacts facts(const QString &path)
{
    struct stat st;
    // lstat describes a symbolic link itself, where stat would report the file it points to.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky,
    // so a regular file's 0100660 compares equal to 0660.
    return {true, uint(st.st_mode & 07777), st.st_uid, st.st_gid};
}
} // namespace

// QTest calls init before each data row, so one row never sees the files of another. The object
// behind config() does carry over from test to test, until reloadConfig replaces its content.
class TestConfig : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;

    // Has to name the same directory that configDir() derives from the test root, since the tests
    // plant files here and expect the load and the save to find them.
    QString path(const QString &name) const { return m_root->path() + QStringLiteral("/config/") + name; }
    QString cfgPath() const { return path(QStringLiteral("config.json")); }

    // Creates the directory first, because a test may write before any load has made it. The file
    // is rewritten in place and without taking the lock. A failing check in here returns from this
    // helper and marks the test failed, but the calling test goes on.
    void writeFile(const QString &file, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(file).path());
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    }
    // What the web UI does: replace the file's content.
    void writeConfigFile(const QByteArray &bytes) { writeFile(cfgPath(), bytes); }

    // The marker keeps an absent file apart from an empty one. It is not JSON, so fileObject()
    // turns it into an empty object.
    QByteArray fileBytes(const QString &file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    QJsonObject fileObject() const { return jsonObject(fileBytes(cfgPath())); }

    // Gives file and memory a common starting point, which a later save compares against to tell
    // the daemon's changes from the web UI's.
    void loadFrom(const QByteArray &bytes)
    {
        writeConfigFile(bytes);
        reloadConfig();
    }

private slots:
    // The root must be set before the first config() call, which loads at once and would otherwise
    // look for its file elsewhere. init() replaces this directory before the first test runs.
    void initTestCase()
    {
        m_root = std::make_unique<QTemporaryDir>();
        setTestRoot(m_root->path());
        config(); // the one first load, so every test can count its own log lines
    }

    void init()
    {
        // Assigning the new directory destroys the former QTemporaryDir, which removes its files
        // from disk.
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        setTestRoot(m_root->path());
        // Few attempts keep the test with a lock that stays held quick. Setting them here also
        // takes back the larger number that lockReleasedDuringRetriesMergesRewrittenFile sets.
        setConfigLockAttempts(3, 1);
    }

    // The rows pin when a default steps in: for a key that is absent or null. A present value
    // stays even if its type is wrong or the string is empty; the readers deal with that later.
    // Expected values are JSON text so that the type is compared too: 5 is a number, "5" with its
    // quotes a string.
    void loaderDefaults_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("serial_port missing")
            << QByteArray("{}") << "serial_port" << QByteArray("\"/dev/ttyUSB0\"");
        QTest::newRow("serial_port null")
            << QByteArray(R"({"serial_port": null})") << "serial_port" << QByteArray("\"/dev/ttyUSB0\"");
        QTest::newRow("serial_port wrong type kept")
            << QByteArray(R"({"serial_port": 5})") << "serial_port" << QByteArray("5");
        QTest::newRow("serial_port empty kept")
            << QByteArray(R"({"serial_port": ""})") << "serial_port" << QByteArray("\"\"");
        QTest::newRow("baudrate") << QByteArray("{}") << "baudrate" << QByteArray("9600");
        QTest::newRow("baudrate wrong type kept")
            << QByteArray(R"({"baudrate": "fast"})") << "baudrate" << QByteArray("\"fast\"");
        QTest::newRow("ptt_method") << QByteArray("{}") << "ptt_method" << QByteArray("\"arduino\"");
        QTest::newRow("cos_logic_high") << QByteArray("{}") << "cos_logic_high" << QByteArray("true");
        QTest::newRow("ptt_invert") << QByteArray("{}") << "ptt_invert" << QByteArray("false");
        QTest::newRow("cos_pin") << QByteArray("{}") << "cos_pin" << QByteArray("\"COS\"");
        QTest::newRow("ptt_pin") << QByteArray("{}") << "ptt_pin" << QByteArray("\"RTS\"");
        QTest::newRow("auto_login") << QByteArray("{}") << "auto_login" << QByteArray("true");
        QTest::newRow("auto_login false kept")
            << QByteArray(R"({"auto_login": false})") << "auto_login" << QByteArray("false");
        QTest::newRow("agc_enabled") << QByteArray("{}") << "agc_enabled" << QByteArray("false");
        QTest::newRow("tot_duration") << QByteArray("{}") << "tot_duration" << QByteArray("0");
        QTest::newRow("tot_duration kept")
            << QByteArray(R"({"tot_duration": 180})") << "tot_duration" << QByteArray("180");
        // A key without a loader default stays absent after the load, rather than turning up as
        // null or 0.
        QTest::newRow("no default for mic_gain") << QByteArray("{}") << "mic_gain" << QByteArray("undefined");
        QTest::newRow("white space around the object")
            << QByteArray("\n\t {\"callsign\": \"YB0ABC\"}  \n") << "callsign" << QByteArray("\"YB0ABC\"");
        QTest::newRow("unknown key kept") << QByteArray(R"({"web_theme": {"dark": true}})") << "web_theme"
                                          << QByteArray(R"({"dark": true})");
    }
    void loaderDefaults()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, key);
        QFETCH(QByteArray, expected);
        loadFrom(file);
        QCOMPARE(config().value(key), jsonValue(expected));
    }

    // An absent or empty file gives one log line. A file that does not parse gives three, in this
    // order: the verdict, the path with the reason, and the defaults now in effect. The path stays
    // a %1 because init() makes a new directory for each row after this function has run.
    void unusableFile_data()
    {
        QTest::addColumn<QByteArray>("file"); // "<missing>": no file at all; "<symlink>": a link to a config
        QTest::addColumn<QStringList>("logLines"); // each line begins with its entry
        const QString didNotLoad = QStringLiteral("W [Config] Config file did not load: \"%1\" — ");
        const QString defaults =
            QStringLiteral("W [Config] Running on built-in defaults: server \"" VOKAR_DEFAULT_SERVER
                           "\" port 8080 audio input \"hw:1,0\" default room \"Lobby\"");
        const QString invalid = QStringLiteral("W [Config] Invalid JSON in config file");
        QTest::newRow("missing") << QByteArray("<missing>")
                                 << QStringList{"D [Config] No config file, using defaults"};
        QTest::newRow("empty") << QByteArray("") << QStringList{"W [Config] Config file is empty"};
        QTest::newRow("white space only")
            << QByteArray(" \n\t\r\n ") << QStringList{"W [Config] Config file is empty"};
        // The text is 16 characters long, so the string is found unterminated at column 17, just
        // past its end.
        QTest::newRow("truncated") << QByteArray("{\"callsign\": \"YB")
                                   << QStringList{invalid,
                                                  didNotLoad + "\"unterminated string at line 1, column 17\"",
                                                  defaults};
        // The second line holds just the closing brace; the reported column 2 is the position
        // after it.
        QTest::newRow("trailing comma")
            << QByteArray("{\"callsign\": \"YB0ABC\",\n}")
            << QStringList{invalid, didNotLoad + "\"object is missing after a comma at line 2, column 2\"",
                           defaults};
        QTest::newRow("array") << QByteArray("[1, 2]")
                               << QStringList{invalid, didNotLoad + "\"the top level is not an object\"",
                                              defaults};
        // With no reason after the dash, this row and the next accept any wording, since the lines
        // are compared by their beginning.
        QTest::newRow("string") << QByteArray("\"x\"") << QStringList{invalid, didNotLoad, defaults};
        QTest::newRow("trailing garbage") << QByteArray("{} x") << QStringList{invalid, didNotLoad, defaults};
        // The link leads to a valid configuration, yet the load must refuse it. There is no line
        // about invalid JSON, because the link itself is the reason and not the content.
        QTest::newRow("symbolic link")
            << QByteArray("<symlink>") << QStringList{didNotLoad + "\"a symbolic link\"", defaults};
    }
    void unusableFile()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, logLines);
        if (file == "<symlink>") {
            const QString target = m_root->filePath(QStringLiteral("elsewhere.json"));
            writeFile(target, R"({"callsign": "YB0ABC"})");
            QDir().mkpath(configDir());
            QCOMPARE(
                ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(cfgPath()).constData()),
                0);
        } else if (file != "<missing>") {
            writeConfigFile(file);
        }
        LogCapture log;
        reloadConfig();
        const QStringList lines = log.lines();
        // Comparing the counts first keeps both at(i) calls below in range, and makes an
        // additional log line fail the test.
        QCOMPARE(lines.size(), logLines.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(lines.at(i).startsWith(QString(logLines.at(i)).replace("%1", cfgPath())),
                     qPrintable(lines.at(i)));
        // An unusable file leaves the object empty, without the defaults that a loaded {}
        // receives. That is why getSerialPort gives an empty string here and not /dev/ttyUSB0.
        QVERIFY(config().isEmpty());
        QCOMPARE(getSerialPort(config()), QString());
        QVERIFY(QFileInfo(configDir()).isDir()); // the load creates the directory
    }

    // The readers get a bare object that has not been through the loader, so what these rows show
    // are the readers' own fallbacks. A wrong type counts as unset, while an empty string is a
    // value and is returned as it is.
    void readers_data()
    {
        QTest::addColumn<QByteArray>("object");
        QTest::addColumn<QString>("reader");
        QTest::addColumn<QString>("expected");
        const QString server = QStringLiteral(VOKAR_DEFAULT_SERVER);
        QTest::newRow("server default") << QByteArray("{}") << "getServerAddress" << server;
        QTest::newRow("server wrong type")
            << QByteArray(R"({"server_address": 7})") << "getServerAddress" << server;
        QTest::newRow("server empty stays empty")
            << QByteArray(R"({"server_address": ""})") << "getServerAddress"
            << "";
        QTest::newRow("server set") << QByteArray(R"({"server_address": "10.0.0.2"})") << "getServerAddress"
                                    << "10.0.0.2";
        QTest::newRow("port default") << QByteArray("{}") << "getServerPort"
                                      << "8080";
        QTest::newRow("port set") << QByteArray(R"({"server_port": 9000})") << "getServerPort"
                                  << "9000";
        // A port has to be a JSON number, whole and within 1..65535. Neither 9000.5 nor the string
        // "9000" is rounded or converted; both give 8080.
        QTest::newRow("port not whole") << QByteArray(R"({"server_port": 9000.5})") << "getServerPort"
                                        << "8080";
        QTest::newRow("port as string") << QByteArray(R"({"server_port": "9000"})") << "getServerPort"
                                        << "8080";
        QTest::newRow("port 70000") << QByteArray(R"({"server_port": 70000})") << "getServerPort"
                                    << "8080";
        QTest::newRow("port 0") << QByteArray(R"({"server_port": 0})") << "getServerPort"
                                << "8080";
        QTest::newRow("port negative") << QByteArray(R"({"server_port": -8080})") << "getServerPort"
                                       << "8080";
        QTest::newRow("port 65535") << QByteArray(R"({"server_port": 65535})") << "getServerPort"
                                    << "65535";
        QTest::newRow("port 1") << QByteArray(R"({"server_port": 1})") << "getServerPort"
                                << "1";
        QTest::newRow("audio default") << QByteArray("{}") << "getAudioInput"
                                       << "hw:1,0";
        QTest::newRow("audio set") << QByteArray(R"({"audio_input": "hw:2,0"})") << "getAudioInput"
                                   << "hw:2,0";
        QTest::newRow("serial wrong type") << QByteArray(R"({"serial_port": 5})") << "getSerialPort"
                                           << "";
        QTest::newRow("hwid default") << QByteArray("{}") << "getHwid"
                                      << "";
        QTest::newRow("callsign set") << QByteArray(R"({"callsign": "YB0ABC"})") << "getCallsign"
                                      << "YB0ABC";
        QTest::newRow("callsign wrong type") << QByteArray(R"({"callsign": true})") << "getCallsign"
                                             << "";
        QTest::newRow("gateway name default") << QByteArray("{}") << "getGatewayName"
                                              << "";
        QTest::newRow("frequency set") << QByteArray(R"({"frequency": "145.500"})") << "getFrequency"
                                       << "145.500";
    }
    void readers()
    {
        QFETCH(QByteArray, object);
        QFETCH(QString, reader);
        // Maps the name in the table to the function. getServerPort returns a number, so it is
        // wrapped to give text and share one signature with the others.
        const QHash<QString, std::function<QString(const QJsonObject &)>> readers{
            {"getServerAddress", getServerAddress},
            {"getServerPort", [](const QJsonObject &o) { return QString::number(getServerPort(o)); }},
            {"getAudioInput", getAudioInput},
            {"getSerialPort", getSerialPort},
            {"getHwid", getHwid},
            {"getCallsign", getCallsign},
            {"getGatewayName", getGatewayName},
            {"getFrequency", getFrequency},
        };
        // value() returns an empty std::function for an unknown name, and calling that throws, so
        // a misspelt row is caught here first.
        QVERIFY(readers.contains(reader));
        QTEST(readers.value(reader)(jsonObject(object)), "expected");
    }

    // Three reads give two lines: the second read of 70000 is silent, and the 0 is reported
    // because the value differs. The readers rows read both values earlier in the same process, so
    // a full run passes only if those reports no longer count.
    void portOutOfRangeIsSaidOncePerValue()
    {
        LogCapture log;
        const QJsonObject far{{"server_port", 70000}};
        QCOMPARE(getServerPort(far), 8080);
        QCOMPARE(getServerPort(far), 8080); // every reconnect reads it again
        QCOMPARE(getServerPort(QJsonObject{{"server_port", 0}}), 8080);
        QCOMPARE(log.lines(), (QStringList{"W [Config] server_port 70000 is outside 1..65535, using 8080",
                                           "W [Config] server_port 0 is outside 1..65535, using 8080"}));
    }

    void writersUseTheirKeys()
    {
        const QList<QPair<QString, std::function<void(QJsonObject &, const QString &)>>> writers{
            {"hwid", setHwid},
            {"gateway_name", setGatewayName},
            {"frequency", setFrequency},
            {"location", setLocation},
            {"whatsapp", setWhatsapp},
            {"responsible_name", setResponsibleName},
            {"responsible_callsign", setResponsibleCallsign},
            {"email", setEmail},
        };
        // Starting with a number under hwid shows that a writer replaces a value of another type
        // instead of leaving it.
        QJsonObject object{{"hwid", 5}};
        for (const auto &[key, writer] : writers)
            writer(object, key + QStringLiteral("-value"));
        // Catches a writer that uses a wrong key: hwid is replaced and the rest are added, so a
        // stray key would make the object larger than the list.
        QCOMPARE(object.size(), writers.size());
        for (const auto &writer : writers)
            QCOMPARE(object.value(writer.first), QJsonValue(writer.first + QStringLiteral("-value")));
        QCOMPARE(getHwid(object), QStringLiteral("hwid-value"));
        QCOMPARE(getGatewayName(object), QStringLiteral("gateway_name-value"));
        QCOMPARE(getFrequency(object), QStringLiteral("frequency-value"));
    }

    void saveWritesIndentedFileWithModes()
    {
        reloadConfig(); // no file: the object starts empty
        config().insert(QStringLiteral("b"), 1);
        config().insert(QStringLiteral("a"), QStringLiteral("x"));
        const mode_t oldMask = ::umask(077); // modes must not depend on the umask
        LogCapture log;
        // The result is kept in a variable so that the old umask is back before a failing check
        // can leave the function. Under 077 a file created with 0660 would end up as 0600.
        const bool saved = saveConfig(config());
        ::umask(oldMask);
        QVERIFY(saved);
        // QJsonObject keeps its keys sorted, so "a" comes first although "b" was inserted before
        // it. With no file to load, no loader defaults were added, and the two keys are the whole
        // content.
        QCOMPARE(fileBytes(cfgPath()), QByteArray("{\n    \"a\": \"x\",\n    \"b\": 1\n}\n"));
        QCOMPARE(facts(cfgPath()).mode, 0660u);
        QCOMPARE(facts(path("config.lock")).mode, 0664u);
        // Listing the whole directory, hidden entries included, shows that the temporary file is
        // gone after a save.
        QCOMPARE(QDir(configDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"config.json", "config.lock"}));
        const int groupWarnings =
            log.count(QStringLiteral("[Config] Group www-data not found, skipping chown"));
        // Without the group the save still succeeds and says so once, not once for each file it
        // would have handed over.
        QCOMPARE(groupWarnings, webGroupId() ? 0 : 1);
    }

    void saveHandsFilesToWebGroup()
    {
        if (::geteuid() != 0)
            QSKIP("changing the owner to user 0 and group www-data needs root");
        // No value means the group is unknown on this machine; *group below relies on the skip
        // that follows.
        const std::optional<gid_t> group = webGroupId();
        if (!group)
            QSKIP("group www-data does not exist on this machine");
        reloadConfig();
        config().insert(QStringLiteral("callsign"), QStringLiteral("YB0ABC"));
        QVERIFY(saveConfig(config()));
        for (const QString &name : {QStringLiteral("config.json"), QStringLiteral("config.lock")}) {
            const FileFacts f = facts(path(name));
            QCOMPARE(f.uid, uid_t(0));
            QCOMPARE(f.gid, *group);
        }
    }

    // Memory still holds a.example and Lobby from the load, but the daemon did not change them, so
    // the file's b.example and Jawa win. From the daemon's side last_room is added. Writing memory
    // out as it stands would undo the web UI's edit.
    void saveKeepsWebUiEdits()
    {
        loadFrom(R"({"server_address": "a.example", "default_room": "Lobby", "callsign": "YB0ABC"})");
        writeConfigFile(R"({"server_address": "b.example", "default_room": "Jawa", "callsign": "YB0ABC",)"
                        R"( "web_theme": "dark"})");
        config().insert(QStringLiteral("last_room"), QStringLiteral("Bali"));
        QVERIFY(saveConfig(config()));

        const QJsonObject file = fileObject();
        QCOMPARE(file.value("server_address"), QJsonValue("b.example"));
        QCOMPARE(file.value("default_room"), QJsonValue("Jawa"));
        QCOMPARE(file.value("last_room"), QJsonValue("Bali"));
        QCOMPARE(file.value("web_theme"), QJsonValue("dark"));
        QCOMPARE(file.value("serial_port"), QJsonValue("/dev/ttyUSB0")); // loader default reaches the file
        QCOMPARE(config(), file); // the web UI's keys are in memory now
    }

    void unsavedChangeReachesFileWithNextSave()
    {
        loadFrom(R"({"mic_gain": 80, "speaker_gain": 80})");
        // A plain insert on the object is enough: the save finds the change by itself, as memory
        // has 150 where 80 was loaded. The file's 80 must not win, while speaker_gain, unchanged
        // in memory, takes the file's 60.
        config().insert(QStringLiteral("mic_gain"), 150); // set without a save
        writeConfigFile(R"({"mic_gain": 80, "speaker_gain": 60})");
        config().insert(QStringLiteral("last_room"), QStringLiteral("Bali"));
        QVERIFY(saveConfig(config()));
        QCOMPARE(fileObject().value("mic_gain"), QJsonValue(150));
        QCOMPARE(fileObject().value("speaker_gain"), QJsonValue(60));

        // Once saved, the key is the file's again until the daemon changes it anew.
        writeConfigFile(R"({"mic_gain": 90, "speaker_gain": 60})");
        // Memory holds 150 from the last save and the file 90. The save has made 150 the new
        // starting point, so the daemon counts as not having changed the key, and 90 goes into
        // memory.
        QVERIFY(saveConfig(config()));
        QCOMPARE(fileObject().value("mic_gain"), QJsonValue(90));
        QCOMPARE(config().value("mic_gain"), QJsonValue(90));
    }

    // Three different values meet: 145.500 was loaded, 146.000 is in the file and 147.250 in
    // memory. When both sides changed a key, the daemon's value is written.
    void keyChangedByBothTakesDaemonValue()
    {
        loadFrom(R"({"frequency": "145.500"})");
        writeConfigFile(R"({"frequency": "146.000"})");
        setFrequency(config(), QStringLiteral("147.250"));
        QVERIFY(saveConfig(config()));
        QCOMPARE(fileObject().value("frequency"), QJsonValue("147.250"));
    }

    // The operator sets the gain back to the saved 80 while the web UI wrote
    // 100: the daemon's decision is the later one and must reach the file.
    void keySetBackToSavedValueTakesDaemonValue()
    {
        loadFrom(R"({"mic_gain": 80, "speaker_gain": 80})");
        writeConfigFile(R"({"mic_gain": 100, "speaker_gain": 60})");
        // Memory holds 80 before and after this call, so comparing it with the loaded value shows
        // no change. The setter has to record the key as written, otherwise the file's 100 would
        // win.
        setMicGain(config(), 80);
        QVERIFY(saveConfig(config()));
        QCOMPARE(fileObject().value("mic_gain"), QJsonValue(80));
        QCOMPARE(fileObject().value("speaker_gain"), QJsonValue(60));

        // The set of written keys starts empty after each save.
        writeConfigFile(R"({"mic_gain": 110, "speaker_gain": 60})");
        QVERIFY(saveConfig(config()));
        QCOMPARE(fileObject().value("mic_gain"), QJsonValue(110));
    }

    // A removal counts as a change like any other. The file still has hwid, so a merge that looked
    // just at the keys present in memory would bring it back.
    void keyRemovedByDaemonLeavesFile()
    {
        loadFrom(R"({"hwid": "short", "callsign": "YB0ABC"})");
        config().remove(QStringLiteral("hwid"));
        QVERIFY(saveConfig(config()));
        QVERIFY(!fileObject().contains("hwid"));
        QCOMPARE(fileObject().value("callsign"), QJsonValue("YB0ABC"));
    }

    // A default filled in by the loader does not count as a change by the daemon. The file's
    // /dev/ttyACM0 therefore beats the /dev/ttyUSB0 in memory, while baudrate, which the file
    // lacks, is written with its default 9600.
    void loaderDefaultYieldsToWebUiValue()
    {
        loadFrom("{}");
        writeConfigFile(R"({"serial_port": "/dev/ttyACM0"})");
        config().insert(QStringLiteral("last_room"), QStringLiteral("Bali"));
        QVERIFY(saveConfig(config()));
        QCOMPARE(fileObject().value("serial_port"), QJsonValue("/dev/ttyACM0"));
        QCOMPARE(getSerialPort(config()), QStringLiteral("/dev/ttyACM0"));
        QCOMPARE(fileObject().value("baudrate"), QJsonValue(9600));
    }

    void unusableFileAtSaveWritesMemory_data()
    {
        QTest::addColumn<QByteArray>("fileAtSave");
        QTest::newRow("invalid") << QByteArray("{\"callsign\": ");
        QTest::newRow("empty") << QByteArray("  \n");
        QTest::newRow("missing") << QByteArray("<missing>");
    }
    // With nothing usable to merge, the whole object goes to the file, loader defaults included.
    // Taking the bad file for an empty object instead could drop callsign, which the daemon did
    // not change and the merge would leave to the file.
    void unusableFileAtSaveWritesMemory()
    {
        QFETCH(QByteArray, fileAtSave);
        loadFrom(R"({"callsign": "YB0ABC"})");
        if (fileAtSave == "<missing>")
            QFile::remove(cfgPath());
        else
            writeConfigFile(fileAtSave);
        config().insert(QStringLiteral("last_room"), QStringLiteral("Bali"));
        // A copy, because saveConfig may change the object it is given; comparing it afterwards
        // shows that memory was left alone.
        const QJsonObject before = config();
        QVERIFY(saveConfig(config()));
        QCOMPARE(fileObject(), before);
        QCOMPARE(config(), before);
    }

    // A hand edit with one stray comma, then a login from the web UI: the
    // edited file is kept beside the new one, never renamed over.
    void fileThatDidNotLoadIsKeptAtFirstSave_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("trailing comma") << QByteArray("{\n    \"server_address\": \"gw.example\",\n"
                                                      "    \"audio_input\": \"hw:2,0\",\n"
                                                      "    \"serial_port\": \"/dev/ttyACM0\",\n"
                                                      "    \"mic_gain\": 120,\n}\n");
        QTest::newRow("not an object") << QByteArray("[\"gw.example\"]\n");
        QTest::newRow("trailing garbage") << QByteArray("{\"server_address\": \"gw.example\"} }");
    }
    void fileThatDidNotLoadIsKeptAtFirstSave()
    {
        QFETCH(QByteArray, file);
        loadFrom(file);
        QVERIFY(config().isEmpty());
        // 0644 differs from the 0660 expected of the kept file further down, so that check fails
        // if the old mode is merely carried along.
        QCOMPARE(::chmod(QFile::encodeName(cfgPath()).constData(), 0644), 0); // as a hand edit may leave it

        setConfigValue(config(), QStringLiteral("callsign"), QStringLiteral("YB0ABC"));
        setConfigValue(config(), QStringLiteral("password"), QStringLiteral("s3cret"));
        setHwid(config(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        LogCapture log;
        QVERIFY(saveConfig(config()));

        // The name ends in the time of the save, so the test finds the file by pattern and then
        // checks the form: eight digits, T, six digits, Z.
        const QStringList kept =
            QDir(configDir()).entryList({"config.json.invalid-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(kept.size(), 1);
        QVERIFY2(QRegularExpression("^config\\.json\\.invalid-\\d{8}T\\d{6}Z$").match(kept.at(0)).hasMatch(),
                 qPrintable(kept.at(0)));
        const QString keptPath = path(kept.at(0));
        QCOMPARE(fileBytes(keptPath), file);
        QCOMPARE(facts(keptPath).mode, 0660u); // it may hold the password: the configuration's mode
        QCOMPARE(
            log.count(QStringLiteral("W [Config] Config file did not load, kept as \"%1\"").arg(keptPath)),
            1);
        QCOMPARE(fileObject().value("callsign"), QJsonValue("YB0ABC"));
        QCOMPARE(fileObject().value("password"), QJsonValue("s3cret"));

        // The new file loads: the next save merges as usual and keeps nothing more aside.
        QVERIFY(saveConfig(config()));
        QCOMPARE(QDir(configDir()).entryList({"config.json.invalid-*"}, QDir::Files | QDir::Hidden).size(),
                 1);
    }

    // The time in the name counts whole seconds, so two broken files can ask for the same name.
    // The second must get another one and leave the first as it is. It also turns up after a good
    // save, so keeping a file is not tied to the first load.
    void secondBrokenFileGetsItsOwnName()
    {
        loadFrom("{,}");
        QVERIFY(saveConfig(config()));
        writeConfigFile("{,,}"); // broken again within the same second
        QVERIFY(saveConfig(config()));
        QStringList kept = QDir(configDir()).entryList({"config.json.invalid-*"}, QDir::Files | QDir::Hidden);
        QCOMPARE(kept.size(), 2);
        QStringList contents;
        for (const QString &name : kept)
            contents << QString::fromUtf8(fileBytes(path(name)));
        // The names do not promise an order of the contents, so these are sorted. A comma sorts
        // before a closing brace, which puts {,,} first.
        contents.sort();
        QCOMPARE(contents, (QStringList{"{,,}", "{,}"}));
    }

    void fileReadableOnlyLaterIsMerged()
    {
        writeConfigFile("{ not json");
        reloadConfig();
        setHwid(config(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        writeConfigFile(R"({"server_address": "b.example"})");
        QVERIFY(saveConfig(config()));
        // Compares whole objects: server_address, unknown to memory, must not be taken for a key
        // the daemon removed, and no loader defaults may slip in with the merge.
        QCOMPARE(fileObject(), jsonObject(R"({"server_address": "b.example",)"
                                          R"( "hwid": "0123456789abcdef0123456789abcdef"})"));
        QCOMPARE(getServerAddress(config()), QStringLiteral("b.example"));
    }

    // The object given to saveConfig need not be the one behind config(), and the pending changes
    // belong to the latter. Saving the other one writes YC1XYZ and fills in the file's 80, not the
    // pending 120. The later save of config() still brings 120 and takes over YC1XYZ, as its own
    // callsign had not changed.
    void saveOfAnotherObjectKeepsPendingChanges()
    {
        loadFrom(R"({"callsign": "YB0ABC", "mic_gain": 80})");
        config().insert(QStringLiteral("mic_gain"), 120);
        QJsonObject other{{"callsign", "YC1XYZ"}};
        QVERIFY(saveConfig(other)); // every key of an object never loaded overrides the file
        QCOMPARE(fileObject().value("callsign"), QJsonValue("YC1XYZ"));
        QCOMPARE(other.value("mic_gain"), QJsonValue(80));
        QVERIFY(saveConfig(config()));
        QCOMPARE(fileObject().value("mic_gain"), QJsonValue(120));
        QCOMPARE(fileObject().value("callsign"), QJsonValue("YC1XYZ"));
    }

    void lockHeldElsewhereKeepsChangesPending()
    {
        loadFrom(R"({"callsign": "YB0ABC"})");
        const QByteArray original = fileBytes(cfgPath());
        // flock() locks belong to the open file description, so a second open
        // of the lock file competes just like another process would.
        const int other = ::open(QFile::encodeName(path("config.lock")).constData(), O_RDWR | O_CREAT, 0664);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);

        config().insert(QStringLiteral("last_room"), QStringLiteral("Bali"));
        {
            LogCapture log;
            QVERIFY(!saveConfig(config()));
            QCOMPARE(log.lines(), QStringList{"W [Config] Could not acquire lock after 5s"});
        }
        // A save that does not get the lock must not touch the directory: the configuration keeps
        // its bytes and no temporary file appears.
        QCOMPARE(fileBytes(cfgPath()), original);
        QVERIFY(!QFile::exists(path("config.json.tmp")));
        QCOMPARE(config().value("last_room"), QJsonValue("Bali"));

        ::flock(other, LOCK_UN);
        ::close(other);
        // The file changes between the failed save and the next one. last_room must still count as
        // a change then, while default_room comes from the file, so the failed attempt may not
        // clear the pending changes.
        writeConfigFile(R"({"callsign": "YB0ABC", "default_room": "Jawa"})");
        QVERIFY(saveConfig(config()));
        QCOMPARE(fileObject().value("last_room"), QJsonValue("Bali"));
        QCOMPARE(fileObject().value("default_room"), QJsonValue("Jawa"));
    }

    void lockReleasedDuringRetriesMergesRewrittenFile()
    {
        loadFrom(R"({"callsign": "YB0ABC"})");
        // The attempts together have to outlast the 100 ms the child waits before it writes and
        // unlocks; the few set by init() could run out first.
        setConfigLockAttempts(400, 5);
        // The names and the new content are prepared before the fork, so the child has little left
        // to do but system calls on finished buffers.
        const QByteArray lockName = QFile::encodeName(path("config.lock"));
        const QByteArray cfgName = QFile::encodeName(cfgPath());
        const QByteArray edited = R"({"callsign": "YB0ABC", "default_room": "Jawa"})";
        const int other = ::open(lockName.constData(), O_RDWR | O_CREAT, 0664);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);

        // The web UI, in a process of its own, edits the file while holding the
        // lock and releases it while the save is still trying.
        const pid_t webUi = ::fork();
        QVERIFY(webUi >= 0);
        if (webUi == 0) {
            ::usleep(100 * 1000);
            // The child writes while it holds the lock, so the save has to read the file after it
            // gets the lock. Content read earlier would lack default_room, and the save would then
            // write the web UI's edit away.
            const int fd = ::open(cfgName.constData(), O_WRONLY | O_TRUNC);
            const bool written = fd >= 0 && ::write(fd, edited.constData(), edited.size()) == edited.size();
            ::flock(other, LOCK_UN);
            ::_exit(written ? 0 : 1);
        }
        ::close(other); // the child's copy keeps the lock

        config().insert(QStringLiteral("last_room"), QStringLiteral("Bali"));
        // Checked after waitpid, so that the child is reaped even when the save fails.
        const bool saved = saveConfig(config());
        int status = -1;
        QCOMPARE(::waitpid(webUi, &status, 0), webUi);
        // Exit status 1 means the child could not write its edit, which keeps a broken setup apart
        // from a wrong merge.
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        QVERIFY(saved);
        QCOMPARE(fileObject().value("default_room"), QJsonValue("Jawa"));
        QCOMPARE(fileObject().value("last_room"), QJsonValue("Bali"));
    }

    // A directory with an entry in it sits where a file is needed. At the temporary name it cannot
    // be opened for writing, and at config.json a file cannot be renamed over it. The sub entry
    // also keeps a plain rmdir from clearing the way.
    void failedStepLeavesFileAndMemory_data()
    {
        QTest::addColumn<QString>("directoryAt");
        QTest::addColumn<QString>("warning");
        QTest::newRow("tmp cannot be created") << "config.json.tmp/sub"
                                               << "W [Config] Cannot open tmp file:";
        QTest::newRow("rename fails") << "config.json/sub"
                                      << "W [Config] rename failed:";
    }
    void failedStepLeavesFileAndMemory()
    {
        QFETCH(QString, directoryAt);
        QFETCH(QString, warning);
        // Has to come before the directories are planted, so that the load finds no file and
        // memory starts empty.
        reloadConfig();
        QVERIFY(QDir().mkpath(path(directoryAt)));
        config().insert(QStringLiteral("last_room"), QStringLiteral("Bali"));
        LogCapture log;
        QVERIFY(!saveConfig(config()));
        QCOMPARE(log.count(warning), 1);
        QCOMPARE(config().value("last_room"), QJsonValue("Bali"));
        QVERIFY(QFileInfo(path(directoryAt)).isDir());
        // Matters for the rename row, where the temporary file was already written and must be
        // removed again. In the other row the name belongs to the planted directory, which is not
        // a file either way.
        QCOMPARE(QFileInfo(path("config.json.tmp")).isFile(), false);
        // The lock was released: a competitor gets it at once.
        const int other = ::open(QFile::encodeName(path("config.lock")).constData(), O_RDWR);
        // Opened without O_CREAT, so the lock file must exist from the failed save. LOCK_NB makes
        // a lock still held fail at once instead of blocking the test.
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }

    // The outcome depends on the name. A link at the temporary name or at config.json gives way to
    // a fresh file and the save succeeds. A link at the lock name makes the save fail, with a
    // warning that the lock file cannot be opened.
    void plantedLinksAreNeverWrittenThrough_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hardLink");
        QTest::addColumn<bool>("saves");
        QTest::newRow("symlink at tmp") << "config.json.tmp" << false << true;
        QTest::newRow("hard link at tmp") << "config.json.tmp" << true << true;
        QTest::newRow("symlink at lock") << "config.lock" << false << false;
        QTest::newRow("hard link at lock") << "config.lock" << true << false;
        QTest::newRow("symlink at config") << "config.json" << false << true;
        QTest::newRow("hard link at config") << "config.json" << true << true;
    }
    void plantedLinksAreNeverWrittenThrough()
    {
        QFETCH(QString, name);
        QFETCH(bool, hardLink);
        QFETCH(bool, saves);
        // Loads before the link is planted, so the link first meets the save and not the load.
        reloadConfig();
        const QString victim = m_root->filePath(QStringLiteral("victim.json"));
        const QByteArray secret = R"({"secret": "do not copy"})";
        writeFile(victim, secret);
        // 0600 differs from the 0660 and 0664 that a save gives its own files, so a mode changed
        // through the link would show up below.
        QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0600), 0);
        const FileFacts before = facts(victim);
        const QByteArray planted = QFile::encodeName(path(name));
        const QByteArray target = QFile::encodeName(victim);
        QCOMPARE(hardLink ? ::link(target.constData(), planted.constData())
                          : ::symlink(target.constData(), planted.constData()),
                 0);

        config().insert(QStringLiteral("callsign"), QStringLiteral("YB0ABC"));
        LogCapture log;
        QCOMPARE(saveConfig(config()), saves);
        // Also fails if the target was merely emptied, as opening it for writing with truncation
        // would do.
        QCOMPARE(fileBytes(victim), secret);
        const FileFacts after = facts(victim);
        QCOMPARE(after.mode, before.mode);
        QCOMPARE(after.uid, before.uid);
        QCOMPARE(after.gid, before.gid);
        if (saves) {
            QVERIFY(!fileObject().contains("secret")); // nothing read through the link either
            QCOMPARE(fileObject().value("callsign"), QJsonValue("YB0ABC"));
            QVERIFY(!QFile::exists(path("config.json.tmp")));
        } else {
            QCOMPARE(log.count(QStringLiteral("W [Config] Cannot open lock file:")), 1);
        }
    }

    // The limit is inclusive, and a larger file gives no value at all rather than its first part:
    // 20000 bytes pass a limit of 20000 and are refused at 19999.
    void plainFileReadIsBounded()
    {
        QFile f(m_root->path() + "/big.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(20000, 'x'));
        f.close();
        QVERIFY(!readPlainFile(f.fileName(), 19999).has_value());
        // value_or turns a refusal into size 0, so the comparison fails cleanly instead of reading
        // an empty optional.
        QCOMPARE(readPlainFile(f.fileName(), 20000).value_or(QByteArray()).size(), 20000);
    }
};

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
