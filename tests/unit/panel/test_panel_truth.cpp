// What the pages are told about the gateway beyond the published files: the
// meters in dBFS, the board's own figures, a configuration that does not
// load, and the settings that wait for a restart of the daemon.
#include "config/config.h"
#include "config/paths.h"
#include "panel/gatewayfacts.h"
#include "panel/handlers.h"
#include "tests/support/fakes/testroot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The handlers are called directly, without a web server, and work on real files below a temporary
// root. A test changes the status or configuration file and then looks at what the next answer
// says.
class TestPanelTruth : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_root;
    // Declared after m_root, so when the test object is destroyed the state goes first and the
    // directory it works in goes last.
    std::unique_ptr<PanelState> m_state;

    // A failed QVERIFY returns only from this helper, not from the calling test, though the test
    // is still marked as failed. The file is closed when the helper returns, so a handler called
    // next reads the complete content.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // A file that cannot be opened reads as empty, so a missing file and an empty one look the
    // same to the caller.
    static QByteArray readFile(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A body that is not a JSON object becomes an empty object. Lookups in it then give default
    // values, so a comparison fails rather than the test crashing.
    static QJsonObject body(const ApiResponse &response)
    {
        return QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).object();
    }
    static ApiRequest post(const QByteArray &json)
    {
        ApiRequest r;
        r.method = "POST";
        r.path = "/api/settings";
        r.body = json.toStdString();
        return r;
    }

private slots:
    void init()
    {
        m_root = std::make_unique<QTemporaryDir>();
        QVERIFY(m_root->isValid());
        // The root has to be set before exchangeDir() and configDir() are asked for, or the
        // directories would be made outside the temporary root. They must exist before writeFile,
        // since QFile does not create directories, and the state is built last, when the
        // configuration is in place.
        setTestRoot(m_root->path());
        setConfigLockAttempts(3, 1);
        QVERIFY(QDir().mkpath(exchangeDir()));
        QVERIFY(QDir().mkpath(configDir()));
        writeFile(configFilePath(), R"({"server_port": 8090, "mic_gain": 80})");
        m_state = std::make_unique<PanelState>(PanelConfig());
    }

    // Levels 0 to 100 stand for -50 to 0 dBFS in half-dB steps, so level 76 gives -50 + 76 / 2 =
    // -12. Values outside the scale are held at its ends: 140 gives 0 and -3 gives -50.
    void dbfs_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("dbfs");
        QTest::newRow("silence and below -50") << 0 << -50.0;
        QTest::newRow("one step is half a dB") << 1 << -49.5;
        QTest::newRow("-12 dBFS") << 76 << -12.0;
        QTest::newRow("full scale") << 100 << 0.0;
        QTest::newRow("beyond the scale") << 140 << 0.0;
        QTest::newRow("negative") << -3 << -50.0;
    }
    void dbfs()
    {
        QFETCH(int, level);
        // QTEST compares with the column of that name in the current data row, so the expected
        // value needs no QFETCH.
        QTEST(levelToDbfs(level), "dbfs");
    }

    void metersOfTheLevelFile()
    {
        const QJsonObject m = meterReadings(
            QJsonDocument::fromJson(
                R"({"input":76,"output":10,"input_peak":100,"output_peak":20,"input_clips":3,"output_clips":0})")
                .object());
        const QJsonObject in = m.value("input").toObject();
        const QJsonObject out = m.value("output").toObject();
        QCOMPARE(in.value("dbfs").toDouble(), -12.0);
        QCOMPARE(in.value("peak_dbfs").toDouble(), 0.0);
        QCOMPARE(in.value("clips").toInt(), 3);
        // The output side follows the same scale: level 10 gives -50 + 5 = -45, and its peak of 20
        // gives -40.
        QCOMPARE(out.value("dbfs").toDouble(), -45.0);
        QCOMPARE(out.value("peak_dbfs").toDouble(), -40.0);
        QCOMPARE(out.value("clips").toInt(), 0);
        // A daemon that writes only the levels: no peak, no clip.
        const QJsonObject old = meterReadings(QJsonDocument::fromJson(R"({"input":50,"output":0})").object());
        // A missing peak reads as the bottom of the scale. It is not filled in from the level,
        // which at 50 would have given -25.
        QCOMPARE(old.value("input").toObject().value("peak_dbfs").toDouble(), -50.0);
        QCOMPARE(old.value("input").toObject().value("clips").toInt(), 0);
    }

    // In the expected columns -1.0 means that nothing could be read; the test puts it in for an
    // empty optional through value_or.
    void boardFigures_data()
    {
        QTest::addColumn<QByteArray>("uptime");
        QTest::addColumn<QByteArray>("loadavg");
        QTest::addColumn<QByteArray>("temp");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("load");
        QTest::addColumn<double>("celsius");
        // Only the first number of the uptime and load texts is used. The temperature arrives in
        // thousandths of a degree, so 48312 becomes 48.312.
        QTest::newRow("a board") << QByteArray("3605.42 7000.10\n")
                                 << QByteArray("0.52 0.40 0.33 1/123 4567\n") << QByteArray("48312\n")
                                 << 3605.42 << 0.52 << 48.312;
        // Negative temperatures are valid readings, and the texts need no newline at the end.
        QTest::newRow("below freezing") << QByteArray("1 1") << QByteArray("12.00 1 1 1/1 1")
                                        << QByteArray("-5000") << 1.0 << 12.0 << -5.0;
        // Empty text, text that is not a number and a lone newline all count as unreadable, not as
        // zero.
        QTest::newRow("nothing readable")
            << QByteArray("") << QByteArray("x") << QByteArray("\n") << -1.0 << -1.0 << -1.0;
    }
    void boardFigures()
    {
        QFETCH(QByteArray, uptime);
        QFETCH(QByteArray, loadavg);
        QFETCH(QByteArray, temp);
        QTEST(parseUptime(uptime).value_or(-1.0), "seconds");
        QTEST(parseLoad(loadavg).value_or(-1.0), "load");
        QTEST(parseMilliCelsius(temp).value_or(-1.0), "celsius");
    }

    void restartPendingUntilALaterStart()
    {
        // Each key maps to the time of its last save, and the second argument below is the
        // daemon's start. A start at 1500 covers the save at 1000 but not the one at 2000, so only
        // serial_port still waits. The result follows the map's sorted order, which puts
        // audio_input first.
        const std::map<QString, qint64> saves{{"serial_port", 2000}, {"audio_input", 1000}};
        QCOMPARE(keysAwaitingRestart(saves, 500), (QStringList{"audio_input", "serial_port"}));
        QCOMPARE(keysAwaitingRestart(saves, 1500), QStringList{"serial_port"});
        QCOMPARE(keysAwaitingRestart(saves, 2500), QStringList());
    }

    // A save of a key taken at start marks it until the status tells of a
    // daemon started after the save; a key taken at once never waits.
    void savedRestartKeyShowsInTheLiveState()
    {
        const ApiResponse saved =
            handlePostSettings(*m_state, post(R"({"values":{"baudrate":57600,"mic_gain":90}})"));
        QCOMPARE(saved.status, 200);
        // The start time counts milliseconds since 1970, so 1000 lies long before the save just
        // made and baudrate has to wait.
        writeFile(statusFilePath(), R"({"started_at": 1000})");
        QCOMPARE(body(handleLive(*m_state, ApiRequest())).value("restart_pending").toArray(),
                 QJsonArray{"baudrate"});
        // One second ahead of the present makes the start later than the save for certain, even
        // when both fall within the same millisecond.
        writeFile(
            statusFilePath(),
            QStringLiteral("{\"started_at\": %1}").arg(QDateTime::currentMSecsSinceEpoch() + 1000).toUtf8());
        QCOMPARE(body(handleLive(*m_state, ApiRequest())).value("restart_pending").toArray(), QJsonArray());
        const QJsonObject keys = body(handleGetSettings(*m_state, ApiRequest()));
        // The expected flag is worked out from the key's name: true for baudrate and false for
        // mic_gain.
        for (const QJsonValue &k : keys.value("keys").toArray())
            if (k.toObject().value("key") == "baudrate" || k.toObject().value("key") == "mic_gain")
                QCOMPARE(k.toObject().value("restart").toBool(), k.toObject().value("key") == "baudrate");
    }

    // A configuration that does not load: every page hears why (line and
    // column), the settings show no values as current, and saves change nothing.
    void unreadableConfigurationIsSaid()
    {
        const QByteArray broken("{\n    \"server_port\": 8090,\n    \"mic_gain\": 80,\n}\n");
        writeFile(configFilePath(), broken);
        const QString why = body(handleLive(*m_state, ApiRequest())).value("config_error").toString();
        QVERIFY2(why.contains("line 4, column"), qPrintable(why));

        const QJsonObject settings = body(handleGetSettings(*m_state, ApiRequest()));
        // The reason has to be the same text everywhere: in the live state, in the settings and
        // inside the refusal of a save.
        QCOMPARE(settings.value("config_error").toString(), why);
        QVERIFY(settings.value("values").toObject().isEmpty());
        QVERIFY(settings.value("profile").toObject().isEmpty());
        // The list of keys does not depend on the file, so it is still given although there are no
        // values to go with it.
        QVERIFY(!settings.value("keys").toArray().isEmpty());

        const ApiResponse refused = handlePostSettings(*m_state, post(R"({"values":{"server_port":8091}})"));
        QCOMPARE(refused.status, 503);
        QVERIFY(body(refused).value("error").toString().contains(why));
        // The refused save leaves the file byte for byte as it was, and no renamed copy of it
        // appears in the directory. The broken text stays where its owner can mend it.
        QCOMPARE(readFile(configFilePath()), broken);
        QVERIFY(QDir(configDir()).entryList({"config.json.invalid-*"}).isEmpty());

        // Mended by hand: nothing said any more, the values are the file's.
        writeFile(configFilePath(), R"({"server_port": 8091})");
        // The same state object answers here as before, so the error must not be remembered from
        // the earlier requests. An absent field and an empty one both read as an empty string.
        QCOMPARE(body(handleLive(*m_state, ApiRequest())).value("config_error").toString(), QString());
        QCOMPARE(
            body(handleGetSettings(*m_state, ApiRequest())).value("values").toObject().value("server_port"),
            QJsonValue(8091));
    }
};

QTEST_GUILESS_MAIN(TestPanelTruth)
#include "test_panel_truth.moc"
