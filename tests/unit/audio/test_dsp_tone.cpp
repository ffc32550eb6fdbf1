/*
 * Tests a three-band tone control: gains are clamped to -12..12 dB, designTone() turns them into
 * bass, mid and treble sections, and processing runs PCM through those in series, in place. The
 * sections carry history from frame to frame, so tests that compare two runs give each its own
 * equaliser, copied or designed before any audio has passed. Frequency response is measured by
 * feeding sines to a single section, while saturation, frame splitting and the chain itself are
 * checked on PCM samples. Flat settings and unusable rates must leave the bytes as they were.
 */
#include "audio/biquad.h"
#include "audio/tone.h"
#include "test_dsp_pcm.h"

#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>

class TestDspTone : public QObject
{
    Q_OBJECT

private slots:
    void clamp_data();
    void clamp();
    void designStoresClampedSettings();
    void zeroDbIsPassThrough();
    void flatEqualiserSkipsTheChain();
    void response_data();
    void response();
    void boostSaturatesSymmetrically();
    void stateCarriesAcrossFrames();
    void chainEqualsSampleBySample_data();
    void chainEqualsSampleBySample();
    void unusableRateGivesPassThrough_data();
    void unusableRateGivesPassThrough();
};

namespace {

// Gain in dB of a section chain at one frequency, measured by running a sine
// through it in single precision and comparing RMS after the transient.
double measuredGainDb(Biquad section, double freq, double rate)
{
    // The section was passed by value, so the history built up here does not reach the caller's
    // equaliser.
    const int settle = int(rate);             // one second
    // At 48000 Hz and 1000 Hz this is 48 * 20 = 960 samples. freq must not exceed rate, or the
    // window is empty and the result is 0 / 0.
    const int window = int(rate / freq) * 20; // whole periods
    double in2 = 0.0;
    double out2 = 0.0;
    for (int i = 0; i < settle + window; ++i) {
        const float x = float(10000.0 * std::sin(2.0 * M_PI * freq * i / rate));
        const float y = section.process(x);
        if (i >= settle) {
            in2 += double(x) * x;
            out2 += double(y) * y;
        }
    }
    // The sums hold squares, hence 10 and not 20: doubled amplitude gives a ratio of 4, about 6.02
    // dB. Both sums cover the same samples, so no division by their count is needed.
    return 10.0 * std::log10(out2 / in2);
}

} // namespace

void TestDspTone::clamp_data()
{
    QTest::addColumn<float>("in");
    QTest::addColumn<float>("out");
    QTest::newRow("15") << 15.0f << 12.0f;
    QTest::newRow("-20") << -20.0f << -12.0f;
    QTest::newRow("3") << 3.0f << 3.0f;
    QTest::newRow("12") << 12.0f << 12.0f;
    QTest::newRow("-12") << -12.0f << -12.0f;
    // NaN fails every ordered comparison, so the limit it ends at depends on how the clamp is
    // written; this row pins it to -12.
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << -12.0f;
    QTest::newRow("+inf") << std::numeric_limits<float>::infinity() << 12.0f;
    QTest::newRow("-inf") << -std::numeric_limits<float>::infinity() << -12.0f;
}

void TestDspTone::clamp()
{
    QFETCH(float, in);
    QFETCH(float, out);
    QCOMPARE(clampToneDb(in), out);
}

void TestDspTone::designStoresClampedSettings()
{
    const ToneEq eq = designTone(48000.0f, 15.0f, -20.0f, 3.0f);
    QCOMPARE(eq.bassDb, 12.0f);
    QCOMPARE(eq.midDb, -12.0f);
    QCOMPARE(eq.trebleDb, 3.0f);
    QVERIFY(!eq.isFlat());
    // Each section is measured where it reaches its full gain. This shows that the clamped values
    // went into the filters and not just into the stored fields; adding 12 for mid tests against
    // -12.
    QVERIFY(std::fabs(measuredGainDb(eq.bass, 30.0, 48000.0) - 12.0) < 0.3);
    QVERIFY(std::fabs(measuredGainDb(eq.mid, 1000.0, 48000.0) + 12.0) < 0.1);
    QVERIFY(std::fabs(measuredGainDb(eq.treble, 15000.0, 48000.0) - 3.0) < 0.1);
}

void TestDspTone::zeroDbIsPassThrough()
{
    for (const Biquad &q : {lowShelf(48000.0f, 150.0f, 0.0f, 1.0f), peakingEq(48000.0f, 1000.0f, 0.0f, 0.9f),
                            highShelf(48000.0f, 3000.0f, 0.0f, 1.0f)}) {
        QVERIFY(std::fabs(q.b0 - 1.0f) < 1e-5f);
        QVERIFY(std::fabs(q.b1 - q.a1) < 1e-5f);
        QVERIFY(std::fabs(q.b2 - q.a2) < 1e-5f);
        QCOMPARE(q.x1 + q.x2 + q.y1 + q.y2, 0.0f);
    }
}

void TestDspTone::flatEqualiserSkipsTheChain()
{
    ToneEq eq = designTone(48000.0f, 0.0f, 0.0f, 0.0f);
    QVERIFY(eq.isFlat());
    // The chain would clip -32768 to -32767 and start its history; a flat
    // equaliser must do neither.
    const QByteArray in = pcmOf({-32768, 1234, 32767});
    // Processing works in place, so the input is kept apart for the comparison.
    QByteArray pcm = in;
    eq.process(pcm);
    QCOMPARE(pcm, in);
    QCOMPARE(eq.bass.x1, 0.0f);
    QCOMPARE(eq.treble.y1, 0.0f);
}

void TestDspTone::response_data()
{
    QTest::addColumn<int>("band"); // 0 bass, 1 mid, 2 treble
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("expectedDb");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("bass +6 at 30 Hz") << 0 << 30.0 << 6.0 << 0.1;
    QTest::newRow("bass +6 at 100 Hz") << 0 << 100.0 << 5.0 << 0.1;
    // At 150 Hz the bass shelf is halfway up its slope, so 6 dB gives 3 dB; the treble shelf has
    // the same midpoint at 3000 Hz.
    QTest::newRow("bass +6 at 150 Hz") << 0 << 150.0 << 3.0 << 0.05;
    QTest::newRow("bass +6 at 300 Hz") << 0 << 300.0 << 0.4 << 0.1;
    QTest::newRow("bass +6 at 1000 Hz") << 0 << 1000.0 << 0.0 << 0.02;
    QTest::newRow("mid +6 at 1000 Hz") << 1 << 1000.0 << 6.0 << 0.05;
    QTest::newRow("mid +6 at 100 Hz") << 1 << 100.0 << 0.0 << 0.15;
    QTest::newRow("treble +6 at 3000 Hz") << 2 << 3000.0 << 3.0 << 0.1;
    QTest::newRow("treble +6 at 15000 Hz") << 2 << 15000.0 << 6.0 << 0.1;
    QTest::newRow("treble +6 at 300 Hz") << 2 << 300.0 << 0.0 << 0.05;
}

void TestDspTone::response()
{
    QFETCH(int, band);
    QFETCH(double, freq);
    QFETCH(double, expectedDb);
    QFETCH(double, tolerance);
    // One band is raised and the other two stay at 0 dB; the raised section is then measured
    // alone, outside the chain.
    const ToneEq eq =
        designTone(48000.0f, band == 0 ? 6.0f : 0.0f, band == 1 ? 6.0f : 0.0f, band == 2 ? 6.0f : 0.0f);
    const Biquad section = band == 0 ? eq.bass : band == 1 ? eq.mid : eq.treble;
    const double db = measuredGainDb(section, freq, 48000.0);
    if (std::fabs(db - expectedDb) > tolerance)
        QFAIL(qPrintable(QString("gain %1 dB, expected %2").arg(db).arg(expectedDb)));
}

void TestDspTone::boostSaturatesSymmetrically()
{
    // One equaliser per signal: reusing the first would start the negative run from the history of
    // the positive one.
    ToneEq up = designTone(48000.0f, 6.0f, 0.0f, 0.0f);
    ToneEq down = designTone(48000.0f, 6.0f, 0.0f, 0.0f);
    // 4800 samples are 100 ms, enough for the shelf to settle before the last sample is read.
    QByteArray high = constantPcm(4800, 30000);
    QByteArray low = constantPcm(4800, -30000);
    up.process(high);
    down.process(low);
    // At DC the shelf doubles the level: past full scale on both sides.
    QCOMPARE(samplesOf(high).last(), qint16(32767));
    // The lower limit is -32767, so the clipped wave is symmetric and -32768 must not turn up
    // anywhere.
    QCOMPARE(samplesOf(low).last(), qint16(-32767));
    QVERIFY(!samplesOf(low).contains(-32768));
}

void TestDspTone::stateCarriesAcrossFrames()
{
    ToneEq whole = designTone(48000.0f, 9.0f, -4.0f, 5.0f);
    // Copied before either has run, so both start with the same filters and an empty history.
    ToneEq split = whole;
    QByteArray pcm = sinePcm(1920, 440.0, 48000.0, 8000.0);
    // left() and mid() count bytes: 1920 bytes are 960 samples, half of the signal. Both halves
    // must be taken before process() overwrites pcm.
    QByteArray first = pcm.left(1920);
    QByteArray second = pcm.mid(1920);
    whole.process(pcm);
    split.process(first);
    split.process(second);
    QCOMPARE(first + second, pcm);
    // Guards the comparison above, which an equaliser that did nothing would also pass.
    QVERIFY(pcm != sinePcm(1920, 440.0, 48000.0, 8000.0));
}

void TestDspTone::chainEqualsSampleBySample_data()
{
    QTest::addColumn<QVector<int>>("lengths");
    QTest::newRow("frames of 960") << QVector<int>{960, 960, 960};
    // Lengths on both sides of 4 and 16, and an empty frame, would show up a block-wise loop that
    // mishandles leftover samples.
    QTest::newRow("short frames") << QVector<int>{0, 1, 2, 3, 4, 5, 7, 15, 16, 17, 20, 33};
    QTest::newRow("mixed") << QVector<int>{17, 960, 3, 441, 16, 882};
}

// The sections in series, one sample at a time, exactly as the formula reads.
void TestDspTone::chainEqualsSampleBySample()
{
    QFETCH(QVector<int>, lengths);
    ToneEq fast = designTone(48000.0f, 7.5f, -4.0f, 11.0f);
    // Both equalisers live across all frames of a row, so an error in carried history shows in the
    // frames that follow.
    ToneEq ref = fast;
    QRandomGenerator rng(99);
    for (int n : lengths) {
        QVector<qint16> s(n);
        // The sine and the noise add up to 32000 at most, so the cast to qint16 cannot overflow.
        for (int i = 0; i < n; ++i)
            s[i] = qint16(12000.0 * std::sin(0.05 * i) + rng.bounded(-20000, 20000));
        QByteArray pcm = pcmOf(s);
        runToneChain(pcm, fast.bass, fast.mid, fast.treble);
        QVector<qint16> expected(n);
        for (int i = 0; i < n; ++i) {
            const float v = ref.treble.process(ref.mid.process(ref.bass.process(float(s[i]))));
            // Inside the limits the cast cuts toward zero: 1.9 becomes 1 and -1.9 becomes -1.
            // Rounding in the fast chain would therefore fail here.
            expected[i] = v > 32767.0f ? 32767 : v > -32767.0f ? qint16(v) : -32767;
        }
        QCOMPARE(samplesOf(pcm), expected);
    }
    // Integer samples hide fractional differences, so some of the floating-point state is compared
    // as well.
    QCOMPARE(fast.treble.y1, ref.treble.y1);
    QCOMPARE(fast.bass.x2, ref.bass.x2);
}

void TestDspTone::unusableRateGivesPassThrough_data()
{
    QTest::addColumn<float>("rate");
    QTest::newRow("zero") << 0.0f;
    QTest::newRow("negative") << -48000.0f;
    QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN();
}

void TestDspTone::unusableRateGivesPassThrough()
{
    QFETCH(float, rate);
    // All three bands are boosted, so an unchanged result comes from the rate and not from flat
    // settings.
    ToneEq eq = designTone(rate, 6.0f, 6.0f, 6.0f);
    const QByteArray in = pcmOf({100, -200, 300});
    QByteArray pcm = in;
    eq.process(pcm);
    QCOMPARE(pcm, in);
}

QTEST_APPLESS_MAIN(TestDspTone)
#include "test_dsp_tone.moc"
