/*
 * Lets an open of playback or capture fail on a fake backend, whose `devices` map decides which
 * names exist and whether they refuse, then edits that map while the event loop runs. The engine's
 * own 30 ms retries must then find the device without another call. Repeated failures must add no
 * log lines, and a capture closed by its user must stay closed.
 */
#include "audio/engine.h"
#include "tests/support/fakes/audiofake.h"

#include <QtTest>

#include <cerrno>
#include <climits>

// Sound devices that are missing or busy when the engine opens them, and
// come later: retried with short real intervals.
class TestEngineRetry : public QObject
{
    Q_OBJECT

    FakeBackend m_backend;
    // Declared after the backend it refers to, so it is destroyed first.
    std::unique_ptr<AudioEngine> m_engine;

    void makeEngine(const QString &device)
    {
        m_engine = std::make_unique<AudioEngine>(m_backend);
        EngineTiming timing;
        // INT_MAX ms is about 24 days, so neither of these two intervals runs out while a test
        // waits.
        timing.capturePollMs = INT_MAX;
        timing.outputTickMs = INT_MAX;
        timing.playbackRetryMs = 30;
        timing.captureRetryMs = 30;
        m_engine->setTiming(timing);
        QVERIFY(m_engine->init(48000, 1, 32000, 5, 20));
        m_engine->setOutputDevice(device);
        m_engine->setInputDevice(device);
    }

private slots:
    void init()
    {
        // The engine goes first: one left from the previous test could go on retrying and add
        // entries to `opened`.
        m_engine.reset();
        m_backend.devices.clear();
        m_backend.opened.clear();
    }

    void busyDeviceRetriedInBothDirections()
    {
        MessageLog log;
        FakeDeviceSpec busy;
        busy.openError = -EBUSY;
        m_backend.devices.insert(QStringLiteral("hw:1,0"), busy);
        makeEngine(QStringLiteral("hw:1,0"));
        QVERIFY(!m_engine->openPlayback());
        QVERIFY(!m_engine->openCapture());
        QVERIFY(m_engine->playbackRetryPending());
        QVERIFY(m_engine->captureRetryPending());
        QTest::qWait(150); // several attempts, each silent
        // The one line per direction comes from the explicit opens above; a higher count would
        // mean that retries log too.
        QCOMPARE(log.count("[Audio] Playback open:"), 1);
        QCOMPARE(log.count("[Audio] Capture open:"), 1);

        m_backend.devices[QStringLiteral("hw:1,0")].openError = 0;
        QTRY_VERIFY(m_engine->isPlaybackOpen() && m_engine->isCaptureOpen());
        QCOMPARE(log.count("[Audio] Playback device open: \"hw:1,0\""), 1);
        QCOMPARE(log.count("[Audio] Capture device open: \"hw:1,0\""), 1);
        QVERIFY(!m_engine->playbackRetryPending());
        QVERIFY(!m_engine->captureRetryPending());
    }

    void lateCardFoundUnderConfiguredName()
    {
        // At start neither the configured name nor a probed card opened;
        // the fallback "hw:1,0" was chosen.
        MessageLog log;
        makeEngine(QStringLiteral("hw:1,0"));
        m_engine->setFallbackDevices(
            {QStringLiteral("plughw:CARD=Device,DEV=0"), QStringLiteral("hw:0,0"), QStringLiteral("hw:1,0")});
        QVERIFY(!m_engine->openPlayback());
        QVERIFY(!m_engine->openCapture());
        QTest::qWait(100);

        // Only the first name of the list exists now, so both directions have to give up "hw:1,0"
        // for it.
        m_backend.devices.insert(QStringLiteral("plughw:CARD=Device,DEV=0"), FakeDeviceSpec());
        QTRY_VERIFY(m_engine->isCaptureOpen());
        QTRY_VERIFY(m_engine->isPlaybackOpen());
        QCOMPARE(m_engine->inputDevice(), QStringLiteral("plughw:CARD=Device,DEV=0"));
        QCOMPARE(m_engine->outputDevice(), QStringLiteral("plughw:CARD=Device,DEV=0"));
        // Comparing the whole list also fixes the order, capture first, and shows that failed
        // attempts leave no entry.
        QCOMPARE(m_backend.opened,
                 QStringList({"plughw:CARD=Device,DEV=0 capture", "plughw:CARD=Device,DEV=0 playback"}));
    }

    void closedDeviceIsNotRetried()
    {
        makeEngine(QStringLiteral("hw:1,0"));
        QVERIFY(!m_engine->openCapture());
        m_engine->closeCapture();
        QVERIFY(!m_engine->captureRetryPending());
        m_backend.devices.insert(QStringLiteral("hw:1,0"), FakeDeviceSpec());
        // Three retry intervals pass with the device present, so a retry that survived the close
        // would have opened it.
        QTest::qWait(100);
        QVERIFY(!m_engine->isCaptureOpen());
    }
};

QTEST_GUILESS_MAIN(TestEngineRetry)
#include "test_engine_retry.moc"
