// The engine against real ALSA, with the test configuration's file and
// null plugins standing in for the sound card.
#include "audio/alsalog.h"
#include "audio/codec.h"
#include "audio/engine.h"
#include "audio/sealing.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/logcapture.h"
#include "tests/support/fakes/testroot.h"
#include "transport/sodium.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <alsa/asoundlib.h>

#include <climits>

// All tests share one temporary directory, which holds the file the capture side reads and the one
// the playback side writes. A device name is set and the engine opened in each tone test, so the
// order of tests does not matter as long as init() has reset both files.
class TestEngineAlsa : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path(const char *name) const { return m_dir.filePath(QLatin1String(name)); }
    // Truncates first, so a short tone never keeps the end of a longer recording. A failed QVERIFY
    // returns from this helper alone; the calling test carries on.
    void writeCapture(const QByteArray &pcm)
    {
        QFile file(path("capture.raw"));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(pcm);
    }
    // A file that cannot be opened reads as empty, so a test that expects sound fails on its size
    // check.
    QByteArray readPlayback() const
    {
        QFile file(path("playback.raw"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // INT_MAX milliseconds is over 24 days, so neither timer fires during a test and the test
    // calls the handlers itself. That makes the number of polls and ticks exact. Both tone tests
    // call this before init() and before a device is opened.
    static void driveByHand(AudioEngine &engine)
    {
        EngineTiming timing;
        timing.capturePollMs = INT_MAX;
        timing.outputTickMs = INT_MAX;
        engine.setTiming(timing);
    }

private slots:
    void initTestCase()
    {
        // CTest sets the configuration; a run by hand gets it here.
        if (qEnvironmentVariableIsEmpty("ALSA_CONFIG_PATH"))
            qputenv("ALSA_CONFIG_PATH", VOKAR_TEST_ALSA_CONF);
        // Both variables have to be set before the first ALSA call, because ALSA reads its
        // configuration when it first needs it and keeps it.
        qputenv("VOKAR_ALSA_DIR", m_dir.path().toUtf8());
        setTestRoot(m_dir.path());
        QVERIFY(CryptoLibrary::instance().load());
    }
    // Runs before each test. Without the removal readPlayback() could return sound from an earlier
    // test. The capture file becomes one second of mono silence, 48000 samples of two bytes.
    void init()
    {
        QFile::remove(path("playback.raw"));
        writeCapture(QByteArray(48000 * 2, '\0'));
    }

    void configurationDefinesTheTestDevices()
    {
        const QStringList names = alsaBackend().definedNames();
        QVERIFY(names.contains(QStringLiteral("vokar_test")));
        QVERIFY(names.contains(QStringLiteral("default")));
        QVERIFY(names.contains(QStringLiteral("vokar_plug")));
        QVERIFY(canOpenCapture(QStringLiteral("vokar_test")));
        QVERIFY(canOpenCapture(QString()));
        // The form of this name is acceptable; it is expected to fail because there is no such
        // card to open.
        QVERIFY(!canOpenCapture(QStringLiteral("hw:7,0")));
        // The file plugin is reachable only through a defined name.
        QVERIFY(!canOpenCapture(QStringLiteral("file:") + path("capture.raw")));
        QVERIFY(!canOpenCapture(QStringLiteral("vokar_test:X")));
    }

    // ALSA's own reports go through the logger, each text at most once a
    // minute: some repeat with every period and would flood the journal.
    void alsaReportsAreLoggedOnceAMinute()
    {
        installAlsaLogHandler();
        LogCapture log;
        // The same failure is provoked three times, so that an unlimited logger would write the
        // same text again.
        for (int i = 0; i < 3; ++i) {
            snd_pcm_t *pcm = nullptr;
            QVERIFY(snd_pcm_open(&pcm, "vokar_no_such_device", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) <
                    0);
        }
        QVERIFY(log.count("[Audio] ALSA lib") >= 1);
        const QStringList lines = log.lines();
        // A set drops duplicates, so equal sizes mean that no line was logged twice.
        QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), lines.size());
        // A null handler puts ALSA's default one back, so later tests do not report through the
        // logger.
        snd_lib_error_set_handler(nullptr);
    }

    // Opening ALSA's file plugin for playback would create its output file. The missing file
    // therefore shows that the name was turned down before ALSA acted on it.
    void refusedNameCreatesNoFile()
    {
        AudioEngine engine;
        engine.init(48000, 1, 32000, 5, 20);
        engine.setOutputDevice(QStringLiteral("file:") + path("evil.raw"));
        QVERIFY(!engine.openPlayback());
        QVERIFY(!QFile::exists(path("evil.raw")));
    }

    // Runs a 1000 Hz tone from the capture file through the engine's encoder and back through a
    // separate decoder. Ten polls take ten frames of 960 samples, 200 ms of the one second
    // written.
    void capturedToneEncodesToTheSameTone()
    {
        writeCapture(sineFrame(48000, 1000.0, 48000, 10000.0));
        AudioEngine engine;
        driveByHand(engine);
        QVERIFY(engine.init(48000, 1, 32000, 5, 20));
        engine.setInputDevice(QStringLiteral("vokar_test"));
        QVERIFY(engine.openCapture());
        QCOMPARE(engine.sampleRate(), 48000);
        QCOMPARE(engine.captureChannels(), 1);
        QSignalSpy encoded(&engine, &AudioEngine::audioEncoded);
        for (int i = 0; i < 10; ++i)
            engine.capturePath().onInputReadyRead();
        QCOMPARE(encoded.size(), 10);
        // The meter falls two points per dB from 100 at full scale, so 100 - 2 * 13.3 gives about
        // 73.
        QVERIFY(qAbs(engine.inputLevel - 73) <= 1); // RMS 7071, about -13.3 dBFS

        DecoderPtr decoder = createDecoder(48000, 1);
        QByteArray tail;
        // Every packet is decoded in order, also those left out of the tail, because an Opus
        // decoder carries state from frame to frame. The tail is five frames, 4800 samples or 100
        // periods of the tone.
        for (int i = 0; i < encoded.size(); ++i) {
            QByteArray pcm;
            QCOMPARE(decodeFrame(decoder.get(), encoded[i][0].toByteArray(), 960, pcm), 960);
            if (i >= 5) // past the codec's start-up
                tail += pcm;
        }
        QVERIFY2(qAbs(zeroCrossingFrequency(tail, 48000) - 1000.0) < 20.0,
                 qPrintable(QString::number(zeroCrossingFrequency(tail, 48000))));
    }

    void sealedFramesReachThePlaybackFileAfterPriming()
    {
        const QByteArray keyText = QByteArray(32, 'p').toBase64();
        AudioEngine engine;
        driveByHand(engine);
        QVERIFY(engine.init(48000, 1, 32000, 5, 20));
        engine.setOutputDevice(QString()); // "default"
        engine.setRoomKey(keyText);
        QVERIFY(engine.openPlayback());
        QCOMPARE(engine.outputRate(), 48000);
        QCOMPARE(engine.outputChannels(), 1);

        EncoderPtr encoder = createEncoder(48000, 1, 32000, 5);
        for (int i = 0; i < 10; ++i) {
            // The offset i * 960 continues the sine where the last frame ended; restarting the
            // phase could add crossings and disturb the measured frequency.
            const QByteArray opus =
                encodeFrame(encoder.get(), sineFrame(960, 1000.0, 48000, 8000.0, i * 960), 960);
            engine.onAudioReceivedFrom(3, ::sealFrame(decodeRoomKey(keyText), opus));
            // One tick per received frame keeps arrival and playout in step without a timer.
            engine.playout().onOutputBufferTimer();
        }
        QVERIFY(engine.isPrimed());
        engine.closePlayback(); // drains into the file

        const QByteArray played = readPlayback();
        // Primed by the fifth frame, the card took its four periods; a
        // device without a clock gets no more than the system clock allows.
        QVERIFY(played.size() >= 2 * 1920);
        // Two mono frames are 1920 samples, 40 ms, and hold 40 periods of the tone. That short
        // stretch is why the tolerance is wider than in the capture test.
        const QByteArray audio = played.left(2 * 1920);
        QVERIFY(qAbs(zeroCrossingFrequency(audio, 48000) - 1000.0) < 30.0);
    }
};

QTEST_GUILESS_MAIN(TestEngineAlsa)
#include "test_engine_alsa.moc"
