/*
 * Checks that the quality limits agree with what the codec library takes, and that the device
 * buffers are long enough for a frame. One table feeds rate, bitrate, complexity and frame
 * duration to refusedQualityField and expects the name of the refused field. A second test takes
 * accepted rates and durations through real encoders and decoders, so the limits cannot drift from
 * the library. The last pair checks lower bounds of the buffer lengths for the same durations.
 */
#include "audio/codec.h"
#include "audio/quality.h"

#include <QtTest>

// Which announced qualities the codec takes, and buffers that fit them.
class TestQuality : public QObject
{
    Q_OBJECT
private slots:
    void refusedField_data();
    void refusedField();
    void everyAcceptedQualityMakesCodecs();
    void buffersHoldThresholdAndFrame_data();
    void buffersHoldThresholdAndFrame();
};

void TestQuality::refusedField_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<int>("complexity");
    QTest::addColumn<int>("durationMs");
    // Empty means accepted. A refused row breaks one value and keeps the others valid, so the
    // expected name does not depend on the order in which the fields are checked.
    QTest::addColumn<QString>("refused");
    const QString none;
    QTest::newRow("default") << 48000 << 32000 << 5 << 20 << none;
    QTest::newRow("8000") << 8000 << 32000 << 5 << 20 << none;
    QTest::newRow("12000") << 12000 << 32000 << 5 << 20 << none;
    QTest::newRow("16000") << 16000 << 32000 << 5 << 20 << none;
    QTest::newRow("24000") << 24000 << 32000 << 5 << 20 << none;
    QTest::newRow("44100") << 44100 << 32000 << 5 << 20 << "sample_rate";
    QTest::newRow("rate 0") << 0 << 32000 << 5 << 20 << "sample_rate";
    QTest::newRow("96000") << 96000 << 32000 << 5 << 20 << "sample_rate";
    // 20 ms is not in the list because the default row has it.
    for (int ms : {5, 10, 40, 60, 80, 100, 120})
        QTest::addRow("%d ms", ms) << 48000 << 32000 << 5 << ms << none;
    QTest::newRow("0 ms (2.5 is not a whole number)") << 48000 << 32000 << 5 << 0 << "frame_duration";
    QTest::newRow("30 ms") << 48000 << 32000 << 5 << 30 << "frame_duration";
    QTest::newRow("240 ms") << 48000 << 32000 << 5 << 240 << "frame_duration";
    QTest::newRow("100000 ms") << 48000 << 32000 << 5 << 100000 << "frame_duration";
    QTest::newRow("-20 ms") << 48000 << 32000 << 5 << -20 << "frame_duration";
    // Both bitrate limits are inclusive: 500 and 512000 pass, while 499 and 512001, one step
    // outside, are refused.
    QTest::newRow("bitrate 500") << 48000 << 500 << 5 << 20 << none;
    QTest::newRow("bitrate 512000") << 48000 << 512000 << 5 << 20 << none;
    QTest::newRow("bitrate 499") << 48000 << 499 << 5 << 20 << "bitrate";
    QTest::newRow("bitrate 512001") << 48000 << 512001 << 5 << 20 << "bitrate";
    QTest::newRow("complexity 0") << 48000 << 32000 << 0 << 20 << none;
    QTest::newRow("complexity 10") << 48000 << 32000 << 10 << 20 << none;
    QTest::newRow("complexity -1") << 48000 << 32000 << -1 << 20 << "complexity";
    QTest::newRow("complexity 11") << 48000 << 32000 << 11 << 20 << "complexity";
}

void TestQuality::refusedField()
{
    QFETCH(int, rate);
    QFETCH(int, bitrate);
    QFETCH(int, complexity);
    QFETCH(int, durationMs);
    QTEST(refusedQualityField(rate, bitrate, complexity, durationMs), "refused");
}

void TestQuality::everyAcceptedQualityMakesCodecs()
{
    // What passes the check, the library itself takes: no decoder that
    // cannot be created, no frame size the encoder refuses.
    for (int rate : {8000, 12000, 16000, 24000, 48000}) {
        for (int ms : {5, 10, 20, 40, 60, 80, 100, 120}) {
            QVERIFY(refusedQualityField(rate, 500, 0, ms).isEmpty());
            EncoderPtr encoder = createEncoder(rate, 1, 500, 0);
            QVERIFY(encoder);
            QVERIFY(createDecoder(rate, 1));
            const int n = samplesPerFrame(rate, ms);
            // One channel of 16-bit samples needs n * 2 bytes: 5 ms at 8000 Hz is 40 samples, so
            // 80 bytes of silence. An empty packet counts as a refusal by the encoder.
            QVERIFY2(!encodeFrame(encoder.get(), QByteArray(n * 2, '\0'), n).isEmpty(),
                     qPrintable(QStringLiteral("%1 Hz %2 ms").arg(rate).arg(ms)));
        }
    }
}

void TestQuality::buffersHoldThresholdAndFrame_data()
{
    QTest::addColumn<int>("durationMs");
    for (int ms : {5, 10, 20, 40, 60, 80, 100, 120})
        QTest::addRow("%d ms", ms) << ms;
}

void TestQuality::buffersHoldThresholdAndFrame()
{
    QFETCH(int, durationMs);
    // The playback device starts at five periods of one frame each.
    QVERIFY(playbackBufferMs(durationMs) >= unsigned(5 * durationMs));
    // For frames below 100 ms this floor asks for more than five periods do: 20 ms needs 100 by
    // the line above but 500 here. At 120 ms the five periods win with 600.
    QVERIFY(playbackBufferMs(durationMs) >= 500);
    QVERIFY(captureBufferMs(durationMs) >= unsigned(durationMs));
    // The longest duration in the table is 120 ms, so this floor is the stricter of the two
    // capture checks throughout.
    QVERIFY(captureBufferMs(durationMs) >= 200);
}

QTEST_GUILESS_MAIN(TestQuality)
#include "test_quality.moc"
