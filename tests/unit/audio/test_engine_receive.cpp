#include "audio/agc.h"
#include "audio/buffer.h"
#include "audio/codec.h"
#include "audio/engine.h"
#include "audio/gain.h"
#include "audio/sealing.h"
#include "audio/tone.h"
#include "tests/support/fakes/audiofake.h"
#include "tests/support/fakes/testroot.h"
#include "transport/sodium.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <climits>

namespace {

const QByteArray kKeyText = QByteArray(32, 'k').toBase64();

// Encoded 20 ms frames of a continuous 1 kHz tone at 48000 Hz.
class ToneSource
{
public:
    ToneSource() : m_encoder(createEncoder(48000, 1, 32000, 5)) {}
    QByteArray next()
    {
        const QByteArray pcm = sineFrame(960, 1000.0, 48000, 8000.0, m_offset);
        m_offset += 960;
        return encodeFrame(m_encoder.get(), pcm, 960);
    }

private:
    EncoderPtr m_encoder;
    int m_offset = 0;
};

// A valid Opus packet (20 ms of silence, a few bytes) padded to exactly
// `size` bytes.
QByteArray paddedPacket(int size)
{
    EncoderPtr encoder = createEncoder(48000, 1, 6000, 5);
    QByteArray packet = encodeFrame(encoder.get(), QByteArray(1920, '\0'), 960);
    if (size == 1)
        return packet.left(1); // the table-of-contents byte alone: one empty frame
    QByteArray out = packet;
    out.resize(size);
    if (opus_packet_pad(reinterpret_cast<unsigned char *>(out.data()), packet.size(), size) != OPUS_OK)
        return {};
    return out;
}

// Code 3 with a frame count of 0: a packet the decoder always refuses.
const QByteArray kInvalidPacket = QByteArray::fromHex("03000000000000000000");

} // namespace

class TestEngineReceive : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    FakeBackend m_backend;
    std::unique_ptr<AudioEngine> m_engine;
    ToneSource m_tone;

    // Priming silence the open wrote; audio written by ticks follows it.
    int m_primingBytes = 0;

    void openWith(const FakeDeviceSpec &spec, int playbackRetryMs = INT_MAX)
    {
        m_engine.reset();
        m_engine = makeDrivenEngine(m_backend, spec, playbackRetryMs);
        QVERIFY(m_engine);
        m_engine->setClock([this] { return m_now; });
        QVERIFY(m_engine->openPlayback());
        m_primingBytes = m_backend.playback->written.size();
    }
    // One frame duration: the card plays a frame and the tick refills it.
    void tick()
    {
        if (m_backend.playback)
            m_backend.playback->consume(960);
        m_engine->playout().onOutputBufferTimer();
    }
    qint64 m_now = 1'700'000'000'000;
    void receive(uint user, int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
            m_engine->onAudioReceivedFrom(user, m_tone.next());
    }
    QByteArray playedAudio() const { return m_backend.playback->written.mid(m_primingBytes); }

private slots:
    void initTestCase()
    {
        setTestRoot(m_root.path());
        QVERIFY(CryptoLibrary::instance().load());
    }
    void init() { openWith(FakeDeviceSpec()); }

    void primesAfterFiveFramesAndKeepsTheCardFull()
    {
        MessageLog log;
        receive(7, 4);
        tick();
        QVERIFY(!m_engine->isPrimed());
        QCOMPARE(playedAudio().size(), 0);

        // The fifth frame primes and fills the card's six periods (three
        // frames) at once.
        receive(7);
        QVERIFY(m_engine->isPrimed());
        QCOMPARE(playedAudio().size(), 6 * 960);
        QCOMPARE(m_backend.playback->writeSizes.last(), 480L);
        QCOMPARE(
            log.count("[Audio] SW buffer primed | serverSR: 48000 | outputRate: 48000 | ratio: \"1.00\" | "
                      "bufSize: 9600 bytes"),
            1);
        tick();
        QCOMPARE(playedAudio().size(), 6 * 960 + 1920);

        // Muted by the operator with audio still buffered: nothing more plays.
        receive(7, 3);
        m_engine->setSpeakerMuted(true);
        for (int i = 0; i < 3; ++i)
            tick();
        QCOMPARE(playedAudio().size(), 6 * 960 + 1920);
    }

    void closeNeverWaitsOnACardThatTakesNothing()
    {
        // The card holds audio and never plays it (a hung sound server): the
        // close gives it a moment, then drops it, and never drains, which
        // would wait for as long as the card takes.
        receive(7, 6);
        tick();
        QCOMPARE(playedAudio().size(), 6 * 960 + 1920);
        m_backend.playbackDrainsAtClose.clear();
        m_engine->closePlayback();
        QCOMPARE(m_backend.playbackDrainsAtClose, QVector<int>{0});
        QVERIFY(!m_engine->isPlaybackOpen());
    }

    // A dry buffer while the talker's frames keep coming is filled by his
    // decoder's concealment, three frames at most; then silence, and the
    // buffer primes again before playing on. Half a second without frames
    // stops the card.
    void drySpellIsConcealedThenSilentThenStops()
    {
        // Five frames of voice, then the buffer runs dry while the talker
        // counts as talking: three frames of concealment, then silence.
        receive(7, 5);
        for (int i = 0; i < 7; ++i)
            tick();
        const QByteArray played = playedAudio();
        QCOMPARE(played.size(), 10 * 1920);
        auto level = [&](int frame) { return measureLevel(played.mid(frame * 1920, 1920)); };
        // Concealment fades the tone out but never drops it to nothing at once.
        QVERIFY2(level(5) > 40, qPrintable(QString::number(level(5))));
        QCOMPARE(level(9), 0);
        QVERIFY(!m_engine->isPrimed());
        QVERIFY(m_engine->isPlayoutRunning());
        m_now += 500;
        tick();
        QVERIFY(!m_engine->isPlayoutRunning());
        QVERIFY(m_backend.playback->drops >= 1);

        // A talker silent for 100 ms or more is not concealed.
        openWith(FakeDeviceSpec());
        receive(7, 5);
        tick();
        tick();
        QCOMPARE(m_engine->bufferedBytes(), 0);
        m_now += 100;
        tick();
        QCOMPARE(playedAudio().size(), 6 * 960 + 3 * 1920);
        QCOMPARE(measureLevel(playedAudio().right(1920)), 0);
    }

    // A loop held up for longer than the card's queue finds the card run
    // dry and the talker's frames waiting: the card is filled with them,
    // without silence and without priming again.
    void aStalledLoopResumesWithTheWaitingFrames()
    {
        receive(7, 5);
        QVERIFY(m_engine->isPrimed());
        m_backend.playback->queued = 0;
        m_backend.playback->availOverride = -EPIPE;
        m_now += 100;
        tick();
        QCOMPARE(m_backend.playback->recovers, 1);
        receive(7, 5);
        tick();
        QVERIFY(m_engine->isPrimed());
        const QByteArray resumed = playedAudio().mid(6 * 960);
        QCOMPARE(resumed.size(), 6 * 960);
        for (int period = 0; period < 6; ++period)
            QVERIFY2(measureLevel(resumed.mid(period * 960, 960)) > 40, qPrintable(QString::number(period)));
    }

    void keepsTheNewestTenFrames()
    {
        // A parallel decoder fed the same packets yields the same samples.
        DecoderPtr reference = createDecoder(48000, 1);
        QByteArray all;
        for (int i = 0; i < 13; ++i) {
            const QByteArray packet = m_tone.next();
            QByteArray pcm;
            QCOMPARE(decodeFrame(reference.get(), packet, 960, pcm), 960);
            all += pcm;
            m_engine->onAudioReceivedFrom(7, packet);
        }
        QCOMPARE(m_engine->bufferedBytes(), 10 * 1920);
        const QByteArray expected = all.mid(3 * 1920, 1920);
        tick();
        // Three frames went to the card's six periods when the fifth primed
        // the buffer; the newest ten, 3 to 12, wait behind them.
        QCOMPARE(playedAudio().mid(6 * 960, 1920), expected);
        QCOMPARE(m_engine->bufferedBytes(), 9 * 1920);
    }

    // Speaker gain, then AGC, then the downlink tone, before the buffer; the
    // meter reads the shaped frame and falls by 5 per tick, also once closed.
    void downlinkIsShapedBeforeTheBuffer()
    {
        m_engine->speakerGain = 150;
        m_engine->agcEnabled = true;
        m_engine->setRxTone(4.0f, -3.0f, 5.0f);
        DecoderPtr reference = createDecoder(48000, 1);
        ToneEq tone = designTone(48000.0f, 4.0f, -3.0f, 5.0f);
        float agcGain = 1.0f;
        QByteArray expected;
        QByteArray last;
        for (int i = 0; i < 5; ++i) {
            const QByteArray packet = m_tone.next();
            QCOMPARE(decodeFrame(reference.get(), packet, 960, last), 960);
            applySpeakerGain(last, 150);
            applyAgc(last, agcGain);
            tone.process(last);
            expected += last;
            m_engine->onAudioReceivedFrom(7, packet);
        }
        QVERIFY(agcGain != 1.0f);
        QCOMPARE(m_engine->agcGain, agcGain);
        const int level = measureLevel(last);
        QVERIFY(level > 10);
        QCOMPARE(m_engine->outputLevel, level);

        m_engine->inputLevel = 3;
        tick();
        QCOMPARE(playedAudio(), expected.left(6 * 960 + 1920));
        QCOMPARE(m_engine->outputLevel, level - 5);
        QCOMPARE(m_engine->inputLevel, 0);
        m_engine->closePlayback();
        tick();
        QCOMPARE(m_engine->outputLevel, level - 10);
    }

    void payloadSizesAndMuting_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<bool>("muted");
        QTest::addColumn<bool>("decoded");
        QTest::newRow("9 bytes plain dropped") << 9 << false << false << false;
        QTest::newRow("10 bytes plain decoded") << 10 << false << false << true;
        QTest::newRow("speaker muted") << 60 << false << true << false;
        QTest::newRow("sealed 41 bytes decoded") << 41 << true << false << true;
        QTest::newRow("sealed empty frame dropped") << 40 << true << false << false;
    }
    void payloadSizesAndMuting()
    {
        QFETCH(int, size);
        QFETCH(bool, sealed);
        QFETCH(bool, muted);
        QFETCH(bool, decoded);
        const int plainSize = sealed ? size - kSealOverhead : size;
        QByteArray payload = plainSize > 0 ? paddedPacket(plainSize) : QByteArray();
        if (sealed) {
            m_engine->setRoomKey(kKeyText);
            QVERIFY(m_engine->isKeyValid());
            payload = ::sealFrame(decodeRoomKey(kKeyText), payload);
        }
        QCOMPARE(payload.size(), size);
        m_engine->setSpeakerMuted(muted);
        m_engine->onAudioReceivedFrom(7, payload);
        QCOMPARE(m_engine->decoderCount(), decoded ? 1 : 0);
        QCOMPARE(m_engine->bufferedBytes(), decoded ? 1920 : 0);
    }

    void frameSealedUnderAnotherKeyIsDropped()
    {
        m_engine->setRoomKey(kKeyText);
        const QByteArray other(32, 'x');
        m_engine->onAudioReceivedFrom(7, ::sealFrame(other, m_tone.next()));
        QCOMPARE(m_engine->bufferedBytes(), 0);
        // A key that does not decode to 32 bytes turns sealing off: plain frames play.
        m_engine->setRoomKey(QByteArray(31, 'k').toBase64());
        QVERIFY(!m_engine->isKeyValid());
        receive(7);
        QCOMPARE(m_engine->bufferedBytes(), 1920);
    }

    void decodersPerSpeakerUntilReset()
    {
        MessageLog log;
        receive(7);
        receive(7);
        QCOMPARE(log.count("[Audio] Decoder created userId: 7 SR: 48000 | total: 1"), 1);
        receive(8);
        QCOMPARE(log.count("[Audio] Decoder created userId: 8 SR: 48000 | total: 2"), 1);
        QCOMPARE(m_engine->decoderCount(), 2);

        receive(7, 3);
        tick();
        QVERIFY(m_engine->isPrimed());
        // Leaving a room: buffers and decoders go, priming starts over.
        m_engine->clearBuffers();
        m_engine->resetDecoder();
        QCOMPARE(m_engine->decoderCount(), 0);
        QCOMPARE(m_engine->bufferedBytes(), 0);
        QVERIFY(!m_engine->isPrimed());
        receive(7);
        QCOMPARE(log.count("[Audio] Decoder created userId: 7 SR: 48000 | total: 1"), 2);
        const int played = playedAudio().size();
        tick();
        QCOMPARE(measureLevel(playedAudio().mid(played)), 0);

        // A quality change: the speaker's next frame, at the new rate, gets a
        // decoder of that rate and plays.
        m_engine->applyAudioQuality(16000, 24000, 5, 20);
        QTRY_VERIFY(m_engine->isPlaybackOpen());
        EncoderPtr encoder = createEncoder(16000, 1, 24000, 5);
        // The converter holds back a few samples for its taps: the sixth primes.
        for (int i = 0; i < 6; ++i)
            m_engine->onAudioReceivedFrom(
                7, encodeFrame(encoder.get(), sineFrame(320, 1000.0, 16000, 8000.0, 320 * i), 320));
        QCOMPARE(log.count("[Audio] Decoder created userId: 7 SR: 16000 | total: 1"), 1);
        QVERIFY(m_engine->isPrimed());
        m_primingBytes = 0;
        QCOMPARE(playedAudio().size(), 6 * 960);
    }

    void roomRateDecodedBesideA16kCapture()
    {
        // The capture card takes 16000 Hz only; the room stays at 48000.
        FakeDeviceSpec capture;
        capture.rates = {16000};
        m_backend.devices.insert(QStringLiteral("in"), capture);
        m_engine->setInputDevice(QStringLiteral("in"));
        QVERIFY(m_engine->openCapture());
        QCOMPARE(m_engine->sampleRate(), 16000);
        QCOMPARE(m_engine->serverSampleRate(), 48000);
        receive(7);
        QCOMPARE(m_engine->bufferedBytes(), 1920);
    }

    void decodeErrorsLoggedFiveTimesPerProcess()
    {
        MessageLog log;
        for (int i = 0; i < 7; ++i)
            m_engine->onAudioReceivedFrom(9, kInvalidPacket);
        QCOMPARE(log.count("[Audio] Decode err userId 9 :"), 5);
        QCOMPARE(m_engine->bufferedBytes(), 0);
        // The count belongs to the process, not to the engine.
        openWith(FakeDeviceSpec());
        m_engine->onAudioReceivedFrom(9, kInvalidPacket);
        QCOMPARE(log.count("[Audio] Decode err"), 5);
    }

    void floodOfSpeakersIsBounded()
    {
        for (uint user = 1; user <= 200; ++user)
            m_engine->onAudioReceivedFrom(user, m_tone.next());
        QCOMPARE(m_engine->decoderCount(), DecoderSet::kDefaultLimit);
    }

    void decoderSetEvictsLeastRecentlyHeard()
    {
        DecoderSet set(3);
        for (quint32 user : {1u, 2u, 3u})
            set.insert(user, createDecoder(48000, 1));
        QVERIFY(set.find(1)); // 1 heard again, so 2 is now the oldest
        set.insert(4, createDecoder(48000, 1));
        QCOMPARE(set.size(), 3);
        QVERIFY(set.contains(1));
        QVERIFY(!set.contains(2));
        QVERIFY(set.contains(3) && set.contains(4));
    }

    void everyDeviceChannelGetsTheSample_data()
    {
        QTest::addColumn<int>("channels");
        QTest::newRow("stereo") << 2;
        // Channels near 1 can still leave a device at its minimum of four.
        QTest::newRow("four channels") << 4;
    }
    void everyDeviceChannelGetsTheSample()
    {
        QFETCH(int, channels);
        FakeDeviceSpec device;
        device.channels = {unsigned(channels)};
        openWith(device);
        QCOMPARE(m_engine->outputChannels(), channels);
        receive(7, 5);
        tick();
        QCOMPARE(m_backend.playback->writeSizes.last(), 480L);
        const QByteArray audio = playedAudio();
        QCOMPARE(audio.size(), (6 * 480 + 960) * channels * 2);
        const auto *s = reinterpret_cast<const qint16 *>(audio.constData());
        bool nonSilent = false;
        for (int i = 0; i < 960; ++i) {
            for (int c = 1; c < channels; ++c)
                QCOMPARE(s[channels * i + c], s[channels * i]);
            nonSilent = nonSilent || s[channels * i] != 0;
        }
        QVERIFY(nonSilent);
    }

    void downlinkConvertedForA44100Device()
    {
        FakeDeviceSpec cd;
        cd.rates = {44100};
        openWith(cd);
        QCOMPARE(m_engine->outputRate(), 44100);
        QCOMPARE(m_engine->outputFrameBytes(), 1764);
        // The converter holds back a few samples for its taps, so the sixth
        // frame primes.
        receive(7, 6);
        QVERIFY(m_engine->isPrimed());
        tick();
        QCOMPARE(m_backend.playback->writeSizes.last(), 441L);
        QVERIFY(qAbs(zeroCrossingFrequency(playedAudio(), 44100) - 1000.0) < 60.0);
    }

    // Primes, then breaks the device for good and plays on for `ticks`
    // ticks with one frame arriving per tick.
    void playOnABrokenDevice(int ticks)
    {
        openWith(FakeDeviceSpec(), 0);
        receive(7, 5);
        m_backend.playback->writeResult = -EIO;
        m_backend.playback->recoverResult = -EIO;
        for (int i = 0; i < ticks; ++i) {
            tick();
            receive(7);
        }
    }

    void persistentWriteFailureGivesUpAndRetriesOnce()
    {
        MessageLog log;
        playOnABrokenDevice(100);
        QVERIFY(m_engine->isPlaybackOpen());
        QCOMPARE(m_engine->underrunCount(), 100);
        tick();
        QVERIFY(!m_engine->isPlaybackOpen());
        QVERIFY(!m_backend.playback); // the handle was closed
        QCOMPARE(log.count("[Audio] Persistent write failure — stopping playback, will retry in 3s"), 1);

        QTRY_VERIFY(m_engine->isPlaybackOpen());
        QCOMPARE(log.count("[Audio] Retrying playback open..."), 1);
        QCOMPARE(m_backend.opened.count(QStringLiteral("default playback")), 2);
    }

    void failedRetryLeavesPlaybackClosed()
    {
        MessageLog log;
        playOnABrokenDevice(0);
        m_backend.devices[QStringLiteral("default")].openError = -EBUSY;
        for (int i = 0; i <= 100; ++i) {
            tick();
            receive(7);
        }
        QVERIFY(!m_engine->isPlaybackOpen());
        QTRY_COMPARE(log.count("[Audio] Retrying playback open..."), 1);
        QTest::qWait(20); // no second retry follows
        QCOMPARE(log.count("[Audio] Retrying playback open..."), 1);
        QVERIFY(!m_engine->isPlaybackOpen());
    }

    void recoveredFailuresRePrimeEvery200()
    {
        MessageLog log;
        receive(7, 5);
        m_backend.playback->writeResult = -EPIPE; // recovery succeeds
        for (int i = 0; i < 199; ++i) {
            tick();
            receive(7);
        }
        QVERIFY(m_engine->isPrimed());
        tick();
        QVERIFY(!m_engine->isPrimed());
        QVERIFY(m_engine->isPlaybackOpen());
        QCOMPARE(log.count("[Audio] Re-priming after 200 underruns"), 1);
        // A write that succeeds ends the run of failures.
        m_backend.playback->writeResult = 0;
        receive(7, 5);
        tick();
        QCOMPARE(m_engine->underrunCount(), 0);
    }

    void bufferArithmetic_data()
    {
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<int>("bytes");
        QTest::newRow("48000 Hz 20 ms") << qint64(48000) << qint64(20) << 1920;
        QTest::newRow("44100 Hz 20 ms") << qint64(44100) << qint64(20) << 1764;
        QTest::newRow("48000 Hz 40 ms") << qint64(48000) << qint64(40) << 3840;
        QTest::newRow("zero rate") << qint64(0) << qint64(20) << 0;
        QTest::newRow("negative duration") << qint64(48000) << qint64(-20) << 0;
        QTest::newRow("huge duration is capped") << qint64(48000) << qint64(INT_MAX) << INT_MAX / 16;
    }
    void bufferArithmetic()
    {
        QFETCH(qint64, rate);
        QFETCH(qint64, ms);
        QFETCH(int, bytes);
        QCOMPARE(frameBytesFor(rate, ms), bytes);
    }

    void trimDropsWholeFramesFromTheFront()
    {
        QByteArray buffer = QByteArray("abcdefghijklmnopqrstuvwxy"); // 25 bytes
        trimToFrames(buffer, 2, 10);
        QCOMPARE(buffer, QByteArray("ghijklmnopqrstuvwxy"));
        trimToFrames(buffer, 0, 10); // a zero frame size must not loop
        QCOMPARE(buffer.size(), 19);
    }
};

QTEST_GUILESS_MAIN(TestEngineReceive)
#include "test_engine_receive.moc"
