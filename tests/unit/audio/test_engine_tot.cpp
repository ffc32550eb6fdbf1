/*
 * Checks the time limit on a talker's over: when an over begins and ends, how expiry mutes the
 * downlink, and how the warning tone reaches the card. TotTracker is first stepped alone with
 * made-up times. The engine tests then send real encoded frames under a hand-moved clock and call
 * the timer handlers directly, so nobody waits for a real 180 s limit. What was played is read
 * from the engine's buffer for voice and from the fake card's written bytes for the tone.
 */
#include "audio/codec.h"
#include "audio/engine.h"
#include "audio/sealing.h"
#include "audio/synth.h"
#include "audio/tot.h"
#include "config/paths.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/testroot.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <climits>

namespace {

// A canonical 44-byte-header WAV file of 16-bit samples.
QByteArray wavFile(quint32 rate, quint16 channels, const QByteArray &samples)
{
    // Both helpers append the lowest byte first, as WAV requires, whatever the byte order of the
    // host.
    QByteArray h;
    const auto le32 = [&h](quint32 v) {
        for (int i = 0; i < 4; ++i)
            h += char((v >> (8 * i)) & 0xff);
    };
    const auto le16 = [&h](quint16 v) {
        h += char(v & 0xff);
        h += char(v >> 8);
    };
    h += "RIFF";
    // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the samples. For 1600
    // bytes of samples it is 1636.
    le32(36 + quint32(samples.size()));
    h += "WAVEfmt ";
    // A 16-byte format block with format code 1, which is uncompressed PCM.
    le32(16);
    le16(1);
    le16(channels);
    le32(rate);
    // Bytes per second, then bytes per sample frame: 16000 and 2 for 8000 Hz mono.
    le32(rate * channels * 2);
    le16(quint16(channels * 2));
    le16(16);
    h += "data";
    le32(quint32(samples.size()));
    return h + samples;
}

} // namespace

class TestEngineTot : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    FakeBackend m_backend;
    // Declared after the backend, so it is destroyed while the backend still exists.
    std::unique_ptr<AudioEngine> m_engine;
    // The engine's clock reads this value. It is not reset between tests and moves only forward,
    // so tests rely on the gaps between frames, not on absolute times.
    qint64 m_now = 1'700'000'000'000;
    EncoderPtr m_encoder = createEncoder(48000, 1, 32000, 5);

    void makeEngine(const FakeDeviceSpec &device)
    {
        m_engine.reset();
        m_engine = makeDrivenEngine(m_backend, device);
        QVERIFY(m_engine);
        m_engine->setClock([this] { return m_now; });
        QVERIFY(m_engine->openPlayback());
        // Opening already wrote priming silence. It is cleared so that `written` starts with what
        // the test itself plays.
        m_backend.playback->written.clear();
        m_backend.playback->writeSizes.clear();
    }
    // One frame of `user` arriving `afterMs` after the previous one; true when it was played.
    bool frame(uint user, qint64 afterMs = 20)
    {
        m_now += afterMs;
        // A frame that passes adds its decoded bytes to the buffer and a dropped one adds nothing,
        // so a changed size means it was played. The buffer is emptied after each frame, so the
        // five frames that would prime it never gather here.
        const int before = m_engine->bufferedBytes();
        const QByteArray packet = encodeFrame(m_encoder.get(), sineFrame(960, 440.0, 48000, 5000.0), 960);
        m_engine->onAudioReceivedFrom(user, packet);
        const bool played = m_engine->bufferedBytes() != before;
        m_engine->clearBuffers(); // keep the ten-frame bound out of the picture
        return played;
    }
    // Looked up through m_engine at each use, because makeEngine() replaces the engine and a
    // stored reference would dangle.
    DownlinkTimeout &timeout() const { return m_engine->downlinkTimeout(); }
    QTimer *expiryTimer() const { return timeout().expiryTimer(); }
    QTimer *warningTimer() const { return timeout().warningTimer(); }
    QTimer *overEndTimer() const { return timeout().overEndTimer(); }
    // These two call the handlers directly in place of a timer firing. The timers themselves are
    // only inspected for being active and for their interval.
    void expire() { timeout().onTotExpired(); }
    void warn() { timeout().onTotWarning(); }

private slots:
    void initTestCase() { setTestRoot(m_root.path()); }
    void init()
    {
        // warningPlaysTheWavFile() leaves its file behind; the tests of the synthetic tone would
        // find it and play it instead.
        QFile::remove(totWarningPath());
        makeEngine(FakeDeviceSpec());
    }

    // Each event is "<user>@<ms after the previous>" or "X" (the time-out
    // fires); each code says what the frame did: N new over, C continuing
    // over, D dropped.
    void overs_data()
    {
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("codes");
        QTest::newRow("continuing over") << QStringList{"7@0", "7@20", "7@499"} << "NCC";
        // The limit is exact: 499 ms still continues the over, 500 ms ends it.
        QTest::newRow("pause of 500 ms starts a new over") << QStringList{"7@0", "7@500", "7@499"} << "NNC";
        QTest::newRow("another user starts a new over")
            << QStringList{"5@0", "6@20", "5@20", "6@20"} << "NNNN";
        QTest::newRow("expiry mutes the talker") << QStringList{"7@0", "X", "7@20", "7@499"} << "NDD";
        // The pause is measured from the last frame that arrived, played or not. Three gaps of 400
        // ms make 1200 ms without ending the over; only the gap of 500 ms does.
        QTest::newRow("dropped frames keep the over alive")
            << QStringList{"7@0", "X", "7@400", "7@400", "7@400", "7@500"} << "NDDDN";
        // User 8 takes the over and the mute ends with it, so user 7 is heard again 20 ms later as
        // a new over.
        QTest::newRow("another user after expiry plays") << QStringList{"7@0", "X", "8@20", "7@20"} << "NNN";
        QTest::newRow("expiry after the talker left") << QStringList{"7@0", "7@600", "X", "7@20"} << "NND";
    }
    void overs()
    {
        QFETCH(QStringList, events);
        QFETCH(QString, codes);
        TotTracker tracker;
        qint64 now = 1'700'000'000'000;
        QString seen;
        for (const QString &event : events) {
            if (event == QLatin1String("X")) {
                tracker.expire();
                continue;
            }
            // "7@499" gives user 7 and moves the time on by 499 ms.
            const QStringList parts = event.split('@');
            now += parts[1].toLongLong();
            const TotTracker::Step step = tracker.step(parts[0].toUInt(), now, 180);
            // `pass` is looked at first, so a dropped frame reads D whatever `newOver` says.
            seen += !step.pass ? 'D' : step.newOver ? 'N' : 'C';
        }
        QCOMPARE(seen, codes);
    }

    void timerIntervals_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("expiryMs");
        QTest::addColumn<int>("warningMs");
        QTest::newRow("unlimited") << 0 << 0 << 0;
        QTest::newRow("negative") << -5 << 0 << 0;
        QTest::newRow("1 s, no warning") << 1 << 1000 << 0;
        // The warning comes ten seconds before expiry, so a limit of 10 s or less leaves no room
        // for it, while 11 s gives 11000 - 10000 = 1000 ms.
        QTest::newRow("10 s, no warning") << 10 << 10000 << 0;
        QTest::newRow("11 s warns after 1 s") << 11 << 11000 << 1000;
        QTest::newRow("180 s warns after 170 s") << 180 << 180000 << 170000;
        // INT_MAX seconds in milliseconds does not fit an int, the type of a QTimer interval, so
        // both values stop at INT_MAX.
        QTest::newRow("absurd limit is capped") << INT_MAX << INT_MAX << INT_MAX;
    }
    void timerIntervals()
    {
        QFETCH(int, seconds);
        QFETCH(int, expiryMs);
        QFETCH(int, warningMs);
        TotTracker tracker;
        const TotTracker::Step step = tracker.step(7, 1'700'000'000'000, seconds);
        // Even without a limit the first frame passes and counts as a new over.
        QVERIFY(step.pass && step.newOver);
        QCOMPARE(step.expiryMs, expiryMs);
        QCOMPARE(step.warningMs, warningMs);

        m_engine->totSeconds = seconds;
        frame(7);
        QCOMPARE(expiryTimer()->isActive(), expiryMs > 0);
        QCOMPARE(warningTimer()->isActive(), warningMs > 0);
        // The interval of a timer that should not run proves nothing, so it is compared only where
        // one is expected.
        if (expiryMs > 0)
            QCOMPARE(expiryTimer()->interval(), expiryMs);
        if (warningMs > 0)
            QCOMPARE(warningTimer()->interval(), warningMs);
    }

    void expiryMutesUntilThePauseEndsTheOver()
    {
        MessageLog log;
        QSignalSpy expired(m_engine.get(), &AudioEngine::totExpired);
        m_engine->totSeconds = 180;
        QVERIFY(frame(7, 0));
        QCOMPARE(log.count("[TOT] Timer started: 180 s untuk userId 7"), 1);
        // A continuing over does not restart the timers.
        expiryTimer()->stop();
        QVERIFY(frame(7));
        QVERIFY(!expiryTimer()->isActive());

        expire();
        QCOMPARE(expired.size(), 1);
        QVERIFY(m_engine->isTotMuted());
        QCOMPARE(log.count("[TOT] Batas waktu tercapai ( 180 s) — downlink di-mute untuk userId 7"), 1);
        QVERIFY(!frame(7, 20));
        // This gap counts from the frame dropped just before, so the mute holds although 519 ms
        // have passed since a frame was last played.
        QVERIFY(!frame(7, 499));
        QVERIFY(!expiryTimer()->isActive());

        QVERIFY(frame(7, 500));
        QVERIFY(!m_engine->isTotMuted());
        // The expiry timer was stopped by hand above and dropped frames left it so; active now
        // means the new over started it.
        QVERIFY(expiryTimer()->isActive() && warningTimer()->isActive());
        QCOMPARE(log.count("[TOT] Timer started: 180 s untuk userId 7"), 2);
    }

    void alternatingTalkersRestartAtEveryFrame()
    {
        m_engine->totSeconds = 60;
        for (int i = 0; i < 10; ++i) {
            QVERIFY(frame(i % 2 ? 6 : 5));
            // Stopped after each frame, so that the last check can only see a timer started by the
            // final frame. The loop ends on user 6, which makes user 5 a change of talker again.
            expiryTimer()->stop();
        }
        QVERIFY(frame(5));
        QVERIFY(expiryTimer()->isActive());
    }

    void aPauseEndsTheOverAndItsTimers()
    {
        QSignalSpy ended(m_engine.get(), &AudioEngine::overEnded);
        QSignalSpy expired(m_engine.get(), &AudioEngine::totExpired);
        m_engine->totSeconds = 180;
        QVERIFY(frame(7, 0));
        QVERIFY(overEndTimer()->isActive());
        QCOMPARE(overEndTimer()->interval(), 500);
        QVERIFY(frame(7));
        QCOMPARE(ended.size(), 0);

        // The talker falls silent: no warning, no expiry for the ended over.
        m_now += 500;
        // Stands in for the timer running out: the clock is already 500 ms on, and the handler is
        // called by hand.
        overEndTimer()->stop();
        timeout().onOverPause();
        QCOMPARE(ended.size(), 1);
        QVERIFY(!expiryTimer()->isActive() && !warningTimer()->isActive());
        timeout().onOverPause();
        QCOMPARE(ended.size(), 1); // once per over

        // Ended even when the next frame comes before the timer noticed.
        QVERIFY(frame(7, 20));
        QVERIFY(expiryTimer()->isActive());
        expire();
        QVERIFY(!frame(7, 20));
        // onOverPause() is not called this time. The frame arriving 500 ms after the dropped one
        // reports the end of the old over itself, which takes the count from 1 to 2.
        QVERIFY(frame(7, 500));
        QCOMPARE(ended.size(), 2);
        QVERIFY(frame(8, 20)); // another user replaces the over without a pause
        QCOMPARE(ended.size(), 2);
        QCOMPARE(expired.size(), 1);
    }

    void onlyAuthenticFramesCountForTheOver()
    {
        const QByteArray keyText = QByteArray(32, 'k').toBase64();
        m_engine->setRoomKey(keyText);
        const QByteArray opus = encodeFrame(m_encoder.get(), sineFrame(960, 440.0, 48000, 5000.0), 960);
        const QByteArray genuine = ::sealFrame(decodeRoomKey(keyText), opus);
        QByteArray forged = genuine;
        // One flipped bit makes authentication fail while the length stays that of a genuine
        // frame.
        forged[forged.size() - 1] = char(forged.at(forged.size() - 1) ^ 1);
        m_engine->totSeconds = 180;
        QSignalSpy ended(m_engine.get(), &AudioEngine::overEnded);

        m_engine->onAudioReceivedFrom(7, genuine);
        expire();
        QVERIFY(m_engine->isTotMuted());
        // A forged frame of anyone neither ends the over nor clears the mute.
        m_now += 20;
        m_engine->onAudioReceivedFrom(8, forged);
        // By now 620 ms have passed since the genuine frame. If forged frames counted, user 8
        // would have taken the over, or this pause would have ended it and lifted the mute.
        m_now += 600;
        m_engine->onAudioReceivedFrom(7, forged);
        QVERIFY(m_engine->isTotMuted());
        QCOMPARE(ended.size(), 0);
        QCOMPARE(m_engine->totUserId(), 7u);
    }

    void warningToneOnlyWhileKeyed()
    {
        MessageLog log;
        QSignalSpy warned(m_engine.get(), &AudioEngine::totWarning);
        bool keyed = false;
        // The gate holds `keyed` by reference, so changing the variable is enough to open it. The
        // signal is sent either way; only the tone depends on the gate.
        m_engine->setWarningToneGate([&keyed] { return keyed; });
        warn();
        QCOMPARE(warned.size(), 1);
        QVERIFY(m_backend.playback->written.isEmpty());
        QCOMPARE(log.count("[TOT] Warning tone skipped — PTT not keyed"), 1);
        keyed = true;
        warn();
        QCOMPARE(warned.size(), 2);
        QVERIFY(!m_backend.playback->written.isEmpty());
    }

    void unlimitedStopsTimersOfAnEarlierSetting()
    {
        m_engine->totSeconds = 60;
        frame(7);
        QVERIFY(expiryTimer()->isActive());
        m_engine->totSeconds = 0;
        // Another user means a new over, and with a limit of 0 that has to stop the timers started
        // for user 7.
        frame(8);
        QVERIFY(!expiryTimer()->isActive() && !warningTimer()->isActive());
    }

    void warningPlaysTheSyntheticTone_data()
    {
        QTest::addColumn<int>("channels");
        QTest::newRow("mono device") << 1;
        QTest::newRow("stereo device") << 2;
        QTest::newRow("four-channel device") << 4;
    }
    // Plays the card down until the tone is out; returns what it wrote.
    QByteArray playOut(int channels)
    {
        // Each turn plays one period of 480 frames and lets the tick refill it. After the first
        // six periods, 28320 frames or 59 periods remain, so 100 turns are enough, and the bound
        // keeps a stuck queue from hanging the test.
        for (int i = 0; i < 100 && m_engine->queuedToneBytes() > 0; ++i) {
            m_backend.playback->consume(480);
            m_engine->playout().onOutputBufferTimer();
        }
        // Cut to the 31200 frames of the tone, 650 ms at 48000 Hz, since silence may follow it.
        return m_backend.playback->written.left(31200 * channels * 2);
    }

    // The tone is queued and goes out at the card's pace: the warning
    // returns at once with the card's few periods filled.
    void warningPlaysTheSyntheticTone()
    {
        QFETCH(int, channels);
        FakeDeviceSpec device;
        device.channels = {unsigned(channels)};
        makeEngine(device);
        MessageLog log;
        QSignalSpy warned(m_engine.get(), &AudioEngine::totWarning);
        warn();
        QCOMPARE(warned.size(), 1);
        QCOMPARE(m_backend.playback->written.size(), 6 * 480 * channels * 2);
        // The queue holds one channel at two bytes a sample, 56640 bytes here for any device; the
        // channels are multiplied only on the way to the card.
        QCOMPARE(m_engine->queuedToneBytes(), (31200 - 6 * 480) * 2);
        const QByteArray out = playOut(channels);
        QCOMPARE(out.size(), 31200 * channels * 2);
        // Frame by frame the tone itself, on every channel of the device.
        const QByteArray mono = synthWarningTone(48000, 1);
        const auto *s = reinterpret_cast<const qint16 *>(out.constData());
        const auto *t = reinterpret_cast<const qint16 *>(mono.constData());
        // Samples are interleaved: on four channels, frame 10 is samples 40 to 43, and all four
        // must equal t[10].
        for (int i = 0; i < 31200; ++i) {
            for (int c = 0; c < channels; ++c)
                QCOMPARE(s[channels * i + c], t[i]);
        }
        QCOMPARE(log.count("[TOT] File WAV tidak ditemukan, pakai tone sintetis:"), 1);
        QCOMPARE(log.count("[TOT] Warning tone sintetis 880Hz, 3 beep, 90% vol"), 1);
    }

    void warningPlaysTheWavFile()
    {
        FakeDeviceSpec stereo;
        stereo.channels = {2};
        makeEngine(stereo);
        QDir().mkpath(soundsDir());
        QFile file(totWarningPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray samples;
        // 800 samples at 8000 Hz last 100 ms, which become 4800 frames at 48000 Hz.
        for (int i = 0; i < 800; ++i)
            samples += QByteArray::fromHex("2823"); // 9000
        file.write(wavFile(8000, 1, samples));
        // Closed before the warning so that the samples are flushed to disk when the engine reads
        // the file.
        file.close();

        MessageLog log;
        warn();
        const QByteArray out = playOut(2).left(4800 * 4);
        QCOMPARE(out.size(), 4800 * 4); // 8000 -> 48000 Hz, two channels
        const auto *s = reinterpret_cast<const qint16 *>(out.constData());
        // The boost of 4 would give 36000, so the sample saturates at 32767. Frame 2400 lies in
        // the middle of the sound, away from any edge effects of resampling.
        QCOMPARE(s[2 * 2400], qint16(32767));
        QCOMPARE(s[2 * 2400 + 1], qint16(32767));
        QCOMPARE(log.count("[TOT] WAV resampled 8000 -> 48000"), 1);
        QCOMPARE(log.count("[TOT] Warning tone dari WAV:"), 1);
        QCOMPARE(log.count("| SR: 8000 | ch: 1 | size: 1600 bytes | boost: 4 x"), 1);
    }

    void warningWithoutDeviceOrWhileMuted()
    {
        MessageLog log;
        QSignalSpy warned(m_engine.get(), &AudioEngine::totWarning);
        m_engine->setSpeakerMuted(true);
        warn();
        // Read before closePlayback(), after which the backend has no playback object left to look
        // at.
        QVERIFY(m_backend.playback->written.isEmpty());
        m_engine->setSpeakerMuted(false);
        m_engine->closePlayback();
        warn();
        QCOMPARE(warned.size(), 2);
        QCOMPARE(log.count("[TOT] Warning tone tidak bisa diputar: ALSA tidak siap atau speaker muted"), 2);
    }

    // Over a talker's audio the tone is mixed in, saturating.
    void toneIsMixedOverTheRoom()
    {
        // Exactly the card's six periods of 480 samples, so the whole tone goes out at once and
        // nothing stays queued. Two bytes of 0x01 make the sample 0x0101, and with no voice
        // buffered it arrives unchanged.
        m_engine->playTone(QByteArray(6 * 480 * 2, '\x01'), 1);
        const auto *s = reinterpret_cast<const qint16 *>(m_backend.playback->written.constData());
        QCOMPARE(s[0], qint16(0x0101));
        QCOMPARE(m_engine->queuedToneBytes(), 0);
        // No frame was received, so the tone alone has started the playout.
        QVERIFY(m_engine->isPlayoutRunning());
    }
};

QTEST_GUILESS_MAIN(TestEngineTot)
#include "test_engine_tot.moc"
