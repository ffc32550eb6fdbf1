// Audio and radio start-up: the settings handed on and the choice of the sound device.
#include "app/audiostartup.h"
#include "audio/engine.h"
#include "config/config.h"
#include "radio/arduinocontroller.h"
#include "state/gateway.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/testroot.h"
#include "tests/support/peers/boardpeer.h"
#include "transport/udpaudio.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

// Runs the start-up code against a temporary root and reads the results from the global objects it
// creates. A data row gets its own configuration file, and cleanup() removes the globals
// afterwards so that the next row starts without them.
class TestAudioStartup : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

private slots:
    void initTestCase()
    {
        // The root has to be in place before a test writes or reloads the configuration. The
        // directory is made here because opening a QFile for writing does not create missing
        // directories.
        QVERIFY(m_root.isValid());
        setTestRoot(m_root.path());
        QVERIFY(QDir().mkpath(m_root.path() + "/config"));
    }

    void cleanup()
    {
        // Qt Test calls this after each data row, also when a check failed halfway; deleting a
        // null pointer then does nothing. Clearing the pointers lets the next row's null check
        // prove that start-up created new objects.
        delete arduino;
        delete audioEngine;
        delete udpAudio;
        arduino = nullptr;
        audioEngine = nullptr;
        udpAudio = nullptr;
    }

    // The engine's own defaults differ from the configured ones, so a row
    // shows which of them was applied.
    void settings_data()
    {
        QTest::addColumn<QJsonObject>("file");
        QTest::addColumn<int>("micGain");
        QTest::addColumn<int>("speakerGain");
        QTest::addColumn<int>("totSeconds");

        QTest::newRow("missing keys") << QJsonObject{} << 80 << 80 << 0;
        QTest::newRow("in range") << QJsonObject{{"mic_gain", 120},
                                                 {"speaker_gain", 0},
                                                 {"tot_duration", 180}}
                                  << 120 << 0 << 180;
        // Gains are held to 0 to 200, so 500 becomes 200 and -5 becomes 0, while the time-out of
        // 45 reaches the engine unchanged.
        QTest::newRow("gains clamped, time-out as given")
            << QJsonObject{{"mic_gain", 500}, {"speaker_gain", -5}, {"tot_duration", 45}} << 200 << 0 << 45;
        // A string, a fraction and a boolean are no integers to QJsonValue, so the results equal
        // those of the row with missing keys: 80, 80 and 0.
        QTest::newRow("wrong types read as defaults")
            << QJsonObject{{"mic_gain", "150"}, {"speaker_gain", 90.5}, {"tot_duration", true}} << 80 << 80
            << 0;
    }

    // A helper, although it stands among the slots: Qt Test does not run a slot that takes a
    // parameter. A failed check in here returns from the helper alone, not from the calling test.
    void writeConfig(const QJsonObject &file)
    {
        QFile f(m_root.path() + "/config/config.json");
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(file).toJson());
        // Closing flushes the buffered text to disk; without it the reload could read an empty or
        // partial file.
        f.close();
        reloadConfig();
    }

    void settings()
    {
        QFETCH(QJsonObject, file);
        QFETCH(int, micGain);
        QFETCH(int, speakerGain);
        QFETCH(int, totSeconds);

        // Added to each row here, so even the row with missing keys writes a file with this one
        // key.
        file.insert("serial_port", "");
        writeConfig(file);

        // Installed before the set-up call, so that a board message logged during start-up would
        // be seen by the last check.
        LogCapture capture;
        setupAudioAndRadio();
        QVERIFY(udpAudio && audioEngine && arduino);
        QVERIFY(!udpAudio->isReady());
        QCOMPARE(audioEngine->micGain, micGain);
        QCOMPARE(audioEngine->speakerGain, speakerGain);
        QCOMPARE(audioEngine->totSeconds, totSeconds);
        QVERIFY(!audioEngine->agcEnabled);
        QCOMPARE(audioEngine->agcGain, 1.0f);
        // No port configured: the board link exists but is never opened.
        QVERIFY(!arduino->isPortOpen());
        QVERIFY(capture.matching("[Arduino]").isEmpty());
    }

    // Every setting whose default the engine or the board would otherwise
    // keep, at a value other than that default.
    void nonDefaultSettingsReachEngineAndBoard()
    {
        // The peer is opened first because the path of its pty goes into the configuration as the
        // serial port.
        BoardPeer board;
        QVERIFY(board.open());
        writeConfig(QJsonObject{{"serial_port", board.slavePath()},
                                {"baudrate", 19200},
                                {"cos_logic_high", false},
                                {"ptt_invert", true},
                                {"agc_enabled", true},
                                {"tx_bass", 4},
                                {"tx_mid", -3},
                                {"tx_treble", 2},
                                {"rx_bass", -5},
                                {"rx_mid", 6},
                                {"rx_treble", -7}});

        setupAudioAndRadio();
        QVERIFY(audioEngine && arduino);
        QVERIFY(audioEngine->agcEnabled);
        const ToneEq &tx = audioEngine->txTone();
        // The three bands differ from one another and from the receive side, so swapped bands or
        // directions fail. Small whole numbers are exact as floats and can be compared directly.
        QCOMPARE(QVector<float>({tx.bassDb, tx.midDb, tx.trebleDb}), QVector<float>({4, -3, 2}));
        const ToneEq &rx = audioEngine->rxTone();
        QCOMPARE(QVector<float>({rx.bassDb, rx.midDb, rx.trebleDb}), QVector<float>({-5, 6, -7}));
        QVERIFY(arduino->isPortOpen());
        QCOMPARE(arduino->baudRate(), 19200);
        QVERIFY(!arduino->cosLogicHigh());
        QVERIFY(arduino->pttInvert());
    }

    void deviceChoice_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QStringList>("opens");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("tried");
        QTest::addColumn<QStringList>("log");

        const QStringList probes{"hw:0,0", "hw:1,0", "hw:2,0", "hw:3,0"};
        const QString warning = "W [Appliance] Config device \"%1\" not available, auto-detecting...";
        const QString detected = "D [Appliance] Auto-detected audio device: \"%1\"";

        // A card of the probe list would open as well, which shows that a working configured
        // device ends the search after one attempt.
        QTest::newRow("configured opens: nothing probed")
            << "plughw:2,0" << QStringList{"plughw:2,0", "hw:0,0"} << "plughw:2,0"
            << QStringList{"plughw:2,0"}
            << QStringList{"D [Appliance] Audio device from config: \"plughw:2,0\""};
        // The configured name fails, then hw:0,0 and hw:1,0 fail, and hw:2,0 opens. hw:3,0 would
        // open too but is not tried, since the first success ends the search.
        QTest::newRow("configured missing: first card that opens")
            << "hw:9,0" << QStringList{"hw:2,0", "hw:3,0"} << "hw:2,0"
            << QStringList{"hw:9,0", "hw:0,0", "hw:1,0", "hw:2,0"}
            << QStringList{warning.arg("hw:9,0"), detected.arg("hw:2,0")};
        // Five attempts fail: the configured name and then the four probes, with hw:1,0 tried
        // twice. It is still returned, and logged as detected, so the caller gets a name that did
        // not open.
        QTest::newRow("nothing opens: hw:1,0 untested")
            << "hw:1,0" << QStringList{} << "hw:1,0" << QStringList{"hw:1,0"} + probes
            << QStringList{warning.arg("hw:1,0"), detected.arg("hw:1,0")};
        QTest::newRow("empty name probed like any other")
            << "" << QStringList{"hw:0,0"} << "hw:0,0" << QStringList{"", "hw:0,0"}
            << QStringList{warning.arg(""), detected.arg("hw:0,0")};
    }

    void deviceChoice()
    {
        QFETCH(QString, configured);
        QFETCH(QStringList, opens);
        QFETCH(QString, chosen);
        QFETCH(QStringList, tried);
        QFETCH(QStringList, log);

        LogCapture capture;
        QStringList calls;
        // Stands in for opening a real device: it records the names in the order asked and answers
        // from the row's list, so the test needs no sound card.
        const QString got = chooseAudioDevice(configured, [&](const QString &name) {
            calls.append(name);
            return opens.contains(name);
        });
        QCOMPARE(got, chosen);
        QCOMPARE(calls, tried);
        QCOMPARE(capture.matching("[Appliance]"), log);
    }
};

// Runs with a core application alone, so no display is needed.
QTEST_GUILESS_MAIN(TestAudioStartup)
#include "test_audiostartup.moc"
