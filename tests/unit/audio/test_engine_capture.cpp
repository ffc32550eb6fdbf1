/*
 * Drives the engine's capture side over a fake sound card, one poll at a time, and checks what
 * becomes of the samples. A test queues PCM in the fake device, calls poll(), and then looks at
 * the bytes left in the device, the input level and the signals the engine sent. init() gives each
 * test a fresh engine with an open capture device, and a test that needs another device builds the
 * engine again. At 48 kHz and 20 ms a frame is 960 samples, which is 1920 bytes in mono.
 */
#include "audio/codec.h"
#include "audio/engine.h"
#include "audio/gain.h"
#include "audio/sealing.h"
#include "audio/tone.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/testroot.h"
#include "transport/sodium.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>

namespace {

// Fills all channels with one value, so that the RMS equals the value's magnitude and the expected
// level can be worked out by hand.
QByteArray constantFrames(int frames, int channels, qint16 value)
{
    QByteArray pcm(frames * channels * 2, Qt::Uninitialized);
    auto *s = reinterpret_cast<qint16 *>(pcm.data());
    for (int i = 0; i < frames * channels; ++i)
        s[i] = value;
    return pcm;
}

} // namespace

class TestEngineCapture : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    FakeBackend m_backend;
    // Declared after the backend, so it is destroyed first and the backend outlives the engine
    // built on it.
    std::unique_ptr<AudioEngine> m_engine;

    void makeEngine(const FakeDeviceSpec &device)
    {
        // The assignment alone would build the new engine on the shared backend while the old one
        // still stood. Resetting first takes the old one down before that.
        m_engine.reset();
        m_engine = makeDrivenEngine(m_backend, device);
        QVERIFY(m_engine && m_engine->openCapture());
    }
    // Valid only while capture is open: closing it leaves the backend's pointer null. Calling this
    // anew each time also avoids holding a reference across a reopen.
    FakePcm &device() { return *m_backend.capture; }
    // Does by hand the work of one wake-up of the capture timer.
    void poll() { m_engine->capturePath().onInputReadyRead(); }

private slots:
    void initTestCase()
    {
        setTestRoot(m_root.path());
        QVERIFY(CryptoLibrary::instance().load());
    }
    // Starts each test from the default device, with no mute, key or gain left from the test
    // before. Data-driven tests get this for each row.
    void init() { makeEngine(FakeDeviceSpec()); }

    void captureTimerRunsOnlyWhileOpen()
    {
        QVERIFY(m_engine->capturePath().isPolledByTimer());
        m_engine->closeCapture();
        // The null pointer shows that closing released the device itself and did not merely stop
        // the timer.
        QVERIFY(!m_backend.capture);
        QVERIFY(!m_engine->isCaptureOpen());
        QVERIFY(!m_engine->capturePath().isPolledByTimer());
        QVERIFY(m_engine->openCapture());
        QVERIFY(m_engine->capturePath().isPolledByTimer());
    }

    // A poll takes a whole frame or nothing. With 576 samples waiting it leaves them in the
    // device; with 1920 it takes 960 and leaves the other 960 for the next poll.
    void oneWholeFramePerPoll()
    {
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        device().captureData = constantFrames(576, 1, 1000); // 12 ms
        poll();
        QCOMPARE(encoded.size(), 0);
        QCOMPARE(device().captureData.size(), 576 * 2);
        device().captureData += constantFrames(1920 - 576, 1, 1000); // 40 ms in all
        poll();
        QCOMPARE(encoded.size(), 1);
        QCOMPARE(device().captureData.size(), 960 * 2);
    }

    // The level is 100 + 2 * dB relative to full scale, held at 0 for silence. So 3277 is a tenth
    // of full scale, -20 dB, and reads 60, and 328 at -40 dB reads 20. Stereo 6554 and 0 average
    // to 3277 and read 60 again. Gain 50 turns 20000 into 10000, -10.3 dB, which reads 79; gain
    // 200 would give 40000, which is clipped to full scale and reads 100.
    void levelsAndChannelReduction_data()
    {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("right");
        QTest::addColumn<int>("gain");
        QTest::addColumn<int>("level");
        QTest::newRow("silence is still encoded") << 1 << 0 << 0 << 100 << 0;
        QTest::newRow("3277 reads 60") << 1 << 3277 << 3277 << 100 << 60;
        QTest::newRow("328 reads 20") << 1 << 328 << 328 << 100 << 20;
        QTest::newRow("full scale reads 100") << 1 << 32767 << 32767 << 100 << 100;
        QTest::newRow("stereo averaged") << 2 << 6554 << 0 << 100 << 60;
        QTest::newRow("stereo 1 and -2 gives 0") << 2 << 1 << -2 << 100 << 0;
        QTest::newRow("mic gain 200 saturates") << 1 << 20000 << 20000 << 200 << 100;
        QTest::newRow("mic gain 50") << 1 << 20000 << 20000 << 50 << 79;
    }
    void levelsAndChannelReduction()
    {
        QFETCH(int, channels);
        QFETCH(int, left);
        QFETCH(int, right);
        QFETCH(int, gain);
        QFETCH(int, level);
        FakeDeviceSpec spec;
        spec.channels = {unsigned(channels)};
        // Replaces the engine from init(), whose device was opened before this row's channel count
        // was known.
        makeEngine(spec);
        QCOMPARE(m_engine->captureChannels(), channels);
        m_engine->micGain = gain;
        QByteArray block(960 * channels * 2, Qt::Uninitialized);
        auto *s = reinterpret_cast<qint16 *>(block.data());
        for (int i = 0; i < 960; ++i) {
            // With one channel the index is simply i; with two, left samples take the even places
            // and right samples the odd ones.
            s[i * channels] = qint16(left);
            if (channels == 2)
                s[i * 2 + 1] = qint16(right);
        }
        device().captureData = block;
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        poll();
        QCOMPARE(m_engine->inputLevel, level);
        // Holds for the silent rows too: a wanted uplink sends a packet for silence as well.
        QCOMPARE(encoded.size(), 1);
    }

    // Gain, then the uplink tone, then the meter and the encoder: a second
    // encoder fed the frame shaped the same way yields the same packets.
    void uplinkIsShapedBeforeTheEncoder()
    {
        m_engine->micGain = 150;
        m_engine->setTxTone(6.0f, -3.0f, 4.0f);
        // The encoder and the tone filter both keep state between frames. The reference pair must
        // therefore have the same settings as the engine's and see the same frames from the first
        // one on, or the packets would differ.
        EncoderPtr reference = createEncoder(48000, 1, 32000, 5);
        ToneEq tone = designTone(48000.0f, 6.0f, -3.0f, 4.0f);
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        for (int i = 0; i < 3; ++i) {
            QByteArray frame = sineFrame(960, 1000.0, 48000, 9000.0, i * 960);
            device().captureData = frame;
            poll();
            // The order matters because gain clips: a frame amplified after the tone filter could
            // come out different from one amplified before it.
            applyMicGain(frame, 150);
            tone.process(frame);
            // Compares with the shaped frame, so a meter placed ahead of the gain or the tone
            // would show here.
            QCOMPARE(m_engine->inputLevel, measureLevel(frame));
            QCOMPARE(encoded.size(), i + 1);
            QCOMPARE(encoded.last().first().toByteArray(), encodeFrame(reference.get(), frame, 960));
        }
    }

    // Nobody takes the uplink: the frames are still read and metered, but
    // not encoded; wanted again, the next frame goes out.
    void encodesOnlyWhileTheUplinkIsWanted()
    {
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        QSignalSpy withheld(m_engine.get(), &AudioEngine::voiceWithheld);
        // With this key an encoded frame would end up as voiceWithheld and not as audioEncoded.
        // Counting both signals as zero thus shows that encoding was skipped, not just that
        // sending was.
        m_engine->setRoomKey(QByteArray(31, 'r').toBase64()); // would withhold every encoded frame
        m_engine->setUplinkWanted(false);
        device().captureData = constantFrames(3 * 960, 1, 3277);
        for (int i = 0; i < 3; ++i)
            poll();
        QVERIFY(device().captureData.isEmpty());
        QCOMPARE(m_engine->inputLevel, 60);
        QCOMPARE(encoded.size() + withheld.size(), 0);

        // The key has to go before the uplink is wanted again, or the next frame would be
        // withheld.
        m_engine->setRoomKey(QByteArray());
        m_engine->setUplinkWanted(true);
        device().captureData = constantFrames(960, 1, 3277);
        poll();
        QCOMPARE(encoded.size(), 1);
    }

    // An over begins as a fresh encoder would begin it, with nothing of the
    // last over's final milliseconds: after a loud over and a pause, the
    // first frame of silence decodes to silence.
    void anOverStartsFromAFreshEncoder()
    {
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        for (int i = 0; i < 5; ++i) {
            device().captureData = sineFrame(960, 700.0, 48000, 20000.0, i * 960);
            poll();
        }
        m_engine->setUplinkWanted(false);
        // Fifty silent frames make a pause of one second, during which frames are read but not
        // encoded.
        for (int i = 0; i < 50; ++i) {
            device().captureData = constantFrames(960, 1, 0);
            poll();
        }
        m_engine->setUplinkWanted(true);
        const QByteArray silence = constantFrames(960, 1, 0);
        device().captureData = silence;
        poll();
        // Five packets from the loud over and one from the new one; the pause added none.
        QCOMPARE(encoded.size(), 6);
        const QByteArray first = encoded.last().first().toByteArray();
        EncoderPtr fresh = createEncoder(48000, 1, 32000, 5);
        // Identical bytes show that no encoder state survived from the loud over, which the
        // decoded level alone could not prove.
        QCOMPARE(first, encodeFrame(fresh.get(), silence, 960));
        DecoderPtr decoder = createDecoder(48000, 1);
        QByteArray pcm;
        QCOMPARE(decodeFrame(decoder.get(), first, 960, pcm), 960);
        QCOMPARE(measureLevel(pcm), 0);
    }

    // An idle uplink on a silent radio lets the device gather a few frames
    // per wake-up; sound or an over brings back one wake-up a frame.
    void idleSilenceWakesOnceForAFewFrames()
    {
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        // availMin is the number of waiting samples at which the device wakes its reader: one
        // frame here, and five frames or 100 ms while idle and silent.
        QCOMPARE(device().availMin, 960ul);
        m_engine->setUplinkWanted(false);
        QCOMPARE(device().availMin, 5 * 960ul);
        // Sound shortens the wake-up distance even though the uplink is still not wanted, and the
        // next silent frame lengthens it again.
        device().captureData = constantFrames(960, 1, 3277);
        poll();
        QCOMPARE(device().availMin, 960ul);
        device().captureData = constantFrames(960, 1, 0);
        poll();
        QCOMPARE(device().availMin, 5 * 960ul);

        // What waits in the device when the over begins was captured before it.
        device().captureData = constantFrames(3 * 960, 1, 3277) + constantFrames(100, 1, 0);
        // Starting the over takes the three whole frames out of the device. They are metered,
        // hence the level of 60, but not sent. The 100 samples of an unfinished frame stay behind
        // as 200 bytes and become the start of the first frame of the over.
        m_engine->setUplinkWanted(true);
        QCOMPARE(device().availMin, 960ul);
        QCOMPARE(device().captureData.size(), 200);
        QCOMPARE(m_engine->inputLevel, 60);
        QCOMPARE(encoded.size(), 0);
    }

    void mutedCaptureIsNotReadAndRecoversAfterwards()
    {
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        // An arbitrary mark: if the muted poll touched the meter, 33 would not survive.
        m_engine->inputLevel = 33;
        m_engine->setMicMuted(true);
        device().captureData = constantFrames(960, 1, 3277);
        poll();
        QCOMPARE(device().captureData.size(), 960 * 2);
        QCOMPARE(m_engine->inputLevel, 33);
        QCOMPARE(encoded.size(), 0);

        // Unmuted, the overrun device is only recovered and restarted.
        m_engine->setMicMuted(false);
        // ALSA reports an overrun as -EPIPE. The override makes the fake report it although a full
        // frame is still queued.
        device().availOverride = -EPIPE;
        const int starts = device().starts;
        poll();
        QCOMPARE(device().lastRecoverCode, -EPIPE);
        QCOMPARE(device().starts, starts + 1);
        QCOMPARE(encoded.size(), 0);
        // With -1 the fake goes back to reporting the data it really holds, so the frame queued
        // during the mute is now encoded.
        device().availOverride = -1;
        poll();
        QCOMPARE(encoded.size(), 1);
    }

    void failedReadIsRecovered()
    {
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        device().captureData = constantFrames(3 * 960, 1, 3277);
        // The error affects a single read: the test never clears it, and yet the two polls that
        // follow succeed.
        device().readError = -EIO;
        poll();
        QCOMPARE(encoded.size(), 0);
        QCOMPARE(device().lastRecoverCode, -EIO);
        // The hiccup costs that one poll; the next frames are captured.
        poll();
        poll();
        QCOMPARE(encoded.size(), 2);
    }

    // The device announces 960 samples but delivers 500. The partial block is neither encoded nor
    // metered, so the level stays at its initial 0.
    void shortReadIsDropped()
    {
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        device().availOverride = 960;
        device().captureData = constantFrames(500, 1, 1000);
        poll();
        QCOMPARE(encoded.size(), 0);
        QCOMPARE(m_engine->inputLevel, 0);
    }

    void framesAreSealedUnderTheRoomKey()
    {
        const QByteArray keyText = QByteArray(32, 'r').toBase64();
        m_engine->setRoomKey(keyText);
        QSignalSpy encoded(m_engine.get(), &AudioEngine::audioEncoded);
        // Two frames at once, read by the two polls below, give two packets sealed under the same
        // key.
        device().captureData = sineFrame(1920, 1000.0, 48000, 8000.0);
        poll();
        poll();
        QCOMPARE(encoded.size(), 2);
        const QByteArray first = encoded[0][0].toByteArray();
        const QByteArray second = encoded[1][0].toByteArray();
        // The nonce stands at the front of a sealed frame. It must differ from frame to frame,
        // since repeating one under the same key would break the encryption.
        QVERIFY(first.left(kSealNonceSize) != second.left(kSealNonceSize));
        QByteArray plain;
        QVERIFY(::openFrame(decodeRoomKey(keyText), first, plain));
        // Sealing adds a fixed number of bytes, so the opened packet is shorter by exactly that.
        QCOMPARE(plain.size(), first.size() - kSealOverhead);
        DecoderPtr decoder = createDecoder(48000, 1);
        QByteArray pcm;
        QCOMPARE(decodeFrame(decoder.get(), plain, 960, pcm), 960);

        // A key that is not 32 bytes long would put the voice in the clear:
        // nothing goes out, and the engine says so.
        QSignalSpy withheld(m_engine.get(), &AudioEngine::voiceWithheld);
        // Valid base64, but of 31 bytes. The engine treats this as a key it cannot use, not as a
        // room without one.
        m_engine->setRoomKey(QByteArray(31, 'r').toBase64());
        QVERIFY(!m_engine->canSendVoice());
        device().captureData = sineFrame(960, 1000.0, 48000, 8000.0);
        poll();
        // The count stays at two while voiceWithheld rises to one: the frame was processed but did
        // not leave.
        QCOMPARE(encoded.size(), 2);
        QCOMPARE(withheld.size(), 1);

        // A room without a key sends plain Opus.
        m_engine->setRoomKey(QByteArray());
        QVERIFY(m_engine->canSendVoice());
        device().captureData = sineFrame(960, 1000.0, 48000, 8000.0);
        poll();
        QCOMPARE(encoded.size(), 3);
        // Decodes without being opened first, which shows that the packet carries no seal.
        QVERIFY(decodeFrame(decoder.get(), encoded[2][0].toByteArray(), 960, pcm) == 960);
    }
};

QTEST_GUILESS_MAIN(TestEngineCapture)
#include "test_engine_capture.moc"
