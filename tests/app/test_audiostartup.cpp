// Choice of the sound device at start-up.
#include "app/audiostartup.h"
#include "tests/support/logcapture.h"

#include <QtTest>

// Table-driven: each row names the devices that open, and the test compares the choice, the order
// of attempts and the log.
class TestAudioStartup : public QObject
{
    Q_OBJECT

private slots:
    void deviceChoice_data()
    {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QStringList>("opens");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("tried");
        QTest::addColumn<QStringList>("log");

        // The fixed order in which cards are expected to be probed once the configured name has
        // failed.
        const QStringList probes{"hw:0,0", "hw:1,0", "hw:2,0", "hw:3,0"};
        const QString warning = "W [Appliance] Config device \"%1\" not available, auto-detecting...";
        const QString detected = "D [Appliance] Auto-detected audio device: \"%1\"";

        // hw:0,0 would open too, so a needless probe would show up in the list of attempts.
        QTest::newRow("configured opens: nothing probed")
            << "plughw:2,0" << QStringList{"plughw:2,0", "hw:0,0"} << "plughw:2,0"
            << QStringList{"plughw:2,0"}
            << QStringList{"D [Appliance] Audio device from config: \"plughw:2,0\""};
        // Probing stops at the first success: hw:3,0 opens as well but is never tried.
        QTest::newRow("configured missing: first card that opens")
            << "hw:9,0" << QStringList{"hw:2,0", "hw:3,0"} << "hw:2,0"
            << QStringList{"hw:9,0", "hw:0,0", "hw:1,0", "hw:2,0"}
            << QStringList{warning.arg("hw:9,0"), detected.arg("hw:2,0")};
        // Five attempts, hw:1,0 twice: once as configured, once as a probe. With none open, hw:1,0
        // is still returned and logged as detected.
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
        // Stands in for opening a device: it records each name in order and succeeds only for
        // those in the row's list.
        const QString got = chooseAudioDevice(configured, [&](const QString &name) {
            calls.append(name);
            return opens.contains(name);
        });
        QCOMPARE(got, chosen);
        QCOMPARE(calls, tried);
        QCOMPARE(capture.matching("[Appliance]"), log);
    }
};

QTEST_GUILESS_MAIN(TestAudioStartup)
#include "test_audiostartup.moc"
