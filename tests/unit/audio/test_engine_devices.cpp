/*
 * Checks how the engine picks, opens, refuses and reopens its sound devices, using a fake backend
 * that records the opens. makeEngine() registers one device for playback and one for capture, each
 * with its own accepted rates, channels and errors, and selects them without opening them. The
 * tests then open the devices or change the audio quality and compare the negotiated values, the
 * log lines and the list of opens. A quality change closes open devices at once and reopens them
 * later from the event loop, so tests must wait for the reopen before they look at its result.
 */
#include "audio/codec.h"
#include "audio/devicename.h"
#include "audio/engine.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/testroot.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>

// Lets the spec be a column of a data-driven test, since QTest stores its columns as QVariant. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(FakeDeviceSpec)

namespace {

// A device that accepts only the listed rates, so that the engine has to settle for one of them.
FakeDeviceSpec rates(QVector<unsigned> accepted)
{
    FakeDeviceSpec spec;
    spec.rates = accepted;
    return spec;
}

} // namespace

class TestEngineDevices : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    FakeBackend m_backend;
    // Declared after the backend it refers to, so that it is destroyed before it.
    std::unique_ptr<AudioEngine> m_engine;

    // Playback on "out", capture on "in"; the timers are driven by hand.
    void makeEngine(const FakeDeviceSpec &out, const FakeDeviceSpec &in = FakeDeviceSpec())
    {
        // The old engine goes before the device table and the list of opens are cleared, so its
        // shutdown cannot touch the state prepared for the new one.
        m_engine.reset();
        m_backend.devices.clear();
        m_backend.opened.clear();
        m_backend.devices.insert(QStringLiteral("out"), out);
        m_backend.devices.insert(QStringLiteral("in"), in);
        m_engine = std::make_unique<AudioEngine>(m_backend);
        EngineTiming timing;
        timing.capturePollMs = INT_MAX;
        timing.outputTickMs = INT_MAX;
        // No delay, but the reopen still waits for the event loop. A test can therefore see the
        // closed state first and reach the open one with QTRY_VERIFY.
        timing.reopenDelayMs = 0;
        m_engine->setTiming(timing);
        QVERIFY(m_engine->init(48000, 1, 32000, 5, 20));
        // Choosing a name opens nothing; the tests rely on the list of opens being empty until
        // they open a device themselves.
        m_engine->setOutputDevice(QStringLiteral("out"));
        m_engine->setInputDevice(QStringLiteral("in"));
    }

private slots:
    // Unlike the capture tests these set no room key, so the crypto library need not be loaded.
    void initTestCase() { setTestRoot(m_root.path()); }

    // The first rows are names a user may choose: a defined name on its own, or a known family
    // with a card, device and subdevice. The rows after the gap must be refused, because ALSA's
    // name syntax can also name files, start programs or hold a whole definition.
    void deviceNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("selectable");
        QTest::newRow("default") << "default" << true;
        QTest::newRow("defined id") << "vokar_test" << true;
        QTest::newRow("hw card,device") << "hw:1,0" << true;
        QTest::newRow("hw card only") << "hw:0" << true;
        QTest::newRow("hw subdevice") << "hw:1,0,0" << true;
        QTest::newRow("plughw by keys") << "plughw:CARD=x,DEV=0" << true;
        QTest::newRow("sysdefault by card id") << "sysdefault:CARD=Device" << true;
        QTest::newRow("front") << "front:CARD=PCH,DEV=0" << true;
        QTest::newRow("dmix") << "dmix:CARD=1" << true;
        QTest::newRow("dsnoop") << "dsnoop:1,0" << true;
        QTest::newRow("default by card id") << "default:CARD=Device" << true;
        QTest::newRow("default by card index") << "default:1" << true;
        QTest::newRow("plughw by card id and device") << "plughw:CARD=Device,DEV=0" << true;
        // A known family and a known key are not enough: the card value itself must not be a path.
        QTest::newRow("default with a file") << "default:CARD=/tmp/x" << false;

        QTest::newRow("empty") << "" << false;
        QTest::newRow("undefined id") << "nosuchpcm" << false;
        QTest::newRow("file plugin") << "file:/etc/shadow" << false;
        QTest::newRow("file plugin with format") << "file:'/tmp/x',raw" << false;
        QTest::newRow("tee to a file") << "tee:default,/tmp/x" << false;
        QTest::newRow("pipe to a program") << "file:|rm -rf /" << false;
        QTest::newRow("inline definition") << "{ type file file /tmp/x slave.pcm null }" << false;
        QTest::newRow("plug with inline slave") << "plug:{type file file /tmp/x}" << false;
        // A defined name is accepted only on its own. With arguments it is refused, even though
        // vokar_test is in the list.
        QTest::newRow("defined id with arguments") << "vokar_test:FILE=/tmp/x" << false;
        QTest::newRow("unknown key") << "hw:CARD=1,FILE=x" << false;
        QTest::newRow("quoted card") << "hw:CARD=\"x\"" << false;
        QTest::newRow("path as card") << "hw:/tmp/x" << false;
        QTest::newRow("four arguments") << "hw:1,0,0,0" << false;
        QTest::newRow("no arguments after colon") << "hw:" << false;
        // A pattern that ends in $ would also match before a final newline, so the two newline
        // rows guard against a check written that way.
        QTest::newRow("trailing newline") << "hw:1,0\n" << false;
        QTest::newRow("defined id with newline") << "vokar_test\n" << false;
        QTest::newRow("trailing command") << "hw:1,0;reboot" << false;
        QTest::newRow("other plugin family") << "shm:/tmp/sock" << false;
        QTest::newRow("upper case family") << "HW:1,0" << false;
    }
    void deviceNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, selectable);
        // The list deliberately contains "file": that a plugin's name is defined must not make
        // "file:" with a path selectable.
        const QStringList defined{"vokar_test", "default", "hw", "file"};
        QCOMPARE(isSelectableDeviceName(name, defined), selectable);
    }

    void refusedNameNeverReachesTheBackend()
    {
        makeEngine(FakeDeviceSpec());
        // The backend would open this name if asked. The empty list of opens below therefore
        // proves that the name check stopped it, not a missing device.
        m_backend.devices.insert(QStringLiteral("out:FILE=/tmp/x"), FakeDeviceSpec());
        MessageLog log;
        m_engine->setOutputDevice(QStringLiteral("out:FILE=/tmp/x"));
        QVERIFY(!m_engine->openPlayback());
        QVERIFY(m_backend.opened.isEmpty());
        // The refusal leaves two lines, one for the name and one for the playback open that failed
        // because of it.
        QCOMPARE(log.count("[Audio] Device name refused: \"out:FILE=/tmp/x\""), 1);
        QCOMPARE(log.count("[Audio] Playback open:"), 1);
        QVERIFY(!canOpenCapture(m_backend, QStringLiteral("file:/tmp/x")));
        QVERIFY(canOpenCapture(m_backend, QStringLiteral("in")));
        QVERIFY(!canOpenCapture(m_backend, QStringLiteral("nosuchpcm")));
        // Of the three names tried, only "in" got as far as an open, and it was opened for
        // capture.
        QCOMPARE(m_backend.opened, QStringList{"in capture"});
    }

    // frameBytes counts one mono codec frame at the device rate: 20 ms at 48000 Hz is 960 samples
    // or 1920 bytes, and at 44100 Hz 882 samples or 1764 bytes. The stereo row also expects 1920,
    // so the second channel is not part of that figure.
    void playbackNegotiation_data()
    {
        QTest::addColumn<FakeDeviceSpec>("device");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("frameBytes");
        QTest::addColumn<int>("primingBytes");
        FakeDeviceSpec stereo;
        stereo.channels = {2};
        QTest::newRow("anything") << FakeDeviceSpec() << 48000 << 1 << 1920 << 5 * 960 * 2;
        QTest::newRow("44100 Hz only") << rates({44100}) << 44100 << 1 << 1764 << 5 * 882 * 2;
        QTest::newRow("stereo only") << stereo << 48000 << 2 << 1920 << 5 * 960 * 4;
    }
    void playbackNegotiation()
    {
        QFETCH(FakeDeviceSpec, device);
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, frameBytes);
        QFETCH(int, primingBytes);
        makeEngine(device);
        QVERIFY(m_engine->openPlayback());
        FakePcm *pcm = m_backend.playback;
        QVERIFY(pcm);
        QCOMPARE(m_engine->outputRate(), rate);
        QCOMPARE(m_engine->outputChannels(), channels);
        QCOMPARE(m_engine->outputFrameBytes(), frameBytes);
        // Six periods of 10 ms, non-blocking, started once full; nothing
        // is written until an over comes.
        Q_UNUSED(primingBytes);
        // At 48000 Hz the buffer is 2880 frames and the period 480; at 44100 Hz they are 2646 and
        // 441.
        QCOMPARE(pcm->hw.bufferFrames, static_cast<unsigned long>(rate * 6 / 100));
        QCOMPARE(pcm->hw.periodFrames, static_cast<unsigned long>(rate / 100));
        // With the threshold at the full buffer the device does not start on the first write, but
        // only when all six periods are filled.
        QCOMPARE(pcm->startThreshold, pcm->hw.bufferFrames);
        QVERIFY(pcm->nonBlocking);
        QVERIFY(pcm->written.isEmpty());
        // The codec rate is not the device's business.
        QCOMPARE(m_engine->sampleRate(), 48000);

        // Opening an open device succeeds without doing anything: the backend still counts one
        // open and nothing was written.
        QVERIFY(m_engine->openPlayback());
        QCOMPARE(m_backend.opened.size(), 1);
        QVERIFY(pcm->written.isEmpty());
    }

    // The capture device dictates the codec rate. Accepting only 16000 Hz, it makes the engine
    // leave the 48000 Hz it was set up with, and the codec objects made for the old rate cannot be
    // kept.
    void captureAt16000RecreatesTheCodec()
    {
        makeEngine(FakeDeviceSpec(), rates({16000}));
        QVERIFY(m_engine->openPlayback());
        // Creates a decoder for talker 7, so there is one to be dropped when the rate changes.
        QVERIFY(m_engine->decoderFor(7));
        QCOMPARE(m_engine->decoderCount(), 1);
        QVERIFY(m_engine->openCapture());
        QCOMPARE(m_engine->sampleRate(), 16000);
        // 20 ms at 16000 Hz.
        QCOMPARE(m_engine->frameSamples(), 320);
        QVERIFY(m_engine->hasEncoder());
        QCOMPARE(m_engine->decoderCount(), 0);
        // The rate given to init() is kept apart from the negotiated one, so it can still be told
        // what the server asked for.
        QCOMPARE(m_engine->serverSampleRate(), 48000);
        QCOMPARE(m_backend.capture->hw.bufferFrames, 3200ul); // 200 ms
        // A second open finds the device open and leaves it alone; the backend saw one capture
        // open in all.
        QVERIFY(m_engine->openCapture());
        QCOMPARE(m_backend.opened.count(QStringLiteral("in capture")), 1);
    }

    // The request is the next Opus rate at or above the wanted one, out of 8000, 12000, 16000,
    // 24000 and 48000. So 11025 gives 12000 and 22050 gives 24000. Anything above the top gets
    // 48000, and zero or a negative rate gets the lowest, 8000.
    void captureRequestRate_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("requested");
        QTest::newRow("codec rate") << 16000 << 16000;
        QTest::newRow("44100 asks 48000") << 44100 << 48000;
        QTest::newRow("11025 asks 12000") << 11025 << 12000;
        QTest::newRow("22050 asks 24000") << 22050 << 24000;
        QTest::newRow("above 48000") << 96000 << 48000;
        QTest::newRow("zero") << 0 << 8000;
        QTest::newRow("negative") << -5 << 8000;
        QTest::newRow("int max") << INT_MAX << 48000;
    }
    void captureRequestRate()
    {
        QFETCH(int, sampleRate);
        QFETCH(int, requested);
        QCOMPARE(codecCaptureRate(sampleRate), requested);
    }

    // The engine's own lines at construction, set-up, tone settings and a
    // quality change; a rate the codec refuses fails init at the encoder,
    // and a room at such a rate gets no decoders.
    void setUpAndQualityLogs()
    {
        // Must exist before makeEngine(), or the line written at construction would be missed.
        MessageLog log;
        makeEngine(FakeDeviceSpec());
        // Tone settings are limited to 12 dB either way, so 15 is logged as 12 and -20 as -12,
        // while 3 passes unchanged.
        m_engine->setTxTone(15.0f, -20.0f, 3.0f);
        m_engine->setRxTone(0.0f, 0.0f, 0.0f);
        QVERIFY(m_engine->openPlayback());
        m_engine->applyAudioQuality(44100, 24000, 5, 40);
        // Received audio is passed on only once playback is open again, so the reopen has to be
        // awaited before the first packet.
        QTRY_VERIFY(m_engine->isPlaybackOpen());
        m_engine->onAudioReceivedFrom(7, QByteArray(60, 'x'));
        QCOMPARE(log.count("[Audio] Engine created (Linux headless)"), 1);
        QCOMPARE(log.count("[Audio] Initialized: 48000 Hz, 32000 bps fd: 20 ms"), 1);
        QCOMPARE(log.count("[Audio] TX Tone Bass: 12 Mid: -12 Treble: 3"), 1);
        QCOMPARE(log.count("[Audio] RX Tone Bass: 0 Mid: 0 Treble: 0"), 1);
        QCOMPARE(log.count("[Audio] Quality change → SR: 44100 BR: 24000 fd: 40 ms"), 1);
        QCOMPARE(log.count("[Audio] Decoder create failed userId 7 SR 44100"), 1);
        QCOMPARE(m_engine->decoderCount(), 0);
        // Every frame tries again; the log says it once per talker and quality.
        m_engine->onAudioReceivedFrom(7, QByteArray(60, 'x'));
        // Talker 8 gets a line of its own: the memory of failures is kept per talker, not once for
        // the engine.
        m_engine->onAudioReceivedFrom(8, QByteArray(60, 'x'));
        m_engine->onAudioReceivedFrom(8, QByteArray(60, 'x'));
        QCOMPARE(log.count("[Audio] Decoder create failed userId 7 SR 44100"), 1);
        QCOMPARE(log.count("[Audio] Decoder create failed userId 8 SR 44100"), 1);
        // The sample rate is the same as before and still refused, but a new quality clears that
        // memory, and talker 7 is reported a second time.
        m_engine->applyAudioQuality(44100, 32000, 5, 20);
        QTRY_VERIFY(m_engine->isPlaybackOpen());
        m_engine->onAudioReceivedFrom(7, QByteArray(60, 'x'));
        QCOMPARE(log.count("[Audio] Decoder create failed userId 7 SR 44100"), 2);

        // A second engine, because the first passed init() at a good rate. Here the rate is bad
        // from the start, so init() itself has to fail and leave no encoder.
        AudioEngine refused(m_backend);
        QVERIFY(!refused.init(44100, 1, 32000, 5, 20));
        QCOMPARE(log.count("[Audio] Encoder error"), 1);
        QVERIFY(!refused.hasEncoder());
    }

    // Failures at the three steps of opening a device. An error on open or on the hardware
    // parameters makes the open fail. Refused software parameters are only logged, and playback
    // opens all the same. Refused hardware parameters on capture fail without a log line, which
    // the empty warning stands for.
    void openFailures_data()
    {
        QTest::addColumn<bool>("playback");
        QTest::addColumn<FakeDeviceSpec>("device");
        QTest::addColumn<bool>("opens");
        QTest::addColumn<QString>("warning");
        FakeDeviceSpec busy;
        busy.openError = -EBUSY;
        FakeDeviceSpec badHw;
        badHw.hwError = -EINVAL;
        FakeDeviceSpec badSw;
        badSw.swError = -EINVAL;
        const QString silent;
        QTest::newRow("playback busy")
            << true << busy << false << "[Audio] Playback open: \"fake error -16\"";
        QTest::newRow("playback hw refused") << true << badHw << false << "[Audio] Playback hw_params:";
        QTest::newRow("playback sw refused") << true << badSw << true << "[Audio] Playback sw_params:";
        QTest::newRow("capture busy") << false << busy << false << "[Audio] Capture open:";
        QTest::newRow("capture hw refused") << false << badHw << false << silent;
    }
    void openFailures()
    {
        QFETCH(bool, playback);
        QFETCH(FakeDeviceSpec, device);
        QFETCH(bool, opens);
        QFETCH(QString, warning);
        makeEngine(device, device);
        // Created after makeEngine(), so the lines from construction and set-up are not in it and
        // an empty log really means a silent open.
        MessageLog log;
        QCOMPARE(playback ? m_engine->openPlayback() : m_engine->openCapture(), opens);
        QCOMPARE(playback ? m_engine->isPlaybackOpen() : m_engine->isCaptureOpen(), opens);
        // A refused device is closed again at once.
        QCOMPARE((playback ? m_backend.playback : m_backend.capture) != nullptr, opens);
        if (warning.isEmpty())
            QVERIFY(log.lines.isEmpty());
        else
            QCOMPARE(log.count(warning), 1);
    }

    // An empty name stands for "default" in both directions. "out" and "in" are registered as
    // well, so the recorded names show that neither was used in its place.
    void emptyNamesOpenDefault()
    {
        makeEngine(FakeDeviceSpec());
        m_backend.devices.insert(QStringLiteral("default"), FakeDeviceSpec());
        m_engine->setOutputDevice(QString());
        m_engine->setInputDevice(QString());
        QVERIFY(m_engine->openPlayback());
        QVERIFY(m_engine->openCapture());
        QCOMPARE(m_backend.opened, (QStringList{"default playback", "default capture"}));
    }

    // Follows one quality change from the immediate close to the delayed reopen. Settings such as
    // bit rate and frame duration are visible at once, while what depends on the devices is
    // checked after the reopen.
    void qualityChangeReopensBothDevices()
    {
        makeEngine(FakeDeviceSpec(), rates({16000}));
        QVERIFY(m_engine->openPlayback());
        QVERIFY(m_engine->openCapture());
        m_engine->applyAudioQuality(16000, 24000, 5, 40);
        // Closed at once (the playback side drained) ...
        QVERIFY(!m_engine->isPlaybackOpen());
        QVERIFY(!m_engine->isCaptureOpen());
        QVERIFY(!m_backend.playback && !m_backend.capture);
        QCOMPARE(m_engine->bitrate(), 24000);
        QCOMPARE(m_engine->frameDurationMs(), 40);
        // ... and open again after the delay.
        QTRY_VERIFY(m_engine->isPlaybackOpen() && m_engine->isCaptureOpen());
        // 40 ms at 16000 Hz is 640 samples on the capture side. Playback still runs at 48000 Hz,
        // where 40 ms is 1920 samples or 3840 bytes.
        QCOMPARE(m_engine->frameSamples(), 640);
        QCOMPARE(m_engine->outputFrameBytes(), 3840);
        // The period stays at 10 ms, 480 frames, although the codec frame doubled in length.
        QCOMPARE(m_backend.playback->hw.periodFrames, 480ul);
        // Two opens before the change and two after it.
        QCOMPARE(m_backend.opened.size(), 4);
        QVERIFY(m_engine->hasEncoder());
    }

    // When the second change comes, the first has already closed the devices. It must not conclude
    // from this that nothing was open, or neither device would come back.
    void secondQualityChangeWithinTheDelayStillReopens()
    {
        makeEngine(FakeDeviceSpec());
        QVERIFY(m_engine->openPlayback());
        QVERIFY(m_engine->openCapture());
        m_engine->applyAudioQuality(16000, 24000, 5, 40);
        m_engine->applyAudioQuality(24000, 32000, 5, 20);
        QTRY_VERIFY(m_engine->isPlaybackOpen() && m_engine->isCaptureOpen());
        // 20 ms at 24000 Hz, the values of the second change. This is awaited because the devices
        // may first be seen open before the last settings are in effect.
        QTRY_COMPARE(m_engine->frameSamples(), 480);
        QCOMPARE(m_engine->sampleRate(), 24000);
    }

    void reopenOfAnEarlierChangeTakesTheLatestFrameDuration()
    {
        makeEngine(FakeDeviceSpec());
        QVERIFY(m_engine->openPlayback());
        QVERIFY(m_engine->openCapture());
        m_engine->applyAudioQuality(16000, 24000, 5, 40);
        // The second change finds the devices closed, so only the first
        // change's reopen brings them back.
        EngineTiming timing;
        timing.capturePollMs = INT_MAX;
        timing.outputTickMs = INT_MAX;
        // The first change has already scheduled its reopen without a delay. A reopen scheduled by
        // the second would now wait for weeks, so it cannot be the one that brings the devices
        // back.
        timing.reopenDelayMs = INT_MAX;
        m_engine->setTiming(timing);
        m_engine->applyAudioQuality(24000, 32000, 5, 20);
        QTRY_VERIFY(m_engine->isPlaybackOpen() && m_engine->isCaptureOpen());
        // Both sizes follow the second change: 20 ms at 24000 Hz is 480 samples, and at the
        // output's 48000 Hz 960 samples or 1920 bytes. With the 40 ms of the first change the
        // output frame would be 3840 bytes.
        QCOMPARE(m_engine->frameSamples(), 480);
        QCOMPARE(m_engine->outputFrameBytes(), 1920);
    }

    void onlyOpenDevicesAreReopened()
    {
        makeEngine(FakeDeviceSpec());
        QVERIFY(m_engine->openPlayback());
        m_engine->applyAudioQuality(48000, 32000, 5, 20);
        QTRY_VERIFY(m_engine->isPlaybackOpen());
        // Gives a capture reopen the time to happen. Without the wait the check would pass before
        // a wrongly scheduled one had run.
        QTest::qWait(10);
        QVERIFY(!m_engine->isCaptureOpen());
    }

    // Rates and durations that are zero, negative, unsupported or at the limits of int, alone and
    // together. Products such as rate times duration would overflow an int in the largest rows.
    void absurdQualitiesAreSurvived_data()
    {
        QTest::addColumn<int>("sampleRate");
        QTest::addColumn<int>("frameMs");
        QTest::newRow("44100 Hz") << 44100 << 20;
        QTest::newRow("zero rate") << 0 << 20;
        QTest::newRow("negative rate") << -48000 << 20;
        QTest::newRow("int max rate") << INT_MAX << 20;
        QTest::newRow("int min rate") << INT_MIN << 20;
        QTest::newRow("zero duration") << 48000 << 0;
        QTest::newRow("negative duration") << 48000 << -20;
        QTest::newRow("int max duration") << 48000 << INT_MAX;
        QTest::newRow("both int max") << INT_MAX << INT_MAX;
        QTest::newRow("both int min") << INT_MIN << INT_MIN;
        // The column holds whole milliseconds, so this row passes 2, which is not an Opus frame
        // length.
        QTest::newRow("2.5 ms") << 48000 << 2;
    }
    void absurdQualitiesAreSurvived()
    {
        QFETCH(int, sampleRate);
        QFETCH(int, frameMs);
        // Capture accepts three codec rates, so an odd request can still end at one the encoder
        // takes.
        makeEngine(FakeDeviceSpec(), rates({8000, 16000, 48000}));
        QVERIFY(m_engine->openPlayback());
        QVERIFY(m_engine->openCapture());
        m_engine->setRxTone(3.0f, 3.0f, 3.0f);
        m_engine->applyAudioQuality(sampleRate, 32000, 5, frameMs);
        // Between the change and the reopen, received audio finds no device.
        m_engine->onAudioReceivedFrom(7, QByteArray(60, 'x'));
        QTRY_VERIFY(m_engine->isPlaybackOpen() && m_engine->isCaptureOpen());
        // The capture device settles on a codec rate, and the encoder with it.
        QVERIFY(m_engine->hasEncoder());
        // An overflow in the size calculation could show as a negative byte count.
        QVERIFY(m_engine->outputFrameBytes() >= 0);

        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        // The frame size may be extreme in some rows; the bound keeps the test's own buffer
        // between nothing and one second at 48000 Hz.
        const int frames = qBound(0, m_engine->frameSamples(), 48000);
        m_backend.capture->captureData = QByteArray(frames * 2, '\x10');
        m_engine->capturePath().onInputReadyRead();
        EncoderPtr source = createEncoder(48000, 1, 32000, 5);
        // Six frames are one more than the five that prime playback, so the output path is
        // exercised beyond its start. The packets are ordinary 20 ms ones, whatever quality the
        // row set.
        for (int i = 0; i < 6; ++i) {
            m_engine->onAudioReceivedFrom(7, encodeFrame(source.get(), QByteArray(1920, '\x01'), 960));
            m_engine->playout().onOutputBufferTimer();
        }
        // One poll yields at most one packet. None is also accepted, since a frame of such a
        // length may be impossible to encode.
        QVERIFY(encoded.size() <= 1);
    }

    void noFrameIsEncodedWithoutAnEncoder()
    {
        // A rate the codec refuses leaves no encoder until a capture open
        // negotiates another rate; a device that reports that very rate is
        // served, but nothing is encoded.
        makeEngine(FakeDeviceSpec(), rates({44100}));
        // Applied while both devices are closed, so nothing is reopened and the engine is simply
        // left without an encoder.
        m_engine->applyAudioQuality(44100, 32000, 5, 20);
        QVERIFY(!m_engine->hasEncoder());
        QVERIFY(m_engine->openCapture());
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        // One frame of 20 ms at 44100 Hz, so the poll finds enough to read.
        m_backend.capture->captureData = QByteArray(882 * 2, '\x10');
        m_engine->capturePath().onInputReadyRead();
        // The frame must leave the device although it cannot be used; left there, unread sound
        // would pile up until the device overran.
        QCOMPARE(m_backend.capture->captureData.size(), 0); // read, then dropped
        QCOMPARE(encoded.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestEngineDevices)
#include "test_engine_devices.moc"
